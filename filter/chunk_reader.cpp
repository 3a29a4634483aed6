#include "chunk_reader.h"

#include <cstring>

#include "lead_byte.h"

namespace filter {

namespace {
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;
}  // namespace

std::size_t apply_input_text_rules(unsigned char* text, std::size_t n, bool& stop) {
  stop = false;
  if (const void* eof = std::memchr(text, kEndOfFile, n)) {
    n = static_cast<std::size_t>(static_cast<const unsigned char*>(eof) - text);
    stop = true;
  }
  unsigned char* cr = static_cast<unsigned char*>(std::memchr(text, kCr, n));
  if (cr == nullptr) return n;
  unsigned char* const end = text + n;
  unsigned char* out = cr;
  const unsigned char* from = cr + 1;
  while (from < end) {
    const auto* next = static_cast<const unsigned char*>(
        std::memchr(from, kCr, static_cast<std::size_t>(end - from)));
    const unsigned char* stop_at = next != nullptr ? next : end;
    const auto len = static_cast<std::size_t>(stop_at - from);
    std::memmove(out, from, len);
    out += len;
    from = stop_at + 1;
  }
  return static_cast<std::size_t>(out - text);
}

bool ends_in_lead_byte(const unsigned char* text, std::size_t n) {
  if (n == 0) return false;
  std::size_t i = 0;
  while (i + 1 < n) i += is_lead_byte(text[i]) ? 2 : 1;
  return i + 1 == n && is_lead_byte(text[i]);
}

ChunkReader::ChunkReader() : buffer_(new unsigned char[kBlockSize + kChunkLimit + 1]) {}

bool ChunkReader::refill(ByteSource& source) {
  // Only the bytes of an unfinished chunk are held over: fewer than kChunkLimit + 1.
  const std::size_t held = tail_ - head_;
  if (head_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + head_, held);
    head_ = 0;
    tail_ = held;
  }
  const std::ptrdiff_t got = source.read(buffer_.get() + tail_, kBlockSize + kChunkLimit + 1 - tail_);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  bool stop = false;
  tail_ += apply_input_text_rules(buffer_.get() + tail_, static_cast<std::size_t>(got), stop);
  at_end_ = stop;
  return true;
}

ReadResult ChunkReader::next(ByteSource& source, Chunk& chunk) {
  for (;;) {
    if (failed_) return ReadResult::failed;
    const unsigned char* const start = buffer_.get() + head_;
    const std::size_t held = tail_ - head_;
    const std::size_t window = held < kChunkLimit ? held : kChunkLimit;
    if (scanned_ < window) {
      if (const void* lf = std::memchr(start + scanned_, kLf, window - scanned_)) {
        const auto size = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - start) + 1;
        chunk = {start, size};
        head_ += size;
        scanned_ = 0;
        return ReadResult::chunk;
      }
      scanned_ = window;
    }
    // No LF within reach. A cut needs one byte past the limit to be known, so that a
    // lead byte at the limit is kept with its trail; at the end of the input it takes
    // whatever is left.
    if (held > kChunkLimit || (at_end_ && held > 0)) {
      std::size_t size = window;
      if (held > kChunkLimit && ends_in_lead_byte(start, kChunkLimit)) size = kChunkLimit - 1;
      chunk = {start, size};
      head_ += size;
      scanned_ = 0;
      return ReadResult::chunk;
    }
    if (at_end_) return ReadResult::end;
    refill(source);
  }
}

}  // namespace filter
