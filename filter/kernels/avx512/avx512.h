#pragma once
// The AVX-512 level: 64-byte vectors with AVX-512 BW, VBMI and VBMI2, with BMI2 and
// POPCNT. Its files are built with those flags (filter/kernels/avx512/CMakeLists.txt); see
// rules.h for what a conversion kernel promises.

#include "kernel_table.h"

namespace kernels::avx512 {

extern const Table table;

// Every single-byte rule, the case rules too.
Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
// 64 bytes at a time from the start of a line: every line that ends among them is
// stripped from their masks, and the bytes they keep packed by one compress; the lines
// it cannot take by the rule's plain stripping.
std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);
// The staging of lines that are not raw as they stand, 64 bytes a block: the CRs left
// out and a CR put before each LF by VBMI2's compress.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);

}  // namespace kernels::avx512
