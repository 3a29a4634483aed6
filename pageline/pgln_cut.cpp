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

void strip_file(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(argv[1], argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  filter::Chunk chunk;
  while (filter::read_line_chunk(input, chunk)) {
    const std::size_t n = pageline::strip_page_line(result, chunk.data, chunk.size);
    filter::write_text(output, result, n);
  }
  filter::close_files(input, output);
}

}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, 3, kUsage);
  strip_file(argv);
  return 0;
}
