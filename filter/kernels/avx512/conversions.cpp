// The conversions in 64-byte vectors with AVX-512 BW, VBMI and VBMI2. The files of this
// folder alone are compiled with those flags; see rules.h for what a kernel promises.
//
// The source is taken 64 bytes at a time from its first byte, and the last 1 to 64
// bytes of a text as one more vector, loaded under a mask (which reads nothing past
// them) and stored under a mask of exactly what they write, so that a chunk of a long
// line leaves nothing to the plain scan. The trail bytes among 64 follow from their
// lead-class bytes and one bit carried from the 64 before (is the first of them the
// trail of a lead that ended those?), and that bit changes only the first run of
// lead-class bytes: so the work on each vector waits for the one before by a
// choice alone. Finding the trail bits is the dearest step of a vector, and a rule
// that changes only bytes below 0x40, or a rule of one pair, needs them only where
// one of its bytes follows a lead-class byte: it finds them there alone, after a
// branch that a real text seldom takes, and in every vector once a text takes it
// often. The bytes written for a vector are made in vectors and packed together
// (vpcompressb), and otherwise every vector takes the same steps, without a branch
// on what it holds: a vector that holds a byte the rule changes, in the middle of an
// address list, is nearly as common as one that holds none, and a branch between
// them would be mispredicted half the time.
//
// The masks of the vectors are moved to the integer registers once each, for the
// trail bits and the counts, and as few as can be are moved back: moves into the
// mask registers are the narrowest step on the processors that have these
// instructions.
//
// Nothing here is shared with code built for the baseline (no inline function of a
// common header is used), so no copy built with these flags can be linked in for it.

#include <immintrin.h>

#include "avx512/avx512.h"
#include "avx512/indexes.h"

