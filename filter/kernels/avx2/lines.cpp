// The line kernels with AVX2, 64 bytes a step as two vectors: the run scan's masks
// take half the compares and moves of the SSE2 ones, and the line ends are read off
// the LF mask of each 32 bytes instead of a search of the C library for each line.
// This file calls no inline function of a shared header (the staging of mask_scans.h is
// a template, built here over this file's own masks), so nothing built for these
// instructions is linked into the baseline code; it is only ever called once the
// processor has said that it has them (vector_level.h).

#include <immintrin.h>

#include "avx2/avx2.h"
#include "chunk_rule.h"
#include "mask_scans.h"

namespace kernels::avx2 {

using filter::kEndOfFileMark;
using filter::kLongestRawLine;

namespace {

__attribute__((always_inline)) inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((always_inline)) inline std::uint64_t equal(__m256i a, __m256i b, __m256i value) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, value))) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, value)))} << 32;
}

// The LFs, CRs and whether there is a 0x1A among 64 bytes, from two vectors.
struct Lines {
  static LineMasks line_masks(const unsigned char* p) {
    const __m256i a = load(p);
    const __m256i b = load(p + 32);
    const __m256i eof_byte = _mm256_set1_epi8(static_cast<char>(kEndOfFileMark));
    const __m256i eof = _mm256_or_si256(_mm256_cmpeq_epi8(a, eof_byte), _mm256_cmpeq_epi8(b, eof_byte));
    return {equal(a, b, _mm256_set1_epi8(0x0A)), equal(a, b, _mm256_set1_epi8(0x0D)), !_mm256_testz_si256(eof, eof)};
  }
  // A block with no CR, widened 8 bytes at a time by a shuffle (mask_scans::kWidenings)
  // of the 8 bytes beside a CR: each store is 16 bytes, the block's at most 128 in all;
  // gives the count written.
  static std::size_t stage_dense(unsigned char* to, const unsigned char* block, std::uint64_t lf) {
    unsigned char* const start = to;
    for (unsigned k = 0; k < 64; k += 8) {
      const auto lfs = static_cast<unsigned>(lf >> k & 0xFF);
      const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + k)),
                                               _mm_set1_epi8(0x0D));
      const __m128i widened =
          _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(mask_scans::kWidenings.lanes[lfs])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), widened);
      to += 8 + _mm_popcnt_u32(lfs);
    }
    return static_cast<std::size_t>(to - start);
  }
};

}  // namespace

std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  const __m256i lf_byte = _mm256_set1_epi8(0x0A);
  const __m256i cr_byte = _mm256_set1_epi8(0x0D);
  const __m256i eof_byte = _mm256_set1_epi8(static_cast<char>(kEndOfFileMark));
  std::size_t run = 0;          // end of the last whole line accepted
  std::size_t count = 0;        // its lines
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    const __m256i a = load(text + i);
    const __m256i b = load(text + i + 32);
    const std::uint64_t lf = equal(a, b, lf_byte);
    const std::uint64_t cr = equal(a, b, cr_byte);
    const __m256i eof = _mm256_or_si256(_mm256_cmpeq_epi8(a, eof_byte), _mm256_cmpeq_epi8(b, eof_byte));
    // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
    if (lf != (cr << 1 | cr_before) || !_mm256_testz_si256(eof, eof)) break;
    cr_before = cr >> 63;
    if (lf == 0) {
      if (i + 64 - run > kLongestRawLine) break;
      continue;
    }
    // Only the first line that ends in the block can be longer than the block.
    if (i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1 - run > kLongestRawLine) break;
    run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    count += static_cast<std::size_t>(_mm_popcnt_u64(lf));
  }
  lines += count;
  return run;
}

LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  const __m256i lf_byte = _mm256_set1_epi8(0x0A);
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 32 <= n && count < max; i += 32) {
    auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(text + i), lf_byte)));
    for (; lf != 0 && count < max; lf &= lf - 1) {
      ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(lf)) + 1);
    }
  }
  // The last bytes, fewer than a vector, one at a time: nothing is read past n.
  if (count < max && i < n) {
    for (; i < n && count < max; ++i) {
      if (text[i] == 0x0A) ends[count++] = static_cast<std::uint32_t>(i + 1);
    }
  }
  return {count, i < n ? i : n};
}

// The staging of mask_scans.h, each block's LFs, CRs and 0x1A found from two vectors
// instead of four SSE2 ones; its pieces, copied as 64 bytes, move as two vectors here,
// and a block of short lines with no CR is widened by shuffles (Lines::stage_dense).
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return mask_scans::stage_lines<Lines>(dst, room, text, n);
}

}  // namespace kernels::avx2
