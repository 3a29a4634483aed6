// The conversions in 32-byte vectors with AVX2, BMI2 and POPCNT. The files of this
// folder alone are compiled with those flags; see rules.h for what a kernel promises.
//
// The source is taken 64 bytes at a time, as two vectors, from its first byte. The
// trail bytes among 64 follow from their lead-class bytes and one bit carried from
// the 64 before, as in avx512/conversions.cpp; a rule without rows whose bytes lie
// below 0x40 and seldom follow a lead-class byte in a list (menus 2, 3, 5) finds them
// where they stand, and the trail bits only where one does. A single-byte rule is looked up in
// rows of 16 table bytes (pshufb by the low nibble), only for the high nibbles whose
// row is not the identity: the rule's rows (rows.h), made while compiling, each
// lookup 0 outside its row, so that they are ORed without a chain of blends; a rule
// whose bytes each stay, go or widen takes one row of codes for each in place of the
// rows of first, second and deleted bytes, and decodes what they write. The rules
// that widen to the full-width forms (menus 4 and 6) and menu 14's pairs have kernels
// compiled for their rows: these look the rows up as a tree of blends by bits 4-6 of
// the byte, each row by its low nibble alone (tree_lookup), and store each 64 bytes
// only after the next 64 are looked up. The bytes written are widened 8 source bytes
// at a time, or packed 8 slots at a time, or for a rule that does both shuffled 8
// source bytes at a time by what each writes, with a table of shuffles, each group
// stored whole and the output moved on by its count;
// every vector takes the same steps, without a branch on what it holds. Two kinds of
// rule need no rows at all: one that only deletes its bytes packs the others, and one
// that widens a single byte value blends its two bytes in where the value is found.
//
// Nothing here is shared with code built for the baseline (no inline function of a
// common header is used), so no copy built with these flags can be linked in for it.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "avx2/avx2.h"

namespace kernels::avx2 {

namespace {

// The small steps of the loops, always inlined, so that their vectors stay in
// registers.
#define KERNELS_AVX2_STEP __attribute__((always_inline)) inline

constexpr std::uint64_t kEven = 0x5555555555555555ULL;
constexpr std::uint64_t kOdd = ~kEven;

// The trail bytes among 64, given their lead-class bytes and carry: 1 when the first
// of the 64 is the trail of a character that began before them. carry becomes the
// same for the 64 bytes after. The same steps as kernels::trail_bits, kept here so
// that this file calls no function of a shared header.
KERNELS_AVX2_STEP std::uint64_t trail_bits(std::uint64_t lead, std::uint64_t& carry) {
  lead &= ~carry;
  const std::uint64_t follows_lead = lead << 1 | carry;
  const std::uint64_t odd_starts = lead & kOdd & ~follows_lead;
  const std::uint64_t sum = odd_starts + lead;
  carry = sum < lead ? 1 : 0;
  return (kEven ^ (sum << 1)) & follows_lead;
}

// x <= limit, unsigned, in every byte.
KERNELS_AVX2_STEP __m256i at_most(__m256i x, __m256i limit) { return _mm256_cmpeq_epi8(_mm256_min_epu8(x, limit), x); }

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC, by one compare: XOR with 0x20
// puts the two ranges side by side, as 0xA1-0xBF and 0xC0-0xDC, and adding 0xDF takes
// them to -128 to -69, the bytes below -68 as signed.
KERNELS_AVX2_STEP std::uint32_t lead_class(__m256i v) {
  const __m256i moved = _mm256_add_epi8(_mm256_xor_si256(v, _mm256_set1_epi8(0x20)),
                                        _mm256_set1_epi8(static_cast<char>(0xDF)));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-68)), moved)));
}

// For each mask of 8 bytes, the shuffle that packs the bytes it selects to the front.
constexpr std::array<std::uint64_t, 256> make_packing() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t shuffle = 0;
    unsigned k = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((m >> j & 1) != 0) shuffle |= std::uint64_t{j} << (8 * k++);
    }
    table[m] = shuffle;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kPacking = make_packing();
// The same shuffles for the second 8 bytes of 16: each index 8 more.
constexpr std::array<std::uint64_t, 256> make_high_packing() {
  std::array<std::uint64_t, 256> table = make_packing();
  for (auto& shuffle : table) shuffle += 0x0808080808080808ULL;
  return table;
}
constexpr std::array<std::uint64_t, 256> kHighPacking = make_high_packing();

// For each mask of 8 bytes that write one or two (bit j: byte j writes two), the
// shuffle that takes from their first and second bytes, interleaved, those written.
struct alignas(16) Widening {
  std::uint8_t index[16];
};
constexpr std::array<Widening, 256> make_widening() {
  std::array<Widening, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned j = 0; j < 8; ++j) {
      table[m].index[k++] = static_cast<std::uint8_t>(2 * j);
      if ((m >> j & 1) != 0) table[m].index[k++] = static_cast<std::uint8_t>(2 * j + 1);
    }
  }
  return table;
}
constexpr std::array<Widening, 256> kWidening = make_widening();

// Stores what 8 bytes write, given their first and second bytes interleaved in v and
// which of them write two, times 16 (offset: the offset of their shuffle, whose bits
// are as many), and moves out past it. All 16 bytes are stored.
KERNELS_AVX2_STEP void store_widened_at(unsigned char*& out, __m128i v, std::uint64_t offset) {
  const auto* shuffle = reinterpret_cast<const unsigned char*>(kWidening.data()) + offset;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle))));
  out += 8 + static_cast<unsigned>(__builtin_popcountll(offset));
}

// For a rule that widens some bytes and deletes others, each 8 bytes' state as a
// number in base 3, digit j 0 where byte j writes one, 1 where it writes two and 2
// where it writes none; for each number the shuffle that takes from their first and
// second bytes, interleaved, those written: about 100 KiB, of which the groups of a
// text use few; and how many bytes that is.
constexpr unsigned kStates = 6561;  // 3 to the 8th
constexpr std::array<Widening, kStates> make_widening_deleting() {
  std::array<Widening, kStates> table{};
  for (unsigned state = 0; state < kStates; ++state) {
    unsigned k = 0;
    unsigned digits = state;
    for (unsigned j = 0; j < 8; ++j, digits /= 3) {
      if (digits % 3 == 2) continue;
      table[state].index[k++] = static_cast<std::uint8_t>(2 * j);
      if (digits % 3 == 1) table[state].index[k++] = static_cast<std::uint8_t>(2 * j + 1);
    }
    while (k < 16) table[state].index[k++] = 0x80;
  }
  return table;
}
constexpr std::array<Widening, kStates> kWideningDeleting = make_widening_deleting();
constexpr std::array<std::uint16_t, kStates> make_written_counts() {
  std::array<std::uint16_t, kStates> counts{};
  for (unsigned state = 0; state < kStates; ++state) {
    unsigned digits = state;
    unsigned count = 0;
    for (unsigned j = 0; j < 8; ++j, digits /= 3) count += digits % 3 == 0 ? 1 : digits % 3 == 1 ? 2 : 0;
    counts[state] = static_cast<std::uint16_t>(count);
  }
  return counts;
}
constexpr std::array<std::uint16_t, kStates> kWrittenCounts = make_written_counts();

