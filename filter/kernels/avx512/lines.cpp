// The line kernels for AVX-512 BW, 64 bytes a step: each mask is one compare. This
// file calls no inline function of a shared header, so nothing built for those
// instructions is linked into the baseline code; it is only ever called once the
// processor has said that it has them (vector_level.h).

#include <immintrin.h>

#include "avx512/avx512.h"
#include "chunk_rule.h"

namespace kernels::avx512 {

using filter::kEndOfFileMark;
using filter::kLongestRawLine;

namespace {
std::uint64_t equal(__m512i v, char value) { return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(value))); }
}  // namespace

std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  std::size_t run = 0;          // end of the last whole line accepted
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(text + i);
    const std::uint64_t lf = equal(v, 0x0A);
    const std::uint64_t cr = equal(v, 0x0D);
    // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
    if (lf != (cr << 1 | cr_before) || equal(v, static_cast<char>(kEndOfFileMark)) != 0) return run;
    cr_before = cr >> 63;
    if (lf == 0) {
      if (i + 64 - run > kLongestRawLine) return run;
      continue;
    }
    // Only the first line that ends in the block can be longer than the block.
    if (i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1 - run > kLongestRawLine) return run;
    run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    lines += static_cast<std::size_t>(_mm_popcnt_u64(lf));
  }
  return run;
}

LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i < n && count < max; i += 64) {
    // The last bytes are loaded under a mask, which reads nothing past them.
    const std::size_t left = n - i;
    const __mmask64 take = left >= 64 ? ~__mmask64{0} : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(left));
    const __m512i v = _mm512_maskz_loadu_epi8(take, text + i);
    std::uint64_t lf = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(take, v, _mm512_set1_epi8(0x0A)));
    for (; lf != 0 && count < max; lf &= lf - 1) {
      ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1);
    }
  }
  return {count, i < n ? i : n};
}

}  // namespace kernels::avx512
