#pragma once
// The fillers of the threaded run (threaded_run.h): they read the input into the
// ring's blocks, each ended after its last whole chunk, and hand them to the workers.
// One reads a pipe or a terminal in order, on a thread of its own; the other reads a
// regular file at offsets, in turns that the workers take, and reads only a probe of
// each block, leaving the rest to the worker that claims it. Used by the pipeline
// alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "byte_masks.h"
#include "chunk_reader.h"
#include "job.h"
#include "ring.h"

namespace filter::threaded {

// The filler's reads of the input, marked in the ring so that a stopping writer knows
// whether one is under way. A read after the run has stopped, or one that returns
// after it, counts as failed: the filler hands out nothing more, and the ring takes no
// notice.
class WatchedSource final : public ByteSource {
 public:
  WatchedSource(Ring& ring, ByteSource& source) : ring_(ring), source_(source) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    if (!ring_.begin_read()) return -1;
    const std::ptrdiff_t got = source_.read(dst, capacity);
    return ring_.end_read() ? got : -1;
  }
  bool reads_at_offsets() const override { return source_.reads_at_offsets(); }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset) override {
    if (!ring_.begin_read()) return -1;
    const std::ptrdiff_t got = source_.read_at_offset(dst, capacity, offset);
    return ring_.end_read() ? got : -1;
  }

 private:
  Ring& ring_;
  ByteSource& source_;
};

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

// A worker, for a block of a file: reads the bytes that the filler left to it,
// between those it put at the block's start and those of its probe, from
// block.rest_offset. Less than asked for ends the input here: the file got shorter,
// or the read failed. The first 0x1A ends it too, as when the file is read in order.
inline void read_rest_of_block(ByteSource& source, Block& block) {
  unsigned char* const bytes = block.input.get();
  const std::size_t until = block.size - block.probed;
  bool failed = false;
  const std::size_t got = block.loaded + read_fully_at_offset(source, bytes + block.loaded, until - block.loaded,
                                                              block.rest_offset, failed);
  if (got < until) {
    block.size = got;
    block.end = failed ? BlockEnd::read_failed : BlockEnd::input_end;
  }
  const bool marked = cut_at_end_of_file_mark(bytes, block.loaded, block.size);
  if (marked) block.end = BlockEnd::input_end;
  if (block.end != BlockEnd::chunk_boundary) block.input_end = block_input_end(block, marked);
}

// The bytes of a probe: a block of a file ends after the last LF among its last
// kProbe bytes, which holds for any line of fewer.
inline constexpr std::size_t kProbe = 16 * 1024;

// What a filler knows between one block and the next. It belongs to whoever fills:
// the reader thread alone for a pipe; for a file, the worker that holds
// OffsetFiller::turn_, and so one worker at a time. No other thread touches it.
struct FillerState {
  Block* next_block = nullptr;  // the block to fill next, when it has its slot already
  // The bytes after the last whole chunk of the block before, which begin the next
  // block: at most a chunk and its CRs, or that chunk without its CRs.
  std::array<unsigned char, kLongestCarry> carry{};
  std::size_t carry_size = 0;
  std::size_t held = 0;      // the bytes at the start of the block being filled
  std::uint64_t offset = 0;  // the input offset of the byte after them
  std::array<unsigned char, kProbe> probe{};  // for a file: the last bytes of a block
};

// The one small interface of both fillers.
class BlockFiller {
 public:
  virtual ~BlockFiller() = default;

  // Block 0, the first in the ring, already holds `held` bytes: what run_pipeline
  // read before the threads started, a full buffer, searched for a 0x1A already.
  void begin_with(Block& first, std::size_t held) {
    state_.next_block = &first;
    state_.held = held;
    state_.offset = held;
  }

  // True for the filler that reads on a thread of its own (fill_all); false for one
  // that the workers take turns at (take_turn).
  virtual bool has_own_thread() const = 0;
  // The reader thread: fills block after block until the last.
  void fill_all() {
    while (!fill_next_block()) {
    }
  }
  // A worker, before it claims a block: with a filler that the workers take turns
  // at, fills the next block, unless the last one has been filled.
  virtual void take_turn() {}

