/*
 * Gathers output in one buffer and passes it to the sink when the next piece does not fit. Text
 * with LFs to expand, bytes taken as they are and bytes written in place all land at used_, so
 * they keep the order of the calls. The last bytes reach the sink only through flush(), which has
 * to follow the final write.
 */
#include "text_writer.h"

#include <cstring>

#include "byte_masks.h"

namespace filter {

namespace {
constexpr unsigned char kCrLf[2] = {0x0D, 0x0A};
}

TextWriter::TextWriter(ByteSink& sink) : sink_(sink), buffer_(new unsigned char[kBufferSize]) {}

void TextWriter::send(const unsigned char* bytes, std::size_t n) {
  // After a failure the sink is not called again, while flush() still empties the buffer, so later
  // calls go on as usual and their bytes are dropped.
  if (n != 0 && !failed_ && !sink_.write(bytes, n)) failed_ = true;
}

void TextWriter::flush() {
  send(buffer_.get(), used_);
  used_ = 0;
}

void TextWriter::put(const unsigned char* bytes, std::size_t n) {
  if (n > kBufferSize - used_) {
    flush();
    if (n > kBufferSize) {
      send(bytes, n);
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes, n);
  used_ += n;
}

void TextWriter::write_bytes(const unsigned char* bytes, std::size_t n) {
  // A large piece goes to the sink as it is rather than through the buffer.
  if (n >= kBufferSize / 2) {
    // What is buffered came earlier, so it has to reach the sink before this piece does.
    flush();
    send(bytes, n);
    return;
  }
  put(bytes, n);
}

unsigned char* TextWriter::reserve(std::size_t n) {
  // used_ stays put until commit(), so another write in between would land on the same bytes.
  if (n > kBufferSize - used_) flush();
  return buffer_.get() + used_;
}

void TextWriter::write_slowly(const unsigned char* text, std::size_t n) {
  const unsigned char* const end = text + n;
  while (text < end) {
    const auto* lf = static_cast<const unsigned char*>(
        std::memchr(text, 0x0A, static_cast<std::size_t>(end - text)));
    if (lf == nullptr) {
      put(text, static_cast<std::size_t>(end - text));
      return;
    }
    put(text, static_cast<std::size_t>(lf - text));
    put(kCrLf, 2);
    text = lf + 1;
  }
}

void TextWriter::write(const unsigned char* text, std::size_t n) {
  // The room that the text needs at most (every byte an LF), and 16 bytes more for
  // the whole groups that the copy stores.
  const std::size_t room = 2 * n + 16;
  // The largest text for the fast path is 65528 bytes: 2 * 65528 + 16 is exactly kBufferSize.
  if (room > kBufferSize) {
    write_slowly(text, n);
    return;
  }
  if (room > kBufferSize - used_) flush();
  unsigned char* out = buffer_.get() + used_;
  std::size_t i = 0;
#if FILTER_BYTE_MASKS_SSE2
  const __m128i lf = _mm_set1_epi8(0x0A);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // All 16 bytes are stored before the LF is looked for. With an LF at byte 5, out moves on by 5
    // and then by the CR LF, i moves on by 6, and what was stored beyond is overwritten or left
    // past used_.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    if (hit == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const auto at = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
    out += at;
    *out++ = 0x0D;
    *out++ = 0x0A;
    i += at + 1;
  }
#endif
  for (; i < n; ++i) {
    if (text[i] == 0x0A) *out++ = 0x0D;
    *out++ = text[i];
  }
  used_ = static_cast<std::size_t>(out - buffer_.get());
}

}  // namespace filter
