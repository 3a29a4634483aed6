// The frame's run in this process, with a program of the test's own: each step that
// refuses ends the run with status 1, its message, and the files as batch files
// expect them; a run that goes well writes what the job makes and returns 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filter.h"
#include "screens.h"
#include "support.h"

namespace {

using filter::ScreenLine;

// The WrongCount case spells this text out again, so change both together; the two error screens
// below are likewise repeated in their cases.
constexpr ScreenLine kUsage[] = {{u8"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2    <RET>"}};
constexpr ScreenLine kArgumentError[] = {filter::kBlankLine, {u8"ページ指定が不正です（１から２０００まで）"}, filter::kBlankLine};
constexpr ScreenLine kJobError[] = {filter::kBlankLine, {u8"パラメータ３の変換メニュー番号が不正です"}, filter::kBlankLine};

// Writes "<" and ">" around every chunk.
class Brackets final : public filter::Job {
 public:
  // Room for the worst case, where every byte is an LF that grows to CR LF, plus two brackets a
  // chunk. For "a\n" that is 2 * 2 + 2 = 6, and "<a\r\n>" takes 5.
  std::size_t longest_output(std::size_t n, std::size_t chunks) const override { return 2 * n + 2 * chunks; }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t) const override {
    out.write_bytes(reinterpret_cast<const unsigned char*>("<"), 1);
    out.write_text(text.data, text.size);
    out.write_bytes(reinterpret_cast<const unsigned char*>(">"), 1);
  }
};

// Takes one argument after the two names: "ok", "refuse-arguments" or "refuse-job".
class TestProgram final : public filter::Program {
 public:
  // Counts the program's own name, so argv[3] is the last argument. WrongCount passes one fewer,
  // which leaves argv[3] null: the count has to be refused before either step below reads it.
  int argument_count() const override { return 4; }
  filter::Screen usage() const override { return kUsage; }
  filter::Screen check_arguments(char** argv) override {
    if (std::string(argv[3]) == "refuse-arguments") return kArgumentError;
    // An empty screen means the step accepts.
    return {};
  }
  filter::Screen make_job(char** argv, const filter::Job*& job) override {
    if (std::string(argv[3]) == "refuse-job") return kJobError;
    // The job stays a member of the program, so the program must outlive the run that uses it.
    job = &job_;
    return {};
  }

 private:
  Brackets job_;
};

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program's name; in.txt exists
  int status;
  std::string message;
  // Tells an output that was never created from one left empty, as in JobRefused.
  bool output_exists;
  std::string output;
};

class FrameRun : public ::testing::TestWithParam<Case> {};

TEST_P(FrameRun, EndsAsTheStepThatRefusedSays) {
  const Case& c = GetParam();
  const testsupport::TempDir dir;
  testsupport::write_file(dir / "in.txt", "a\r\nb");
  std::vector<std::string> args = {"TEST"};
  for (const std::string& arg : c.args) args.push_back(arg.ends_with(".txt") ? dir / arg : arg);
  std::vector<char*> argv;
  // A loop of its own, since these pointers go into the strings of args: a later push_back could
  // move them and leave the pointers dangling.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  TestProgram program;
  ::testing::internal::CaptureStdout();
  const int status = filter::run(static_cast<int>(args.size()), argv.data(), program);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, c.status);
  std::string message = c.message;
  // The temporary directory is known only here, so the table writes "{in}", 4 characters, for the
  // missing input's path.
  if (const auto at = message.find("{in}"); at != std::string::npos) message.replace(at, 4, dir / "missing.txt");
  EXPECT_BYTES(message, printed);
  EXPECT_EQ(std::filesystem::exists(dir / "out.txt"), c.output_exists);
  if (c.output_exists) {
    EXPECT_BYTES(c.output, testsupport::read_file(dir / "out.txt"));
  }
}

// The cases follow the order of the steps. Only a job refused after the files are opened leaves an
// out.txt, with nothing in it.
INSTANTIATE_TEST_SUITE_P(
    Steps, FrameRun,
    ::testing::Values(
        Case{"WrongCount", {"in.txt", "out.txt"}, 1, screens::render({{"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2    <RET>"}}), false, ""},
        Case{"ArgumentsRefused", {"in.txt", "out.txt", "refuse-arguments"}, 1,
             screens::error_block("ページ指定が不正です（１から２０００まで）"), false, ""},
        Case{"InputMissing", {"missing.txt", "out.txt", "ok"}, 1, screens::cannot_open("{in}"), false, ""},
        Case{"JobRefused", {"in.txt", "out.txt", "refuse-job"}, 1,
             screens::error_block("パラメータ３の変換メニュー番号が不正です"), true, ""},
        Case{"Done", {"in.txt", "out.txt", "ok"}, 0, "", true, "<a\r\n><b>"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
