// Menus 11-16: rules for double-byte characters, run by one scan. A character matches
// only when its lead and trail byte both equal those of a pair in the rule.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "conversions.h"
#include "full_width.h"
#include "kernel_table.h"
#include "lead_byte.h"

namespace charconv {

namespace {

// Every pair that a rule matches has the lead byte 0x81 or 0x82, so a rule is a table
// over those two lead bytes and all trail bytes.
constexpr unsigned char kFirstLead = 0x81;
constexpr unsigned char kLastLead = 0x82;

struct PairReplacement {
  bool matched = false;
  std::uint8_t size = 0;  // bytes written in place of the pair: 0, 1 or 2
  std::uint8_t bytes[2] = {0, 0};
};
using PairRule = std::array<PairReplacement, 2 * 256>;

constexpr std::size_t pair_index(unsigned lead, unsigned trail) {
  return ((lead - kFirstLead) << 8) | trail;
}

struct Match {
  std::uint16_t pair;  // lead byte in the high 8 bits
  int written;         // kNothing, a single byte, or a double-byte code
};
constexpr int kNothing = -1;

consteval void add(PairRule& rule, Match m) {
  const unsigned lead = m.pair >> 8;
  if (lead < kFirstLead || lead > kLastLead) throw "pair outside the rule table";
  PairReplacement& r = rule[pair_index(lead, m.pair & 0xFFu)];
  if (r.matched) throw "pair stands twice in one rule";
  r.matched = true;
  if (m.written == kNothing) {
    r.size = 0;
  } else if (m.written > 0xFF) {
    r = {true, 2, {static_cast<std::uint8_t>(m.written >> 8), static_cast<std::uint8_t>(m.written & 0xFF)}};
  } else {
    r = {true, 1, {static_cast<std::uint8_t>(m.written), 0}};
  }
}

consteval PairRule make_rule(std::initializer_list<Match> matches) {
  PairRule rule{};
  for (const Match& m : matches) add(rule, m);
  return rule;
}

// Menu 14 maps the full-width forms of the bytes 0x20-0x7E back to them. The grave
// accent 0x60 is left out: its full-width form ‘ stays as it is.
consteval PairRule make_full_to_half() {
  PairRule rule{};
  for (unsigned b = 0x20; b <= 0x7E; ++b) {
    if (b == 0x60) continue;
    add(rule, {full_width_code(static_cast<unsigned char>(b)), static_cast<int>(b)});
  }
  return rule;
}

// The plain scan: one character at a time from the first byte.
std::size_t scan_plain(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = src[i];
    if (!filter::is_lead_byte(c)) {
      *out++ = c;
      ++i;
      continue;
    }
    if (i + 1 == n) {
      *out++ = c;
      break;
    }
    const unsigned char trail = src[i + 1];
    i += 2;
    if (c >= kFirstLead && c <= kLastLead) {
      const PairReplacement& r = rule[pair_index(c, trail)];
      if (r.matched) {
        if (r.size >= 1) out[0] = r.bytes[0];
        if (r.size == 2) out[1] = r.bytes[1];
        out += r.size;
        continue;
      }
    }
    out[0] = c;
    out[1] = trail;
    out += 2;
  }
  return static_cast<std::size_t>(out - dst);
}

// The rule as the kernels take it (filter/kernels/rules.h).
constexpr kernels::PairTables tables_of(const PairRule& rule) {
  kernels::PairTables t{};
  int matches = 0;
  bool writes_two = false;
  unsigned lowest = 255;
  unsigned highest = 0;
  for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
    for (unsigned trail = 0; trail < 256; ++trail) {
      const PairReplacement& r = rule[pair_index(lead, trail)];
      const std::size_t k = lead - kFirstLead;
      t.first[k][trail] = r.bytes[0];
      t.second[k][trail] = r.bytes[1];
      t.size[k][trail] = r.matched ? r.size : kernels::kUnmatched;
      if (r.matched) {
        ++matches;
        if (r.size == 2) writes_two = true;
        t.only_pair = static_cast<std::uint16_t>(lead << 8 | trail);
        lowest = trail < lowest ? trail : lowest;
        highest = trail > highest ? trail : highest;
      }
    }
  }
  if (matches != 1) t.only_pair = 0;
  if (matches > 1 && writes_two) throw "a rule of more than one pair writes two bytes for one of them";
  t.trail_base = static_cast<std::uint8_t>(lowest < 128 ? lowest : 128);
  if (highest >= t.trail_base + 128u) throw "the trails of a rule lie further apart than 128";
  return t;
}

// A rule in both forms: the table of the plain scan, and the rule prepared for the
// kernels of every level, while compiling.
struct Rule {
  PairRule pairs;
  kernels::PairRule prepared;
};
constexpr Rule with_tables(const PairRule& pairs) { return {pairs, kernels::prepare(tables_of(pairs))}; }

// The kernel of the active level converts the most it can, and the plain scan the
// rest: the bytes left over at the end, less than a vector, or a last lead byte.
template <const Rule& kRule>
std::size_t convert(unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = kernels::active().pair_rule(kRule.prepared, dst, src, n);
  return done.written + scan_plain(kRule.pairs, dst + done.written, src + done.read, n - done.read);
}

constexpr std::uint16_t kFullQuote = 0x8168;      // ”
constexpr std::uint16_t kFullSpace = 0x8140;      // ideographic space
constexpr std::uint16_t kFullComma = 0x8143;      // ，
constexpr std::uint16_t kFullLowLine = 0x8151;    // ＿
constexpr int kHalfComma = 0x2C;

constexpr Rule kDeleteFullQuotes = with_tables(make_rule({{kFullQuote, kNothing}}));
constexpr Rule kDeleteFullSpaces = with_tables(make_rule({{kFullSpace, kNothing}}));
constexpr Rule kFullSpacesToFullUnderscores = with_tables(make_rule({{kFullSpace, full_width_code(0x5F)}}));
constexpr Rule kFullCommasToHalf = with_tables(make_rule({{kFullComma, kHalfComma}}));
constexpr Rule kFullUnderscoresToHalfCommas = with_tables(make_rule({{kFullLowLine, kHalfComma}}));
constexpr Rule kFullToHalf = with_tables(make_full_to_half());

}  // namespace

std::size_t delete_full_quotes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteFullQuotes>(dst, src, n);
}
std::size_t delete_full_spaces(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteFullSpaces>(dst, src, n);
}
std::size_t full_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullSpacesToFullUnderscores>(dst, src, n);
}
std::size_t full_commas_to_half(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullCommasToHalf>(dst, src, n);
}
std::size_t full_underscores_to_half_commas(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullUnderscoresToHalfCommas>(dst, src, n);
}
std::size_t full_to_half(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullToHalf>(dst, src, n);
}

}  // namespace charconv
