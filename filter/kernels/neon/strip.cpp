// PGLN_CUT's runs of raw lines in NEON, a line at a time, as avx512/strip.cpp does it:
// the first 64 bytes of a line are enough to find its second comma in nearly every
// list, the double-byte characters before it are packed 8 bytes at a time with a
// table of shuffles, and the rest of the line is copied. The lines it cannot take so
// go to the rule's line_body.

#include <arm_neon.h>

#include <array>
#include <cstring>

#include "neon/masks.h"
#include "neon/neon.h"

namespace kernels::neon {

namespace {

// For each mask of 8 bytes, the shuffle that packs the bytes it selects to the front.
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

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The first n bits of 64, n at most 64.
std::uint64_t first_bits(std::size_t n) { return n >= 64 ? kAll : (std::uint64_t{1} << n) - 1; }

// Writes the bytes at line that keep selects, packed, and moves out past them. Each
// group of 8 is stored whole, up to 8 bytes past the last kept one, and the groups
// beyond the last kept byte are left out: so at most 64 bytes from out are stored.
void store_kept(unsigned char*& out, const unsigned char* line, std::uint64_t keep) {
  for (unsigned g = 0; keep >> (8 * g) != 0; ++g) {
    const auto group = static_cast<unsigned>(keep >> (8 * g) & 0xFF);
    vst1_u8(out, vtbl1_u8(vld1_u8(line + 8 * g), vld1_u8(kPacking[group].index)));
    out += __builtin_popcount(group);
    if (g == 7) break;
  }
}

// The same one byte at a time, storing nothing past the bytes kept.
void store_kept_exactly(unsigned char*& out, const unsigned char* line, std::uint64_t keep) {
  for (; keep != 0; keep &= keep - 1) *out++ = line[__builtin_ctzll(keep)];
}

// Strips one line of the run, size bytes with its CR LF; left is the bytes of the run
// from the line's start. A line with 64 bytes of the run from its start is read and
// packed in vectors; one nearer the end of the run is read from a copy and packed one
// byte at a time, so that nothing past the run is read, nor past its room written.
void strip_line(const StripRule& rule, unsigned char*& out, const unsigned char* line, std::size_t size,
                std::size_t left) {
  const std::size_t body = size - 2;
  const std::uint64_t in_body = first_bits(body);
  const bool whole = left >= 64;
  unsigned char copy[64] = {};
  if (!whole) std::memcpy(copy, line, size);
  const unsigned char* bytes = whole ? line : copy;
  const uint8x16_t v[4] = {vld1q_u8(bytes), vld1q_u8(bytes + 16), vld1q_u8(bytes + 32), vld1q_u8(bytes + 48)};
  const std::uint64_t lead = bits64(lead_class(v[0]), lead_class(v[1]), lead_class(v[2]), lead_class(v[3])) & in_body;
  std::uint64_t carry = 0;  // a line starts a character
  const std::uint64_t trail = trail_bits(lead, carry);
  // A comma that is the trail of a lead byte is part of that character.
  const uint8x16_t comma = vdupq_n_u8(',');
  const std::uint64_t commas = bits64(vceqq_u8(v[0], comma), vceqq_u8(v[1], comma), vceqq_u8(v[2], comma),
                                      vceqq_u8(v[3], comma)) &
                               in_body & ~trail;
  const std::uint64_t paired = lead | trail;  // the bytes of double-byte characters
  const auto keep = [&](std::uint64_t kept) {
    if (whole) {
      store_kept(out, line, kept);
    } else {
      store_kept_exactly(out, line, kept);
    }
  };
  if ((commas & (commas - 1)) != 0) {
    // The second comma: double-byte characters before it stay, and everything after
    // it, the line end included.
    const auto second = static_cast<std::size_t>(__builtin_ctzll(commas & (commas - 1)));
    keep(paired & first_bits(second));
    std::memcpy(out, line + second + 1, size - second - 1);
    out += size - second - 1;
    return;
  }
  bool keeps_line_end = false;
  if (body <= 64) {
    // No second comma: only the double-byte characters stay, and the line end only
    // after a lead byte that ends the body, whose trail the LF would have been.
    keep(paired & in_body);
    keeps_line_end = body != 0 && (lead & ~trail) >> (body - 1) != 0;
  } else {
    // A line whose first 64 bytes hold fewer than two commas: the plain scan.
    out += rule.line_body(out, line, body, keeps_line_end);
  }
  if (keeps_line_end) {
    *out++ = 0x0D;
    *out++ = 0x0A;
  }
}

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  // The line ends are found a batch at a time before the lines are stripped, so that
  // the work on one line does not wait for the search for the end of the one before.
  constexpr std::size_t kBatch = 64;
  std::uint32_t ends[kBatch];
  unsigned char* out = dst;
  for (std::size_t at = 0; at < n;) {
    const std::size_t got = line_ends(run + at, n - at, ends, kBatch).count;
    if (got == 0) break;  // a run ends in an LF: never so
    std::size_t from = 0;
    for (std::size_t k = 0; k < got; ++k) {
      strip_line(rule, out, run + at + from, ends[k] - from, n - at - from);
      from = ends[k];
    }
    at += from;
  }
  return static_cast<std::size_t>(out - dst);
}

}  // namespace kernels::neon