namespace kernels::avx512 {

namespace {

// The small steps of the loops, always inlined, so that their vectors and masks stay in
// registers.
#define KERNELS_AVX512_STEP __attribute__((always_inline)) inline

constexpr std::uint64_t kEven = 0x5555555555555555ULL;
constexpr std::uint64_t kOdd = ~kEven;
constexpr std::uint64_t kAll = ~std::uint64_t{0};

KERNELS_AVX512_STEP __m512i bytes_of(unsigned value) { return _mm512_set1_epi8(static_cast<char>(value)); }

// The low `count` bits (count at most 64).
KERNELS_AVX512_STEP std::uint64_t low_bits(std::size_t count) {
  return _bzhi_u64(kAll, static_cast<unsigned>(count));
}

KERNELS_AVX512_STEP std::uint64_t popcount(std::uint64_t bits) {
  return static_cast<std::uint64_t>(__builtin_popcountll(bits));
}

// The trail bytes among 64, given their lead-class bytes and carry: 1 when the first
// of the 64 is the trail of a character that began before them. carry becomes the
// same for the 64 bytes after. In a run of lead-class bytes every second one is a
// trail, and so is the byte after an odd-length run: these steps find them as if
// nothing were carried in. A carried trail shifts the first run by one, which turns
// every byte up to the first that is not lead-class (that one too) from trail to not
// or back, and the carry out with them when all 64 are lead-class.
KERNELS_AVX512_STEP std::uint64_t trail_bits(std::uint64_t lead, std::uint64_t& carry) {
  const std::uint64_t follows_lead = lead << 1;
  const std::uint64_t odd_starts = lead & kOdd & ~follows_lead;
  const std::uint64_t sum = odd_starts + lead;
  const std::uint64_t carry_out = sum < lead ? 1 : 0;
  const std::uint64_t trail = (kEven ^ (sum << 1)) & follows_lead;
  const std::uint64_t first_run = lead ^ (lead + 1);
  const std::uint64_t all_lead = lead == kAll ? 1 : 0;
  const std::uint64_t carried = 0 - carry;
  carry = carry_out ^ (all_lead & carry);
  return trail ^ (first_run & carried);
}

// The carry out of 64 bytes (as trail_bits makes it) without their trail bits: the
// last byte starts a character when it ends a run of lead-class bytes of odd length
// that follows a byte that is not lead-class (which ends a character, so the run's
// first byte starts one); a run over all 64 passes the carry on.
KERNELS_AVX512_STEP std::uint64_t carry_out(std::uint64_t lead, std::uint64_t carry) {
  return lead == kAll ? carry : static_cast<std::uint64_t>(__builtin_clzll(~lead)) & 1;
}

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC. XOR 0x20 swaps 0x80-0x9F with
// 0xA0-0xBF and 0xC0-0xDF with 0xE0-0xFF, which puts the two ranges side by side as
// 0xA1-0xDC: one compare.
KERNELS_AVX512_STEP std::uint64_t lead_class(__m512i v) {
  const __m512i moved = _mm512_sub_epi8(_mm512_xor_si512(v, bytes_of(0x20)), bytes_of(0xA1));
  return _cvtmask64_u64(_mm512_cmple_epu8_mask(moved, bytes_of(0xDC - 0xA1)));
}

// The characters among 64 bytes: the bytes of double-byte characters, and the lead
// bytes among them that start one (a lead at the last place has its trail in the 64
// bytes after).
struct Characters {
  std::uint64_t starts;  // lead bytes that start a double-byte character
  std::uint64_t paired;  // every lead-class byte and every trail byte
};

KERNELS_AVX512_STEP Characters characters(__m512i v, std::uint64_t& carry) {
  const std::uint64_t lead_bytes = lead_class(v);
  const std::uint64_t trail = trail_bits(lead_bytes, carry);
  return {lead_bytes & ~trail, lead_bytes | trail};
}

// The 64 bytes from src, or the `valid` first of them (the rest 0), read under a mask.
template <bool kWhole>
KERNELS_AVX512_STEP __m512i load(const unsigned char* src, std::uint64_t valid) {
  if constexpr (kWhole) return _mm512_loadu_si512(src);
  return _mm512_maskz_loadu_epi8(valid, src);
}

// Stores `count` bytes of v, the first: a whole vector in a text's whole vectors (the
// room a kernel may use holds it), exactly those bytes in its last.
template <bool kWhole>
KERNELS_AVX512_STEP void store(unsigned char*& out, __m512i v, std::uint64_t count) {
  if constexpr (kWhole) {
    _mm512_storeu_si512(out, v);
  } else {
    _mm512_mask_storeu_epi8(out, low_bits(count), v);
  }
  out += count;
}

// Stores the bytes of v that keep selects, packed, and moves out past them.
template <bool kWhole>
KERNELS_AVX512_STEP void store_kept(unsigned char*& out, __m512i v, __mmask64 keep) {
  store<kWhole>(out, _mm512_maskz_compress_epi8(keep, v), popcount(_cvtmask64_u64(keep)));
}

// A table of 256 bytes in four registers, looked up by every byte of a vector, given
// which bytes have bit 7 set (vpermi2b uses the low 7 bits of each index).
struct Table {
  __m512i part[4];
  explicit Table(const std::uint8_t* bytes) {
    for (int k = 0; k < 4; ++k) part[k] = _mm512_loadu_si512(bytes + 64 * k);
  }
  KERNELS_AVX512_STEP __m512i operator()(__m512i index, __mmask64 high) const {
    return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(part[0], index, part[1]),
                                  _mm512_permutex2var_epi8(part[2], index, part[3]));
  }
  // Only the first half, for a rule that changes no byte from 0x80 on.
  KERNELS_AVX512_STEP __m512i low(__m512i index) const { return _mm512_permutex2var_epi8(part[0], index, part[1]); }
};

constexpr Index kInterleavings[4] = {interleaving(0, false), interleaving(32, false), interleaving(0, true),
                                     interleaving(32, true)};
KERNELS_AVX512_STEP __m512i interleave_index(int from, bool twice) {
  return _mm512_load_si512(kInterleavings[(twice ? 2 : 0) + from / 32].bytes);
}

// The single bytes a rule changes, as its ranges (rules.h), each as a vector of its
// first byte and one of its span.
struct Ranges {
  int count;
  __m512i lo[ByteRule::kMostRanges];
  __m512i span[ByteRule::kMostRanges];
  explicit Ranges(const ByteRule& rule) : count(rule.ranges), lo(), span() {
    for (int k = 0; k < count; ++k) {
      lo[k] = bytes_of(rule.changed[k].lo);
      span[k] = bytes_of(static_cast<unsigned>(rule.changed[k].hi - rule.changed[k].lo));
    }
  }
  KERNELS_AVX512_STEP __mmask64 operator()(__m512i v) const {
    __mmask64 in = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, lo[0]), span[0]);
    for (int k = 1; k < count; ++k) in |= _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, lo[k]), span[k]);
    return in;
  }
};

