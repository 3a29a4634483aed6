// The conversions in 64-byte vectors with AVX-512 BW, VBMI and VBMI2. This file alone
// is compiled with those flags; see vector_kernels.h for what a kernel promises.
//
// The source is taken 64 bytes at a time from its first byte. The trail bytes among
// 64 follow from their lead-class bytes and one bit carried from the 64 before (is
// the first of them the trail of a lead that ended those?), so the work on each
// vector hardly waits for the one before. The bytes written for a vector are made in
// vectors and packed together (vpcompressb), then stored with a mask of exactly their
// count.
//
// Nothing here is shared with code built for the baseline (no inline function of a
// common header is used), so no copy built with these flags can be linked in for it.

#include "vector_kernels.h"

#if CHARCONV_HAS_AVX512

#include <immintrin.h>

namespace charconv::vector_kernels {

namespace {

constexpr std::uint64_t kEven = 0x5555555555555555ULL;
constexpr std::uint64_t kOdd = ~kEven;

// The trail bytes among 64, given their lead-class bytes and carry: 1 when the first
// of the 64 is the trail of a character that began before them. carry becomes the
// same for the 64 bytes after. In a run of lead-class bytes every second one is a
// trail, and so is the byte after an odd-length run. The same steps as
// filter::trail_bits, kept here so that this file calls no function of a shared
// header.
std::uint64_t trail_bits(std::uint64_t lead, std::uint64_t& carry) {
  lead &= ~carry;
  const std::uint64_t follows_lead = lead << 1 | carry;
  const std::uint64_t odd_starts = lead & kOdd & ~follows_lead;
  const std::uint64_t sum = odd_starts + lead;
  carry = sum < lead ? 1 : 0;
  return (kEven ^ (sum << 1)) & follows_lead;
}

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC.
__mmask64 lead_class(__m512i v) {
  const __mmask64 low = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                                               _mm512_set1_epi8(0x9F - 0x81));
  const __mmask64 high = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                                _mm512_set1_epi8(0xFC - 0xE0));
  return low | high;
}

// A table of 256 bytes in four registers, looked up by every byte of a vector.
struct Table {
  __m512i part[4];
  explicit Table(const std::uint8_t* bytes) {
    for (int k = 0; k < 4; ++k) part[k] = _mm512_loadu_si512(bytes + 64 * k);
  }
  __m512i operator()(__m512i index) const {
    // vpermi2b uses the low 7 bits of each index; bit 7 picks the half.
    const __m512i low = _mm512_permutex2var_epi8(part[0], index, part[1]);
    const __m512i high = _mm512_permutex2var_epi8(part[2], index, part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
  }
};

// Indexes that interleave two vectors a and b byte by byte: a0 b0 a1 b1 ..., the
// first 32 pairs or the last.
__m512i interleave_index(int from) {
  alignas(64) std::uint8_t index[64];
  for (int j = 0; j < 32; ++j) {
    index[2 * j] = static_cast<std::uint8_t>(from + j);
    index[2 * j + 1] = static_cast<std::uint8_t>(64 + from + j);
  }
  return _mm512_load_si512(index);
}

// Indexes that take, for each byte of a vector, the byte before it: from the
// vector before for the first.
__m512i previous_index() {
  alignas(64) std::uint8_t index[64];
  index[0] = 63;
  for (int j = 1; j < 64; ++j) index[j] = static_cast<std::uint8_t>(64 + j - 1);
  return _mm512_load_si512(index);
}

// The bits of a and b taken in turn, a first: 32 of each.
std::uint64_t interleave_bits(std::uint64_t a, std::uint64_t b) {
  return _pdep_u64(a & 0xFFFFFFFF, kEven) | _pdep_u64(b & 0xFFFFFFFF, kOdd);
}

// Stores the bytes of v that keep selects, packed, and moves out past them.
void store_kept(unsigned char*& out, __m512i v, std::uint64_t keep) {
  const auto count = static_cast<unsigned>(__builtin_popcountll(keep));
  const __m512i packed = _mm512_maskz_compress_epi8(keep, v);
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, count), packed);
  out += count;
}

// The characters among 64 bytes: the bytes of double-byte characters, and the lead
// bytes among them that start one (a lead at the last place has its trail in the 64
// bytes after).
struct Characters {
  std::uint64_t starts;  // lead bytes that start a double-byte character
  std::uint64_t paired;  // those, and every trail byte
};

Characters characters(__m512i v, std::uint64_t& carry) {
  const std::uint64_t lead_bytes = lead_class(v);
  const std::uint64_t trail = trail_bits(lead_bytes, carry);
  const std::uint64_t starts = lead_bytes & ~trail;
  return {starts, starts | trail};
}

