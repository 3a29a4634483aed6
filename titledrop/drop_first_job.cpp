#include "drop_first_job.h"

namespace titledrop {

void DropFirstJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const {
  if (index != 0) out.write_text(text.data, text.size);
}

// Whole lines that end in CR LF are written as they stand; when the run is the start
// of the file, its first line, a chunk, is left out.
void DropFirstJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const {
  const std::size_t dropped = index == 0 ? filter::raw_line_size(run.data, run.size) : 0;
  out.write_bytes(run.data + dropped, run.size - dropped);
}

}  // namespace titledrop
