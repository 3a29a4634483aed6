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

unsigned char result[filter::kChunkLimit];
// A run is stripped straight into the output buffer, so it must fit in it.
constexpr std::size_t kLongestRun = filter::TextWriter::kBufferSize / 2;

void strip_file(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  // Whole lines that end in CR LF come in runs: each line, a chunk of its own, is
  // stripped without its CR LF, straight into the output, and gets its CR LF back
  // when a stripped chunk would have kept its LF.
  filter::Lines lines;
  while (filter::read_lines(input, lines, kLongestRun)) {
    if (!lines.raw) {
      filter::write_text(output, result, pageline::strip_page_line(result, lines.bytes.data, lines.bytes.size));
      continue;
    }
    unsigned char* const start = filter::output_space(output, lines.bytes.size);
    unsigned char* out = start;
    filter::for_each_raw_line(lines.bytes, [&](const unsigned char* text, std::size_t size) {
      bool keeps_line_end = false;
      out += pageline::strip_line_body(out, text, size - 2, keeps_line_end);
      if (keeps_line_end) {
        *out++ = '\r';
        *out++ = '\n';
      }
    });
    filter::commit_output(output, static_cast<std::size_t>(out - start));
  }
  filter::close_files(input, output);
}

}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 3, kUsage);
  strip_file(argv);
  return 0;
}