// The states of the four groups of 8 among 32 bytes, given which write two and which
// none (0xFF in each such byte): the digits weighted by their powers of 3 with
// multiply-adds, 2 bytes, then 4 (group_fours), then 8 at a time, each number times
// 2, so that it is the offset of its count in kWrittenCounts and, times 8 in the
// address, of its shuffle. Groups 0 and 1 come in the low 64 bits of the low half, 2
// and 3 in those of the high half; group_states_of_two takes two vectors' fours at
// once, the second's groups in the high 64 bits of each half.
KERNELS_AVX2_STEP __m256i group_fours_of(__m256i digits) {
  const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(3 << 8 | 1));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(9 << 16 | 1));
}
KERNELS_AVX2_STEP __m256i group_fours(__m256i twos, __m256i nones) {
  return group_fours_of(_mm256_sub_epi8(_mm256_and_si256(nones, _mm256_set1_epi8(2)), twos));
}
KERNELS_AVX2_STEP __m256i group_states_of_two(__m256i fours, __m256i fours_after) {
  return _mm256_madd_epi16(_mm256_packs_epi32(fours, fours_after), _mm256_set1_epi32(81 * 2 << 16 | 2));
}
KERNELS_AVX2_STEP __m256i group_states(__m256i twos, __m256i nones) {
  const __m256i fours = group_fours(twos, nones);
  return group_states_of_two(fours, fours);
}

// Stores what 8 bytes write, given their first and second bytes interleaved in v and
// their group_states number, and moves out past it. All 16 bytes are stored.
KERNELS_AVX2_STEP void store_written(unsigned char*& out, __m128i v, std::uint32_t state) {
  const auto* shuffle = reinterpret_cast<const unsigned char*>(kWideningDeleting.data()) + std::size_t{state} * 8;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle))));
  std::uint16_t count;
  std::memcpy(&count, reinterpret_cast<const unsigned char*>(kWrittenCounts.data()) + state, sizeof count);
  out += count;
}

// Stores the bytes of v that keep selects (bit j for byte j), packed, and moves out
// past them. Each group of 8 is stored whole, so up to 8 bytes past the last kept one
// may be written.
KERNELS_AVX2_STEP void store_kept(unsigned char*& out, __m128i v, unsigned keep) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8 & 0xFF;
  const __m128i shuffle =
      _mm_set_epi64x(static_cast<long long>(kHighPacking[high]), static_cast<long long>(kPacking[low]));
  const __m128i packed = _mm_shuffle_epi8(v, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += __builtin_popcount(low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
  out += __builtin_popcount(high);
}

KERNELS_AVX2_STEP void store_kept(unsigned char*& out, __m256i v, std::uint32_t keep) {
  store_kept(out, _mm256_castsi256_si128(v), keep & 0xFFFF);
  store_kept(out, _mm256_extracti128_si256(v, 1), keep >> 16);
}

// A row of a rule's rows (rows.h) as a register.
KERNELS_AVX2_STEP __m256i row(const Row& r) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(r.bytes)); }
// A row already in a register (FullWidthRows).
KERNELS_AVX2_STEP __m256i row(__m256i r) { return r; }

// What a vector of single bytes writes: the first bytes, the second bytes (0 where
// there is none) and the bytes that write nothing (0xFF).
struct Looked {
  __m256i first;
  __m256i second;
  __m256i deleted;
};

// The lookup index of v in a row: its low nibble where its high nibble is the row's,
// else a byte with bit 7 set, which looks up 0.
KERNELS_AVX2_STEP __m256i index_in(const Row& high, __m256i v) {
  return _mm256_adds_epu8(_mm256_xor_si256(v, row(high)), _mm256_set1_epi8(0x70));
}

// Two vectors at once, so that the lookups of one fill the gaps of the other's.
template <bool kDeletes>
KERNELS_AVX2_STEP void look_up(const ByteRows& rows, __m256i a, __m256i b, Looked& ra, Looked& rb) {
  __m256i change_a = _mm256_setzero_si256(), change_b = _mm256_setzero_si256();
  __m256i second_a = _mm256_setzero_si256(), second_b = _mm256_setzero_si256();
  for (int k = 0; k < rows.count; ++k) {
    const __m256i first = row(rows.first[k]);
    const __m256i second = row(rows.second[k]);
    const __m256i ia = index_in(rows.high[k], a);
    const __m256i ib = index_in(rows.high[k], b);
    change_a = _mm256_or_si256(change_a, _mm256_shuffle_epi8(first, ia));
    change_b = _mm256_or_si256(change_b, _mm256_shuffle_epi8(first, ib));
    second_a = _mm256_or_si256(second_a, _mm256_shuffle_epi8(second, ia));
    second_b = _mm256_or_si256(second_b, _mm256_shuffle_epi8(second, ib));
  }
  __m256i deleted_a = _mm256_setzero_si256(), deleted_b = _mm256_setzero_si256();
  if constexpr (kDeletes) {
    for (int k = 0; k < rows.deleting; ++k) {
      const __m256i deleted = row(rows.deleted[k]);
      deleted_a = _mm256_or_si256(deleted_a, _mm256_shuffle_epi8(deleted, index_in(rows.deleting_high[k], a)));
      deleted_b = _mm256_or_si256(deleted_b, _mm256_shuffle_epi8(deleted, index_in(rows.deleting_high[k], b)));
    }
  }
  ra = {_mm256_xor_si256(a, change_a), second_a, deleted_a};
  rb = {_mm256_xor_si256(b, change_b), second_b, deleted_b};
}

