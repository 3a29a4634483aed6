// The programs under the limits a batch job meets: an input that goes quiet while the
// output fails, and too little memory. Whatever the input does and however little
// memory there is, a run ends soon, with the exact output or a message and status 1,
// never by a signal or a hang.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "screens.h"

namespace {

using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

struct Program {
  const char* name;
  std::string path;
  std::vector<std::string> params;  // after the two file names
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// An address list of about `size` bytes, which every program takes.
std::string address_list(std::size_t size) {
  std::string list;
  for (std::size_t k = 0; list.size() < size; ++k) {
    list += "1," + std::to_string(k % 2 + 1) + ",\"100-" + std::to_string(1000 + k % 9000) +
            "\",\"\x93\x8c\x8b\x9e\x93\x73\",\"\xB6\xDE\xB0\xC3\xDE\xDD " + std::to_string(k) + "F\"\r\n";
  }
  return list;
}

// How long a FIFO stays quiet at the most: far longer than any run may take once its
// output has failed, however slow the machine, so that a run that waits for the input
// shows: it ends only when the FIFO is closed, after this.
constexpr auto kStall = 40s;

// One end of a FIFO, served by a thread of the test until the test is done with it
// or kStall has passed: `step` is given the descriptor every round (each round waits
// for the FIFO at most 50 ms) and returns false when that end is to close early.
class FifoEnd {
 public:
  FifoEnd(const std::string& path, int flags, std::function<bool(int)> step) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
    server_ = std::thread([this, step = std::move(step)] {
      const auto until = std::chrono::steady_clock::now() + kStall;
      while (!done_ && std::chrono::steady_clock::now() < until && step(fd_)) {
      }
      ran_out_ = !done_ && std::chrono::steady_clock::now() >= until;
      close(fd_);
    });
  }
  ~FifoEnd() {
    done_ = true;
    server_.join();
  }
  // True once kStall has passed before the test was done with this end: then it was
  // closed, and a run that waited on it ended only by that.
  bool ran_out() const { return ran_out_; }

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> ran_out_{false};
  std::thread server_;
};

// For a FIFO opened for reading and writing (so it needs no reader to open, and a
// reader that goes away makes no write fail): gives `data`, then stays open and
// quiet, as an idle producer does, until the test is done or kStall has passed.
std::function<bool(int)> feeding(std::string data) {
  return [data = std::move(data), at = std::size_t{0}](int fd) mutable {
    if (at == data.size()) {
      std::this_thread::sleep_for(10ms);
      return true;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t put = write(fd, data.data() + at, data.size() - at);
      if (put > 0) at += static_cast<std::size_t>(put);
    }
    return true;
  };
}

// For a FIFO as the output: its reader takes the first bytes written and goes away, so
// that the writes after them fail.
bool taking_the_first_bytes(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  return !(poll(&p, 1, 50) > 0 && read(fd, buf, sizeof buf) > 0);
}

class Limits : public cli::CliTest, public ::testing::WithParamInterface<Program> {
 protected:
  testsupport::RunResult run_on(const std::string& in, const std::string& out, testsupport::Redirect redirect = {}) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), GetParam().params.begin(), GetParam().params.end());
    return testsupport::run(GetParam().path, args, dir.path(), redirect);
  }
};

// A failed write ends the run at once, though the reader waits for input that does
// not come: a little more than a block has arrived, then the pipe goes quiet.
TEST_P(Limits, AFailedWriteEndsTheRunWhileTheInputIsQuiet) {
  const std::string list = address_list(300 * 1024);
  struct Output {
    const char* name;
    bool linux_only;
  };
  // Wine maps /dev/full for a Windows program too; but a write to a FIFO whose reader
  // has gone blocks there, so that case is for Linux alone.
  for (const Output out : {Output{"/dev/full", false}, Output{"gone.fifo", true}}) {
    if (out.linux_only && FILTERS_TEST_WINDOWS) continue;
    SCOPED_TRACE(out.name);
    std::remove((dir / "in.fifo").c_str());
    FifoEnd input(dir / "in.fifo", O_RDWR, feeding(list));
    std::remove((dir / "gone.fifo").c_str());
    std::optional<FifoEnd> reader;
    if (std::string(out.name) == "gone.fifo") reader.emplace(dir / "gone.fifo", O_RDONLY, taking_the_first_bytes);
    testsupport::Redirect redirect;
    redirect.ignore_sigpipe = true;  // the write fails, as under a parent that ignores SIGPIPE
    const auto r = run_on("in.fifo", out.name, redirect);
    EXPECT_FALSE(input.ran_out()) << "the run waited for the quiet input";
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_write(out.name), r.output);
  }
