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
// 33, each number two spaces before its label. It has as many rows as the longer of
// the two columns, so a menu added to the table lengthens the screen by itself.
consteval std::size_t menu_list_rows() {
  std::size_t left = 0;
  std::size_t right = 0;
  for (const charconv::Menu& menu : charconv::menus()) {
    if (menu.number.size() == 1) {
      ++left;
    } else if (menu.number.size() == 2) {
      ++right;
    } else {
      throw "a menu number has one digit or two";
    }
  }
  return left > right ? left : right;
}

constexpr std::size_t kMenuListRows = menu_list_rows();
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
    if (line.size > filter::kScreenWidth) throw "a menu label runs past the screen's width";
  }
  return lines;
}

constexpr std::array<MenuListLine, kMenuListRows> kMenuList = menu_list();

consteval ScreenLine menu_list_line(std::size_t row) {
  return ScreenLine(std::u8string_view(kMenuList[row].text.data(), kMenuList[row].size));
}

// The usage screen: the lines above the menu list, the list, the lines below it.
constexpr ScreenLine kUsageHead[] = {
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
};

constexpr ScreenLine kUsageTail[] = {
    kBlankLine,
    {u8"   書式  KAZE_CVT  入力ファイル名   出力ファイル名   変換メニュー番号"},
    {u8"         KAZE_CVT  ADDRESS1.CSV     ADDRESS1.ZZZ     1"},
};

consteval auto usage_screen() {
  std::array<ScreenLine, std::size(kUsageHead) + kMenuListRows + std::size(kUsageTail)> lines{};
  std::size_t at = 0;
  for (const ScreenLine& line : kUsageHead) lines[at++] = line;
  for (std::size_t row = 0; row < kMenuListRows; ++row) lines[at++] = menu_list_line(row);
  for (const ScreenLine& line : kUsageTail) lines[at++] = line;
  return lines;
}

constexpr auto kUsage = usage_screen();
static_assert(kUsage.size() <= filter::kMostScreenLines, "the usage screen has more lines than a message holds");

constexpr ScreenLine kMenuError[] = {
    kBlankLine,
    {u8"パラメータ３の変換メニュー番号が不正です"},
    kBlankLine,
};
static_assert(std::size(kMenuError) <= filter::kMostScreenLines, "the error block has more lines than a message holds");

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
