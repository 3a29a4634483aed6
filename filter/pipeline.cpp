#include "pipeline.h"

#include <algorithm>
#include <array>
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

#include "byte_masks.h"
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

// A block of the input, cut into chunks by a worker, with what the job made of it.
// The filler (the reader thread, or for a source read at offsets the worker whose turn
// it is) has read its first `loaded` bytes; from a source read at offsets, the worker
// that claims it reads the rest itself, from `offset` on.
struct Block {
  // Where the writer stands with the block's output.
  enum class Output {
    none,  // nothing for it yet
    part,  // a full output block, the block's output so far: the worker waits
    done,  // the block's output, to its end
  };
  std::unique_ptr<unsigned char[]> input;
  std::size_t size = 0;    // whole chunks, or at most all of the input that is left
  std::size_t loaded = 0;  // the bytes in input already, from its start
  // The bytes at the block's end that are in input already: those of the probe that
  // found its last LF. They are not read again, since a file changed meanwhile would
  // then end the block elsewhere than where its last line ends.
  std::size_t probed = 0;
  std::uint64_t offset = 0;  // the file offset of input[loaded]
  // Set by the filler; a worker that finds the input ending sooner (a 0x1A, a file
  // that got shorter, a read that failed) sets it again: the block is then the last.
  BlockEnd end = BlockEnd::chunk_boundary;
  std::uint64_t number = 0;       // the block's place in the input, from 0
  // Its place among the blocks, under the ring's mutex: whoever places the blocks
  // counted so far sets them.
  std::uint64_t first_index = 0;  // the index of its first chunk, once placed
  std::size_t chunks = 0;         // its chunks, once counted
  bool counted = false;
  Output state = Output::none;
  OutputBlock output;
};

// The fixed ring of blocks that the filler, the workers and the writer pass along,
// and the one mutex and the conditions they wait on.
//
// Block k lives in slot k % size(), and has one owner at a time, who alone touches it:
//   filling       (k == filling_)                 the filler: its input;
//   handed out    (k < filling_, not claimed)     nobody;
//   transforming  (claimed by a worker)           that worker: its input and output,
//                                                 and its place among the blocks;
//   part          (state part)                    the writer, until it has written
//                                                 the output so far: then the worker;
//   done          (state done, k >= written_)     the writer: reads its output;
//   free          (k < written_)                  the filler may take the slot for
//                                                 block k + size().
// Every change of stage is made under the mutex, which hands what one owner wrote to
// the next. When the run stops, every wait ends at once.
class Ring {
 public:
  // Beside one slot for each worker: the one being filled, the one the writer
  // writes, and one more that lets the filler go on while the writer waits for the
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

  // The filler: the block it filled is handed out, the last one when the input has
  // ended or failed.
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
  // The filler: the slot of the next block, once it is free; nullptr once stopped.
  Block* fill_next() {
    std::unique_lock lock(mutex_);
    slot_free_.wait(lock, [&] { return stopped_ || has_free_slot(); });
    if (stopped_) return nullptr;
    Block& block = slot(filling_);
    block.number = filling_;
    block.state = Block::Output::none;
    block.counted = false;
    return &block;
  }

