#pragma once
// Reads into a block of the threaded run (threaded_run.h) and where they end the
// input: shared by the fillers (block_fillers.h) and the workers (block_workers.h).
// Used by the pipeline alone.

#include <cstddef>
#include <cstdint>

#include "chunk_reader.h"
#include "ring.h"

namespace filter::threaded {

// Reads n bytes at `offset` into dst, in as many reads as it takes: how many it got,
// fewer at the end of the input or when a read failed (then failed).
inline std::size_t read_fully_at_offset(ByteSource& source, unsigned char* dst, std::size_t n, std::uint64_t offset,
                                        bool& failed) {
  std::size_t got = 0;
  while (got < n) {
    const std::ptrdiff_t r = source.read_at_offset(dst + got, n - got, offset + got);
    failed = r < 0;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The first 0x1A among the bytes from `from` to `size` ends the input: then size is
// cut there and true returned.
inline bool cut_at_end_of_file_mark(const unsigned char* bytes, std::size_t from, std::size_t& size) {
  const std::size_t mark = from + find_end_of_file_mark(bytes + from, size - from);
  if (mark == size) return false;
  size = mark;
  return true;
}

// For a block whose bytes from `loaded` on stand as read, from rest_offset in the
// input, and that ends the input after its first `size` bytes: where the input ended,
// after the 0x1A at `size` when one ended it.
inline std::uint64_t block_input_end(const Block& block, bool at_end_of_file_mark) {
  return block.rest_offset + (block.size - block.loaded) + (at_end_of_file_mark ? 1 : 0);
}

}  // namespace filter::threaded
