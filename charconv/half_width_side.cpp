// Menus 1-6, 17 and 18: rules for single-byte characters.

#include <array>
#include <cstdint>
#include <cstring>

#include "conversions.h"
#include "full_width.h"
#include "kernel_table.h"
#include "lead_byte.h"

namespace charconv {

namespace {

// What a rule writes for one single-byte character: nothing, one byte or two. Packed
// in four bytes, so that the two are stored in one move.
struct alignas(4) Replacement {
  std::uint8_t bytes[2] = {0, 0};
  std::uint8_t size = 0;
};
using ByteRule = std::array<Replacement, 256>;

constexpr int kDelete = -1;

// Builds the rule from a function that gives, for each byte, kDelete or the code to
// write (a code above 0xFF is a double-byte character, high byte first).
template <typename F>
consteval ByteRule make_rule(F code_for) {
  ByteRule rule{};
  for (int b = 0; b < 256; ++b) {
    const int code = code_for(static_cast<unsigned char>(b));
    Replacement& r = rule[static_cast<std::size_t>(b)];
    if (code == kDelete) {
      r.size = 0;
    } else if (code > 0xFF) {
      r = {{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}, 2};
    } else {
      r = {{static_cast<std::uint8_t>(code), 0}, 1};
    }
  }
  return rule;
}

// The plain scan: one character at a time from the first byte.
std::size_t scan_plain(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = src[i];
    if (filter::is_lead_byte(c)) {
      *out++ = c;
      if (i + 1 == n) break;
      *out++ = src[i + 1];
      i += 2;
      continue;
    }
    const Replacement& r = rule[c];
    if (r.size == 2) {
      out[0] = r.bytes[0];
      out[1] = r.bytes[1];
    } else if (r.size == 1) {
      out[0] = r.bytes[0];
    }
    out += r.size;
    ++i;
  }
  return static_cast<std::size_t>(out - dst);
}

// The rule as the kernels take it (filter/kernels/rules.h), prepared while compiling, with
// what the rule's author knows of the texts it meets.
enum class Texts { any, rare_in_lists, changes_most };
constexpr kernels::ByteTables tables_of(const ByteRule& rule, Texts texts) {
  kernels::ByteTables t{};
  t.changes_rare_bytes = texts == Texts::rare_in_lists;
  t.changes_most = texts == Texts::changes_most;
  for (std::size_t b = 0; b < 256; ++b) {
    t.first[b] = rule[b].bytes[0];
    t.second[b] = rule[b].bytes[1];
    t.size[b] = rule[b].size;
    if (rule[b].size == 2) t.widens = true;
  }
  return t;
}

// A rule in both forms: the table of the plain scan, and the rule prepared for the
// kernels of every level.
struct Rule {
  ByteRule bytes;
  kernels::ByteRule prepared;
};
constexpr Rule with_tables(const ByteRule& bytes, Texts texts = Texts::any) {
  return {bytes, kernels::prepare(tables_of(bytes, texts))};
}

constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kComma = 0x2C;
constexpr unsigned char kLowLine = 0x5F;

constexpr Rule kDeleteHalfQuotes =
    with_tables(make_rule([](unsigned char c) { return c == kQuote ? kDelete : int{c}; }));
constexpr Rule kDeleteHalfSpaces =
    with_tables(make_rule([](unsigned char c) { return c == kSpace ? kDelete : int{c}; }), Texts::rare_in_lists);
constexpr Rule kHalfSpacesToFullUnderscores =
    with_tables(make_rule([](unsigned char c) { return c == kSpace ? int{full_width_code(kLowLine)} : int{c}; }),
                Texts::rare_in_lists);
constexpr Rule kHalfToFull =
    with_tables(make_rule([](unsigned char c) { return int{full_width_code(c)}; }), Texts::changes_most);
constexpr Rule kHalfCommasToFull = with_tables(make_rule(
    [](unsigned char c) { return c == kComma ? int{full_width_code(kComma)} : int{c}; }));
// Quoting is not parsed: every double quote goes, and a comma stays a half-width comma
// even inside quotes.
constexpr Rule kCsvToFullDelimited = with_tables(make_rule([](unsigned char c) {
                                                   if (c == kQuote) return kDelete;
                                                   if (c == kComma) return int{c};
                                                   return int{full_width_code(c)};
                                                 }),
                                                 Texts::changes_most);
constexpr Rule kUpperToLower =
    with_tables(make_rule([](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : int{c}; }));
constexpr Rule kLowerToUpper =
    with_tables(make_rule([](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20 : int{c}; }));

static_assert(kUpperToLower.prepared.flips_case && kLowerToUpper.prepared.flips_case);
#if FILTERS_HAS_AVX2
// The widening rules take the AVX2 kernel's one lookup for each row (avx2/rows.h).
static_assert(kHalfSpacesToFullUnderscores.prepared.avx2.packed && kHalfToFull.prepared.avx2.packed &&
              kHalfCommasToFull.prepared.avx2.packed && kCsvToFullDelimited.prepared.avx2.packed);
#endif

// The kernel of the active level converts the most it can, and the plain scan the
// rest: the bytes left over at the end, less than a vector, or a last lead byte.
template <const Rule& kRule>
std::size_t convert(unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = kernels::active().byte_rule(kRule.prepared, dst, src, n);
  return done.written + scan_plain(kRule.bytes, dst + done.written, src + done.read, n - done.read);
}

// Case mapping, which keeps the length, by the case kernel of the active level.
template <const Rule& kRule>
std::size_t convert_case(unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = kernels::active().case_rule(kRule.prepared, dst, src, n);
  return done.written + scan_plain(kRule.bytes, dst + done.written, src + done.read, n - done.read);
}

}  // namespace

std::size_t delete_half_quotes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteHalfQuotes>(dst, src, n);
}
std::size_t delete_half_spaces(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteHalfSpaces>(dst, src, n);
}
std::size_t half_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfSpacesToFullUnderscores>(dst, src, n);
}
std::size_t half_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfToFull>(dst, src, n);
}
std::size_t half_commas_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfCommasToFull>(dst, src, n);
}
std::size_t csv_to_full_delimited(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kCsvToFullDelimited>(dst, src, n);
}
std::size_t ascii_upper_to_lower(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert_case<kUpperToLower>(dst, src, n);
}
std::size_t ascii_lower_to_upper(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert_case<kLowerToUpper>(dst, src, n);
}

}  // namespace charconv
