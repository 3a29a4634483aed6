#include "chunk_reader.h"

namespace filter {

ChunkReader::ChunkReader()
    : own_buffer_(allocate_bytes(kCapacity)), staging_(allocate_bytes(kStagingArea)), cuts_(own_buffer_.get()) {
  cuts_.stage_in(staging_.get());
}

void ChunkReader::refill(ByteSource& source) {
  if (fails_next_) {
    cuts_.failed_ = true;
    return;
  }
  // Only the bytes of an unfinished chunk are held over, at most kChunkLimit + 1: they
  // move to the start of the buffer.
  if (cuts_.head_ != 0) cuts_.move_held_to_start();
  const std::ptrdiff_t got = source.read(cuts_.buffer_ + cuts_.tail_, kCapacity - cuts_.tail_);
  if (got < 0) {
    cuts_.failed_ = true;
  } else if (got == 0) {
    cuts_.at_end_ = true;
  } else {
    cuts_.tail_ += static_cast<std::size_t>(got);
    taken_ += static_cast<std::uint64_t>(got);
  }
}

bool ChunkReader::prefill(ByteSource& source) {
  while (cuts_.tail_ < kCapacity) {
    const std::ptrdiff_t got = source.read(cuts_.buffer_ + cuts_.tail_, kCapacity - cuts_.tail_);
    if (got < 0) {
      fails_next_ = true;
      return true;
    }
    if (got == 0) {
      cuts_.at_end_ = true;
      return true;
    }
    // Nothing after a 0x1A is read, as when the input is read chunk by chunk.
    const auto n = static_cast<std::size_t>(got);
    const bool eof_mark = find_end_of_file_mark(cuts_.buffer_ + cuts_.tail_, n) != n;
    cuts_.tail_ += n;
    taken_ += n;
    if (eof_mark) return true;
  }
  return false;
}

ReadResult ChunkReader::next(ByteSource& source, Chunk& chunk) {
  BlockCutter::Step step;
  while ((step = cuts_.step(chunk)) == BlockCutter::Step::more_bytes) refill(source);
  return cuts_.told(step);
}

ReadResult ChunkReader::next_lines(ByteSource& source, Lines& lines, std::size_t max_bytes, unsigned char* stage_at) {
  // Once a step has come to one chunk, the steps after a read go on with that chunk.
  BlockCutter::Step step = cuts_.step_lines(lines, max_bytes, stage_at);
  while (step == BlockCutter::Step::more_bytes) {
    refill(source);
    step = cuts_.step(lines.bytes);
  }
  return cuts_.told(step);
}

}  // namespace filter
