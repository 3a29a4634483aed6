// strip_page_line over numbered lines. The first bytes choose the page and line; the
// rest is the text. Properties: the numbered line that PGLN_PUT writes for any text
// strips back to that text; a line body strips like the chunk it comes from; and the
// text's lines as a run of raw lines (CR LF, none longer than a chunk) strip at every
// vector level this processor has as they do one by one.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_rule.h"
#include "page_line.h"
#include "strip_runs.h"
#include "vector_level.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

std::string strip(const std::string& in) {
  std::vector<unsigned char> out(in.size() + 1);
  return {reinterpret_cast<const char*>(out.data()),
          pageline::strip_page_line(out.data(), reinterpret_cast<const unsigned char*>(in.data()), in.size())};
}

// The text's lines, each at most a chunk without its line end, each ending in CR LF.
std::string raw_lines_of(const std::string& text) {
  std::string run;
  std::size_t length = 0;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c != '\n' && length < filter::kChunkLimit - 1) {
      run += c;
      ++length;
    } else if (c == '\n') {
      run += "\r\n";
      length = 0;
    }
  }
  return run + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t page = 0;
  std::memcpy(&page, data, 4);
  const unsigned line = 1 + data[4] % 2;
  const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
  const pageline::PagePrefix prefix(1 + page % 100000, line);
  check(strip(std::string(prefix.text()) + text) == text, "a numbered line strips back to its text");

  std::string body = text;
  body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
  std::vector<unsigned char> out(body.size() + 1);
  bool keeps = false;
  const std::size_t n =
      pageline::strip_line_body(out.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size(), keeps);
  const std::string got = std::string(reinterpret_cast<const char*>(out.data()), n) + (keeps ? "\n" : "");
  check(got == strip(body + "\n"), "a line body strips like its chunk");

  const std::string run = raw_lines_of(text);
  const std::string one_by_one = testsupport::strip_run(run, true);
  const kernels::VectorLevel best = kernels::best_level();
  for (const kernels::VectorLevel level : kernels::kVectorLevels) {
    if (!kernels::use_level(level)) continue;  // not built here, or the processor lacks it
    check(testsupport::strip_run(run, false) == one_by_one, "a run of lines strips as its lines do one by one");
  }
  kernels::use_level(best);
  return 0;
}
