#pragma once
// A string handed to the reader as an input stream, in reads of chosen sizes, with a
// read failure where a test wants one; and a string that takes what is written.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "output_block.h"

namespace testsupport {

// Whether a StringSource can also be read at offsets, as a regular file can.
enum class Reads { in_order, at_offsets };

// Hands out data in reads of the given sizes, cycled; a read at or past fail_at fails.
// Read at an offset, it gives up to the size that offset picks from them, and it may
// end at offsets_end, as a file that got shorter after its first bytes were read.
class StringSource final : public filter::ByteSource {
 public:
  StringSource(std::string data, std::vector<std::size_t> read_sizes = {1 << 20},
               std::size_t fail_at = std::string::npos, Reads reads = Reads::in_order)
      : data_(std::move(data)),
        sizes_(std::move(read_sizes)),
        fail_at_(fail_at),
        at_offsets_(reads == Reads::at_offsets),
        offsets_end_(data_.size()) {}

  void end_offsets_at(std::size_t end) { offsets_end_ = std::min(end, data_.size()); }

  // A read of a string never waits for input, however long it takes.
  bool reads_may_wait() const override { return false; }
  bool reads_at_offsets() const override { return at_offsets_; }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset) override {
    if (!at_offsets_) return -1;
    const auto from = static_cast<std::size_t>(offset);
    return give(dst, from, offsets_end_, std::min(capacity, sizes_[from / 4099 % sizes_.size()]));
  }

  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    const std::ptrdiff_t got = give(dst, pos_, data_.size(), std::min(capacity, sizes_[calls_++ % sizes_.size()]));
    if (got > 0) pos_ += static_cast<std::size_t>(got);
    return got;
  }

 private:
  // Up to `want` bytes from `from` of an input that ends at `end`: -1 at or past
  // fail_at, 0 at the end, and never a byte at or past fail_at.
  std::ptrdiff_t give(unsigned char* dst, std::size_t from, std::size_t end, std::size_t want) const {
    if (from >= fail_at_) return -1;
    if (from >= end) return 0;
    const std::size_t n = std::min({want, end - from, fail_at_ - from});
    std::copy_n(data_.data() + from, n, dst);
    return static_cast<std::ptrdiff_t>(n);
  }

  std::string data_;
  std::vector<std::size_t> sizes_;
  std::size_t fail_at_;
  bool at_offsets_;
  std::size_t offsets_end_;
  std::size_t pos_ = 0;
  std::size_t calls_ = 0;
};

// Keeps what is written; the write that would take it past capacity fails, and so
// does every write after it, which is counted.
class StringSink final : public filter::ByteSink {
 public:
  explicit StringSink(std::size_t capacity = std::string::npos) : capacity_(capacity) {}
  bool write(const unsigned char* data, std::size_t n) override {
    if (failed_ || bytes.size() + n > capacity_) {
      if (failed_) ++writes_after_failure;
      failed_ = true;
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  std::string bytes;
  int writes_after_failure = 0;

 private:
  std::size_t capacity_;
  bool failed_ = false;
};

// What an output block holds.
inline std::string bytes_of(const filter::OutputBlock& block) {
  return {reinterpret_cast<const char*>(block.data()), block.size()};
}

// Read sizes drawn from seed: mostly up to 300000 bytes, one in four up to 100.
inline std::vector<std::size_t> random_read_sizes(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> sizes(64);
  for (std::size_t& size : sizes) size = rng() % 4 == 0 ? 1 + rng() % 100 : 1 + rng() % 300000;
  return sizes;
}

}  // namespace testsupport
