// A file past 4 GiB, as a regular file is read: at its places, by offsets that must
// reach the system whole. The input is sparse, a line of 4 GiB and a few thousand zero
// bytes (0x00 is data like any other byte) and then address lines with CR LF, which
// all lie past 4 GiB; the whole output is compared, byte for byte, with what the
// chunk rules give: the zero bytes as they are, and every line after them whole, with
// the number of its place in the whole file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
// The longest chunk: a line of more bytes arrives as chunks of this many.
constexpr std::uint64_t kChunk = 4095;
// The zero bytes before the lines, ended by a CR LF: not a whole number of chunks, so
// that the last of them shares its chunk with the line end.
constexpr std::uint64_t kZeros = k4GiB + 4000;
constexpr std::uint64_t kFullZeroChunks = kZeros / kChunk;
constexpr std::uint64_t kLastZeroChunk = kZeros % kChunk;
static_assert(kLastZeroChunk != 0);
// The chunks of the zero line: the full ones, and the rest with the LF.
constexpr std::uint64_t kZeroLineChunks = kFullZeroChunks + 1;

// Address lines with CR LF, each shorter than a chunk: some MiB of them, so that the
// part of the file past 4 GiB is several blocks of lines, read at their places.
std::vector<std::string> address_lines() {
  std::vector<std::string> lines;
  for (int k = 0; k < 40000; ++k) {
    lines.push_back(std::to_string(k % 7 + 1) + ",\"100-" + std::to_string(1000 + k % 9000) +
                    "\",\"\x93\x8c\x8b\x9e\x93\x73\",\"\xB6\xDE\xB0\xC3\xDE\xDD " + std::to_string(k) +
                    "F\",\"\x81\x40\x82\xA0\"\r\n");
  }
  return lines;
}