  // A worker: the next block to transform, or nullptr when there is none to come.
  Block* claim_for_transform() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [&] { return stopped_ || has_work() || input_done_; });
    if (stopped_ || !has_work()) return nullptr;
    return &slot(next_to_transform_++);
  }
  // A worker: the block's chunks, counted, give it its first index once every block
  // before it has been counted. Whoever counts the last of those places every block
  // counted so far, so a worker that waits is woken once, not once for each block
  // before it. False once stopped.
  bool place(Block& block, std::size_t chunks) {
    bool placed_others = false;
    {
      std::unique_lock lock(mutex_);
      block.chunks = chunks;
      block.counted = true;
      for (; blocks_placed_ < filling_ && slot(blocks_placed_).counted; ++blocks_placed_) {
        Block& next = slot(blocks_placed_);
        next.first_index = next_index_;
        next_index_ += next.chunks;
        placed_others = placed_others || &next != &block;
      }
      if (!is_placed(block)) {
        placed_.wait(lock, [&] { return stopped_ || is_placed(block); });
        return !stopped_;
      }
    }
    if (placed_others) placed_.notify_all();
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

  // The writer: block k once it has output, and whether that is all of it.
  Block& wait_for_output(std::uint64_t k, bool& done) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return has_output(k); });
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
      written_ = k + 1;
    }
    slot_free_.notify_one();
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

  // Ends every wait, and every step after it; true when the filler is still in a read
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
  bool has_output(std::uint64_t k) { return k < filling_ && slot(k).state != Block::Output::none; }
  bool is_placed(const Block& block) const { return block.number < blocks_placed_; }

  std::vector<std::unique_ptr<Block>> slots_;
  std::mutex mutex_;
  std::condition_variable slot_free_;     // has_free_slot, for the filler
  std::condition_variable work_ready_;    // has_work or input_done_, for the workers
  std::condition_variable placed_;        // a block placed, for the workers that wait
  std::condition_variable part_written_;  // a part written, for the worker that waits
  std::condition_variable block_done_;    // has_output, for the writer
  std::condition_variable read_done_;     // !reading_, for a stopping writer
  std::uint64_t filling_ = 0;             // the block being filled; those before it are handed out
  std::uint64_t next_to_transform_ = 0;
  std::uint64_t blocks_placed_ = 0;  // the blocks that have their first index
  std::uint64_t next_index_ = 0;     // the first index of the next block to place
  std::uint64_t written_ = 0;
  bool input_done_ = false;  // the last block has been handed out
  bool reading_ = false;     // the filler is in a read of the input
  bool stopped_ = false;     // the writer is done: every thread ends
};

