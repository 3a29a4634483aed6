#pragma once
// Classifying 64 bytes at a time. Bit i of a mask stands for byte i of the block: the
// words of plain C++ in kernels::portable, and their SSE2 twins in kernels::sse2 where
// the build has SSE2 (levels_built.h), so that one test program can hold each twin to
// the portable one. They are what the portable and the sse2 levels' kernels are made of
// (mask_scans.h).
//
// The frame's own scans (the cutter's search for a line break, the count of a block's
// chunks, the LF count of a probe, the CR LF of write_text) use the masks of the
// build's baseline, SSE2 on x86-64, at every level: the names in filter below. A
// FILTERS_PORTABLE build has the words only, and no processor intrinsics at all.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk_rule.h"
#include "levels_built.h"

#if FILTERS_HAS_SSE2
#include <emmintrin.h>
#endif

namespace kernels {

using filter::kEndOfFileMark;

inline int lowest_bit(std::uint64_t mask) { return __builtin_ctzll(mask); }

// The trail bytes among 64, given their lead-class bytes (mask_lead) and carry: 1 when
// the first of the 64 is the trail of a character that began in the block before.
// carry becomes the same for the block after. Scanning from a character boundary, a
// lead-class byte that is itself a trail starts nothing, so in a run of lead-class
// bytes every second one is a trail, and so is the byte after an odd-length run.
inline std::uint64_t trail_bits(std::uint64_t lead, std::uint64_t& carry) {
  lead &= ~carry;
  const std::uint64_t follows_lead = lead << 1 | carry;
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  const std::uint64_t odd_starts = lead & ~kEven & ~follows_lead;
  const std::uint64_t sum = odd_starts + lead;
  carry = sum < lead ? 1 : 0;
  return (kEven ^ (sum << 1)) & follows_lead;
}

// The LF and CR bytes among 64, and whether any of them is 0x1A (kEndOfFileMark):
// what the reader asks of every block of the input.
struct LineMasks {
  std::uint64_t lf;
  std::uint64_t cr;
  bool eof_mark;
};

// The number of bits set, without a branch: for masks whose count varies from block
// to block, where a loop would end at a place the processor cannot foresee.
inline int bit_count(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555ULL;
  mask = (mask & 0x3333333333333333ULL) + ((mask >> 2) & 0x3333333333333333ULL);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((mask * 0x0101010101010101ULL) >> 56);
}

namespace portable {

// Eight bytes at a time in a 64-bit word (SWAR), in plain C++. A word holds byte i of
// memory in bits 8i to 8i + 7 on every processor: it is loaded with memcpy and its
// bytes reversed where the processor is big-endian, so that the arithmetic that turns
// bytes into bits below gives bit i for byte i in either byte order. A lane is one
// byte of a word; the lanes a test finds are those whose bit 7 it sets (0x80 in the
// lane), the other bits 0.
namespace swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t memory_order(std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) {
    return __builtin_bswap64(w);
  } else {
    return w;
  }
}
inline std::uint64_t load(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return memory_order(w);
}
inline void store(unsigned char* p, std::uint64_t w) {
  w = memory_order(w);
  std::memcpy(p, &w, 8);
}
inline constexpr std::uint64_t broadcast(unsigned b) { return kOnes * (b & 0xFF); }

// Lanes whose byte is 0: adding 0x7F to the low seven bits carries into bit 7 unless
// they are all 0, and never into the lane above.
inline std::uint64_t zero_lanes(std::uint64_t w) { return ~(((w & kLow) + kLow) | w) & kHigh; }
inline std::uint64_t equal_lanes(std::uint64_t w, unsigned char value) { return zero_lanes(w ^ broadcast(value)); }
// Lanes whose byte is below c, for c from 1 to 128: (byte | 0x80) - c cannot borrow
// from the lane above, and keeps bit 7 when the byte's low seven bits reach c.
inline std::uint64_t below_lanes(std::uint64_t w, unsigned c) { return ~((w | kHigh) - broadcast(c)) & ~w & kHigh; }
// Each byte minus value, modulo 256, lane by lane: the low seven bits are taken with
// bit 7 set, so that no lane borrows from the one above, and bit 7 is put right after.
inline std::uint64_t minus(std::uint64_t w, unsigned value) {
  const std::uint64_t y = broadcast(value);
  return ((w | kHigh) - (y & kLow)) ^ ((w ^ ~y) & kHigh);
}
// Lanes whose byte is in lo..hi, both included: the byte minus lo is below the width.
// A range of more than 128 values is every byte but those of the range around it.
inline std::uint64_t range_lanes(std::uint64_t w, unsigned char lo, unsigned char hi) {
  const unsigned width = static_cast<unsigned char>(hi - lo) + 1u;
  if (width == 256) return kHigh;
  if (width <= 128) return below_lanes(minus(w, lo), width);
  return below_lanes(minus(w, hi + 1u), 256 - width) ^ kHigh;
}
// Shift-JIS lead bytes, 0x81-0x9F and 0xE0-0xFC: with bit 0x20 flipped they are the
// one range 0xA1-0xDC, bit 7 set and the low seven bits from 0x21 to 0x5C. Adding to
// the low seven bits sets bit 7 from a threshold on and carries into no other lane.
inline std::uint64_t lead_lanes(std::uint64_t w) {
  const std::uint64_t x = w ^ broadcast(0x20);
  const std::uint64_t low = x & kLow;
  const std::uint64_t from_first = low + broadcast(0x80 - 0x21);
  const std::uint64_t past_last = low + broadcast(0x80 - 0x5D);
  return x & from_first & ~past_last & kHigh;
}

// The lanes' bit 7s as 8 bits, bit i for byte i: the multiplication moves bit 8i to bit
// 56 + i, and no two of its products fall on one bit, so nothing carries.
inline unsigned bits(std::uint64_t lanes) { return static_cast<unsigned>(((lanes >> 7) * 0x0102040810204080ULL) >> 56); }

// 8 bits to 8 lanes, bit i to lane i.
inline std::uint64_t lanes_of(unsigned bits8) {
  static constexpr auto kSpread = [] {
    struct Table {
      std::uint64_t lanes[256];
    } spread{};
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned k = 0; k < 8; ++k) {
        if ((b >> k) & 1) spread.lanes[b] |= std::uint64_t{0x80} << (8 * k);
      }
    }
    return spread;
  }();
  return kSpread.lanes[bits8 & 0xFF];
}

