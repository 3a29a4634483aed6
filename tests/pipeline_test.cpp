// The pipeline on its seams, run with no worker, one, two and eight, from a source
// read in order (a pipe) and one read at offsets (a file). Asserted: any stream in
// any read sizes gives every chunk with its index, in order, as the run on the
// calling thread alone gives them, however awkward the bytes where a block may end
// and however dense the lines; a failed read ends the run after every chunk before
// it and says so; a failed write stops everything, wakes a reader that waits for
// room, and does not wait for a reader in a read of a quiet input (it says that the
// reader was left waiting), while a read of a source that never waits for input is
// waited for, however slow; a file that gets shorter while it is read ends where its
// reads end, with no failure; a file rewritten while it is read gives only whole
// lines. A run that hangs fails by its watchdog instead of stopping the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chunk_reader.h"
#include "pipeline.h"
#include "reference_chunks.h"
#include "string_source.h"
#include "support.h"
#include "watchdog.h"

namespace {

using filter::Chunk;
using filter::OutputBlock;
using testsupport::random_read_sizes;
using testsupport::Reads;
using testsupport::same_bytes;
using testsupport::StringSink;
using testsupport::StringSource;

void put(OutputBlock& out, const std::string& s) {
  out.write_bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Writes every chunk as "<index:text>", so the result shows each chunk, its index
// and its bytes, however the pipeline grouped them.
class MarkingJob final : public filter::Job {
 public:
  std::size_t longest_output(std::size_t n, std::size_t chunks) const override { return 2 * n + 24 * chunks; }
  void chunk(OutputBlock& out, const Chunk& text, std::uint64_t index) const override {
    put(out, "<" + std::to_string(index) + ":");
    out.write_text(text.data, text.size);
    put(out, ">");
  }
  void raw_lines(OutputBlock& out, const Chunk& run, std::uint64_t index) const override {
    filter::for_each_raw_line(run, [&](const unsigned char* line, std::size_t size) {
      put(out, "<" + std::to_string(index++) + ":");
      out.write_bytes(line, size);
      put(out, ">");
    });
  }
};

std::string marked(const std::vector<std::string>& chunks) {
  std::string out;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    out += "<" + std::to_string(k) + ":" + testsupport::text_mode(chunks[k]) + ">";
  }
  return out;
}

// Mostly ordinary CR LF lines, with LF-only lines, lone CRs, lines longer than a
// chunk, double-byte characters at the chunk limit, 0x00, and now and then a 0x1A.
std::string random_input(std::mt19937& rng, std::size_t size, bool with_eof_mark) {
  static const std::vector<std::string> odd = {"\n", "\r", "\r\n\r\n", "\x88\x9F", "\x81", std::string(1, '\0'),
                                               "\x82\r\n", std::string(4094, 'y') + "\x88\x9F\r\n"};
  std::string input;
  while (input.size() < size) {
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    if (kind < 85) {
      input += std::string(rng() % 90, 'x') + "\x93\x8c,\r\n";
    } else if (kind < 88) {
      input += std::string(4000 + rng() % 9000, 'z') + "\r\n";
    } else if (kind < 95) {
      input += std::string(rng() % 40, 'l') + "\n";
    } else {
      input += odd[rng() % odd.size()];
    }
  }
  if (with_eof_mark) input.insert(rng() % (input.size() + 1), "\x1A");
  return input;
}

// Far beyond what any run here takes, even under the sanitizers.
constexpr std::chrono::seconds kRunLimit{120};

struct Result {
  filter::Outcome outcome;
  std::string written;  // what reached the sink
  std::string tail;     // the last block's output, left for the close
  int writes_after_failure = 0;
};

// How a run reads: with that many workers, from a source read in order (a pipe) or at
// offsets (a regular file, whose blocks the workers read themselves).
struct RunKind {
  unsigned workers;
  Reads reads;
};

std::ostream& operator<<(std::ostream& out, const RunKind& kind) {
  return out << kind.workers << " workers, " << (kind.reads == Reads::at_offsets ? "read at offsets" : "read in order");
}

const RunKind kRunKinds[] = {{0, Reads::in_order},  {1, Reads::in_order},  {2, Reads::in_order}, {8, Reads::in_order},
                         {1, Reads::at_offsets}, {2, Reads::at_offsets}, {8, Reads::at_offsets}};

Result run(const std::string& input, RunKind kind, std::uint32_t seed, std::size_t fail_read_at = std::string::npos,
           std::size_t sink_capacity = std::string::npos, std::size_t offsets_end = std::string::npos) {
  const unsigned workers = kind.workers;
  StringSource source(input, random_read_sizes(seed), fail_read_at, kind.reads);
  source.end_offsets_at(offsets_end);
  StringSink sink(sink_capacity);
  OutputBlock tail;
  Result r;
  const MarkingJob job;
  r.outcome = testsupport::within(kRunLimit, [&] { return filter::run_pipeline(source, sink, job, workers, tail); });
  r.written = sink.bytes;
  r.tail = testsupport::bytes_of(tail);
  r.writes_after_failure = sink.writes_after_failure;
  return r;
}

TEST(Pipeline, GivesEveryChunkWithItsIndexInOrder) {
  std::mt19937 rng(10);
  for (int round = 0; round < testsupport::rounds(60); ++round) {
    const std::size_t size = round % 4 == 0 ? rng() % 5000 : rng() % 2500000;
    const std::string input = random_input(rng, size, round % 5 == 0);
    const std::string expected = marked(testmodel::reference_chunks(input));
    for (const RunKind& kind : kRunKinds) {
      const Result r = run(input, kind, static_cast<std::uint32_t>(round));
      EXPECT_FALSE(r.outcome.read_failed);
      EXPECT_FALSE(r.outcome.write_failed);
      ASSERT_TRUE(same_bytes(expected, r.written + r.tail)) << "round " << round << ", " << kind;
    }
  }
}

TEST(Pipeline, AFailedReadEndsTheRunAfterEveryChunkBeforeIt) {
  std::mt19937 rng(11);
  for (int round = 0; round < testsupport::rounds(60); ++round) {
    const std::string input = random_input(rng, rng() % 2000000, round % 4 == 0);
    const std::size_t fail_at = rng() % (input.size() + 1);
    // A 0x1A that the reads before the failure give ends the input there: no read fails.
    const bool ends_first = input.find('\x1A') < fail_at;
    const std::string read = input.substr(0, fail_at);
    // Otherwise: every chunk of the whole lines before the failure, perhaps some of the
    // unfinished line's, and nothing after it.
    const std::string before = marked(testmodel::reference_chunks(read));
    const std::size_t last_lf = read.rfind('\n');
    const std::string whole_lines = marked(testmodel::reference_chunks(read.substr(0, last_lf == std::string::npos ? 0 : last_lf + 1)));
    const Result alone = run(input, {0, Reads::in_order}, 1, fail_at);
    for (const RunKind& kind : kRunKinds) {
      const Result r = run(input, kind, static_cast<std::uint32_t>(round), fail_at);
      const std::string got = r.written + r.tail;
      EXPECT_FALSE(r.outcome.write_failed);
      // As on the calling thread alone, whatever the read sizes.
      ASSERT_TRUE(same_bytes(alone.written + alone.tail, got)) << "round " << round << ", " << kind;
      if (ends_first) {
        EXPECT_FALSE(r.outcome.read_failed) << "round " << round;
        ASSERT_TRUE(same_bytes(marked(testmodel::reference_chunks(input)), got)) << "round " << round;
        continue;
      }
      EXPECT_TRUE(r.outcome.read_failed) << "round " << round << ", " << kind;
      ASSERT_GE(got.size(), whole_lines.size()) << "round " << round << ", " << kind;
      ASSERT_TRUE(same_bytes(before.substr(0, got.size()), got)) << "round " << round << ", " << kind;
    }
  }
}

TEST(Pipeline, AFailedWriteStopsEverything) {
  std::mt19937 rng(12);
  for (int round = 0; round < testsupport::rounds(40); ++round) {
    const std::string input = random_input(rng, 300000 + rng() % 2000000, false);
    const std::string expected = marked(testmodel::reference_chunks(input));
    const std::size_t capacity = rng() % expected.size();
    for (const RunKind& kind : kRunKinds) {
      const Result r = run(input, kind, static_cast<std::uint32_t>(round), std::string::npos, capacity);
      EXPECT_FALSE(r.outcome.read_failed);
      if (r.outcome.write_failed) {
        EXPECT_EQ(r.tail.size(), 0u) << "output left to write out after a failed write";
      } else {
        // Everything but the last block fitted: that is left for the close.
        EXPECT_TRUE(same_bytes(expected, r.written + r.tail));
      }
      EXPECT_EQ(r.writes_after_failure, 0) << "a write after the failed one";
      EXPECT_FALSE(r.outcome.reader_left_waiting) << "a reader left in a read of a string";
      ASSERT_TRUE(same_bytes(expected.substr(0, r.written.size()), r.written))
          << "round " << round << ", " << kind;
      EXPECT_LE(r.written.size(), capacity);
    }
  }
}

// Every block ends after its last whole chunk, and the workers cut the blocks where
// they lie: bytes that make a cut awkward, planted around every place where a block
// may end (a whole buffer from the start, less what was carried), give the chunks of
// the plain one-thread cut. Lines of 4094 to 4097 bytes, a CR at the end of a buffer
// with its LF in the next, a lead byte before an LF, lines longer than the bytes a
// block's end is looked for in and longer than a block, a run of CRs, and now and then
// a 0x1A in the middle of a block.
TEST(Pipeline, BlocksEndAnywhereAndGiveEveryChunkInOrder) {
  std::mt19937 rng(16);
  const std::vector<std::string> planted = {
      std::string(4094, 'p') + "\r\n", std::string(4095, 'p') + "\r\n", std::string(4096, 'p') + "\r\n",
      std::string(4097, 'p') + "\n",   std::string(4093, 'p') + "\x88\x9F\r\n", std::string(4094, 'p') + "\x88\n",
      "\r",                            "\r\n",                                 "\x88\n",
      std::string(300000, 'q') + "\r\n", std::string(9000, '\r') + "x\n",       std::string(4094, 'p') + "\r\r\r\x88\n",
      std::string(20000, 'r') + "\r\n"};
  constexpr std::size_t kBuffer = filter::ChunkReader::kCapacity;
  for (int round = 0; round < testsupport::rounds(40); ++round) {
    std::string input = random_input(rng, 1500000, false);
    // From the last place on, so that the earlier places stay where they were.
    for (std::size_t k = input.size() / (kBuffer - 8192); k >= 1; --k) {
      const std::size_t at = k * kBuffer - rng() % 8192;
      if (at < input.size()) input.insert(at, planted[rng() % planted.size()]);
    }
    if (round % 5 == 0) input.insert(kBuffer + rng() % (input.size() - kBuffer), "\x1A");
    const std::string expected = marked(testmodel::reference_chunks(input));
    for (const RunKind& kind : kRunKinds) {
      const auto seed = static_cast<std::uint32_t>(rng());
      const Result r = run(input, kind, seed);
      ASSERT_TRUE(same_bytes(expected, r.written + r.tail)) << "round " << round << ", " << kind;
    }
  }
}

// A file that gets shorter while it is read at offsets ends where its reads end: every
// chunk before that, nothing after it, and no failure.
TEST(Pipeline, AFileThatGetsShorterEndsWhereItsReadsEnd) {
  std::mt19937 rng(17);
  constexpr std::size_t kBuffer = filter::ChunkReader::kCapacity;
  for (int round = 0; round < testsupport::rounds(20); ++round) {
    const std::string input = random_input(rng, 1500000, false);
    // Past the first buffer, which is read in order before any thread starts.
    const std::size_t end = kBuffer + rng() % (input.size() - kBuffer);
    const std::string expected = marked(testmodel::reference_chunks(input.substr(0, end)));
    for (const unsigned workers : {1u, 8u}) {
      const Result r = run(input, {workers, Reads::at_offsets}, static_cast<std::uint32_t>(round), std::string::npos,
                           std::string::npos, end);
      EXPECT_FALSE(r.outcome.read_failed);
      ASSERT_TRUE(same_bytes(expected, r.written + r.tail)) << "round " << round << ", " << workers << " workers";
    }
  }
}

// A file read at offsets that gets shorter, to `end`, as soon as a read at or past
// `end` has been given: the probe that ends a block beyond `end` still sees the
// whole file, and the worker that reads the rest of that block finds it shorter.
// Each read gives all it is asked for, so that the probe is one read.
class ShrinksAfterProbeSource final : public filter::ByteSource {
 public:
  ShrinksAfterProbeSource(std::string data, std::size_t end) : data_(std::move(data)), end_(end) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    const std::ptrdiff_t got = give(dst, capacity, pos_, data_.size());
    pos_ += static_cast<std::size_t>(got);
    return got;
  }
  bool reads_at_offsets() const override { return true; }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset) override {
    const auto from = static_cast<std::size_t>(offset);
    if (!shrunk_) {
      const std::ptrdiff_t got = give(dst, capacity, from, data_.size());
      if (from >= end_) {
        probed_at_ = from;
        shrunk_ = true;
      }
      return got;
    }
    const std::ptrdiff_t got = give(dst, capacity, from, end_);
    if (from < probed_at_ && static_cast<std::size_t>(got) < std::min(capacity, data_.size() - from)) {
      cut_before_probe_ = true;
    }
    return got;
  }
  // Whether a read before the probe that saw the whole file gave less for the file
  // being shorter: that the run met the file as the test means it to.
  bool cut_before_probe() const { return cut_before_probe_; }

 private:
  std::ptrdiff_t give(unsigned char* dst, std::size_t capacity, std::size_t from, std::size_t end) const {
    if (from >= end) return 0;
    const std::size_t n = std::min(capacity, end - from);
    std::copy_n(data_.data() + from, n, dst);
    return static_cast<std::ptrdiff_t>(n);
  }
  std::string data_;
  std::size_t end_;
  std::size_t pos_ = 0;
  std::size_t probed_at_ = 0;  // set before shrunk_, read after it
  std::atomic<bool> shrunk_{false};
  std::atomic<bool> cut_before_probe_{false};
};

