// The portable level's kernels: the scans of mask_scans.h over the words of
// byte_masks.h, some of them word by word here, and the line work with the C
// library's memchr.

#include <bit>
#include <cstddef>
#include <cstring>

#include "mask_scans.h"
#include "portable/portable.h"

namespace kernels::portable {

using filter::kEndOfFileMark;

namespace {
// The masks that stage_lines and the search for a rule's bytes take.
struct Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) { return portable::mask_equal(p, value); }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return portable::mask_range(p, lo, hi);
  }
  static LineMasks line_masks(const unsigned char* p) { return portable::line_masks(p); }
};
}  // namespace

namespace {
// Where the characters of a text start, found only where a kernel needs it: for one
// byte, or for a block of 64 that is sorted into leads and trails; a block that holds
// no byte a rule changes is never sorted. A byte is a trail only right after a
// lead-class byte, and a sorted block takes its trails from its lead mask and whether
// its first byte is a trail. That is known when the block before was sorted too;
// otherwise it is found by walking back over the lead-class bytes before it to the
// last byte that is none, after which a character starts (or to the last place known
// to start one): those bytes pair up from the first, so the byte is a trail when they
// are odd in number. Each walk ends where the last one began, so the walks take no
// more steps than the text has bytes.
constexpr struct LeadClass {
  bool lead[256];
} kLeadClass = [] {
  LeadClass c{};
  for (unsigned b = 0; b < 256; ++b) c.lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return c;
}();

// The lead-class bytes among 64, their lanes' bit 7s gathered by one multiplication
// each (swar::bits without its shift, which only lanes of bit 7 alone allow).
std::uint64_t lead_mask(const unsigned char* p) {
  std::uint64_t lead = 0;
  for (unsigned k = 0; k < 8; ++k) {
    lead |= ((swar::lead_lanes(swar::load(p + 8 * k)) * 0x0002040810204081ULL) >> 56) << (8 * k);
  }
  return lead;
}

class Characters {
 public:
  explicit Characters(const unsigned char* text) : text_(text) {}

  // The trail bytes of the 64 bytes at text + at (at a multiple of 64), bit j for byte j.
  std::uint64_t block_trails(std::size_t at) {
    std::uint64_t carry = starts_in_trail(at);
    const std::uint64_t trail = trail_bits(lead_mask(text_ + at), carry);
    sorted_to_ = at + 64;
    carry_ = static_cast<unsigned>(carry);
    start_ = sorted_to_ + carry_;
    return trail;
  }
  // 1 when the byte at text + at, a place past every one asked for before, is the
  // trail of a character that starts before it, which it can be only right after a
  // lead-class byte. The place after the character it is part of is then known to
  // start one, so that no byte is walked over twice.
  unsigned is_trail(std::size_t at) {
    if (at == 0 || !kLeadClass.lead[text_[at - 1]]) return 0;
    const unsigned trail = starts_in_trail(at);
    start_ = at + trail;
    return trail;
  }
  // 1 when the byte at text + at is the trail of a character that starts before it.
  unsigned starts_in_trail(std::size_t at) const {
    if (at == sorted_to_) return carry_;
    std::size_t from = at;
    while (from > start_ && kLeadClass.lead[text_[from - 1]]) --from;
    return static_cast<unsigned>(at - from) & 1;
  }

