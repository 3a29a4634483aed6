// The single-byte rules in 16-byte NEON vectors, every rule, widening or deleting.
//
// The source is taken 64 bytes at a time, from its first byte; the trail bytes among
// them follow from their lead-class bytes and one bit carried from the 64 before
// (kernels::trail_bits), and the bytes of double-byte characters stand for
// themselves. Every other byte is looked up in the rule's own plain tables (what it
// writes first and second, and how many) with table lookups of 64 bytes (vqtbx4q),
// one for each quarter of the byte values where the rule changes some byte; in the
// other quarters each byte writes itself. What a vector writes is packed with tables
// of shuffles, 8 slots at a time: each group is stored as 8 or 16 bytes and the
// output moved on by its count.
//
// The lookups cost the same on every vector, whatever it holds. A rule whose bytes
// are rare in the texts it meets, or that widens bytes found here and there (commas),
// takes fewer instructions as the masks' block path of mask_scans.h, which writes only
// the changed bytes one by one: those rules go that way.

#include <arm_neon.h>

#include <array>

#include "mask_scans.h"
#include "neon/masks.h"
#include "neon/neon.h"

namespace kernels::neon {

namespace {

// For each mask of 8 slots, the shuffle that packs the slots it selects to the front.
struct alignas(8) Packing {
  std::uint8_t index[8];
};
constexpr std::array<Packing, 256> make_packing() {
  std::array<Packing, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((m >> j & 1) != 0) table[m].index[k++] = static_cast<std::uint8_t>(j);
    }
  }
  return table;
}
constexpr std::array<Packing, 256> kPacking = make_packing();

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

// The bits set in each byte value.
constexpr std::array<std::uint8_t, 256> make_counts() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) table[m] = static_cast<std::uint8_t>(__builtin_popcount(m));
  return table;
}
constexpr std::array<std::uint8_t, 256> kCounts = make_counts();

// Stores the slots of 8 that keep selects, packed, and moves out past them; all 8
// bytes are stored.
inline void store_kept(unsigned char*& out, uint8x8_t slots, unsigned keep) {
  vst1_u8(out, vtbl1_u8(slots, vld1_u8(kPacking[keep].index)));
  out += kCounts[keep];
}

// Stores what 8 bytes write, given their first and second bytes interleaved and which
// of them write two, and moves out past it; all 16 bytes are stored.
inline void store_widened(unsigned char*& out, uint8x16_t slots, unsigned twos) {
  vst1q_u8(out, vqtbl1q_u8(slots, vld1q_u8(kWidening[twos].index)));
  out += 8 + kCounts[twos];
}

// Which quarters of the byte values (bit q: q * 64 to q * 64 + 63) hold a byte that
// the rule changes.
unsigned changed_quarters(const ByteRule& rule) {
  unsigned quarters = 0;
  for (int k = 0; k < rule.ranges; ++k) {
    for (unsigned q = rule.changed[k].lo >> 6; q <= static_cast<unsigned>(rule.changed[k].hi >> 6); ++q) {
      quarters |= 1u << q;
    }
  }
  return quarters;
}

// Converts one vector of 16 source bytes; paired has a bit for each byte of a
// double-byte character, which stands for itself.
template <bool kWidens>
inline void convert_vector(const ByteTables& rule, unsigned quarters, unsigned char*& out, uint8x16_t v,
                           unsigned paired) {
  const uint8x16_t one = vdupq_n_u8(1);
  uint8x16_t first = v;
  uint8x16_t size = one;
  uint8x16_t second = vdupq_n_u8(0);
  for (unsigned q = 0; q < 4; ++q) {
    if ((quarters >> q & 1) == 0) continue;
    const uint8x16_t index = vsubq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(64 * q)));
    first = vqtbx4q_u8(first, vld1q_u8_x4(rule.first + 64 * q), index);
    size = vqtbx4q_u8(size, vld1q_u8_x4(rule.size + 64 * q), index);
    if constexpr (kWidens) second = vqtbx4q_u8(second, vld1q_u8_x4(rule.second + 64 * q), index);
  }
  if (paired != 0) {
    const uint8x16_t is_paired = byte_mask(paired);
    first = vbslq_u8(is_paired, v, first);
    size = vbslq_u8(is_paired, one, size);
  }
  if (vminvq_u8(vceqq_u8(size, one)) != 0) {
    // Every byte writes one: the vector as it is.
    vst1q_u8(out, first);
    out += 16;
    return;
  }
  if constexpr (kWidens) {
    const uint8x16_t low = vzip1q_u8(first, second);  // first and second of bytes 0-7
    const uint8x16_t high = vzip2q_u8(first, second);  // of bytes 8-15
    const uint8x16_t twos = vceqq_u8(size, vdupq_n_u8(2));
    if (vminvq_u8(size) != 0) {
      // No byte writes nothing: each 8 bytes write 8, and one more for each that widens.
      const unsigned widened = bits16(twos);
      store_widened(out, low, widened & 0xFF);
      store_widened(out, high, widened >> 8);
      return;
    }
    // Some byte writes nothing: the slots of first and second bytes are packed.
    const uint8x16_t writes = vtstq_u8(size, size);
    const unsigned keep_low = bits16(vzip1q_u8(writes, twos));
    const unsigned keep_high = bits16(vzip2q_u8(writes, twos));
    store_kept(out, vget_low_u8(low), keep_low & 0xFF);
    store_kept(out, vget_high_u8(low), keep_low >> 8);
    store_kept(out, vget_low_u8(high), keep_high & 0xFF);
    store_kept(out, vget_high_u8(high), keep_high >> 8);
  } else {
    const unsigned keep = bits16(vtstq_u8(size, size));
    store_kept(out, vget_low_u8(first), keep & 0xFF);
    store_kept(out, vget_high_u8(first), keep >> 8);
  }
}

template <bool kWidens>
Done byte_kernel(const ByteRule& prepared, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const ByteTables& rule = prepared.tables;
  const unsigned quarters = changed_quarters(prepared);
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + 64 <= n; i += 64) {
    const uint8x16_t v[4] = {vld1q_u8(src + i), vld1q_u8(src + i + 16), vld1q_u8(src + i + 32),
                             vld1q_u8(src + i + 48)};
    const std::uint64_t lead = bits64(lead_class(v[0]), lead_class(v[1]), lead_class(v[2]), lead_class(v[3]));
    // Lead-class bytes are all paired: they start a character or end one.
    const std::uint64_t paired = lead | trail_bits(lead, carry);
    for (unsigned k = 0; k < 4; ++k) {
      convert_vector<kWidens>(rule, quarters, out, v[k], static_cast<unsigned>(paired >> (16 * k)) & 0xFFFF);
    }
  }
  // The trail of a lead that ended the last vector, if the source goes on.
  if (carry != 0 && i < n) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}

}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const ByteTables& tables = rule.tables;
  if (!tables.changes_most && (tables.changes_rare_bytes || tables.widens)) {
    return mask_scans::byte_rule<Masks>(rule, dst, src, n);
  }
  return rule.tables.widens ? byte_kernel<true>(rule, dst, src, n) : byte_kernel<false>(rule, dst, src, n);
}

}  // namespace kernels::neon
