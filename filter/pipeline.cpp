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

#include "platform.h"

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

// The fixed ring of blocks that the reader, the workers and the writer pass along,
// and the one mutex and the conditions they wait on.
//
// Block k lives in slot k % size(), and has one owner at a time, who alone touches it:
//   filling       (k == filling_)                  the reader: input and pieces;
//   handed out    (next_to_transform_ <= k < filling_, not claimed yet)   nobody;
//   transforming  (claimed by a worker, not transformed)   that worker: its output;
//   transformed   (transformed, k >= written_)      the writer: reads its output;
//   free          (k < written_)                    the reader may take the slot for
//                                                   block k + size().
// Every change of stage is made under the mutex, which hands what one owner wrote to
// the next. When the run stops, every wait ends at once.
class Ring {
 public:
  // Beside one slot for each worker: the one the reader fills, the one the writer
  // writes, and one more that lets the reader go on while the writer waits for the
  // oldest block.
  static constexpr std::size_t kSlotsBesideWorkers = 3;

  // Takes the memory of up to `slots` slots, first_input as the input of the first
  // (left where it is when not even that slot can be had); fewer when memory runs
  // out. Block 0, in slot 0, is being filled.
  void reserve(std::size_t slots, std::unique_ptr<unsigned char[]>& first_input, std::size_t output_room) {
    try {
      slots_.reserve(slots);
      while (slots_.size() < slots) {
        auto block = std::make_unique<Block>();
        block->pieces.reset(new Piece[kMaxPieces]);
        block->output.reset(output_room);
        block->input = slots_.empty() ? std::move(first_input)
                                      : std::unique_ptr<unsigned char[]>(new unsigned char[ChunkReader::kCapacity]);
        slots_.push_back(std::move(block));
      }
    } catch (const std::bad_alloc&) {
      // A smaller ring, for fewer workers.
    }
  }
  std::size_t size() const { return slots_.size(); }
  // The input buffer of slot 0, taken back when the ring is not used after all.
  std::unique_ptr<unsigned char[]> take_first_input() {
    return slots_.empty() ? nullptr : std::move(slots_[0]->input);
  }
  Block& first() { return *slots_[0]; }

  // The reader: the block it filled is handed out (the last one, when the input has
  // ended), and it goes on in the next slot once that is free; nullptr once stopped.
  Block* hand_out_and_fill_next(std::uint64_t first_index) {
    hand_out(false);
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] { return stopped_ || has_free_slot(); });
    if (stopped_) return nullptr;
    Block& block = slot(filling_);
    block.piece_count = 0;
    block.first_index = first_index;
    block.read_failed = false;
    block.transformed = false;
    return &block;
  }
  void hand_out_last() { hand_out(true); }

  // A worker: the next block to transform, or nullptr when there is none to come.
  Block* claim_for_transform() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [&] { return stopped_ || has_work() || input_done_; });
    if (stopped_ || !has_work()) return nullptr;
    return &slot(next_to_transform_++);
  }
  void transformed(Block& block) {
    {
      std::lock_guard lock(mutex_);
      block.transformed = true;
    }
    block_done_.notify_one();
  }

  // The writer: block k once it is transformed; last tells whether it is the last.
  Block& wait_until_transformed(std::uint64_t k, bool& last) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return is_transformed(k); });
    last = input_done_ && k + 1 == filling_;
    return slot(k);
  }
  void written(std::uint64_t k) {
    {
      std::lock_guard lock(mutex_);
      written_ = k + 1;
    }
    slot_free_.notify_one();
  }

  // The reader marks the reads of the input, so that a stopping writer knows whether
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

  // Ends every wait, and every step after it; true when the reader is still in a read
  // of the input after the grace: a read that may never end.
  bool stop() {
    bool reader_waits = false;
    {
      std::unique_lock lock(mutex_);
      stopped_ = true;
      reader_waits = !read_done_.wait_for(lock, kReadGrace, [&] { return !reading_; });
    }
    slot_free_.notify_all();
    work_ready_.notify_all();
    block_done_.notify_all();
    return reader_waits;
  }

 private:
  Block& slot(std::uint64_t k) { return *slots_[k % slots_.size()]; }

  void hand_out(bool last) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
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

  // The waits' conditions, under the mutex.
  bool has_free_slot() const { return filling_ - written_ < slots_.size(); }
  bool has_work() const { return next_to_transform_ < filling_; }
  bool is_transformed(std::uint64_t k) { return k < filling_ && slot(k).transformed; }

  std::vector<std::unique_ptr<Block>> slots_;
  std::mutex mutex_;
  std::condition_variable slot_free_;   // has_free_slot, for the reader
  std::condition_variable work_ready_;  // has_work or input_done_, for the workers
  std::condition_variable block_done_;  // is_transformed, for the writer
  std::condition_variable read_done_;   // !reading_, for a stopping writer
  std::uint64_t filling_ = 0;           // the block the reader fills; those before it are handed out
  std::uint64_t next_to_transform_ = 0;
  std::uint64_t written_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool reading_ = false;     // the reader is in a read of the input
  bool stopped_ = false;     // the writer is done: every thread ends
};