 private:
  const unsigned char* text_;
  std::size_t start_ = 0;      // a character is known to start here
  std::size_t sorted_to_ = 0;  // the end of the last word sorted
  unsigned carry_ = 0;         // and whether the byte there is a trail
};

// Copies a run of bytes between changes, as 16 bytes when they are fewer: the words the
// kernels take end far enough before the end of the text and of the room. Up to 32 are
// two copies of 16 that overlap, so that the runs between the fields' quotes and
// commas, mostly of 17 to 32 bytes, take no call of the C library's copy.
void copy_run(unsigned char* out, const unsigned char* from, std::size_t len) {
  if (len <= 16) {
    std::memcpy(out, from, 16);
  } else if (len <= 32) {
    std::memcpy(out, from, 16);
    std::memcpy(out + len - 16, from + len - 16, 16);
  } else {
    std::memcpy(out, from, len);
  }
}

// Copies the bytes before a change.
void copy_up_to(unsigned char*& out, const unsigned char* src, std::size_t& pos, std::size_t to) {
  copy_run(out, src + pos, to - pos);
  out += to - pos;
  pos = to;
}
// The bytes before where a kernel stops, and the character that straddles it when the
// rule left it as it is, exactly.
// Nothing is copied when nothing is left: the text and the room may then be empty, with
// no buffer behind them.
void copy_rest(unsigned char*& out, const unsigned char* src, std::size_t& pos, std::size_t to) {
  if (to == pos) return;
  std::memcpy(out, src + pos, to - pos);
  out += to - pos;
  pos = to;
}

// A rule that changes few bytes: each block of 64 is tested for them, no block is
// sorted, only a changed byte right after a lead-class byte is told whether it is a
// trail, and the bytes between changes are copied in runs.
Done byte_rule_sparse(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  Characters chars(src);
  std::size_t pos = 0;  // the first source byte not written yet
  std::size_t i = 0;
  for (; i + mask_scans::kSlack <= n; i += 64) {
    const std::uint64_t found = mask_scans::in_ranges<Masks>(src + i, rule.changed, rule.ranges);
    if (found == 0) continue;
    for (std::uint64_t changed = found; changed != 0; changed &= changed - 1) {
      const std::size_t at = i + static_cast<std::size_t>(lowest_bit(changed));
      if (chars.is_trail(at) != 0) continue;
      copy_up_to(out, src, pos, at);
      const Replacement& r = rule.packed[src[at]];
      std::memcpy(out, r.bytes, 2);
      out += r.size;
      pos = at + 1;
    }
  }
  copy_rest(out, src, pos, i + chars.starts_in_trail(i));
  return {pos, static_cast<std::size_t>(out - dst)};
}

// Eight trail bits as the 0x100s of the 16-bit lanes of two words, the even bytes' and
// the odd bytes', for the indexes of byte_rule_dense.
struct TrailIndexBits {
  std::uint64_t even;
  std::uint64_t odd;
};
struct TrailIndexTable {
  TrailIndexBits bits[256];
};
constexpr TrailIndexTable kTrailIndexBits = [] {
  TrailIndexTable table{};
  for (unsigned t = 0; t < 256; ++t) {
    for (unsigned k = 0; k < 8; ++k) {
      if (((t >> k) & 1) == 0) continue;
      (k % 2 == 0 ? table.bits[t].even : table.bits[t].odd) |= std::uint64_t{0x100} << (16 * (k / 2));
    }
  }
  return table;
}();

// Stores a row of ByteRule::by_trail at out, its two bytes in the order written, and
// gives its size: the bytes and the size come in one load of the row, where two loads
// took longer after a load of the index (but not after a shift of a word, in a block
// without trails, which takes ByteRule::packed).
std::size_t write_row(unsigned char* out, std::uint32_t row) {
  auto bytes = static_cast<std::uint16_t>(row);  // the first written in the low 8 bits
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap16(bytes);
  std::memcpy(out, &bytes, 2);
  return row >> 16;
}

// A rule that changes most bytes of a text (ByteTables::changes_most): every byte goes
// through a table, with no search for the bytes it changes and no branch on what a
// block holds but one. Each byte's row (ByteRule::by_trail: the rule, or the byte as
// itself for a trail) is chosen by its index, the byte and its trail bit above it; a
// block's indexes are made a word at a time before its bytes are written, so that the
// loop that writes is a load of the index, a load of the row, a store of its two bytes
// and an add of its size for each byte. Each word's bytes are placed from where the
// word's output starts, so that a byte's store waits on the sizes of its own word's
// bytes before it, not on every byte before it. (Sorting a block into runs of single-
// and double-byte characters, copying the runs of double-byte ones whole, took longer:
// the runs of an address list are short, and the branches between them were missed
// often.)
Done byte_rule_dense(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const std::uint32_t* const rows = &rule.by_trail[0][0];
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + mask_scans::kSlack <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t trail = trail_bits(lead_mask(block), carry);
    if (trail == 0) {
      // No trail: each byte is its own index, taken by a shift from its word. (Blocks
      // of single-byte characters alone, most blocks of a list of postal codes or
      // numbers, are told by one predictable branch.)
      for (unsigned g = 0; g < 64; g += 8) {
        const std::uint64_t w = swar::load(block + g);
        std::size_t at = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const Replacement& r = rule.packed[(w >> (8 * k)) & 0xFF];
          std::memcpy(out + at, r.bytes, 2);
          at += r.size;
        }
        out += at;
      }
      continue;
    }
    // The block's indexes, a word of four 16-bit lanes for the even bytes of each word
    // and one for the odd bytes, each byte with its trail bit at 0x100 of its lane (from
    // a table of the word's eight trail bits); stored as the processor stores words, so
    // that each index is read back as one 16-bit load from its own place.
    alignas(8) unsigned char indexes[128];
    for (unsigned g = 0; g < 8; ++g) {
      const std::uint64_t w = swar::load(block + 8 * g);
      const TrailIndexBits& kept = kTrailIndexBits.bits[(trail >> (8 * g)) & 0xFF];
      constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
      const std::uint64_t even = (w & kEvenBytes) | kept.even;
      const std::uint64_t odd = (w >> 8 & kEvenBytes) | kept.odd;
      std::memcpy(indexes + 16 * g, &even, 8);
      std::memcpy(indexes + 16 * g + 8, &odd, 8);
    }
    for (const unsigned char* word = indexes; word != indexes + 128; word += 16) {
      std::size_t at = 0;
      for (unsigned k = 0; k < 8; ++k) {
        constexpr bool kLittle = std::endian::native == std::endian::little;
        std::uint16_t index;
        std::memcpy(&index, word + 8 * (k % 2) + (kLittle ? k / 2 * 2 : 6 - k / 2 * 2), 2);
        at += write_row(out + at, rows[index]);
      }
      out += at;
    }
  }
  // The trail of a lead that ends the last block, copied as it is.
  if (carry != 0) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}
}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (rule.tables.changes_most) return byte_rule_dense(rule, dst, src, n);
  return byte_rule_sparse(rule, dst, src, n);
}