// The packed rows: one lookup for each row in place of three, a code for each byte
// (rows.h).
KERNELS_AVX2_STEP void look_up_codes(const ByteRows& rows, __m256i a, __m256i b, __m256i& code_a, __m256i& code_b) {
  code_a = _mm256_setzero_si256();
  code_b = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int k = 0; k < rows.count; ++k) {
    const __m256i code = row(rows.code[k]);
    code_a = _mm256_or_si256(code_a, _mm256_shuffle_epi8(code, index_in(rows.high[k], a)));
    code_b = _mm256_or_si256(code_b, _mm256_shuffle_epi8(code, index_in(rows.high[k], b)));
  }
}

// The rows of the rules that widen every byte to its full-width form (menus 4 and 6):
// a row for each high nibble of 0x20-0x7F and of 0xA0-0xDF.
constexpr std::uint16_t kFullWidthNibbles = 0x3CFC;

// The packed codes of a rule whose rows are those of kNibbles (ByteRows::nibbles), by a
// tree of blends in place of an index for each row: every row is looked up by the low
// nibble alone, and bits 4, 5 and 6 of the byte (bit 7 of each of select) choose
// between each two rows, then each four, then each eight. pshufb writes 0 where bit 7
// of its index is set, so the rows of 0x00-0x7F are looked up by the byte itself and
// those of 0x80-0xFF by the byte XOR 0x80, and the two rows of high nibbles h and
// h + 8 are ORed at the leaf of bits 4-6 they share. A span of leaves without a row
// is 0, which the blend above it takes where the byte lies in it.
struct TreeIndex {
  __m256i low;
  __m256i high;
  __m256i select[3];
};
KERNELS_AVX2_STEP TreeIndex tree_index(__m256i v) {
  return {v,
          _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80))),
          {_mm256_slli_epi16(v, 3), _mm256_slli_epi16(v, 2), _mm256_slli_epi16(v, 1)}};
}

template <std::uint16_t kNibbles, unsigned kFirst, unsigned kSpan, typename R>
KERNELS_AVX2_STEP __m256i code_tree(const R* rows, const TreeIndex& index) {
  constexpr unsigned kLeaves = (unsigned{kNibbles} | unsigned{kNibbles} >> 8) & 0xFF;
  if constexpr (kSpan == 1) {
    constexpr bool kLow = (unsigned{kNibbles} >> kFirst & 1) != 0;
    constexpr bool kHigh = (unsigned{kNibbles} >> (kFirst + 8) & 1) != 0;
    constexpr int k = std::popcount(unsigned{kNibbles} & ((1u << kFirst) - 1));
    constexpr int k_high = std::popcount(unsigned{kNibbles} & ((1u << (kFirst + 8)) - 1));
    if constexpr (kLow && kHigh) {
      return _mm256_or_si256(_mm256_shuffle_epi8(row(rows[k]), index.low),
                             _mm256_shuffle_epi8(row(rows[k_high]), index.high));
    } else if constexpr (kLow) {
      return _mm256_shuffle_epi8(row(rows[k]), index.low);
    } else {
      return _mm256_shuffle_epi8(row(rows[k_high]), index.high);
    }
  } else {
    constexpr unsigned kHalf = kSpan / 2;
    constexpr unsigned kLevel = kHalf == 1 ? 0 : kHalf == 2 ? 1 : 2;
    constexpr unsigned kHalfBits = (1u << kHalf) - 1;
    constexpr bool kLow = (kLeaves >> kFirst & kHalfBits) != 0;
    constexpr bool kHigh = (kLeaves >> (kFirst + kHalf) & kHalfBits) != 0;
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (!kLow && !kHigh) {
      return zero;
    } else {
      const __m256i low = kLow ? code_tree<kNibbles, kFirst, kHalf>(rows, index) : zero;
      const __m256i high = kHigh ? code_tree<kNibbles, kFirst + kHalf, kHalf>(rows, index) : zero;
      return _mm256_blendv_epi8(low, high, index.select[kLevel]);
    }
  }
}

template <std::uint16_t kNibbles, typename R>
KERNELS_AVX2_STEP __m256i tree_lookup(const R* rows, const TreeIndex& index) {
  return code_tree<kNibbles, 0, 8>(rows, index);
}
template <std::uint16_t kNibbles, typename Rows>
KERNELS_AVX2_STEP __m256i tree_codes(const Rows& rows, __m256i v) {
  return tree_lookup<kNibbles>(rows.code, tree_index(v));
}

KERNELS_AVX2_STEP std::uint32_t bits(__m256i m) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); }

// The other way: 0xFF in each byte whose bit is set.
KERNELS_AVX2_STEP __m256i byte_mask(std::uint32_t m) {
  const __m256i byte_bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i spread_bits =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)),
                          _mm256_setr_epi64x(0, 0x0101010101010101LL, 0x0202020202020202LL, 0x0303030303030303LL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread_bits, byte_bits), byte_bits);
}

// The same for both vectors of 64 bytes at once, from one broadcast of their mask.
KERNELS_AVX2_STEP void byte_masks(std::uint64_t m, __m256i& a, __m256i& b) {
  const __m256i byte_bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i all = _mm256_set1_epi64x(static_cast<long long>(m));
  const __m256i spread_a =
      _mm256_shuffle_epi8(all, _mm256_setr_epi64x(0, 0x0101010101010101LL, 0x0202020202020202LL, 0x0303030303030303LL));
  const __m256i spread_b = _mm256_shuffle_epi8(all, _mm256_setr_epi64x(0x0404040404040404LL, 0x0505050505050505LL,
                                                                       0x0606060606060606LL, 0x0707070707070707LL));
  a = _mm256_cmpeq_epi8(_mm256_and_si256(spread_a, byte_bits), byte_bits);
  b = _mm256_cmpeq_epi8(_mm256_and_si256(spread_b, byte_bits), byte_bits);
}

// The single bytes among 32 in one of the rule's ranges of changed bytes (rules.h).
KERNELS_AVX2_STEP std::uint32_t in_ranges(const ByteRule& rule, __m256i v) {
  __m256i m = _mm256_setzero_si256();
  for (int k = 0; k < rule.ranges; ++k) {
    const ByteRange range = rule.changed[k];
    const __m256i hit = range.lo == range.hi
                            ? _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(range.lo)))
                            : at_most(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(range.lo))),
                                      _mm256_set1_epi8(static_cast<char>(range.hi - range.lo)));
    m = _mm256_or_si256(m, hit);
  }
  return bits(m);
}

// What the 32 bytes of a vector write: their first bytes (each byte of a double-byte
// character itself), their second bytes (of any value where they write none), and
// 0xFF in each that writes two and in each that writes none.
struct Written {
  __m256i firsts;
  __m256i seconds;
  __m256i twos;
  __m256i nones;
};

