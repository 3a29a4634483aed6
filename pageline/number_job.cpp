/*
 * Puts the page and line fields in front of chunks, either one chunk at a time or over a whole run
 * of raw lines. Both ways start from the prefix computed for the chunk's index, so no count is
 * carried between calls.
 */
#include "number_job.h"

#include <cstring>
#include <string_view>

namespace pageline {

namespace {
void write(filter::OutputBlock& out, const PagePrefix& prefix) {
  const std::string_view text = prefix.text();
  out.write_bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
}  // namespace

PagePrefix NumberJob::prefix_of(std::uint64_t index) const {
  const std::uint64_t lines_before = line_ - 1 + index;
  return PagePrefix(page_ + lines_before / 2, static_cast<unsigned>(lines_before % 2) + 1);
}

void NumberJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const {
  write(out, prefix_of(index));
  out.write_text(text.data, text.size);
}

// Each line of the run, a chunk of its own, is numbered and copied as it stands,
// straight into the output.
void NumberJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const {
  PagePrefix prefix = prefix_of(index);
  // Nothing below checks for room: the block must already have space for the run and a prefix for
  // each line.
  unsigned char* const start = out.end();
  unsigned char* to = start;
  filter::for_each_raw_line(run, [&](const unsigned char* text, std::size_t size) {
    const std::string_view numbers = prefix.text();
    std::memcpy(to, numbers.data(), numbers.size());
    to += numbers.size();
    prefix.advance();
    std::memcpy(to, text, size);
    to += size;
  });
  out.commit(static_cast<std::size_t>(to - start));
}

}  // namespace pageline
