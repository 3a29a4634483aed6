#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "filter.h"

namespace filter {

namespace {

constexpr FileMessage kCannotOpen{u8"%sがオープンできません\n"};
constexpr FileMessage kCannotCloseInput{u8"入力ファイル %s のクローズに失敗しました\n"};
constexpr FileMessage kCannotWriteOutput{u8"出力ファイル %s の作成に失敗しました\n"};
constexpr FileMessage kCannotReadInput{u8"入力ファイル %s の読み込みに失敗しました\n"};
constexpr FileMessage kSameAsInput{u8"出力ファイル %s は入力ファイルと同じです\n"};

OutputFile* open_output = nullptr;

#ifdef _WIN32
// The frame writes CR LF itself; in text mode the C runtime would add a second CR.
const bool stdout_in_binary_mode = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  return true;
}();
#endif

// Standard output gets the same text-mode rule as the output file.
TextWriter& console() {
  static FileSink sink(stdout);
  static TextWriter writer(sink);
  return writer;
}

void print(std::string_view bytes) {
  console().write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The open output was written out by fail() before the message.
[[noreturn]] void end_with_failure() {
  console().flush();
  std::fflush(stdout);
  std::exit(EXIT_FAILURE);
}

// Buffers of our own stand in front of every stream; a second one inside stdio would
// only copy every byte once more.
std::FILE* open_unbuffered(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// Called on every failure path while the output is open, so that it keeps what was
// written before the failure.
void flush_open_output() {
  if (open_output == nullptr) return;
  open_output->writer_.flush();
  std::fflush(open_output->file_);
}

std::ptrdiff_t FileSource::read(unsigned char* dst, std::size_t capacity) {
  const std::size_t got = std::fread(dst, 1, capacity, file_);
  if (got != 0) return static_cast<std::ptrdiff_t>(got);
  return std::ferror(file_) ? -1 : 0;
}

bool FileSink::write(const unsigned char* data, std::size_t n) {
  return std::fwrite(data, 1, n, file_) == n;
}

OutputFile::OutputFile(std::FILE* file, const char* name)
    : file_(file), name_(name), sink_(file), writer_(sink_) {
  open_output = this;
}

void print_screen(Screen screen) {
  for (const ScreenLine& line : screen) {
    print(line.bytes());
    print("\n");
  }
  console().flush();
}

void fail(Screen block) {
  flush_open_output();
  print_screen(block);
  end_with_failure();
}

void fail(const FileMessage& message, const char* name) {
  flush_open_output();
  print(message.before());
  print(name);
  print(message.after());
  end_with_failure();
}

void check_argument_count(int argc, int required, Screen usage) {
  if (argc != required) fail(usage);
}

InputFile open_input_file(const char* name) {
  std::FILE* file = open_unbuffered(name, "rb");
  if (file == nullptr) fail(kCannotOpen, name);
  return InputFile(file, name);
}

void refuse_same_file(const char* input_name, const char* output_name) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path input(input_name);
  const fs::path output(output_name);
  // Only regular files: /dev/stdin and /dev/stdout may well be one terminal.
  if (!fs::is_regular_file(output, error) || !fs::is_regular_file(input, error)) return;
  if (fs::equivalent(input, output, error) && !error) fail(kSameAsInput, output_name);
}

OutputFile create_output_file(const char* name) {
  std::FILE* file = open_unbuffered(name, "wb");
  if (file == nullptr) fail(kCannotOpen, name);
  return OutputFile(file, name);
}

namespace {
bool more_to_come(ReadResult result, const char* input_name) {
  if (result == ReadResult::failed) fail(kCannotReadInput, input_name);
  return result == ReadResult::chunk;
}
}  // namespace

bool read_line_chunk(InputFile& input, Chunk& chunk) {
  return more_to_come(input.reader_.next(input.source_, chunk), input.name_);
}

bool read_lines(InputFile& input, Lines& lines, std::size_t max_bytes) {
  return more_to_come(input.reader_.next_lines(input.source_, lines, max_bytes), input.name_);
}

// Every write that reaches the output file goes through here afterwards: the run
// stops at the first one that failed.
void OutputFile::check_written() const {
  if (writer_.failed()) fail(kCannotWriteOutput, name_);
}

void write_text(OutputFile& output, const unsigned char* text, std::size_t n) {
  output.writer_.write(text, n);
  output.check_written();
}

void write_bytes(OutputFile& output, const unsigned char* bytes, std::size_t n) {
  output.writer_.write_bytes(bytes, n);
  output.check_written();
}

unsigned char* output_space(OutputFile& output, std::size_t n) {
  unsigned char* space = output.writer_.reserve(n);
  output.check_written();
  return space;
}

void commit_output(OutputFile& output, std::size_t n) { output.writer_.commit(n); }

void close_files(InputFile& input, OutputFile& output) {
  if (std::fclose(input.file_) != 0) fail(kCannotCloseInput, input.name_);
  output.writer_.flush();
  const bool written = !output.writer_.failed();
  open_output = nullptr;
  if (std::fclose(output.file_) != 0 || !written) fail(kCannotWriteOutput, output.name_);
}

}  // namespace filter
