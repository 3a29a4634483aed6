#pragma once
// The line work of the frame at every vector level: finding a run of raw lines (see
// Lines in block_cutter.h) and the line ends inside one. Each function has a twin per
// level in its own namespace, so that one test program can hold each to the portable
// loop; the plain names take the active level (vector_level.h). The AVX-512 twins are
// built apart, in line_kernels_avx512.cpp, with their own target flags.

#include <cstddef>
#include <cstdint>

#include "vector_level.h"

namespace filter {

// The length of the run of raw lines at the start of the n bytes at text, whole
// 64-byte blocks only: every LF follows a CR, every CR comes before an LF, no 0x1A,
// and no line (its CR LF included) longer than kLongestRawLine (chunk_rule.h). 0 when
// there is none; adds the number of its lines to lines.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);

// The index after each of the first LFs among the n bytes at text, at most max of
// them, into ends, in order; returns how many it wrote.
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);

namespace portable {
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
}  // namespace portable

namespace sse2 {
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
}  // namespace sse2

#if FILTERS_HAS_AVX512
namespace avx512 {
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines);
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);
}  // namespace avx512
#endif

}  // namespace filter
