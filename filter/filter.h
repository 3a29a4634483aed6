#pragma once
// The frame that all four filters share. A program describes itself (Program) and
// its main is one call of run, which does the rest: the argument count and usage
// screen, the program's own checks, opening the input and creating the output,
// reading line chunks, handing them to the program's job and writing what it makes
// under the text-mode rules, closing, and every failure message with its exit status.
//
// A run goes: the argument count, the program's checks of its arguments, the input
// opened, the output refused when it is the input, the output created, the program's
// job made and run over the input, both files closed. Each step returns its failure,
// if any, to run, which then writes out and closes the output, prints the messages in
// order and returns 1; a run without a failure returns 0. Messages go to standard
// output, or to standard error when standard output is one of the two files; on a
// terminal in its own encoding, anywhere else as Shift-JIS bytes.

#include <cstddef>
#include <span>

#include "job.h"
#include "shift_jis_text.h"

namespace filter {

using Screen = std::span<const ScreenLine>;

// The most lines a screen (a usage screen or an error block) may have: a message
// holds its parts in place, two for each line, so that it can be given when no
// memory is left. Each program asserts at compile time that its screens fit, so that
// a longer screen is a build error rather than a screen cut short.
inline constexpr std::size_t kMostScreenLines = 32;

// Screen lines that stand on more than one program's usage screen.
inline constexpr ScreenLine kBlankLine{};
inline constexpr ScreenLine kReadsFromCurrentDirectory{
    u8"   カレントディレクトリーの指定したファイルより文字列を読み込み"};
inline constexpr ScreenLine kInputFileParameter{u8"         ﾊﾟﾗﾒｰﾀ1  入力ファイル名"};
inline constexpr ScreenLine kOutputFileParameter{u8"         ﾊﾟﾗﾒｰﾀ2  出力ファイル名"};
inline constexpr ScreenLine kTwoFileFormat{u8"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2    <RET>"};
// The example call on the two-file usage screens is written 69 bytes wide, not 72.
inline constexpr std::size_t kExampleCallWidth = 69;
inline constexpr ScreenLine kExampleRule{
    u8"   -----------------------    例    -----------------------"};

// What a program tells the frame about itself. argv[1] and argv[2] are always the
// input and the output file; the arguments after them are the program's own.
class Program {
 public:
  virtual ~Program() = default;

  // argc as main gets it, the program's name included. Any other count shows the
  // usage screen before anything is opened.
  virtual int argument_count() const = 0;
  virtual Screen usage() const = 0;

  // Checks the program's own arguments before any file is touched: the error block
  // that ends the run, or an empty one when they are fine.
  virtual Screen check_arguments(char** argv);

  // Makes the job once the input is open and the output created (still empty): sets
  // job, which must stay valid while the program object lives, and returns an empty
  // block; or returns the error block that ends the run, the output left empty.
  virtual Screen make_job(char** argv, const Job*& job) = 0;
};

// A program that takes the two file names and nothing else, with a job that needs
// no argument (HEAD_CUT, PGLN_CUT).
template <typename TheJob>
class TwoFileProgram final : public Program {
 public:
  explicit TwoFileProgram(Screen usage) : usage_(usage) {}
  int argument_count() const override { return 3; }
  Screen usage() const override { return usage_; }
  Screen make_job(char**, const Job*& job) override {
    job = &job_;
    return {};
  }

 private:
  Screen usage_;
  TheJob job_;
};

// The whole run of the program; the exit status: 0, or 1 after a failure.
int run(int argc, char** argv, Program& program);

}  // namespace filter
