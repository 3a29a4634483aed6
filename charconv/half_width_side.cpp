// Menus 1-6, 17 and 18: rules for single-byte characters, run by one scan.

#include <array>
#include <cstdint>

#include "conversions.h"
#include "filter.h"
#include "full_width.h"

namespace charconv {

namespace {

// What a rule writes for one single-byte character: nothing, one byte or two.
struct Replacement {
  std::uint8_t size = 0;
  std::uint8_t bytes[2] = {0, 0};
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
      r = {2, {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}};
    } else {
      r = {1, {static_cast<std::uint8_t>(code), 0}};
    }
  }
  return rule;
}

std::size_t scan(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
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

constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kComma = 0x2C;
constexpr unsigned char kLowLine = 0x5F;

constexpr ByteRule kDeleteHalfQuotes =
    make_rule([](unsigned char c) { return c == kQuote ? kDelete : int{c}; });
constexpr ByteRule kDeleteHalfSpaces =
    make_rule([](unsigned char c) { return c == kSpace ? kDelete : int{c}; });
constexpr ByteRule kHalfSpacesToFullUnderscores = make_rule(
    [](unsigned char c) { return c == kSpace ? int{full_width_code(kLowLine)} : int{c}; });
constexpr ByteRule kHalfToFull = make_rule([](unsigned char c) { return int{full_width_code(c)}; });
constexpr ByteRule kHalfCommasToFull = make_rule(
    [](unsigned char c) { return c == kComma ? int{full_width_code(kComma)} : int{c}; });
// Quoting is not parsed: every double quote goes, and a comma stays a half-width comma
// even inside quotes.
constexpr ByteRule kCsvToFullDelimited = make_rule([](unsigned char c) {
  if (c == kQuote) return kDelete;
  if (c == kComma) return int{c};
  return int{full_width_code(c)};
});
constexpr ByteRule kUpperToLower =
    make_rule([](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : int{c}; });
constexpr ByteRule kLowerToUpper =
    make_rule([](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20 : int{c}; });

}  // namespace

std::size_t delete_half_quotes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kDeleteHalfQuotes, dst, src, n);
}
std::size_t delete_half_spaces(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kDeleteHalfSpaces, dst, src, n);
}
std::size_t half_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kHalfSpacesToFullUnderscores, dst, src, n);
}
std::size_t half_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kHalfToFull, dst, src, n);
}
std::size_t half_commas_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kHalfCommasToFull, dst, src, n);
}
std::size_t csv_to_full_delimited(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kCsvToFullDelimited, dst, src, n);
}
std::size_t ascii_upper_to_lower(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kUpperToLower, dst, src, n);
}
std::size_t ascii_lower_to_upper(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return scan(kLowerToUpper, dst, src, n);
}

}  // namespace charconv
