#include "pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// How long a run that stops early waits for a read under way to end. A read of a file
// or a busy pipe ends well within it; one that is still waiting then may never end.
constexpr std::chrono::milliseconds kReadGrace{100};

// How long a worker looks for the next block before it sleeps.
constexpr std::chrono::microseconds kLookFor{200};

// The longest run of raw lines whose output surely fits in `room`: a raw line takes
// at least two bytes, its CR LF. The jobs' longest output grows in step with the
// bytes and the chunks, so a share of the whole buffer's need is the first guess, and
// seldom needs a second.
std::size_t longest_run(const Job& job, std::size_t room, std::size_t whole_run_need) {
  if (room >= whole_run_need) return std::numeric_limits<std::size_t>::max();
  std::size_t run = static_cast<std::size_t>(static_cast<std::uint64_t>(room) * ChunkReader::kCapacity / whole_run_need);
  while (run != 0 && job.longest_output(run, run / 2) > room) run -= run / 8 + 1;
  return run;
}

// A block of the input, read by the reader thread and cut into chunks by a worker,
// with what the job made of it.
struct Block {
  // Where the writer stands with the block's output.
  enum class Output {
    none,  // nothing for it yet
    part,  // a full output block, the block's output so far: the worker waits
    done,  // the block's output, to its end
  };
  std::unique_ptr<unsigned char[]> input;
  std::size_t size = 0;  // whole chunks, or all of the input that is left
  BlockEnd end = BlockEnd::chunk_boundary;
  std::uint64_t number = 0;       // the block's place in the input, from 0
  std::uint64_t first_index = 0;  // the index of its first chunk, once placed
  Output state = Output::none;
  OutputBlock output;
};

// The fixed ring of blocks that the reader, the workers and the writer pass along,
// and the one mutex and the conditions they wait on.
//
// Block k lives in slot k % size(), and has one owner at a time, who alone touches it:
//   filling       (k == filling_)                 the reader: its input;
//   handed out    (k < filling_, not claimed)     nobody;
//   transforming  (claimed by a worker)           that worker: its input and output,
//                                                 and its place among the blocks;
//   part          (state part)                    the writer, until it has written
//                                                 the output so far: then the worker;
//   done          (state done, k >= written_)     the writer: reads its output;
//   free          (k < written_)                  the reader may take the slot for
//                                                 block k + size().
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

  // The reader: the block it filled is handed out, the last one when the input has
  // ended or failed. A worker that looks for work wakes no one; only when none does is
  // a sleeping one woken, since a wake-up costs the reader about as much as a read.
  void hand_out(bool last) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      ++filling_;
      handed_out_.store(filling_, std::memory_order_release);
      input_done_ = last;
    }
    // After the last block, every worker that waits is done.
    if (last) {
      work_ready_.notify_all();
    } else {
      work_ready_.notify_one();
    }
  }
  // The reader: the slot of the next block, once it is free; nullptr once stopped.
  Block* fill_next() {
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] { return stopped_ || has_free_slot(); });
    if (stopped_) return nullptr;
    Block& block = slot(filling_);
    block.number = filling_;
    block.state = Block::Output::none;
    return &block;
  }

  // A worker: the next block to transform, or nullptr when there is none to come. It
  // looks for a moment, about the time the reader takes for a block, before it sleeps.
  Block* claim_for_transform() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [&] { return stopped_ || has_work() || input_done_; });
    if (stopped_ || !has_work()) return nullptr;
    claimed_.store(next_to_transform_ + 1, std::memory_order_release);
    return &slot(next_to_transform_++);
  }
  // A worker: the block's chunks, counted, give it its first index once every block
  // before it has its own; false once stopped.
  bool place(Block& block, std::size_t chunks) {
    {
      std::unique_lock lock(mutex_);
      placed_.wait(lock, [&] { return stopped_ || is_next_to_place(block); });
      if (stopped_) return false;
      block.first_index = next_index_;
      next_index_ += chunks;
      ++blocks_placed_;
    }
    placed_.notify_all();
    return true;
  }
  // A worker: the block's output so far goes to the writer, and the worker waits until
  // it is written, to go on in the same room; false once stopped.
  bool hand_over_part(Block& block) {
    {
      std::unique_lock lock(mutex_);
      block.state = Block::Output::part;
      block_done_.notify_one();
      part_written_.wait(lock, [&] { return stopped_ || block.state != Block::Output::part; });
      if (stopped_) return false;
    }
    return true;
  }
  void transformed(Block& block) {
    {
      std::lock_guard lock(mutex_);
      block.state = Block::Output::done;
    }
    block_done_.notify_one();
  }

  // The writer: block k once it has output; last tells whether it is the last block.
  Block& wait_for_output(std::uint64_t k, bool& last) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return has_output(k); });
    last = input_done_ && k + 1 == filling_;
    return slot(k);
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
    placed_.notify_all();
    part_written_.notify_all();
    block_done_.notify_all();
    return reader_waits;
  }

 private:
  Block& slot(std::uint64_t k) { return *slots_[k % slots_.size()]; }

  // The waits' conditions, under the mutex.
  bool has_free_slot() const { return filling_ - written_ < slots_.size(); }
  bool has_work() const { return next_to_transform_ < filling_; }
  bool is_next_to_place(const Block& block) const { return blocks_placed_ == block.number; }
  bool has_output(std::uint64_t k) { return k < filling_ && slot(k).state != Block::Output::none; }

  std::vector<std::unique_ptr<Block>> slots_;
  std::mutex mutex_;
  std::condition_variable slot_free_;     // has_free_slot, for the reader
  std::condition_variable work_ready_;    // has_work or input_done_, for the workers
  std::condition_variable placed_;        // is_next_to_place, for the workers
  std::condition_variable part_written_;  // a part written, for the worker that waits
  std::condition_variable block_done_;    // has_output, for the writer
  std::condition_variable read_done_;     // !reading_, for a stopping writer
  std::uint64_t filling_ = 0;             // the block the reader fills; those before it are handed out
  std::uint64_t next_to_transform_ = 0;
  std::uint64_t blocks_placed_ = 0;  // the blocks that have their first index
  std::uint64_t next_index_ = 0;     // the first index of the next block to place
  std::uint64_t written_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool reading_ = false;     // the reader is in a read of the input
  // Read without the mutex by the workers that look for work: filling_ and
  // next_to_transform_, as the last change under the mutex left them, and how many
  // workers look.
  std::atomic<std::uint64_t> handed_out_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<unsigned> looking_{0};
  bool stopped_ = false;     // the writer is done: every thread ends
};

