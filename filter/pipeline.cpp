#include "pipeline.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "chunk_reader.h"
#include "platform.h"
#include "threaded_run.h"

namespace filter {

namespace {

// On the calling thread alone: the output is gathered in one block and written out
// whenever the next piece might not fit. A piece is at most a chunk or a run of raw
// lines of kAloneLongestRun bytes, so the block never needs more than the job's
// longest output for that.
constexpr std::size_t kAloneOutput = 256 * 1024;
constexpr std::size_t kAloneLongestRun = 64 * 1024;

// The stack of every thread a run starts, whatever the stack limit says: the jobs
// keep a chunk's buffers in its output block, so a worker needs a few KiB, and this
// leaves the C library and the sanitizers room to spare.
constexpr std::size_t kThreadStack = 512 * 1024;

void choose_thread_stacks() {
  static std::once_flag chosen;
  std::call_once(chosen, [] { (void)platform::set_thread_stack_size(kThreadStack); });
}

Outcome run_alone(ChunkReader& reader, ByteSource& source, ByteSink& sink, const Job& job, OutputBlock& out,
                  std::size_t room = kAloneOutput) {
  Outcome outcome;
  if (!out.try_reset(room)) {
    outcome.out_of_memory = true;
    return outcome;
  }
  std::uint64_t index = 0;
  Lines lines;
  for (;;) {
    const ReadResult result = reader.next_lines(source, lines, kAloneLongestRun, stage_for(job, out, index));
    if (result != ReadResult::chunk) {
      outcome.read_failed = result == ReadResult::failed;
      outcome.input_used = reader.input_used();
      break;
    }
    // A run staged in place is in the room already.
    const std::size_t need = lines.in_place ? 0 : longest_output(job, lines);
    if (out.room() < need) {
      if (out.size() != 0 && !sink.write(out.data(), out.size())) {
        outcome.write_failed = true;
        out.reset(0);  // nothing is left to write out
        return outcome;
      }
      if (!out.try_reset(need > kAloneOutput ? need : kAloneOutput)) {
        outcome.out_of_memory = true;  // what was written stays; the rest cannot be made
        return outcome;
      }
    }
    hand_to_job(job, out, lines, index);
    index += lines.chunks;
  }
  return outcome;
}

}  // namespace

Outcome run_pipeline(ByteSource& source, ByteSink& sink, const Job& job, unsigned workers, OutputBlock& tail) {
  ChunkReader reader;
  if (!reader.has_buffer()) {
    Outcome outcome;
    outcome.out_of_memory = true;
    return outcome;
  }
  // An input that fits in one block takes that block alone and starts no thread, and
  // its output no more room than it can need.
  if (reader.prefill(source)) {
    const std::size_t need = job.longest_output(reader.held(), reader.held());
    return run_alone(reader, source, sink, job, tail, need < kAloneOutput ? need : kAloneOutput);
  }
  if (workers == kDefaultWorkers) workers = default_workers();
  if (workers == 0) return run_alone(reader, source, sink, job, tail);
  choose_thread_stacks();
  try {
    const auto threaded = std::make_shared<threaded::ThreadedRun>(job, std::move(reader), source);
    workers = threaded->reserve(workers);
    if (workers != 0 && threaded->start(workers)) return threaded->finish(sink, tail);
    reader = threaded->give_back_reader();
  } catch (const std::bad_alloc&) {
    // Not even the threaded run's own memory: the reader was left as it was.
  }
  return run_alone(reader, source, sink, job, tail);
}

unsigned default_workers() {
  const unsigned processors = platform::processors();
  if (processors <= 1) return 0;
  return processors - 1 < 8 ? processors - 1 : 8;
}

}  // namespace filter
