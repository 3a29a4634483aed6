// strip_page_line over numbered lines. The first bytes choose the page and line; the
// rest is the text. Properties: the numbered line that PGLN_PUT writes for any text
// strips back to that text; and a line body strips like the chunk it comes from.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "page_line.h"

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
  return 0;
}
