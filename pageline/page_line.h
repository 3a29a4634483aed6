#pragma once
// The numbered line that PGLN_PUT writes and PGLN_CUT reads back: the page number, a
// comma, the line number (1 or 2), a comma, then the text of the chunk.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pageline {

// Reads a start number from a command-line argument: white space (0x09-0x0D, 0x20)
// skipped, then one optional sign, then decimal digits up to the first byte that is
// not one. No digit gives 0. A number too large for the result saturates, so that it
// still counts as above any limit (or, after a minus, below it).
std::int64_t parse_start_number(std::string_view text);

// "page,line," in front of the next chunk, two lines to a page. It is kept as text and
// advanced in place: the page grows by one every other chunk, digit by digit, so it
// never wraps and costs no formatting per line.
class PagePrefix {
 public:
  PagePrefix(std::uint64_t page, unsigned line);
  // The longest prefix: twenty digits of page, a comma, the line, a comma.
  static constexpr std::size_t kLongest = 23;
  std::string_view text() const { return {text_ + first_, kEnd - first_}; }
  void advance();

 private:
  // The digits stand right-aligned before ",L,"; 40 digits will not be reached.
  static constexpr std::size_t kDigits = 40;
  static constexpr std::size_t kEnd = kDigits + 3;
  char text_[kEnd];
  std::size_t first_;  // the first digit
};

// Copies the n bytes at src into dst without the single-byte characters up to and
// including the second single-byte comma (0x2C); double-byte characters are kept
// wherever they stand. Returns the length written, never more than n.
std::size_t strip_page_line(unsigned char* dst, const unsigned char* src, std::size_t n);

// The same for the body of a line, the n bytes before its line end, for lines whose
// line end is handled apart. keeps_line_end tells whether strip_page_line would have
// kept an LF after those bytes: when the second comma has been passed, or when the
// body ends in a lead byte, whose trail the LF would be.
std::size_t strip_line_body(unsigned char* dst, const unsigned char* src, std::size_t n, bool& keeps_line_end);

}  // namespace pageline