// From the rows' lookups: the bytes of double-byte characters put back over what the
// rows made of them.
KERNELS_AVX2_STEP Written written_of(const Looked& r, __m256i v, __m256i is_paired) {
  const __m256i twos = _mm256_andnot_si256(_mm256_or_si256(is_paired, _mm256_cmpeq_epi8(r.second, _mm256_setzero_si256())),
                                           _mm256_set1_epi8(-1));
  return {_mm256_blendv_epi8(r.first, v, is_paired), r.second, twos, _mm256_andnot_si256(is_paired, r.deleted)};
}

// From packed codes: a byte of a double-byte character takes the code 0, as a byte
// that stays does; a byte writes as its first byte the one of its half's two that bit
// 7 of its code chooses, as its second the code's low 7 bits over second_base, and
// none where they are 0x7F.
// A rule that deletes nothing (not kDeletes) has no code 0x7F; one whose first choice
// of both halves is the same byte (kSharedFirst: 0x81 for the full-width rules)
// chooses its first byte by one blend less.
template <bool kDeletes = true, bool kSharedFirst = false, typename Rows = ByteRows>
KERNELS_AVX2_STEP Written decoded(const Rows& rows, __m256i v, __m256i code, __m256i is_paired) {
  code = _mm256_andnot_si256(is_paired, code);
  const __m256i low = _mm256_and_si256(code, _mm256_set1_epi8(0x7F));
  const __m256i stays = _mm256_cmpeq_epi8(low, _mm256_setzero_si256());
  const __m256i goes = kDeletes ? _mm256_cmpeq_epi8(low, _mm256_set1_epi8(0x7F)) : _mm256_setzero_si256();
  __m256i first;
  if constexpr (kSharedFirst) {
    first = _mm256_blendv_epi8(row(rows.first_choice[0]),
                               _mm256_blendv_epi8(row(rows.first_choice[1]), row(rows.first_choice[3]), v), code);
  } else {
    first = _mm256_blendv_epi8(_mm256_blendv_epi8(row(rows.first_choice[0]), row(rows.first_choice[1]), code),
                               _mm256_blendv_epi8(row(rows.first_choice[2]), row(rows.first_choice[3]), code), v);
  }
  return {_mm256_blendv_epi8(first, v, stays), _mm256_add_epi8(low, row(rows.second_base)),
          _mm256_andnot_si256(kDeletes ? _mm256_or_si256(stays, goes) : stays, _mm256_set1_epi8(-1)), goes};
}

// The digits of group_states straight from packed codes (see decoded), one step fewer
// than from the bytes that write two and none: the low 7 bits of a code, at most 1, are
// 1 for a byte that writes one or more; one that writes none (0x7F) takes 1 more. The
// same steps as decoded's, up to its choice of what is written, so that they are made
// once.
KERNELS_AVX2_STEP __m256i digits_of(__m256i code, __m256i is_paired) {
  const __m256i low = _mm256_and_si256(_mm256_andnot_si256(is_paired, code), _mm256_set1_epi8(0x7F));
  const __m256i goes = _mm256_cmpeq_epi8(low, _mm256_set1_epi8(0x7F));
  return _mm256_sub_epi8(_mm256_min_epu8(low, _mm256_set1_epi8(1)), goes);
}

// What a rule that widens writes for one vector of 32 source bytes, as it is stored:
// within each 16-byte half the first and second bytes of bytes 0-7 (low) and 8-15
// (high), interleaved, and for each 8 bytes what it writes: for a rule that deletes,
// the group_states numbers of groups 0 and 1 (groups[0]) and of 2 and 3; else which
// bytes write two (groups[0], a bit for each).
struct Ready {
  __m256i low;
  __m256i high;
  std::uint64_t groups[2];
};

template <bool kDeletes>
KERNELS_AVX2_STEP Ready ready_of(const Written& w) {
  Ready r{_mm256_unpacklo_epi8(w.firsts, w.seconds), _mm256_unpackhi_epi8(w.firsts, w.seconds), {0, 0}};
  if constexpr (kDeletes) {
    const __m256i states = group_states(w.twos, w.nones);
    r.groups[0] = static_cast<std::uint64_t>(_mm256_extract_epi64(states, 0));
    r.groups[1] = static_cast<std::uint64_t>(_mm256_extract_epi64(states, 2));
  } else {
    r.groups[0] = bits(w.twos);
  }
  return r;
}

// Stores each 8 bytes by the shuffle of their state, or (a rule that does not
// delete) as 8 and one more for each that widens.
template <bool kDeletes>
KERNELS_AVX2_STEP void store_ready(const Ready& r, unsigned char*& out) {
  if constexpr (kDeletes) {
    store_written(out, _mm256_castsi256_si128(r.low), static_cast<std::uint32_t>(r.groups[0]));
    store_written(out, _mm256_castsi256_si128(r.high), static_cast<std::uint32_t>(r.groups[0] >> 32));
    store_written(out, _mm256_extracti128_si256(r.low, 1), static_cast<std::uint32_t>(r.groups[1]));
    store_written(out, _mm256_extracti128_si256(r.high, 1), static_cast<std::uint32_t>(r.groups[1] >> 32));
  } else {
    // Each group's bits times 16 by one shift of all four.
    const std::uint64_t two = r.groups[0] << 4;
    store_widened_at(out, _mm256_castsi256_si128(r.low), two & 0xFF0);
    store_widened_at(out, _mm256_castsi256_si128(r.high), two >> 8 & 0xFF0);
    store_widened_at(out, _mm256_extracti128_si256(r.low, 1), two >> 16 & 0xFF0);
    store_widened_at(out, _mm256_extracti128_si256(r.high, 1), two >> 24 & 0xFF0);
  }
}

// Stores what one vector of 32 source bytes writes; paired has a bit for each byte of
// a double-byte character, which stands for itself. Every vector takes the same steps,
// without a branch on what it holds: a rule that widens stores each 8 bytes widened
// by a shuffle (with the bytes that write none left out, if it deletes), one that
// only deletes packs them.
template <bool kWidens, bool kDeletes>
KERNELS_AVX2_STEP void store_vector(const Written& w, unsigned char*& out, std::uint32_t paired) {
  if constexpr (kWidens) {
    store_ready<kDeletes>(ready_of<kDeletes>(w), out);
  } else if constexpr (kDeletes) {
    store_kept(out, w.firsts, paired | ~bits(w.nones));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), w.firsts);
    out += 32;
  }
}

