// HEAD_CUT input-file output-file
// Copies a file without its first line chunk, typically the title row of a CSV file.

#include "drop_first_job.h"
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
static_assert(std::size(kUsage) <= filter::kMostScreenLines, "the usage screen has more lines than a message holds");

}  // namespace

int main(int argc, char** argv) {
  filter::TwoFileProgram<titledrop::DropFirstJob> program(kUsage);
  return filter::run(argc, argv, program);
}
