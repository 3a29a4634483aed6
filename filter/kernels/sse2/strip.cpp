// PGLN_CUT's runs of raw lines with SSE2: the scan of strip_scan.h over the masks of
// byte_masks.h, made 16 bytes at a time.

#include <emmintrin.h>

#include <cstdint>

#include "byte_masks.h"
#include "sse2/sse2.h"
#include "strip_scan.h"

namespace kernels::sse2 {

namespace {

struct Strip {
  // One load of each 16 bytes for the three masks.
  static strip_scan::StripMasks masks(const unsigned char* p) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i comma = _mm_set1_epi8(',');
    strip_scan::StripMasks m{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = detail::load(p + 16 * k);
      m.lf |= detail::bits16(_mm_cmpeq_epi8(v, lf)) << (16 * k);
      m.comma |= detail::bits16(_mm_cmpeq_epi8(v, comma)) << (16 * k);
      m.high |= detail::bits16(v) << (16 * k);
    }
    return m;
  }
};

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  return strip_scan::Scan<Strip>::raw_lines(rule, dst, run, n);
}

}  // namespace kernels::sse2