// A file that gets shorter after the probe of a block and before the worker reads the
// rest of it: the worker's read that gives less than asked ends the input there, as a
// read at the end of the file does, and is no failure. The ends lie in the second
// block (the first is a whole buffer, read in order before any thread starts): where
// its worker begins to read and one byte after, between the CR and the LF of a line,
// after its LF and one byte into the next line, and well before the block's probe,
// its last 16 KiB.
TEST(Pipeline, AFileThatGetsShorterAfterABlocksProbeEndsWhereTheWorkerFindsItsEnd) {
  constexpr std::size_t kBuffer = filter::ChunkReader::kCapacity;
  // Lines of 1 to 150 bytes, so that no block ends early for dense lines.
  const std::string input = testsupport::lines_of('a', 7, 3 * kBuffer);
  const std::size_t line_end = input.find('\n', kBuffer + kBuffer / 2) + 1;
  for (const std::size_t end : {kBuffer, kBuffer + 1, line_end - 1, line_end, line_end + 1,
                               2 * kBuffer - 64 * 1024}) {
    const std::string expected = marked(testmodel::reference_chunks(input.substr(0, end)));
    for (const unsigned workers : {1u, 2u, 8u}) {
      ShrinksAfterProbeSource source(input, end);
      StringSink sink;
      OutputBlock tail;
      const MarkingJob job;
      const filter::Outcome outcome =
          testsupport::within(kRunLimit, [&] { return filter::run_pipeline(source, sink, job, workers, tail); });
      ASSERT_TRUE(source.cut_before_probe()) << "no worker found the file shorter, end " << end;
      EXPECT_FALSE(outcome.read_failed) << "end " << end << ", " << workers << " workers";
      EXPECT_FALSE(outcome.write_failed);
      EXPECT_TRUE(same_bytes(expected, sink.bytes + testsupport::bytes_of(tail)))
          << "end " << end << ", " << workers << " workers";
    }
  }
}