// The mask of 64 bytes from a test of each word's lanes.
template <typename Lanes>
inline std::uint64_t mask64(const unsigned char* p, Lanes lanes) {
  std::uint64_t m = 0;
  for (unsigned k = 0; k < 8; ++k) m |= std::uint64_t{bits(lanes(load(p + 8 * k)))} << (8 * k);
  return m;
}

// The index of the first lane found, for lanes that are not 0.
inline unsigned first_lane(std::uint64_t lanes) { return static_cast<unsigned>(__builtin_ctzll(lanes)) / 8; }

}  // namespace swar

// Bytes equal to value.
inline std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
  return swar::mask64(p, [value](std::uint64_t w) { return swar::equal_lanes(w, value); });
}
// Bytes in lo..hi, both included.
inline std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
  return swar::mask64(p, [lo, hi](std::uint64_t w) { return swar::range_lanes(w, lo, hi); });
}
// Shift-JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
inline std::uint64_t mask_lead(const unsigned char* p) { return swar::mask64(p, swar::lead_lanes); }
// From one load of each word; a word with no byte below 0x1B, most words of a text,
// holds none of the three.
inline LineMasks line_masks(const unsigned char* p) {
  LineMasks m{0, 0, false};
  std::uint64_t eof = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const std::uint64_t w = swar::load(p + 8 * k);
    if (swar::below_lanes(w, kEndOfFileMark + 1u) == 0) continue;
    m.lf |= std::uint64_t{swar::bits(swar::equal_lanes(w, 0x0A))} << (8 * k);
    m.cr |= std::uint64_t{swar::bits(swar::equal_lanes(w, 0x0D))} << (8 * k);
    eof |= swar::equal_lanes(w, kEndOfFileMark);
  }
  m.eof_mark = eof != 0;
  return m;
}
// Bytes among 16 equal to value.
inline unsigned mask16_equal(const unsigned char* p, unsigned char value) {
  return swar::bits(swar::equal_lanes(swar::load(p), value)) | swar::bits(swar::equal_lanes(swar::load(p + 8), value)) << 8;
}
// Copies 16 bytes from src to dst, flipping bit 0x20 of every byte in lo..hi whose bit
// in keep is clear: ASCII case, with the trail bytes of double-byte characters kept.
inline void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                        unsigned keep) {
  for (unsigned k = 0; k < 2; ++k) {
    const std::uint64_t w = swar::load(src + 8 * k);
    const std::uint64_t letters = swar::range_lanes(w, lo, hi) & ~swar::lanes_of(keep >> (8 * k));
    swar::store(dst + 8 * k, w ^ letters >> 2);
  }
}
// Index of the first byte among the n at p that is LF, CR or 0x1A; n when none is.
inline std::size_t find_line_break(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = swar::load(p + i);
    const std::uint64_t hit = swar::equal_lanes(w, 0x0A) | swar::equal_lanes(w, 0x0D) | swar::equal_lanes(w, kEndOfFileMark);
    if (hit != 0) return i + swar::first_lane(hit);
  }
  for (; i < n; ++i) {
    if (p[i] == 0x0A || p[i] == 0x0D || p[i] == kEndOfFileMark) return i;
  }
  return n;
}

}  // namespace portable

