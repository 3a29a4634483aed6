// PGLN_PUT input-file output-file start-page start-line
// Puts a page number and a line number, two lines to a page, in front of every line
// chunk, as two leading comma-separated fields.

#include <cstdint>
#include <optional>

#include "filter.h"
#include "number_job.h"
#include "page_line.h"

namespace {

using filter::kBlankLine;
using filter::ScreenLine;

constexpr ScreenLine kUsage[] = {
    kBlankLine,
    filter::kReadsFromCurrentDirectory,
    {u8"   ページと行を追加して指定したファイルに出力する。"},
    kBlankLine,
    {u8"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2  ﾊﾟﾗﾒｰﾀ3  ﾊﾟﾗﾒｰﾀ4  <RET>"},
    filter::kInputFileParameter,
    filter::kOutputFileParameter,
    {u8"         ﾊﾟﾗﾒｰﾀ3  ページ番号  （１から２０００まで）"},
    {u8"         ﾊﾟﾗﾒｰﾀ4  行番号      （１から２まで）"},
    kBlankLine,
    filter::kExampleRule,
    kBlankLine,
    {u8"   書式  PGLN_PUT  入力ファイル名   出力ファイル名   ページ番号   行番号"},
    {u8"         PGLN_PUT  ADDRESS1.CSV     ADDRESS1.ZZZ     1            1"},
    kBlankLine,
};
static_assert(std::size(kUsage) <= filter::kMostScreenLines, "the usage screen has more lines than a message holds");

constexpr ScreenLine kPageError[] = {
    kBlankLine,
    {u8"ページ指定が不正です（１から２０００まで）"},
    kBlankLine,
};
static_assert(std::size(kPageError) <= filter::kMostScreenLines, "the error block has more lines than a message holds");

constexpr ScreenLine kLineError[] = {
    kBlankLine,
    {u8"行指定が不正です（１から２まで）"},
    kBlankLine,
};
static_assert(std::size(kLineError) <= filter::kMostScreenLines, "the error block has more lines than a message holds");

// Builds the numbering job from the last two arguments while checking them, keeps it, and lends it
// out in make_job.
class PglnPut final : public filter::Program {
 public:
  // Counts argv[0] too: the program name and four parameters, so argv[4] is the last one.
  int argument_count() const override { return 5; }
  filter::Screen usage() const override { return kUsage; }
  // Both numbers are checked before any file is touched, the page first.
  filter::Screen check_arguments(char** argv) override {
    const std::int64_t page = pageline::parse_start_number(argv[3]);
    // Text without digits parses as 0 and a huge number saturates, so both fail this test. Parsing
    // stops at the first byte that is not a digit, so "12abc" passes as page 12.
    if (page < 1 || page > 2000) return kPageError;
    const std::int64_t line = pageline::parse_start_number(argv[4]);
    if (line < 1 || line > 2) return kLineError;
    // The range checks above make both casts lossless and meet NumberJob's rule that line is 1 or
    // 2.
    job_.emplace(static_cast<std::uint64_t>(page), static_cast<unsigned>(line));
    return {};
  }
  filter::Screen make_job(char**, const filter::Job*& job) override {
    // Valid only after check_arguments has accepted the numbers, since job_ is empty until then.
    // The pointer leads into this object, which keeps ownership.
    job = &*job_;
    return {};
  }

 private:
  std::optional<pageline::NumberJob> job_;
};

}  // namespace

int main(int argc, char** argv) {
  // Lives until run returns, so the job pointer given out by make_job stays valid throughout the
  // run.
  PglnPut program;
  return filter::run(argc, argv, program);
}