 protected:
  BlockFiller(Ring& ring, ByteSource& source) : ring_(ring), source_(ring, source) {}

  // Fills the next block, ends it and hands it out to the workers. True when there is
  // nothing more to fill: it was the last block, or the run has stopped.
  bool fill_next_block() {
    if (state_.next_block == nullptr) {
      state_.next_block = ring_.wait_for_free_slot();
      if (state_.next_block == nullptr) return true;
      std::memcpy(state_.next_block->input.get(), state_.carry.data(), state_.carry_size);
      state_.held = state_.carry_size;
    }
    Block& block = *state_.next_block;
    state_.next_block = nullptr;
    block.loaded = state_.held;
    block.probed = 0;
    block.rest_offset = state_.offset;
    block.end = BlockEnd::chunk_boundary;
    const bool last = fill(block);
    ring_.hand_out(last);
    return last;
  }

  // Fills the block after its first state_.held bytes and ends it. True when it is
  // the last block: the input ended or failed within it.
  virtual bool fill(Block& block) = 0;
  // One read of the input, in order or at state_.offset.
  virtual std::ptrdiff_t read_more(unsigned char* dst, std::size_t capacity) = 0;

  // Reads the whole block, ends it after its last whole chunk and keeps the rest for
  // the next. True when it is the last block.
  bool read_whole_block(Block& block) {
    constexpr std::size_t kCapacity = ChunkReader::kCapacity;
    unsigned char* const bytes = block.input.get();
    std::size_t held = state_.held;
    std::size_t searched = held;  // what began the block was searched in the block before
    BlockEnd end = BlockEnd::chunk_boundary;
    bool marked = false;
    while (held < kCapacity) {
      const std::ptrdiff_t got = read_more(bytes + held, kCapacity - held);
      if (got <= 0) {
        end = got == 0 ? BlockEnd::input_end : BlockEnd::read_failed;
        break;
      }
      held += static_cast<std::size_t>(got);
      state_.offset += static_cast<std::uint64_t>(got);
      // The first 0x1A ends the input; nothing after it is read, so that a pipe or a
      // terminal is not waited on past the end of its text.
      if (cut_at_end_of_file_mark(bytes, searched, held)) {
        end = BlockEnd::input_end;
        marked = true;
        break;
      }
      searched = held;
    }
    block.end = end;
    block.size = end == BlockEnd::chunk_boundary ? carry_start(bytes, held) : held;
    if (end != BlockEnd::chunk_boundary) block.input_end = block_input_end(block, marked);
    block.loaded = block.size;
    keep_for_next_block(bytes + block.size, held - block.size);
    return end != BlockEnd::chunk_boundary;
  }

  // Keeps the bytes after a block's last whole chunk to begin the next block: as they
  // are, or without their CRs, which the cut removes anyway, when there are too many.
  void keep_for_next_block(const unsigned char* rest, std::size_t n) {
    if (n <= state_.carry.size()) {
      std::memcpy(state_.carry.data(), rest, n);
      state_.carry_size = n;
      return;
    }
    state_.carry_size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rest[i] != 0x0D) state_.carry[state_.carry_size++] = rest[i];
    }
  }

  Ring& ring_;
  WatchedSource source_;
  FillerState state_;
};

// Reads a pipe or a terminal in order, on the reader thread: every block whole.
class PipeFiller final : public BlockFiller {
 public:
  PipeFiller(Ring& ring, ByteSource& source) : BlockFiller(ring, source) {}
  bool has_own_thread() const override { return true; }

 private:
  bool fill(Block& block) override { return read_whole_block(block); }
  std::ptrdiff_t read_more(unsigned char* dst, std::size_t capacity) override { return source_.read(dst, capacity); }
};

// Reads a regular file at offsets, in the turns the workers take, so that no thread
// waits for a reader and the file is read by every worker at once: of most blocks it
// reads only a probe, the last kProbe bytes that would fill the block, to end the
// block after the last LF there, and leaves the bytes before it to the worker that
// claims the block (read_rest_of_block).
class OffsetFiller final : public BlockFiller {
 public:
  OffsetFiller(Ring& ring, ByteSource& source, const Job& job, const BlockOutputRoom& room)
      : BlockFiller(ring, source), job_(job), room_(room) {}
  bool has_own_thread() const override { return false; }