// The kinds of byte rule that need no rows: one that only deletes the bytes it changes
// (ByteRule::deletes_only), whose bytes found are the ones left out, and one that
// changes a single byte value, into one double-byte character, which is written for
// each of them found. Any other looks its bytes up in its rows. A rule that deletes
// bytes rare in lists (ByteTables::changes_rare_bytes: a space) deletes them in every
// block alike (only_deletes_rare): about every other block of a list holds one, and a
// branch on it would be missed as often as it is taken.
// A packed rule whose rows are the full-width rules' and whose first choice is the same
// byte in both halves (full_width) takes its rows as a tree (tree_codes), in every
// vector alike, as most of its bytes change.
enum class ByteKind { rows, full_width, only_deletes, only_deletes_rare, one_widened };

// What a rule of ByteKind::one_widened writes for its byte, in every byte of a
// register.
struct Widened {
  __m256i value;
  __m256i first;
  __m256i second;
};

// The carry of trail_bits alone, for the 64 bytes after these: a byte that is not of
// the lead class ends a character, so the run of lead-class bytes at the end of the 64
// starts one, and its last byte is a lead when the run is odd; a run of all 64 passes
// the carry on.
KERNELS_AVX2_STEP std::uint64_t carry_after(std::uint64_t lead, std::uint64_t carry) {
  if (lead == ~std::uint64_t{0}) return carry;
  return static_cast<std::uint64_t>(__builtin_clzll(~lead) & 1);
}

// The rows that a rule of ByteKind::full_width looks up, taken into registers once
// for a call: read from the rule in each block, they would be read again after every
// store (a store through the output may change any byte, as far as the compiler
// knows), and kept apart on the stack each time, as there are more of them than
// registers.
struct FullWidthRows {
  __m256i code[std::popcount(unsigned{kFullWidthNibbles})];
  __m256i first_choice[4];
  __m256i second_base;
};
KERNELS_AVX2_STEP FullWidthRows full_width_rows(const ByteRows& rows) {
  FullWidthRows r;
  for (int k = 0; k < std::popcount(unsigned{kFullWidthNibbles}); ++k) r.code[k] = row(rows.code[k]);
  for (int k = 0; k < 4; ++k) r.first_choice[k] = row(rows.first_choice[k]);
  r.second_base = row(rows.second_base);
  return r;
}

// What the 64 bytes at src write under a rule of ByteKind::full_width, ready to be
// stored; carry as for trail_bits.
template <bool kDeletes, typename Rows>
KERNELS_AVX2_STEP void look_full_width(const Rows& rows, const unsigned char* src, std::uint64_t& carry,
                                       Ready& ra, Ready& rb) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  const std::uint64_t lead_bytes = lead_class(a) | std::uint64_t{lead_class(b)} << 32;
  const std::uint64_t paired = lead_bytes | trail_bits(lead_bytes, carry);
  __m256i paired_a, paired_b;
  byte_masks(paired, paired_a, paired_b);
  const __m256i code_a = tree_codes<kFullWidthNibbles>(rows, a);
  const __m256i code_b = tree_codes<kFullWidthNibbles>(rows, b);
  const Written wa = decoded<kDeletes, true>(rows, a, code_a, paired_a);
  const Written wb = decoded<kDeletes, true>(rows, b, code_b, paired_b);
  if constexpr (kDeletes) {
    // Both vectors' states by one pack and multiply-add.
    const __m256i states =
        group_states_of_two(group_fours_of(digits_of(code_a, paired_a)), group_fours_of(digits_of(code_b, paired_b)));
    const __m128i first_groups = _mm256_castsi256_si128(states);
    const __m128i last_groups = _mm256_extracti128_si256(states, 1);
    ra = {_mm256_unpacklo_epi8(wa.firsts, wa.seconds), _mm256_unpackhi_epi8(wa.firsts, wa.seconds),
          {static_cast<std::uint64_t>(_mm_cvtsi128_si64(first_groups)),
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(last_groups))}};
    rb = {_mm256_unpacklo_epi8(wb.firsts, wb.seconds), _mm256_unpackhi_epi8(wb.firsts, wb.seconds),
          {static_cast<std::uint64_t>(_mm_extract_epi64(first_groups, 1)),
           static_cast<std::uint64_t>(_mm_extract_epi64(last_groups, 1))}};
  } else {
    ra = ready_of<kDeletes>(wa);
    rb = ready_of<kDeletes>(wb);
  }
}

