#pragma once
// The 64-byte masks of byte_masks.h in NEON, for the scans of mask_scans.h at this
// level: bit i of a mask stands for byte i of the block. NEON has no movemask; the
// compares of four vectors are reduced to one 64-bit mask with their bytes' bits
// added pairwise. Included by the files of this folder alone.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "byte_masks.h"
#include "mask_scans.h"

namespace kernels::neon {

namespace masks_detail {
// The bit of each byte's place within its group of 8.
inline uint8x16_t place_bits() {
  static constexpr std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return vld1q_u8(kBits);
}
}  // namespace masks_detail

// The mask of four vectors of compares (0x00 or 0xFF in each byte), a first.
inline std::uint64_t bits64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t bit = masks_detail::place_bits();
  const uint8x16_t ab = vpaddq_u8(vandq_u8(a, bit), vandq_u8(b, bit));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(c, bit), vandq_u8(d, bit));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

// The mask of one vector of compares, 16 bits.
inline unsigned bits16(uint8x16_t m) {
  const uint8x16_t bit = vandq_u8(m, masks_detail::place_bits());
  return static_cast<unsigned>(vaddv_u8(vget_low_u8(bit))) | static_cast<unsigned>(vaddv_u8(vget_high_u8(bit))) << 8;
}

// The other way: 0xFF in each of 16 bytes whose bit of m is set.
inline uint8x16_t byte_mask(unsigned m) {
  const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(m)), vdup_n_u8(static_cast<std::uint8_t>(m >> 8)));
  return vtstq_u8(spread, masks_detail::place_bits());
}

// Bytes in lo..hi: (byte - lo), as an unsigned byte, is at most hi - lo.
inline uint8x16_t in_range(uint8x16_t v, unsigned char lo, unsigned char hi) {
  return vcleq_u8(vsubq_u8(v, vdupq_n_u8(lo)), vdupq_n_u8(static_cast<std::uint8_t>(hi - lo)));
}

// Shift-JIS lead-class bytes: 0x81-0x9F and 0xE0-0xFC.
inline uint8x16_t lead_class(uint8x16_t v) { return vorrq_u8(in_range(v, 0x81, 0x9F), in_range(v, 0xE0, 0xFC)); }

template <typename Lanes>
inline std::uint64_t mask64(const unsigned char* p, Lanes lanes) {
  return bits64(lanes(vld1q_u8(p)), lanes(vld1q_u8(p + 16)), lanes(vld1q_u8(p + 32)), lanes(vld1q_u8(p + 48)));
}

// The masks mask_scans.h takes.
struct Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
    const uint8x16_t v = vdupq_n_u8(value);
    return mask64(p, [v](uint8x16_t x) { return vceqq_u8(x, v); });
  }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return mask64(p, [lo, hi](uint8x16_t x) { return in_range(x, lo, hi); });
  }
  static std::uint64_t mask_lead(const unsigned char* p) { return mask64(p, lead_class); }
  // From one load of each 16 bytes.
  static LineMasks line_masks(const unsigned char* p) {
    const uint8x16_t v[4] = {vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)};
    const uint8x16_t lf = vdupq_n_u8(0x0A), cr = vdupq_n_u8(0x0D), eof = vdupq_n_u8(kEndOfFileMark);
    const uint8x16_t any_eof = vorrq_u8(vorrq_u8(vceqq_u8(v[0], eof), vceqq_u8(v[1], eof)),
                                        vorrq_u8(vceqq_u8(v[2], eof), vceqq_u8(v[3], eof)));
    return {bits64(vceqq_u8(v[0], lf), vceqq_u8(v[1], lf), vceqq_u8(v[2], lf), vceqq_u8(v[3], lf)),
            bits64(vceqq_u8(v[0], cr), vceqq_u8(v[1], cr), vceqq_u8(v[2], cr), vceqq_u8(v[3], cr)),
            vmaxvq_u8(any_eof) != 0};
  }
  // A block with no CR, for the staging of mask_scans.h: widened 8 bytes at a time by a
  // table lookup (mask_scans::kWidenings) of the 8 bytes beside a CR, 16 bytes a store;
  // gives the count written.
  static std::size_t stage_dense(unsigned char* to, const unsigned char* block, std::uint64_t lf) {
    unsigned char* const start = to;
    for (unsigned k = 0; k < 64; k += 8) {
      const auto lfs = static_cast<unsigned>(lf >> k & 0xFF);
      const uint8x16_t bytes = vcombine_u8(vld1_u8(block + k), vdup_n_u8(0x0D));
      vst1q_u8(to, vqtbl1q_u8(bytes, vld1q_u8(mask_scans::kWidenings.lanes[lfs])));
      to += 8 + static_cast<unsigned>(__builtin_popcount(lfs));
    }
    return static_cast<std::size_t>(to - start);
  }
  // Copies 16 bytes, flipping bit 0x20 of every byte in lo..hi whose bit in keep is
  // clear.
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    const uint8x16_t v = vld1q_u8(src);
    const uint8x16_t letters = vbicq_u8(in_range(v, lo, hi), byte_mask(keep));
    vst1q_u8(dst, veorq_u8(v, vandq_u8(letters, vdupq_n_u8(0x20))));
  }
};

}  // namespace kernels::neon
