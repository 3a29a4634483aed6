#pragma once
// The scans of the levels whose kernels are masks of 64 bytes (byte_masks.h): the
// portable loops and SSE2. Each is a template over the masks of one level, built once
// in that level's folder (portable/, sse2/).
//
// The block path of the conversions: 64 bytes at a time, the bytes that a rule
// changes are found by masks, the bytes between them are copied in runs, and only the
// changed ones are written one by one. It stops short of the end of the source and
// leaves the rest, from a character boundary, to the conversion's plain scan.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_masks.h"
#include "kernel_table.h"

namespace kernels::mask_scans {

// Source bytes that must follow a block for it to be taken: the masks of pair rules
// read one byte past the block, and the short copies below store whole groups of 16
// bytes, which stays inside the room that the destination has for the rest.
inline constexpr std::size_t kSlack = 80;

inline void copy_run(unsigned char* out, const unsigned char* from, std::size_t len) {
  if (len <= 16) {
    std::memcpy(out, from, 16);  // one 16-byte load and store
  } else {
    std::memcpy(out, from, len);
  }
}

// A run between changed bytes in the blocks that have kWideSlack source bytes from
// their start: two 16-byte moves take a run of up to 32 bytes without a call or a
// branch on its length; a longer run is copied whole instead (a rule of rare bytes has
// mostly such runs, and the moves before the copy would be lost work). The moves read
// and store at most 32 bytes from a run's start, which lies before the block's last
// byte, and the destination has room for the rest as for the short copies.
inline constexpr std::size_t kWideSlack = 96;
inline void copy_wide_run(unsigned char* out, const unsigned char* from, std::size_t len) {
  if (len > 32) {
    std::memcpy(out, from, len);
  } else {
    std::memcpy(out, from, 32);
  }
}

// One block of run's path, at i.
template <typename Masks, bool kWide, typename Policy>
inline void run_block(const Policy& policy, unsigned char*& out, const unsigned char* src, std::size_t& pos,
                      std::size_t i, std::uint64_t& carry) {
  const unsigned char* block = src + i;
  const std::uint64_t lead = Masks::mask_lead(block);
  const std::uint64_t trail = trail_bits(lead, carry);
  std::uint64_t changed = policy.changed(block, lead, trail);
  if (changed == 0) return;
  do {
    const std::size_t at = i + static_cast<std::size_t>(lowest_bit(changed));
    if constexpr (kWide) {
      copy_wide_run(out, src + pos, at - pos);
    } else {
      copy_run(out, src + pos, at - pos);
    }
    out += at - pos;
    pos = at + policy.emit(out, src + at);
    changed &= changed - 1;
  } while (changed != 0);
}

// Runs the block path. Policy supplies:
//   std::uint64_t changed(const unsigned char* block, std::uint64_t lead,
//     std::uint64_t trail): the bytes of the block that start a character the rule
//     changes, given the lead-class bytes and the trail bytes of the block;
//   std::size_t emit(unsigned char*& out, const unsigned char* at): writes what the
//     rule writes for the character at `at` (storing up to two bytes, though it may
//     count fewer) and returns the source bytes that character takes.
template <typename Masks, typename Policy>
Done run(const Policy& policy, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t pos = 0;  // first source byte not written yet
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + kWideSlack <= n; i += 64) run_block<Masks, true>(policy, out, src, pos, i, carry);
  for (; i + kSlack <= n; i += 64) run_block<Masks, false>(policy, out, src, pos, i, carry);
  // The character that straddles the last block: written whole already when the rule
  // changed it (pos is past i then), or copied here with its trail.
  const std::size_t resume = pos > i ? pos : i + static_cast<std::size_t>(carry);
  if (resume > pos) {
    std::memcpy(out, src + pos, resume - pos);
    out += resume - pos;
  }
  return {resume, static_cast<std::size_t>(out - dst)};
}

