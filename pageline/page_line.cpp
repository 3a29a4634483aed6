/*
 * Reads start numbers, keeps the "page,line," prefix as text, and strips such fields off again.
 * Both strip functions share one scan, which takes a lead byte and the byte after it as a pair, so
 * that the second is never counted as a comma.
 */
#include "page_line.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "lead_byte.h"

namespace pageline {

std::int64_t parse_start_number(std::string_view text) {
  std::size_t i = 0;
  auto is_space = [](unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); };
  while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. Once value is kMax, further
    // digits leave it there, and its negation still fits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

PagePrefix::PagePrefix(std::uint64_t page, unsigned line) {
  char digits[24];
  const auto n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, page).ptr - digits);
  first_ = kDigits - n;
  std::memcpy(text_ + first_, digits, n);
  text_[kDigits] = ',';
  text_[kDigits + 1] = static_cast<char>('0' + line);
  text_[kDigits + 2] = ',';
}

void PagePrefix::advance() {
  char& line = text_[kDigits + 1];
  if (line == '1') {
    line = '2';
    return;
  }
  line = '1';
  // Page 1999 becomes 2000: the nines turn to 0 from the right, then the digit before them grows.
  // Page 999 has no such digit, so a 1 goes in front and first_ moves left.
  std::size_t i = kDigits;
  while (i > first_ && text_[i - 1] == '9') text_[--i] = '0';
  if (i > first_) {
    ++text_[i - 1];
  } else {
    text_[--first_] = '1';
  }
}

namespace {

struct Stripped {
  std::size_t size;
  bool past_fields;    // the second comma was reached
  bool ends_in_lead;   // the text ends in a lead byte before the second comma
};

Stripped strip(unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  int commas = 0;
  std::size_t i = 0;
  while (i < n && commas < 2) {
    const unsigned char c = src[i];
    if (filter::is_lead_byte(c)) {
      *out++ = c;
      // A lead byte at the very end has no trail to copy; it is kept, and src is not read past n.
      if (i + 1 == n) return {static_cast<std::size_t>(out - dst), false, true};
      *out++ = src[i + 1];
      i += 2;
      continue;
    }
    if (c == ',') ++commas;
    ++i;
  }
  // From the second comma on, every byte is copied as it is.
  std::memcpy(out, src + i, n - i);
  return {static_cast<std::size_t>(out - dst) + (n - i), commas == 2, false};
}

}  // namespace

std::size_t strip_page_line(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return strip(dst, src, n).size;
}

std::size_t strip_line_body(unsigned char* dst, const unsigned char* src, std::size_t n, bool& keeps_line_end) {
  const Stripped s = strip(dst, src, n);
  // Before the second comma an LF would be dropped like any single-byte character, unless a lead
  // byte takes it as its trail.
  keeps_line_end = s.past_fields || s.ends_in_lead;
  return s.size;
}

}  // namespace pageline