// A sink that takes its time over the first write and then fails: by then the
// reader has filled every block of the ring and waits for one to be written.
class SlowFailingSink final : public filter::ByteSink {
 public:
  bool write(const unsigned char*, std::size_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return false;
  }
};

TEST(Pipeline, AFailedWriteWakesAReaderThatWaitsForRoom) {
  std::mt19937 rng(13);
  const std::string input = random_input(rng, 16 * 1024 * 1024, false);
  for (const unsigned workers : {1u, 8u}) {
    StringSource source(input, random_read_sizes(5));
    SlowFailingSink sink;
    OutputBlock tail;
    const MarkingJob job;
    const filter::Outcome outcome =
        testsupport::within(kRunLimit, [&] { return filter::run_pipeline(source, sink, job, workers, tail); });
    EXPECT_TRUE(outcome.write_failed);
    EXPECT_FALSE(outcome.read_failed);
  }
}

// Gives its data, then waits as a quiet pipe does, until it is let go. Unless told
// otherwise it says, as a pipe does, that its reads may wait for input; told that it
// may not, its last read stands for a slow read of a file, which ends.
class QuietSource final : public filter::ByteSource {
 public:
  explicit QuietSource(std::string data, bool reads_may_wait = true)
      : data_(std::move(data)), reads_may_wait_(reads_may_wait) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    if (pos_ < data_.size()) {
      const std::size_t n = std::min(capacity, data_.size() - pos_);
      std::copy_n(data_.data() + pos_, n, dst);
      pos_ += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return 0;
  }
  bool reads_may_wait() const override { return reads_may_wait_; }
  // True once a read waits, within the time given.
  bool wait_until_quiet(std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return waiting_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  std::string data_;
  const bool reads_may_wait_;
  std::size_t pos_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

// Fails its first write, once the reader waits for input that does not come.
class FailsOnceQuiet final : public filter::ByteSink {
 public:
  explicit FailsOnceQuiet(QuietSource& source) : source_(source) {}
  bool write(const unsigned char*, std::size_t) override {
    EXPECT_TRUE(source_.wait_until_quiet(std::chrono::seconds(30))) << "the reader never waited";
    return false;
  }

 private:
  QuietSource& source_;
};

TEST(Pipeline, AFailedWriteDoesNotWaitForAQuietInput) {
  // A reader left waiting still holds its source, which must outlive it: these are
  // never freed, not even when the test program ends.
  static auto& sources = *new std::vector<std::unique_ptr<QuietSource>>;
  std::mt19937 rng(14);
  for (const unsigned workers : {1u, 2u, 8u}) {
    sources.push_back(std::make_unique<QuietSource>(random_input(rng, 300000, false)));
    QuietSource& source = *sources.back();
    FailsOnceQuiet sink(source);
    OutputBlock tail;
    const MarkingJob job;
    auto run = std::async(std::launch::async, [&] { return filter::run_pipeline(source, sink, job, workers, tail); });
    // A bound far beyond any run of this size, so that only a run that waits for the
    // input can miss it.
    const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    source.release();
    EXPECT_TRUE(ended) << "the run waited for the quiet input, with " << workers << " workers";
    const filter::Outcome outcome = run.get();
    EXPECT_TRUE(outcome.write_failed);
    EXPECT_TRUE(outcome.reader_left_waiting) << "the source's owner was not told to keep it";
    EXPECT_EQ(tail.size(), 0u);
  }
}

// A read of a source whose reads never wait for input (a regular file) is waited for
// when a write fails, however long it takes: the run ends only after it, and nobody is
// left in a read. The read is let go well after the grace that a read that may wait
// is given; if the machine is so slow that the run stops only later, the read is
// still waited for, and the outcome is the same.
TEST(Pipeline, AFailedWriteWaitsForASlowReadThatCannotWaitForInput) {
  std::mt19937 rng(18);
  for (const unsigned workers : {1u, 2u, 8u}) {
    QuietSource source(random_input(rng, 300000, false), false);
    FailsOnceQuiet sink(source);
    OutputBlock tail;
    const MarkingJob job;
    std::thread releaser([&] {
      if (source.wait_until_quiet(std::chrono::seconds(30))) std::this_thread::sleep_for(std::chrono::seconds(1));
      source.release();
    });
    bool ended_after_the_read = false;
    const filter::Outcome outcome = testsupport::within(kRunLimit, [&] {
      const filter::Outcome o = filter::run_pipeline(source, sink, job, workers, tail);
      ended_after_the_read = source.released();
      return o;
    });
    releaser.join();
    EXPECT_TRUE(ended_after_the_read) << "the run ended while a read was under way, with " << workers << " workers";
    EXPECT_TRUE(outcome.write_failed);
    EXPECT_FALSE(outcome.reader_left_waiting) << "a reader left in a read that ends";
    EXPECT_EQ(tail.size(), 0u);
  }
}

// However dense the lines, no block's output outgrows its room (which the sanitizer
// builds would see), and the result is the same as on the calling thread alone.
TEST(Pipeline, DenseLinesGiveEveryChunkInOrder) {
  std::mt19937 rng(15);
  const std::vector<std::string> units = {"\n", "\r\n", "a\n", "\r", "\x82\n", "1000001\r\n"};
  for (int round = 0; round < testsupport::rounds(12); ++round) {
    std::string input;
    while (input.size() < 1500000) {
      const std::string& unit = units[rng() % units.size()];
      for (std::size_t n = 1 + rng() % 100000; n > 0; --n) input += unit;
    }
    const std::string expected = marked(testmodel::reference_chunks(input));
    for (const RunKind& kind : kRunKinds) {
      const Result r = run(input, kind, static_cast<std::uint32_t>(round));
      ASSERT_TRUE(same_bytes(expected, r.written + r.tail)) << "round " << round << ", " << kind;
    }
  }
}

// A job that writes every run of raw lines as it stands, and counts the bytes that
// reach its raw_lines.
class KeepingJob final : public filter::Job {
 public:
  std::size_t longest_output(std::size_t n, std::size_t) const override { return 2 * n; }
  void chunk(OutputBlock& out, const Chunk& text, std::uint64_t) const override { out.write_text(text.data, text.size); }
  void raw_lines(OutputBlock& out, const Chunk& run, std::uint64_t) const override {
    through_raw_lines += run.size;
    out.write_bytes(run.data, run.size);
  }
  bool keeps_raw_lines(std::uint64_t) const override { return true; }
  mutable std::atomic<std::size_t> through_raw_lines{0};
};

// Lines that must be staged (LF without CR, lone CRs) are staged straight into the
// output of a job that keeps runs as they stand, and so give the same bytes without
// reaching its raw_lines, but where a block's room has too little left for a staging
// area.
TEST(Pipeline, LinesStagedForAJobThatKeepsThemAreStagedInItsOutput) {
  std::mt19937 rng(16);
  std::string input;
  while (input.size() < 3000000) input += std::string(rng() % 120, 'a') + (rng() % 50 == 0 ? "\r" : "") + "\n";
  std::string expected;
  for (const std::string& chunk : testmodel::reference_chunks(input)) expected += testsupport::text_mode(chunk);
  for (const RunKind& kind : kRunKinds) {
    StringSource source(input, random_read_sizes(3), std::string::npos, kind.reads);
    StringSink sink;
    OutputBlock tail;
    const KeepingJob job;
    testsupport::within(kRunLimit, [&] { return filter::run_pipeline(source, sink, job, kind.workers, tail); });
    ASSERT_TRUE(same_bytes(expected, sink.bytes + testsupport::bytes_of(tail))) << kind;
    EXPECT_LT(job.through_raw_lines.load(), input.size() / 4) << kind;
  }
}

// A file rewritten in place while it is read: each read sees one of two contents,
// whose lines have other lengths, in turn. Read in order it shows the first.
class RewrittenSource final : public filter::ByteSource {
 public:
  RewrittenSource(std::string first, std::string second) : contents_{std::move(first), std::move(second)} {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    const std::ptrdiff_t got = give(contents_[0], dst, capacity, pos_);
    pos_ += static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0));
    return got;
  }
  bool reads_may_wait() const override { return false; }
  bool reads_at_offsets() const override { return true; }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t at) override {
    return give(contents_[reads_++ % 2], dst, capacity, static_cast<std::size_t>(at));
  }

 private:
  static std::ptrdiff_t give(const std::string& data, unsigned char* dst, std::size_t capacity, std::size_t from) {
    if (from >= data.size()) return 0;
    const std::size_t n = std::min(capacity, data.size() - from);
    std::copy_n(data.data() + from, n, dst);
    return static_cast<std::ptrdiff_t>(n);
  }
  std::string contents_[2];
  std::size_t pos_ = 0;
  std::atomic<unsigned> reads_{0};
};

