// The SSE2 kernels against their portable twins, on random blocks: the two must give
// the same bits and the same bytes for every input, whichever a build uses.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "byte_masks.h"

namespace {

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
