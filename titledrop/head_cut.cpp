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

class HeadCut final : public filter::Program {
 public:
  int argument_count() const override { return 3; }
  filter::Screen usage() const override { return kUsage; }
  filter::Screen make_job(char**, const filter::Job*& job) override {
    job = &job_;
    return {};
  }

 private:
  titledrop::DropFirstJob job_;
};

}  // namespace

int main(int argc, char** argv) {
  HeadCut program;
  return filter::run(argc, argv, program);
}
