// PGLN_CUT's runs of raw lines with AVX2, 64 bytes at a time from the start of a line:
// the LFs, commas and lead-class bytes of those 64 bytes give every line that ends
// among them, so that short lines (postal codes, say) cost a few bit steps each
// rather than a search and a call. A line whose second comma comes with no lead-class
// byte before it is the bytes after that comma, its CR LF kept, copied as 64 bytes;
// any other line goes to the rule's plain line_body. This file uses no inline
// function of a shared header, so nothing built for these instructions is linked into
// the baseline code.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "avx2/avx2.h"

namespace kernels::avx2 {

namespace {

#define KERNELS_AVX2_STEP __attribute__((always_inline)) inline

KERNELS_AVX2_STEP __m256i load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

KERNELS_AVX2_STEP std::uint64_t mask64(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

KERNELS_AVX2_STEP __m256i at_most(__m256i x, __m256i limit) { return _mm256_cmpeq_epi8(_mm256_min_epu8(x, limit), x); }

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC.
KERNELS_AVX2_STEP __m256i lead_class(__m256i v) {
  const __m256i low = at_most(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(0x81))),
                              _mm256_set1_epi8(0x9F - 0x81));
  const __m256i high = at_most(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))),
                               _mm256_set1_epi8(0xFC - 0xE0));
  return _mm256_or_si256(low, high);
}

// The bits below place k, k at most 64.
KERNELS_AVX2_STEP std::uint64_t below(std::size_t k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; }

// One line by the plain stripping: its body, the n bytes before its CR LF, and the CR
// LF where that keeps them.
KERNELS_AVX2_STEP void strip_plainly(const StripRule& rule, unsigned char*& out, const unsigned char* line,
                                     std::size_t n) {
  bool keeps_line_end = false;
  out += rule.line_body(out, line, n, keeps_line_end);
  if (keeps_line_end) {
    *out++ = '\r';
    *out++ = '\n';
  }
}

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  unsigned char* out = dst;
  std::size_t s = 0;  // where the next line starts
  // Each step reads 128 bytes from s at the most and stores 64 from out at the most,
  // and out is never past s: stripping never lengthens a line.
  while (s + 128 <= n) {
    const unsigned char* const at = run + s;
    const __m256i a = load(at);
    const __m256i b = load(at + 32);
    std::uint64_t lf = mask64(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n')));
    const std::uint64_t comma =
        mask64(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(',')), _mm256_cmpeq_epi8(b, _mm256_set1_epi8(',')));
    const std::uint64_t lead = mask64(lead_class(a), lead_class(b));
    if (lf == 0) {
      // A line longer than 64 bytes: its end by the C library's search.
      const auto* end = static_cast<const unsigned char*>(std::memchr(at + 64, '\n', n - s - 64));
      if (end == nullptr) break;  // a run ends in an LF: never so
      const std::size_t e = static_cast<std::size_t>(end - at) + 1;
      std::uint64_t second = comma & (comma - 1);
      const std::size_t p = second == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(second));
      if (second != 0 && (lead & below(p)) == 0) {
        std::memcpy(out, at + p + 1, e - p - 1);
        out += e - p - 1;
      } else {
        strip_plainly(rule, out, at, e - 2);
      }
      s += e;
      continue;
    }
    std::size_t from = 0;  // the start of the line, from at
    for (; lf != 0; lf &= lf - 1) {
      const std::size_t e = static_cast<std::size_t>(__builtin_ctzll(lf)) + 1;  // after its LF
      const std::uint64_t line = below(e) & ~below(from);
      std::uint64_t commas = comma & line;
      commas &= commas - 1;
      const std::size_t p = commas == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(commas));
      if (commas != 0 && (lead & line & below(p)) == 0) {
        // The bytes after the second comma, at most 63 from at + p + 1.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load(at + p + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), load(at + p + 33));
        out += e - p - 1;
      } else {
        strip_plainly(rule, out, at + from, e - from - 2);
      }
      from = e;
    }
    s += from;
  }
  // The last lines, fewer than 128 bytes from s, one at a time.
  while (s < n) {
    const auto* end = static_cast<const unsigned char*>(std::memchr(run + s, '\n', n - s));
    if (end == nullptr) break;
    const std::size_t e = static_cast<std::size_t>(end - run) + 1;
    strip_plainly(rule, out, run + s, e - s - 2);
    s = e;
  }
  return static_cast<std::size_t>(out - dst);
}

#undef KERNELS_AVX2_STEP

}  // namespace kernels::avx2
