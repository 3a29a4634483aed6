#include "job.h"

#include <cstring>

namespace filter {

void Job::raw_lines(OutputBlock& out, const Chunk& run, std::uint64_t index) const {
  // A raw line is at most a chunk and the CR before its LF; without the CR it is
  // made a chunk in the block's area for that.
  unsigned char* const line = out.line_scratch();
  for_each_raw_line(run, [&](const unsigned char* text, std::size_t size) {
    std::memcpy(line, text, size - 2);
    line[size - 2] = '\n';
    chunk(out, {line, size - 1}, index++);
  });
}

}  // namespace filter
