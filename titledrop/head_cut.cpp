// HEAD_CUT input-file output-file
// Copies a file without its first line chunk, typically the title row of a CSV file.

#include <limits>

#include "filter.h"

namespace {

using filter::kBlankLine;
using filter::ScreenLine;

constexpr ScreenLine kUsage[] = {
    kBlankLine,
    {u8"   カレントディレクトリーの指定したファイルより先頭行を削除して"},
    {u8"   指定したファイルに出力する。"},
    kBlankLine,
    filter::kTwoFileFormat,
    filter::kInputFileParameter,
    filter::kOutputFileParameter,
    kBlankLine,
    filter::kExampleRule,
    kBlankLine,
    {u8"   書式  HEAD_CUT  入力ファイル名   出力ファイル名"},
    {u8"         HEAD_CUT  ADDRESS1.CSV     ADDRESS1.ZZZ", filter::kExampleCallWidth},
    kBlankLine,
};

// The test is by chunk: a first line longer than a chunk loses only its first chunk,
// and the rest of it becomes the first line of the output.
void copy_without_first_line(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  // Whole lines that end in CR LF come in runs and are written as they stand.
  filter::Lines lines;
  bool first = true;
  while (filter::read_lines(input, lines, std::numeric_limits<std::size_t>::max())) {
    const unsigned char* text = lines.bytes.data;
    std::size_t n = lines.bytes.size;
    if (first) {
      first = false;
      if (!lines.raw) continue;
      // A run holds whole lines, the first of them one chunk.
      const std::size_t dropped = filter::raw_line_size(text, n);
      text += dropped;
      n -= dropped;
    }
    if (lines.raw) {
      filter::write_bytes(output, text, n);
    } else {
      filter::write_text(output, text, n);
    }
  }
  filter::close_files(input, output);
}

}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 3, kUsage);
  copy_without_first_line(argv);
  return 0;
}
