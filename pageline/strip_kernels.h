#pragma once
// PGLN_CUT's line work in vectors, for the levels that have it (filter/vector_level.h).
// The kernels are built apart, each file with its own target flags, and only ever
// called once the processor has said that it has them.

#include <cstddef>

#include "vector_level.h"

namespace pageline {

#if FILTERS_HAS_AVX512
namespace avx512 {
// Strips every line of a run of raw lines (filter/block_cutter.h: each ends in CR LF,
// none longer than a chunk) into dst, as strip_line_body does it line by line, each
// line keeping its CR LF where that keeps it; returns the bytes written, never more
// than n.
std::size_t strip_raw_lines(unsigned char* dst, const unsigned char* run, std::size_t n);
}  // namespace avx512
#endif

}  // namespace pageline