#if FILTERS_HAS_SSE2

namespace sse2 {

namespace detail {
inline std::uint64_t bits16(__m128i lanes) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lanes)));
}
inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Lanes whose byte lies in lo..hi: (byte - lo), as an unsigned byte, is at most hi - lo.
inline __m128i in_range(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo))), shifted);
}
template <typename Lanes>
inline std::uint64_t mask64(const unsigned char* p, Lanes lanes) {
  return bits16(lanes(load(p))) | bits16(lanes(load(p + 16))) << 16 | bits16(lanes(load(p + 32))) << 32 |
         bits16(lanes(load(p + 48))) << 48;
}
}  // namespace detail

inline std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  return detail::mask64(p, [v](__m128i x) { return _mm_cmpeq_epi8(x, v); });
}
inline std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
  return detail::mask64(p, [lo, hi](__m128i x) { return detail::in_range(x, lo, hi); });
}
inline std::uint64_t mask_lead(const unsigned char* p) {
  return detail::mask64(p, [](__m128i x) {
    return _mm_or_si128(detail::in_range(x, 0x81, 0x9F), detail::in_range(x, 0xE0, 0xFC));
  });
}
// From one load of each 16 bytes.
inline LineMasks line_masks(const unsigned char* p) {
  const __m128i lf = _mm_set1_epi8(0x0A), cr = _mm_set1_epi8(0x0D);
  const __m128i eof = _mm_set1_epi8(static_cast<char>(kEndOfFileMark));
  LineMasks m{0, 0, false};
  __m128i any_eof = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = detail::load(p + 16 * k);
    m.lf |= detail::bits16(_mm_cmpeq_epi8(v, lf)) << (16 * k);
    m.cr |= detail::bits16(_mm_cmpeq_epi8(v, cr)) << (16 * k);
    any_eof = _mm_or_si128(any_eof, _mm_cmpeq_epi8(v, eof));
  }
  m.eof_mark = _mm_movemask_epi8(any_eof) != 0;
  return m;
}
inline unsigned mask16_equal(const unsigned char* p, unsigned char value) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(detail::load(p), _mm_set1_epi8(static_cast<char>(value)))));
}
inline void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                        unsigned keep) {
  static constexpr auto kSpread = [] {  // 8 bits to 8 bytes of 0x00 or 0xFF
    struct Table {
      std::uint64_t bytes[256];
    } spread{};
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned k = 0; k < 8; ++k) {
        if ((b >> k) & 1) spread.bytes[b] |= std::uint64_t{0xFF} << (8 * k);
      }
    }
    return spread;
  }();
  const __m128i v = detail::load(src);
  const __m128i kept = _mm_set_epi64x(static_cast<long long>(kSpread.bytes[(keep >> 8) & 0xFF]),
                                      static_cast<long long>(kSpread.bytes[keep & 0xFF]));
  const __m128i letters = _mm_andnot_si128(kept, detail::in_range(v, lo, hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(v, _mm_and_si128(letters, _mm_set1_epi8(0x20))));
}
inline std::size_t find_line_break(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  const __m128i lf = _mm_set1_epi8(0x0A), cr = _mm_set1_epi8(0x0D);
  const __m128i eof = _mm_set1_epi8(static_cast<char>(kEndOfFileMark));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = detail::load(p + i);
    const int hit = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof)));
    if (hit != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
  }
  return i + portable::find_line_break(p + i, n - i);
}

}  // namespace sse2

#endif

// The masks of the build's baseline.
#if FILTERS_HAS_SSE2
namespace baseline = sse2;
#else
namespace baseline = portable;
#endif

}  // namespace kernels

namespace filter {
using kernels::lowest_bit;
using kernels::baseline::find_line_break;
using kernels::baseline::mask16_equal;
using kernels::baseline::mask_equal;
}  // namespace filter
