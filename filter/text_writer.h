#pragma once
// Buffered output under the text-mode rule: every LF is written as CR LF, nothing else
// changes, and nothing is added at the end.

#include <cstddef>
#include <memory>

namespace filter {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes; false when any of them could not be written.
  virtual bool write(const unsigned char* data, std::size_t n) = 0;
};

class TextWriter {
 public:
  explicit TextWriter(ByteSink& sink);

  void write(const unsigned char* text, std::size_t n);
  // Writes n bytes as they are, for text whose line ends are CR LF already.
  void write_bytes(const unsigned char* bytes, std::size_t n);
  // Room for n bytes (n <= kBufferSize) to be written in place, as they are, and kept
  // with commit(); so a filter can put its result straight into the buffer.
  unsigned char* reserve(std::size_t n);
  void commit(std::size_t n) { used_ += n; }
  // Hands everything buffered to the sink.
  void flush();
  // True once any write to the sink has failed; what came after it was dropped.
  bool failed() const { return failed_; }

  static constexpr std::size_t kBufferSize = 128 * 1024;

 private:
  void put(const unsigned char* bytes, std::size_t n);
  // Hands bytes to the sink, unless a write has failed already, and remembers a failure.
  void send(const unsigned char* bytes, std::size_t n);
  void write_slowly(const unsigned char* text, std::size_t n);

  ByteSink& sink_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace filter
