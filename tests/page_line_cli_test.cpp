// PGLN_PUT and PGLN_CUT run as a user runs them: every line gets its page and line
// numbers from the start numbers on, runs of whole lines as single lines, a file
// rewritten while it is read keeps its lines whole, invalid start numbers are refused
// before any file is touched; the two leading fields go again, and PGLN_CUT gives back
// what PGLN_PUT numbered. The text-mode rules and long lines are in
// text_mode_cli_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "cli.h"
#include "screens.h"

namespace {

using namespace std::string_literals;
using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;

const std::string kPageError = screens::error_block("ページ指定が不正です（１から２０００まで）");
const std::string kLineError = screens::error_block("行指定が不正です（１から２まで）");

class PglnPut : public cli::CliTest {
 protected:
  std::string number(const std::string& input, const std::string& page, const std::string& line) {
    return filter(cli::kPglnPut, input, {page, line});
  }
};

TEST_F(PglnPut, NumbersEveryLineTwoToAPage) {
  EXPECT_BYTES("1,1,A\r\n1,2,B\r\n2,1,C\r\n"s, number("A\r\nB\r\nC\r\n", "1", "1"));
  EXPECT_BYTES("2000,2,A\r\n2001,1,B\r\n"s, number("A\r\nB\r\n", "2000", "2"));
  // Start numbers are read like the original: sign, leading zeros, trailing junk.
  EXPECT_BYTES("7,1,A"s, number("A", "+7", "1"));
  EXPECT_BYTES("7,2,A"s, number("A", "007", " 2"));
  EXPECT_BYTES("12,1,A"s, number("A", "12abc", "1.9"));
  EXPECT_BYTES("3,1,A"s, number("A", "3.5", "1"));
}

// Lines of a file, each with a CR LF, past the first 64 bytes: the way most files are
// taken, many whole lines at once. Empty lines and lines with fewer than two commas
// among them.
const std::vector<std::string> kMixedLines = {
    "1,1,\"100-0001\",\"\x93\x8c\x8b\x9e\x93\x73\"", "1,2,", "", "no commas at all here", "one,comma",
    "2,1,\x95\x5c,x", "", "", "2,2,last but one", "3,1," + std::string(70, 'z'), "3,2,\x82\xa0"};

std::string crlf_lines(const std::vector<std::string>& lines, int copies) {
  std::string text;
  for (int i = 0; i < copies; ++i) {
    for (const std::string& line : lines) text += line + "\r\n";
  }
  return text;
}

TEST_F(PglnPut, NumbersRunsOfWholeLines) {
  std::string expected;
  std::uint64_t page = 7;
  unsigned line = 2;
  for (int i = 0; i < 40; ++i) {
    for (const std::string& text : kMixedLines) {
      expected += std::to_string(page) + "," + std::to_string(line) + "," + text + "\r\n";
      if (++line == 3) {
        line = 1;
        ++page;
      }
    }
  }
  EXPECT_BYTES(expected, number(crlf_lines(kMixedLines, 40), "7", "2"));
}

// A file rewritten in place while it is numbered, by another program that writes two
// contents in turn whose lines differ in length: on one processor, two or all, the
// numbers run on without a gap, and no line is cut in two and numbered twice. (Where
// one read sees the old content and the next the new one, the line that spans them
// is part of each, as when any program reads a file that changes; it is still one
// line with its own number.)
TEST_F(PglnPut, AFileRewrittenWhileItIsNumberedKeepsItsLinesWhole) {
  constexpr std::size_t kSize = 24 * 1024 * 1024;
  const std::string contents[2] = {testsupport::lines_of('a', 7, kSize), testsupport::lines_of('b', 13, kSize)};
  const std::string path = dir / "in.txt";
  write_file(path, contents[0]);
  struct Rewriter {
    std::atomic<bool> done{false};
    std::thread thread;
    ~Rewriter() {
      done = true;
      thread.join();
    }
  } rewriter;
  rewriter.thread = std::thread([&] {
    for (unsigned turn = 1; !rewriter.done; ++turn) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.write(contents[turn % 2].data(), static_cast<std::streamsize>(kSize));
    }
  });
  // Where every memory access is watched, one round of each takes as long as three.
  constexpr int kRounds = FILTERS_THREAD_SANITIZED ? 1 : 3;
  for (const unsigned processors : {1u, 2u, 0u}) {
    for (int round = 0; round < kRounds; ++round) {
      testsupport::Redirect redirect;
      redirect.processors = processors;
      const auto r = testsupport::run(cli::kPglnPut, {"in.txt", "out.txt", "1", "1"}, dir.path(), redirect);
      ASSERT_EQ(r.status, 0);
      const std::string out = read_file(dir / "out.txt");
      std::uint64_t n = 0;
      for (std::size_t at = 0; at < out.size(); ++n) {
        const std::size_t end = out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the last line has no line end";
        const std::string line = out.substr(at, end - at);
        const std::string numbers = std::to_string(n / 2 + 1) + "," + std::to_string(n % 2 + 1) + ",";
        ASSERT_TRUE(line.compare(0, numbers.size(), numbers) == 0 &&
                    line.find_first_not_of("ab", numbers.size()) == std::string::npos)
            << "line " << n << " on " << processors << " processors (0: all): " << line.substr(0, 200);
        at = end + 2;
      }
      EXPECT_GT(n, kSize / 160);
    }
  }
}

