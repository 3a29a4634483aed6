// Screens and messages on a terminal: in UTF-8 where the locale says the terminal
// shows UTF-8, with the layout of the Shift-JIS screen; in Shift-JIS under any other
// locale, and always through a pipe or into a file.

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "screens.h"
#include "usage_screens.h"

namespace {

struct Program {
  const char* name;
  const std::string& path;
  const std::vector<screens::Line>& (*usage)();
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class Terminal : public cli::CliTest, public ::testing::WithParamInterface<Program> {};

TEST_P(Terminal, ShowsTheUsageScreenInTheTerminalsEncoding) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "needs the program on the terminal itself";
  const Program& p = GetParam();
  auto r = testsupport::run_on_terminal(p.path, {}, dir.path(), "C.UTF-8");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::render_utf8(p.usage()), r.output);
  r = testsupport::run_on_terminal(p.path, {}, dir.path(), "C");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::render(p.usage()), r.output);
  // Through a pipe, whatever the locale, the bytes of old.
  testsupport::Redirect pipe;
  pipe.environment = {{"LC_ALL", "C.UTF-8"}};
  r = testsupport::run(p.path, {}, dir.path(), pipe);
  EXPECT_BYTES(screens::render(p.usage()), r.output);
}

// One row for every program of programs.txt, in its order.
const std::vector<Program>& programs() {
  static const std::vector<Program> rows = {
      {"KAZE_CVT", cli::kKazeCvt, screens::kaze_cvt_usage_lines},
      {"PGLN_PUT", cli::kPglnPut, screens::pgln_put_usage_lines},
      {"PGLN_CUT", cli::kPglnCut, screens::pgln_cut_usage_lines},
      {"HEAD_CUT", cli::kHeadCut, screens::head_cut_usage_lines},
  };
  return rows;
}

TEST(TerminalTable, HasARowForEveryProgram) {
  std::vector<std::string> names;
  for (const Program& p : programs()) names.emplace_back(p.name);
  EXPECT_TRUE(cli::names_every_program(names));
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Terminal, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

// What a Windows console shows, read back through the pseudo-terminal Wine draws it
// on: its control sequences and CRs dropped, each line without the spaces at its end
// (Wine clears the rest of a line instead of writing them).
std::vector<std::string> console_lines(const std::string& screen) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
      for (i += 2; i < screen.size() && !(screen[i] >= 0x40 && screen[i] <= 0x7E); ++i) {
      }
    } else if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == ']') {
      while (i < screen.size() && screen[i] != '\a') ++i;
    } else if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> console_lines(const std::vector<screens::Line>& screen) {
  return console_lines(screens::render_utf8(screen));
}

// The program's path as cmd.exe takes it: Wine's Z: drive is the Unix root.
std::string windows_path(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// Wine gives a Windows program a real console when it runs in a pseudo-terminal: the
// screens go through the console's wide-character interface and come out as readable
// Japanese whatever the console's code page, also after chcp 437.
TEST_P(Terminal, ShowsTheUsageScreenOnAWindowsConsole) {
  if (!FILTERS_TEST_WINDOWS) GTEST_SKIP() << "the Windows console";
  const Program& p = GetParam();
  auto r = testsupport::run_on_terminal(p.path, {}, dir.path(), "ja_JP.UTF-8");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(console_lines(p.usage()), console_lines(r.output));
  r = testsupport::run_on_terminal("cmd", {"/c", "chcp 437 >nul & " + windows_path(p.path)}, dir.path(), "ja_JP.UTF-8");
  EXPECT_EQ(console_lines(p.usage()), console_lines(r.output));
}

TEST(WindowsConsole, ShowsAMessageWithAJapaneseName) {
  if (!FILTERS_TEST_WINDOWS) GTEST_SKIP() << "the Windows console";
  const testsupport::TempDir dir;
  const auto r = testsupport::run_on_terminal(cli::kHeadCut, {"住所録.csv", "out.csv"}, dir.path(), "ja_JP.UTF-8");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::vector<std::string>{"住所録.csvがオープンできません"}, console_lines(r.output));
}

class TerminalMessages : public cli::CliTest {};

