#include <array>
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
  // A screen line and its LF for each line of the longest screen the programs may
  // have (filter.h); a file message takes three.
  static constexpr std::size_t kMostParts = 2 * kMostScreenLines;
  static_assert(kMostParts >= 3);
  // Every screen fits, as its program asserts; the check only keeps a part that
  // should not come from past the array.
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
  // Only a regular file's reads never wait for input; a pipe's, a FIFO's, a socket's,
  // a terminal's or another device's may.
  bool reads_may_wait() const override { return start_ < 0; }
  std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset) override {
    return platform::read_descriptor_at(fd_, dst, capacity, static_cast<std::uint64_t>(start_) + offset);
  }
  // A regular file is left right after the last byte the run used, the 0x1A that
  // ended its input included, however far it was read ahead and whether in order or
  // at offsets: what the shell gave as standard input goes on from there for the next
  // command. A pipe or a terminal cannot be put back.
  void leave_after(std::uint64_t used) const {
    if (start_ >= 0) platform::move_descriptor_to(fd_, static_cast<std::uint64_t>(start_) + used);
  }

 private:
  int fd_;
  std::int64_t start_;  // where a regular file stood when the run began; -1 for others
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool write(const unsigned char* data, std::size_t n) override { return platform::write_descriptor(fd_, data, n); }

 private:
  int fd_;
};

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
  // A file of the run by its name: the descriptor the name stands for, as the shell
  // gave it, when that is open for the use (given); else the file opened anew. A name
  // of a descriptor that is closed or open the other way opens nothing (wrong_way):
  // opening the name anew would cut the very file the shell opened for reading, or
  // read one it opened for writing. Opening takes none of the program's own memory,
  // so the memory message comes only once the output exists (run_job); a system that
  // cannot open a file for want of its own is a file that cannot be opened.
  struct Opened {
    int fd = -1;
    bool given = false;
    bool wrong_way = false;
  };
  static Opened open_file(const char* name, int named, bool for_writing) {
    if (named >= 0) {
      if (!platform::open_for(named, for_writing)) return {-1, false, true};
      return {named, true, false};
    }
    return {for_writing ? platform::create_for_writing(name) : platform::open_for_reading(name), false, false};
  }

  // What ending the run asks of the input is taken now, before any thread reads it:
  // on Windows a query of a handle waits behind a read under way on it.
  Failure open_input() {
    const Opened opened = open_file(input_name_, platform::descriptor_named(input_name_), false);
    if (opened.fd < 0) return file_failure(kCannotOpen, input_name_);
    input_ = opened.fd;
    input_given_ = opened.given;
    input_id_ = platform::identity_of_descriptor(input_);
    return {};
  }

  // The output must not be the input. Not the same regular file (by any spelling of
  // its name, or through a link): opening it for writing would empty it before it is
  // read. Not the same pipe or FIFO: the run would write into its own input and never
  // see its end. Not the input's own terminal or socket, named as the output too
  // (/dev/stdin for both, or the terminal's name twice); standard output that the
  // shell gave on the same terminal or socket as standard input is another matter,
  // and is written to as any.
  Failure refuse_same_file() {
    output_named_ = platform::descriptor_named(output_name_);
    const FileIdentity out = output_named_ >= 0 ? platform::identity_of_descriptor(output_named_)
                                                : platform::identity_of_name(output_name_);
    if (!input_id_.same_file_as(out)) return {};
    const bool the_input_itself = output_named_ == input_ || output_named_ < 0;
    const bool two_way = input_id_.socket || platform::is_terminal(input_);
    if (input_id_.regular || input_id_.pipe || (two_way && the_input_itself)) {
      return file_failure(kSameAsInput, output_name_);
    }
    return {};
  }

  // Appending to a descriptor the shell gave goes on appending; a file named anew is
  // created, or cut to length 0, and from here on exists, whatever happens later, a
  // run short of memory included.
  Failure create_output() {
    const Opened opened = open_file(output_name_, output_named_, true);
    if (opened.wrong_way) return file_failure(kCannotWriteOutput, output_name_);
    if (opened.fd < 0) return file_failure(kCannotOpen, output_name_);
    output_ = opened.fd;
    output_given_ = opened.given;
    output_id_ = platform::identity_of_descriptor(output_);
    return {};
  }

  // Reads the whole input in line chunks, hands every chunk to the job and writes what
  // it makes, in the order of the input. What the last block made stays pending until
  // the output is closed; after a failed read, that is what came before the failure.
  Failure run_job(const Job& job) {
    FileSink sink(output_);
    // A reader left waiting in a read of the input may still use the source when its
    // read returns: then it stays until the process ends. Its memory comes from the C
    // library directly, as the run's first buffers do (see byte_buffer.h).
    void* const memory = std::malloc(sizeof(FileSource));
    if (memory == nullptr) return file_failure(kOutOfMemory, input_name_);
    FileSource* const source = new (memory) FileSource(input_);
    const Outcome outcome = run_pipeline(*source, sink, job, kDefaultWorkers, pending_);
    if (input_given_ && outcome.input_used) source->leave_after(*outcome.input_used);
    if (!outcome.reader_left_waiting) {
      source->~FileSource();
      std::free(memory);
    }
    write_failed_ = outcome.write_failed;
    if (outcome.out_of_memory) return file_failure(kOutOfMemory, input_name_);
    if (outcome.read_failed) return file_failure(kCannotReadInput, input_name_);
    if (outcome.write_failed) return file_failure(kCannotWriteOutput, output_name_);
    return {};
  }

  // The input first: a failure to close it still has the output written out (in end),
  // which reports that too when it fails.
  Failure close_files() {
    if (!close(std::exchange(input_, -1), input_given_)) return file_failure(kCannotCloseInput, input_name_);
    if (!close_output()) return file_failure(kCannotWriteOutput, output_name_);
    return {};
  }

  // Writes out what is pending and closes the output, if it is open; false when any of
  // its data did not reach the file.
  bool close_output() {
    if (output_ < 0) return true;
    const int fd = std::exchange(output_, -1);
    if (!write_failed_ && pending_.size() != 0 && !FileSink(fd).write(pending_.data(), pending_.size())) {
      write_failed_ = true;
    }
    return close(fd, output_given_) && !write_failed_;
  }

  // A descriptor the shell gave stays open for the rest of the process, which may
  // still use it for messages; everything written to it has reached the system already.
  static bool close(int fd, bool given) { return given || platform::close_descriptor(fd); }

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
  int input_ = -1;  // the files' descriptors while they are open
  int output_ = -1;
  bool input_given_ = false;  // one of the process's own descriptors, named as such
  bool output_given_ = false;
  int output_named_ = -1;  // the descriptor the output's name stands for, if any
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
