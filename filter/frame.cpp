#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "filter.h"
#include "pipeline.h"
#include "platform.h"

namespace filter {

namespace {

constexpr FileMessage kCannotOpen{u8"%sがオープンできません\n"};
constexpr FileMessage kCannotCloseInput{u8"入力ファイル %s のクローズに失敗しました\n"};
constexpr FileMessage kCannotWriteOutput{u8"出力ファイル %s の作成に失敗しました\n"};
constexpr FileMessage kCannotReadInput{u8"入力ファイル %s の読み込みに失敗しました\n"};
constexpr FileMessage kSameAsInput{u8"出力ファイル %s は入力ファイルと同じです\n"};
constexpr FileMessage kOutOfMemory{u8"入力ファイル %s を処理するメモリが足りません\n"};

// What ended a run: an error block, or a message naming a file; neither, for a step
// that went well.
struct Failure {
  Screen block{};
  const FileMessage* message = nullptr;
  const char* name = nullptr;

  explicit operator bool() const { return message != nullptr || !block.empty(); }
};

Failure file_failure(const FileMessage& message, const char* name) { return {{}, &message, name}; }

// A screen or message: Shift-JIS bytes, each LF as CR LF, the same rule as the
// output file's; on a terminal, in the terminal's own encoding. Its parts are held in
// place, so that a message can still be given when no memory is left.
class Message {
 public:
  void add(const Failure& failure) {
    if (failure.message != nullptr) {
      add(*failure.message, failure.name);
    } else {
      add(failure.block);
    }
  }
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
  void clear() { count_ = 0; }
  void write_to(std::FILE* stream) const {
    const std::span<const TextPart> parts(parts_.data(), count_);
    if (stream == nullptr || platform::write_for_terminal(stream, parts)) return;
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

// Reads the input's descriptor, with no lock of the C library's held while a read
// waits, so that a read left waiting on a quiet pipe when the run ends early (see
// run_pipeline) cannot keep the process from ending.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd), start_(platform::start_of_regular_file(fd)) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    return platform::read_descriptor(fd_, dst, capacity);
  }
  bool reads_at_offsets() const override { return start_ >= 0; }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset) override {
    const std::ptrdiff_t got =
        platform::read_descriptor_at(fd_, dst, capacity, static_cast<std::uint64_t>(start_) + offset);
    if (got > 0) {
      const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
      std::uint64_t seen = read_end_.load(std::memory_order_relaxed);
      while (seen < end && !read_end_.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
      }
    }
    return got;
  }
  // A regular file read at offsets, which leaves its descriptor where it stood, is
  // left after the last byte read, as reading it in order would have left it: what
  // the shell gave as standard input goes on from there for the next command.
  void leave_after_last_read() const {
    if (start_ < 0) return;
    const std::uint64_t end = static_cast<std::uint64_t>(start_) + read_end_.load(std::memory_order_relaxed);
    const std::int64_t now = platform::start_of_regular_file(fd_);
    if (now >= 0 && end > static_cast<std::uint64_t>(now)) platform::move_descriptor_to(fd_, end);
  }

 private:
  int fd_;
  std::int64_t start_;  // where a regular file stood when the run began; -1 for others
  std::atomic<std::uint64_t> read_end_{0};  // past the last byte read at an offset
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool write(const unsigned char* data, std::size_t n) override { return std::fwrite(data, 1, n, file_) == n; }

