#pragma once
// The ring of blocks that the threaded run (threaded_run.h) passes from the filler to
// the workers to the writer: which thread owns which block when, under one mutex.
// Used by the pipeline alone.

#include <chrono>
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
  // Set by the worker with each output it hands to the writer: whether it is the
  // block's output to its end, or a full output block that the worker waits on.
  bool output_done = false;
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
//   part        (an output published and not    the writer, until it has written
//                written, not output_done)      it: then the worker;
//   done        (the same, output_done)         the writer: reads its output;
//   free        (k < written_)                  the filler may take the slot for
//                                               block k + size().
// Every change of stage is made under the mutex, which hands what one owner wrote to
// the next. Every wait is on a Sequence, a count that only grows, until it reaches a
// value or the run has stopped; each has one waiter at a time but the first:
//   handed_out_                 the workers in claim, for the next block to claim:
//                               one is woken for each block, all after the last;
//   written_                    the filler in wait_for_free_slot, for the block
//                               that held its slot and a few after it
//                               (freed_together), woken only at the last;
//   a slot's outputs_published  the writer in wait_for_output, for the output
//                               after those of the slot it has written;
//   a slot's outputs_written    the worker of a part in hand_over_part, for that
//                               part;
//   reads_ended_                the writer in stop, for reads_begun_.
// A slot's two counts go on from one block in it to the next: the writer has written
// every output of block k - size() before it waits for one of block k. The stop ends
// every wait of the filler and the workers; the writer's own end by their counts
// alone (or after kReadGrace), since the writer is the one that stops the run.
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
        auto slot = std::make_unique<Slot>();
        slot->block.output.reset(output_room);
        slot->block.input = slots_.empty() ? std::move(first_input) : allocate_bytes(ChunkReader::kCapacity);
        if (!slot->block.input) break;
        slot->block.staging = allocate_bytes(kStagingArea);
        slots_.push_back(std::move(slot));
      }
    } catch (const std::bad_alloc&) {
      // A smaller ring, for fewer workers.
    }
  }
  std::size_t size() const { return slots_.size(); }
  // The input buffer of slot 0, taken back when the ring is not used after all.
  ByteBuffer take_first_input() {
    return slots_.empty() ? nullptr : std::move(slots_[0]->block.input);
  }
  Block& first() { return slots_[0]->block; }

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
    const std::uint64_t free_at = k < slots_.size() ? 0 : k - slots_.size() + 1;
    if (written_.value() < free_at) {
      filler_wants_ = free_at + freed_together() - 1;
      written_.wait_until_reaches(lock, filler_wants_, [&] { return stopped_; });
    }
    if (stopped_) return nullptr;
    Block& block = slot(k).block;
    block.number = k;
    return &block;
  }

  // A worker: the oldest block handed out and not yet claimed, or nullptr when there
  // is none to come. Every worker that waits waits for the next block handed out; one
  // that another worker claimed first waits for the one after it.
  Block* claim() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return nullptr;
      if (next_to_claim_ < handed_out_.value()) return &slot(next_to_claim_++).block;
      if (input_done_) return nullptr;
      handed_out_.wait_until_reaches(lock, next_to_claim_ + 1, [&] { return stopped_ || input_done_; });
    }
  }
  // A worker: the block's output so far goes to the writer, and the worker waits until
  // it is written, to go on in the same room; false once stopped.
  bool hand_over_part(Block& block) {
    Slot& own = slot(block.number);
    std::unique_lock lock(mutex_);
    publish(own, false);
    own.outputs_published.wake_one();
    own.outputs_written.wait_until_reaches(lock, own.outputs_published.value(), [&] { return stopped_; });
    return !stopped_;
  }
  // A worker: the job has been run over the whole block; its output goes to the writer.
  void hand_over_output(Block& block) {
    Slot& own = slot(block.number);
    {
      std::lock_guard lock(mutex_);
      publish(own, true);
    }
    own.outputs_published.wake_one();
  }

  // The writer: block k once it has output, and whether that is all of it.
  Block& wait_for_output(std::uint64_t k, bool& done) {
    std::unique_lock lock(mutex_);
    Slot& own = slot(k);
    own.outputs_published.wait_until_reaches(lock, own.outputs_written.value() + 1, never);
    done = own.block.output_done;
    return own.block;
  }
  // The writer: the part of block k that it waited for has been written.
  void part_written(std::uint64_t k) {
    Slot& own = slot(k);
    {
      std::lock_guard lock(mutex_);
      own.outputs_written.advance_to(own.outputs_written.value() + 1);
    }
    own.outputs_written.wake_one();
  }
  // The writer: block k has been written to its end, and its slot is free.
  void written(std::uint64_t k) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      // Its last output is written too; no worker waits on it.
      Slot& own = slot(k);
      own.outputs_written.advance_to(own.outputs_written.value() + 1);
      written_.advance_to(k + 1);
      wake = k + 1 == filler_wants_;
    }
    if (wake) written_.wake_one();
  }

  // The filler marks its reads of the input, so that a stopping writer knows whether
  // one is under way. False: the run has stopped, and nothing more is to be read.
  bool begin_read() {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    ++reads_begun_;
    return true;
  }
  bool end_read() {
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      reads_ended_.advance_to(reads_ended_.value() + 1);
      stopped = stopped_;
    }
    reads_ended_.wake_one();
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
      // No read begins from now on.
      if (read_may_wait) {
        reader_waits = !reads_ended_.wait_until_reaches_for(lock, reads_begun_, never, kReadGrace);
      } else {
        reads_ended_.wait_until_reaches(lock, reads_begun_, never);
      }
    }
    written_.wake_all();
    handed_out_.wake_all();
    for (const auto& own : slots_) own->outputs_written.wake_all();
    return reader_waits;
  }

 private:
  // A block in its slot, with the counts of the outputs of every block the slot has
  // held: those handed to the writer (each part, and each block's output to its end),
  // and those the writer has written.
  struct Slot {
    Block block;
    Sequence outputs_published;
    Sequence outputs_written;
  };
  // The remainder is below the count of slots, so it fits a size_t also where the
  // sequence numbers are wider (32-bit builds).
  Slot& slot(std::uint64_t k) { return *slots_[static_cast<std::size_t>(k % slots_.size())]; }

  // A filler that finds the ring full waits until this many slots are free, so that
  // the writer wakes it once for that many blocks, not once for each: up to half the
  // workers' slots, and never more than 4, which keeps the rest of the ring at work.
  std::uint64_t freed_together() const {
    const std::size_t half = (slots_.size() - kSlotsBesideWorkers) / 2;
    return half < 1 ? 1 : half > 4 ? 4 : half;
  }

  // A worker, under the mutex: its block's output goes to the writer, the one thread
  // that waits on the slot's outputs_published; the worker then wakes it.
  static void publish(Slot& own, bool done) {
    own.block.output_done = done;
    own.outputs_published.advance_to(own.outputs_published.value() + 1);
  }

  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex mutex_;
  Sequence handed_out_;  // the blocks handed out; the one after them is being filled
  Sequence written_;     // the blocks written, whose slots are free
  std::uint64_t reads_begun_ = 0;  // the filler's reads of the input begun
  Sequence reads_ended_;           // and ended; fewer: the filler is in a read
  // The count of blocks written that the filler waits for, when it waits.
  std::uint64_t filler_wants_ = 0;
  std::uint64_t next_to_claim_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool stopped_ = false;     // the writer is done: every thread ends
};

}  // namespace filter::threaded