TEST_F(PglnPut, InvalidStartNumbersAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    std::string page, line;
    const std::string& block;
  };
  const std::vector<Case> cases = {
      {"0", "1", kPageError},     {"2001", "1", kPageError},   {"-3", "1", kPageError},
      {"abc", "1", kPageError},   {"\x82\x50", "1", kPageError}, {"65537", "1", kPageError},
      {std::string(20, '9'), "1", kPageError}, {"3000", "9", kPageError},  {"", "1", kPageError},
      {"1", "0", kLineError},     {"1", "3", kLineError},      {"2000", "65538", kLineError},
      {"1", "-" + std::string(20, '9'), kLineError},           {"1", "", kLineError},
  };
  write_file(dir / "in.txt", "A\r\n");
  write_file(dir / "kept.txt", "old");
  for (const Case& c : cases) {
    for (const std::string out : {"kept.txt", "new.txt", "in.txt"}) {
      const auto r = run(cli::kPglnPut, {"in.txt", out, c.page, c.line});
      EXPECT_EQ(r.status, 1);
      EXPECT_BYTES(c.block, r.output) << "page '" << c.page << "' line '" << c.line << "'";
    }
  }
  EXPECT_EQ(read_file(dir / "kept.txt"), "old");
  EXPECT_EQ(read_file(dir / "in.txt"), "A\r\n");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  // A missing input with a wrong page: the numbers come first.
  const auto r = run(cli::kPglnPut, {"missing.txt", "new.txt", "0", "1"});
  EXPECT_BYTES(kPageError, r.output);
}

class PglnCut : public cli::CliTest {};

TEST_F(PglnCut, RemovesTheTwoLeadingFields) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"1,1,ABC\r\n12,2,X,Y\r\n", "ABC\r\nX,Y\r\n"},
      {"\x82\x50,\x82\x51,A\n", "\x82\x50\x82\x51" "A\r\n"},
      {"\xB1,\xB2,\xB3\n", "\xB3\r\n"},
      {"\x81\x43\x81\x43" "A\n" "1,1,B\n", "\x81\x43\x81\x43" "B\r\n"},
      {"ABC\n1,1\n1,2,Z\n", "Z\r\n"},
      {"\x82\xA0\n1,1,B\n", "\x82\xA0" "B\r\n"},
      {"A\x82\n", "\x82\r\n"},
      {"1,1,\n", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_BYTES(c.out, filter(cli::kPglnCut, c.in)) << "from " << testsupport::hex(c.in);
}

// The rule, one line at a time: the single-byte characters up to and including the
// second comma go, its line end too when there are fewer than two.
std::string strip_model(const std::string& line) {
  std::string out;
  int commas = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < line.size()) {
      out += line.substr(i++, 2);
    } else if (commas == 2) {
      out += line[i];
    } else if (c == ',') {
      ++commas;
    }
  }
  return commas == 2 ? out + "\r\n" : out;
}

TEST_F(PglnCut, StripsRunsOfWholeLines) {
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    for (const std::string& line : kMixedLines) expected += strip_model(line);
  }
  EXPECT_BYTES(expected, filter(cli::kPglnCut, crlf_lines(kMixedLines, 40)));
}

// Lines without the two fields lose every single-byte character, their line ends
// too, so a whole block of the input can come to a single byte: the "z" after the
// second comma of a long line's first chunk. Over several blocks, as the threads
// share them, that byte is written like any other block's output.
TEST_F(PglnCut, ABlockThatComesToOneByteIsWritten) {
  std::string input = std::string(4091, 'x') + ",y,z" + std::string(3000, 'x') + "\r\n";
  while (input.size() < 1200000) input += "no fields here\r\n";
  input += "1,1,end\r\n";
  EXPECT_BYTES("zend\r\n"s, filter(cli::kPglnCut, input));
}

TEST_F(PglnCut, GivesBackWhatPglnPutNumbered) {
  for (const std::string& list : {read_file(SAMPLES_DIR "/address.csv"), "A\r\nB\nC"s, std::string(4090, 'y') + "\r\nZ"}) {
    write_file(dir / "list.csv", list);
    ASSERT_EQ(run(cli::kPglnPut, {"list.csv", "numbered.csv", "1", "2"}).status, 0);
    ASSERT_EQ(run(cli::kPglnCut, {"numbered.csv", "back.csv"}).status, 0);
    std::string crlf;  // what goes in, with every line ended by CR LF
    for (const char c : list) {
      if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
      crlf += c;
    }
    EXPECT_BYTES(crlf, read_file(dir / "back.csv"));
  }
}

}  // namespace
