#pragma once
// What a program does with its input, chunk by chunk: the one thing each program
// brings to the run that the frame and the pipeline make for it.

#include <cstddef>
#include <cstdint>

#include "block_cutter.h"
#include "output_block.h"

namespace filter {

// A job keeps no state from one chunk to the next, and with workers it runs on
// several threads at once.
//
// The contract: chunk is the job. raw_lines is the same job over a run of whole
// lines, as they stand in the input or as the cutter staged them; by default it hands each line to chunk, and a
// job overrides it only to be faster, writing the same bytes (the job tests hold
// every job to that). longest_output bounds both: the pipeline sizes every output
// block by it, and checked builds stop at a write past the room it gave.
class Job {
 public:
  virtual ~Job() = default;

  // The most bytes the job writes for n input bytes that hold `chunks` chunks.
  virtual std::size_t longest_output(std::size_t n, std::size_t chunks) const = 0;

  // One chunk of text (CRs removed, at most kChunkLimit bytes), chunk `index` of the
  // file, counted from 0. What it writes is text: every LF goes out as CR LF.
  virtual void chunk(OutputBlock& out, const Chunk& text, std::uint64_t index) const = 0;

  // A run of raw lines (see Lines), each a chunk, the first of them chunk `index`.
  // What it writes goes out as it stands. By default each line, without its CR, goes
  // to chunk.
  virtual void raw_lines(OutputBlock& out, const Chunk& run, std::uint64_t index) const;
  // True when raw_lines writes a run that starts at chunk `index` as it stands. Lines
  // that must be staged into raw form (an LF without its CR) are then staged straight
  // into the job's output block, where they stay, and raw_lines is not called for
  // them: one copy of those lines instead of two.
  virtual bool keeps_raw_lines(std::uint64_t) const { return false; }
};

// The most the job writes for what the cutter handed out. A run of raw lines writes
// what its chunks would, and they are its bytes without the CR of each line: a run
// staged from LF-only lines is longer than the input it came from, and so is not
// what bounds its output.
inline std::size_t longest_output(const Job& job, const Lines& lines) {
  return job.longest_output(lines.raw ? lines.bytes.size - lines.chunks : lines.bytes.size, lines.chunks);
}

// Where the next run may be staged for the job (the stage_at of next_lines): at the
// end of its output, when it keeps the run that starts at chunk `index` as it stands
// and the block has room for a whole staging area; else nowhere (nullptr), and the
// cutter stages into its own area.
inline unsigned char* stage_for(const Job& job, OutputBlock& out, std::uint64_t index) {
  return out.room() >= kStagingArea && job.keeps_raw_lines(index) ? out.end() : nullptr;
}

// Hands what the reader cut to the job: a run of raw lines to raw_lines, a chunk to
// chunk; `index` is that of its first chunk. A run staged in place (stage_for) is the
// job's output already.
inline void hand_to_job(const Job& job, OutputBlock& out, const Lines& lines, std::uint64_t index) {
  if (lines.in_place) {
    out.commit(lines.bytes.size);
  } else if (lines.raw) {
    job.raw_lines(out, lines.bytes, index);
  } else {
    job.chunk(out, lines.bytes, index);
  }
}

}  // namespace filter
