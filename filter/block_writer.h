#pragma once
// The writer of the threaded run (threaded_run.h), on the caller's thread: it writes
// every block's output in the order of the input and frees the block's slot. Used by
// the pipeline alone.

#include <cstdint>
#include <utility>

#include "output_block.h"
#include "run_outcome.h"
#include "ring.h"

namespace filter::threaded {

// Writes block after block, a block's output in parts when it outgrew its room, up to
// the last block, whose output is left in tail; or up to a failed write.
inline Outcome write_in_order(Ring& ring, ByteSink& sink, OutputBlock& tail) {
  Outcome outcome;
  for (std::uint64_t k = 0;; ++k) {
    for (;;) {
      bool done = false;
      Block& block = ring.wait_for_output(k, done);
      if (done && block.end != BlockEnd::chunk_boundary) {
        outcome.read_failed = block.end == BlockEnd::read_failed;
        outcome.input_used = block.input_end;
        std::swap(tail, block.output);
        return outcome;
      }
      if (block.output.size() != 0 && !sink.write(block.output.data(), block.output.size())) {
        outcome.write_failed = true;
        return outcome;
      }
      if (done) break;
      ring.part_written(k);
    }
    ring.written(k);
  }
}

}  // namespace filter::threaded
