#include "strip_job.h"

#include "page_line.h"
#include "strip_kernels.h"

namespace pageline {

// A chunk is stripped in the block's scratch area, and written from there as text.
void StripJob::chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const {
  unsigned char* const result = out.scratch();
  out.write_text(result, strip_page_line(result, text.data, text.size));
}

// Each line of the run, a chunk of its own, is stripped without its CR LF, straight
// into the output, and gets its CR LF back when a stripped chunk would have kept its
// LF.
void StripJob::raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const {
#if FILTERS_HAS_AVX512
  if (filter::active_level() == filter::VectorLevel::avx512) {
    out.commit(avx512::strip_raw_lines(out.end(), run.data, run.size));
    return;
  }
#endif
  unsigned char* const start = out.end();
  unsigned char* to = start;
  filter::for_each_raw_line(run, [&](const unsigned char* text, std::size_t size) {
    bool keeps_line_end = false;
    to += strip_line_body(to, text, size - 2, keeps_line_end);
    if (keeps_line_end) {
      *to++ = '\r';
      *to++ = '\n';
    }
  });
  out.commit(static_cast<std::size_t>(to - start));
}

}  // namespace pageline
