#include "text_writer.h"

#include <cstring>

namespace filter {

TextWriter::TextWriter(ByteSink& sink) : sink_(sink), buffer_(new unsigned char[kBufferSize]) {}

void TextWriter::flush() {
  if (used_ != 0 && !failed_ && !sink_.write(buffer_.get(), used_)) failed_ = true;
  used_ = 0;
}

void TextWriter::put(const unsigned char* bytes, std::size_t n) {
  if (n > kBufferSize - used_) {
    flush();
    if (n > kBufferSize) {
      if (!failed_ && !sink_.write(bytes, n)) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes, n);
  used_ += n;
}

void TextWriter::write(const unsigned char* text, std::size_t n) {
  static constexpr unsigned char kCrLf[2] = {0x0D, 0x0A};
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

}  // namespace filter