// The case mapping keeps the length: each block of 64 is stored with bit 0x20 flipped
// in its letters, and only a block that holds letters is sorted, for the trails among
// them.
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const unsigned char lo = rule.changed[0].lo;
  const unsigned char hi = rule.changed[0].hi;
  Characters chars(src);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t words[8];
    std::uint64_t letters[8];
    std::uint64_t any = 0;
    for (unsigned k = 0; k < 8; ++k) {
      words[k] = swar::load(src + i + 8 * k);
      letters[k] = swar::range_lanes(words[k], lo, hi);
      any |= letters[k];
    }
    if (any == 0) {
      std::memcpy(dst + i, src + i, 64);
      continue;
    }
    const std::uint64_t trail = chars.block_trails(i);
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint64_t flip = letters[k] & ~swar::lanes_of(static_cast<unsigned>(trail >> (8 * k)));
      swar::store(dst + i + 8 * k, words[k] ^ flip >> 2);
    }
  }
  // A trail byte that the last block's lead leaves for the rest.
  if (i < n && chars.starts_in_trail(i) != 0) {
    dst[i] = src[i];
    ++i;
  }
  return {i, i};
}

// A pair rule: every 0x81 and 0x82 whose pair the tables match is a candidate, and
// counts when it starts a character. No block is sorted: most 0x81 and 0x82 of a text
// are pairs the rule leaves alone, and only a candidate right after a lead-class byte
// is told whether it is a trail.
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  Characters chars(src);
  std::size_t pos = 0;  // the first source byte not written yet
  std::size_t i = 0;
  for (; i + mask_scans::kSlack <= n; i += 64) {
    for (std::uint64_t c = portable::mask_range(src + i, kFirstLead, kFirstLead + 1); c != 0; c &= c - 1) {
      const std::size_t at = i + static_cast<std::size_t>(lowest_bit(c));
      const unsigned lead = src[at] - kFirstLead;
      const unsigned trail = src[at + 1];
      const unsigned size = rule.tables.size[lead][trail];
      // A pair written just before leaves pos past this byte, its trail.
      if (size == kUnmatched || at < pos || chars.is_trail(at) != 0) continue;
      copy_up_to(out, src, pos, at);
      out[0] = rule.tables.first[lead][trail];
      out[1] = rule.tables.second[lead][trail];
      out += size;
      pos = at + 2;
    }
  }
  // A pair written across the last block leaves pos past i.
  if (pos <= i) copy_rest(out, src, pos, i + chars.starts_in_trail(i));
  return {pos, static_cast<std::size_t>(out - dst)};
}
// Word by word. The 0x1A is looked for first, with the C library's search, over a few
// KiB of blocks at a time; then most words of a text hold no byte below 0x0E and one
// test of their lanes passes over them, and a word that holds one has its LFs and CRs
// found without a branch and its LFs counted lane by lane. What the run is stays
// decided a 64-byte block at a time, as at the mask levels: it ends before the block
// where the first thing shows that is not a raw line. Short lines (kShortLines) take
// no such test.
namespace {
template <bool kShortLines>
std::size_t raw_run_words(const unsigned char* text, std::size_t n, std::size_t& lines) {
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
      // Whether any byte is below 0x0E, or the byte before was a CR, in one test: the
      // borrows of w - 0x0E in each lane start only at a byte below it. Lines of a word
      // or two put a line end in most words, at places no branch could learn: there
      // every word is looked at.
      if (!kShortLines && ((((w - swar::broadcast(0x0E)) & ~w) | cr_before) & swar::kHigh) == 0) continue;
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
}  // namespace

// Lines that end within the first 16 bytes (postal codes, numbers) are taken for short
// ones, as line_ends takes them.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  if (n >= 16 && (swar::equal_lanes(swar::load(text), 0x0A) | swar::equal_lanes(swar::load(text + 8), 0x0A)) != 0) {
    return raw_run_words<true>(text, n, lines);
  }
  return raw_run_words<false>(text, n, lines);
}

