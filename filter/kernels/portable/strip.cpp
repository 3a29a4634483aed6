// PGLN_CUT's runs of raw lines in plain C++: the scan of strip_scan.h over masks made
// a 64-bit word at a time (byte_masks.h, portable::swar).

#include <cstdint>

#include "byte_masks.h"
#include "portable/portable.h"
#include "strip_scan.h"

namespace kernels::portable {

namespace {

struct Strip {
  // The lanes' bit 7s as 8 bits, bit i for byte i.
  static std::uint64_t bits(std::uint64_t lanes) { return swar::bits(lanes); }

  // The LF and comma masks a word at a time. Where no byte of the 64 is 0x80 or above,
  // as in most numbered lists, a lane is the value's when adding 0x7F to it ^ the value
  // does not carry into its bit 7.
  static strip_scan::StripMasks masks(const unsigned char* p) {
    std::uint64_t w[8];
    std::uint64_t any = 0;
    for (unsigned k = 0; k < 8; ++k) {
      w[k] = swar::load(p + 8 * k);
      any |= w[k];
    }
    strip_scan::StripMasks m{0, 0, 0};
    if ((any & swar::kHigh) == 0) {
      for (unsigned k = 0; k < 8; ++k) {
        m.lf |= bits(~((w[k] ^ swar::broadcast('\n')) + swar::kLow) & swar::kHigh) << (8 * k);
        m.comma |= bits(~((w[k] ^ swar::broadcast(',')) + swar::kLow) & swar::kHigh) << (8 * k);
      }
      return m;
    }
    return with_high_bytes(p);
  }

  // The same where some byte is 0x80 or above, the high bytes found too, out of the
  // loop over the blocks, which it would only crowd. 64 bytes without an LF are the
  // start of a long line, whose second comma, when among its first 24 bytes (a page
  // number of 20 digits, the line and two commas), the masks of those alone give;
  // whether they hold an LF is asked of the lanes before any bits are gathered.
  [[gnu::noinline]] static strip_scan::StripMasks with_high_bytes(const unsigned char* p) {
    std::uint64_t w[8];
    std::uint64_t lf[8];
    std::uint64_t any_lf = 0;
    for (unsigned k = 0; k < 8; ++k) {
      w[k] = swar::load(p + 8 * k);
      lf[k] = swar::equal_lanes(w[k], '\n');
      any_lf |= lf[k];
    }
    strip_scan::StripMasks m{0, 0, 0};
    const unsigned words = any_lf != 0 ? 8 : 3;
    for (unsigned k = 0; k < words; ++k) {
      m.lf |= bits(lf[k]) << (8 * k);
      m.comma |= bits(swar::equal_lanes(w[k], ',')) << (8 * k);
      m.high |= bits(w[k] & swar::kHigh) << (8 * k);
    }
    return m;
  }
};

}  // namespace

std::size_t strip_raw_lines(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n) {
  return strip_scan::Scan<Strip>::raw_lines(rule, dst, run, n);
}

}  // namespace kernels::portable
