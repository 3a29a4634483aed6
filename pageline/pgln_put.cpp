// PGLN_PUT input-file output-file start-page start-line
// Puts a page number and a line number, two lines to a page, in front of every line
// chunk, as two leading comma-separated fields.

#include <string_view>

#include "filter.h"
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

constexpr ScreenLine kPageError[] = {
    kBlankLine,
    {u8"ページ指定が不正です（１から２０００まで）"},
    kBlankLine,
};

constexpr ScreenLine kLineError[] = {
    kBlankLine,
    {u8"行指定が不正です（１から２まで）"},
    kBlankLine,
};

// Puts "page,line," in front of every chunk, the page and line following from the
// start numbers and the chunk's place in the file.
class NumberJob final : public filter::Job {
 public:
  NumberJob(std::uint64_t page, unsigned line) : page_(page), line_(line) {}
  std::size_t longest_output(std::size_t n, std::size_t chunks) const override {
    return 2 * n + chunks * pageline::PagePrefix::kLongest;
  }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override {
    write(out, prefix_of(index));
    out.write_text(text.data, text.size);
  }
  // Each line of the run, a chunk of its own, is numbered and written as it stands.
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override {
    pageline::PagePrefix prefix = prefix_of(index);
    filter::for_each_raw_line(run, [&](const unsigned char* text, std::size_t size) {
      write(out, prefix);
      prefix.advance();
      out.write_bytes(text, size);
    });
  }

 private:
  pageline::PagePrefix prefix_of(std::uint64_t index) const {
    const std::uint64_t lines_before = line_ - 1 + index;
    return pageline::PagePrefix(page_ + lines_before / 2, static_cast<unsigned>(lines_before % 2) + 1);
  }
  static void write(filter::OutputBlock& out, const pageline::PagePrefix& prefix) {
    const std::string_view text = prefix.text();
    out.write_bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  std::uint64_t page_;
  unsigned line_;
};

void number_file(char** argv) {
  // Both numbers are checked before any file is touched, the page first.
  const std::int64_t page = pageline::parse_start_number(argv[3]);
  if (page < 1 || page > 2000) filter::fail(kPageError);
  const std::int64_t line = pageline::parse_start_number(argv[4]);
  if (line < 1 || line > 2) filter::fail(kLineError);

  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  filter::transform_file(input, output, NumberJob(static_cast<std::uint64_t>(page), static_cast<unsigned>(line)));
  filter::close_files(input, output);
}
}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 5, kUsage);
  number_file(argv);
  return 0;
}
