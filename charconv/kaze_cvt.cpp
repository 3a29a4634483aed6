// KAZE_CVT input-file output-file menu-number
// Converts the characters that the menu number names, line chunk by line chunk.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "filter.h"
#include "menu.h"
#include "menu_job.h"

namespace {

using filter::kBlankLine;
using filter::ScreenLine;

// The list of menus on the usage screen, made from the menu table: the one-digit
// menus down the left, from column 3, the two-digit ones down the right, from column
// 33, each number two spaces before its label.
constexpr std::size_t kMenuListRows = 8;
constexpr std::size_t kRightColumn = 33;

struct MenuListLine {
  std::array<char8_t, filter::kScreenWidth> text{};
  std::size_t size = 0;
  consteval void append(std::string_view s) {
    for (const char c : s) text[size++] = static_cast<char8_t>(c);
  }
};

consteval std::array<MenuListLine, kMenuListRows> menu_list() {
  std::array<MenuListLine, kMenuListRows> lines{};
  std::size_t left = 0;
  std::size_t right = 0;
  for (const charconv::Menu& menu : charconv::menus()) {
    const bool one_digit = menu.number.size() == 1;
    const std::size_t row = one_digit ? left++ : right++;
    if (row >= kMenuListRows) throw "more menus than rows in the usage screen's list";
    MenuListLine& line = lines[row];
    if (one_digit) {
      line.append("   ");
    } else {
      while (line.size < kRightColumn) line.append(" ");
    }
    line.append(menu.number);
    line.append("  ");
    line.append(menu.label);
    if (one_digit && line.size >= kRightColumn) throw "a menu label runs into the right column";
  }
  return lines;
}

constexpr std::array<MenuListLine, kMenuListRows> kMenuList = menu_list();

consteval ScreenLine menu_list_line(std::size_t row) {
  return ScreenLine(std::u8string_view(kMenuList[row].text.data(), kMenuList[row].size));
}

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
    menu_list_line(0),
    menu_list_line(1),
    menu_list_line(2),
    menu_list_line(3),
    menu_list_line(4),
    menu_list_line(5),
    menu_list_line(6),
    menu_list_line(7),
    kBlankLine,
    {u8"   書式  KAZE_CVT  入力ファイル名   出力ファイル名   変換メニュー番号"},
    {u8"         KAZE_CVT  ADDRESS1.CSV     ADDRESS1.ZZZ     1"},
};

constexpr ScreenLine kMenuError[] = {
    kBlankLine,
    {u8"パラメータ３の変換メニュー番号が不正です"},
    kBlankLine,
};

class KazeCvt final : public filter::Program {
 public:
  int argument_count() const override { return 4; }
  filter::Screen usage() const override { return kUsage; }
  // The menu is checked only with both files open: a wrong number leaves the output
  // behind empty, as batch files that test for it expect.
  filter::Screen make_job(char** argv, const filter::Job*& job) override {
    const charconv::Menu* menu = charconv::find_menu(argv[3]);
    if (menu == nullptr) return kMenuError;
    job = &job_.emplace(*menu);
    return {};
  }

 private:
  std::optional<charconv::MenuJob> job_;
};

}  // namespace

int main(int argc, char** argv) {
  KazeCvt program;
  return filter::run(argc, argv, program);
}