// The kinds of single-byte rule, each a loop of its own: one that only deletes the
// bytes it changes, one that only flips their case (which keeps the length), one
// that writes one byte or none for each, one that widens some bytes to two and
// deletes none, and one that widens some and deletes others.
enum class ByteKind { deletes, flips, shortens, widens_only, widens };

// Whether a rule that widens deletes no byte and writes no second byte of 0: then
// what a vector writes is its first and second bytes interleaved, the seconds of the
// bytes that write one left out as 0s.
bool widens_only(const ByteTables& rule) {
  __mmask64 other = 0;
  for (int k = 0; k < 4; ++k) {
    const __m512i size = _mm512_loadu_si512(rule.size + 64 * k);
    const __m512i second = _mm512_loadu_si512(rule.second + 64 * k);
    other |= _mm512_cmpeq_epi8_mask(size, _mm512_setzero_si512()) |
             _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(size, bytes_of(2)), second, _mm512_setzero_si512());
  }
  return other == 0;
}

// What a byte kernel holds for the whole text: the rule's tables as registers, and
// the indexes its steps use.
struct ByteState {
  Ranges ranges;
  Table first;
  Table second;
  Table size;
  __m512i low_pairs = interleave_index(0, false);
  __m512i high_pairs = interleave_index(32, false);
  __m512i low_twice = interleave_index(0, true);
  __m512i high_twice = interleave_index(32, true);
  std::uint64_t carry = 0;
  std::size_t found_trails = 0;  // vectors that had to find their trail bits (Changes::below_40)
  explicit ByteState(const ByteRule& rule)
      : ranges(rule), first(rule.tables.first), second(rule.tables.second), size(rule.tables.size) {
    // A second byte is 0 in the tables where there is none.
    for (int k = 0; k < 4; ++k) {
      second.part[k] = _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(size.part[k], bytes_of(2)), second.part[k]);
    }
  }
};

// The bytes a rule changes: any, none from 0x80 on (so half of each table is
// enough), or none from 0x40 on. A byte below 0x40 is a trail only in a text that is
// not Shift-JIS, after a lead that starts a character: where none of the bytes a rule
// changes follows a lead-class byte, as in nearly every vector of a real text, they
// are all single, and the trail bits are not found at all, only the carry.
enum class Changes { any, below_80, below_40 };

