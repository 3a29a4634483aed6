#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace filter {

namespace {

void transform(const Job& job, OutputBlock& out, const Lines& lines, std::uint64_t index) {
  if (lines.raw) {
    job.raw_lines(out, lines.bytes, index);
  } else {
    job.chunk(out, lines.bytes, index);
  }
}

// On the calling thread alone: the output is gathered in one block and written out
// whenever the next piece might not fit. A piece is at most a chunk or a run of raw
// lines of kAloneLongestRun bytes, so the block never needs more than the job's
// longest output for that.
constexpr std::size_t kAloneOutput = 256 * 1024;
constexpr std::size_t kAloneLongestRun = 64 * 1024;

Outcome run_alone(ChunkReader& reader, ByteSource& source, ByteSink& sink, const Job& job, OutputBlock& out,
                  std::size_t room = kAloneOutput) {
  Outcome outcome;
  out.reset(room);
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
    transform(job, out, lines, index);
    index += lines.chunks;
  }
  return outcome;
}

// One call of the job within a block: a chunk, or a run of raw lines. 16 bytes, so
// that a block of many short lines keeps its list small.
struct Piece {
  const unsigned char* data;
  std::uint32_t size;
  std::uint32_t raw_lines;  // 0: one chunk; otherwise a run of that many raw lines
};

// A block ends when this many pieces are in it, whatever is left of its input.
constexpr std::size_t kMaxPieces = 8192;

// How long a run that stops early waits for a read under way to end. A read of a file
// or a busy pipe ends well within it; one that is still waiting then may never end.
constexpr std::chrono::milliseconds kReadGrace{100};

// A block of the input with what the job made of it. The pieces point into input.
struct Block {
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<Piece[]> pieces;
  std::size_t piece_count = 0;
  std::uint64_t first_index = 0;  // the index of the block's first chunk
  bool read_failed = false;       // the input failed right after these pieces
  bool transformed = false;
  OutputBlock output;
};

// Thrown on the reader thread to leave the chunk reader when the run stops early.
struct Stopped {};