 private:
  std::FILE* file_;
};

// Opens the file, or takes the standard stream that its name stands for as the shell
// gave it (given is then true): its place and its mode, appending included. The
// pipeline reads and writes whole blocks; a buffer inside stdio would only copy every
// byte once more. When the C library has no memory for the stream, out_of_memory.
std::FILE* open_unbuffered(const char* name, const char* mode, bool& given, bool& out_of_memory) {
  const bool writing = mode[0] == 'w';
  std::FILE* const standard[] = {stdin, stdout, stderr};
  const int fd = platform::standard_stream_named(name, writing);
  given = fd >= 0 && (fd == 0) != writing;
  std::FILE* const file = given ? standard[fd] : std::fopen(name, mode);
  out_of_memory = file == nullptr && errno == ENOMEM;
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// One run of a program: the two files, by the names the command line gives (noted
// even when the count is wrong, so that the usage screen stays out of them too), and
// their streams while they are open.
class Run {
 public:
  Run(int argc, char** argv)
      : argc_(argc), argv_(argv), input_name_(argc > 1 ? argv[1] : nullptr), output_name_(argc > 2 ? argv[2] : nullptr) {}

  // The steps of the run, up to the first that fails.
  Failure steps(Program& program) {
    if (argc_ != program.argument_count()) return {program.usage()};
    if (const Screen refused = program.check_arguments(argv_); !refused.empty()) return {refused};
    if (Failure failure = open_input()) return failure;
    if (Failure failure = refuse_same_file()) return failure;
    if (Failure failure = create_output()) return failure;
    // A job refused only now leaves the output behind empty, as batch files that test
    // for it expect (KAZE_CVT's menu number).
    const Job* job = nullptr;
    if (const Screen refused = program.make_job(argv_, job); !refused.empty()) return {refused};
    if (Failure failure = run_job(*job)) return failure;
    return close_files();
  }

  // The exit status after the steps. After a failure the output keeps what was
  // written before it: it is written out and closed first, and when that fails as
  // well, its own message follows the failure's, unless the failure was that. The
  // input, if still open, closes with the process: a reader may still be waiting in it.
  int end(const Failure& failure) {
    if (!failure) return EXIT_SUCCESS;
    std::FILE* const stream = message_stream();
    const bool output_ok = close_output();
    // One message's parts at a time, so that the stack holds only one.
    Message message;
    message.add(failure);
    message.write_to(stream);
    if (!output_ok && failure.message != &kCannotWriteOutput) {
      message.clear();
      message.add(kCannotWriteOutput, output_name_);
      message.write_to(stream);
    }
    return EXIT_FAILURE;
  }

 private:
  // Too little memory is said as such, not as a file that cannot be opened. What
  // ending the run asks of the input is taken now, before any thread reads it: on
  // Windows a query of a handle waits behind a read under way on it.
  Failure open_input() {
    bool out_of_memory = false;
    input_ = open_unbuffered(input_name_, "rb", input_given_, out_of_memory);
    if (input_ == nullptr) return file_failure(out_of_memory ? kOutOfMemory : kCannotOpen, input_name_);
    input_id_ = platform::identity_of_descriptor(platform::descriptor_of(input_));
    return {};
  }

  // The output must not name the same existing regular file as the open input (by any
  // spelling of its name, or through a link): opening it for writing would empty it
  // before it is read. Only regular files: /dev/stdin and /dev/stdout may well be one
  // terminal or pipe.
  Failure refuse_same_file() const {
    const FileIdentity out = platform::identity_of_name(output_name_);
    if (input_id_.regular && out.regular && input_id_.same_file_as(out)) return file_failure(kSameAsInput, output_name_);
    return {};
  }

  Failure create_output() {
    bool out_of_memory = false;
    output_ = open_unbuffered(output_name_, "wb", output_given_, out_of_memory);
    if (output_ == nullptr) {
      return out_of_memory ? file_failure(kOutOfMemory, input_name_) : file_failure(kCannotOpen, output_name_);
    }
    output_id_ = platform::identity_of_descriptor(platform::descriptor_of(output_));
    return {};
  }

  // Reads the whole input in line chunks, hands every chunk to the job and writes what
  // it makes, in the order of the input. What the last block made stays pending until
  // the output is closed; after a failed read, that is what came before the failure.
  Failure run_job(const Job& job) {
    FileSink sink(output_);
    Outcome outcome;
    try {
      auto source = std::make_unique<FileSource>(platform::descriptor_of(input_));
      outcome = run_pipeline(*source, sink, job, kDefaultWorkers, pending_);
      if (input_given_) source->leave_after_last_read();
      // A reader left waiting in a read of the input may still use the source when
      // its read returns: it stays until the process ends.
      if (outcome.reader_left_waiting) (void)source.release();
    } catch (const std::bad_alloc&) {
      // Not even the memory of one block, for the run on this thread alone.
      return file_failure(kOutOfMemory, input_name_);
    }
    write_failed_ = outcome.write_failed;
    if (outcome.read_failed) return file_failure(kCannotReadInput, input_name_);
    if (outcome.write_failed) return file_failure(kCannotWriteOutput, output_name_);
    return {};
  }

  // The input first: a failure to close it still has the output written out (in end),
  // which reports that too when it fails.
  Failure close_files() {
    if (close(std::exchange(input_, nullptr), input_given_) != 0) return file_failure(kCannotCloseInput, input_name_);
    if (!close_output()) return file_failure(kCannotWriteOutput, output_name_);
    return {};
  }

  // Writes out what is pending and closes the output, if it is open; false when any of
  // its data did not reach the file.
  bool close_output() {
    if (output_ == nullptr) return true;
    std::FILE* const file = std::exchange(output_, nullptr);
    if (!write_failed_ && pending_.size() != 0 && !FileSink(file).write(pending_.data(), pending_.size())) {
      write_failed_ = true;
    }
    return close(file, output_given_) == 0 && !write_failed_;
  }

  // A stream the shell gave stays open for the rest of the process, which may still
  // use it for messages; everything written to it has reached the system already.
  static int close(std::FILE* file, bool given) { return given ? 0 : std::fclose(file); }

  // The file behind the input or the output: as it was when it was opened, or, when
  // it never was, by its name.
  static FileIdentity identity_of(const FileIdentity& opened, const char* name) {
    if (opened.known) return opened;
    return name != nullptr ? platform::identity_of_name(name) : FileIdentity{};
  }

  bool is_data_file(int fd) const {
    const FileIdentity id = platform::identity_of_descriptor(fd);
    return id.known && (id.may_be_file(identity_of(input_id_, input_name_)) ||
                        id.may_be_file(identity_of(output_id_, output_name_)));
  }

  // Where screens and messages go: standard output, unless that is the input or the
  // output file itself (the output named /dev/stdout, or standard output redirected
  // onto a data file), where a message would become part of the data; then standard
  // error. When standard error is such a file too, the message is dropped and only the
  // exit status tells, unless it is a terminal, where nothing is stored.
  std::FILE* message_stream() const {
    if (!is_data_file(platform::descriptor_of(stdout))) return stdout;
    const int error = platform::descriptor_of(stderr);
    if (!is_data_file(error) || platform::is_terminal(error)) return stderr;
    return nullptr;
  }

  const int argc_;
  char** const argv_;
  const char* const input_name_;
  const char* const output_name_;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
  bool input_given_ = false;  // standard input itself, named as such
  bool output_given_ = false;
  FileIdentity input_id_;  // the files as they were when opened
  FileIdentity output_id_;
  OutputBlock pending_;        // the last block's output, written when the output is closed
  bool write_failed_ = false;  // some of the output did not reach the file
};

}  // namespace

Screen Program::check_arguments(char**) { return {}; }

int run(int argc, char** argv, Program& program) {
  platform::prepare_standard_streams();
  Run run(argc, argv);
  return run.end(run.steps(program));
}

}  // namespace filter