// Converts the 64 bytes at src (the `valid` first of them, in a text's last vector)
// into out, moving it on.
template <ByteKind kKind, Changes kChanges, bool kWhole>
KERNELS_AVX512_STEP void convert_bytes(ByteState& state, const unsigned char* src, unsigned char*& out,
                                       std::uint64_t valid) {
  constexpr bool kLow = kChanges != Changes::any;
  const __m512i v = load<kWhole>(src, valid);
  // The bytes that may be single: every byte of the rule's ranges is, where it
  // changes none from 0x40 on. Bytes past the text's end are 0 and single: each step
  // leaves them out of what it writes.
  __mmask64 single;
  if constexpr (kChanges == Changes::below_40) {
    const std::uint64_t lead = lead_class(v);
    std::uint64_t carry = state.carry;
    state.carry = carry_out(lead, carry);
    std::uint64_t trail = 0;
    if ((_cvtmask64_u64(state.ranges(v)) & (lead << 1 | carry)) != 0) [[unlikely]] {
      trail = trail_bits(lead, carry);
      ++state.found_trails;
    }
    single = _cvtu64_mask64(~trail);
  } else {
    single = _cvtu64_mask64(~characters(v, state.carry).paired);
  }
  if constexpr (kKind == ByteKind::deletes) {
    store_kept<kWhole>(out, v, _knot_mask64(state.ranges(v) & single) & valid);
  } else if constexpr (kKind == ByteKind::flips) {
    const __m512i flipped = _mm512_xor_si512(v, bytes_of(0x20));
    store<kWhole>(out, _mm512_mask_mov_epi8(v, state.ranges(v) & single, flipped), kWhole ? 64 : popcount(valid));
  } else {
    // Bytes of double-byte characters stand for themselves, and write one: so do the
    // bytes from 0x80 on, for a rule that changes none of them.
    __mmask64 looked = single;
    if constexpr (kChanges == Changes::below_80) looked = single & ~_mm512_movepi8_mask(v);
    if constexpr (kChanges == Changes::below_40) looked = state.ranges(v) & single;
    const __mmask64 high = _mm512_movepi8_mask(v);
    const __m512i firsts = kLow ? state.first.low(v) : state.first(v, high);
    const __m512i written = _mm512_mask_mov_epi8(v, looked, firsts);
    if constexpr (kKind == ByteKind::widens_only && kWhole) {
      // The first bytes, at the even places, are all kept; a second byte where it is
      // not 0.
      const __m512i seconds = _mm512_maskz_mov_epi8(looked, kLow ? state.second.low(v) : state.second(v, high));
      const __m512i firsts_marked = _mm512_set1_epi16(0x0001);
      const __m512i low = _mm512_permutex2var_epi8(written, state.low_pairs, seconds);
      const __m512i high_half = _mm512_permutex2var_epi8(written, state.high_pairs, seconds);
      store_kept<kWhole>(out, low, _mm512_test_epi8_mask(_mm512_or_si512(low, firsts_marked), _mm512_set1_epi8(-1)));
      store_kept<kWhole>(out, high_half,
                         _mm512_test_epi8_mask(_mm512_or_si512(high_half, firsts_marked), _mm512_set1_epi8(-1)));
      return;
    }
    const __m512i sizes = kLow ? state.size.low(v) : state.size(v, high);
    // What each byte writes: 1 where it stands for itself, 0 past the text's end.
    __m512i counts = _mm512_mask_mov_epi8(bytes_of(1), looked, sizes);
    if constexpr (!kWhole) counts = _mm512_maskz_mov_epi8(valid, counts);
    if constexpr (kKind == ByteKind::shortens) {
      store_kept<kWhole>(out, written, _mm512_test_epi8_mask(counts, counts));
    } else {
      // Each byte's first and second interleaved with its count twice: the first is
      // kept where the count is 1 or more, the second where it is 2.
      const __m512i seconds = kLow ? state.second.low(v) : state.second(v, high);
      const __m512i at_least = _mm512_set1_epi16(0x0201);
      store_kept<kWhole>(out, _mm512_permutex2var_epi8(written, state.low_pairs, seconds),
                         _mm512_cmpge_epu8_mask(_mm512_permutex2var_epi8(counts, state.low_twice, counts), at_least));
      store_kept<kWhole>(out, _mm512_permutex2var_epi8(written, state.high_pairs, seconds),
                         _mm512_cmpge_epu8_mask(_mm512_permutex2var_epi8(counts, state.high_twice, counts), at_least));
    }
  }
}

template <ByteKind kKind, Changes kChanges>
Done byte_kernel(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  ByteState state(rule);
  unsigned char* out = dst;
  std::size_t i = 0;
  if constexpr (kChanges == Changes::below_40) {
    // Each vector that has to find its trail bits costs a mispredicted branch: in a
    // text where more than about one in eight do (quotes that close fields of kanji),
    // the rest of it finds them in every vector, as for any other rule.
    for (; i + 64 <= n && state.found_trails * 8 <= i / 64 + 16; i += 64) {
      convert_bytes<kKind, kChanges, true>(state, src + i, out, kAll);
    }
    for (; i + 64 <= n; i += 64) convert_bytes<kKind, Changes::below_80, true>(state, src + i, out, kAll);
  } else {
    for (; i + 64 <= n; i += 64) convert_bytes<kKind, kChanges, true>(state, src + i, out, kAll);
  }
  if (i < n) convert_bytes<kKind, kChanges, false>(state, src + i, out, low_bits(n - i));
  return {n, static_cast<std::size_t>(out - dst)};
}

template <ByteKind kKind>
Done byte_kernel_of(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  // The ranges come in order: the last ends highest.
  const unsigned highest = rule.changed[rule.ranges - 1].hi;
  if (highest < 0x40) return byte_kernel<kKind, Changes::below_40>(rule, dst, src, n);
  if (highest < 0x80) return byte_kernel<kKind, Changes::below_80>(rule, dst, src, n);
  return byte_kernel<kKind, Changes::any>(rule, dst, src, n);
}

}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (rule.ranges == 0) return {0, 0};
  if (rule.tables.widens) {
    return widens_only(rule.tables) ? byte_kernel_of<ByteKind::widens_only>(rule, dst, src, n)
                                    : byte_kernel_of<ByteKind::widens>(rule, dst, src, n);
  }
  if (rule.deletes_only) return byte_kernel_of<ByteKind::deletes>(rule, dst, src, n);
  if (rule.flips_case) return byte_kernel_of<ByteKind::flips>(rule, dst, src, n);
  return byte_kernel_of<ByteKind::shortens>(rule, dst, src, n);
}

