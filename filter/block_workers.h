#pragma once
// The workers' loop of the threaded run (threaded_run.h): each worker claims a block
// from the ring, reads the rest of it when it is of a file, counts its chunks to learn
// its first index from the blocks before (ChunkIndexes), cuts it into chunks where it
// lies and runs the job over them. Used by the pipeline alone.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "block_fillers.h"
#include "block_reads.h"
#include "chunk_indexes.h"
#include "chunk_reader.h"
#include "job.h"
#include "output_room.h"
#include "ring.h"

namespace filter::threaded {

// A worker, for a block of a file: reads the bytes that the filler left to it,
// between those it put at the block's start and those of its probe, from
// block.rest_offset. Less than asked for ends the input here: the file got shorter,
// or the read failed. The first 0x1A ends it too, as when the file is read in order.
inline void read_rest_of_block(ByteSource& source, Block& block) {
  unsigned char* const bytes = block.input.get();
  const std::size_t until = block.size - block.probed;
  bool failed = false;
  const std::size_t got = block.loaded + read_fully_at_offset(source, bytes + block.loaded, until - block.loaded,
                                                              block.rest_offset, failed);
  if (got < until) {
    block.size = got;
    block.end = failed ? BlockEnd::read_failed : BlockEnd::input_end;
  }
  const bool marked = cut_at_end_of_file_mark(bytes, block.loaded, block.size);
  if (marked) block.end = BlockEnd::input_end;
  if (block.end != BlockEnd::chunk_boundary) block.input_end = block_input_end(block, marked);
}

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
  // source is the input itself, for the rest of a block of a file; turns are the
  // turns at filling that the workers take for a file, nullptr for a pipe.
  BlockWorkers(const Job& job, Ring& ring, FillTurns* turns, ByteSource& source, const BlockOutputRoom& room)
      : job_(job), ring_(ring), turns_(turns), source_(source), room_(room) {}

  // The chunk indexes of as many blocks as the ring holds; false when their memory
  // cannot be had.
  bool reserve(std::size_t blocks) { return indexes_.reserve(blocks); }
  // Ends every wait for a first index; the ring's stop ends the others.
  void stop() { indexes_.stop(); }

  // One worker's loop, run by every worker thread until no block is left or the run
  // has stopped.
  void work() {
    for (;;) {
      // Reading a file, each worker fills the next block before it claims one (the
      // oldest that is handed out, not always its own), so that every block filled
      // is claimed at once, and no thread waits for a reader.
      if (turns_ != nullptr) turns_->take_turn();
      Block* const block = ring_.claim();
      if (block == nullptr) return;
      unsigned char* const bytes = block->input.get();
      if (block->size > block->loaded) read_rest_of_block(source_, *block);
      std::uint64_t index = 0;
      if (!indexes_.first_index(block->number, count_chunks(bytes, block->size, block->end), index)) return;
      BlockCutter cutter(bytes, block->size, block->end);
      cutter.stage_in(block->staging.get());
      OutputBlock& out = block->output;
      out.reset(room_.room);
      Lines lines;
      for (;;) {
        if (out.room() < room_.chunk_need) {
          if (!ring_.hand_over_part(*block)) return;
          out.reset(room_.room);
        }
        const std::size_t most = longest_run(job_, out.room(), room_.whole_run_need);
        if (cutter.next_lines(lines, most, stage_for(job_, out, index)) != ReadResult::chunk) break;
        hand_to_job(job_, out, lines, index);
        index += lines.chunks;
      }
      ring_.hand_over_output(*block);
    }
  }

 private:
  const Job& job_;
  Ring& ring_;
  FillTurns* const turns_;
  ByteSource& source_;
  const BlockOutputRoom& room_;
  ChunkIndexes indexes_;
};

}  // namespace filter::threaded