// Converts the 64 bytes at src into out, moving it on; carry as for trail_bits. A rule
// whose bytes are not most of a text's first looks for them, and stores 64 that hold
// none as they stand. A rule of no rows whose bytes all lie below 0x40 (kBelowTrails),
// which no lead can be, finds its bytes as they stand and keeps only the carry: such a
// byte is a trail only right after a lead-class byte, where the rule's bytes seldom
// stand in a list, and only then are the trail bits found.
template <bool kWidens, bool kDeletes, bool kPacked, ByteKind kKind = ByteKind::rows, bool kBelowTrails = false>
KERNELS_AVX2_STEP void convert_block(const ByteRule& rule, const Widened& widened, bool look_first,
                                     const unsigned char* src, unsigned char*& out, std::uint64_t& carry) {
  const ByteRows& rows = rule.avx2;
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  if constexpr (kKind == ByteKind::full_width) {
    static_assert(kPacked && kWidens);
    Ready ra, rb;
    look_full_width<kDeletes>(rows, src, carry, ra, rb);
    store_ready<kDeletes>(ra, out);
    store_ready<kDeletes>(rb, out);
    return;
  }
  const std::uint64_t lead_bytes = lead_class(a) | std::uint64_t{lead_class(b)} << 32;
  // Lead-class bytes are all paired: they start a character or end one.
  std::uint64_t paired = 0;
  std::uint64_t follows_lead = 0;
  std::uint64_t carry_in = carry;
  if constexpr (kBelowTrails) {
    static_assert(kKind != ByteKind::rows);
    follows_lead = lead_bytes << 1 | carry;
    carry = carry_after(lead_bytes, carry);
  } else {
    paired = lead_bytes | trail_bits(lead_bytes, carry);
  }
  if constexpr (kKind == ByteKind::only_deletes || kKind == ByteKind::only_deletes_rare) {
    std::uint64_t deleted = (in_ranges(rule, a) | std::uint64_t{in_ranges(rule, b)} << 32) & ~paired;
    if (kBelowTrails && (deleted & follows_lead) != 0) deleted &= ~trail_bits(lead_bytes, carry_in);
    if (kKind == ByteKind::only_deletes && deleted == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
      out += 64;
      return;
    }
    store_kept(out, a, ~static_cast<std::uint32_t>(deleted));
    store_kept(out, b, ~static_cast<std::uint32_t>(deleted >> 32));
    return;
  }
  if constexpr (kKind == ByteKind::one_widened) {
    __m256i twos_a = _mm256_cmpeq_epi8(a, widened.value);
    __m256i twos_b = _mm256_cmpeq_epi8(b, widened.value);
    if (kBelowTrails && ((bits(twos_a) | std::uint64_t{bits(twos_b)} << 32) & follows_lead) != 0) {
      paired = trail_bits(lead_bytes, carry_in);
    }
    if (!kBelowTrails || paired != 0) {
      twos_a = _mm256_andnot_si256(byte_mask(static_cast<std::uint32_t>(paired)), twos_a);
      twos_b = _mm256_andnot_si256(byte_mask(static_cast<std::uint32_t>(paired >> 32)), twos_b);
    }
    const __m256i found = _mm256_or_si256(twos_a, twos_b);
    if (look_first && _mm256_testz_si256(found, found)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
      out += 64;
      return;
    }
    const __m256i none = _mm256_setzero_si256();
    store_vector<true, false>({_mm256_blendv_epi8(a, widened.first, twos_a), widened.second, twos_a, none}, out, 0);
    store_vector<true, false>({_mm256_blendv_epi8(b, widened.first, twos_b), widened.second, twos_b, none}, out, 0);
    return;
  }
  if (look_first && ((in_ranges(rule, a) | std::uint64_t{in_ranges(rule, b)} << 32) & ~paired) == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
    out += 64;
    return;
  }
  const auto paired_a = static_cast<std::uint32_t>(paired);
  const auto paired_b = static_cast<std::uint32_t>(paired >> 32);
  Written wa, wb;
  if constexpr (kPacked) {
    __m256i code_a, code_b;
    look_up_codes(rows, a, b, code_a, code_b);
    wa = decoded(rows, a, code_a, byte_mask(paired_a));
    wb = decoded(rows, b, code_b, byte_mask(paired_b));
  } else {
    Looked ra, rb;
    look_up<kDeletes>(rows, a, b, ra, rb);
    wa = written_of(ra, a, byte_mask(paired_a));
    wb = written_of(rb, b, byte_mask(paired_b));
  }
  store_vector<kWidens, kDeletes>(wa, out, paired_a);
  store_vector<kWidens, kDeletes>(wb, out, paired_b);
}

// From this many bytes left after the whole 64s on, they are converted as 64 too,
// made up with a byte the rule keeps (ByteRows::keeps), rather than left to the plain
// scan: a long line's chunks, of 4095 bytes, end in 63.
constexpr std::size_t kShortestTail = 16;

template <bool kWidens, bool kDeletes, bool kPacked = false, ByteKind kKind = ByteKind::rows,
          bool kBelowTrails = false>
Done byte_kernel(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const ByteRows& rows = rule.avx2;
  if (!rows.usable) return {0, 0};
  const bool look_first = !rule.tables.changes_most;
  Widened widened{};
  if constexpr (kKind == ByteKind::one_widened) {
    const unsigned char value = rule.changed[0].lo;
    widened = {_mm256_set1_epi8(static_cast<char>(value)), _mm256_set1_epi8(static_cast<char>(rule.tables.first[value])),
               _mm256_set1_epi8(static_cast<char>(rule.tables.second[value]))};
  }
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  if constexpr (kKind == ByteKind::full_width) {
    // Each 64 are stored after the next 64 are looked up, so that the stores, whose
    // places wait on what the bytes before wrote, do not hold up the lookups.
    if (n >= 64) {
      const FullWidthRows held = full_width_rows(rows);
      Ready ra, rb;
      look_full_width<kDeletes>(held, src, carry, ra, rb);
      for (i = 64; i + 64 <= n; i += 64) {
        Ready next_a, next_b;
        look_full_width<kDeletes>(held, src + i, carry, next_a, next_b);
        store_ready<kDeletes>(ra, out);
        store_ready<kDeletes>(rb, out);
        ra = next_a;
        rb = next_b;
      }
      store_ready<kDeletes>(ra, out);
      store_ready<kDeletes>(rb, out);
    }
  } else {
    for (; i + 64 <= n; i += 64) {
      convert_block<kWidens, kDeletes, kPacked, kKind, kBelowTrails>(rule, widened, look_first, src + i, out, carry);
    }
  }
  if (n - i >= kShortestTail && rows.keeps >= 0) {
    // Each byte made up writes itself alone, after the last of the text's own, or as
    // the trail of a lead that ends the text, which is written as itself either way;
    // the 64 are converted apart, so that nothing is written past the text's room.
    const std::size_t left = n - i;
    alignas(32) unsigned char tail[64];
    std::memset(tail, rows.keeps, sizeof tail);
    std::memcpy(tail, src + i, left);
    unsigned char written[2 * sizeof tail + 16];
    unsigned char* end = written;
    convert_block<kWidens, kDeletes, kPacked, kKind, kBelowTrails>(rule, widened, look_first, tail, end, carry);
    const auto size = static_cast<std::size_t>(end - written) - (sizeof tail - left);
    std::memcpy(out, written, size);
    return {n, static_cast<std::size_t>(out - dst) + size};
  }
  // The trail of a lead that ended the last vector, if the source goes on.
  if (carry != 0 && i < n) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}


// What a pair rule makes of the pairs whose trails are t, for either lead: code,
// first and second byte as in PairRows.
struct PairLooked {
  __m256i code;
  __m256i first;
  __m256i second;
};

// The kinds of pair rule, each a loop of its own: a rule of one pair, found by its two
// bytes without the tables; a rule whose pairs each write one byte (PairRows::one_byte),
// looked up without codes; any other.
enum class PairKind { only_pair, one_byte, coded };

