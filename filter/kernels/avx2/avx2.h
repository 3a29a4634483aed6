#pragma once
// The AVX2 level: 32-byte vectors with AVX2, BMI2 and POPCNT, for the conversions and
// the line scans. Its files are built with those flags (filter/kernels/avx2/CMakeLists.txt);
// see rules.h for what a conversion kernel promises.

#include "kernel_table.h"

namespace kernels::avx2 {

extern const Table table;

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
// 64 bytes at a time from the start of a line: every line that ends among them is
// stripped from their masks, the lines it cannot take by the rule's plain stripping.
std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);
// The staging of lines that are not raw as they stand, from the masks of two vectors.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);

}  // namespace kernels::avx2
