#pragma once
// The portable level: plain C++ on every processor, masks of 64 bytes made of 64-bit
// words (byte_masks.h) and loops over the words, and the kernels that other levels'
// tables take where a wider one gains nothing.

#include "kernel_table.h"

namespace kernels::portable {

extern const Table table;

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);
// Two words after each line's start for a short line's LF, then the C library's
// search, which takes fewer steps than masks do on lines of address-list length; when
// the first line ends within two words, the LF masks of blocks of 64, which find the
// ends of short lines without each search waiting for the one before.
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
// The scan of strip_scan.h over the words' masks: the lines that end among 64 bytes
// are stripped from their masks, the lines it cannot take by the rule's plain stripping.
std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);

}  // namespace kernels::portable
