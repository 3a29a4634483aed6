#pragma once
// A string handed to the reader as an input stream, in reads of chosen sizes, with a
// read failure where a test wants one.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunk_reader.h"

namespace testsupport {

// Hands out data in reads of the given sizes, cycled; a read at or past fail_at fails.
class StringSource final : public filter::ByteSource {
 public:
  StringSource(std::string data, std::vector<std::size_t> read_sizes = {1 << 20},
               std::size_t fail_at = std::string::npos)
      : data_(std::move(data)), sizes_(std::move(read_sizes)), fail_at_(fail_at) {}

  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    if (pos_ >= fail_at_) return -1;
    if (pos_ == data_.size()) return 0;
    std::size_t n = std::min({capacity, data_.size() - pos_, sizes_[calls_++ % sizes_.size()]});
    if (fail_at_ != std::string::npos && pos_ + n > fail_at_) n = fail_at_ - pos_;
    std::copy_n(data_.data() + pos_, n, dst);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string data_;
  std::vector<std::size_t> sizes_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  std::size_t calls_ = 0;
};

// Read sizes drawn from seed: mostly up to 300000 bytes, one in four up to 100.
inline std::vector<std::size_t> random_read_sizes(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> sizes(64);
  for (std::size_t& size : sizes) size = rng() % 4 == 0 ? 1 + rng() % 100 : 1 + rng() % 300000;
  return sizes;
}

}  // namespace testsupport