// The bytes among 64 in one of the ranges.
template <typename Masks>
std::uint64_t in_ranges(const unsigned char* p, const ByteRange* ranges, int count) {
  std::uint64_t m = 0;
  for (int k = 0; k < count; ++k) {
    m |= ranges[k].lo == ranges[k].hi ? Masks::mask_equal(p, ranges[k].lo) : Masks::mask_range(p, ranges[k].lo, ranges[k].hi);
  }
  return m;
}

// A single-byte rule: the bytes it changes (single-byte values, never lead bytes) by
// their ranges, and a trail byte is never changed.
template <typename Masks>
struct BytePolicy {
  const ByteRule& rule;

  std::uint64_t changed(const unsigned char* block, std::uint64_t, std::uint64_t trail) const {
    return in_ranges<Masks>(block, rule.changed, rule.ranges) & ~trail;
  }
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    const Replacement& r = rule.packed[*at];
    std::memcpy(out, r.bytes, 2);
    out += r.size;
    return 1;
  }
};

// A pair rule: the bytes that may start a pair it matches, by the lead's value and the
// ranges of the trails it matches after that lead; each is confirmed in the tables.
template <typename Masks>
struct PairPolicy {
  const PairRule& rule;

  std::uint64_t changed(const unsigned char* block, std::uint64_t lead, std::uint64_t trail) const {
    std::uint64_t candidates = 0;
    for (unsigned k = 0; k < 2; ++k) {
      const PairRule::Trails& trails = rule.trails[k];
      if (!trails.any && trails.ranges == 0) continue;
      const std::uint64_t at_lead = Masks::mask_equal(block, static_cast<unsigned char>(kFirstLead + k));
      candidates |= trails.any ? at_lead : at_lead & in_ranges<Masks>(block + 1, trails.range, trails.ranges);
    }
    std::uint64_t changed = 0;
    for (std::uint64_t c = candidates & lead & ~trail; c != 0; c &= c - 1) {
      const int j = lowest_bit(c);
      if (rule.tables.size[block[j] - kFirstLead][block[j + 1]] != kUnmatched) changed |= std::uint64_t{1} << j;
    }
    return changed;
  }
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    const unsigned lead = at[0] - kFirstLead;
    out[0] = rule.tables.first[lead][at[1]];
    out[1] = rule.tables.second[lead][at[1]];
    out += rule.tables.size[lead][at[1]];
    return 2;
  }
};

template <typename Masks>
Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return run<Masks>(BytePolicy<Masks>{rule}, dst, src, n);
}

template <typename Masks>
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return run<Masks>(PairPolicy<Masks>{rule}, dst, src, n);
}

// Case mapping keeps the length, so whole groups of 16 bytes are mapped in place: the
// letters of the rule's one range that are not trail bytes get bit 0x20 flipped.
template <typename Masks>
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const unsigned char lo = rule.changed[0].lo;
  const unsigned char hi = rule.changed[0].hi;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + 64 <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t trail = trail_bits(Masks::mask_lead(block), carry);
    for (unsigned k = 0; k < 4; ++k) {
      Masks::flip_case16(dst + i + 16 * k, block + 16 * k, lo, hi, static_cast<unsigned>(trail >> (16 * k)) & 0xFFFF);
    }
  }
  // A trail byte that the last block's lead leaves for the rest.
  if (carry != 0 && i < n) {
    dst[i] = src[i];
    ++i;
  }
  return {i, i};
}

// The scan of raw_run (kernel_table.h), from the LineMasks of 64 bytes.
template <typename Masks>
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  std::size_t run = 0;          // end of the last whole line accepted
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    const LineMasks masks = Masks::line_masks(text + i);
    const std::uint64_t lf = masks.lf;
    const std::uint64_t cr = masks.cr;
    // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
    if (lf != (cr << 1 | cr_before) || masks.eof_mark) return run;
    cr_before = cr >> 63;
    if (lf == 0) {
      if (i + 64 - run > filter::kLongestRawLine) return run;
      continue;
    }
    // Only the first line that ends in the block can be longer than the block.
    if (i + static_cast<std::size_t>(lowest_bit(lf)) + 1 - run > filter::kLongestRawLine) return run;
    run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    lines += static_cast<std::size_t>(bit_count(lf));
  }
  return run;
}