  void take_turn() override {
    std::lock_guard lock(turn_);
    if (!input_handed_out_) input_handed_out_ = fill_next_block();
  }

 private:
  // Block 0 holds a full buffer already, and is ended as a block read in order.
  bool fill(Block& block) override { return block.number != 0 ? end_block_by_probe(block) : read_whole_block(block); }
  std::ptrdiff_t read_more(unsigned char* dst, std::size_t capacity) override {
    return source_.read_at_offset(dst, capacity, state_.offset);
  }

  // Ends the block by its probe. When the probe holds no LF (a long line), or its read
  // fails, the block is read whole here after all. True when it is the last block.
  bool end_block_by_probe(Block& block) {
    const std::size_t rest = ChunkReader::kCapacity - state_.held;  // what fills the block
    std::size_t got = 0;
    if (!probe(rest, got)) return read_whole_block(block);  // so that it fails where it fails
    state_.carry_size = 0;
    if (got < kProbe) {
      // The input ends within the block: the worker reads up to the probe's bytes.
      keep_probe(block, state_.held + (rest - kProbe), got);
      block.end = BlockEnd::input_end;
      block.input_end = block_input_end(block, false);  // unless its worker finds a 0x1A
      return true;
    }
    const std::size_t lf = after_last_lf();
    if (lf == 0) return read_whole_block(block);
    keep_probe(block, state_.held + (rest - kProbe), lf);
    if (room_.may_outgrow_room) end_dense_block(block);
    state_.offset += block.size - state_.held;
    return false;
  }

  // The block ends with the first n bytes of the probe, which stood at `from` in it:
  // they are put there, and the worker reads only the bytes before them.
  void keep_probe(Block& block, std::size_t from, std::size_t n) {
    std::memcpy(block.input.get() + from, state_.probe.data(), n);
    block.size = from + n;
    block.probed = n;
  }

  // Reads the kProbe bytes that end `rest` bytes after the block's first state_.held:
  // how many it got (fewer at the end of the input) in got; false when a read failed.
  bool probe(std::size_t rest, std::size_t& got) {
    bool failed = false;
    got = read_fully_at_offset(source_, state_.probe.data(), kProbe, state_.offset + rest - kProbe, failed);
    return !failed;
  }
  // Where the probe's bytes after its last LF begin; 0 when it holds none.
  std::size_t after_last_lf() const {
    std::size_t lf = kProbe;
    while (lf != 0 && state_.probe[lf - 1] != 0x0A) --lf;
    return lf;
  }

  // For a job whose output can outgrow a block's room (PGLN_PUT's numbers on empty
  // lines): when the LFs among the probe's bytes say that the block's lines are that
  // dense, the block ends sooner, after the last LF before an offset where its output
  // fits, so that its output goes to the writer whole while other blocks are made,
  // not in parts that each wait for the writer. Otherwise, and when the probe there
  // tells nothing, the block keeps its end. The output room is checked as always;
  // this only spares the parts.
  void end_dense_block(Block& block) {
    std::size_t lfs = 0;
    for (std::size_t i = 0; i < kProbe; i += 64) {
      lfs += static_cast<std::size_t>(__builtin_popcountll(mask_equal(state_.probe.data() + i, 0x0A)));
    }
    // The chunks of n bytes as dense as the probe's, rounded up.
    auto fits = [&](std::size_t n) { return job_.longest_output(n, n / kProbe * lfs + lfs) <= room_.room; };
    if (fits(block.size)) return;
    std::size_t rest = ChunkReader::kCapacity - state_.held;
    while (rest > kProbe && !fits(state_.held + rest)) rest = std::max(kProbe, rest / 2);
    std::size_t got = 0;
    if (!probe(rest, got) || got < kProbe) return;
    const std::size_t lf = after_last_lf();
    if (lf != 0) keep_probe(block, state_.held + (rest - kProbe), lf);
  }

  const Job& job_;
  const BlockOutputRoom& room_;
  // The turn at filling: whoever holds it owns state_.
  std::mutex turn_;
  bool input_handed_out_ = false;  // the last block has been filled, under turn_
};

}  // namespace filter::threaded
