#pragma once
// Reading the input as line chunks, apart from any file: the reader asks a ByteSource
// for bytes, so tests and fuzzers can feed it any stream in any read sizes. The cutting
// itself is the block cutter's (block_cutter.h), over the reader's own buffer.

#include <cstddef>
#include <cstdint>

#include "block_cutter.h"
#include "byte_buffer.h"
#include "byte_io.h"
#include "chunk_rule.h"

namespace filter {

// Reads a ByteSource into a buffer of its own, applies the text-mode input rules
// (every CR removed, the first 0x1A ends the input) and cuts what remains into chunks,
// as BlockCutter does, reading on whenever the bytes held do not tell where the next
// chunk ends.
class ChunkReader {
 public:
  // How many bytes one read asks for at the most; the reader holds a chunk's worth
  // more, the unfinished line carried over from the read before.
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kCapacity = kBlockSize + kChunkLimit + 1;

  // A reader with a buffer of its own, used again for every read; without one
  // (has_buffer false) when its memory cannot be had. Its staging area for
  // next_lines (BlockCutter::stage_in) is taken with it; without that area the lines
  // that are not raw as they stand come one chunk at a time.
  ChunkReader();
  bool has_buffer() const { return cuts_.buffer_ != nullptr; }
  // Hands the reader's own buffer to whoever takes over its memory; and takes it back.
  ByteBuffer release_buffer() { return std::move(own_buffer_); }
  void adopt_buffer(ByteBuffer buffer) { own_buffer_ = std::move(buffer); }

  ReadResult next(ByteSource& source, Chunk& chunk);
  // A run of raw lines of at most max_bytes when the input goes on with such lines,
  // else the next chunk; stage_at as for BlockCutter::next_lines.
  ReadResult next_lines(ByteSource& source, Lines& lines, std::size_t max_bytes, unsigned char* stage_at = nullptr);

  // Reads until the buffer is full or the input has ended, before any chunk is taken.
  // True when the whole input is held: it ended (or a read failed, which is told when
  // the chunks before it have been taken, or a 0x1A ends it) within one buffer.
  bool prefill(ByteSource& source);
  // The bytes read and not yet handed out.
  std::size_t held() const { return cuts_.tail_ - cuts_.head_; }
  // Once the reader has told the end of the input (or a failed read): how many bytes
  // of the source it used, from its start up to and including the 0x1A that ended
  // the input, or all that it read. What it read past a 0x1A is not counted.
  std::uint64_t input_used() const {
    return cuts_.ended_by_mark_ ? taken_ - cuts_.held_from_mark_ + 1 : taken_;
  }

 private:
  // Reads once more from the source behind the bytes held.
  void refill(ByteSource& source);

  ByteBuffer own_buffer_;
  ByteBuffer staging_;
  BlockCutter cuts_;
  std::uint64_t taken_ = 0;  // the bytes read from the source so far
  bool fails_next_ = false;  // the read after the bytes held failed already (prefill)
};

}  // namespace filter
