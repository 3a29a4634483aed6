#pragma once
// A run of the pipeline on threads: its filler (block_fillers.h), its workers
// (block_workers.h) and its writer (block_writer.h), passing blocks along the ring
// (ring.h). Used by run_pipeline alone.
//
// Filling a block is only reading: the filler ends the block after its last whole
// chunk (the last LF, seldom a cut in a line longer than a chunk) and keeps the rest
// to begin the next (BlockFill). A pipe or a terminal is read in order by a reader
// thread, which fills every block (InOrderFiller). A regular file is read at offsets:
// the workers take turns at filling (FillTurns), which then reads only a probe of a
// block's last bytes, to find its last LF, and leaves the rest to the worker that
// claims it, so that the file is read by all of them at once. Which of the two a run
// has is chosen once, from whether the source reads at offsets. The workers each cut a block into
// chunks where it lies, count them to learn their indexes from the blocks before, and
// run the job. The caller's thread writes the blocks in order and frees their slots.
//
// The ring's memory is taken once, before any thread starts, and is fixed: a block's
// output that outgrows its room goes to the writer in parts, so the lines' shape
// changes nothing. What cannot be had makes the ring, and so the number of workers,
// smaller.

#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "block_fillers.h"
#include "block_workers.h"
#include "block_writer.h"
#include "chunk_reader.h"
#include "job.h"
#include "output_room.h"
#include "ring.h"
#include "run_outcome.h"

namespace filter::threaded {

// The reader thread owns this object with the caller: when the run ends early while
// the reader waits in a read that may never return (a quiet pipe), it is not waited
// for (the caller is told, and keeps the source); when its read returns it finds the
// run stopped and ends, touching nothing but this object, or it ends with the process.
class ThreadedRun final : public std::enable_shared_from_this<ThreadedRun> {
 public:
  // reader has read the first full buffer of the input from source. Throws
  // std::bad_alloc, with reader left as it was, when the filler's memory cannot be had.
  ThreadedRun(const Job& job, ChunkReader&& reader, ByteSource& source)
      : room_(job),
        read_may_wait_(source.reads_may_wait()),
        fill_(ring_, source),
        turns_(source.reads_at_offsets() ? std::make_unique<FillTurns>(fill_, job, room_) : nullptr),
        in_order_(turns_ ? nullptr : std::make_unique<InOrderFiller>(fill_)),
        workers_(job, ring_, turns_.get(), source, room_),
        reader_(std::move(reader)) {}

  // Takes the ring for up to that many workers, the reader's buffer, full, as the
  // input of the first block; returns how many workers it serves, 0 when too few slots
  // (or the workers' chunk indexes) could be had.
  unsigned reserve(unsigned workers) {
    ByteBuffer buffer = reader_.release_buffer();
    ring_.reserve(workers + Ring::kSlotsBesideWorkers, buffer, room_.room);
    if (buffer) reader_.adopt_buffer(std::move(buffer));
    if (ring_.size() < Ring::kSlotsBesideWorkers + 1 || !workers_.reserve(ring_.size())) return 0;
    fill_.begin_with(ring_.first(), reader_.held());
    return static_cast<unsigned>(ring_.size() - Ring::kSlotsBesideWorkers);
  }

  // False when not even one worker (and, for a pipe, the reader thread) could be
  // started; then nothing has been read, and the reader can be used alone.
  bool start(unsigned workers) {
    try {
      // The workers first: until the filler runs, they only wait.
      for (unsigned i = 0; i < workers; ++i) worker_threads_.emplace_back(&BlockWorkers::work, &workers_);
    } catch (const std::exception&) {
      // Fewer workers, if any: as many as the system would start.
    }
    if (!worker_threads_.empty()) {
      if (!in_order_) return true;
      try {
        reader_thread_ = std::thread(&ThreadedRun::fill_on_reader_thread, shared_from_this());
        return true;
      } catch (const std::exception&) {
      }
    }
    stop();
    return false;
  }

  // The writer, on the caller's thread, then the end of every thread.
  Outcome finish(ByteSink& sink, OutputBlock& tail) {
    Outcome outcome = write_in_order(ring_, sink, tail);
    outcome.reader_left_waiting = stop();
    return outcome;
  }

  // The reader, to go on alone when no thread could be started: it takes its buffer
  // back, and the rest of the ring's memory goes with this object.
  ChunkReader give_back_reader() {
    if (auto buffer = ring_.take_first_input()) reader_.adopt_buffer(std::move(buffer));
    return std::move(reader_);
  }

 private:
  // The reader thread: its shared ownership of this object keeps the filler alive
  // while it is in a read that the run no longer waits for.
  void fill_on_reader_thread() { in_order_->fill_all(); }

  // Every thread ends: the reader at its next step, the workers at once. A read under
  // way is waited for to its end, unless the source's reads may wait for input: then
  // a reader still in a read a moment later waits for input that may never come (a
  // quiet pipe), is left to it, and true returned.
  bool stop() {
    const bool reader_waits = ring_.stop(read_may_wait_);
    workers_.stop();
    for (std::thread& t : worker_threads_) t.join();
    worker_threads_.clear();
    if (!reader_thread_.joinable()) return false;
    if (reader_waits) {
      reader_thread_.detach();
      return true;
    }
    reader_thread_.join();
    return false;
  }

  const BlockOutputRoom room_;
  const bool read_may_wait_;  // the source's reads may wait for input (a pipe, a terminal)
  Ring ring_;
  BlockFill fill_;
  // The filler, one of the two: the workers' turns for a file, or the reader thread's
  // for a pipe or a terminal.
  const std::unique_ptr<FillTurns> turns_;
  const std::unique_ptr<InOrderFiller> in_order_;
  BlockWorkers workers_;
  // Taken last, so that when the filler's memory cannot be had the caller's reader is
  // left as it was, for the run on its thread alone.
  ChunkReader reader_;
  std::vector<std::thread> worker_threads_;
  std::thread reader_thread_;
};

}  // namespace filter::threaded