// Both leads' rows are looked up at once: each from the trails where the lead is its
// own and from 0 elsewhere, which no row takes, so every row's lookup is 0 but where
// the pair is its own and they are ORed.
template <PairKind kKind>
KERNELS_AVX2_STEP PairLooked look_up(const PairRows& rows, __m256i t, __m256i is81, __m256i is82) {
  PairLooked r{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  if constexpr (kKind == PairKind::one_byte) {
    // Both leads' rows of a high nibble by one index, from the trails of either lead.
    const __m256i trail = _mm256_and_si256(t, _mm256_or_si256(is81, is82));
    __m256i first81 = _mm256_setzero_si256(), first82 = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < rows.shared_count; ++k) {
      const __m256i index = index_in(rows.shared_high[k], trail);
      first81 = _mm256_or_si256(first81, _mm256_shuffle_epi8(row(rows.shared_first[0][k]), index));
      first82 = _mm256_or_si256(first82, _mm256_shuffle_epi8(row(rows.shared_first[1][k]), index));
    }
    r.first = _mm256_blendv_epi8(first81, first82, is82);
    return r;
  }
  const __m256i trails[2] = {_mm256_and_si256(t, is81), _mm256_and_si256(t, is82)};
  for (int lead = 0; lead < 2; ++lead) {
    for (int k = 0; k < rows.count[lead]; ++k) {
      const __m256i index = index_in(rows.high[lead][k], trails[lead]);
      if constexpr (kKind == PairKind::coded) {
        r.code = _mm256_or_si256(r.code, _mm256_shuffle_epi8(row(rows.code[lead][k]), index));
      }
      r.first = _mm256_or_si256(r.first, _mm256_shuffle_epi8(row(rows.first[lead][k]), index));
    }
    if constexpr (kKind == PairKind::coded) {
      for (int k = 0; k < rows.second_count[lead]; ++k) {
        const __m256i index = index_in(rows.second_high[lead][k], trails[lead]);
        r.second = _mm256_or_si256(r.second, _mm256_shuffle_epi8(row(rows.second[lead][k]), index));
      }
    }
  }
  return r;
}

// What the pair kernel carries from one vector to the next: for a pair matched at
// the last place of the vector before, its trail is replaced by the last byte of
// seconds_before, or dropped.
struct PairState {
  std::uint32_t matched_before = 0;
  std::uint32_t short_before = 0;
  __m256i seconds_before = _mm256_setzero_si256();
};

// Converts one vector v of 32 source bytes, t being the 32 bytes one place on (at
// each lead, its trail) and starts the leads among v that start a character.
// (A rule of PairKind::one_byte has a loop of its own, in pair_kernel.)
template <PairKind kKind>
KERNELS_AVX2_STEP void convert_pairs(const PairTables& rule, const PairRows& rows, PairState& state,
                                      unsigned char*& out, __m256i v, __m256i t, std::uint32_t starts) {
  static_assert(kKind != PairKind::one_byte);
  const __m256i is81 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0x81)));
  const __m256i is82 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0x82)));
  const std::uint32_t leads = bits(_mm256_or_si256(is81, is82)) & starts;
  std::uint32_t matched = 0;
  PairLooked r{};
  if constexpr (kKind == PairKind::only_pair) {
    const auto lead = static_cast<std::uint8_t>(rule.only_pair >> 8);
    const auto trail = static_cast<std::uint8_t>(rule.only_pair & 0xFF);
    matched = leads & bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(lead)))) &
              bits(_mm256_cmpeq_epi8(t, _mm256_set1_epi8(static_cast<char>(trail))));
    if (rule.size[lead - 0x81][trail] == 2 && rule.first[lead - 0x81][trail] == lead) {
      // One pair for another, the lead the same: each matched trail is replaced where it
      // stands, which every vector does alike, matches or not.
      const __m256i matched_trail = byte_mask(matched << 1 | state.matched_before);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(rule.second[lead - 0x81][trail])),
                                             matched_trail));
      out += 32;
      state.matched_before = matched >> 31;
      return;
    }
    if ((matched | state.matched_before) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
      out += 32;
      return;
    }
    if (rule.size[lead - 0x81][trail] == 0) {
      // A pair that goes: the bytes of every other are packed.
      store_kept(out, v, ~(matched | matched << 1 | state.matched_before));
      state.matched_before = matched >> 31;
      state.short_before = state.matched_before;
      return;
    }
    r = {_mm256_set1_epi8(static_cast<char>(rule.size[lead - 0x81][trail] + 1)),
         _mm256_set1_epi8(static_cast<char>(rule.first[lead - 0x81][trail])),
         _mm256_set1_epi8(static_cast<char>(rule.second[lead - 0x81][trail]))};
  } else {
    if ((leads | state.matched_before) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
      out += 32;
      return;
    }
    r = look_up<kKind>(rows, t, is81, is82);
    matched = leads & ~bits(_mm256_cmpeq_epi8(r.code, _mm256_setzero_si256()));
  }
  const std::uint32_t drop_lead = matched & bits(_mm256_cmpeq_epi8(r.code, _mm256_set1_epi8(1)));
  const std::uint32_t shortened = drop_lead | (matched & bits(_mm256_cmpeq_epi8(r.code, _mm256_set1_epi8(2))));
  const std::uint32_t matched_trail = matched << 1 | state.matched_before;
  const std::uint32_t drop_trail = shortened << 1 | state.short_before;
  // At each byte, the second byte made for the byte before it.
  const __m256i seconds_shifted =
      _mm256_alignr_epi8(r.second, _mm256_permute2x128_si256(state.seconds_before, r.second, 0x21), 15);
  __m256i written = _mm256_blendv_epi8(v, r.first, byte_mask(matched));
  written = _mm256_blendv_epi8(written, seconds_shifted, byte_mask(matched_trail));
  store_kept(out, written, ~(drop_lead | drop_trail));
  state.matched_before = matched >> 31;
  state.short_before = shortened >> 31;
  state.seconds_before = r.second;
}

// What a rule of PairKind::one_byte makes of 64 bytes, before it is stored: each
// vector's bytes, a matched pair's first byte in place of its lead, and which of them
// are kept (not a matched pair's trail); plain where the 64 are stored as they stand.
struct PairBlock {
  __m256i bytes[2];
  std::uint32_t keep[2];
  bool plain;
};

// The trails of the rule that maps the full-width forms back (menu 14) lie in
// 0x40-0x9F, and a rule whose shared rows are those is looked up as a tree
// (tree_lookup, kTree).
constexpr std::uint16_t kFullWidthTrailNibbles = 0x03F0;

