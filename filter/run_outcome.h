#pragma once
// How a run and the blocks of a run end: what the pipeline tells the frame when it is
// done (Outcome), and how each block of the threaded run ends (BlockEnd). Names only,
// so that every layer can say how its part ended without including the pipeline.

#include <cstdint>
#include <optional>

namespace filter {

struct Outcome {
  // A read failed: everything before it was handed to the job.
  bool read_failed = false;
  // A write failed: nothing after it was written.
  bool write_failed = false;
  // After a failed write the reader was still waiting in a read of a quiet input, and
  // was left to it: the source must stay in place until the process ends.
  bool reader_left_waiting = false;
  // When the run went to the end of the input (or to a failed read): how many bytes of
  // the source it used, from its start up to and including the 0x1A that ended the
  // input, or all of them. Whatever was read ahead past that is not counted, so that
  // standard input can be left where the next command's input begins. Unset after a
  // failed write, which stops the run before it knows.
  std::optional<std::uint64_t> input_used;
  // Not even the memory of one block could be had, for the run on the calling thread
  // alone: nothing was read or written.
  bool out_of_memory = false;
};

// How a block of the input that one thread read and another cuts into chunks ends.
enum class BlockEnd {
  chunk_boundary,  // where a chunk ends: the input goes on in the next block
  input_end,       // the input ended (its end, or a 0x1A, which is not in the block)
  read_failed,     // the read after the block failed
};

}  // namespace filter