namespace {
// Where the next of one byte is, for places that only move forward, looked for with the
// C library's search a window at a time: so a byte that a text lacks (a CR in an LF
// list) costs one search over what the caller uses and a window more, not over the
// whole text at each call.
class NextByte {
 public:
  NextByte(const unsigned char* text, std::size_t n, unsigned char byte) : text_(text), n_(n), byte_(byte) {}

  // The place of the first such byte from `from` on (at least the last from asked for),
  // when it is before `to`; a place at or past `to` when there is none before it.
  std::size_t find(std::size_t from, std::size_t to) {
    if (from > found_) found_ = searched_ = from;  // past the one found: look again
    while (found_ == searched_ && searched_ < to) {
      const std::size_t end = n_ - searched_ < kWindow ? n_ : searched_ + kWindow;
      const void* p = std::memchr(text_ + searched_, byte_, end - searched_);
      found_ = p == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char*>(p) - text_);
      searched_ = end;
    }
    return found_;
  }

 private:
  static constexpr std::size_t kWindow = 4096;
  const unsigned char* text_;
  std::size_t n_;
  unsigned char byte_;
  // None of the byte from the last place asked for up to found_; found_ holds one when
  // it is before searched_, where the search stopped.
  std::size_t found_ = 0;
  std::size_t searched_ = 0;
};

// The place of the first LF at or after at, or n. An empty text may have no buffer
// behind it, so nothing is searched when nothing is left.
std::size_t next_lf(const unsigned char* text, std::size_t at, std::size_t n) {
  if (at >= n) return n;
  const void* found = std::memchr(text + at, 0x0A, n - at);
  return found == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text);
}

// Where the next CR that no LF follows is, for places that only move forward: the CRs
// of CR LFs are passed over here, one search of the C library's for each, so that the
// loop over the lines does not branch on them.
class NextLoneCr {
 public:
  NextLoneCr(const unsigned char* text, std::size_t n) : text_(text), n_(n), cr_(text, n, 0x0D) {}

  // The place of the first lone CR from `from` on, when it is before `to`; a place at
  // or past `to` when there is none before it.
  std::size_t find(std::size_t from, std::size_t to) {
    std::size_t c = cr_.find(from, to);
    while (c < to && c + 1 < n_ && text_[c + 1] == 0x0A) c = cr_.find(c + 1, to);
    return c;
  }

 private:
  const unsigned char* text_;
  std::size_t n_;
  NextByte cr_;
};

}  // namespace

