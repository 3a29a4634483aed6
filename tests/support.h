#pragma once
// Helpers shared by the tests: byte strings shown as hex, temporary directories, files,
// running a built program, and an encoder independent of the programs' own.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// "41 42 0d 0a": how byte strings are shown when a comparison fails.
std::string hex(std::string_view bytes);

// Compares long byte strings, telling where they part rather than printing them.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);

// The text as the programs write it: every LF as CR LF.
std::string text_mode(std::string_view text);

// Compares byte strings and, when they differ, shows both in hex, as EXPECT_EQ of
// their hex would. The hex is made only for a failure: the level tests compare
// millions of strings, and making it for each took half of their time.
::testing::AssertionResult equal_in_hex(const char* expected_expression, const char* actual_expression,
                                        std::string_view expected, std::string_view actual);
#define EXPECT_BYTES(expected, actual) EXPECT_PRED_FORMAT2(::testsupport::equal_in_hex, expected, actual)
#define ASSERT_BYTES(expected, actual) ASSERT_PRED_FORMAT2(::testsupport::equal_in_hex, expected, actual)

// pwrite, with SIGXFSZ ignored meanwhile, so that where a file-size limit (ulimit -f)
// forbids the offset the write fails with EFBIG instead of ending the test program.
long write_at(int fd, const void* data, std::size_t n, std::uint64_t offset);
// The largest file this process may write (ulimit -f); no limit is the largest number.
std::uint64_t file_size_limit();

// Lines of `letter` whose lengths step by `step` (1 to 150 bytes), CR LF each, to
// `size` bytes: two such texts with other steps are one file's content before and
// after it is rewritten in place, with lines that end in other places.
std::string lines_of(char letter, std::size_t step, std::size_t size);

// UTF-8 to Shift-JIS through the C library's iconv (code page 932), or through the
// iconv program where this program's C library has no converters.
std::string to_cp932(std::string_view utf8);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // everything it wrote on standard output (when that is a pipe)
  std::string error;   // everything it wrote on standard error
};

// Where a program's standard streams go. By default standard input reads /dev/null
// and standard output is a pipe that the test collects.
struct Redirect {
  enum class Output { pipe, file, append, read_write, closed };
  std::string input = "/dev/null";  // "" closes standard input
  bool input_through_socket = false;  // input's bytes arrive on a socket, then its end
  std::uint64_t input_offset = 0;     // where standard input stands in the input file
  bool input_through_pipe = false;    // input's bytes arrive on a pipe, fed while the program runs, then its end
  Output output = Output::pipe;
  std::string output_file;          // for file (> name), append (>> name) and read_write (1<> name), in cwd
  bool error_to_output = false;     // 2>&1 after the output's redirection
  bool close_output_pipe = false;   // the pipe's reader goes away at once
  std::vector<std::pair<std::string, std::string>> environment;  // set for the program
  long address_space_kib = 0;       // ulimit -v for the program; 0: as the test's
  long stack_kib = 0;               // ulimit -s for the program, its stack at no random offset; 0: as the test's
  unsigned processors = 0;          // the first N processors the test may use; 0: all
  bool ignore_sigpipe = false;      // a write to a closed pipe fails instead of ending it
  bool behind_launcher = true;      // false for a shell that puts the launcher in itself
};

// The command that the tests put in front of every program they run: the words of
// the environment variable FILTERS_TEST_LAUNCHER, separated by spaces (none when unset).
std::vector<std::string> launcher();

// The rounds a randomised test makes: n, or the first n / K of them (at least one)
// where the leg sets FILTERS_TEST_ROUND_SHARE=K, because a sanitizer makes each round
// many times slower. The rounds keep their seeds, so a round fails alike in every leg.
int rounds(int n);

// Runs program with args in directory cwd, standard input from stdin_path, and
// collects its standard output.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const std::string& stdin_path = "/dev/null");
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const Redirect& redirect);

// Runs program with args in cwd with its standard input, output and error on a
// pseudo-terminal in raw mode (so the bytes arrive as written), under the given
// LC_ALL and then the variables of `environment`; returns what it wrote there.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::string& lc_all,
                          const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace testsupport
