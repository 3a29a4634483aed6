#pragma once
// The fillers of the threaded run (threaded_run.h): they read the input into the
// ring's blocks, each ended after its last whole chunk, and hand them to the workers.
// A pipe or a terminal is read in order by the reader thread (InOrderFiller); a
// regular file is read at offsets in turns that the workers take (FillTurns), which
// read only a probe of each block and leave the rest to the worker that claims it.
// What both do to a block, and what they keep from one block to the next, is
// BlockFill. Used by the pipeline alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "block_reads.h"
#include "byte_masks.h"
#include "chunk_reader.h"
#include "job.h"
#include "output_room.h"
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

// What a filler knows between one block and the next. It belongs to whoever fills:
// the reader thread alone for a pipe; for a file, the worker that holds
// FillTurns::turn_, and so one worker at a time. No other thread touches it.
struct FillerState {
  Block* next_block = nullptr;  // the block to fill next, when it has its slot already
  // The bytes after the last whole chunk of the block before, which begin the next
  // block: at most a chunk and its CRs, or that chunk without its CRs.
  std::array<unsigned char, kLongestCarry> carry{};
  std::size_t carry_size = 0;
  std::size_t held = 0;      // the bytes at the start of the block being filled
  std::uint64_t offset = 0;  // the input offset of the byte after them
};

// Filling block after block, for either filler: the slot of the next block, what
// begins it, reading it whole and ending it, the carry to the next, the hand-out.
class BlockFill {
 public:
  BlockFill(Ring& ring, ByteSource& source) : ring_(ring), source_(ring, source) {}

  // Block 0, the first in the ring, already holds `held` bytes: what run_pipeline
  // read before the threads started, a full buffer, searched for a 0x1A already.
  void begin_with(Block& first, std::size_t held) {
    state_.next_block = &first;
    state_.held = held;
    state_.offset = held;
  }

  // Fills the next block, ends it and hands it out to the workers: fill(block) fills
  // the block after its first state().held bytes and ends it, and says whether it is
  // the last block (the input ended or failed within it). True when there is nothing
  // more to fill: it was the last block, or the run has stopped.
  template <class Fill>
  bool fill_next_block(Fill fill) {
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

  // Reads the whole block with read_more (one read of the input, in order or at
  // state().offset), ends it after its last whole chunk and keeps the rest for the
  // next. True when it is the last block.
  template <class ReadMore>
  bool read_whole_block(Block& block, ReadMore read_more) {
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

  FillerState& state() { return state_; }
  // The input, its reads marked in the ring.
  ByteSource& source() { return source_; }

 private:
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
class InOrderFiller {
 public:
  explicit InOrderFiller(BlockFill& fill) : fill_(fill) {}

  // The reader thread: fills block after block until the last.
  void fill_all() {
    const auto read_in_order = [this](unsigned char* dst, std::size_t capacity) {
      return fill_.source().read(dst, capacity);
    };
    while (!fill_.fill_next_block([&](Block& block) { return fill_.read_whole_block(block, read_in_order); })) {
    }
  }

 private:
  BlockFill& fill_;
};

// The bytes of a probe: a block of a file ends after the last LF among its last
// kProbe bytes, which holds for any line of fewer.
inline constexpr std::size_t kProbe = 16 * 1024;

// Reads a regular file at offsets, in the turns the workers take, so that no thread
// waits for a reader and the file is read by every worker at once: of most blocks it
// reads only a probe, the last kProbe bytes that would fill the block, to end the
// block after the last LF there, and leaves the bytes before it to the worker that
// claims the block (read_rest_of_block).
class FillTurns {
 public:
  FillTurns(BlockFill& fill, const Job& job, const BlockOutputRoom& room) : fill_(fill), state_(fill.state()), job_(job), room_(room) {}

  // A worker, before it claims a block: fills the next block, unless the last one has
  // been filled.
  void take_turn() {
    std::lock_guard lock(turn_);
    if (input_handed_out_) return;
    // Block 0 holds a full buffer already, and is ended as a block read in order.
    input_handed_out_ = fill_.fill_next_block(
        [this](Block& block) { return block.number != 0 ? end_block_by_probe(block) : read_at_offsets(block); });
  }

 private:
  // Reads the whole block at offsets. True when it is the last block.
  bool read_at_offsets(Block& block) {
    return fill_.read_whole_block(block, [this](unsigned char* dst, std::size_t capacity) {
      return fill_.source().read_at_offset(dst, capacity, state_.offset);
    });
  }

  // Ends the block by its probe. When the probe holds no LF (a long line), or its read
  // fails, the block is read whole here after all. True when it is the last block.
  bool end_block_by_probe(Block& block) {
    const std::size_t rest = ChunkReader::kCapacity - state_.held;  // what fills the block
    std::size_t got = 0;
    if (!probe(rest, got)) return read_at_offsets(block);  // so that it fails where it fails
    state_.carry_size = 0;
    if (got < kProbe) {
      // The input ends within the block: the worker reads up to the probe's bytes.
      keep_probe(block, state_.held + (rest - kProbe), got);
      block.end = BlockEnd::input_end;
      block.input_end = block_input_end(block, false);  // unless its worker finds a 0x1A
      return true;
    }
    const std::size_t lf = after_last_lf();
    if (lf == 0) return read_at_offsets(block);
    keep_probe(block, state_.held + (rest - kProbe), lf);
    if (room_.may_outgrow_room) end_dense_block(block);
    state_.offset += block.size - state_.held;
    return false;
  }

  // The block ends with the first n bytes of the probe, which stood at `from` in it:
  // they are put there, and the worker reads only the bytes before them.
  void keep_probe(Block& block, std::size_t from, std::size_t n) {
    std::memcpy(block.input.get() + from, probe_.data(), n);
    block.size = from + n;
    block.probed = n;
  }

  // Reads the kProbe bytes that end `rest` bytes after the block's first state_.held:
  // how many it got (fewer at the end of the input) in got; false when a read failed.
  bool probe(std::size_t rest, std::size_t& got) {
    bool failed = false;
    got = read_fully_at_offset(fill_.source(), probe_.data(), kProbe, state_.offset + rest - kProbe, failed);
    return !failed;
  }
  // Where the probe's bytes after its last LF begin; 0 when it holds none.
  std::size_t after_last_lf() const {
    std::size_t lf = kProbe;
    while (lf != 0 && probe_[lf - 1] != 0x0A) --lf;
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
      lfs += static_cast<std::size_t>(__builtin_popcountll(mask_equal(probe_.data() + i, 0x0A)));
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

  BlockFill& fill_;
  FillerState& state_;  // the fill's
  const Job& job_;
  const BlockOutputRoom& room_;
  // The turn at filling: whoever holds it owns the fill's state and the probe.
  std::mutex turn_;
  bool input_handed_out_ = false;  // the last block has been filled, under turn_
  std::array<unsigned char, kProbe> probe_{};  // the last bytes of a block
};

}  // namespace filter::threaded
