// The line kernels with AVX2, 64 bytes a step as two vectors: the run scan's masks
// take half the compares and moves of the SSE2 ones, and the line ends are read off
// the LF mask of each 32 bytes instead of a search of the C library for each line.
// This file calls no inline function of a shared header, so nothing built for these
// instructions is linked into the baseline code; it is only ever called once the
// processor has said that it has them (vector_level.h).

#include <immintrin.h>

#include "avx2/avx2.h"
#include "chunk_rule.h"
#include "sse2/sse2.h"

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

// 64 bytes from `from` to `to`, as two vectors.
__attribute__((always_inline)) inline void copy64(unsigned char* to, const unsigned char* from) {
  const __m256i a = load(from);
  const __m256i b = load(from + 32);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
}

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

// The copy of the SSE2 level, each block's LFs and CRs found from two vectors instead
// of four, and its pieces moved as two: a piece between line ends is copied as 64
// bytes and only its own length kept, so the copy reads at most 127 bytes past the
// block's start and stores at most 64 past what it keeps. The CR of a CR LF is left
// out by the length of the piece before its LF, and CR LF is written at the end of
// every piece that ends a line, so that a line with its CR and one without take the
// same steps: where they come at random, as in a list put together from several, a
// branch on which it is would be missed at every other line. Only a lone CR, which
// is rare, ends a piece of its own. What is left, fewer than 128 bytes of text or of
// room, or a block with a 0x1A, goes to the SSE2 level's copy from the end of the
// last whole line.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  const __m256i lf_byte = _mm256_set1_epi8(0x0A);
  const __m256i cr_byte = _mm256_set1_epi8(0x0D);
  const __m256i eof_byte = _mm256_set1_epi8(static_cast<char>(kEndOfFileMark));
  Staged done;           // after the last whole line
  std::size_t out = 0;   // bytes written, those of the line under way included
  std::size_t from = 0;  // the next byte of text to copy
  // A block writes at most 128 bytes: 64, and a CR before each LF.
  for (std::size_t i = 0; i + 128 <= n && out + 128 <= room; i += 64) {
    const __m256i a = load(text + i);
    const __m256i b = load(text + i + 32);
    const __m256i eof = _mm256_or_si256(_mm256_cmpeq_epi8(a, eof_byte), _mm256_cmpeq_epi8(b, eof_byte));
    if (!_mm256_testz_si256(eof, eof)) break;
    const std::uint64_t cr = equal(a, b, cr_byte);
    const std::uint64_t lf = equal(a, b, lf_byte);
    // The CRs right before an LF, the block's last byte before the next block's first.
    const std::uint64_t lf_after = lf >> 1 | std::uint64_t{text[i + 64] == 0x0A} << 63;
    const std::uint64_t cr_of_crlf = cr & lf_after;
    for (std::uint64_t marks = lf | (cr & ~lf_after); marks != 0; marks &= marks - 1) {
      const auto bit = static_cast<std::size_t>(__builtin_ctzll(marks));
      const std::size_t at = i + bit;
      copy64(dst + out, text + from);
      if ((cr >> bit & 1) != 0) {  // a lone CR is left out
        out += at - from;
        from = at + 1;
        continue;
      }
      // The piece up to the LF without the CR before it, then CR LF. A CR LF whose CR
      // ends the block before had its CR left out of that block's last piece.
      out += at - from - static_cast<std::size_t>((cr_of_crlf << 1) >> bit & 1);
      dst[out] = 0x0D;
      dst[out + 1] = 0x0A;
      out += 2;
      from = at + 1;
      if (out - done.size > kLongestRawLine) return done;
      done = {out, from, done.lines + 1};
    }
    copy64(dst + out, text + from);
    out += i + 64 - from - static_cast<std::size_t>(cr_of_crlf >> 63);
    from = i + 64;
    if (out - done.size > kLongestRawLine) return done;  // a line longer than a chunk
  }
  const Staged rest = sse2::stage_lines(dst + done.size, room - done.size, text + done.used, n - done.used);
  return {done.size + rest.size, done.used + rest.used, done.lines + rest.lines};
}

}  // namespace kernels::avx2