template <bool kTree>
KERNELS_AVX2_STEP void look_one_byte(const PairRows& rows, PairState& state, __m256i v, __m256i t,
                                     std::uint32_t starts, __m256i& bytes, std::uint32_t& keep) {
  const __m256i is81 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0x81)));
  const __m256i is82 = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0x82)));
  const std::uint32_t leads = bits(_mm256_or_si256(is81, is82)) & starts;
  __m256i first;
  if constexpr (kTree) {
    // Both leads' rows by one tree of the trails of either lead, 0 elsewhere, which
    // no row takes.
    const TreeIndex index = tree_index(_mm256_and_si256(t, _mm256_or_si256(is81, is82)));
    first = _mm256_blendv_epi8(tree_lookup<kFullWidthTrailNibbles>(rows.shared_first[0], index),
                               tree_lookup<kFullWidthTrailNibbles>(rows.shared_first[1], index), is82);
  } else {
    first = look_up<PairKind::one_byte>(rows, t, is81, is82).first;
  }
  const std::uint32_t matched = leads & ~bits(_mm256_cmpeq_epi8(first, _mm256_setzero_si256()));
  bytes = _mm256_blendv_epi8(v, first, byte_mask(matched));
  keep = ~(matched << 1 | state.matched_before);
  state.matched_before = matched >> 31;
  state.short_before = state.matched_before;
}

KERNELS_AVX2_STEP void store_pair_block(const PairBlock& block, unsigned char*& out) {
  if (block.plain) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block.bytes[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), block.bytes[1]);
    out += 64;
    return;
  }
  store_kept(out, block.bytes[0], block.keep[0]);
  store_kept(out, block.bytes[1], block.keep[1]);
}

// Each vector is read with the 32 bytes one place on, so that every lead has its trail
// at the same place in the second; a pair whose lead is the last byte of a vector is
// matched there, and the byte written for its trail (or the trail's removal) comes
// first in the vector after.
template <PairKind kKind, bool kTree = false>
Done pair_kernel(const PairRule& prepared, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const PairTables& rule = prepared.tables;
  const PairRows& rows = prepared.avx2;
  PairState state;
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  if constexpr (kKind == PairKind::one_byte) {
    // Each 64 are stored after the next 64 are looked up, so that the stores, whose
    // places wait on what the bytes before wrote, do not hold up the lookups. 64 bytes
    // of single-byte characters alone are stored as they stand: a text holds few such,
    // or nothing else (a list of postal codes), so the branch is rarely missed, where
    // one on a character that starts with 0x81 or 0x82 would be missed on every other
    // vector of a list.
    PairBlock pending{};
    bool looked = false;
    for (; i + 65 <= n; i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
      const std::uint64_t lead_bytes = lead_class(a) | std::uint64_t{lead_class(b)} << 32;
      const std::uint64_t starts = lead_bytes & ~trail_bits(lead_bytes, carry);
      PairBlock next;
      next.plain = lead_bytes == 0 && state.matched_before == 0;
      if (next.plain) {
        next.bytes[0] = a;
        next.bytes[1] = b;
      } else {
        look_one_byte<kTree>(rows, state, a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 1)),
                      static_cast<std::uint32_t>(starts), next.bytes[0], next.keep[0]);
        look_one_byte<kTree>(rows, state, b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 33)),
                      static_cast<std::uint32_t>(starts >> 32), next.bytes[1], next.keep[1]);
      }
      if (looked) store_pair_block(pending, out);
      pending = next;
      looked = true;
    }
    if (looked) store_pair_block(pending, out);
  } else {
    for (; i + 65 <= n; i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
      const std::uint64_t lead_bytes = lead_class(a) | std::uint64_t{lead_class(b)} << 32;
      const std::uint64_t starts = lead_bytes & ~trail_bits(lead_bytes, carry);
      convert_pairs<kKind>(rule, rows, state, out, a,
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 1)),
                           static_cast<std::uint32_t>(starts));
      convert_pairs<kKind>(rule, rows, state, out, b,
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 33)),
                           static_cast<std::uint32_t>(starts >> 32));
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

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const bool deletes = rule.avx2.deleting != 0;
  const unsigned char first_changed = rule.changed[0].lo;
  // No lead nor trail byte is below 0x40.
  const bool below_trails = rule.ranges > 0 && rule.changed[rule.ranges - 1].hi < 0x40;
  if (rule.ranges == 1 && first_changed == rule.changed[0].hi && rule.tables.size[first_changed] == 2) {
    return below_trails ? byte_kernel<true, false, false, ByteKind::one_widened, true>(rule, dst, src, n)
                        : byte_kernel<true, false, false, ByteKind::one_widened>(rule, dst, src, n);
  }
  if (rule.tables.widens && rule.avx2.packed && rule.avx2.nibbles == kFullWidthNibbles &&
      rule.avx2.first_choice[0].bytes[0] == rule.avx2.first_choice[2].bytes[0]) {
    return deletes ? byte_kernel<true, true, true, ByteKind::full_width>(rule, dst, src, n)
                   : byte_kernel<true, false, true, ByteKind::full_width>(rule, dst, src, n);
  }
  if (rule.tables.widens && rule.avx2.packed) {
    return deletes ? byte_kernel<true, true, true>(rule, dst, src, n) : byte_kernel<true, false, true>(rule, dst, src, n);
  }
  if (rule.tables.widens) {
    return deletes ? byte_kernel<true, true>(rule, dst, src, n) : byte_kernel<true, false>(rule, dst, src, n);
  }
  if (rule.deletes_only && rule.tables.changes_rare_bytes) {
    return below_trails ? byte_kernel<false, true, false, ByteKind::only_deletes_rare, true>(rule, dst, src, n)
                        : byte_kernel<false, true, false, ByteKind::only_deletes_rare>(rule, dst, src, n);
  }
  // Not for bytes that are not rare (menu 1's closing quotes follow a kanji often
  // enough that the branch on them would be missed too often).
  if (rule.deletes_only) return byte_kernel<false, true, false, ByteKind::only_deletes>(rule, dst, src, n);
  return deletes ? byte_kernel<false, true>(rule, dst, src, n) : byte_kernel<false, false>(rule, dst, src, n);
}

Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (rule.tables.only_pair != 0) return pair_kernel<PairKind::only_pair>(rule, dst, src, n);
  if (rule.avx2.one_byte && rule.avx2.shared_nibbles == kFullWidthTrailNibbles) {
    return pair_kernel<PairKind::one_byte, true>(rule, dst, src, n);
  }
  if (rule.avx2.one_byte) return pair_kernel<PairKind::one_byte>(rule, dst, src, n);
  return pair_kernel<PairKind::coded>(rule, dst, src, n);
}

#undef KERNELS_AVX2_STEP

}  // namespace kernels::avx2
