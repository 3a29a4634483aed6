// The portable level's kernels: the scans of mask_scans.h over the plain loops of
// byte_masks.h, and the line work with the C library's memchr.

#include <cstring>

#include "mask_scans.h"
#include "portable/portable.h"

namespace kernels::portable {

namespace {
// The plain loops wrapped in a type, because a namespace cannot be a template argument and the
// scans of mask_scans.h take their masks as one.
struct Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) { return portable::mask_equal(p, value); }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return portable::mask_range(p, lo, hi);
  }
  static std::uint64_t mask_lead(const unsigned char* p) { return portable::mask_lead(p); }
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    portable::flip_case16(dst, src, lo, hi, keep);
  }
  static LineMasks line_masks(const unsigned char* p) { return portable::line_masks(p); }
};
}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::byte_rule<Masks>(rule, dst, src, n);
}
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::case_rule<Masks>(rule, dst, src, n);
}
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::pair_rule<Masks>(rule, dst, src, n);
}
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return mask_scans::raw_run<Masks>(text, n, lines);
}

Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return mask_scans::stage_lines<Masks>(dst, room, text, n);
}

// Writes the offset just past each LF, at most max of them. For "a\r\nb\r\n" the ends are 3 and 6.
// When no LF is left, the returned position is n, so an unfinished tail counts as scanned; when
// max is reached first, it is the last end found. Offsets are 32 bits wide, so n must fit in them.
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < n && count < max) {
    const void* lf = std::memchr(text + at, 0x0A, n - at);
    if (lf == nullptr) {
      at = n;
      break;
    }
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text) + 1;
    ends[count++] = static_cast<std::uint32_t>(at);
  }
  return {count, at};
}

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  constexpr std::size_t kBatch = 64;
  std::uint32_t ends[kBatch];
  unsigned char* out = dst;
  for (std::size_t at = 0; at < n;) {
    const std::size_t got = line_ends(run + at, n - at, ends, kBatch).count;
    if (got == 0) break;  // a run ends in an LF: never so
    std::size_t from = 0;
    for (std::size_t k = 0; k < got; ++k) {
      bool keeps_line_end = false;
      // The 2 leaves out the CR LF: a line from offset 10 to end 25 has a body of 13 bytes. A line
      // shorter than two bytes would make the unsigned size wrap.
      out += rule.line_body(out, run + at + from, ends[k] - from - 2, keeps_line_end);
      if (keeps_line_end) {
        *out++ = '\r';
        *out++ = '\n';
      }
      from = ends[k];
    }
    // The ends count from run + at, not from run, so at moves on by the last one and the next
    // batch of up to 64 lines begins at a line start.
    at += from;
  }
  return static_cast<std::size_t>(out - dst);
}

}  // namespace kernels::portable
