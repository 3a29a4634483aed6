#pragma once
// The AVX2 kernels' lookup rows of a rule, made from its tables while compiling
// (rules.h prepares every rule with them), so that no call of a kernel makes them.
// Plain bytes, and constexpr builders that only the rules' constexpr definitions call
// (see rules.h), which are never code in a program: the kernels load each row as a
// register.

#include <cstdint>

#include "tables.h"

namespace kernels::avx2 {

// 16 table bytes, in both halves of a 32-byte register, or one byte in all 32.
struct alignas(32) Row {
  std::uint8_t bytes[32];
};

// A single-byte rule as rows of 16 table bytes, looked up by the low nibble, for the
// high nibbles where the rule is not the identity; in every other row each byte writes
// itself alone. A row is found by its high nibble in the high half of a byte (high):
// a byte XOR high is below 0x10 in that row alone, and a saturating add of 0x70 then
// sets bit 7 of every other, which the lookup reads as 0. So the rows' lookups are
// ORed, and the first byte is kept as what it changes of the byte (first XOR byte).
// A byte writes two when its second byte is not 0 (a second byte is a trail byte,
// never 0), so the size is looked up only in the rows where some byte writes nothing:
// there, as 0xFF for such a byte.
//
// A rule whose single bytes each stay, go or widen (packed) needs one row per high
// nibble in place of three, when the first bytes it writes are at most two for the
// bytes below 0x80 and two for those above, and its second bytes lie within 0x7E of
// each other: a code for each byte, 0 where it stays, 0x7F where it goes, else its
// second byte less second_base (1 less than the lowest second byte the rule writes),
// with bit 7 choosing its first byte of the two for its half
// (first_choice[2 * half + bit]).
//
// nibbles has a bit for each high nibble with a row (bit h for rows high h << 4), so
// that a kernel compiled for one set of rows (the full-width rules') finds each row's
// place in the arrays while compiling.
struct ByteRows {
  bool usable;  // false for a rule that widens a byte to a second byte of 0
  int keeps;    // a single byte that the rule writes as itself, or -1
  int count;
  std::uint16_t nibbles;
  int deleting;
  Row high[16];
  Row first[16];
  Row second[16];
  Row deleting_high[16];
  Row deleted[16];
  bool packed;
  Row code[16];
  Row first_choice[4];
  Row second_base;
};

// A pair rule as rows of 16 table bytes over the trail, for each of the two leads and
// only for the high nibbles of the trails it matches: what it makes of a pair as a
// code (0 where it leaves the pair as it is, else 1 more than the bytes it writes),
// the byte written for the lead and, in the rows where a pair writes two, the byte
// written for the trail. A row is found as a ByteRows row is (high), from the trail
// where the lead is the row's, and from 0 elsewhere, which no row takes: no trail of
// a pair is below 0x10. A rule where every pair it matches writes one byte, never 0
// (one_byte), needs no codes: a pair is matched where its first byte is not 0.
//
// For a rule of one_byte, the rows of both leads are also kept by the high nibble of
// the trail (shared_count of them, by shared_high): for each, the first bytes of both
// leads' pairs, 0 where a lead has no such row, so that both are looked up with one
// index. shared_nibbles has a bit for each high nibble of those rows (as
// ByteRows::nibbles), where they are kept in the order of their high nibbles, else 0.
struct PairRows {
  bool one_byte;
  int count[2];
  int second_count[2];
  Row high[2][16];
  Row code[2][16];
  Row first[2][16];
  Row second_high[2][16];
  Row second[2][16];
  int shared_count;
  Row shared_high[16];
  Row shared_first[2][16];
  std::uint16_t shared_nibbles;
};

namespace rows_detail {
constexpr bool is_lead_class(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr Row filled(unsigned value) {
  Row row{};
  for (auto& byte : row.bytes) byte = static_cast<std::uint8_t>(value);
  return row;
}
constexpr Row twice(const std::uint8_t (&sixteen)[16]) {
  Row row{};
  for (unsigned k = 0; k < 32; ++k) row.bytes[k] = sixteen[k % 16];
  return row;
}
}  // namespace rows_detail

namespace rows_detail {
// The packed codes of a rule's rows, where the rule allows them (see ByteRows).
constexpr void pack_codes(const ByteTables& rule, ByteRows& rows) {
  std::uint8_t firsts[2][2] = {};
  int first_count[2] = {0, 0};
  unsigned lowest = 0xFF;
  unsigned highest = 0;
  rows.packed = rows.count > 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (is_lead_class(b) || (rule.size[b] == 1 && rule.first[b] == b)) continue;
    if (rule.size[b] == 1) rows.packed = false;
    if (rule.size[b] != 2) continue;
    const unsigned half = b >> 7;
    int k = 0;
    while (k < first_count[half] && firsts[half][k] != rule.first[b]) ++k;
    if (k == 2) {
      rows.packed = false;
      continue;
    }
    if (k == first_count[half]) firsts[half][first_count[half]++] = rule.first[b];
    lowest = rule.second[b] < lowest ? rule.second[b] : lowest;
    highest = rule.second[b] > highest ? rule.second[b] : highest;
  }
  if (highest >= lowest && highest - lowest > 0x7D) rows.packed = false;
  if (!rows.packed) return;
  for (int k = 0; k < rows.count; ++k) {
    const unsigned h = rows.high[k].bytes[0];
    std::uint8_t codes[16] = {};
    for (unsigned l = 0; l < 16; ++l) {
      const unsigned b = h | l;
      if (is_lead_class(b)) continue;
      if (rule.size[b] == 0) {
        codes[l] = 0x7F;
      } else if (rule.size[b] == 2) {
        const unsigned choice = firsts[b >> 7][0] == rule.first[b] ? 0 : 0x80;
        codes[l] = static_cast<std::uint8_t>((rule.second[b] - lowest + 1) | choice);
      }
    }
    rows.code[k] = twice(codes);
  }
  for (unsigned c = 0; c < 4; ++c) rows.first_choice[c] = filled(firsts[c >> 1][c & 1]);
  rows.second_base = filled(lowest - 1);
}
}  // namespace rows_detail

constexpr ByteRows byte_rows(const ByteTables& rule) {
  using namespace rows_detail;
  ByteRows rows{};
  rows.usable = true;
  rows.keeps = -1;
  for (unsigned b = 0; b < 256 && rows.keeps < 0; ++b) {
    if (!is_lead_class(b) && rule.size[b] == 1 && rule.first[b] == b) rows.keeps = static_cast<int>(b);
  }
  for (unsigned h = 0; h < 16; ++h) {
    std::uint8_t firsts[16] = {};
    std::uint8_t seconds[16] = {};
    std::uint8_t deletes[16] = {};
    bool identity = true;
    bool deletes_some = false;
    for (unsigned l = 0; l < 16; ++l) {
      const unsigned b = h << 4 | l;
      const unsigned size = rule.size[b];
      firsts[l] = static_cast<std::uint8_t>(rule.first[b] ^ b);
      seconds[l] = size == 2 ? rule.second[b] : 0;
      deletes[l] = size == 0 ? 0xFF : 0;
      // Lead-class bytes are never single, whatever the tables say.
      if (is_lead_class(b)) continue;
      if (size == 2 && rule.second[b] == 0) rows.usable = false;
      if (rule.first[b] != b || size != 1) identity = false;
      if (size == 0) deletes_some = true;
    }
    if (identity) continue;
    rows.nibbles = static_cast<std::uint16_t>(rows.nibbles | 1u << h);
    rows.high[rows.count] = filled(h << 4);
    rows.first[rows.count] = twice(firsts);
    rows.second[rows.count] = twice(seconds);
    ++rows.count;
    if (deletes_some) {
      rows.deleting_high[rows.deleting] = filled(h << 4);
      rows.deleted[rows.deleting] = twice(deletes);
      ++rows.deleting;
    }
  }
  pack_codes(rule, rows);
  return rows;
}

constexpr PairRows pair_rows(const PairTables& rule) {
  using namespace rows_detail;
  PairRows rows{};
  rows.one_byte = true;
  for (unsigned lead = 0; lead < 2; ++lead) {
    for (unsigned h = 0; h < 16; ++h) {
      std::uint8_t codes[16] = {};
      std::uint8_t firsts[16] = {};
      std::uint8_t seconds[16] = {};
      bool matches = false;
      bool writes_two = false;
      for (unsigned l = 0; l < 16; ++l) {
        const unsigned trail = h << 4 | l;
        const unsigned size = rule.size[lead][trail];
        codes[l] = size == kUnmatched ? 0 : static_cast<std::uint8_t>(size + 1);
        firsts[l] = size == kUnmatched ? 0 : rule.first[lead][trail];
        seconds[l] = rule.second[lead][trail];
        if (size != kUnmatched) matches = true;
        if (size == 2) writes_two = true;
        if (size != kUnmatched && (size != 1 || rule.first[lead][trail] == 0)) rows.one_byte = false;
      }
      if (!matches) continue;
      if (h == 0) throw "a pair rule matches a trail below 0x10";
      const int k = rows.count[lead]++;
      rows.high[lead][k] = filled(h << 4);
      rows.code[lead][k] = twice(codes);
      rows.first[lead][k] = twice(firsts);
      int shared = 0;
      while (shared < rows.shared_count && rows.shared_high[shared].bytes[0] != (h << 4)) ++shared;
      if (shared == rows.shared_count) rows.shared_high[rows.shared_count++] = filled(h << 4);
      rows.shared_first[lead][shared] = twice(firsts);
      if (writes_two) {
        const int j = rows.second_count[lead]++;
        rows.second_high[lead][j] = filled(h << 4);
        rows.second[lead][j] = twice(seconds);
      }
    }
  }
  for (int k = 0; k < rows.shared_count; ++k) {
    const unsigned h = rows.shared_high[k].bytes[0] >> 4;
    if (k > 0 && h <= (rows.shared_high[k - 1].bytes[0] >> 4u)) {
      rows.shared_nibbles = 0;
      break;
    }
    rows.shared_nibbles = static_cast<std::uint16_t>(rows.shared_nibbles | 1u << h);
  }
  return rows;
}

}  // namespace kernels::avx2