// The reader thread fills blocks from a fixed ring and hands them out in order; the
// workers transform them; the caller's thread writes them, in the same order, and
// frees their places in the ring. Block k lives in slot k % ring size. Besides one
// slot for each worker, the reader fills one, the writer writes one, and one more
// lets the reader go on while the writer waits for the oldest block.
//
// Every slot's memory is taken once, before any thread starts, and is fixed: a block
// ends when its input buffer is full, when its output room might not hold what the
// next piece makes, or when its list of pieces is full, so the lines' shape changes
// nothing. What cannot be had makes the ring, and so the number of workers, smaller.
//
// The reader thread owns this object with the caller: when the run ends early while
// the reader waits in a read that may never return (a quiet pipe), it is not waited
// for; it ends at its next step, or with the process.
class Threads final : public BufferProvider, public std::enable_shared_from_this<Threads> {
 public:
  Threads(const Job& job, ChunkReader&& reader)
      : job_(job),
        reader_(std::move(reader)),
        chunk_need_(job.longest_output(kChunkLimit, 1)),
        room_(std::max(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 64), chunk_need_)),
        whole_run_need_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 2)),
        left_(room_) {}

  // Takes the memory of up to workers + 3 slots, the reader's buffer as the input of
  // the first; returns how many workers they serve, 0 when too few could be had.
  unsigned reserve(unsigned workers) {
    const std::size_t wanted = workers + 3;
    try {
      slots_.reserve(wanted);
      while (slots_.size() < wanted) {
        auto block = std::make_unique<Block>();
        block->pieces.reset(new Piece[kMaxPieces]);
        block->output.reset(room_);
        block->input = slots_.empty() ? reader_.release_buffer()
                                      : std::unique_ptr<unsigned char[]>(new unsigned char[ChunkReader::kCapacity]);
        slots_.push_back(std::move(block));
      }
    } catch (const std::bad_alloc&) {
      // A smaller ring, for fewer workers.
    }
    if (slots_.size() < 4) return 0;
    reader_.use_provider(this);
    return static_cast<unsigned>(slots_.size() - 3);
  }

  // False when not even one worker and the reader could be started; then nothing has
  // been read, and the reader can be used alone.
  bool start(ByteSource& source, unsigned workers) {
    try {
      // The workers first: until the reader runs, they only wait.
      for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // Fewer workers, if any: as many as the system would start.
    }
    if (!workers_.empty()) {
      try {
        reader_thread_ = std::thread([self = shared_from_this(), &source] { self->read_all(source); });
        return true;
      } catch (const std::exception&) {
      }
    }
    stop();
    return false;
  }

  Outcome finish(ByteSink& sink, OutputBlock& tail) {
    const Outcome outcome = write_all(sink, tail);
    stop();
    return outcome;
  }

  // The reader, to go on alone when no thread could be started: it takes its buffer
  // back, and the rest of the ring's memory goes with this object.
  ChunkReader give_back_reader() {
    reader_.use_provider(nullptr);
    if (!slots_.empty()) reader_.adopt_buffer(std::move(slots_[0]->input));
    return std::move(reader_);
  }

  // The reader's current block is done: hand it out and go on in the next slot, once
  // the block that had it has been written.
  unsigned char* next_buffer(std::size_t) override {
    hand_out(false);
    return start_block()->input.get();
  }

 private:
  // Reads for the reader thread, which leave the run when it has stopped, and which
  // the writer knows to be waiting.
  class Source final : public ByteSource {
   public:
    Source(Threads& threads, ByteSource& source) : threads_(threads), source_(source) {}
    std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
      threads_.set_reading(true);
      const std::ptrdiff_t got = source_.read(dst, capacity);
      threads_.set_reading(false);
      return got;
    }

   private:
    Threads& threads_;
    ByteSource& source_;
  };

  Block& slot(std::uint64_t k) { return *slots_[k % slots_.size()]; }

  // Marks the reader as in a read of the input, or out of it; once the run has
  // stopped, it leaves the run instead.
  void set_reading(bool reading) {
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      stopped = stopped_;
      reading_ = reading && !stopped;
    }
    if (!reading || stopped) read_done_.notify_all();
    if (stopped) throw Stopped{};
  }

  // Every thread ends: the reader at its next step, the workers at once. A reader
  // still in a read a moment later waits for input that may never come (a quiet
  // pipe): it is left to end with the process.
  void stop() {
    bool reader_waits = false;
    {
      std::unique_lock lock(mutex_);
      stopped_ = true;
      reader_waits = !read_done_.wait_for(lock, kReadGrace, [&] { return !reading_; });
    }
    slot_free_.notify_all();
    work_ready_.notify_all();
    block_done_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (reader_thread_.joinable()) {
      if (reader_waits) {
        reader_thread_.detach();
      } else {
        reader_thread_.join();
      }
    }
  }

  Block* start_block() {
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] { return stopped_ || filling_ - written_ < slots_.size(); });
    if (stopped_) throw Stopped{};
    Block& block = slot(filling_);
    block.piece_count = 0;
    block.first_index = index_;
    block.read_failed = false;
    block.transformed = false;
    left_ = room_;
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

  // The longest run of raw lines whose output surely fits in what is left of the
  // block's room: a raw line takes at least two bytes, its CR LF. The jobs' longest
  // output grows in step with the bytes and the chunks, so a share of the whole
  // buffer's need is the first guess, and seldom needs a second.
  std::size_t longest_run() const {
    if (left_ >= whole_run_need_) return std::numeric_limits<std::size_t>::max();
    std::size_t run = static_cast<std::size_t>(static_cast<std::uint64_t>(left_) * ChunkReader::kCapacity / whole_run_need_);
    while (run != 0 && job_.longest_output(run, run / 2) > left_) run -= run / 8 + 1;
    return run;
  }

  void read_all(ByteSource& input) {
    Source source(*this, input);
    try {
      Lines lines;
      for (;;) {
        if (slot(filling_).piece_count == kMaxPieces || left_ < chunk_need_) reader_.end_buffer();
        const ReadResult result = reader_.next_lines(source, lines, longest_run());
        Block& block = slot(filling_);
        if (result != ReadResult::chunk) {
          block.read_failed = result == ReadResult::failed;
          hand_out(true);
          return;
        }
        block.pieces[block.piece_count++] = {lines.bytes.data, static_cast<std::uint32_t>(lines.bytes.size),
                                             lines.raw ? static_cast<std::uint32_t>(lines.chunks) : 0};
        left_ -= job_.longest_output(lines.bytes.size, lines.chunks);
        index_ += lines.chunks;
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
      std::uint64_t index = block.first_index;
      Lines lines;
      for (std::size_t i = 0; i < block.piece_count; ++i) {
        const Piece& piece = block.pieces[i];
        lines.bytes = {piece.data, piece.size};
        lines.raw = piece.raw_lines != 0;
        lines.chunks = lines.raw ? piece.raw_lines : 1;
        transform(job_, block.output, lines, index);
        index += lines.chunks;
      }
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
  ChunkReader reader_;
  const std::size_t chunk_need_;      // the most one chunk can make
  // The output room of every block: enough for a full buffer of lines of 64 bytes on
  // average; denser lines end their block sooner.
  const std::size_t room_;
  const std::size_t whole_run_need_;  // the most a whole buffer of raw lines can make
  std::vector<std::unique_ptr<Block>> slots_;
  std::vector<std::thread> workers_;
  std::thread reader_thread_;

  // Only the reader thread uses these.
  std::size_t left_;          // the room left in the block it fills
  std::uint64_t index_ = 0;   // the index of the next chunk

  std::mutex mutex_;
  std::condition_variable slot_free_;   // the reader waits for a slot
  std::condition_variable work_ready_;  // the workers wait for a block
  std::condition_variable block_done_;  // the writer waits for the next block
  std::condition_variable read_done_;   // a stopping writer waits for a read to end
  // Counts of blocks, guarded by mutex_; only the reader changes filling_, so it may
  // read it without the lock.
  std::uint64_t filling_ = 0;  // the block the reader fills; those before it are handed out
  std::uint64_t next_to_transform_ = 0;
  std::uint64_t written_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool reading_ = false;     // the reader waits in a read of the input
  bool stopped_ = false;     // the writer is done: every thread ends
};

}  // namespace

Outcome run_pipeline(ByteSource& source, ByteSink& sink, const Job& job, unsigned workers, OutputBlock& tail) {
  ChunkReader reader;
  // An input that fits in one block takes that block alone and starts no thread, and
  // its output no more room than it can need.
  if (reader.prefill(source)) {
    const std::size_t need = job.longest_output(reader.held(), reader.held());
    return run_alone(reader, source, sink, job, tail, need < kAloneOutput ? need : kAloneOutput);
  }
  if (workers == kDefaultWorkers) workers = default_workers();
  if (workers == 0) return run_alone(reader, source, sink, job, tail);
  try {
    const auto threads = std::make_shared<Threads>(job, std::move(reader));
    workers = threads->reserve(workers);
    if (workers != 0 && threads->start(source, workers)) return threads->finish(sink, tail);
    reader = threads->give_back_reader();
  } catch (const std::bad_alloc&) {
    // Not even the object that holds the ring: the reader was left as it was.
  }
  return run_alone(reader, source, sink, job, tail);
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