// The copy of stage_lines (kernel_table.h), from the LineMasks of 64 bytes.
//
// A block of 64 bytes is copied in the pieces between its line ends and lone CRs: a
// lone CR is left out, an LF goes out as CR LF, and the bytes between go as they are.
// The CR of a CR LF is left out by the length of the piece before its LF, so that a
// line with its CR and one without take the same steps: where they come at random, as
// in a list put together from several, a branch on which it is would be missed at
// every other line. Each piece is copied as 64 bytes, a fixed size the compiler makes
// a few vector moves of, and only its own length is kept: the copy reads at most 127
// bytes past the block's start and stores at most 64 past what it keeps, which the
// loop's bounds allow for.
//
// It calls no inline function of a shared header, only Masks::line_masks, so that a
// wider level may take it too (avx2/lines.cpp): its instantiation there is a symbol of
// its own, built with that level's flags, and nothing of it reaches baseline code.
//
// A block with no CR and more than two LFs (postal codes, numbers, empty lines of an
// LF list) is widened whole instead, a CR before each LF, with one test of a line's
// length, that of the first line that ends in the block: the pieces between its LFs
// would take a step each. Whether a text's blocks are tested for that is chosen once
// from its first block (more than two LFs in it), since the test cost a list of a
// record a line 2-4 %. A level whose masks can widen it themselves
// (Masks::stage_dense(to, block, lf), storing up to 128 bytes at to and giving the
// count it widened to) does; the others widen it a word of 8 bytes at a time
// (widen_words). The count of LFs comes from what the widening wrote, with no bit
// count, which baseline x86-64 code makes a call of the C runtime.
//
// The 64 bytes of block with a CR before each LF of lf (bit k for byte k), stored at
// to, up to 128 bytes: each word of 8 is stored as it is, and again from each of its
// LFs one byte further on, with the CR before it. (A template over the level's masks,
// like the staging, so that each level's copy stays its own.)
// For each set of LFs among 8 bytes (bit k for byte k), the byte shuffle that widens
// the 8 bytes with a CR before each LF, for a level with 16-byte shuffles: lanes 0-7 of
// its source take the bytes and lane 8 a CR; the lanes past the widened bytes take
// 0x80, which a shuffle makes 0.
struct Widenings {
  alignas(16) unsigned char lanes[256][16];
};
inline constexpr Widenings kWidenings = [] {
  Widenings w{};
  for (unsigned lfs = 0; lfs < 256; ++lfs) {
    unsigned to = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((lfs >> b & 1) != 0) w.lanes[lfs][to++] = 8;
      w.lanes[lfs][to++] = static_cast<unsigned char>(b);
    }
    while (to < 16) w.lanes[lfs][to++] = 0x80;
  }
  return w;
}();

