#include "stage_kernels.h"

#include <cstdint>
#include <cstring>

#include "byte_masks.h"
#include "chunk_rule.h"

namespace filter {

namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;

// The copy of stage_lines, from the LineMasks that masks_of gives for 64 bytes.
//
// A block of 64 bytes is copied in the pieces between its CRs and LFs: a CR is left
// out, an LF goes out as CR LF, and the bytes between go as they are. Each piece is
// copied as 64 bytes, a fixed size the compiler makes a few vector moves of, and only
// its own length is kept: the copy reads at most 127 bytes past the block's start and
// stores at most 64 past what it keeps, which the loop's bounds allow for.
template <typename Masks>
Staged stage_with(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n, Masks masks_of) {
  Staged done;           // after the last whole line
  std::size_t out = 0;   // bytes written, those of the line under way included
  std::size_t from = 0;  // the next byte of text to copy
  std::size_t i = 0;
  // A block writes at most 128 bytes: 64, and a CR before each LF.
  for (; i + 128 <= n && out + 128 <= room; i += 64) {
    const LineMasks masks = masks_of(text + i);
    if (masks.eof_mark) break;  // the line with the 0x1A, and those before it in the block, go byte by byte
    for (std::uint64_t marks = masks.lf | masks.cr; marks != 0; marks &= marks - 1) {
      const std::size_t at = i + static_cast<std::size_t>(lowest_bit(marks));
      std::memcpy(dst + out, text + from, 64);
      out += at - from;
      from = at + 1;
      if (text[at] == kCr) continue;
      dst[out++] = kCr;
      dst[out++] = kLf;
      if (out - done.size > kLongestRawLine) return done;
      done = {out, from, done.lines + 1};
    }
    std::memcpy(dst + out, text + from, 64);
    out += i + 64 - from;
    from = i + 64;
    if (out - done.size > kLongestRawLine) return done;  // a line longer than a chunk
  }
  // The last bytes, fewer than 128, and those of a block with a 0x1A or near the end
  // of the room, one at a time.
  for (; i < n; ++i) {
    const unsigned char byte = text[i];
    if (byte == kEndOfFileMark) break;
    if (byte == kCr) continue;
    if (byte != kLf) {
      if (out == room || out - done.size == kLongestRawLine) break;
      dst[out++] = byte;
      continue;
    }
    if (room - out < 2) break;
    dst[out++] = kCr;
    dst[out++] = kLf;
    if (out - done.size > kLongestRawLine) break;
    done = {out, i + 1, done.lines + 1};
  }
  return done;
}

}  // namespace

namespace portable {
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return stage_with(dst, room, text, n, [](const unsigned char* p) { return portable::line_masks(p); });
}
}  // namespace portable

namespace sse2 {
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
#if FILTER_HAS_SSE2
  return stage_with(dst, room, text, n, [](const unsigned char* p) { return sse2::line_masks(p); });
#else
  // Without SSE2 the level is never available; this is the portable loop.
  return portable::stage_lines(dst, room, text, n);
#endif
}
}  // namespace sse2

Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  switch (active_level()) {
    case VectorLevel::avx512:  // no kernel of their own: see stage_kernels.h
    case VectorLevel::avx2:
    case VectorLevel::sse2:
      return sse2::stage_lines(dst, room, text, n);
    default:
      return portable::stage_lines(dst, room, text, n);
  }
}

}  // namespace filter