#ifdef FAULT_INJECTION_PATH
  // A write in the middle of the output fails, the disk full after 100000 bytes.
  FifoEnd input(dir / "mid.fifo", O_RDWR, feeding(list));
  testsupport::Redirect redirect;
  redirect.environment = {{"LD_PRELOAD", FAULT_INJECTION_PATH}, {"FAULT_WRITE_FAILS_AFTER", "100000"},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  const auto r = run_on("mid.fifo", "out.txt", redirect);
  EXPECT_FALSE(input.ran_out()) << "the run waited for the quiet input";
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_write("out.txt"), r.output);
  EXPECT_LE(read_file(dir / "out.txt").size(), 100000u);
#endif
}

constexpr long kMiB = 1024;  // in KiB, as ulimit -v counts

// Under any address-space limit a run gives the exact output, or, with too little for
// even one block, the memory message and status 1, never the message for a file that
// cannot be opened, and never an abort. Opening the files takes no memory, so a run
// short of it has always created its output, and leaves it empty. Once a level
// suffices, every higher one does: memory taken for speed is only ever a bonus.
TEST_P(Limits, UnderAnyMemoryLimitTheOutputIsExactOrTheRunSaysSo) {
#if FILTERS_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than the programs";
#endif
  if (!testsupport::launcher().empty()) GTEST_SKIP() << "the programs run under a launcher";
  write_file(dir / "small.csv", address_list(2000));
  write_file(dir / "large.csv", address_list(3 * 1024 * 1024));
  auto limited = [&](const std::string& in, long kib, unsigned processors) {
    testsupport::Redirect redirect;
    redirect.address_space_kib = kib;
    redirect.processors = processors;
    write_file(dir / "out.txt", "old text\r\n");
    return run_on(in, "out.txt", redirect);
  };
  // The least address space in which the program starts at all: it shows its usage
  // screen there. Less than that, and the system's loader cannot map it.
  long low = 1 * kMiB;
  long high = 256 * kMiB;
  while (high - low > 16) {
    const long mid = (low + high) / 2;
    testsupport::Redirect redirect;
    redirect.address_space_kib = mid;
    (testsupport::run(GetParam().path, {}, dir.path(), redirect).status == 1 ? high : low) = mid;
  }
  const long starts = high;
  bool seen_no_memory = false;
  std::vector<long> levels;
  // Finely at first, where the first block's memory is had or not.
  for (long kib = starts; kib < starts + kMiB; kib += 16) levels.push_back(kib);
  for (long kib = starts + kMiB; kib < starts + 2 * kMiB; kib += 64) levels.push_back(kib);
  for (long kib = starts + 2 * kMiB; kib < starts + 8 * kMiB; kib += kMiB / 2) levels.push_back(kib);
  for (const long kib : {48 * kMiB, 80 * kMiB, 160 * kMiB, 512 * kMiB}) levels.push_back(kib);
  for (const std::string in : {"small.csv", "large.csv"}) {
    run_on(in, "expected.txt");
    const std::string expected = read_file(dir / "expected.txt");
    const std::string no_memory = screens::message("入力ファイル ", in, " を処理するメモリが足りません");
    for (const unsigned processors : {1u, 0u}) {
      SCOPED_TRACE(in + (processors == 1 ? " on one processor" : " on all processors"));
      // Going up from there: no memory for a block, then the run succeeds.
      bool succeeded = false;
      for (const long kib : levels) {
        const auto r = limited(in, kib, processors);
        EXPECT_EQ(r.signal, 0) << "ended by a signal at " << kib << " KiB";
        if (r.status == 0) {
          EXPECT_TRUE(read_file(dir / "out.txt") == expected) << "wrong output at " << kib << " KiB";
          succeeded = true;
        } else {
          EXPECT_FALSE(succeeded) << "failed at " << kib << " KiB after a run with less succeeded";
          EXPECT_EQ(r.status, 1) << kib << " KiB";
          EXPECT_BYTES(no_memory, r.output) << kib << " KiB";
          EXPECT_EQ(read_file(dir / "out.txt"), "") << "the output was not left empty at " << kib << " KiB";
          seen_no_memory = true;
        }
      }
      EXPECT_TRUE(succeeded) << "no level was enough";
    }
  }
  EXPECT_TRUE(seen_no_memory) << "no level between opening the files and the first block";
}

