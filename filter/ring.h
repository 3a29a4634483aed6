#pragma once
// The ring of blocks that the threaded run (threaded_run.h) passes from the filler to
// the workers to the writer: which thread owns which block when, under one mutex.
// Used by the pipeline alone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "chunk_reader.h"
#include "output_block.h"
#include "sequence.h"

namespace filter::threaded {

// How long a run that stops early waits for a read under way to end, when the source's
// reads may wait for input (ByteSource::reads_may_wait: a pipe, a terminal). A read of
// a busy pipe ends well within it; one that is still waiting then may never end. A
// read of any other source is waited for to its end.
inline constexpr std::chrono::milliseconds kReadGrace{100};

// A block of the input, cut into chunks by a worker, with what the job made of it.
// The filler (the reader thread, or for a file the worker whose turn it is) has put
// its first `loaded` bytes in input; from a file, the worker that claims it reads
// the rest itself (read_rest_of_block), from rest_offset on.
struct Block {
  // Where the writer stands with the block's output.
  enum class Output {
    none,  // nothing for it yet
    part,  // a full output block, the block's output so far: the worker waits
    done,  // the block's output, to its end
  };
  ByteBuffer input;
  std::size_t size = 0;    // whole chunks, or at most all of the input that is left
  std::size_t loaded = 0;  // the bytes in input already, from its start
  // The bytes at the block's end that are in input already: those of the probe that
  // found its last LF. They are not read again, since a file changed meanwhile would
  // then end the block elsewhere than where its last line ends.
  std::size_t probed = 0;
  std::uint64_t rest_offset = 0;  // the file offset of input[loaded]
  // Set by the filler; a worker that finds the input ending sooner (a 0x1A, a file
  // that got shorter, a read that failed) sets it again: the block is then the last.
  BlockEnd end = BlockEnd::chunk_boundary;
  // Whoever sets end to anything else sets this too: the input's bytes from its start
  // up to where it ended, the 0x1A that ended it included (block_input_end).
  std::uint64_t input_end = 0;
  std::uint64_t number = 0;  // the block's position in the input, from 0
  Output state = Output::none;
  OutputBlock output;
  // Where its worker's cutter stages lines (BlockCutter::stage_in); none when its
  // memory could not be had, and the block's lines that are not raw as they stand
  // then go one chunk at a time.
  ByteBuffer staging;
};

// The fixed ring of blocks that the filler, the workers and the writer pass along:
// the slots, who owns each, and the one mutex and the waits of every change of owner.
//
// Block k lives in slot k % size(), and has one owner at a time, who alone touches it:
//   filling     (k == handed_out_)              the filler: its input;
//   handed out  (k < handed_out_, not claimed)  nobody;
//   claimed     (claimed by a worker)           that worker: its input and output;
//   part        (state part)                    the writer, until it has written
//                                               the output so far: then the worker;
//   done        (state done, k >= written_)     the writer: reads its output;
//   free        (k < written_)                  the filler may take the slot for
//                                               block k + size().
// Every change of stage is made under the mutex, which hands what one owner wrote to
// the next. The counts of blocks handed out and written are sequences, waited on
// until they reach a block; a block's stage between its worker and the writer is its
// state. When the run stops, every wait ends at once.
class Ring {
 public:
  // Beside one slot for each worker: the one being filled, the one the writer
  // writes, and one more that lets the filler go on while the writer waits for the
  // oldest block.
  static constexpr std::size_t kSlotsBesideWorkers = 3;

  // Takes the memory of up to `slots` slots, first_input as the input of the first
  // (left where it is when not even that slot can be had); fewer when memory runs
  // out. Block 0, in slot 0, is being filled.
  void reserve(std::size_t slots, ByteBuffer& first_input, std::size_t output_room) {
    try {
      slots_.reserve(slots);
      while (slots_.size() < slots) {
        auto block = std::make_unique<Block>();
        block->output.reset(output_room);
        block->input = slots_.empty() ? std::move(first_input) : allocate_bytes(ChunkReader::kCapacity);
        if (!block->input) break;
        block->staging = allocate_bytes(kStagingArea);
        slots_.push_back(std::move(block));
      }
    } catch (const std::bad_alloc&) {
      // A smaller ring, for fewer workers.
    }
  }
  std::size_t size() const { return slots_.size(); }
  // The input buffer of slot 0, taken back when the ring is not used after all.
  ByteBuffer take_first_input() {
    return slots_.empty() ? nullptr : std::move(slots_[0]->input);
  }
  Block& first() { return *slots_[0]; }

