#pragma once
// PGLN_CUT's run of raw lines (lines ending in CR LF) stripped by the job at the active
// vector level, or one line at a time as the job contract's default does: the two
// must give the same bytes, which the unit tests and the strip fuzz target check.

#include <string>

#include "output_block.h"
#include "strip_job.h"

namespace testsupport {

inline std::string strip_run(const std::string& run, bool one_line_at_a_time) {
  const pageline::StripJob job;
  filter::OutputBlock out;
  out.reset(job.longest_output(run.size(), 0));
  const filter::Chunk chunk{reinterpret_cast<const unsigned char*>(run.data()), run.size()};
  if (one_line_at_a_time) {
    job.Job::raw_lines(out, chunk, 0);
  } else {
    job.raw_lines(out, chunk, 0);
  }
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

}  // namespace testsupport
