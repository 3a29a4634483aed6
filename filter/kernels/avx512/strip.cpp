// PGLN_CUT's runs of raw lines with AVX-512 BW and VBMI2, a line at a time: the first
// 64 bytes of a line are enough to find its second comma in nearly every list, and
// the rest of the line is copied in vectors. This file uses no inline function of a
// shared header, so nothing built for those instructions is linked into the baseline
// code; the lines it leaves to the plain stripping it hands to the rule's line_body.

#include <immintrin.h>

#include <cstdint>

#include "avx512/avx512.h"

namespace kernels::avx512 {

namespace {

constexpr std::uint64_t kEven = 0x5555555555555555ULL;
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The first n bytes of 64, n at most 64.
std::uint64_t first_bytes(std::size_t n) { return n >= 64 ? kAll : _bzhi_u64(kAll, static_cast<unsigned>(n)); }

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC.
std::uint64_t lead_class(__m512i v) {
  const __mmask64 low = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                                               _mm512_set1_epi8(0x9F - 0x81));
  const __mmask64 high = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                                _mm512_set1_epi8(0xFC - 0xE0));
  return _cvtmask64_u64(low | high);
}

// The trail bytes among the first 64 bytes of a line, given their lead-class bytes:
// in a run of lead-class bytes every second one is a trail, and so is the byte after
// an odd-length run (the steps of kernels::trail_bits, for a line's start, where no
// character comes in from before).
std::uint64_t trails_from_line_start(std::uint64_t lead) {
  const std::uint64_t follows_lead = lead << 1;
  const std::uint64_t odd_starts = lead & ~kEven & ~follows_lead;
  const std::uint64_t sum = odd_starts + lead;
  return (kEven ^ (sum << 1)) & follows_lead;
}

// Writes the bytes of v that keep selects, packed, and moves out past them.
void store_kept(unsigned char*& out, __m512i v, std::uint64_t keep) {
  const auto count = static_cast<unsigned>(__builtin_popcountll(keep));
  _mm512_mask_storeu_epi8(out, _bzhi_u64(kAll, count), _mm512_maskz_compress_epi8(keep, v));
  out += count;
}

// Copies the n bytes at from to out, 64 at a time, reading and writing no byte past them.
void copy(unsigned char*& out, const unsigned char* from, std::size_t n) {
  for (std::size_t k = 0; k < n; k += 64) {
    const __mmask64 take = first_bytes(n - k);
    _mm512_mask_storeu_epi8(out + k, take, _mm512_maskz_loadu_epi8(take, from + k));
  }
  out += n;
}

}  // namespace

namespace {

// Strips one line of the run, size bytes with its CR LF.
void strip_line(const StripRule& rule, unsigned char*& out, const unsigned char* line, std::size_t size) {
  const std::size_t body = size - 2;
  const std::uint64_t in_body = first_bytes(body);
  const __m512i v = _mm512_maskz_loadu_epi8(in_body, line);
  const std::uint64_t lead = lead_class(v) & in_body;
  const std::uint64_t trail = trails_from_line_start(lead);
  // A comma that is the trail of a lead byte is part of that character.
  const std::uint64_t commas = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','))) & in_body & ~trail;
  const std::uint64_t paired = lead | trail;  // the bytes of double-byte characters
  if ((commas & (commas - 1)) != 0) {
    // The second comma: double-byte characters before it stay, and everything after
    // it, the line end included.
    const auto second = static_cast<unsigned>(__builtin_ctzll(commas & (commas - 1)));
    store_kept(out, v, paired & _bzhi_u64(kAll, second));
    copy(out, line + second + 1, size - second - 1);
    return;
  }
  bool keeps_line_end = false;
  if (body <= 64) {
    // No second comma: only the double-byte characters stay, and the line end only
    // after a lead byte that ends the body, whose trail the LF would have been.
    store_kept(out, v, paired & in_body);
    keeps_line_end = body != 0 && (lead & ~trail) >> (body - 1) != 0;
  } else {
    // A line whose first 64 bytes hold fewer than two commas: the plain scan.
    out += rule.line_body(out, line, body, keeps_line_end);
  }
  if (keeps_line_end) {
    *out++ = 0x0D;
    *out++ = 0x0A;
  }
}

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  // The line ends are found a batch at a time before the lines are stripped, so that
  // the work on one line does not wait for the search for the end of the one before.
  constexpr std::size_t kBatch = 64;
  std::uint32_t ends[kBatch];
  unsigned char* out = dst;
  for (std::size_t at = 0; at < n;) {
    const std::size_t got = line_ends(run + at, n - at, ends, kBatch).count;
    if (got == 0) break;  // a run ends in an LF: never so
    std::size_t from = 0;
    for (std::size_t k = 0; k < got; ++k) {
      strip_line(rule, out, run + at + from, ends[k] - from);
      from = ends[k];
    }
    at += from;
  }
  return static_cast<std::size_t>(out - dst);
}

}  // namespace kernels::avx512
