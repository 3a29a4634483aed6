// The line ends of the block cutter in NEON: 64 bytes a step, their LFs one 64-bit
// mask (masks.h), and each end taken from the mask; the last bytes, fewer than 64, 16
// at a time and then one by one, so that nothing past the n bytes is read.

#include <arm_neon.h>

#include "neon/masks.h"
#include "neon/neon.h"

namespace kernels::neon {

LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  const uint8x16_t lf = vdupq_n_u8(0x0A);
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n && count < max; i += 64) {
    const unsigned char* p = text + i;
    std::uint64_t found = bits64(vceqq_u8(vld1q_u8(p), lf), vceqq_u8(vld1q_u8(p + 16), lf),
                                 vceqq_u8(vld1q_u8(p + 32), lf), vceqq_u8(vld1q_u8(p + 48), lf));
    for (; found != 0 && count < max; found &= found - 1) {
      ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(found)) + 1);
    }
  }
  for (; i + 16 <= n && count < max; i += 16) {
    // Four bits for each byte, narrowed from the compare; the top one of each kept.
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vceqq_u8(vld1q_u8(text + i), lf)), 4);
    std::uint64_t found = vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888ULL;
    for (; found != 0 && count < max; found &= found - 1) {
      ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(found)) / 4 + 1);
    }
  }
  for (; i < n && count < max; ++i) {
    if (text[i] == 0x0A) ends[count++] = static_cast<std::uint32_t>(i + 1);
  }
  return {count, i < n ? i : n};
}

}  // namespace kernels::neon
