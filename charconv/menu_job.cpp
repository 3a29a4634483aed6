#include "menu_job.h"

namespace charconv {

// A chunk is converted in the block's scratch area, and written from there as text.
static_assert(longest_result(filter::kChunkLimit) <= filter::OutputBlock::kScratchSize);

void MenuJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const {
  unsigned char* const result = out.scratch();
  out.write_text(result, menu_.convert(result, text.data, text.size));
}

void MenuJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const {
  out.commit(menu_.convert(out.end(), run.data, run.size));
}

}  // namespace charconv
