#pragma once
// The kernels built for wider vectors than the baseline, each file compiled with its
// own target flags (charconv/CMakeLists.txt). They are called only at a level that
// vector_level.h found the processor to have. This header declares them and the
// tables they take; it holds no inline code, so that nothing compiled with those
// flags can stand in for baseline code elsewhere in the program.
//
// A kernel converts whole characters from the start of the source, in whole vectors,
// while a full vector of source remains, and stops at a character boundary; the
// caller's plain scan, the code the portable build runs, does the rest. A kernel
// writes no more than the part it converts may take of the destination's room (2
// bytes a byte for the rules that widen, 1 for the others), and reads no source byte
// past n.

#include <cstddef>
#include <cstdint>

#include "vector_level.h"

#define CHARCONV_HAS_AVX2 FILTERS_HAS_AVX2
#define CHARCONV_HAS_AVX512 FILTERS_HAS_AVX512

namespace charconv::vector_kernels {

// A rule for single-byte characters, as three tables over the byte: the first and
// the second byte it writes and how many it writes (0, 1 or 2). Bytes of double-byte
// characters are copied whatever the tables say.
struct alignas(64) ByteTables {
  std::uint8_t first[256];
  std::uint8_t second[256];
  std::uint8_t size[256];
  bool widens;  // some byte writes two
  // The bytes the rule changes are rare in address lists (spaces): each vector is
  // first checked for them, and stored as it stands when it holds none.
  bool changes_rare_bytes;
};

// A rule for double-byte characters whose lead byte is 0x81 or 0x82, as tables over
// the trail byte, one for each of the two leads: what is written in place of the lead
// and of the trail, and how many of them (0, 1 or 2; kUnmatched where the rule leaves
// the pair as it is). Only a rule of one pair may write two bytes for it.
inline constexpr std::uint8_t kUnmatched = 0xFF;
struct alignas(64) PairTables {
  std::uint8_t first[2][256];
  std::uint8_t second[2][256];
  std::uint8_t size[2][256];
  std::uint16_t only_pair;  // the one pair the rule matches (lead in the high byte), or 0
  // Every trail the rule matches lies in trail_base to trail_base + 127, and
  // trail_base is at most 128: so 128 bytes of each table from trail_base hold all of
  // the rule, and a kernel can look a trail up in half a table.
  std::uint8_t trail_base;
};

struct Done {
  std::size_t read;     // source bytes converted, ending on a character boundary
  std::size_t written;  // destination bytes written for them
};
using ByteKernel = Done (*)(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
using PairKernel = Done (*)(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);

#if CHARCONV_HAS_AVX2
Done avx2_byte_rule(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done avx2_pair_rule(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
#endif

#if CHARCONV_HAS_AVX512
Done avx512_byte_rule(const ByteTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
Done avx512_pair_rule(const PairTables& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
#endif

}  // namespace charconv::vector_kernels