// Line by line with the C library's search: the line's LF, then whether a 0x1A or a
// lone CR (one that no LF follows) comes before it, each looked for a window ahead.
// The CR of a CR LF is left out by the length of the line, not by a branch: where LF
// and CR LF lines come at random, as in a list put together from several, a branch on
// which it is would be missed at every other line. A line is copied 32 bytes at a time
// where the text goes on far enough behind it (the copy stores at most 31 bytes past
// what it keeps, within the slack); a line with a lone CR is copied in the pieces
// between its CRs. Lines of a few words (postal codes, numbers), told by the first of
// them, take fewer steps through the masks, which cost the same for every block
// whatever its lines.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  if (n >= 32 && std::memchr(text, 0x0A, 32) != nullptr) return mask_scans::stage_lines<Masks>(dst, room, text, n);
  NextLoneCr lone_cr(text, n);
  NextByte mark(text, n, kEndOfFileMark);
  Staged done;
  std::size_t at = 0;  // the start of the next line
  for (;;) {
    const std::size_t lf = next_lf(text, at, n);
    if (lf == n || mark.find(at, lf) < lf) break;
    std::size_t out = done.size;
    if (lone_cr.find(at, lf) >= lf) {
      // The line as staged takes its bytes but a CR before its LF, and a CR LF.
      const std::size_t len = lf - at - static_cast<std::size_t>(lf != at && text[lf - 1] == 0x0D);
      if (len + 2 > filter::kLongestRawLine || out + len + 2 > room) return done;
      if (n - lf >= 32) {
        for (std::size_t k = 0; k < len; k += 32) std::memcpy(dst + out + k, text + at + k, 32);
      } else if (len != 0) {
        std::memcpy(dst + out, text + at, len);
      }
      out += len;
    } else {
      // Each piece between CRs: few lines have a lone CR.
      for (std::size_t from = at;;) {
        const void* found = std::memchr(text + from, 0x0D, lf - from);
        const std::size_t to = found == nullptr ? lf : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text);
        const std::size_t size = out - done.size + (to - from) + 2;
        if (size > filter::kLongestRawLine || done.size + size > room) return done;
        if (to != from) std::memcpy(dst + out, text + from, to - from);
        out += to - from;
        if (to == lf) break;
        from = to + 1;
      }
    }
    dst[out++] = 0x0D;
    dst[out++] = 0x0A;
    at = lf + 1;
    done = {out, at, done.lines + 1};
  }
  return done;
}

namespace {
// The line ends of short lines from the LF mask of each block of 64, so that no line's
// search waits for the end of the one before; the last bytes, fewer than 64, with the
// C library's search.
LineEnds short_line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (std::uint64_t lf = portable::mask_equal(text + i, 0x0A); lf != 0; lf &= lf - 1) {
      ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(lowest_bit(lf)) + 1);
      if (count == max) return {count, i + 64};
    }
  }
  while (i < n) {
    const void* found = std::memchr(text + i, 0x0A, n - i);
    if (found == nullptr) return {count, n};
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text) + 1;
    ends[count++] = static_cast<std::uint32_t>(i);
    if (count == max) return {count, i};
  }
  return {count, n};
}
}  // namespace

LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  // Lines that end within the first 16 bytes (postal codes, numbers) are taken for
  // short ones.
  if (max != 0 && n >= 16 &&
      (swar::equal_lanes(swar::load(text), 0x0A) | swar::equal_lanes(swar::load(text + 8), 0x0A)) != 0) {
    return short_line_ends(text, n, ends, max);
  }
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < n && count < max) {
    // The first two words after a line's start, which hold the LF of a short line
    // (postal codes, numbers), then the C library's search.
    std::size_t lf = n;
    if (n - at >= 16) {
      const std::uint64_t first = swar::equal_lanes(swar::load(text + at), 0x0A);
      const std::uint64_t second = swar::equal_lanes(swar::load(text + at + 8), 0x0A);
      if (first != 0) {
        lf = at + swar::first_lane(first);
      } else if (second != 0) {
        lf = at + 8 + swar::first_lane(second);
      } else if (const void* found = std::memchr(text + at + 16, 0x0A, n - at - 16)) {
        lf = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text);
      }
    } else if (const void* found = std::memchr(text + at, 0x0A, n - at)) {
      lf = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text);
    }
    if (lf == n) {
      at = n;
      break;
    }
    at = lf + 1;
    ends[count++] = static_cast<std::uint32_t>(at);
  }
  return {count, at};
}

}  // namespace kernels::portable
