// HEAD_CUT input-file output-file
// Copies a file without its first line chunk, typically the title row of a CSV file.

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

// Writes every chunk but the first. The test is by chunk: a first line longer than a
// chunk loses only its first chunk, and the rest of it becomes the first line of the
// output.
class DropFirstJob final : public filter::Job {
 public:
  std::size_t longest_output(std::size_t n, std::size_t) const override { return 2 * n; }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override {
    if (index != 0) out.write_text(text.data, text.size);
  }
  // Whole lines that end in CR LF are written as they stand; when the run is the
  // start of the file, its first line, a chunk, is left out.
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override {
    const std::size_t dropped = index == 0 ? filter::raw_line_size(run.data, run.size) : 0;
    out.write_bytes(run.data + dropped, run.size - dropped);
  }
};

void copy_without_first_line(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  filter::transform_file(input, output, DropFirstJob());
  filter::close_files(input, output);
}
}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 3, kUsage);
  copy_without_first_line(argv);
  return 0;
}
