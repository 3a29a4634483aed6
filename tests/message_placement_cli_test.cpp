// Where screens and messages go: standard output, except when standard output is the
// input or the output file itself, where they would become part of the data; then
// standard error, with the same bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "screens.h"
#include "usage_screens.h"

namespace {

using testsupport::read_file;
using testsupport::Redirect;
using testsupport::write_file;
namespace fs = std::filesystem;

const std::string kMenuError = screens::error_block("パラメータ３の変換メニュー番号が不正です");
const std::string kPageError = screens::error_block("ページ指定が不正です（１から２０００まで）");
const std::string kInput = "title\r\nA,b\r\n";

Redirect to_file(const std::string& name, bool error_too = false) {
  Redirect r;
  r.output = Redirect::Output::file;
  r.output_file = name;
  r.error_to_output = error_too;
  return r;
}

Redirect onto(const std::string& name) {
  Redirect r;
  r.output = Redirect::Output::read_write;
  r.output_file = name;
  return r;
}

Redirect appended_to(const std::string& name) {
  Redirect r;
  r.output = Redirect::Output::append;
  r.output_file = name;
  return r;
}

Redirect closed_input_and_output() {
  Redirect r;
  r.input = "";
  r.output = Redirect::Output::closed;
  return r;
}

struct Case {
  const char* name;        // the test's name
  const char* shell_form;  // what the case is, as typed at a shell
  const std::string& program;
  std::vector<std::string> args;
  Redirect redirect;
  bool windows;  // the form exists on Windows too
  int status;
  std::string output;  // on the standard output pipe
  std::string error;   // on standard error
  std::map<std::string, std::optional<std::string>> files;  // contents, or nullopt: absent
};

class MessagePlacement : public cli::CliTest, public ::testing::WithParamInterface<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.shell_form; }

TEST_P(MessagePlacement, NoMessageLandsInADataFile) {
  const Case& c = GetParam();
  if (FILTERS_TEST_WINDOWS && !c.windows) GTEST_SKIP() << "no such form on Windows";
  write_file(dir / "in.csv", kInput);
  const testsupport::RunResult r = testsupport::run(c.program, c.args, dir.path(), c.redirect);
  EXPECT_EQ(r.status, c.status);
  EXPECT_BYTES(c.output, r.output);
  EXPECT_BYTES(c.error, r.error);
  for (const auto& [name, contents] : c.files) {
    if (!contents) {
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    } else {
      EXPECT_BYTES(*contents, read_file(dir / name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, MessagePlacement,
    ::testing::Values(
        Case{"StdoutAsOutputRedirectedToAFile", "KAZE_CVT in.csv /dev/stdout 44 > out.csv", cli::kKazeCvt, {"in.csv", "/dev/stdout", "44"},
             to_file("out.csv"), false, 1, "", kMenuError, {{"out.csv", ""}}},
        Case{"StdoutAsOutputIntoAPipe", "KAZE_CVT in.csv /dev/stdout 44 | cat", cli::kKazeCvt, {"in.csv", "/dev/stdout", "44"},
             Redirect{}, false, 1, "", kMenuError, {}},
        Case{"StdoutAsOutputOpenOnTheInput", "HEAD_CUT in.csv /dev/stdout 1<>in.csv", cli::kHeadCut, {"in.csv", "/dev/stdout"},
             onto("in.csv"), false, 1, "", screens::same_as_input("/dev/stdout"), {{"in.csv", kInput}}},
        Case{"PageErrorWithStdoutOnTheInput", "PGLN_PUT in.csv o.csv 0 1 1<>in.csv", cli::kPglnPut, {"in.csv", "o.csv", "0", "1"},
             onto("in.csv"), true, 1, "", kPageError, {{"in.csv", kInput}, {"o.csv", std::nullopt}}},
        Case{"LineErrorWithStdoutOnTheOutput", "PGLN_PUT in.csv o.csv 1 9 1<>o.csv", cli::kPglnPut, {"in.csv", "o.csv", "1", "9"},
             onto("o.csv"), true, 1, "", screens::error_block("行指定が不正です（１から２まで）"),
             {{"in.csv", kInput}, {"o.csv", ""}}},
        Case{"MissingInputWithStdoutOnTheOutput", "HEAD_CUT missing.csv out.csv > out.csv", cli::kHeadCut, {"missing.csv", "out.csv"},
             to_file("out.csv"), true, 1, "", screens::cannot_open("missing.csv"), {{"out.csv", ""}}},
        Case{"OutputSpelledOtherwiseThanStdout", "KAZE_CVT in.csv ./out.csv 44 > out.csv", cli::kKazeCvt, {"in.csv", "./out.csv", "44"},
             to_file("out.csv"), true, 1, "", kMenuError, {{"out.csv", ""}}},
        Case{"StandardStreamsClosed", "KAZE_CVT in.csv c.txt 99 <&- >&-", cli::kKazeCvt, {"in.csv", "c.txt", "99"},
             closed_input_and_output(), false, 1, "", "", {{"c.txt", ""}, {"in.csv", kInput}}},
        Case{"DataThroughStdoutIntoAFile", "PGLN_PUT in.csv /dev/stdout 1 1 > out.csv", cli::kPglnPut, {"in.csv", "/dev/stdout", "1", "1"},
             to_file("out.csv"), false, 0, "", "", {{"out.csv", "1,1,title\r\n1,2,A,b\r\n"}}},
        Case{"MessageIntoALogFile", "KAZE_CVT in.csv out.csv 44 > log.txt", cli::kKazeCvt, {"in.csv", "out.csv", "44"},
             to_file("log.txt"), true, 1, "", "", {{"log.txt", kMenuError}, {"out.csv", ""}}},
        // With the wrong count, the names that are there are the files all the same.
        Case{"UsageScreenWithStdoutOnTheInput", "KAZE_CVT in.csv out.csv 4 extra 1<>in.csv", cli::kKazeCvt, {"in.csv", "out.csv", "4", "extra"},
             onto("in.csv"), true, 1, "", screens::kaze_cvt_usage(), {{"in.csv", kInput}, {"out.csv", std::nullopt}}},
        Case{"UsageScreenAppendedToTheInput", "KAZE_CVT in.csv out.csv 4 extra >>in.csv", cli::kKazeCvt, {"in.csv", "out.csv", "4", "extra"},
             appended_to("in.csv"), true, 1, "", screens::kaze_cvt_usage(), {{"in.csv", kInput}}},
        Case{"UsageScreenWithOneNameAppendedToIt", "PGLN_CUT in.csv >>in.csv", cli::kPglnCut, {"in.csv"}, appended_to("in.csv"), true, 1, "",
             screens::pgln_cut_usage(), {{"in.csv", kInput}}},
        Case{"UsageScreenAppendedToTheOutput", "HEAD_CUT in.csv out.csv extra >>out.csv", cli::kHeadCut, {"in.csv", "out.csv", "extra"},
             appended_to("out.csv"), true, 1, "", screens::head_cut_usage(), {{"out.csv", ""}}},
        // Standard error is the output as well: the message is dropped, the data kept clean.
        Case{"StderrOnTheOutputToo", "KAZE_CVT in.csv /dev/stdout 44 > out.csv 2>&1", cli::kKazeCvt, {"in.csv", "/dev/stdout", "44"},
             to_file("out.csv", true), false, 1, "", "", {{"out.csv", ""}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
