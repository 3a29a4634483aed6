// The conversions in 64-byte vectors with AVX-512 BW, VBMI and VBMI2. The files of this
// folder alone are compiled with those flags; see rules.h for what a kernel promises.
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

#include <immintrin.h>

#include "avx512/avx512.h"

namespace kernels::avx512 {

namespace {

constexpr std::uint64_t kEven = 0x5555555555555555ULL;
constexpr std::uint64_t kOdd = ~kEven;

// The trail bytes among 64, given their lead-class bytes and carry: 1 when the first
// of the 64 is the trail of a character that began before them. carry becomes the
// same for the 64 bytes after. In a run of lead-class bytes every second one is a
// trail, and so is the byte after an odd-length run. The same steps as
// kernels::trail_bits, kept here so that this file calls no function of a shared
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

template <bool kWidens, bool kRare>
Done byte_kernel(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const Table first(rule.first);
  const Table second(rule.second);
  const Table size(rule.size);
  const __m512i low_pairs = interleave_index(0);
  const __m512i high_pairs = interleave_index(32);
  const __m512i one = _mm512_set1_epi8(1);
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(src + i);
    const Characters c = characters(v, carry);
    const std::uint64_t single = ~c.paired;
    const __m512i sizes = size(v);
    const __m512i looked_up = first(v);
    // A vector whose single bytes all stand for themselves is stored as it is: most
    // vectors, for a rule that changes bytes that are rare in the text. (For the other
    // rules nearly every vector changes, and the check would only cost.)
    if (kRare && (single & (_mm512_cmpneq_epi8_mask(looked_up, v) | _mm512_cmpneq_epi8_mask(sizes, one))) == 0) {
      _mm512_storeu_si512(out, v);
      out += 64;
      continue;
    }
    const std::uint64_t writes = ~_mm512_cmpeq_epi8_mask(sizes, _mm512_setzero_si512());
    // Bytes of double-byte characters stand for themselves.
    const __m512i firsts = _mm512_mask_blend_epi8(single, v, looked_up);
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

Done byte_rule(const ByteRule& prepared, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const ByteTables& rule = prepared.tables;
  if (rule.changes_rare_bytes) {
    return rule.widens ? byte_kernel<true, true>(rule, dst, src, n) : byte_kernel<false, true>(rule, dst, src, n);
  }
  return rule.widens ? byte_kernel<true, false>(rule, dst, src, n) : byte_kernel<false, false>(rule, dst, src, n);
}

namespace {

// Half a table: the 128 bytes of a 256-byte table from base, looked up by index - base
// (the caller masks out the bytes whose index lies outside them).
struct HalfTable {
  __m512i low;
  __m512i high;
  HalfTable(const std::uint8_t* bytes, unsigned base)
      : low(_mm512_loadu_si512(bytes + base)), high(_mm512_loadu_si512(bytes + base + 64)) {}
  __m512i operator()(__m512i offset) const { return _mm512_permutex2var_epi8(low, offset, high); }
};

// What the pair rule kernels write for 64 bytes, once they know the pairs it matches
// among them: in place of a matched pair's lead, its first byte; in place of its
// trail, its second (from the vector before for a pair that ends its first place).
// A pair of size 1 drops its trail, one of size 0 both bytes.
struct PairState {
  std::uint64_t matched_before = 0;  // a pair matched at the last place of the vector before
  std::uint64_t short_before = 0;    // and it writes fewer than two bytes
  __m512i seconds_before = _mm512_setzero_si512();
};

// kWritesTwo: the pair writes two bytes, the second in place of its trail. When it
// writes fewer, every matched pair drops its trail, and nothing need stand there.
template <bool kWritesTwo>
void write_pairs(unsigned char*& out, PairState& state, __m512i v, std::uint64_t matched, std::uint64_t shortened,
                 std::uint64_t emptied, __m512i firsts, __m512i seconds, __m512i previous) {
  __m512i written = _mm512_mask_blend_epi8(matched, v, firsts);
  if constexpr (kWritesTwo) {
    written = _mm512_mask_blend_epi8(matched << 1 | state.matched_before, written,
                                     _mm512_permutex2var_epi8(state.seconds_before, previous, seconds));
  }
  const std::uint64_t dropped = emptied | shortened << 1 | state.short_before;
  if (dropped == 0) {
    _mm512_storeu_si512(out, written);
    out += 64;
  } else {
    store_kept(out, written, ~dropped);
  }
  state.matched_before = matched >> 63;
  state.short_before = shortened >> 63;
  if constexpr (kWritesTwo) state.seconds_before = seconds;
}

// Each vector is read with the 64 bytes one place on, so that every lead has its trail
// at the same place in the second; a pair whose lead is the last byte of a vector
// is matched there, and the byte written for its trail (or the trail's removal)
// comes first in the vector after.
template <bool kOnePair>
Done pair_kernel(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const __m512i previous = previous_index();
  // A rule of one pair is found by its two bytes and writes the same bytes wherever
  // it matches; a rule of more is looked up by the trail in half of its tables.
  const auto only_lead_byte = static_cast<std::uint8_t>(rule.only_pair >> 8);
  const auto only_trail_byte = static_cast<std::uint8_t>(rule.only_pair & 0xFF);
  const std::size_t only = kOnePair ? only_lead_byte - 0x81u : 0;
  const std::uint8_t only_size = rule.size[only][only_trail_byte];
  const __m512i only_lead = _mm512_set1_epi8(static_cast<char>(only_lead_byte));
  const __m512i only_trail = _mm512_set1_epi8(static_cast<char>(only_trail_byte));
  const __m512i only_first = _mm512_set1_epi8(static_cast<char>(rule.first[only][only_trail_byte]));
  const __m512i only_second = _mm512_set1_epi8(static_cast<char>(rule.second[only][only_trail_byte]));
  const unsigned base = rule.trail_base;
  const HalfTable first[2] = {{rule.first[0], base}, {rule.first[1], base}};
  const HalfTable size[2] = {{rule.size[0], base}, {rule.size[1], base}};
  const __m512i base_bytes = _mm512_set1_epi8(static_cast<char>(base));
  const __m512i unmatched = _mm512_set1_epi8(static_cast<char>(kUnmatched));
  const __m512i lead81 = _mm512_set1_epi8(static_cast<char>(0x81));
  const __m512i lead82 = _mm512_set1_epi8(static_cast<char>(0x82));
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  PairState state;
  for (; i + 65 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(src + i);
    const __m512i trails = _mm512_loadu_si512(src + i + 1);  // at each lead, its trail
    const Characters c = characters(v, carry);
    if constexpr (kOnePair) {
      const std::uint64_t matched =
          c.starts & _mm512_cmpeq_epi8_mask(v, only_lead) & _mm512_cmpeq_epi8_mask(trails, only_trail);
      if ((matched | state.matched_before) == 0) {
        _mm512_storeu_si512(out, v);
        out += 64;
        continue;
      }
      if (only_size == 2) {
        write_pairs<true>(out, state, v, matched, 0, 0, only_first, only_second, previous);
      } else {
        write_pairs<false>(out, state, v, matched, matched, only_size == 0 ? matched : 0, only_first, only_first,
                           previous);
      }
    } else {
      const std::uint64_t at82 = _mm512_cmpeq_epi8_mask(v, lead82) & c.starts;
      const std::uint64_t leads = (_mm512_cmpeq_epi8_mask(v, lead81) & c.starts) | at82;
      const __m512i offset = _mm512_sub_epi8(trails, base_bytes);
      // Trails below the base wrap round to 128 or more, outside the half tables too.
      const std::uint64_t in_tables = leads & ~_cvtmask64_u64(_mm512_movepi8_mask(offset));
      if ((in_tables | state.matched_before) == 0) {
        _mm512_storeu_si512(out, v);
        out += 64;
        continue;
      }
      const __m512i sizes = _mm512_mask_blend_epi8(at82, size[0](offset), size[1](offset));
      const std::uint64_t matched = in_tables & _mm512_cmpneq_epi8_mask(sizes, unmatched);
      const __m512i firsts = _mm512_mask_blend_epi8(at82, first[0](offset), first[1](offset));
      // A rule of more than one pair writes one byte or none for each (tables_of
      // in charconv/full_width_side.cpp makes sure), so every matched trail goes.
      const std::uint64_t emptied = matched & _mm512_cmpeq_epi8_mask(sizes, _mm512_setzero_si512());
      write_pairs<false>(out, state, v, matched, matched, emptied, firsts, firsts, previous);
    }
  }
  // The trail of a lead that ended the last vector (the loop leaves it unread).
  if (carry != 0) {
    if (state.matched_before == 0) {
      *out++ = src[i];
    } else if (state.short_before == 0) {
      *out++ = rule.second[src[i - 1] - 0x81][src[i]];
    }
    ++i;
  }
  return {i, static_cast<std::size_t>(out - dst)};
}

}  // namespace

Done pair_rule(const PairRule& prepared, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const PairTables& rule = prepared.tables;
  return rule.only_pair != 0 ? pair_kernel<true>(rule, dst, src, n) : pair_kernel<false>(rule, dst, src, n);
}

}  // namespace kernels::avx512
