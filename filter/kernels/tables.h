#pragma once
// The plain tables of the conversions' rules, as the charconv rules make them and
// every level's kernels read them (rules.h prepares them for each level). This header
// holds declarations and plain structs only.

#include <cstddef>
#include <cstdint>

namespace kernels {

struct Done {
  std::size_t read;     // source bytes converted, ending on a character boundary
  std::size_t written;  // destination bytes written for them
};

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
  // Most bytes of a text change: the kernels of the masks write a block byte by byte
  // rather than in runs between the changed bytes.
  bool changes_most;
};

// A rule for double-byte characters whose lead byte is 0x81 or 0x82, as tables over
// the trail byte, one for each of the two leads: what is written in place of the lead
// and of the trail, and how many of them (0, 1 or 2; kUnmatched where the rule leaves
// the pair as it is). Only a rule of one pair may write two bytes for it.
inline constexpr std::uint8_t kUnmatched = 0xFF;
inline constexpr unsigned kFirstLead = 0x81;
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

// The bytes lo to hi, both included.
struct ByteRange {
  std::uint8_t lo;
  std::uint8_t hi;
};

// What a byte writes, packed in four bytes so that the two are stored in one move.
struct alignas(4) Replacement {
  std::uint8_t bytes[2];
  std::uint8_t size;
};

}  // namespace kernels