template <typename Masks>
std::size_t widen_words(unsigned char* to, const unsigned char* block, std::uint64_t lf) {
  unsigned char* const start = to;
  for (unsigned k = 0; k < 64; k += 8) {
    std::uint64_t word;  // byte j of the block's word in bits 8j
    std::memcpy(&word, block + k, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const auto store = [](unsigned char* at, std::uint64_t w) {
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      std::memcpy(at, &w, 8);
    };
    store(to, word);
    unsigned placed = 0;  // the byte of the word stored at `to`
    for (auto lfs = static_cast<unsigned>(lf >> k & 0xFF); lfs != 0; lfs &= lfs - 1) {
      const auto at = static_cast<unsigned>(__builtin_ctz(lfs));
      to += at - placed;
      *to++ = 0x0D;
      store(to, word >> (8 * at));
      placed = at;
    }
    to += 8 - placed;
  }
  return static_cast<std::size_t>(to - start);
}

// (kDense: the text was taken for lines of a few words, whose blocks may be widened
// whole; a list of a record a line never takes the test.)
template <typename Masks, bool kDense>
Staged stage_lines_as(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  Staged done;           // after the last whole line
  std::size_t out = 0;   // bytes written, those of the line under way included
  std::size_t from = 0;  // the next byte of text to copy
  std::size_t i = 0;
  // A block writes at most 128 bytes: 64, and a CR before each LF.
  for (; i + 128 <= n && out + 128 <= room; i += 64) {
    const LineMasks masks = Masks::line_masks(text + i);
    if (masks.eof_mark) break;  // the line with the 0x1A, and those before it in the block, go byte by byte
    // The block before left no piece behind (from is i), and with no CR in the block
    // no CR of a CR LF is left out.
    const std::uint64_t past_first = masks.lf & (masks.lf - 1);
    if (kDense && masks.cr == 0 && (past_first & (past_first - 1)) != 0) {
      const auto first = static_cast<std::size_t>(__builtin_ctzll(masks.lf));
      if (out + first + 2 - done.size > filter::kLongestRawLine) return done;
      std::size_t wrote = 0;
      if constexpr (requires { Masks::stage_dense(dst, text, masks.lf); }) {
        wrote = Masks::stage_dense(dst + out, text + i, masks.lf);
      } else {
        wrote = widen_words<Masks>(dst + out, text + i, masks.lf);
      }
      const std::size_t lfs = wrote - 64;
      const std::size_t last = 63 - static_cast<std::size_t>(__builtin_clzll(masks.lf));
      done = {out + last + lfs + 1, i + last + 1, done.lines + lfs};
      out += 64 + lfs;
      from = i + 64;
      continue;
    }
    // The CRs right before an LF, the block's last byte before the next block's first.
    const std::uint64_t lf_after = masks.lf >> 1 | std::uint64_t{text[i + 64] == 0x0A} << 63;
    const std::uint64_t cr_of_crlf = masks.cr & lf_after;
    for (std::uint64_t marks = masks.lf | (masks.cr & ~lf_after); marks != 0; marks &= marks - 1) {
      const auto bit = static_cast<unsigned>(__builtin_ctzll(marks));
      const std::size_t at = i + bit;
      std::memcpy(dst + out, text + from, 64);
      if ((masks.cr >> bit & 1) != 0) {  // a lone CR is left out
        out += at - from;
        from = at + 1;
        continue;
      }
      // The piece up to the LF without the CR before it, then CR LF. A CR LF whose CR
      // ends the block before had its CR left out of that block's last piece.
      out += at - from - static_cast<std::size_t>((cr_of_crlf << 1) >> bit & 1);
      dst[out] = 0x0D;
      dst[out + 1] = 0x0A;
      out += 2;
      from = at + 1;
      if (out - done.size > filter::kLongestRawLine) return done;
      done = {out, from, done.lines + 1};
    }
    std::memcpy(dst + out, text + from, 64);
    out += i + 64 - from - static_cast<std::size_t>(cr_of_crlf >> 63);
    from = i + 64;
    if (out - done.size > filter::kLongestRawLine) return done;  // a line longer than a chunk
  }
  // The last bytes, fewer than 128, and those of a block with a 0x1A or near the end
  // of the room, one at a time.
  for (; i < n; ++i) {
    const unsigned char byte = text[i];
    if (byte == kEndOfFileMark) break;
    if (byte == 0x0D) continue;
    if (byte != 0x0A) {
      if (out == room || out - done.size == filter::kLongestRawLine) break;
      dst[out++] = byte;
      continue;
    }
    if (room - out < 2) break;
    dst[out++] = 0x0D;
    dst[out++] = 0x0A;
    if (out - done.size > filter::kLongestRawLine) break;
    done = {out, i + 1, done.lines + 1};
  }
  return done;
}

template <typename Masks>
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  if (n >= 64) {
    const std::uint64_t first = Masks::line_masks(text).lf;
    const std::uint64_t past_first = first & (first - 1);
    if ((past_first & (past_first - 1)) != 0) return stage_lines_as<Masks, true>(dst, room, text, n);
  }
  return stage_lines_as<Masks, false>(dst, room, text, n);
}


}  // namespace kernels::mask_scans