// The threads of a run: the reader thread fills the ring's blocks, the workers
// transform them, the caller's thread writes them in order and frees their slots.
//
// The ring's memory is taken once, before any thread starts, and is fixed: a block
// ends when its input buffer is full, when its output room might not hold what the
// next piece makes, or when its list of pieces is full, so the lines' shape changes
// nothing. What cannot be had makes the ring, and so the number of workers, smaller.
//
// The reader thread owns this object with the caller: when the run ends early while
// the reader waits in a read that may never return (a quiet pipe), it is not waited
// for (the caller is told, and keeps the source); when its read returns it finds the
// run stopped and ends, touching nothing but this object, or it ends with the process.
class Threads final : public BufferProvider, public std::enable_shared_from_this<Threads> {
 public:
  Threads(const Job& job, ChunkReader&& reader)
      : job_(job),
        reader_(std::move(reader)),
        chunk_need_(job.longest_output(kChunkLimit, 1)),
        room_(std::max(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 64), chunk_need_)),
        whole_run_need_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 2)),
        left_(room_) {}

  // Takes the ring for up to that many workers, the reader's buffer as the input of
  // the first block; returns how many workers it serves, 0 when too few slots could
  // be had.
  unsigned reserve(unsigned workers) {
    // The reader goes on reading in its buffer, now the first block's input.
    std::unique_ptr<unsigned char[]> buffer = reader_.release_buffer();
    ring_.reserve(workers + Ring::kSlotsBesideWorkers, buffer, room_);
    if (buffer) reader_.adopt_buffer(std::move(buffer));
    if (ring_.size() < Ring::kSlotsBesideWorkers + 1) return 0;
    filling_ = &ring_.first();
    reader_.use_provider(this);
    return static_cast<unsigned>(ring_.size() - Ring::kSlotsBesideWorkers);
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
    Outcome outcome = write_all(sink, tail);
    outcome.reader_left_waiting = stop();
    return outcome;
  }

  // The reader, to go on alone when no thread could be started: it takes its buffer
  // back, and the rest of the ring's memory goes with this object.
  ChunkReader give_back_reader() {
    reader_.use_provider(nullptr);
    if (auto buffer = ring_.take_first_input()) reader_.adopt_buffer(std::move(buffer));
    return std::move(reader_);
  }

  // The reader's current block is done: hand it out and go on in the next slot, once
  // the block that had it has been written.
  unsigned char* next_buffer(std::size_t) override {
    filling_ = ring_.hand_out_and_fill_next(index_);
    if (filling_ == nullptr) return nullptr;
    left_ = room_;
    return filling_->input.get();
  }

 private:
  // Reads for the reader thread, marked in the ring. A read after the run has
  // stopped, or one that returns after it, counts as failed: the reader hands out
  // nothing more, and the ring takes no notice.
  class Source final : public ByteSource {
   public:
    Source(Ring& ring, ByteSource& source) : ring_(ring), source_(source) {}
    std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
      if (!ring_.begin_read()) return -1;
      const std::ptrdiff_t got = source_.read(dst, capacity);
      return ring_.end_read() ? got : -1;
    }

   private:
    Ring& ring_;
    ByteSource& source_;
  };

  // Every thread ends: the reader at its next step, the workers at once. A reader
  // still in a read a moment later waits for input that may never come (a quiet
  // pipe): it is left to it, and true returned.
  bool stop() {
    const bool reader_waits = ring_.stop();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (!reader_thread_.joinable()) return false;
    if (reader_waits) {
      reader_thread_.detach();
      return true;
    }
    reader_thread_.join();
    return false;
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
    Source source(ring_, input);
    Lines lines;
    for (;;) {
      if ((filling_->piece_count == kMaxPieces || left_ < chunk_need_) && !reader_.end_buffer()) return;
      const ReadResult result = reader_.next_lines(source, lines, longest_run());
      if (result == ReadResult::stopped) return;
      if (result != ReadResult::chunk) {
        filling_->read_failed = result == ReadResult::failed;
        ring_.hand_out_last();
        return;
      }
      filling_->pieces[filling_->piece_count++] = {lines.bytes.data, static_cast<std::uint32_t>(lines.bytes.size),
                                                   lines.raw ? static_cast<std::uint32_t>(lines.chunks) : 0};
      left_ -= job_.longest_output(lines.bytes.size, lines.chunks);
      index_ += lines.chunks;
    }
  }

  void work() {
    while (Block* const block = ring_.claim_for_transform()) {
      block->output.reset(room_);
      std::uint64_t index = block->first_index;
      Lines lines;
      for (std::size_t i = 0; i < block->piece_count; ++i) {
        const Piece& piece = block->pieces[i];
        lines.bytes = {piece.data, piece.size};
        lines.raw = piece.raw_lines != 0;
        lines.chunks = lines.raw ? piece.raw_lines : 1;
        transform(job_, block->output, lines, index);
        index += lines.chunks;
      }
      ring_.transformed(*block);
    }
  }

  Outcome write_all(ByteSink& sink, OutputBlock& tail) {
    Outcome outcome;
    for (std::uint64_t k = 0;; ++k) {
      bool last = false;
      Block& block = ring_.wait_until_transformed(k, last);
      if (last) {
        outcome.read_failed = block.read_failed;
        std::swap(tail, block.output);
        return outcome;
      }
      if (block.output.size() != 0 && !sink.write(block.output.data(), block.output.size())) {
        outcome.write_failed = true;
        return outcome;
      }
      ring_.written(k);
    }
  }

  const Job& job_;
  ChunkReader reader_;
  const std::size_t chunk_need_;      // the most one chunk can make
  // The output room of every block: enough for a full buffer of lines of 64 bytes on
  // average; denser lines end their block sooner.
  const std::size_t room_;
  const std::size_t whole_run_need_;  // the most a whole buffer of raw lines can make
  Ring ring_;
  std::vector<std::thread> workers_;
  std::thread reader_thread_;

  // Only the reader thread uses these, once it runs.
  Block* filling_ = nullptr;  // the block it fills
  std::size_t left_;          // the room left in that block's output
  std::uint64_t index_ = 0;   // the index of the next chunk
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
  const unsigned processors = platform::processors();
  if (processors <= 1) return 0;
  return processors - 1 < 8 ? processors - 1 : 8;
}

}  // namespace filter
