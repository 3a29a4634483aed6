#include "strip_job.h"

#include "kernel_table.h"
#include "page_line.h"

namespace pageline {

// A chunk is stripped in the block's scratch area, and written from there as text.
void StripJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const {
  unsigned char* const result = out.scratch();
  out.write_text(result, strip_page_line(result, text.data, text.size));
}

// Each line of the run, a chunk of its own, is stripped without its CR LF, straight
// into the output, and gets its CR LF back when a stripped chunk would have kept its
// LF: by the strip kernel of the active level, with the plain stripping for the lines
// it leaves.
void StripJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const {
  static constexpr kernels::StripRule kRule{strip_line_body};
  out.commit(kernels::active().strip_raw_lines(kRule, out.end(), run.data, run.size));
}

}  // namespace pageline