// Reads a file of any size from its start and matches it, piece by piece, against
// what is expected; tells where the first difference is.
class FileMatcher {
 public:
  explicit FileMatcher(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)), buffer_(kBuffer) {
    if (fd_ < 0) fail("cannot open the output");
  }
  ~FileMatcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileMatcher(const FileMatcher&) = delete;
  FileMatcher& operator=(const FileMatcher&) = delete;

  // The next bytes of the file are these.
  void expect(std::string_view bytes) {
    while (!bytes.empty() && !failure_) {
      const std::string_view got = next(bytes.size());
      if (got.empty()) return fail_at(0, bytes, got);
      if (std::memcmp(got.data(), bytes.data(), got.size()) != 0) {
        const auto parted = std::mismatch(got.begin(), got.end(), bytes.begin());
        return fail_at(static_cast<std::size_t>(parted.first - got.begin()), bytes, got);
      }
      bytes.remove_prefix(got.size());
    }
  }
  // The next n bytes of the file are 0x00.
  void expect_zeros(std::uint64_t n) {
    static const std::string kZeroBytes(kBuffer, '\0');
    while (n != 0 && !failure_) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kZeroBytes.size()));
      expect(std::string_view(kZeroBytes).substr(0, step));
      n -= step;
    }
  }
  // The file ends here, and matched all the way.
  ::testing::AssertionResult ends() {
    if (!failure_ && !next(1).empty()) fail("the output goes on after the expected end");
    if (failure_) return ::testing::AssertionFailure() << *failure_;
    return ::testing::AssertionSuccess() << at_ << " bytes as expected";
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  // Up to n of the file's next bytes, fewer when that many are not buffered; none at
  // its end.
  std::string_view next(std::size_t n) {
    if (head_ == tail_) {
      head_ = tail_ = 0;
      const ssize_t got = fd_ < 0 ? 0 : ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0) fail("cannot read the output");
      if (got <= 0) return {};
      tail_ = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min(n, tail_ - head_);
    const std::string_view bytes(buffer_.data() + head_, take);
    head_ += take;
    at_ += take;
    return bytes;
  }
  void fail(const std::string& what) {
    if (!failure_) failure_ = what + " (at byte " + std::to_string(at_) + ")";
  }
  // The bytes got part from the expected ones `common` bytes in.
  void fail_at(std::size_t common, std::string_view expected, std::string_view got) {
    const std::uint64_t where = at_ - got.size() + common;
    std::ostringstream text;
    text << "first difference at byte " << where << " of the output: expected "
         << testsupport::hex(expected.substr(common, 16)) << ", got "
         << (common < got.size() ? testsupport::hex(got.substr(common, 16)) : "the end");
    if (!failure_) failure_ = text.str();
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t at_ = 0;  // the bytes of the file taken so far
  std::optional<std::string> failure_;
};

class LargeFile : public cli::CliTest {
 protected:
  void SetUp() override {
    lines_ = address_lines();
    std::string text = "\r\n";  // the end of the line of zero bytes
    for (const std::string& line : lines_) text += line;
    // The zero bytes are a hole: only the text after them is written.
    const int fd = ::open((dir / "in.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::size_t put = 0;
    while (put < text.size()) {
      const long n = testsupport::write_at(fd, text.data() + put, text.size() - put, kZeros + put);
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
    const int error = errno;
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (put < text.size()) GTEST_SKIP() << "the file system keeps no file past 4 GiB here: " << std::strerror(error);
    ASSERT_TRUE(stated);
    ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), kZeros + text.size());
    // Where a file system stores the zero bytes after all, the run would write 8 GiB.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > k4GiB / 2) {
      GTEST_SKIP() << "the file system keeps no sparse files: the input took " << st.st_blocks * 512 << " bytes";
    }
  }

  // Why the runs over the whole file are left out here, or "" where they are made.
  // Each reads 4 GiB and writes as much. Where every memory access is watched
  // (ThreadSanitizer, valgrind) that takes minutes a program, and the threads do there
  // what they do with a shorter file: only the offsets are larger. Under qemu-user it
  // takes about a minute a program: a build whose size_t is as wide as a file offset
  // leaves them to the native legs, while a 32-bit build, where a size_t holds no
  // offset past 4 GiB, makes them, for that is what they are there to find. They need
  // room for the output too (over 4 GiB, two at once when they run in parallel).
  std::string whole_file_left_out() {
#if FILTERS_THREAD_SANITIZED
    return "4 GiB under ThreadSanitizer takes over two minutes a program";
#else
    if (!testsupport::launcher().empty() && !FILTERS_TEST_WINDOWS && sizeof(std::size_t) >= sizeof(std::uint64_t)) {
      return "4 GiB under the launcher (valgrind, qemu-user) takes minutes a program";
    }
    constexpr std::uint64_t kNeeded = std::uint64_t{10} << 30;
    if (testsupport::file_size_limit() < kNeeded) return "the file-size limit (ulimit -f) forbids a 4 GiB output";
    const std::uint64_t free = std::filesystem::space(dir.path()).available;
    if (free >= kNeeded) return "";
    return "only " + std::to_string(free / (1 << 20)) + " MiB free, not the 10 GiB the output needs";
#endif
  }

  // Runs the program on the sparse input; expects success and no message.
  void run_on_input(const std::string& program, const std::vector<std::string>& params = {}) {
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), params.begin(), params.end());
    const testsupport::RunResult r = run(program, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
  }

  std::vector<std::string> lines_;
};

// HEAD_CUT drops the first chunk, 4095 zero bytes, and writes the rest as it stands.
TEST_F(LargeFile, HeadCutKeepsEveryLinePast4GiB) {
  if (const std::string why = whole_file_left_out(); !why.empty()) GTEST_SKIP() << why;
  run_on_input(cli::kHeadCut);
  FileMatcher out(dir / "out.txt");
  out.expect_zeros(kZeros - kChunk);
  out.expect("\r\n");
  for (const std::string& line : lines_) out.expect(line);
  EXPECT_TRUE(out.ends());
}

