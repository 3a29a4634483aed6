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
  if (FILTERS_TEST_WINDOWS || !testsupport::launcher().empty()) GTEST_SKIP() << "needs the program on the terminal itself";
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

INSTANTIATE_TEST_SUITE_P(AllPrograms, Terminal,
                         ::testing::Values(Program{"KAZE_CVT", cli::kKazeCvt, screens::kaze_cvt_usage_lines},
                                           Program{"PGLN_PUT", cli::kPglnPut, screens::pgln_put_usage_lines},
                                           Program{"PGLN_CUT", cli::kPglnCut, screens::pgln_cut_usage_lines},
                                           Program{"HEAD_CUT", cli::kHeadCut, screens::head_cut_usage_lines}),
                         [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

class TerminalMessages : public cli::CliTest {};

// A file name in a message is written as it was given; the program's own text around
// it, and an error block, in UTF-8.
TEST_F(TerminalMessages, WritesMessagesInUtf8AndNamesAsGiven) {
  if (FILTERS_TEST_WINDOWS || !testsupport::launcher().empty()) GTEST_SKIP() << "needs the program on the terminal itself";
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
