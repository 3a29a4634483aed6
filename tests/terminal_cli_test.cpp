// Screens and messages on a terminal: in UTF-8 where the locale says the terminal
// shows UTF-8, with the layout of the Shift-JIS screen; in Shift-JIS under any other
// locale, and always through a pipe or into a file.

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
