#pragma once
// Classifying 64 bytes at a time. Bit i of a mask stands for byte i of the block: the
// plain loops in kernels::portable, and their SSE2 twins in kernels::sse2 where the
// build has SSE2 (levels_built.h), so that one test program can hold each twin to the
// loop. They are what the portable and the sse2 levels' kernels are made of
// (mask_scans.h).
//
// The frame's own scans (the cutter's search for a line break, the count of a block's
// chunks, the LF count of a probe, the CR LF of write_text) use the masks of the
// build's baseline, SSE2 on x86-64, at every level: the names in filter below. A
// FILTERS_PORTABLE build has the loops only, and no processor intrinsics at all.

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

// The number of bits set, for masks that have few: one step for each.
inline int sparse_bit_count(std::uint64_t mask) {
  int n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

namespace portable {

// Bytes equal to value.
inline std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(p[i] == value) << i;
  return m;
}
// Bytes in lo..hi, both included.
inline std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(p[i] >= lo && p[i] <= hi) << i;
  return m;
}
// Shift-JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
inline std::uint64_t mask_lead(const unsigned char* p) { return mask_range(p, 0x81, 0x9F) | mask_range(p, 0xE0, 0xFC); }
inline LineMasks line_masks(const unsigned char* p) {
  return {mask_equal(p, 0x0A), mask_equal(p, 0x0D), mask_equal(p, kEndOfFileMark) != 0};
}
// Bytes among 16 equal to value.
inline unsigned mask16_equal(const unsigned char* p, unsigned char value) {
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= static_cast<unsigned>(p[i] == value) << i;
  return m;
}
// Copies 16 bytes from src to dst, flipping bit 0x20 of every byte in lo..hi whose bit
// in keep is clear: ASCII case, with the trail bytes of double-byte characters kept.
inline void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                        unsigned keep) {
  for (unsigned i = 0; i < 16; ++i) {
    const bool letter = src[i] >= lo && src[i] <= hi && ((keep >> i) & 1) == 0;
    dst[i] = letter ? static_cast<unsigned char>(src[i] ^ 0x20) : src[i];
  }
}
// Index of the first byte among the n at p that is LF, CR or 0x1A; n when none is.
inline std::size_t find_line_break(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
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
