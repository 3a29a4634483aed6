// The portable masks against each byte, and the SSE2 kernels against their portable
// twins on random blocks: the two must give the same bits and the same bytes for every
// input, whichever a build uses.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "byte_masks.h"

namespace {

// The portable masks against what each byte is, one byte at a time: they are made of
// 64-bit words, and a word whose bytes were taken in the wrong order (a big-endian
// processor) or a lane test that carried into the next lane would set the wrong bits.
// Every byte value stands at every place of a block, among bytes that are and are not
// what the masks look for.
bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST(ByteMasks, PortableMasksGiveBitIForByteIOfEveryValue) {
  static const unsigned char kNear[] = {0x00, 0x09, 0x0A, 0x0B, 0x0D, 0x1A, 0x1B, 0x20, 0x7F, 0x80, 0x81, 0xFF};
  std::array<unsigned char, 80> block{};
  for (const unsigned char background : kNear) {
    for (std::size_t at = 0; at < 64; ++at) {
      for (unsigned b = 0; b < 256; ++b) {
        block.fill(background);
        block[at] = static_cast<unsigned char>(b);
        block[(at + 9) % 64] = 0x0A;  // a second hit in another word
        const unsigned char* p = block.data();
        std::uint64_t equal = 0, range = 0, lead = 0, lf = 0, cr = 0;
        bool eof = false;
        for (unsigned j = 0; j < 64; ++j) {
          equal |= std::uint64_t{p[j] == b} << j;
          range |= std::uint64_t{p[j] >= 0x0B && p[j] <= 0x8C} << j;
          lead |= std::uint64_t{is_lead(p[j])} << j;
          lf |= std::uint64_t{p[j] == 0x0A} << j;
          cr |= std::uint64_t{p[j] == 0x0D} << j;
          eof = eof || p[j] == 0x1A;
        }
        const auto value = static_cast<unsigned char>(b);
        ASSERT_EQ(kernels::portable::mask_equal(p, value), equal) << "byte " << b << " at " << at;
        ASSERT_EQ(kernels::portable::mask_range(p, 0x0B, 0x8C), range) << "byte " << b << " at " << at;
        ASSERT_EQ(kernels::portable::mask_lead(p), lead) << "byte " << b << " at " << at;
        const kernels::LineMasks masks = kernels::portable::line_masks(p);
        ASSERT_EQ(masks.lf, lf) << "byte " << b << " at " << at;
        ASSERT_EQ(masks.cr, cr) << "byte " << b << " at " << at;
        ASSERT_EQ(masks.eof_mark, eof) << "byte " << b << " at " << at;
        ASSERT_EQ(kernels::portable::mask16_equal(p + at / 16 * 16, value), (equal >> (at / 16 * 16)) & 0xFFFF);
        std::size_t first_break = 64;
        for (std::size_t j = 0; j < 64 && first_break == 64; ++j) {
          if (p[j] == 0x0A || p[j] == 0x0D || p[j] == 0x1A) first_break = j;
        }
        ASSERT_EQ(kernels::portable::find_line_break(p, 64), first_break) << "byte " << b << " at " << at;
      }
    }
  }
}

// Every range of byte values, narrow, of 128 and more, and all 256, on words that
// hold every value; and the case flip, which changes the bytes themselves.
TEST(ByteMasks, PortableRangesAndCaseFlipsHoldForEveryRange) {
  std::array<unsigned char, 256 + 16> all{};
  for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<unsigned char>(b * 7 + 3);  // every value, mixed up
  for (unsigned lo = 0; lo < 256; ++lo) {
    for (unsigned hi = lo; hi < 256; ++hi) {
      for (std::size_t at = 0; at < 256; at += 64) {
        const unsigned char* p = all.data() + at;
        std::uint64_t want = 0;
        for (unsigned j = 0; j < 64; ++j) want |= std::uint64_t{p[j] >= lo && p[j] <= hi} << j;
        ASSERT_EQ(kernels::portable::mask_range(p, static_cast<unsigned char>(lo), static_cast<unsigned char>(hi)), want)
            << lo << ".." << hi;
      }
    }
  }
  for (const unsigned keep : {0x0000u, 0xFFFFu, 0x8001u, 0x00FFu, 0x5A5Au}) {
    for (std::size_t at = 0; at < 256; at += 16) {
      const unsigned char* p = all.data() + at;
      std::array<unsigned char, 16> got{};
      kernels::portable::flip_case16(got.data(), p, 'a', 'z', keep);
      for (unsigned j = 0; j < 16; ++j) {
        const bool flips = p[j] >= 'a' && p[j] <= 'z' && ((keep >> j) & 1) == 0;
        ASSERT_EQ(got[j], flips ? p[j] ^ 0x20 : p[j]) << "byte " << int{p[j]} << " at " << j << ", keep " << keep;
      }
    }
  }
}

#if FILTERS_HAS_SSE2

// Blocks of any bytes, or of the few that the masks look for, so that every lane
// meets both hits and misses.
std::array<unsigned char, 80> random_block(std::mt19937& rng) {
  static const unsigned char kAsked[] = {0x0A, 0x0D, 0x1A, 0x20, 0x22, 0x2C, 0x41, 0x5A, 0x61, 0x7A,
                                         0x7E, 0x80, 0x81, 0x9F, 0xA0, 0xA1, 0xDF, 0xE0, 0xFC, 0xFD};
  std::array<unsigned char, 80> block{};
  const bool any = rng() % 2 == 0;
  for (unsigned char& b : block) b = any ? static_cast<unsigned char>(rng()) : kAsked[rng() % sizeof kAsked];
  return block;
}

TEST(ByteMasks, KernelsGiveWhatThePortableLoopsGive) {
  std::mt19937 rng(31);
  for (int round = 0; round < 20000; ++round) {
    const auto block = random_block(rng);
    const unsigned char* p = block.data();
    const auto value = static_cast<unsigned char>(rng());
    auto lo = static_cast<unsigned char>(rng());
    auto hi = static_cast<unsigned char>(rng());
    if (lo > hi) std::swap(lo, hi);
    ASSERT_EQ(kernels::portable::mask_equal(p, value), kernels::sse2::mask_equal(p, value)) << round;
    ASSERT_EQ(kernels::portable::mask_range(p, lo, hi), kernels::sse2::mask_range(p, lo, hi)) << round;
    ASSERT_EQ(kernels::portable::mask_lead(p), kernels::sse2::mask_lead(p)) << round;
    const kernels::LineMasks a = kernels::portable::line_masks(p);
    const kernels::LineMasks b = kernels::sse2::line_masks(p);
    ASSERT_EQ(a.lf, b.lf) << round;
    ASSERT_EQ(a.cr, b.cr) << round;
    ASSERT_EQ(a.eof_mark, b.eof_mark) << round;
    ASSERT_EQ(kernels::portable::mask16_equal(p, value), kernels::sse2::mask16_equal(p, value)) << round;
    const std::size_t n = rng() % (block.size() + 1);
    ASSERT_EQ(kernels::portable::find_line_break(p, n), kernels::sse2::find_line_break(p, n)) << round;
    const unsigned keep = static_cast<unsigned>(rng()) & 0xFFFF;
    std::array<unsigned char, 16> x{};
    std::array<unsigned char, 16> y{};
    kernels::portable::flip_case16(x.data(), p, lo, hi, keep);
    kernels::sse2::flip_case16(y.data(), p, lo, hi, keep);
    ASSERT_EQ(x, y) << round;
  }
}

#else

TEST(ByteMasks, KernelsGiveWhatThePortableLoopsGive) { GTEST_SKIP() << "sse2: not built here (no SSE2, or FILTERS_PORTABLE)"; }

#endif

}  // namespace
