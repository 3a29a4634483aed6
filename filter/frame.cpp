#include <array>
#include <cstdlib>
#include <new>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "file_identity.h"
#include "filter.h"
#include "terminal.h"

namespace filter {

namespace {

constexpr FileMessage kCannotOpen{u8"%sがオープンできません\n"};
constexpr FileMessage kCannotCloseInput{u8"入力ファイル %s のクローズに失敗しました\n"};
constexpr FileMessage kCannotWriteOutput{u8"出力ファイル %s の作成に失敗しました\n"};
constexpr FileMessage kCannotReadInput{u8"入力ファイル %s の読み込みに失敗しました\n"};
constexpr FileMessage kSameAsInput{u8"出力ファイル %s は入力ファイルと同じです\n"};
constexpr FileMessage kOutOfMemory{u8"入力ファイル %s を処理するメモリが足りません\n"};

// The two files of the run: their names as the command line gives them, their
// streams while they are open. Messages are kept out of them.
const char* input_name = nullptr;
const char* output_name = nullptr;
std::FILE* input_stream = nullptr;
OutputFile* open_output = nullptr;

// The file behind the input or the output, open or not yet (or no longer) open.
FileIdentity identity_of_input() {
  if (input_stream != nullptr) return identity_of_stream(input_stream);
  return input_name != nullptr ? identity_of_name(input_name) : FileIdentity{};
}

}  // namespace

bool is_data_file(int fd) {
  const FileIdentity id = identity_of_descriptor(fd);
  if (!id.known) return false;
  if (id.may_be_file(identity_of_input())) return true;
  if (open_output != nullptr) return id.may_be_file(identity_of_stream(open_output->file_));
  return output_name != nullptr && id.may_be_file(identity_of_name(output_name));
}

namespace {

// Where screens and messages go: standard output, unless that is the input or the
// output file itself (the output named /dev/stdout, or standard output redirected onto
// a data file), where a message would become part of the data; then standard error.
// When standard error is such a file too, the message is dropped and only the exit
// status tells, unless it is a terminal, where nothing is stored.
std::FILE* message_stream() {
  if (!is_data_file(fileno(stdout))) return stdout;
  if (!is_data_file(fileno(stderr)) || is_terminal(fileno(stderr))) return stderr;
  return nullptr;
}

// A screen or message: Shift-JIS bytes, each LF as CR LF, the same rule as the
// output file's; on a terminal, in the terminal's own encoding. Its parts are held in
// place, so that a message can still be given when no memory is left.
class Message {
 public:
  void add(const FileMessage& message, const char* name) {
    push({message.before(), message.before_text()});
    push({name, {}, 0, true});
    push({message.after(), message.after_text()});  // with its LF
  }
  void add(Screen screen) {
    for (const ScreenLine& line : screen) {
      push({line.bytes(), line.text(), line.padding()});
      push(kLineEnd);
    }
  }
  void write_to(std::FILE* stream) const {
    const std::span<const TextPart> parts(parts_.data(), count_);
    if (stream == nullptr || write_for_terminal(stream, parts)) return;
    write_parts(stream, parts, false);
  }

