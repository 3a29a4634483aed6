#pragma once
// The NEON level, on arm64: 16-byte vectors, which every arm64 processor has, so this
// level is always the one taken there (FILTERS_VECTOR_LEVEL=portable still picks the
// plain loops). NEON is the baseline of arm64, so its files need no flags of their
// own; see rules.h for what a conversion kernel promises.

#include "kernel_table.h"

namespace kernels::neon {

extern const Table table;

// Every single-byte rule but the case rules: by lookups in the rule's plain tables, or
// as the masks' block path where that takes fewer steps (conversions.cpp).
Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);

// The scans of mask_scans.h over NEON masks (kernels.cpp).
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);

// 64 bytes a step, the LFs one mask (lines.cpp).
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
// A line at a time, the bytes before its second comma packed in vectors (strip.cpp).
std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);

}  // namespace kernels::neon
