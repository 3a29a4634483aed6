#pragma once
// The index vectors of the AVX-512 kernels' permutes and adds, built while compiling.
// Only the files of this folder include it.

#include <cstdint>

namespace kernels::avx512 {

struct alignas(64) Index {
  std::uint8_t bytes[64];
};

// Byte b holds first + b / per.
constexpr Index counting(unsigned first, unsigned per) {
  Index index{};
  for (unsigned b = 0; b < 64; ++b) index.bytes[b] = static_cast<std::uint8_t>(first + b / per);
  return index;
}

// Indexes that interleave two vectors a and b byte by byte: a0 b0 a1 b1 ..., the
// first 32 pairs or the last; with `twice`, the same of a alone: a0 a0 a1 a1 ....
constexpr Index interleaving(int from, bool twice) {
  Index index{};
  for (int j = 0; j < 32; ++j) {
    index.bytes[2 * j] = static_cast<std::uint8_t>(from + j);
    index.bytes[2 * j + 1] = static_cast<std::uint8_t>((twice ? 0 : 64) + from + j);
  }
  return index;
}

}  // namespace kernels::avx512
