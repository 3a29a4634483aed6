#include "chunk_rule.h"

#include <bit>
#include <cstdint>

#include "lead_byte.h"

namespace filter {

namespace {
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;

// The LFs among the 8 bytes at p, as the high bit of each of their bytes in a word
// loaded in the machine's byte order: exact, since no sum carries from one byte into
// the next. The rule stays below the kernels of every level, which take its limit and
// its mark, and counts a block's chunks eight bytes at a time on its own.
inline std::uint64_t lf_bytes(const unsigned char* p) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0AULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
// The place among the 8 bytes of the first and of the last byte that lf_bytes marked.
inline std::size_t first_marked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}
inline std::size_t last_marked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return 7 - static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  return 7 - static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}
}  // namespace

bool ends_in_lead_byte(const unsigned char* text, std::size_t n) {
  if (n == 0) return false;
  // The pairing from the first byte lands on every byte that follows one that is not a
  // lead byte (it either stops on that byte and steps on, or pairs it as a trail and
  // steps past it), so it need only start at the last such byte: near the end, in
  // most texts, rather than at the start of a long line.
  std::size_t i = n - 1;
  while (i != 0 && is_lead_byte(text[i - 1])) --i;
  while (i + 1 < n) i += is_lead_byte(text[i]) ? 2 : 1;
  return i + 1 == n && is_lead_byte(text[i]);
}

namespace {
// ends_in_lead_byte of the bytes other than CRs among the n at text, which end in one
// that is not a CR, read where they stand. The last of them starts a character when it
// is a lead byte and an even number of lead bytes come straight before it: the pairing
// from the first byte lands on the first byte after the last one that is not a lead
// byte, and steps over those lead bytes two at a time.
bool ends_in_lead_byte_among_crs(const unsigned char* text, std::size_t n) {
  std::size_t i = n - 1;
  if (!is_lead_byte(text[i])) return false;
  bool even = true;
  while (i != 0) {
    const unsigned char before = text[--i];
    if (before == kCr) continue;
    if (!is_lead_byte(before)) break;
    even = !even;
  }
  return even;
}
}  // namespace

std::size_t cut_size(const unsigned char* clean) {
  return ends_in_lead_byte(clean, kChunkLimit) ? kChunkLimit - 1 : kChunkLimit;
}

std::size_t next_cut(const unsigned char* text, std::size_t from, std::size_t n) {
  // Without a CR among them, the chunk's bytes are where they stand, and one byte past
  // them tells the cut.
  if (longer_than_chunk(n - from) && std::memchr(text + from, kCr, kChunkLimit + 1) == nullptr) {
    return from + cut_size(text + from);
  }
  // Where the chunk's first kChunkLimit bytes without CRs end, and where the last but
  // one ends.
  std::size_t got = 0;
  std::size_t after_one_fewer = 0;
  std::size_t at = from;
  for (; at < n && got < kChunkLimit; ++at) {
    if (text[at] == kCr) continue;
    ++got;
    if (got == kChunkLimit - 1) after_one_fewer = at + 1;
  }
  // A cut needs one byte past the limit to be known, as in BlockCutter::step.
  std::size_t more = at;
  while (more < n && text[more] == kCr) ++more;
  if (got < kChunkLimit || more == n) return kNoCut;
  return ends_in_lead_byte_among_crs(text + from, at - from) ? after_one_fewer : at;
}

std::size_t carry_start(const unsigned char* text, std::size_t n) {
  std::size_t line = n;
  while (line != 0 && text[line - 1] != kLf) --line;
  if (n - line <= kLongestCarry) return line;
  // A line longer than a chunk: walked the plain way, cut by cut.
  for (std::size_t at = line; (at = next_cut(text, at, n)) != kNoCut;) line = at;
  return line;
}

std::size_t count_chunks(const unsigned char* text, std::size_t n, BlockEnd end) {
  std::size_t count = 0;
  std::size_t line = 0;  // where the line now counted begins
  // The cuts of a line longer than a chunk, up to `to`, and where its rest begins.
  auto count_cuts = [&](std::size_t to) {
    for (std::size_t at = line; (at = next_cut(text, at, to)) != kNoCut; line = at) ++count;
  };
  auto whole_line = [&](std::size_t after_lf) {
    if (longer_than_chunk(after_lf - line)) count_cuts(after_lf);
    ++count;
    line = after_lf;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t lf = lf_bytes(text + i);
    if (lf == 0) continue;
    whole_line(i + first_marked(lf) + 1);
    // The other lines that end among these 8 bytes begin among them: all short.
    // (The marks counted by a multiplication that sums the lanes into the top one:
    // std::popcount is a call of the C runtime in baseline x86-64 code.)
    if (const std::uint64_t more = ((lf >> 7) * 0x0101010101010101ULL >> 56) - 1; more != 0) {
      count += static_cast<std::size_t>(more);
      line = i + last_marked(lf) + 1;
    }
  }
  for (; i < n; ++i) {
    if (text[i] == kLf) whole_line(i + 1);
  }
  // The line without LF at the end: its cuts, and what is left of it, unless the read
  // after it failed, which leaves it unfinished.
  count_cuts(n);
  if (end != BlockEnd::read_failed) {
    while (line < n && text[line] == kCr) ++line;
    if (line < n) ++count;
  }
  return count;
}

}  // namespace filter
