#include "output_block.h"

#include <cstring>
#include <new>

#if FILTERS_CHECK_BOUNDS
#include <cstdio>
#include <cstdlib>
#endif

#include "byte_masks.h"

namespace filter {

namespace {
// The text copy stores whole groups of 16 bytes, up to 15 past what it keeps.
constexpr std::size_t kSlack = 16;
// From this many bytes on, write_text copies the text between LFs with memcpy, whose
// set-up a text this long repays.
constexpr std::size_t kLongText = 256;
}  // namespace

void OutputBlock::reset(std::size_t capacity) {
  if (!try_reset(capacity)) throw std::bad_alloc();
}

bool OutputBlock::try_reset(std::size_t capacity) {
  // Empty first, so that a block whose room cannot be had holds nothing to write.
  used_ = 0;
  capacity_ = 0;
  const std::size_t needed = capacity + kSlack + kChunkLimit + kScratchSize;
  if (needed > allocated_) {
    buffer_ = allocate_bytes(needed);
    allocated_ = buffer_ ? needed : 0;
    if (!buffer_) return false;
  }
  capacity_ = capacity;
  return true;
}

#if FILTERS_CHECK_BOUNDS
void OutputBlock::room_exceeded(std::size_t n, const char* what) const {
  std::fprintf(stderr, "OutputBlock::%s of %zu bytes with room for %zu: the job's longest_output is too small\n", what,
               n, room());
  std::abort();
}
#endif

void OutputBlock::write_bytes(const unsigned char* bytes, std::size_t n) {
  check_room(n, "write_bytes");
  std::memcpy(buffer_.get() + used_, bytes, n);
  used_ += n;
}

void OutputBlock::write_text(const unsigned char* text, std::size_t n) {
#if FILTERS_CHECK_BOUNDS
  std::size_t line_ends = 0;
  for (std::size_t k = 0; k < n; ++k) line_ends += text[k] == 0x0A;
  check_room(n + line_ends, "write_text");
#endif
  unsigned char* out = buffer_.get() + used_;
  std::size_t i = 0;
  // A long text (a chunk cut from a long line, say) is copied between its LFs, each
  // found by the C library's search.
  if (n > kLongText) {
    while (i < n) {
      const void* lf = std::memchr(text + i, 0x0A, n - i);
      const std::size_t end = lf == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text);
      std::memcpy(out, text + i, end - i);
      out += end - i;
      if (end == n) break;
      *out++ = 0x0D;
      *out++ = 0x0A;
      i = end + 1;
    }
    used_ = static_cast<std::size_t>(out - buffer_.get());
    return;
  }
  // 16 bytes at a time up to the first LF among them; the store runs ahead of what is
  // kept, never past the slack, since a text of n bytes takes at least n.
  while (i + 16 <= n) {
    std::memcpy(out, text + i, 16);
    const unsigned lf = mask16_equal(text + i, 0x0A);
    if (lf == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const auto at = static_cast<std::size_t>(__builtin_ctz(lf));
    out += at;
    *out++ = 0x0D;
    *out++ = 0x0A;
    i += at + 1;
  }
  for (; i < n; ++i) {
    if (text[i] == 0x0A) *out++ = 0x0D;
    *out++ = text[i];
  }
  used_ = static_cast<std::size_t>(out - buffer_.get());
}

}  // namespace filter
