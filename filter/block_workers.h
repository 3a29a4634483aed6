#pragma once
// The workers' loop of the threaded run (threaded_run.h): each worker claims a block
// from the ring, counts its chunks to learn its first index from the blocks before,
// cuts it into chunks where it lies and runs the job over them. Used by the pipeline
// alone.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "block_fillers.h"
#include "chunk_reader.h"
#include "job.h"
#include "ring.h"

namespace filter::threaded {

// The longest run of raw lines whose output surely fits in `room`: a raw line takes
// at least two bytes, its CR LF. The jobs' longest output grows in step with the
// bytes and the chunks, so a share of the whole buffer's need is the first guess, and
// seldom needs a second.
inline std::size_t longest_run(const Job& job, std::size_t room, std::size_t whole_run_need) {
  if (room >= whole_run_need) return std::numeric_limits<std::size_t>::max();
  std::size_t run = static_cast<std::size_t>(static_cast<std::uint64_t>(room) * ChunkReader::kCapacity / whole_run_need);
  while (run != 0 && job.longest_output(run, run / 2) > room) run -= run / 8 + 1;
  return run;
}

class BlockWorkers {
 public:
  // source is the input itself, for the rest of a block of a file.
  BlockWorkers(const Job& job, Ring& ring, BlockFiller& filler, ByteSource& source, const BlockOutputRoom& room)
      : job_(job), ring_(ring), filler_(filler), source_(source), room_(room) {}

  // One worker's loop, run by every worker thread until no block is left or the run
  // has stopped.
  void work() {
    for (;;) {
      // Reading a file, each worker fills the next block before it claims one (the
      // oldest that is handed out, not always its own), so that every block filled
      // is claimed at once, and no thread waits for a reader.
      filler_.take_turn();
      Block* const block = ring_.claim();
      if (block == nullptr) return;
      unsigned char* const bytes = block->input.get();
      if (block->size > block->loaded) read_rest_of_block(source_, *block);
      if (!ring_.assign_first_index(*block, count_chunks(bytes, block->size, block->end))) return;
      BlockCutter cutter(bytes, block->size, block->end);
      OutputBlock& out = block->output;
      out.reset(room_.room);
      std::uint64_t index = block->first_index;
      Lines lines;
      for (;;) {
        if (out.room() < room_.chunk_need) {
          if (!ring_.hand_over_part(*block)) return;
          out.reset(room_.room);
        }
        const std::size_t most = longest_run(job_, out.room(), room_.whole_run_need);
        if (cutter.next_lines(lines, most) != ReadResult::chunk) break;
        hand_to_job(job_, out, lines, index);
        index += lines.chunks;
      }
      ring_.hand_over_output(*block);
    }
  }

 private:
  const Job& job_;
  Ring& ring_;
  BlockFiller& filler_;
  ByteSource& source_;
  const BlockOutputRoom& room_;
};

}  // namespace filter::threaded