 private:
  static constexpr TextPart kLineEnd{"\n", u8"\n"};
  // The longest screen, the usage screen of KAZE_CVT, has 22 lines.
  static constexpr std::size_t kMostParts = 64;
  void push(const TextPart& part) {
    if (count_ < kMostParts) parts_[count_++] = part;
  }
  std::array<TextPart, kMostParts> parts_{};
  std::size_t count_ = 0;
};

}  // namespace

// Writes out and closes the open output, if one is open; false when any of its data
// did not reach the file. Every failure path calls it, so that the output keeps what
// was written before the failure and a failure to write it is not lost.
bool close_open_output() {
  if (open_output == nullptr) return true;
  OutputFile& output = *open_output;
  open_output = nullptr;
  if (!output.write_failed_ && output.pending_.size() != 0 &&
      !output.sink_.write(output.pending_.data(), output.pending_.size())) {
    output.write_failed_ = true;
  }
  return std::fclose(output.file_) == 0 && !output.write_failed_;
}

namespace {

// Ends the run with status 1 after the message. The output is written out and closed
// first; when that fails as well, its own message follows, unless the message is that.
[[noreturn]] void end_with(const Message& message, bool about_the_output) {
  std::FILE* const stream = message_stream();
  const bool output_ok = close_open_output();
  message.write_to(stream);
  if (!output_ok && !about_the_output) {
    Message also;
    also.add(kCannotWriteOutput, output_name);
    also.write_to(stream);
  }
  std::exit(EXIT_FAILURE);
}

// The pipeline reads and writes whole blocks; a buffer inside stdio would only copy
// every byte once more.
std::FILE* open_unbuffered(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Before anything else: no file opened later may take the number of a closed standard
// descriptor, and on Windows the standard streams are binary, since the frame writes
// CR LF itself and the C runtime's text mode would add a second CR.
void prepare_standard_streams() {
  reopen_closed_standard_descriptors();
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace

namespace {

// Reads the descriptor behind the stream, with no lock of the C library's held while
// a read waits: a reader left waiting on a quiet pipe when the run ends early (see
// run_pipeline) must not keep the process from ending.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : fd_(fileno(file)) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    DWORD got = 0;
    const DWORD want = capacity < (DWORD{1} << 30) ? static_cast<DWORD>(capacity) : DWORD{1} << 30;
    if (ReadFile(handle, dst, want, &got, nullptr) != 0) return static_cast<std::ptrdiff_t>(got);
    // A pipe whose writer has gone has simply ended.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
#else
    for (;;) {
      const ssize_t got = ::read(fd_, dst, capacity);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
#endif
  }

 private:
  int fd_;
};

}  // namespace

bool FileSink::write(const unsigned char* data, std::size_t n) { return std::fwrite(data, 1, n, file_) == n; }

OutputFile::OutputFile(std::FILE* file, const char* name) : file_(file), name_(name), sink_(file) {
  open_output = this;
}

void fail(Screen block) {
  Message message;
  message.add(block);
  end_with(message, false);
}

void fail(const FileMessage& message, const char* name) {
  Message text;
  text.add(message, name);
  end_with(text, &message == &kCannotWriteOutput);
}

void check_argument_count(int argc, char** argv, int required, Screen usage) {
  prepare_standard_streams();
  // The names that are there count as the files even when the count is wrong, so
  // that the usage screen stays out of them too.
  input_name = argc > 1 ? argv[1] : nullptr;
  output_name = argc > 2 ? argv[2] : nullptr;
  if (argc != required) fail(usage);
}

InputFile open_input_file(const char* name) {
  std::FILE* file = open_unbuffered(name, "rb");
  if (file == nullptr) fail(kCannotOpen, name);
  input_stream = file;
  return InputFile(file, name);
}

void refuse_same_file(const InputFile& input, const char* output_name_given) {
  // Only regular files: /dev/stdin and /dev/stdout may well be one terminal or pipe.
  const FileIdentity in = identity_of_stream(input.file_);
  const FileIdentity out = identity_of_name(output_name_given);
  if (in.regular && out.regular && in.same_file_as(out)) fail(kSameAsInput, output_name_given);
}

OutputFile create_output_file(const char* name) {
  std::FILE* file = open_unbuffered(name, "wb");
  if (file == nullptr) fail(kCannotOpen, name);
  return OutputFile(file, name);
}

void transform_file(InputFile& input, OutputFile& output, const Job& job) {
  // A reader left waiting on the input after a failed write still holds the source:
  // such a run ends in fail(), which ends the process here, with the source in place.
  FileSource source(input.file_);
  Outcome outcome;
  try {
    outcome = run_pipeline(source, output.sink_, job, kDefaultWorkers, output.pending_);
  } catch (const std::bad_alloc&) {
    // Not even the memory of one block, for the run on this thread alone.
    fail(kOutOfMemory, input.name_);
  }
  output.write_failed_ = outcome.write_failed;
  // After a failed read, what came before it is written out on the way out, and a
  // failure to do so is told after it.
  if (outcome.read_failed) fail(kCannotReadInput, input.name_);
  if (outcome.write_failed) fail(kCannotWriteOutput, output.name_);
}

void close_files(InputFile& input, OutputFile& output) {
  input_stream = nullptr;
  // A failure to close the input still writes out the output (in fail), and reports
  // that too when it fails.
  if (std::fclose(input.file_) != 0) fail(kCannotCloseInput, input.name_);
  if (!close_open_output()) fail(kCannotWriteOutput, output.name_);
}

}  // namespace filter
