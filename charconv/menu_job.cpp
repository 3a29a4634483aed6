#include "menu_job.h"

#include <cstring>

namespace charconv {

// A chunk with an LF before its last byte is converted in the block's scratch area, and
// written from there as text.
static_assert(longest_result(filter::kChunkLimit) <= filter::OutputBlock::kScratchSize);

void MenuJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const {
  // A chunk as the cutter cuts them holds an LF only as its last byte, and no menu
  // writes an LF for anything but an LF: the rest is converted straight into the
  // output, and the LF written after it as CR LF. A lead byte before the LF is written
  // as itself either way.
  const bool ends_line = text.size != 0 && text.data[text.size - 1] == 0x0A;
  const std::size_t body = ends_line ? text.size - 1 : text.size;
  if (body == 0 || std::memchr(text.data, 0x0A, body) == nullptr) {
    std::size_t n = menu_.convert(out.end(), text.data, body);
    if (ends_line) {
      out.end()[n++] = 0x0D;
      out.end()[n++] = 0x0A;
    }
    out.commit(n);
    return;
  }
  unsigned char* const result = out.scratch();
  out.write_text(result, menu_.convert(result, text.data, text.size));
}

void MenuJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const {
  out.commit(menu_.convert(out.end(), run.data, run.size));
}

}  // namespace charconv
