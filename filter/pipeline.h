#pragma once
// The run of every program: read the input, cut it into line chunks, hand them to the
// program's job, write what it makes, in the order of the input. Apart from any file:
// the pipeline reads a ByteSource and writes a ByteSink, so tests can feed it any
// stream in any read sizes and fail any read or write.
//
// With workers, reading, running the job and writing overlap: the input is read in
// blocks of whole chunks (by one reader thread from a pipe; from a regular file, each
// worker reads the blocks it takes), the workers cut whole blocks and run the job over
// them, and the caller's thread writes them out in order. What is written, and what
// fails, is the same as with no worker at all.

#include <cstddef>

#include "byte_io.h"
#include "job.h"
#include "output_block.h"
#include "run_outcome.h"

namespace filter {

// Runs job over the whole input and writes the result, all but the output of the
// last block, which is left in tail: like a stream's buffer, it is written out when
// the output is closed, after the input has been, or on the way out after a failure.
// With workers == 0, or when the whole input fits in one block, everything happens on
// the calling thread; otherwise up to that many worker threads (and, for a source that
// is not read at offsets, one reader thread) are started, as many as memory and the
// system allow (none: the calling thread alone), and all of them have ended when this
// returns, except a reader that after a failed write still waits in a read of a
// quiet input (reader_left_waiting): it ends when its read returns, touching nothing
// of the caller's, or with the process.
// When not even one block's memory can be had, says so (out_of_memory) with no
// exception, which a process that short of memory might not have the room to throw.
Outcome run_pipeline(ByteSource& source, ByteSink& sink, const Job& job, unsigned workers, OutputBlock& tail);

// The workers to use here: one less than the processors this process may run on, at
// most 8; 0 on a single processor.
unsigned default_workers();

// For run_pipeline: as many workers as default_workers() gives, asked only once the
// input turns out longer than one block, so that a small file costs no look-up.
inline constexpr unsigned kDefaultWorkers = ~0u;

}  // namespace filter
