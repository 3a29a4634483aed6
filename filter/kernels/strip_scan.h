#pragma once
// PGLN_CUT's runs of raw lines (each ends in CR LF), 64 bytes at a time from the start
// of a line, over the masks of one level: the LFs, commas and bytes of 0x80 and above
// of those 64 bytes give every line that ends among them, so that short lines (postal codes,
// say) cost a few bit steps each rather than a search and a call.
//
// A line whose second comma comes with no byte of 0x80 or above before it, so no lead
// byte, strips to the bytes after that comma, its CR LF kept; any other line goes to
// the rule's plain line_body. A level whose masks can pack the bytes they select writes all the lines
// it takes from 64 bytes in one store; the others copy them line by line.
//
// Each level instantiates Scan with a type of its own, in a file built with its own
// flags, so every instantiation is a symbol of its own. This header holds no inline
// function that is not a member of that template, and includes none, so that nothing
// built for a wider level is linked into the baseline code.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel_table.h"

namespace kernels::strip_scan {

// The bytes among 64 that are LF, comma, and 0x80 or above (every Shift-JIS lead
// byte among them): bit i for byte i.
struct StripMasks {
  std::uint64_t lf;
  std::uint64_t comma;
  std::uint64_t high;
};

// Masks supplies
//   static StripMasks masks(const unsigned char* p): those of the 64 bytes at p; where
//     lf is 0, comma and high may cover only the same first bytes of the 64, so that
//     a line whose second comma lies past them goes to the plain stripping;
// and, where the level packs bytes in one step,
//   static std::size_t pack(unsigned char* out, const unsigned char* p, std::uint64_t keep):
//     writes the bytes of the 64 at p that keep selects to out, in order, storing up
//     to 64 bytes at out, and returns how many it selects.
template <typename Masks>
class Scan {
 public:
  // The strip_raw_lines of kernel_table.h.
  static std::size_t raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
    unsigned char* out = dst;
    std::size_t s = 0;  // where the next line starts
    // Each step reads 128 bytes from s at the most and stores 64 from out at the most,
    // and out is never past s: stripping never lengthens a line.
    while (s + 128 <= n) {
      const unsigned char* const at = run + s;
      const StripMasks m = Masks::masks(at);
      if (m.lf != 0) {
        s += short_lines(rule, out, at, m);
        continue;
      }
      const std::size_t size = long_line(rule, out, at, m, n - s);
      if (size == 0) break;  // a run ends in an LF: never so
      s += size;
    }
    // The last lines, fewer than 128 bytes from s, one at a time.
    while (s < n) {
      const auto* end = static_cast<const unsigned char*>(std::memchr(run + s, '\n', n - s));
      if (end == nullptr) break;
      const std::size_t e = static_cast<std::size_t>(end - run) + 1;
      strip_plainly(rule, out, run + s, e - s);
      s = e;
    }
    return static_cast<std::size_t>(out - dst);
  }

 private:
  static constexpr std::uint64_t kAll = ~std::uint64_t{0};

