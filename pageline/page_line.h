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

// The page and line numbers of the next chunk, two lines to a page. The page counter
// only grows (by one every other chunk), so 64 bits never run out.
struct PageLine {
  std::uint64_t page;
  unsigned line;  // 1 or 2

  void advance() {
    if (line == 1) {
      line = 2;
    } else {
      line = 1;
      ++page;
    }
  }
};

// Room for the longest prefix: 20 digits of page, comma, line digit, comma.
inline constexpr std::size_t kPrefixCapacity = 24;

// Writes "page,line," into dst and returns its length.
std::size_t format_prefix(char* dst, PageLine at);

// Copies the n bytes at src into dst without the single-byte characters up to and
// including the second single-byte comma (0x2C); double-byte characters are kept
// wherever they stand. Returns the length written, never more than n.
std::size_t strip_page_line(unsigned char* dst, const unsigned char* src, std::size_t n);

}  // namespace pageline