template <bool kWidens>
Done byte_rule(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const Table first(rule.first);
  const Table second(rule.second);
  const Table size(rule.size);
  const __m512i low_pairs = interleave_index(0);
  const __m512i high_pairs = interleave_index(32);
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(src + i);
    const Characters c = characters(v, carry);
    const std::uint64_t single = ~c.paired;
    const __m512i sizes = size(v);
    const std::uint64_t writes = ~_mm512_cmpeq_epi8_mask(sizes, _mm512_setzero_si512());
    // Bytes of double-byte characters stand for themselves.
    const __m512i firsts = _mm512_mask_blend_epi8(single, v, first(v));
    const std::uint64_t keep_first = c.paired | (single & writes);
    if constexpr (kWidens) {
      const std::uint64_t keep_second = single & _mm512_cmpeq_epi8_mask(sizes, _mm512_set1_epi8(2));
      const __m512i seconds = second(v);
      store_kept(out, _mm512_permutex2var_epi8(firsts, low_pairs, seconds), interleave_bits(keep_first, keep_second));
      store_kept(out, _mm512_permutex2var_epi8(firsts, high_pairs, seconds),
                 interleave_bits(keep_first >> 32, keep_second >> 32));
    } else {
      store_kept(out, firsts, keep_first);
    }
  }
  // The trail of a lead that ended the last vector, if the source goes on.
  if (carry != 0 && i < n) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}

}  // namespace

Done avx512_byte_rule(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return rule.widens ? byte_rule<true>(rule, dst, src, n) : byte_rule<false>(rule, dst, src, n);
}

// Each vector is read with the 64 bytes one place on, so that every lead has its trail
// at the same place in the second; a pair whose lead is the last byte of a vector
// is matched there, and the byte written for its trail (or the trail's removal)
// comes first in the vector after.
Done avx512_pair_rule(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const Table first[2] = {Table(rule.first[0]), Table(rule.first[1])};
  const Table second[2] = {Table(rule.second[0]), Table(rule.second[1])};
  const Table size[2] = {Table(rule.size[0]), Table(rule.size[1])};
  const __m512i previous = previous_index();
  const __m512i unmatched = _mm512_set1_epi8(static_cast<char>(kUnmatched));
  const auto only_lead_byte = static_cast<std::uint8_t>(rule.only_pair >> 8);
  const auto only_trail_byte = static_cast<std::uint8_t>(rule.only_pair & 0xFF);
  const __m512i only_lead = _mm512_set1_epi8(static_cast<char>(only_lead_byte));
  const __m512i only_trail = _mm512_set1_epi8(static_cast<char>(only_trail_byte));
  const __m512i only_size =
      rule.only_pair == 0 ? unmatched
                          : _mm512_set1_epi8(static_cast<char>(rule.size[only_lead_byte - 0x81][only_trail_byte]));
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  // For a pair matched at the last place of the vector before: its trail is replaced
  // by the last byte of seconds_before, or dropped.
  std::uint64_t matched_before = 0;
  std::uint64_t short_before = 0;
  __m512i seconds_before = _mm512_setzero_si512();
  for (; i + 65 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(src + i);
    const Characters c = characters(v, carry);
    const std::uint64_t lead81 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x81))) & c.starts;
    const std::uint64_t lead82 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x82))) & c.starts;
    std::uint64_t matched = 0;
    __m512i sizes = unmatched;
    __m512i trails = v;
    if (rule.only_pair != 0) {
      // One pair: found by its two bytes, without the tables.
      trails = _mm512_loadu_si512(src + i + 1);
      matched = (lead81 | lead82) & _mm512_cmpeq_epi8_mask(v, only_lead) & _mm512_cmpeq_epi8_mask(trails, only_trail);
      sizes = only_size;
    } else if ((lead81 | lead82) != 0) {
      trails = _mm512_loadu_si512(src + i + 1);  // at each lead, its trail
      sizes = _mm512_mask_blend_epi8(lead82, size[0](trails), size[1](trails));
      matched = (lead81 | lead82) & _mm512_cmpneq_epi8_mask(sizes, unmatched);
    }
    if ((matched | matched_before) == 0) {
      _mm512_storeu_si512(out, v);
      out += 64;
      continue;
    }
    const __m512i firsts = _mm512_mask_blend_epi8(lead82, first[0](trails), first[1](trails));
    const __m512i seconds = _mm512_mask_blend_epi8(lead82, second[0](trails), second[1](trails));
    const std::uint64_t shortened = matched & _mm512_cmplt_epu8_mask(sizes, _mm512_set1_epi8(2));
    const std::uint64_t matched_trail = matched << 1 | matched_before;
    __m512i written = _mm512_mask_blend_epi8(matched, v, firsts);
    written = _mm512_mask_blend_epi8(matched_trail, written,
                                     _mm512_permutex2var_epi8(seconds_before, previous, seconds));
    const std::uint64_t drop_lead = matched & _mm512_cmpeq_epi8_mask(sizes, _mm512_setzero_si512());
    const std::uint64_t drop_trail = shortened << 1 | short_before;
    store_kept(out, written, ~drop_lead & ~drop_trail);
    matched_before = matched >> 63;
    short_before = shortened >> 63;
    seconds_before = seconds;
  }
  // The trail of a lead that ended the last vector (the loop leaves it unread).
  if (carry != 0) {
    if (matched_before == 0) {
      *out++ = src[i];
    } else if (short_before == 0) {
      *out++ = rule.second[src[i - 1] - 0x81][src[i]];
    }
    ++i;
  }
  return {i, static_cast<std::size_t>(out - dst)};
}

}  // namespace charconv::vector_kernels

#endif
