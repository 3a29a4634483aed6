// Menus 11-16: rules for double-byte characters, run by one scan. A character matches
// only when its lead and trail byte both equal those of a pair in the rule.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "block_scan.h"
#include "conversions.h"
#include "lead_byte.h"
#include "full_width.h"
#include "vector_kernels.h"
#include "vector_level.h"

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

// A pair rule for the block path: Candidates::mask<Masks> gives the bytes that may
// start a pair the rule matches (by their own value, and by the trail's where the rule
// has one pair); each is confirmed in the table.
template <typename Candidates>
struct BlockRule {
  const PairRule& rule;

  template <typename Masks>
  std::uint64_t changed(const unsigned char* block, std::uint64_t lead, std::uint64_t trail) const {
    std::uint64_t changed = 0;
    for (std::uint64_t c = Candidates::template mask<Masks>(block) & lead & ~trail; c != 0; c &= c - 1) {
      const int j = filter::lowest_bit(c);
      if (rule[pair_index(block[j], block[j + 1])].matched) changed |= std::uint64_t{1} << j;
    }
    return changed;
  }
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    const PairReplacement& r = rule[pair_index(at[0], at[1])];
    out[0] = r.bytes[0];
    out[1] = r.bytes[1];
    out += r.size;
    return 2;
  }
  bool dense(std::uint64_t) const { return false; }
  void write_block(unsigned char*&, const unsigned char*, std::uint64_t) const {}
};

template <typename Masks, typename Candidates>
std::size_t scan(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const block_scan::Progress p = block_scan::run<Masks>(BlockRule<Candidates>{rule}, dst, src, n);
  return static_cast<std::size_t>(p.out - dst) + scan_plain(rule, p.out, src + p.done, n - p.done);
}

// The rule as the vector kernels take it.
constexpr vector_kernels::PairTables tables_of(const PairRule& rule) {
  vector_kernels::PairTables t{};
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
      t.size[k][trail] = r.matched ? r.size : vector_kernels::kUnmatched;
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

// A rule in both forms: the table of the plain scan and the block path, and the
// tables of the vector kernels.
struct Rule {
  PairRule pairs;
  vector_kernels::PairTables vectors;
};
constexpr Rule with_tables(const PairRule& pairs) { return {pairs, tables_of(pairs)}; }

// A vector kernel converts the most it can in whole vectors, and the plain scan the
// rest: the bytes left over at the end, less than a vector, or a last lead byte.
template <const Rule& kRule>
std::size_t kernel_then_plain(vector_kernels::PairKernel kernel, unsigned char* dst, const unsigned char* src,
                              std::size_t n) {
  const vector_kernels::Done done = kernel(kRule.vectors, dst, src, n);
  return done.written + scan_plain(kRule.pairs, dst + done.written, src + done.read, n - done.read);
}

// One menu at the active level: the vector kernels where the processor has them, the
// block path below them.
template <const Rule& kRule, typename Candidates>
std::size_t convert(unsigned char* dst, const unsigned char* src, std::size_t n) {
  switch (filter::active_level()) {
#if CHARCONV_HAS_AVX512
    case filter::VectorLevel::avx512:
      return kernel_then_plain<kRule>(vector_kernels::avx512_pair_rule, dst, src, n);
#endif
#if CHARCONV_HAS_AVX2
    case filter::VectorLevel::avx2:
      return kernel_then_plain<kRule>(vector_kernels::avx2_pair_rule, dst, src, n);
#endif
#if FILTER_HAS_SSE2
    case filter::VectorLevel::sse2:
      return scan<block_scan::Sse2Masks, Candidates>(kRule.pairs, dst, src, n);
#endif
    default:
      return scan<block_scan::PortableMasks, Candidates>(kRule.pairs, dst, src, n);
  }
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

// Candidates: the pair of a one-pair rule, or any pair that menu 14 may match.
template <std::uint16_t kPair>
struct PairAt {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) {
    return Masks::mask_equal(p, kPair >> 8) & Masks::mask_equal(p + 1, kPair & 0xFF);
  }
};
// Menu 14 matches every pair with the lead 0x81 it may, and 0x82 with a full-width
// digit, capital or small letter.
struct FullToHalfPairs {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) {
    const std::uint64_t alnum = Masks::mask_range(p + 1, 0x4F, 0x58) | Masks::mask_range(p + 1, 0x60, 0x79) |
                                Masks::mask_range(p + 1, 0x81, 0x9A);
    return Masks::mask_equal(p, kFirstLead) | (Masks::mask_equal(p, kLastLead) & alnum);
  }
};

}  // namespace

std::size_t delete_full_quotes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteFullQuotes, PairAt<kFullQuote>>(dst, src, n);
}
std::size_t delete_full_spaces(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteFullSpaces, PairAt<kFullSpace>>(dst, src, n);
}
std::size_t full_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullSpacesToFullUnderscores, PairAt<kFullSpace>>(dst, src, n);
}
std::size_t full_commas_to_half(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullCommasToHalf, PairAt<kFullComma>>(dst, src, n);
}
std::size_t full_underscores_to_half_commas(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullUnderscoresToHalfCommas, PairAt<kFullLowLine>>(dst, src, n);
}
std::size_t full_to_half(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kFullToHalf, FullToHalfPairs>(dst, src, n);
}

}  // namespace charconv