namespace {

// Half a table: the 128 bytes of a 256-byte table from base, looked up by index - base
// (the caller masks out the bytes whose index lies outside them).
struct HalfTable {
  __m512i low;
  __m512i high;
  HalfTable(const std::uint8_t* bytes, unsigned base)
      : low(_mm512_loadu_si512(bytes + base)), high(_mm512_loadu_si512(bytes + base + 64)) {}
  KERNELS_AVX512_STEP __m512i operator()(__m512i offset) const { return _mm512_permutex2var_epi8(low, offset, high); }
};

// The kinds of pair rule, each a loop of its own: a rule of one pair, found by its two
// bytes without the tables, that deletes it, writes one byte for it or two; a rule
// whose pairs each write one byte, never 0, looked up in the table of first bytes
// alone; any other.
enum class PairKind { only_pair_to_none, only_pair_to_one, only_pair_to_two, one_byte, any };

// What a pair kernel holds for the whole text. A pair whose lead is the last byte of a
// vector is matched there, and the byte written for its trail (or the trail's removal)
// comes first in the vector after: matched_before and short_before. Only a rule of one
// pair writes a second byte, the same wherever it matches.
struct PairState {
  // A rule of one pair: its bytes and what it writes.
  unsigned only;  // its lead's tables
  __m512i only_lead;
  __m512i only_trail;
  __m512i only_first;
  __m512i only_second;
  // Any other: half of the tables of each lead.
  unsigned base;
  HalfTable first[2];
  HalfTable size[2];
  std::uint64_t carry = 0;
  std::size_t found_trails = 0;      // vectors that had to find their trail bits (kCheck)
  std::uint64_t matched_before = 0;  // a pair matched at the last place of the vector before
  std::uint64_t short_before = 0;    // and it writes fewer than two bytes
  explicit PairState(const PairTables& rule)
      : only(rule.only_pair >> 8 == 0x82 ? 1 : 0),
        only_lead(bytes_of(rule.only_pair >> 8)),
        only_trail(bytes_of(rule.only_pair & 0xFFu)),
        only_first(bytes_of(rule.first[only][rule.only_pair & 0xFF])),
        only_second(bytes_of(rule.second[only][rule.only_pair & 0xFF])),
        base(rule.trail_base),
        first{{rule.first[0], base}, {rule.first[1], base}},
        size{{rule.size[0], base}, {rule.size[1], base}} {}
};

// Converts the 64 bytes at src (the `valid` first of them, in a text's last vector)
// into out, moving it on. In place of a matched pair's lead it writes the pair's first
// byte, and in place of its trail its second; a pair of size 1 drops its trail, one of
// size 0 both bytes.
//
// kCheck, for a rule of one pair: the pair's lead is taken to start a character
// where it follows a byte that is not lead-class (which ends one), and the trail bits
// are found only for a vector where the pair follows a lead-class byte, as with
// Changes::below_40.
template <PairKind kKind, bool kWhole, bool kCheck = false>
KERNELS_AVX512_STEP void convert_pairs(PairState& state, const unsigned char* src, unsigned char*& out,
                                       std::uint64_t valid) {
  constexpr bool kOnlyPair = kKind == PairKind::only_pair_to_none || kKind == PairKind::only_pair_to_one ||
                             kKind == PairKind::only_pair_to_two;
  const __m512i v = load<kWhole>(src, valid);
  // At each lead, its trail; 0 past the text's end, which no rule matches.
  const __m512i trails = load<kWhole>(src + 1, valid >> 1);
  std::uint64_t matched = 0;
  std::uint64_t starts = 0;
  if constexpr (kOnlyPair) {
    matched = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, state.only_lead)) &
              _cvtmask64_u64(_mm512_cmpeq_epi8_mask(trails, state.only_trail));
  }
  if constexpr (kCheck) {
    const std::uint64_t lead = lead_class(v);
    std::uint64_t carry = state.carry;
    state.carry = carry_out(lead, carry);
    starts = lead;
    if ((matched & (lead << 1 | carry)) != 0) [[unlikely]] {
      starts = lead & ~trail_bits(lead, carry);
      ++state.found_trails;
    }
  } else {
    starts = characters(v, state.carry).starts;
  }
  std::uint64_t shortened;
  std::uint64_t emptied;
  __m512i written;
  if constexpr (kKind == PairKind::only_pair_to_two) {
    // Each byte is written in place: the pair's bytes over its lead and its trail.
    matched &= starts;
    written = _mm512_mask_mov_epi8(v, _cvtu64_mask64(matched), state.only_first);
    written = _mm512_mask_mov_epi8(written, _cvtu64_mask64(matched << 1 | state.matched_before), state.only_second);
    store<kWhole>(out, written, kWhole ? 64 : popcount(valid));
    state.matched_before = matched >> 63;
    return;
  } else if constexpr (kKind == PairKind::only_pair_to_one || kKind == PairKind::only_pair_to_none) {
    matched &= starts;
    shortened = matched;
    if constexpr (kKind == PairKind::only_pair_to_none) {
      emptied = matched;
      written = v;
    } else {
      emptied = 0;
      written = _mm512_mask_mov_epi8(v, _cvtu64_mask64(matched), state.only_first);
    }
  } else {
    const __mmask64 at82 = _mm512_cmpeq_epi8_mask(v, bytes_of(0x82));
    const std::uint64_t leads = starts & _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, bytes_of(0x81)) | at82);
    const __m512i offset = _mm512_sub_epi8(trails, bytes_of(state.base));
    // Trails below the base wrap round to 128 or more, outside the half tables too.
    const std::uint64_t in_tables = leads & ~_cvtmask64_u64(_mm512_movepi8_mask(offset));
    const __m512i firsts = _mm512_mask_blend_epi8(at82, state.first[0](offset), state.first[1](offset));
    if constexpr (kKind == PairKind::one_byte) {
      matched = in_tables & _cvtmask64_u64(_mm512_test_epi8_mask(firsts, firsts));
      emptied = 0;
    } else {
      // A rule of more than one pair writes one byte or none for each (tables_of
      // in charconv/full_width_side.cpp makes sure), so every matched trail goes.
      const __m512i sizes = _mm512_mask_blend_epi8(at82, state.size[0](offset), state.size[1](offset));
      matched = in_tables & _cvtmask64_u64(_mm512_cmpneq_epi8_mask(sizes, bytes_of(kUnmatched)));
      emptied = matched & _cvtmask64_u64(_mm512_cmpeq_epi8_mask(sizes, _mm512_setzero_si512()));
    }
    written = _mm512_mask_mov_epi8(v, _cvtu64_mask64(matched), firsts);
    shortened = matched;
  }
  const std::uint64_t dropped = emptied | shortened << 1 | state.short_before;
  store_kept<kWhole>(out, written, _cvtu64_mask64(~dropped & valid));
  state.matched_before = matched >> 63;
  state.short_before = shortened >> 63;
}

