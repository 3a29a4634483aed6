// The line kernels for AVX-512 BW, VBMI and VBMI2, 64 bytes a block: each mask is one
// compare. This file calls no inline function of a shared header, so nothing built
// for those instructions is linked into the baseline code; it is only ever called once
// the processor has said that it has them (vector_level.h).

#include <immintrin.h>

#include "avx512/avx512.h"
#include "chunk_rule.h"

namespace kernels::avx512 {

using filter::kEndOfFileMark;
using filter::kLongestRawLine;

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

__attribute__((always_inline)) inline std::uint64_t equal(__m512i v, char value) {
  return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(value)));
}

// One block of raw_run, at i: false where the run ends before it.
__attribute__((always_inline)) inline bool raw_block(const unsigned char* text, std::size_t i, std::size_t& run,
                                                     std::size_t& count, std::uint64_t& cr_before) {
  const __m512i v = _mm512_loadu_si512(text + i);
  const std::uint64_t lf = equal(v, 0x0A);
  const std::uint64_t cr = equal(v, 0x0D);
  // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
  if (lf != (cr << 1 | cr_before) || equal(v, static_cast<char>(kEndOfFileMark)) != 0) return false;
  cr_before = cr >> 63;
  if (lf == 0) return i + 64 - run <= kLongestRawLine;
  // Only the first line that ends in the block can be longer than the block.
  if (i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1 - run > kLongestRawLine) return false;
  run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
  count += static_cast<std::size_t>(_mm_popcnt_u64(lf));
  return true;
}

// Where the last line that ends in a block of lf at base ends, or end when none does.
__attribute__((always_inline)) inline std::size_t last_end(std::uint64_t lf, std::size_t base, std::size_t end) {
  return lf != 0 ? base + 64 - static_cast<std::size_t>(__builtin_clzll(lf)) : end;
}

// Byte b + 1 in byte b: where a line ends when its LF is byte b of a block.
alignas(64) constexpr unsigned char kAfter[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};

}  // namespace

// Four blocks a step, the usual one: their masks are checked together, with one
// branch, and the run moves to the last LF of the four without a branch for each.
// A line can only grow too long in a step that begins more than a raw line minus
// 256 bytes after the run's end; such a step, and one whose checks fail, is gone
// through again a block at a time, which finds the block where the run stops.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  std::size_t run = 0;          // end of the last whole line accepted
  std::size_t count = 0;        // its lines
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  std::size_t i = 0;
  for (; i + 256 <= n; i += 256) {
    const __m512i v0 = _mm512_loadu_si512(text + i);
    const __m512i v1 = _mm512_loadu_si512(text + i + 64);
    const __m512i v2 = _mm512_loadu_si512(text + i + 128);
    const __m512i v3 = _mm512_loadu_si512(text + i + 192);
    const std::uint64_t lf0 = equal(v0, 0x0A);
    const std::uint64_t lf1 = equal(v1, 0x0A);
    const std::uint64_t lf2 = equal(v2, 0x0A);
    const std::uint64_t lf3 = equal(v3, 0x0A);
    const std::uint64_t cr0 = equal(v0, 0x0D);
    const std::uint64_t cr1 = equal(v1, 0x0D);
    const std::uint64_t cr2 = equal(v2, 0x0D);
    const std::uint64_t cr3 = equal(v3, 0x0D);
    const __m512i eof_byte = _mm512_set1_epi8(static_cast<char>(kEndOfFileMark));
    const __mmask64 eof = _kor_mask64(_kor_mask64(_mm512_cmpeq_epi8_mask(v0, eof_byte), _mm512_cmpeq_epi8_mask(v1, eof_byte)),
                                      _kor_mask64(_mm512_cmpeq_epi8_mask(v2, eof_byte), _mm512_cmpeq_epi8_mask(v3, eof_byte)));
    const std::uint64_t odd = (lf0 ^ (cr0 << 1 | cr_before)) | (lf1 ^ (cr1 << 1 | cr0 >> 63)) |
                              (lf2 ^ (cr2 << 1 | cr1 >> 63)) | (lf3 ^ (cr3 << 1 | cr2 >> 63)) | _cvtmask64_u64(eof);
    if (odd == 0 && i + 256 - run <= kLongestRawLine) {
      cr_before = cr3 >> 63;
      count += static_cast<std::size_t>(_mm_popcnt_u64(lf0) + _mm_popcnt_u64(lf1) + _mm_popcnt_u64(lf2) +
                                        _mm_popcnt_u64(lf3));
      run = last_end(lf3, i + 192, last_end(lf2, i + 128, last_end(lf1, i + 64, last_end(lf0, i, run))));
      continue;
    }
    for (std::size_t k = i; k < i + 256; k += 64) {
      if (!raw_block(text, k, run, count, cr_before)) {
        lines += count;
        return run;
      }
    }
  }
  for (; i + 64 <= n; i += 64) {
    if (!raw_block(text, i, run, count, cr_before)) break;
  }
  lines += count;
  return run;
}

// A block with a few LFs has their ends written one by one from its mask. One with
// more, a list of postal codes or of empty lines, has them packed to the front of a
// vector (VBMI2's compress) and widened to 32 bits, 16 to a store, without a branch
// for each LF; the store's mask stops at max, so nothing is written past the last
// end found. Whole blocks are loaded as they are and only the last bytes under a
// mask, which reads nothing past them: a masked load in the loop measured at a third
// of the speed of a plain one on a list from memory.
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  const __m512i after = _mm512_load_si512(kAfter);
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i < n && count < max; i += 64) {
    const std::size_t left = n - i;
    const __m512i v =
        left >= 64 ? _mm512_loadu_si512(text + i) : _mm512_maskz_loadu_epi8(_bzhi_u64(kAll, static_cast<unsigned>(left)), text + i);
    std::uint64_t lf = equal(v, 0x0A);
    const auto found = static_cast<std::size_t>(_mm_popcnt_u64(lf));
    if (found <= 4) {
      for (; lf != 0 && count < max; lf &= lf - 1) {
        ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1);
      }
      continue;
    }
    const std::size_t keep = found < max - count ? found : max - count;
    __m512i at = _mm512_maskz_compress_epi8(lf, after);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(i));
    for (std::size_t k = 0;; k += 16) {
      // The masked forms, whose lanes are all given, where GCC 12 sees an undefined
      // vector used in the plain ones.
      const __m128i first = _mm512_maskz_extracti32x4_epi32(0xF, at, 0);
      const __m512i part = _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xFFFF, first), base);
      const std::size_t here = keep - k < 16 ? keep - k : 16;
      _mm512_mask_storeu_epi32(ends + count + k, static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(here))),
                               part);
      if (k + 16 >= keep) break;
      at = _mm512_maskz_alignr_epi32(0xFFFF, _mm512_setzero_si512(), at, 4);
    }
    count += keep;
  }
  return {count, i < n ? i : n};
}

}  // namespace kernels::avx512
