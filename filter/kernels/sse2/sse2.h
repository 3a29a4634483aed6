#pragma once
// The SSE2 level, the x86-64 baseline: the portable level's scans over masks made 16
// bytes at a time.

#include "kernel_table.h"

namespace kernels::sse2 {

extern const Table table;

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
// Case mapping keeps the length and is done in place in 16-byte groups.
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
// 64 bytes at a time from the start of a line: every line that ends among them is
// stripped from their masks, the lines it cannot take by the rule's plain stripping.
std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);
// The copy is bound by the pieces it moves between line ends, not by the masks that
// find them: the wider levels take this one.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);

}  // namespace kernels::sse2