// PGLN_PUT numbers every chunk by its place in the file: the zero line's chunks, and
// then the lines, each one chunk, over a million chunks in.
TEST_F(LargeFile, PglnPutNumbersEveryLinePast4GiBByItsPlace) {
  constexpr std::uint64_t kPage = 1999;
  constexpr std::uint64_t kLine = 2;
  if (const std::string why = whole_file_left_out(); !why.empty()) GTEST_SKIP() << why;
  run_on_input(cli::kPglnPut, {std::to_string(kPage), std::to_string(kLine)});
  auto prefix = [](std::uint64_t chunk) {
    const std::uint64_t lines_before = kLine - 1 + chunk;
    return std::to_string(kPage + lines_before / 2) + "," + std::to_string(lines_before % 2 + 1) + ",";
  };
  FileMatcher out(dir / "out.txt");
  for (std::uint64_t chunk = 0; chunk < kFullZeroChunks; ++chunk) {
    out.expect(prefix(chunk));
    out.expect_zeros(kChunk);
  }
  out.expect(prefix(kFullZeroChunks));
  out.expect_zeros(kLastZeroChunk);
  out.expect("\r\n");
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    out.expect(prefix(kZeroLineChunks + k));
    out.expect(lines_[k]);
  }
  EXPECT_TRUE(out.ends());
}

// Standard input that stands past 4 GiB in the file, as after a shell or an earlier
// command moved it there, is read from there at offsets past 4 GiB: the lines come
// out whole, and the output is small, so this needs no room on the disk.
TEST_F(LargeFile, StandardInputStandingPast4GiBIsReadFromThere) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no name for standard input";
  testsupport::Redirect redirect;
  redirect.input = "in.txt";
  redirect.input_offset = kZeros + 2;  // past the CR LF that ends the zero bytes
  for (const unsigned processors : {1u, 0u}) {
    redirect.processors = processors;
    const auto r = testsupport::run(cli::kPglnPut, {"/dev/stdin", "out.txt", "1", "1"}, dir.path(), redirect);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    std::string expected;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      expected += std::to_string(k / 2 + 1) + "," + std::to_string(k % 2 + 1) + "," + lines_[k];
    }
    EXPECT_TRUE(testsupport::same_bytes(expected, testsupport::read_file(dir / "out.txt")))
        << (processors == 1 ? "on one processor" : "on all processors");
  }
}

// A 0x1A past 4 GiB ends the input there, and standard input is left right after it,
// over 4 GiB into the file, for the next command of a group: where the input ends and
// where it is left are offsets past 4 GiB that must reach the system whole. Standard
// input stands past the zero bytes already, so only the lines are read.
TEST_F(LargeFile, StandardInputIsLeftRightAfterAnEndOfFileMarkPast4GiB) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no name for standard input";
  constexpr std::size_t kBefore = 20000;  // the lines before the mark, which takes the next one's first byte
  std::string before;
  std::string rest;
  for (std::size_t k = 0; k < lines_.size(); ++k) (k < kBefore ? before : rest) += lines_[k];
  rest.erase(0, 1);
  const int fd = ::open((dir / "in.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const long marked = testsupport::write_at(fd, "\x1A", 1, kZeros + 2 + before.size());
  ::close(fd);
  ASSERT_EQ(marked, 1);
  std::string headcut;  // every line before the mark but the first
  std::string numbered;
  for (std::size_t k = 0; k < kBefore; ++k) {
    if (k != 0) headcut += lines_[k];
    numbered += std::to_string(k / 2 + 1) + "," + std::to_string(k % 2 + 1) + "," + lines_[k];
  }
  struct Case {
    std::string program;
    std::string params;
    const std::string& expected;
  };
  const Case cases[] = {{cli::kHeadCut, "", headcut}, {cli::kPglnPut, " 1 1", numbered}};
  std::string launcher;
  for (const std::string& word : testsupport::launcher()) launcher += word + " ";
  testsupport::Redirect redirect;
  redirect.input = "in.txt";
  redirect.input_offset = kZeros + 2;  // past the CR LF that ends the zero bytes
  redirect.behind_launcher = false;    // the shell puts the launcher in itself
  for (const Case& c : cases) {
    for (const unsigned processors : {1u, 0u}) {
      SCOPED_TRACE(c.program + (processors == 1 ? " on one processor" : " on all processors"));
      redirect.processors = processors;
      const std::string script = launcher + "'" + c.program + "' /dev/stdin out.txt" + c.params + " && cat > rest.txt";
      const auto r = testsupport::run("/bin/sh", {"-c", script}, dir.path(), redirect);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, "");
      EXPECT_TRUE(testsupport::same_bytes(c.expected, testsupport::read_file(dir / "out.txt")));
      EXPECT_TRUE(testsupport::same_bytes(rest, testsupport::read_file(dir / "rest.txt")));
    }
  }
}

}  // namespace
