// KAZE_CVT input-file output-file menu-number
// Converts the characters that the menu number names, line chunk by line chunk.

#include <string_view>

#include "filter.h"
#include "menu.h"

namespace {

using filter::kBlankLine;
using filter::ScreenLine;

constexpr ScreenLine kUsage[] = {
    kBlankLine,
    filter::kReadsFromCurrentDirectory,
    {u8"   指示された文字を変換して指定したファイルに出力する。"},
    kBlankLine,
    {u8"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2  ﾊﾟﾗﾒｰﾀ3  <RET>"},
    filter::kInputFileParameter,
    filter::kOutputFileParameter,
    {u8"         ﾊﾟﾗﾒｰﾀ3  変換メニュー番号"},
    kBlankLine,
    {u8"              変換メニュー番号の一覧表"},
    kBlankLine,
    {u8"   1  DEL \"(HAN)                 11  DEL \"(ZEN)"},
    {u8"   2  DEL SPACE(HAN)             12  DEL SPACE(ZEN)"},
    {u8"   3  TRN SPACE(HAN) TO _(ZEN)   13  TRN SPACE(ZEN) TO _(ZEN)"},
    {u8"   4  TRN HAN TO ZEN             14  TRN ZEN TO HAN"},
    {u8"   5  TRN ,(HAN) TO ,(ZEN)       15  TRN ,(ZEN) TO ,(HAN)"},
    {u8"   6  CSV TO KPLDLM              16  TRN _(ZEN) TO ,(HAN)"},
    {u8"                                 17  UPPER TO LOWER"},
    {u8"                                 18  LOWER TO UPPER"},
    kBlankLine,
    {u8"   書式  KAZE_CVT  入力ファイル名   出力ファイル名   変換メニュー番号"},
    {u8"         KAZE_CVT  ADDRESS1.CSV     ADDRESS1.ZZZ     1"},
};

constexpr ScreenLine kMenuError[] = {
    kBlankLine,
    {u8"パラメータ３の変換メニュー番号が不正です"},
    kBlankLine,
};

charconv::Scratch scratch;
// The result of a chunk, whose line end the output still has to turn into CR LF.
unsigned char chunk_result[charconv::longest_result(filter::kChunkLimit)];

void convert_file(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  // The menu is checked only now, with both files open: a wrong number leaves the
  // output behind empty, as batch files that test for it expect.
  const charconv::Menu* menu = charconv::find_menu(argv[3]);
  if (menu == nullptr) filter::fail(kMenuError);

  // Whole lines that end in CR LF come in runs, converted together straight into the
  // output as they are; anything else comes chunk by chunk.
  filter::Lines lines;
  while (filter::read_lines(input, lines, charconv::kLongestText)) {
    const filter::Chunk& text = lines.bytes;
    if (lines.raw) {
      unsigned char* dst = filter::output_space(output, charconv::longest_result(text.size));
      filter::commit_output(output, charconv::apply_menu(*menu, dst, text.data, text.size, scratch));
    } else {
      const std::size_t n = charconv::apply_menu(*menu, chunk_result, text.data, text.size, scratch);
      filter::write_text(output, chunk_result, n);
    }
  }
  filter::close_files(input, output);
}

}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 4, kUsage);
  convert_file(argv);
  return 0;
}
