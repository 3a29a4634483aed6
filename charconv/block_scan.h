#pragma once
// The block path shared by the conversions: 64 bytes at a time, the bytes that a rule
// changes are found by masks, the bytes between them are copied in runs, and only the
// changed ones are written one by one. It stops short of the end of the source and
// leaves the rest, from a character boundary, to the plain scan.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_masks.h"

namespace charconv::block_scan {

// The masks of filter/byte_masks.h at one level, for the templates below, which are
// built once for each level this build has.
struct PortableMasks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
    return filter::portable::mask_equal(p, value);
  }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return filter::portable::mask_range(p, lo, hi);
  }
  static std::uint64_t mask_lead(const unsigned char* p) { return filter::portable::mask_lead(p); }
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    filter::portable::flip_case16(dst, src, lo, hi, keep);
  }
};
#if FILTER_HAS_SSE2
struct Sse2Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) {
    return filter::sse2::mask_equal(p, value);
  }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return filter::sse2::mask_range(p, lo, hi);
  }
  static std::uint64_t mask_lead(const unsigned char* p) { return filter::sse2::mask_lead(p); }
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    filter::sse2::flip_case16(dst, src, lo, hi, keep);
  }
};
#endif

// Source bytes that must follow a block for it to be taken: the masks of pair rules
// read one byte past the block, and the short copies below store whole groups of 16
// bytes, which stays inside the room that the destination has for the rest.
inline constexpr std::size_t kSlack = 80;

inline void copy_run(unsigned char* out, const unsigned char* from, std::size_t len) {
  if (len <= 16) {
    std::memcpy(out, from, 16);  // one 16-byte load and store
  } else {
    std::memcpy(out, from, len);
  }
}

struct Progress {
  unsigned char* out;
  std::size_t done;  // source bytes handled; from here the plain scan goes on
};

// Runs the block path. Policy supplies:
//   std::uint64_t changed<Masks>(const unsigned char* block, std::uint64_t lead,
//     std::uint64_t trail): the bytes of the block that start a character the rule
//     changes, given the lead-class bytes and the trail bytes of the block;
//   std::size_t emit(unsigned char*& out, const unsigned char* at): writes what the
//     rule writes for the character at `at` (storing up to two bytes, though it may
//     count fewer) and returns the source bytes that character takes;
//   bool dense(std::uint64_t changed): when true the block is written byte by byte
//     with write_block(out, block, trail) instead of in runs.
template <typename Masks, typename Policy>
Progress run(const Policy& policy, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t pos = 0;  // first source byte not written yet
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + kSlack <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t lead = Masks::mask_lead(block);
    const std::uint64_t trail = filter::trail_bits(lead, carry);
    std::uint64_t changed = policy.template changed<Masks>(block, lead, trail);
    if (changed == 0) continue;
    if (policy.dense(changed)) {
      std::memcpy(out, src + pos, i - pos);
      out += i - pos;
      policy.write_block(out, block, trail);
      pos = i + 64;
      continue;
    }
    do {
      const std::size_t at = i + static_cast<std::size_t>(filter::lowest_bit(changed));
      copy_run(out, src + pos, at - pos);
      out += at - pos;
      pos = at + policy.emit(out, src + at);
      changed &= changed - 1;
    } while (changed != 0);
  }
  // The character that straddles the last block: written whole already when the rule
  // changed it (pos is past i then), or copied here with its trail.
  const std::size_t resume = pos > i ? pos : i + static_cast<std::size_t>(carry);
  if (resume > pos) {
    std::memcpy(out, src + pos, resume - pos);
    out += resume - pos;
  }
  return {out, resume};
}

}  // namespace charconv::block_scan
