// PGLN_CUT input-file output-file
// Removes the page and line fields that PGLN_PUT puts in front of every line chunk.

#include "filter.h"
#include "page_line.h"

namespace {

using filter::kBlankLine;
using filter::ScreenLine;

constexpr ScreenLine kUsage[] = {
    kBlankLine,
    filter::kReadsFromCurrentDirectory,
    {u8"   ページと行を削除して指定したファイルに出力する。"},
    kBlankLine,
    filter::kTwoFileFormat,
    filter::kInputFileParameter,
    filter::kOutputFileParameter,
    kBlankLine,
    filter::kExampleRule,
    kBlankLine,
    {u8"   書式  PGLN_CUT  入力ファイル名   出力ファイル名"},
    {u8"         PGLN_CUT  ADDRESS1.CSV     ADDRESS1.ZZZ", filter::kExampleCallWidth},
    kBlankLine,
};

// Strips the two leading fields from every chunk.
class StripJob final : public filter::Job {
 public:
  // Stripping never lengthens a chunk; an LF goes out as CR LF.
  std::size_t longest_output(std::size_t n, std::size_t) const override { return 2 * n; }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const override {
    unsigned char result[filter::kChunkLimit];
    out.write_text(result, pageline::strip_page_line(result, text.data, text.size));
  }
  // Each line of the run, a chunk of its own, is stripped without its CR LF, straight
  // into the output, and gets its CR LF back when a stripped chunk would have kept its
  // LF.
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const override {
    unsigned char* const start = out.end();
    unsigned char* to = start;
    filter::for_each_raw_line(run, [&](const unsigned char* text, std::size_t size) {
      bool keeps_line_end = false;
      to += pageline::strip_line_body(to, text, size - 2, keeps_line_end);
      if (keeps_line_end) {
        *to++ = '\r';
        *to++ = '\n';
      }
    });
    out.commit(static_cast<std::size_t>(to - start));
  }
};

void strip_file(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  filter::transform_file(input, output, StripJob());
  filter::close_files(input, output);
}
}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 3, kUsage);
  strip_file(argv);
  return 0;
}
