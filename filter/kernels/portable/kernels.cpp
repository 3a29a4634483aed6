// The portable level's kernels: the scans of mask_scans.h over the words of
// byte_masks.h, some of them word by word here, and the line work with the C
// library's memchr.

#include <cstring>

#include "mask_scans.h"
#include "portable/portable.h"

namespace kernels::portable {

using filter::kEndOfFileMark;

namespace {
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

namespace {
// A rule that changes most bytes of a text (ByteTables::changes_most): every byte goes
// through a table, with no search for the bytes it changes. A 64-byte block's trail
// bytes are found by its lead mask and copied as they are; each word's bytes are taken
// from the word by shifts, and each byte's row of the table chosen by its trail bit
// (ByteRule::by_trail).
Done byte_rule_dense(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + mask_scans::kSlack <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t trail = trail_bits(portable::mask_lead(block), carry);
    for (unsigned k = 0; k < 64; k += 8) {
      const std::uint64_t w = swar::load(block + k);
      const auto kept = static_cast<unsigned>(trail >> k);
      for (unsigned j = 0; j < 8; ++j) {
        const unsigned c = static_cast<unsigned>(w >> (8 * j)) & 0xFF;
        const Replacement& r = rule.by_trail[(kept >> j) & 1][c];
        std::memcpy(out, r.bytes, 2);
        out += r.size;
      }
    }
  }
  // The trail of a lead that ends the last block, copied as it is.
  if (carry != 0) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}
}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (rule.tables.changes_most) return byte_rule_dense(rule, dst, src, n);
  return mask_scans::byte_rule<Masks>(rule, dst, src, n);
}
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::case_rule<Masks>(rule, dst, src, n);
}
namespace {
// A pair rule as the block path takes it, with one test of the words for its two
// leads: every 0x81 or 0x82 that starts a character is a candidate, confirmed in the
// tables. Testing the trails by their ranges as well costs more word tests than the
// candidates they rule out cost lookups.
struct PairPolicy {
  const PairRule& rule;

  std::uint64_t changed(const unsigned char* block, std::uint64_t, std::uint64_t trail) const {
    const std::uint64_t leads = swar::mask64(block, [](std::uint64_t w) {
      return swar::range_lanes(w, kFirstLead, kFirstLead + 1);
    });
    std::uint64_t changed = 0;
    for (std::uint64_t c = leads & ~trail; c != 0; c &= c - 1) {
      const int j = lowest_bit(c);
      if (rule.tables.size[block[j] - kFirstLead][block[j + 1]] != kUnmatched) changed |= std::uint64_t{1} << j;
    }
    return changed;
  }
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    return mask_scans::PairPolicy<Masks>{rule}.emit(out, at);
  }
  bool dense() const { return false; }
  void write_block(unsigned char*&, const unsigned char*, std::uint64_t) const {}
};
}  // namespace

Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::run<Masks>(PairPolicy{rule}, dst, src, n);
}
// Word by word. The 0x1A is looked for first, with the C library's search, over a few
// KiB of blocks at a time; then most words of a text hold no byte below 0x0E and one
// test of their lanes passes over them, and a word that holds one has its LFs and CRs
// found without a branch and its LFs counted lane by lane. What the run is stays
// decided a 64-byte block at a time, as at the mask levels: it ends before the block
// where the first thing shows that is not a raw line.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  constexpr std::size_t kMarkWindow = 4096;
  const std::size_t blocks = n / 64 * 64;
  std::size_t run = 0;          // end of the last whole line accepted
  std::size_t clear = 0;        // the blocks before it hold no 0x1A
  std::uint64_t cr_before = 0;  // lane 0 set when the byte before the word is a CR
  for (std::size_t i = 0; i < blocks; i += 64) {
    if (i == clear) {
      const std::size_t end = blocks - i < kMarkWindow ? blocks : i + kMarkWindow;
      const void* mark = std::memchr(text + i, kEndOfFileMark, end - i);
      clear = mark == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - text) / 64 * 64;
      if (clear == i) return run;
    }
    std::uint64_t wrong = 0;      // lanes where an LF lacks its CR or a CR its LF
    std::uint64_t counts = 0;     // LFs lane by lane, at most 8 in each
    std::uint64_t last_lf = 0;    // the lanes of the last word with an LF
    std::size_t last_word = 0;    // and where that word starts
    for (std::size_t k = i; k < i + 64; k += 8) {
      const std::uint64_t w = swar::load(text + k);
      if (swar::below_lanes(w, 0x0E) == 0 && cr_before == 0) continue;
      // CR is LF ^ 0x07: the two tests share the low bits of the word ^ LF.
      const std::uint64_t y = w ^ swar::broadcast(0x0A);
      const std::uint64_t low = y & swar::kLow;
      const std::uint64_t lf = ~((low + swar::kLow) | y) & swar::kHigh;
      const std::uint64_t cr = ~(((low ^ swar::broadcast(0x07)) + swar::kLow) | y) & swar::kHigh;
      // Every LF must follow a CR, every CR must come before an LF.
      wrong |= lf ^ (cr << 8 | cr_before);
      cr_before = cr >> 56;
      counts += lf >> 7;
      last_lf = lf != 0 ? lf : last_lf;
      last_word = lf != 0 ? k : last_word;
    }
    if (wrong != 0) return run;
    if (i + 64 - run > filter::kLongestRawLine) {
      // Only the first line that ends in the block can be longer than a raw line.
      const void* lf = last_lf == 0 ? nullptr : std::memchr(text + i, 0x0A, 64);
      const std::size_t first_end = lf == nullptr ? i + 64 : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text) + 1;
      if (first_end - run > filter::kLongestRawLine) return run;
    }
    if (last_lf == 0) continue;
    run = last_word + 8 - static_cast<std::size_t>(__builtin_clzll(last_lf)) / 8;
    lines += static_cast<std::size_t>((counts * swar::kOnes) >> 56);
  }
  return run;
}

Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return mask_scans::stage_lines<Masks>(dst, room, text, n);
}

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
      out += rule.line_body(out, run + at + from, ends[k] - from - 2, keeps_line_end);
      if (keeps_line_end) {
        *out++ = '\r';
        *out++ = '\n';
      }
      from = ends[k];
    }
    at += from;
  }
  return static_cast<std::size_t>(out - dst);
}

}  // namespace kernels::portable
