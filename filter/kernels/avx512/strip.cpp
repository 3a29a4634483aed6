// PGLN_CUT's runs of raw lines with AVX-512 BW and VBMI2: the scan of strip_scan.h over
// the masks of one vector, the bytes each block's lines keep packed by one compress
// and written in one store. This file uses no inline function of a shared header, so
// nothing built for those instructions is linked into the baseline code.

#include <immintrin.h>

#include <cstdint>

#include "avx512/avx512.h"
#include "strip_scan.h"

namespace kernels::avx512 {

namespace {

struct Strip {
  static __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

  static strip_scan::StripMasks masks(const unsigned char* p) {
    const __m512i v = load(p);
    return {_cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'))),
            _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','))), _cvtmask64_u64(_mm512_movepi8_mask(v))};
  }

  static std::size_t pack(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, load(p)));
    return static_cast<std::size_t>(__builtin_popcountll(keep));
  }
};

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  return strip_scan::Scan<Strip>::raw_lines(rule, dst, run, n);
}

}  // namespace kernels::avx512
