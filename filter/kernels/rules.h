#pragma once
// The rules of the conversions as the kernels of every level take them: each rule
// prepared once, while compiling, into what each level's kernels read (the plain
// tables of tables.h, the ranges of the bytes it changes for the mask levels, the
// rows of the AVX2 lookups), so that no call of a kernel builds anything.
//
// A kernel converts whole characters from the start of the source while it can, and
// stops at a character boundary; the conversion's own plain scan, the code that a
// portable build runs for the last bytes too, does the rest. A kernel writes no more
// than the part it converts may take of the destination's room (2 bytes a byte for
// the rules that widen, 1 for the others), and reads no source byte past n.
//
// This header holds declarations, plain structs and the constexpr functions that
// prepare a rule, which only the rules' constexpr definitions call: they run while
// compiling and are never code in a program. The files built with a wider level's
// flags include it and call none of them, so nothing built with those flags can stand
// in for baseline code elsewhere in the program. (They are not consteval: clang 14
// crashes on the nested immediate calls.)

#include <cstddef>
#include <cstdint>

#include "levels_built.h"
#include "tables.h"
#if FILTERS_HAS_AVX2
#include "avx2/rows.h"
#endif

namespace kernels {

// A single-byte rule prepared for every level.
struct ByteRule {
  ByteTables tables;
  // For the kernels of the 64-byte masks: the bytes the rule changes, as ranges of
  // single-byte values (lead-class bytes are never among them), and each byte's
  // replacement packed.
  static constexpr int kMostRanges = 4;
  ByteRange changed[kMostRanges];
  int ranges;
  Replacement packed[256];
  // For the SSE2 and portable kernels, which take a row by a byte's trail bit without
  // a branch: by_trail[0] is packed, by_trail[1] each byte written as itself, as a
  // trail is.
  // Each row is one word: the bytes written in its low 16 bits (the first lowest, 0
  // past those written), their count in the bits above and nothing else, so that one
  // load gives both and one shift the count.
  std::uint32_t by_trail[2][256];
  // The rule flips bit 0x20 of the bytes of changed[0] and changes no other byte: a
  // case mapping, which keeps the length (the case_rule kernels take it).
  bool flips_case;
  // Every byte the rule changes it deletes, writing nothing in its place.
  bool deletes_only;
#if FILTERS_HAS_AVX2
  avx2::ByteRows avx2;
#endif
};

// A pair rule prepared for every level.
struct PairRule {
  PairTables tables;
  // For the kernels of the 64-byte masks, for each of the two leads: the trails the
  // rule matches as ranges, or any trail where they take more ranges than there is
  // room for (each candidate is confirmed in the tables), or none (no range, not any).
  static constexpr int kMostRanges = 3;
  struct Trails {
    ByteRange range[kMostRanges];
    int ranges;
    bool any;
  } trails[2];
  // For the SSE2 kernel of the rules of more than one pair, which writes every pair
  // its masks find without first asking whether the rule matches it: what each pair
  // after each of the two leads writes, the pair itself where the rule leaves it as it
  // is, as one word: the bytes in its low 16 bits (the first lowest, 0 past those
  // written) and their count in the bits above.
  std::uint32_t as_written[2][256];
#if FILTERS_HAS_AVX2
  avx2::PairRows avx2;
#endif
};

namespace prepare_detail {
constexpr bool is_lead_class(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
}  // namespace prepare_detail

constexpr ByteRule prepare(const ByteTables& tables) {
  using prepare_detail::is_lead_class;
  ByteRule rule{};
  rule.tables = tables;
  bool flips = true;
  bool deletes = true;
  bool in_range = false;
  for (unsigned b = 0; b < 256; ++b) {
    rule.packed[b] = {{tables.first[b], tables.second[b]}, tables.size[b]};
    rule.by_trail[0][b] = tables.size[b] == 0   ? 0u
                          : tables.size[b] == 1 ? 1u << 16 | tables.first[b]
                                                : 2u << 16 | unsigned{tables.second[b]} << 8 | tables.first[b];
    rule.by_trail[1][b] = 1u << 16 | b;
    const bool changes = !is_lead_class(b) && (tables.size[b] != 1 || tables.first[b] != b);
    if (changes && (tables.size[b] != 1 || tables.first[b] != (b ^ 0x20))) flips = false;
    if (changes && tables.size[b] != 0) deletes = false;
    if (changes && !in_range) {
      if (rule.ranges == ByteRule::kMostRanges) throw "a rule changes bytes in more ranges than the kernels take";
      rule.changed[rule.ranges++] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b)};
    } else if (changes) {
      rule.changed[rule.ranges - 1].hi = static_cast<std::uint8_t>(b);
    }
    in_range = changes;
  }
  rule.flips_case = flips && rule.ranges == 1;
  rule.deletes_only = deletes && rule.ranges > 0;
#if FILTERS_HAS_AVX2
  rule.avx2 = avx2::byte_rows(tables);
#endif
  return rule;
}

constexpr PairRule prepare(const PairTables& tables) {
  PairRule rule{};
  rule.tables = tables;
  for (unsigned lead = 0; lead < 2; ++lead) {
    PairRule::Trails& trails = rule.trails[lead];
    bool in_range = false;
    int ranges = 0;
    for (unsigned t = 0; t < 256; ++t) {
      const bool matches = tables.size[lead][t] != kUnmatched;
      if (matches && !in_range) {
        if (ranges < PairRule::kMostRanges) trails.range[ranges] = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t)};
        ++ranges;
      } else if (matches && ranges <= PairRule::kMostRanges) {
        trails.range[ranges - 1].hi = static_cast<std::uint8_t>(t);
      }
      in_range = matches;
    }
    trails.any = ranges > PairRule::kMostRanges;
    trails.ranges = trails.any ? 0 : ranges;
    for (unsigned t = 0; t < 256; ++t) {
      const unsigned size = tables.size[lead][t];
      rule.as_written[lead][t] = size == kUnmatched ? 2u << 16 | t << 8 | (kFirstLead + lead)
                                 : size == 0        ? 0u
                                 : size == 1        ? 1u << 16 | tables.first[lead][t]
                                                    : 2u << 16 | unsigned{tables.second[lead][t]} << 8 | tables.first[lead][t];
    }
  }
#if FILTERS_HAS_AVX2
  rule.avx2 = avx2::pair_rows(tables);
#endif
  return rule;
}

}  // namespace kernels
