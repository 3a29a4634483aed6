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

// Converts every chunk by the menu. The conversions act on each character on its own,
// and chunks begin and end on character boundaries, so a run of whole lines converts
// in one go as its chunks would, straight into the output.
class MenuJob final : public filter::Job {
 public:
  explicit MenuJob(const charconv::Menu& menu) : menu_(menu) {}
  // Menus 3-6 write at most two bytes for one, and an LF goes out as CR LF.
  std::size_t longest_output(std::size_t n, std::size_t) const override { return charconv::longest_result(n); }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const override {
    unsigned char result[charconv::longest_result(filter::kChunkLimit)];
    out.write_text(result, menu_.convert(result, text.data, text.size));
  }
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t) const override {
    out.commit(menu_.convert(out.end(), run.data, run.size));
  }

 private:
  const charconv::Menu& menu_;
};

void convert_file(char** argv) {
  filter::InputFile input = filter::open_input_file(argv[1]);
  filter::refuse_same_file(input, argv[2]);
  filter::OutputFile output = filter::create_output_file(argv[2]);
  // The menu is checked only now, with both files open: a wrong number leaves the
  // output behind empty, as batch files that test for it expect.
  const charconv::Menu* menu = charconv::find_menu(argv[3]);
  if (menu == nullptr) filter::fail(kMenuError);
  filter::transform_file(input, output, MenuJob(*menu));
  filter::close_files(input, output);
}
}  // namespace

int main(int argc, char** argv) {
  filter::check_argument_count(argc, argv, 4, kUsage);
  convert_file(argv);
  return 0;
}
