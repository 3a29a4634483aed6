// PGLN_CUT input-file output-file
// Removes the page and line fields that PGLN_PUT puts in front of every line chunk.

#include "filter.h"
#include "strip_job.h"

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
static_assert(std::size(kUsage) <= filter::kMostScreenLines, "the usage screen has more lines than a message holds");

}  // namespace

int main(int argc, char** argv) {
  filter::TwoFileProgram<pageline::StripJob> program(kUsage);
  return filter::run(argc, argv, program);
}
