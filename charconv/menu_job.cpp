#include "menu_job.h"

namespace charconv {

void MenuJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const {
  unsigned char result[longest_result(filter::kChunkLimit)];
  out.write_text(result, menu_.convert(result, text.data, text.size));
}

void MenuJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const {
  out.commit(menu_.convert(out.end(), run.data, run.size));
}

}  // namespace charconv