  // The bits below place k, k at most 64.
  static std::uint64_t below(std::size_t k) { return k >= 64 ? kAll : (std::uint64_t{1} << k) - 1; }
  // The place of the lowest bit set, 64 for none.
  static std::size_t lowest(std::uint64_t bits) {
    return bits == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // One line of size bytes, its CR LF included, by the plain stripping: its body, and
  // the CR LF where that keeps them.
  static void strip_plainly(const StripRule& rule, unsigned char*& out, const unsigned char* line,
                            std::size_t size) {
    bool keeps_line_end = false;
    out += rule.line_body(out, line, size - 2, keeps_line_end);
    if (keeps_line_end) {
      *out++ = '\r';
      *out++ = '\n';
    }
  }

  // A line with no LF among the first 64 bytes at `at`, left bytes of the run from
  // there: its end by the C library's search, and its second comma, when no byte of
  // 0x80 or above comes before it, from the masks of those 64. Returns the line's size, or 0
  // when the run holds no LF after the 64 bytes.
  static std::size_t long_line(const StripRule& rule, unsigned char*& out, const unsigned char* at,
                               const StripMasks& m, std::size_t left) {
    const auto* end = static_cast<const unsigned char*>(std::memchr(at + 64, '\n', left - 64));
    if (end == nullptr) return 0;
    const std::size_t size = static_cast<std::size_t>(end - at) + 1;
    const std::uint64_t second = m.comma & (m.comma - 1);
    const std::size_t p = lowest(second);
    if (second != 0 && (m.high & below(p)) == 0) {
      std::memcpy(out, at + p + 1, size - p - 1);
      out += size - p - 1;
    } else {
      strip_plainly(rule, out, at, size);
    }
    return size;
  }

  // The lines that end among the 64 bytes at `at`, m their masks, m.lf not 0. Returns
  // the bytes they take, up to and including the last LF.
  //
  // The masks give each line's second comma without a loop over the lines: each line
  // is cut off at its LF, so that in the commas and LFs of the whole lines, taking a
  // line's start bit away from them borrows up to the first of its own marks and no
  // further. What is left of a mark after that is the first of its line: a comma,
  // or the LF of a line without one. The same again from each first comma gives the
  // second, and from each second comma its line's LF; between them lie the bytes the
  // line keeps.
  static std::size_t short_lines(const StripRule& rule, unsigned char*& out, const unsigned char* at,
                                 const StripMasks& m) {
    const std::uint64_t lf = m.lf;
    const std::size_t taken = 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    const std::uint64_t whole = below(taken);  // the bytes of the lines that end here
    const std::uint64_t starts = (lf << 1 | 1) & whole;
    const std::uint64_t comma = m.comma & whole;
    const std::uint64_t marks = comma | lf;
    // Each of these is within the one it is taken from, so an exclusive or takes it
    // away in one step.
    const std::uint64_t first = marks ^ (marks & (marks - starts));
    const std::uint64_t after_first = marks ^ first;
    const std::uint64_t second = (after_first ^ (after_first & (after_first - (first & comma)))) & comma;
    const std::uint64_t ends = lf ^ (lf & (lf - second));  // the LFs of the lines with a second comma
    const std::uint64_t kept = ((ends - second) ^ second) | ends;
    // The lines the masks cannot take: those without a second comma, and those with a
    // byte of 0x80 or above before it, which may make a comma a trail byte.
    const std::uint64_t plain = (lf ^ ends) | (m.high & (whole ^ kept));
    if (plain == 0) {
      write_kept(out, at, second, ends, kept);
      return taken;
    }
    std::uint64_t left = whole;  // the bytes of the lines not written yet
    for (std::uint64_t rest = plain; rest != 0; rest = plain & left) {
      // The first line to strip plainly, from `from` to after its LF at e - 1, and the
      // lines before it from the masks.
      const std::size_t x = lowest(rest);
      const std::uint64_t lfs_before = lf & below(x);
      const std::size_t from = lfs_before == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(lfs_before));
      const std::size_t e = lowest(lf & ~below(x)) + 1;
      const std::uint64_t lines = left & below(from);
      write_kept(out, at, second & lines, ends & lines, kept & lines);
      strip_plainly(rule, out, at + from, e - from);
      left &= ~below(e);
    }
    write_kept(out, at, second & left, ends & left, kept & left);
    return taken;
  }

  // Writes the kept bytes of the lines taken from the masks of the 64 bytes at `at`:
  // those after each second comma up to and including its line's LF.
  static void write_kept(unsigned char*& out, const unsigned char* at, std::uint64_t second, std::uint64_t ends,
                         std::uint64_t kept) {
    if constexpr (requires { Masks::pack(out, at, kept); }) {
      out += Masks::pack(out, at, kept);
    } else {
      for (; second != 0; second &= second - 1, ends &= ends - 1) {
        const std::size_t p = lowest(second);
        const std::size_t e = lowest(ends) + 1;
        // At most 63 kept, at most 127 bytes from `at`; most lines keep few.
        const std::size_t size = e - p - 1;
        std::memcpy(out, at + p + 1, 16);
        if (size > 16) std::memcpy(out + 16, at + p + 17, 48);
        out += size;
      }
    }
  }
};

}  // namespace kernels::strip_scan