// An address list of about `size` bytes whose lines take every way through a block:
// runs of lines that end in CR LF, lines that end in LF alone or in CR CR LF, and now
// and then a line of some 10000 bytes with CRs inside, cut into chunks where it lies.
std::string mixed_list(std::size_t size) {
  std::string list;
  for (std::size_t k = 0; list.size() < size; ++k) {
    const std::string line = "2," + std::to_string(k % 7) + ",\"\x93\x8c\x8b\x9e\x93\x73\",\"\xB6\xDE\xB0\xC3 " +
                             std::to_string(k) + "\"";
    if (k % 97 == 0) {
      std::string long_line;
      while (long_line.size() < 10000) long_line += line + (long_line.size() % 3 == 0 ? "\r" : "");
      list += long_line + "\r\n";
    } else {
      list += line + (k % 5 == 0 ? "\n" : k % 11 == 0 ? "\r\r\n" : "\r\n");
    }
  }
  return list;
}

// Under the small stack limits (ulimit -s) at which cat runs a run gives the exact
// output: the programs keep no buffer of kilobytes on the stack, and the threads they
// start take a stack of their own choosing rather than one sized by the limit.
TEST_P(Limits, UnderAnyStackLimitThatCatRunsUnderTheOutputIsExact) {
#if FILTERS_SANITIZED
  GTEST_SKIP() << "the sanitizers' frames are far larger than the programs' own";
#endif
  if (!testsupport::launcher().empty()) GTEST_SKIP() << "the programs run under a launcher, which takes the stack limit";
  write_file(dir / "small.csv", mixed_list(3000));
  write_file(dir / "large.csv", mixed_list(3 * 1024 * 1024));
  for (const std::string in : {"small.csv", "large.csv"}) {
    run_on(in, "expected.txt");
    const std::string expected = read_file(dir / "expected.txt");
    for (const unsigned processors : {1u, 0u}) {
      for (const long kib : {16, 20, 24, 32}) {
        SCOPED_TRACE(in + " at " + std::to_string(kib) + " KiB" +
                     (processors == 1 ? " on one processor" : " on all processors"));
        testsupport::Redirect redirect;
        redirect.stack_kib = kib;
        redirect.processors = processors;
        std::remove((dir / "out.txt").c_str());
        const auto r = run_on(in, "out.txt", redirect);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir / "out.txt") == expected) << "wrong output";
      }
    }
  }
}

// One row for every program of programs.txt, in its order.
const std::vector<Program>& programs() {
  static const std::vector<Program> rows = {
      {"KAZE_CVT", cli::kKazeCvt, {"4"}},
      {"PGLN_PUT", cli::kPglnPut, {"1", "1"}},
      {"PGLN_CUT", cli::kPglnCut, {}},
      {"HEAD_CUT", cli::kHeadCut, {}},
  };
  return rows;
}

TEST(LimitsTable, HasARowForEveryProgram) {
  std::vector<std::string> names;
  for (const Program& p : programs()) names.emplace_back(p.name);
  EXPECT_TRUE(cli::names_every_program(names));
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Limits, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