  // The filler: the block it filled is handed out, the last one when the input has
  // ended or failed.
  void hand_out(bool last) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      handed_out_.advance_to(handed_out_.value() + 1);
      input_done_ = last;
    }
    // After the last block, every worker that waits is done.
    if (last) {
      handed_out_.wake_all();
    } else {
      handed_out_.wake_one();
    }
  }
  // The filler: the slot of the next block, once the writer has written the block
  // that held it before; nullptr once stopped.
  Block* wait_for_free_slot() {
    std::unique_lock lock(mutex_);
    const std::uint64_t k = handed_out_.value();
    written_.wait_until_reaches(lock, k < slots_.size() ? 0 : k - slots_.size() + 1, [&] { return stopped_; });
    if (stopped_) return nullptr;
    Block& block = slot(k);
    block.number = k;
    block.state = Block::Output::none;
    return &block;
  }

  // A worker: the oldest block handed out and not yet claimed, or nullptr when there
  // is none to come. Every worker that waits waits for the next block handed out; one
  // that another worker claimed first waits for the one after it.
  Block* claim() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return nullptr;
      if (next_to_claim_ < handed_out_.value()) return &slot(next_to_claim_++);
      if (input_done_) return nullptr;
      handed_out_.wait_until_reaches(lock, next_to_claim_ + 1, [&] { return stopped_ || input_done_; });
    }
  }
  // A worker: the block's output so far goes to the writer, and the worker waits until
  // it is written, to go on in the same room; false once stopped.
  bool hand_over_part(Block& block) {
    {
      std::unique_lock lock(mutex_);
      block.state = Block::Output::part;
      output_ready_.notify_one();
      part_written_.wait(lock, [&] { return stopped_ || block.state != Block::Output::part; });
      if (stopped_) return false;
    }
    return true;
  }
  // A worker: the job has been run over the whole block; its output goes to the writer.
  void hand_over_output(Block& block) {
    {
      std::lock_guard lock(mutex_);
      block.state = Block::Output::done;
    }
    output_ready_.notify_one();
  }

  // The writer: block k once it has output, and whether that is all of it.
  Block& wait_for_output(std::uint64_t k, bool& done) {
    std::unique_lock lock(mutex_);
    output_ready_.wait(lock, [&] { return has_output(k); });
    Block& block = slot(k);
    done = block.state == Block::Output::done;
    return block;
  }
  void part_written(Block& block) {
    {
      std::lock_guard lock(mutex_);
      block.state = Block::Output::none;
    }
    part_written_.notify_all();
  }
  void written(std::uint64_t k) {
    {
      std::lock_guard lock(mutex_);
      written_.advance_to(k + 1);
    }
    // Only the filler waits for a free slot, and only one thread fills at a time.
    written_.wake_one();
  }

  // The filler marks its reads of the input, so that a stopping writer knows whether
  // one is under way. False: the run has stopped, and nothing more is to be read.
  bool begin_read() {
    std::lock_guard lock(mutex_);
    reading_ = !stopped_;
    return reading_;
  }
  bool end_read() {
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      reading_ = false;
      stopped = stopped_;
    }
    read_done_.notify_all();
    return !stopped;
  }

  // Ends every wait, and every step after it. A read of the input under way is waited
  // for: to its end when the source's reads never wait for input (read_may_wait
  // false), else for kReadGrace at most. True when the filler is still in a read after
  // that grace: a read that may never end.
  bool stop(bool read_may_wait) {
    bool reader_waits = false;
    {
      std::unique_lock lock(mutex_);
      stopped_ = true;
      const auto read_ended = [&] { return !reading_; };
      if (read_may_wait) {
        reader_waits = !read_done_.wait_for(lock, kReadGrace, read_ended);
      } else {
        read_done_.wait(lock, read_ended);
      }
    }
    written_.wake_all();
    handed_out_.wake_all();
    part_written_.notify_all();
    output_ready_.notify_all();
    return reader_waits;
  }

 private:
  // The remainder is below the count of slots, so it fits a size_t also where the
  // sequence numbers are wider (32-bit builds).
  Block& slot(std::uint64_t k) { return *slots_[static_cast<std::size_t>(k % slots_.size())]; }

  // The writer's wait, under the mutex: a block's state is the worker's until it is
  // handed out, and its slot may hold the block before until then.
  bool has_output(std::uint64_t k) { return k < handed_out_.value() && slot(k).state != Block::Output::none; }

  std::vector<std::unique_ptr<Block>> slots_;
  std::mutex mutex_;
  Sequence handed_out_;  // the blocks handed out; the one after them is being filled
  Sequence written_;     // the blocks written, whose slots are free
  std::condition_variable output_ready_;  // a block's state none no longer, for the writer
  std::condition_variable part_written_;  // a part written, for the worker that waits
  std::condition_variable read_done_;     // !reading_, for a stopping writer
  std::uint64_t next_to_claim_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool reading_ = false;     // the filler is in a read of the input
  bool stopped_ = false;     // the writer is done: every thread ends
};

}  // namespace filter::threaded