// However the bytes change under it, a block ends where the bytes it holds end a
// line: every chunk ends in its LF, never a line cut in two (which PGLN_PUT would
// number as two), on any number of workers.
TEST(Pipeline, AFileRewrittenWhileItIsReadCutsNoLineInTwo) {
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  for (const unsigned workers : {0u, 1u, 2u, 8u}) {
    RewrittenSource source(testsupport::lines_of('a', 7, kSize), testsupport::lines_of('b', 13, kSize));
    StringSink sink;
    OutputBlock tail;
    const MarkingJob job;
    testsupport::within(kRunLimit, [&] { return filter::run_pipeline(source, sink, job, workers, tail); });
    const std::string out = sink.bytes + testsupport::bytes_of(tail);
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < out.size(); ++chunks) {
      const std::size_t close = out.find('>', at);
      ASSERT_NE(close, std::string::npos);
      const std::string chunk = out.substr(at, close + 1 - at);
      const std::string head = "<" + std::to_string(chunks) + ":";
      ASSERT_EQ(chunk.substr(0, head.size()), head) << workers << " workers";
      const std::string text = chunk.substr(head.size(), chunk.size() - head.size() - 1);
      // A line that spans a read of one content and a read of the other is part of
      // each (an empty one when the second starts with its LF), as for any reader of a
      // file that changes; it still ends in its own LF.
      ASSERT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n" &&
                  text.find_first_not_of("ab") == text.size() - 2)
          << "chunk " << chunks << " is not a whole line, with " << workers << " workers: " << text;
      at = close + 1;
    }
    EXPECT_GT(chunks, kSize / 160) << workers << " workers";
  }
}

}  // namespace