// The threads of a run. Filling a block is only reading: the filler ends the block
// after its last whole chunk (the last LF, seldom a cut in a line longer than a
// chunk) and carries the rest to the next. A pipe or a terminal is read in order by a
// reader thread, which fills every block. A regular file is read at offsets: the
// workers take turns as the filler, which then reads only a block's last bytes, to
// find its last LF, and leaves the rest to the worker that claims it, so that the
// file is read by all of them at once. The workers each cut a block into chunks
// where it lies, count them to learn their indexes from the blocks before, and run
// the job. The caller's thread writes the blocks in order and frees their slots.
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
  Threads(const Job& job, ChunkReader&& reader, ByteSource& source)
      : job_(job),
        reader_(std::move(reader)),
        chunk_need_(job.longest_output(kChunkLimit, 1)),
        room_(std::max(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 64), chunk_need_)),
        whole_run_need_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 2)),
        output_may_outgrow_room_(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity) > room_),
        input_(source),
        source_(ring_, source),
        at_offsets_(source.reads_at_offsets()),
        held_(reader_.held()),
        at_(held_) {}

  // Takes the ring for up to that many workers, the reader's buffer, full, as the
  // input of the first block; returns how many workers it serves, 0 when too few slots
  // could be had.
  unsigned reserve(unsigned workers) {
    std::unique_ptr<unsigned char[]> buffer = reader_.release_buffer();
    ring_.reserve(workers + Ring::kSlotsBesideWorkers, buffer, room_);
    if (buffer) reader_.adopt_buffer(std::move(buffer));
    if (ring_.size() < Ring::kSlotsBesideWorkers + 1) return 0;
    filling_ = &ring_.first();
    return static_cast<unsigned>(ring_.size() - Ring::kSlotsBesideWorkers);
  }

  // False when not even one worker (and, for a source read in order, the reader)
  // could be started; then nothing has been read, and the reader can be used alone.
  bool start(unsigned workers) {
    try {
      // The workers first: until the reader runs, they only wait.
      for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // Fewer workers, if any: as many as the system would start.
    }
    if (!workers_.empty()) {
      if (at_offsets_) return true;
      try {
        reader_thread_ = std::thread([self = shared_from_this()] { self->read_all(); });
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
  // Reads for the filler, marked in the ring. A read after the run has stopped, or one
  // that returns after it, counts as failed: the filler hands out nothing more, and
  // the ring takes no notice.
  class Source final : public ByteSource {
   public:
    Source(Ring& ring, ByteSource& source) : ring_(ring), source_(source) {}
    std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
      if (!ring_.begin_read()) return -1;
      const std::ptrdiff_t got = source_.read(dst, capacity);
      return ring_.end_read() ? got : -1;
    }
    bool reads_at_offsets() const override { return source_.reads_at_offsets(); }
    std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t at) override {
      if (!ring_.begin_read()) return -1;
      const std::ptrdiff_t got = source_.read_at_offset(dst, capacity, at);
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

  // The reader thread, for a source read in order: it fills block after block.
  void read_all() {
    while (fill_one()) {
    }
  }

  // Fills the next block and hands it out; false when it was the last, or the run has
  // stopped. For a source read in order the reader thread alone calls it; for one read
  // at places the workers do, one at a time, each before it looks for a block.
  bool fill_one() {
    if (filling_ == nullptr) {
      filling_ = ring_.fill_next();
      if (filling_ == nullptr) return false;
      std::memcpy(filling_->input.get(), carry_.data(), carry_size_);
      held_ = carry_size_;
    }
    Block& block = *filling_;
    filling_ = nullptr;
    block.loaded = held_;
    block.probed = 0;
    block.offset = at_;
    block.end = BlockEnd::chunk_boundary;
    // The first block holds what run_pipeline read before: a full buffer, searched for
    // a 0x1A already.
    const bool ended = at_offsets_ && block.number != 0 ? end_by_probe(block) : fill(block);
    ring_.hand_out(ended);
    return !ended;
  }

  // The bytes of a probe: a block of a source read at offsets ends after the last LF
  // among its last kProbe bytes, which holds for any line of fewer.
  static constexpr std::size_t kProbe = 16 * 1024;

  // A block of a source read at offsets, after the bytes carried into it: the filler
  // reads only its last bytes, to learn where it ends, and leaves the rest to the
  // worker, which reads it from `offset` on. True when it is the last block. When those
  // bytes hold no LF (a long line), or their read fails, the block is filled here
  // after all.
  bool end_by_probe(Block& block) {
    const std::size_t rest = ChunkReader::kCapacity - held_;  // what fills the block
    std::size_t got = 0;
    if (!probe(rest, got)) return fill(block);  // so that it fails where it fails
    carry_size_ = 0;
    if (got < kProbe) {
      // The input ends within the block: the worker reads up to the probe's bytes.
      keep_probe(block, held_ + (rest - kProbe), got);
      block.end = BlockEnd::input_end;
      return true;
    }
    const std::size_t lf = after_last_lf();
    if (lf == 0) return fill(block);
    keep_probe(block, held_ + (rest - kProbe), lf);
    if (output_may_outgrow_room_) end_dense_block(block);
    at_ += block.size - held_;
    return false;
  }

  // The block ends with the first n bytes of the probe, which stood at `from` in it:
  // they are put there, and the worker reads only the bytes before them.
  void keep_probe(Block& block, std::size_t from, std::size_t n) {
    std::memcpy(block.input.get() + from, probe_.data(), n);
    block.size = from + n;
    block.probed = n;
  }

  // Reads the kProbe bytes that end `rest` bytes after the bytes carried: how many it
  // got (fewer at the end of the input) in got; false when a read failed.
  bool probe(std::size_t rest, std::size_t& got) {
    bool failed = false;
    got = read_fully_at(source_, probe_.data(), kProbe, at_ + rest - kProbe, failed);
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
  // dense, the block ends sooner, after the last LF before a place where its output
  // fits, so that its output goes to the writer whole while other blocks are made,
  // not in parts that each wait for the writer. Otherwise, and when that place's
  // probe tells nothing, the block keeps its end. The output room is checked as
  // always; this only spares the parts.
  void end_dense_block(Block& block) {
    std::size_t lfs = 0;
    for (std::size_t i = 0; i < kProbe; i += 64) {
      lfs += static_cast<std::size_t>(__builtin_popcountll(mask_equal(probe_.data() + i, 0x0A)));
    }
    // The chunks of n bytes as dense as the probe's, rounded up.
    auto fits = [&](std::size_t n) { return job_.longest_output(n, n / kProbe * lfs + lfs) <= room_; };
    if (fits(block.size)) return;
    std::size_t rest = ChunkReader::kCapacity - held_;
    while (rest > kProbe && !fits(held_ + rest)) rest = std::max(kProbe, rest / 2);
    std::size_t got = 0;
    if (!probe(rest, got) || got < kProbe) return;
    const std::size_t lf = after_last_lf();
    if (lf != 0) keep_probe(block, held_ + (rest - kProbe), lf);
  }

  // Fills the block after the bytes carried into it, reading in order or at places,
  // and ends it after its last whole chunk; the rest is carried to the next. True when
  // it is the last block: the input ended or failed within it.
  bool fill(Block& block) {
    constexpr std::size_t kCapacity = ChunkReader::kCapacity;
    unsigned char* const bytes = block.input.get();
    std::size_t held = held_;
    std::size_t searched = held;  // the carry was searched in the block before
    BlockEnd end = BlockEnd::chunk_boundary;
    while (held < kCapacity) {
      const std::ptrdiff_t got = at_offsets_ ? source_.read_at_offset(bytes + held, kCapacity - held, at_)
                                            : source_.read(bytes + held, kCapacity - held);
      if (got <= 0) {
        end = got == 0 ? BlockEnd::input_end : BlockEnd::read_failed;
        break;
      }
      held += static_cast<std::size_t>(got);
      at_ += static_cast<std::uint64_t>(got);
      // The first 0x1A ends the input; nothing after it is read, so that a pipe or a
      // terminal is not waited on past the end of its text.
      if (ends_at_mark(bytes, searched, held)) {
        end = BlockEnd::input_end;
        break;
      }
      searched = held;
    }
    block.end = end;
    block.size = end == BlockEnd::chunk_boundary ? carry_start(bytes, held) : held;
    block.loaded = block.size;
    carry(bytes + block.size, held - block.size);
    return end != BlockEnd::chunk_boundary;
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

  // Reads n bytes at `at` into dst, in as many reads as it takes: how many it got,
  // fewer at the end of the input or when a read failed (then failed).
  static std::size_t read_fully_at(ByteSource& source, unsigned char* dst, std::size_t n, std::uint64_t at,
                                   bool& failed) {
    std::size_t got = 0;
    while (got < n) {
      const std::ptrdiff_t r = source.read_at_offset(dst + got, n - got, at + got);
      failed = r < 0;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  // The first 0x1A among the bytes from `from` to `size` ends the input: then size is
  // cut there and true returned.
  static bool ends_at_mark(const unsigned char* bytes, std::size_t from, std::size_t& size) {
    const std::size_t mark = from + find_end_of_file_mark(bytes + from, size - from);
    if (mark == size) return false;
    size = mark;
    return true;
  }

  // The bytes of the block that the filler left to the worker, between those it
  // carried in and those of its probe, read at their place. Less than asked for ends
  // the input here: the file got shorter, or the read failed. The first 0x1A ends it
  // too, as when it is read in order.
  static void read_rest(ByteSource& source, Block& block) {
    unsigned char* const bytes = block.input.get();
    const std::size_t until = block.size - block.probed;
    bool failed = false;
    const std::size_t got =
        block.loaded + read_fully_at(source, bytes + block.loaded, until - block.loaded, block.offset, failed);
    if (got < until) {
      block.size = got;
      block.end = failed ? BlockEnd::read_failed : BlockEnd::input_end;
    }
    if (ends_at_mark(bytes, block.loaded, block.size)) block.end = BlockEnd::input_end;
  }

  void work() {
    NoInput none;
    for (;;) {
      // Read at places, each worker fills the next block before it claims one (the
      // oldest that is handed out, not always its own), so that every block filled
      // is claimed at once, and no thread waits for a reader.
      if (at_offsets_) {
        std::lock_guard lock(filling_mutex_);
        if (!input_handed_out_) input_handed_out_ = !fill_one();
      }
      Block* const block = ring_.claim_for_transform();
      if (block == nullptr) return;
      unsigned char* const bytes = block->input.get();
      if (block->size > block->loaded) read_rest(input_, *block);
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
        bool done = false;
        Block& block = ring_.wait_for_output(k, done);
        if (done && block.end != BlockEnd::chunk_boundary) {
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
  const bool output_may_outgrow_room_;  // a full buffer of empty lines may
  Ring ring_;
  std::vector<std::thread> workers_;
  std::thread reader_thread_;

  ByteSource& input_;  // for the workers' reads at places
  // The filling of blocks: the reader thread's alone, or, for a source read at
  // places, that of the worker that holds filling_mutex_.
  Source source_;
  const bool at_offsets_;
  std::mutex filling_mutex_;
  bool input_handed_out_ = false;  // the last block has been filled
  Block* filling_ = nullptr;       // the block to fill next, when it has its slot already
  std::size_t held_;               // the bytes carried into it
  std::uint64_t at_;               // where the input goes on after them
  std::array<unsigned char, kLongestCarry> carry_{};  // the bytes carried to the next block
  std::size_t carry_size_ = 0;
  std::array<unsigned char, kProbe> probe_{};  // the last bytes of a block read at offsets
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
    const auto threads = std::make_shared<Threads>(job, std::move(reader), source);
    workers = threads->reserve(workers);
    if (workers != 0 && threads->start(workers)) return threads->finish(sink, tail);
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
