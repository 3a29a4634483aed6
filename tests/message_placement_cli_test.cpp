// Where screens and messages go: standard output, except when standard output is the
// input or the output file itself, where they would become part of the data; then
// standard error, with the same bytes. The output is known by the file it opened, also
// once its name has been given to another file.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// The output file is also standard output (PGLN_PUT in.fifo out.csv 1 1 > out.csv),
// and while the run waits on its quiet FIFO, out.csv is renamed to old.csv and a new
// out.csv made in its place. The failure that ends the run then is told on standard
// error: standard output is still the file the run writes its data into, which the
// run knows by the file it opened, not by the name that now means another file.
// Made to fail by a preloaded library: a read after the bytes of the two batches, or
// every write. The test goes on only once the program has read the first batch, and
// so has opened its output and waits for more.
TEST(MessagePlacementAfterARename, AFailureAfterTheOutputIsRenamedIsToldOnStandardError) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "no FIFO and no preloading on Windows";
#ifndef FAULT_INJECTION_PATH
  GTEST_SKIP() << "the fault injection library is not built";
#else
  const std::string first = "title\r\n";
  const std::string second = "A,b\r\n";
  struct Failure {
    const char* label;
    std::pair<std::string, std::string> fault;
    bool second_batch;    // the second batch is sent after the rename, or the FIFO closed
    std::string message;  // on standard error
    std::string data;     // in the renamed file
  };
  const Failure failures[] = {
      {"a failed read", {"FAULT_READ_FAILS_AFTER", std::to_string(first.size() + second.size())}, true,
       screens::cannot_read("in.fifo"), "1,1,title\r\n1,2,A,b\r\n"},
      {"a failed write", {"FAULT_WRITE_FAILS_AFTER", "0"}, false, screens::cannot_write("out.csv"), ""},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.label);
    const testsupport::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    // Read and write, so that opening it waits for no reader; the program's reads then
    // wait for what the test sends, and end when it closes.
    int fifo = open((dir / "in.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    Redirect redirect = to_file("out.csv");
    redirect.environment = {{"LD_PRELOAD", FAULT_INJECTION_PATH}, f.fault, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    auto run = std::async(std::launch::async, [&] {
      return testsupport::run(cli::kPglnPut, {"in.fifo", "out.csv", "1", "1"}, dir.path(), redirect);
    });
    // Closed before the run is waited for, whatever fails first: the program then
    // reads the end of its input and ends.
    struct Closer {
      int& fd;
      ~Closer() {
        if (fd >= 0) close(std::exchange(fd, -1));
      }
    } closer{fifo};
    ASSERT_EQ(write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Far beyond what a program takes to start; only one that never reads misses it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int unread = 1;
    while (ioctl(fifo, FIONREAD, &unread) == 0 && unread != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(unread, 0) << "the program did not read its input";
    fs::rename(dir / "out.csv", dir / "old.csv");
    write_file(dir / "out.csv", "new\r\n");
    if (f.second_batch) {
      ASSERT_EQ(write(fifo, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    }
    close(std::exchange(fifo, -1));
    const testsupport::RunResult r = run.get();
    EXPECT_EQ(r.status, 1);
    // Under qemu-user the host's loader first says that it cannot preload the emulated
    // program's library into qemu itself: that line is the host's, not the program's.
    std::string error = r.error;
    if (error.rfind("ERROR: ld.so:", 0) == 0) error.erase(0, error.find('\n') + 1);
    EXPECT_BYTES(f.message, error);
    EXPECT_BYTES(f.data, read_file(dir / "old.csv"));
    EXPECT_BYTES("new\r\n", read_file(dir / "out.csv"));
  }
#endif
}

}  // namespace