// A file name in a message is written as it was given; the program's own text around
// it, and an error block, in UTF-8.
TEST_F(TerminalMessages, WritesMessagesInUtf8AndNamesAsGiven) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "needs the program on the terminal itself";
  const std::string utf8_name = "住所録.csv";
  const std::string sjis_name = "\x8f\x5a\x8f\x8a.csv";
  for (const std::string& name : {utf8_name, sjis_name}) {
    const auto r = testsupport::run_on_terminal(cli::kHeadCut, {name, "out.csv"}, dir.path(), "C.UTF-8");
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(name + "がオープンできません\r\n", r.output);
  }
  testsupport::write_file(dir / "in.csv", "A\r\n");
  auto r = testsupport::run_on_terminal(cli::kPglnPut, {"in.csv", "out.csv", "0", "1"}, dir.path(), "C.UTF-8");
  EXPECT_BYTES(screens::render_utf8({{""}, {"ページ指定が不正です（１から２０００まで）"}, {""}}), r.output);
  r = testsupport::run_on_terminal(cli::kPglnPut, {"in.csv", "out.csv", "0", "1"}, dir.path(), "C");
  EXPECT_BYTES(screens::error_block("ページ指定が不正です（１から２０００まで）"), r.output);
}

// Locales made for the tests from the ja_JP source with localedef, in a folder of
// their own that LOCPATH names, under names that say no codeset: "jajp" with the
// UTF-8 character map and "jajpeuc" with EUC-JP. Made once for the test program;
// `missing` says why they could not be, where localedef or the source is missing.
// The compiled files are in the byte order of the C library that reads them, and
// localedef is the host's: for a big-endian build run under qemu-user it is told the
// order of the programs, which is this test program's.
struct CodesetlessLocales {
  CodesetlessLocales() {
    if (!std::filesystem::exists("/usr/share/i18n/locales/ja_JP")) {
      missing = "no ja_JP locale source in /usr/share/i18n/locales (Debian's locales package)";
      return;
    }
    testsupport::Redirect plain;
    plain.behind_launcher = false;
    for (const auto& [name, charmap] : {std::pair{"jajp", "UTF-8"}, std::pair{"jajpeuc", "EUC-JP"}}) {
      const char* order = std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
      const auto r = testsupport::run("localedef", {order, "-i", "ja_JP", "-f", charmap, dir / name}, dir.path(), plain);
      if (r.status == 127) {
        missing = "no localedef";
        return;
      }
      // localedef may warn, and say so in its status, and still make the locale.
      if (!std::filesystem::exists(dir.path() / name / "LC_CTYPE")) made_not += name + std::string(": ") + r.error;
    }
  }
  testsupport::TempDir dir;
  std::string missing;
  std::string made_not;  // what localedef said where it made no locale
};

class TerminalLocale : public cli::CliTest {};

// A locale whose name says no codeset ("jajp", not "ja_JP.UTF-8"): the terminal shows
// what the locale's character map is, as the C library tells it, whether LC_ALL names
// the locale or LANG does.
TEST_F(TerminalLocale, ALocaleNamedWithoutACodesetShowsItsCharacterMap) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "needs the program on the terminal itself";
  static const CodesetlessLocales locales;
  if (!locales.missing.empty()) GTEST_SKIP() << locales.missing;
  ASSERT_EQ(locales.made_not, "");
  const std::string locpath = locales.dir.path().string();
  struct Case {
    const char* label;
    std::string lc_all;
    std::vector<std::pair<std::string, std::string>> environment;
    bool utf8;
  };
  const Case cases[] = {
      {"LC_ALL=jajp", "jajp", {{"LOCPATH", locpath}}, true},
      {"LANG=jajp", "", {{"LOCPATH", locpath}, {"LC_CTYPE", ""}, {"LANG", "jajp"}}, true},
      {"LC_ALL=jajpeuc", "jajpeuc", {{"LOCPATH", locpath}}, false},
      {"LANG=jajpeuc", "", {{"LOCPATH", locpath}, {"LC_CTYPE", ""}, {"LANG", "jajpeuc"}}, false},
  };
  const std::string message = "in.csvがオープンできません";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = testsupport::run_on_terminal(cli::kHeadCut, {}, dir.path(), c.lc_all, c.environment);
    EXPECT_EQ(r.status, 1);
    const auto& usage = screens::head_cut_usage_lines();
    EXPECT_BYTES(c.utf8 ? screens::render_utf8(usage) : screens::render(usage), r.output);
    r = testsupport::run_on_terminal(cli::kHeadCut, {"in.csv", "out.csv"}, dir.path(), c.lc_all, c.environment);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES((c.utf8 ? message : testsupport::to_cp932(message)) + "\r\n", r.output);
  }
}

}  // namespace
