// PGLN_CUT's runs of raw lines with SSE2, 64 bytes at a time from the start of a line,
// as the AVX2 level does it: the LFs, commas and lead-class bytes of those 64 bytes
// give every line that ends among them, so that short lines (postal codes, say) cost
// a few bit steps each rather than a search and a call. A line whose second comma
// comes with no lead-class byte before it is the bytes after that comma, its CR LF
// kept, copied as 64 bytes; any other line goes to the rule's plain line_body.

#include <cstdint>
#include <cstring>

#include "byte_masks.h"
#include "sse2/sse2.h"

namespace kernels::sse2 {

namespace {

// The bits below place k, k at most 64.
std::uint64_t below(std::size_t k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; }

// One line by the plain stripping: its body, the n bytes before its CR LF, and the CR
// LF where that keeps them.
void strip_plainly(const StripRule& rule, unsigned char*& out, const unsigned char* line, std::size_t n) {
  bool keeps_line_end = false;
  out += rule.line_body(out, line, n, keeps_line_end);
  if (keeps_line_end) {
    *out++ = '\r';
    *out++ = '\n';
  }
}

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  unsigned char* out = dst;
  std::size_t s = 0;  // where the next line starts
  // Each step reads 128 bytes from s at the most and stores 64 from out at the most,
  // and out is never past s: stripping never lengthens a line.
  while (s + 128 <= n) {
    const unsigned char* const at = run + s;
    std::uint64_t lf = mask_equal(at, '\n');
    const std::uint64_t comma = mask_equal(at, ',');
    const std::uint64_t lead = mask_lead(at);
    if (lf == 0) {
      // A line longer than 64 bytes: its end by the C library's search.
      const auto* end = static_cast<const unsigned char*>(std::memchr(at + 64, '\n', n - s - 64));
      if (end == nullptr) break;  // a run ends in an LF: never so
      const std::size_t e = static_cast<std::size_t>(end - at) + 1;
      const std::uint64_t second = comma & (comma - 1);
      const std::size_t p = second == 0 ? 64 : static_cast<std::size_t>(lowest_bit(second));
      if (second != 0 && (lead & below(p)) == 0) {
        std::memcpy(out, at + p + 1, e - p - 1);
        out += e - p - 1;
      } else {
        strip_plainly(rule, out, at, e - 2);
      }
      s += e;
      continue;
    }
    std::size_t from = 0;  // the start of the line, from at
    for (; lf != 0; lf &= lf - 1) {
      const std::size_t e = static_cast<std::size_t>(lowest_bit(lf)) + 1;  // after its LF
      const std::uint64_t line = below(e) & ~below(from);
      std::uint64_t commas = comma & line;
      commas &= commas - 1;
      const std::size_t p = commas == 0 ? 64 : static_cast<std::size_t>(lowest_bit(commas));
      if (commas != 0 && (lead & line & below(p)) == 0) {
        std::memcpy(out, at + p + 1, 64);  // the bytes after the second comma, at most 63
        out += e - p - 1;
      } else {
        strip_plainly(rule, out, at + from, e - from - 2);
      }
      from = e;
    }
    s += from;
  }
  // The last lines, fewer than 128 bytes from s, one at a time.
  while (s < n) {
    const auto* end = static_cast<const unsigned char*>(std::memchr(run + s, '\n', n - s));
    if (end == nullptr) break;
    const std::size_t e = static_cast<std::size_t>(end - run) + 1;
    strip_plainly(rule, out, run + s, e - s - 2);
    s = e;
  }
  return static_cast<std::size_t>(out - dst);
}

}  // namespace kernels::sse2
