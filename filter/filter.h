#pragma once
// The frame that all four filters share: the argument-count check and usage screen,
// opening the input and creating the output, reading line chunks, writing under the
// text-mode rules, closing, and every failure message with its exit status.
//
// A run goes: check_argument_count, the program's own checks, open_input_file,
// refuse_same_file, create_output_file, transform_file with the program's job, then
// close_files. Every operation that can fail prints its message and ends the process
// with status 1 itself; it returns only on success. Messages go to standard output,
// or to standard error when standard output is one of the two files; on a terminal
// in its own encoding, anywhere else as Shift-JIS bytes.

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "pipeline.h"
#include "shift_jis_text.h"

namespace filter {

using Screen = std::span<const ScreenLine>;

class OutputFile;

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

class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool write(const unsigned char* data, std::size_t n) override;

 private:
  std::FILE* file_;
};

// The input stream. Built in place by open_input_file and used until close_files.
class InputFile {
 public:
  InputFile(std::FILE* file, const char* name) : file_(file), name_(name) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

 private:
  friend void transform_file(InputFile& input, OutputFile& output, const Job& job);
  friend void close_files(InputFile& input, OutputFile& output);
  friend void refuse_same_file(const InputFile& input, const char* output_name);

  std::FILE* file_;
  const char* name_;
};

// The output stream. Built in place by create_output_file and used until close_files.
class OutputFile {
 public:
  OutputFile(std::FILE* file, const char* name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

 private:
  friend void transform_file(InputFile& input, OutputFile& output, const Job& job);
  friend void close_files(InputFile& input, OutputFile& output);
  friend bool close_open_output();
  friend bool is_data_file(int fd);

  std::FILE* file_;
  const char* name_;
  FileSink sink_;
  OutputBlock pending_;        // written out when the output is closed
  bool write_failed_ = false;  // some of the output did not reach the file
};

// Returns when argc (the program's name included) equals required; otherwise prints
// the usage screen and ends the process with status 1 before anything is opened.
// Called first: it also takes note of the two file names in argv, so that no message
// is ever written into either file.
void check_argument_count(int argc, char** argv, int required, Screen usage);

// Print an error block, or a message naming a file, and end the process with status 1.
[[noreturn]] void fail(Screen block);
[[noreturn]] void fail(const FileMessage& message, const char* name);

InputFile open_input_file(const char* name);

// Ends the run with a message when output_name names the same existing regular file
// as the open input (by any spelling of its name, or through a link): opening it for
// writing would empty it before it is read.
void refuse_same_file(const InputFile& input, const char* output_name);

OutputFile create_output_file(const char* name);

// Reads the whole input in line chunks, hands every chunk to the job and writes what
// it makes to the output, in the order of the input. A failed read ends the run after
// every chunk before it has been written out; a failed write ends it at once.
void transform_file(InputFile& input, OutputFile& output, const Job& job);

// Closes the input, then the output, checking both.
void close_files(InputFile& input, OutputFile& output);

}  // namespace filter
