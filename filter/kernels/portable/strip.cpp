// PGLN_CUT's runs of raw lines in plain C++: the scan of strip_scan.h over masks made
// a 64-bit word at a time (byte_masks.h, portable::swar).

#include <cstdint>

#include "byte_masks.h"
#include "portable/portable.h"
#include "strip_scan.h"

namespace kernels::portable {

namespace {

struct Strip {
  // The LF and comma masks a word at a time, and the bytes of 0x80 and above, rare
  // before a line's second comma, only where a word holds one. 64 bytes without an LF
  // are the start of a long line, whose second comma, when among its first 32 bytes,
  // the masks of those alone give.
  static strip_scan::StripMasks masks(const unsigned char* p) {
    strip_scan::StripMasks m{0, 0, 0};
    std::uint64_t high = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint64_t w = swar::load(p + 8 * k);
      m.lf |= std::uint64_t{swar::bits(swar::equal_lanes(w, '\n'))} << (8 * k);
      m.comma |= std::uint64_t{swar::bits(swar::equal_lanes(w, ','))} << (8 * k);
      high |= w;
    }
    for (unsigned k = 4; k < 8; ++k) m.lf |= std::uint64_t{swar::bits(swar::equal_lanes(swar::load(p + 8 * k), '\n'))} << (8 * k);
    unsigned words = 4;
    if (m.lf != 0) {
      for (unsigned k = 4; k < 8; ++k) {
        const std::uint64_t w = swar::load(p + 8 * k);
        m.comma |= std::uint64_t{swar::bits(swar::equal_lanes(w, ','))} << (8 * k);
        high |= w;
      }
      words = 8;
    }
    if ((high & swar::kHigh) != 0) {
      for (unsigned k = 0; k < words; ++k) m.high |= std::uint64_t{swar::bits(swar::load(p + 8 * k) & swar::kHigh)} << (8 * k);
    }
    return m;
  }
};

}  // namespace

std::size_t strip_lines_from_masks(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  return strip_scan::Scan<Strip>::raw_lines(rule, dst, run, n);
}

}  // namespace kernels::portable
