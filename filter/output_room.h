#pragma once
// The output room of the threaded run's blocks (threaded_run.h), from the job. Used
// by the pipeline alone.

#include <algorithm>
#include <cstddef>

#include "chunk_reader.h"
#include "job.h"

namespace filter::threaded {

// The output room of every block, and the bounds the workers and the filler size
// their steps by: all from the job's longest output, fixed before any thread starts.
struct BlockOutputRoom {
  explicit BlockOutputRoom(const Job& job)
      : chunk_need(job.longest_output(kChunkLimit, 1)),
        room(std::max(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 64), chunk_need)),
        whole_run_need(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity / 2)),
        may_outgrow_room(job.longest_output(ChunkReader::kCapacity, ChunkReader::kCapacity) > room) {}
  std::size_t chunk_need;  // the most one chunk can make
  // Enough for a full buffer of lines of 64 bytes on average; the output of denser
  // lines goes to the writer in parts.
  std::size_t room;
  std::size_t whole_run_need;  // the most a whole buffer of raw lines can make
  bool may_outgrow_room;       // the output of a full buffer of empty lines may
};

}  // namespace filter::threaded