template <PairKind kKind>
Done pair_kernel(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  PairState state(rule);
  unsigned char* out = dst;
  std::size_t i = 0;
  // Each vector is read with the 64 bytes one place on, so that every lead has its
  // trail at the same place in the second. A rule of one pair finds the trail bits
  // only where it must, until more than about one vector in eight has had to.
  if constexpr (kKind != PairKind::one_byte && kKind != PairKind::any) {
    for (; i + 65 <= n && state.found_trails * 8 <= i / 64 + 16; i += 64) {
      convert_pairs<kKind, true, true>(state, src + i, out, kAll);
    }
  }
  for (; i + 65 <= n; i += 64) convert_pairs<kKind, true>(state, src + i, out, kAll);
  if (i < n) convert_pairs<kKind, false>(state, src + i, out, low_bits(n - i));
  return {n, static_cast<std::size_t>(out - dst)};
}

}  // namespace

Done pair_rule(const PairRule& prepared, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const PairTables& rule = prepared.tables;
  if (rule.only_pair != 0) {
    switch (rule.size[rule.only_pair >> 8 == 0x82 ? 1 : 0][rule.only_pair & 0xFF]) {
      case 0: return pair_kernel<PairKind::only_pair_to_none>(rule, dst, src, n);
      case 1: return pair_kernel<PairKind::only_pair_to_one>(rule, dst, src, n);
      default: return pair_kernel<PairKind::only_pair_to_two>(rule, dst, src, n);
    }
  }
  if (prepared.avx2.one_byte) return pair_kernel<PairKind::one_byte>(rule, dst, src, n);
  return pair_kernel<PairKind::any>(rule, dst, src, n);
}

#undef KERNELS_AVX512_STEP

}  // namespace kernels::avx512