// The threads of a run. The reader thread only reads: it fills a block, ends it after
// its last whole chunk (the last LF, seldom a cut in a line longer than a chunk), and
// carries the rest to the next. The workers each cut a block into chunks where it
// lies, count them to learn their indexes from the blocks before, and run the job.
// The caller's thread writes the blocks in order and frees their slots.
//
// The ring's memory is taken once, before any thread starts, and is fixed: a block's
// output that outgrows its room goes to the writer in parts, so the lines' shape
// changes nothing. What cannot be had makes the ring, and so the number of workers,
// smaller.
//
// The reader thread owns this object with the caller: when the run ends early while
// the reader waits in a read that may never return (a quiet pipe), it is not waited
// for (the caller is told, and keeps the source); when its read returns it finds the
// run stopped and ends, touching nothing but this object, or it ends with the process.
class Threads final : public std::enable_shared_from_this<Threads> {
 public:
  Threads(const Job& job, ChunkReader&& reader)
      : job_(job),
        reader_(std::move(reader)),
        chunk_need_(job.longest_output(kChunkLimit, 1)),
        room_(std::max(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 64), chunk_need_)),
        whole_run_need_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 2)) {}

  // Takes the ring for up to that many workers, the reader's buffer, full, as the
  // input of the first block; returns how many workers it serves, 0 when too few slots
  // could be had.
  unsigned reserve(unsigned workers) {
    std::unique_ptr<unsigned char[]> buffer = reader_.release_buffer();
    ring_.reserve(workers + Ring::kSlotsBesideWorkers, buffer, room_);
    if (buffer) reader_.adopt_buffer(std::move(buffer));
    if (ring_.size() < Ring::kSlotsBesideWorkers + 1) return 0;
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
    if (auto buffer = ring_.take_first_input()) reader_.adopt_buffer(std::move(buffer));
    return std::move(reader_);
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

  void read_all(ByteSource& input) {
    Source source(ring_, input);
    constexpr std::size_t kCapacity = ChunkReader::kCapacity;
    // The first block holds what run_pipeline read before: a full buffer, searched
    // for a 0x1A already.
    Block* block = &ring_.first();
    std::size_t held = reader_.held();
    for (;;) {
      unsigned char* const bytes = block->input.get();
      std::size_t searched = held;  // the carry was searched in the block before
      BlockEnd end = BlockEnd::chunk_boundary;
      while (held < kCapacity) {
        const std::ptrdiff_t got = source.read(bytes + held, kCapacity - held);
        if (got <= 0) {
          end = got == 0 ? BlockEnd::input_end : BlockEnd::read_failed;
          break;
        }
        held += static_cast<std::size_t>(got);
        // The first 0x1A ends the input; nothing after it is read.
        if (const void* mark = std::memchr(bytes + searched, 0x1A, held - searched)) {
          held = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - bytes);
          end = BlockEnd::input_end;
          break;
        }
        searched = held;
      }
      block->end = end;
      if (end != BlockEnd::chunk_boundary) {
        block->size = held;
        ring_.hand_out(true);
        return;
      }
      block->size = carry_start(bytes, held);
      carry(bytes + block->size, held - block->size);
      ring_.hand_out(false);
      block = ring_.fill_next();
      if (block == nullptr) return;
      std::memcpy(block->input.get(), carry_.data(), carry_size_);
      held = carry_size_;
    }
  }

  // Keeps the bytes after a block's last whole chunk for the next block: as they are,
  // or without their CRs, which the cut removes anyway, when there are too many.
  void carry(const unsigned char* rest, std::size_t n) {
    if (n <= carry_.size()) {
      std::memcpy(carry_.data(), rest, n);
      carry_size_ = n;
      return;
    }
    carry_size_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rest[i] != 0x0D) carry_[carry_size_++] = rest[i];
    }
  }

  void work() {
    NoInput none;
    while (Block* const block = ring_.claim_for_transform()) {
      unsigned char* const bytes = block->input.get();
      if (!ring_.place(*block, count_chunks(bytes, block->size, block->end))) return;
      ChunkReader cutter(bytes, block->size, block->end);
      OutputBlock& out = block->output;
      out.reset(room_);
      std::uint64_t index = block->first_index;
      Lines lines;
      for (;;) {
        if (out.room() < chunk_need_) {
          if (!ring_.hand_over_part(*block)) return;
          out.reset(room_);
        }
        if (cutter.next_lines(none, lines, longest_run(job_, out.room(), whole_run_need_)) != ReadResult::chunk) break;
        transform(job_, out, lines, index);
        index += lines.chunks;
      }
      ring_.transformed(*block);
    }
  }

  Outcome write_all(ByteSink& sink, OutputBlock& tail) {
    Outcome outcome;
    for (std::uint64_t k = 0;; ++k) {
      for (;;) {
        bool last = false;
        Block& block = ring_.wait_for_output(k, last);
        const bool done = block.state == Block::Output::done;
        if (done && last) {
          outcome.read_failed = block.end == BlockEnd::read_failed;
          std::swap(tail, block.output);
          return outcome;
        }
        if (block.output.size() != 0 && !sink.write(block.output.data(), block.output.size())) {
          outcome.write_failed = true;
          return outcome;
        }
        if (done) break;
        ring_.part_written(block);
      }
      ring_.written(k);
    }
  }

  const Job& job_;
  ChunkReader reader_;
  const std::size_t chunk_need_;      // the most one chunk can make
  // The output room of every block: enough for a full buffer of lines of 64 bytes on
  // average; the output of denser lines goes to the writer in parts.
  const std::size_t room_;
  const std::size_t whole_run_need_;  // the most a whole buffer of raw lines can make
  Ring ring_;
  std::vector<std::thread> workers_;
  std::thread reader_thread_;

  // Only the reader thread uses these, once it runs: the bytes carried to the next
  // block.
  std::array<unsigned char, kLongestCarry> carry_{};
  std::size_t carry_size_ = 0;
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
