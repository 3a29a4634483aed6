#include "pipeline.h"

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace filter {

namespace {

// One call of the job: a chunk, or a run of raw lines.
struct Piece {
  Chunk bytes;
  bool raw;
  std::uint64_t index;
};

void transform(const Job& job, OutputBlock& out, const Piece& piece) {
  if (piece.raw) {
    job.raw_lines(out, piece.bytes, piece.index);
  } else {
    job.chunk(out, piece.bytes, piece.index);
  }
}

// On the calling thread alone: the output is gathered in one block and written out
// whenever the next piece might not fit.
constexpr std::size_t kAloneOutput = 256 * 1024;
constexpr std::size_t kAloneLongestRun = 64 * 1024;

Outcome run_alone(ChunkReader& reader, ByteSource& source, ByteSink& sink, const Job& job, OutputBlock& out) {
  Outcome outcome;
  out.reset(kAloneOutput);
  std::uint64_t index = 0;
  Lines lines;
  for (;;) {
    const ReadResult result = reader.next_lines(source, lines, kAloneLongestRun);
    if (result != ReadResult::chunk) {
      outcome.read_failed = result == ReadResult::failed;
      break;
    }
    const std::size_t need = job.longest_output(lines.bytes.size, lines.chunks);
    if (out.room() < need) {
      if (out.size() != 0 && !sink.write(out.data(), out.size())) {
        outcome.write_failed = true;
        out.reset(0);  // nothing is left to write out
        return outcome;
      }
      out.reset(need > kAloneOutput ? need : kAloneOutput);
    }
    transform(job, out, {lines.bytes, lines.raw, index});
    index += lines.chunks;
  }
  return outcome;
}

// A block of the input with what the job made of it. The chunks point into input.
struct Block {
  std::unique_ptr<unsigned char[]> input{new unsigned char[ChunkReader::kCapacity]};
  std::vector<Piece> pieces;
  bool read_failed = false;  // the input failed right after these pieces
  bool transformed = false;
  OutputBlock output;
};

// Thrown on the reader thread to leave the chunk reader when the run stops early.
struct Stopped {};

// The reader thread fills blocks from a fixed ring and hands them out in order; the
// workers transform them; the caller's thread writes them, in the same order, and
// frees their places in the ring. Block k lives in slot k % ring size.
class Threads final : public BufferProvider {
 public:
  // Every block gets all the room a block can need once, here: memory that is not
  // written is never taken, and no block's room is let go and taken again while the
  // threads run, which would leave the heap fragmented.
  Threads(const Job& job, unsigned workers)
      : job_(job),
        workers_(workers),
        room_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity)),
        slots_(workers + 3) {
    for (auto& slot : slots_) {
      slot = std::make_unique<Block>();
      slot->output.reset(room_);
    }
  }

  unsigned char* first_buffer() { return slots_[0]->input.get(); }

  // False when the threads could not be started; then nothing has been read.
  bool start(ChunkReader& reader, ByteSource& source) {
    try {
      // The workers first: until the reader runs, they only wait.
      for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
      threads_.emplace_back([this, &reader, &source] { read_all(reader, source); });
    } catch (const std::system_error&) {
      stop();
      return false;
    }
    return true;
  }

  Outcome finish(ByteSink& sink, OutputBlock& tail) {
    const Outcome outcome = write_all(sink, tail);
    stop();
    return outcome;
  }

  // The reader's current block is done: hand it out and go on in the next slot, once
  // the block that had it has been written.
  unsigned char* next_buffer(std::size_t) override {
    hand_out(false);
    return start_block()->input.get();
  }

 private:
  Block& slot(std::uint64_t k) { return *slots_[k % slots_.size()]; }

  // Every thread ends: the reader at its next block, the workers at once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    slot_free_.notify_all();
    work_ready_.notify_all();
    block_done_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  Block* start_block() {
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] { return stopped_ || filling_ - written_ < slots_.size(); });
    if (stopped_) throw Stopped{};
    Block& block = slot(filling_);
    block.pieces.clear();
    block.read_failed = false;
    block.transformed = false;
    return &block;
  }

  void hand_out(bool last) {
    {
      std::lock_guard lock(mutex_);
      ++filling_;
      input_done_ = last;
    }
    // After the last block, every worker that waits is done.
    if (last) {
      work_ready_.notify_all();
    } else {
      work_ready_.notify_one();
    }
  }

  void read_all(ChunkReader& reader, ByteSource& source) {
    try {
      std::uint64_t index = 0;
      Lines lines;
      for (;;) {
        const ReadResult result = reader.next_lines(source, lines, std::numeric_limits<std::size_t>::max());
        Block& block = slot(filling_);
        if (result != ReadResult::chunk) {
          block.read_failed = result == ReadResult::failed;
          hand_out(true);
          return;
        }
        block.pieces.push_back({lines.bytes, lines.raw, index});
        index += lines.chunks;
      }
    } catch (const Stopped&) {
      // The writer has stopped: nothing more is read.
    }
  }

  void work() {
    for (;;) {
      std::uint64_t k = 0;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopped_ || next_to_transform_ < filling_ || input_done_; });
        if (stopped_ || next_to_transform_ >= filling_) return;
        k = next_to_transform_++;
      }
      Block& block = slot(k);
      block.output.reset(room_);
      for (const Piece& piece : block.pieces) transform(job_, block.output, piece);
      {
        std::lock_guard lock(mutex_);
        block.transformed = true;
      }
      block_done_.notify_one();
    }
  }

  Outcome write_all(ByteSink& sink, OutputBlock& tail) {
    Outcome outcome;
    for (std::uint64_t k = 0;; ++k) {
      bool last = false;
      {
        std::unique_lock lock(mutex_);
        block_done_.wait(lock, [&] { return k < filling_ && slot(k).transformed; });
        last = input_done_ && k + 1 == filling_;
      }
      Block& block = slot(k);
      if (last) {
        outcome.read_failed = block.read_failed;
        std::swap(tail, block.output);
        return outcome;
      }
      if (block.output.size() != 0 && !sink.write(block.output.data(), block.output.size())) {
        outcome.write_failed = true;
        return outcome;
      }
      {
        std::lock_guard lock(mutex_);
        written_ = k + 1;
      }
      slot_free_.notify_one();
    }
  }

  const Job& job_;
  const unsigned workers_;
  const std::size_t room_;  // the most output a block can make
  std::vector<std::unique_ptr<Block>> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable slot_free_;   // the reader waits for a slot
  std::condition_variable work_ready_;  // the workers wait for a block
  std::condition_variable block_done_;  // the writer waits for the next block
  // Counts of blocks, guarded by mutex_; only the reader changes filling_, so it may
  // read it without the lock.
  std::uint64_t filling_ = 0;  // the block the reader fills; those before it are handed out
  std::uint64_t next_to_transform_ = 0;
  std::uint64_t written_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool stopped_ = false;     // the writer is done: every thread ends
};

}  // namespace

Outcome run_pipeline(ByteSource& source, ByteSink& sink, const Job& job, unsigned workers, OutputBlock& tail) {
  if (workers == 0) {
    ChunkReader reader;
    return run_alone(reader, source, sink, job, tail);
  }
  Threads threads(job, workers);
  ChunkReader reader(threads.first_buffer());
  // An input that fits in one block starts no thread.
  if (reader.prefill(source)) return run_alone(reader, source, sink, job, tail);
  reader.use_provider(&threads);
  if (!threads.start(reader, source)) {
    reader.use_provider(nullptr);
    return run_alone(reader, source, sink, job, tail);
  }
  return threads.finish(sink, tail);
}

unsigned default_workers() {
  unsigned processors = 1;
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
    processors = static_cast<unsigned>(__builtin_popcountll(static_cast<unsigned long long>(process)));
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (processors <= 1) return 0;
  return processors - 1 < 8 ? processors - 1 : 8;
}

}  // namespace filter
