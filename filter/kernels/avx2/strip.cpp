// PGLN_CUT's runs of raw lines with AVX2: the scan of strip_scan.h over masks made 32
// bytes at a time. This file uses no inline function of a shared header, so nothing
// built for these instructions is linked into the baseline code.

#include <immintrin.h>

#include <cstdint>

#include "avx2/avx2.h"
#include "strip_scan.h"

namespace kernels::avx2 {

namespace {

struct Strip {
  static __m256i load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  static std::uint64_t mask64(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
  }

  static strip_scan::StripMasks masks(const unsigned char* p) {
    const __m256i a = load(p);
    const __m256i b = load(p + 32);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i comma = _mm256_set1_epi8(',');
    return {mask64(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf)),
            mask64(_mm256_cmpeq_epi8(a, comma), _mm256_cmpeq_epi8(b, comma)), mask64(a, b)};
  }
};

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  return strip_scan::Scan<Strip>::raw_lines(rule, dst, run, n);
}

}  // namespace kernels::avx2
