// Fixed memory, shown. Asserted: every program reads address lists of 1, 16 and
// 256 MiB and a single line of 64 MiB without any LF, and gets each of those results
// right byte for byte. Its peak resident memory for the 256 MiB list and for the long
// line is at most its peak for the 1 MiB list plus the ring of blocks that the threads
// share (which so small an input may not fill), at most its peak for the 16 MiB list
// (or a 16 MiB line) plus the kernel's wander in counting it, and under 16 MiB. Files
// of nothing but short lines, on one processor, two and all, stay as close to an
// address list and give the same bytes on each. Both tables have a row for every
// program of programs.txt. The programs are started through
// peak_rss, so that the peak is theirs and not that of this test's own process before
// exec.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "menu.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The blocks in flight between the reader, the workers and the writer, input and
// output: at most 11 of about 260 KiB each, their output up to twice that.
constexpr long kRingKiB = 11 * 3 * 260;
// Linux counts a threaded process's resident pages per processor and adds them up
// now and then, so the peak it reports wanders by some hundreds of KiB from run to
// run. Anything that grew with the input would grow by far more: the big list has
// sixteen times the lines of the medium one.
constexpr long kToleranceKiB = 1024;

// One generated input: its bytes come piece by piece, never all at once.
using Pieces = std::function<bool(std::string&)>;  // false when there are no more

void write_pieces(const std::string& path, Pieces next) {
  std::ofstream out(path, std::ios::binary);
  std::string piece;
  while (next(piece)) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

// Compares the file with the pieces, reading it as it goes.
void expect_file(const std::string& path, Pieces next) {
  std::ifstream in(path, std::ios::binary);
  std::string piece, got;
  std::size_t offset = 0;
  while (next(piece)) {
    got.resize(piece.size());
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    got.resize(static_cast<std::size_t>(in.gcount()));
    ASSERT_EQ(got, piece) << path << " differs at or after byte " << offset;
    offset += piece.size();
  }
  EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << path << " is longer than it should be";
}

// An address line repeated to `size` bytes, and the line with a number `k` (0-based).
const std::string kLine = "1,1,\"100-0001\",\"\x93\x8c\x8b\x9e\x93\x73\",\"\xB6\xDE\xB0\xC3\xDE\xDD 3F\",\"User1@Example.CO.JP\"\r\n";

Pieces lines(std::size_t size, std::function<std::string(std::size_t)> line) {
  return [size, line, k = std::size_t{0}, done = std::size_t{0}](std::string& piece) mutable {
    if (done >= size) return false;
    piece.clear();
    for (; done < size && piece.size() < 64 * 1024; ++k) {
      const std::string l = line(k);
      piece += l;
      done += kLine.size();
    }
    return true;
  };
}

// `unit` over and over, to `size` bytes.
Pieces repeated(std::size_t size, const std::string& unit) {
  return [size, unit, done = std::size_t{0}](std::string& piece) mutable {
    if (done >= size) return false;
    piece.clear();
    while (done < size && piece.size() < 64 * 1024) {
      piece += unit;
      done += unit.size();
    }
    return true;
  };
}

// One line without LF, `size` bytes of "ABC," over and over, in chunks of 4095 bytes:
// each chunk goes through `chunk` (with its number) before it is compared.
Pieces long_line(std::size_t size, std::function<std::string(std::size_t, const std::string&)> chunk) {
  return [size, chunk, k = std::size_t{0}, done = std::size_t{0}](std::string& piece) mutable {
    if (done >= size) return false;
    piece.clear();
    while (done < size && piece.size() < 64 * 1024) {
      std::string c;
      for (std::size_t i = done; i < done + 4095 && i < size; ++i) c += "ABC,"[i % 4];
      done += c.size();
      piece += chunk(k++, c);
    }
    return true;
  };
}

std::string prefix(std::size_t k) { return std::to_string(1 + k / 2) + (k % 2 == 0 ? ",1," : ",2,"); }
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}
// PGLN_CUT's rule for a chunk of single bytes: everything up to its second comma goes.
std::string strip_fields(const std::string& c) {
  const std::size_t first = c.find(',');
  const std::size_t second = first == std::string::npos ? first : c.find(',', first + 1);
  return second == std::string::npos ? "" : c.substr(second + 1);
}

struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> params;
  std::function<std::string(std::size_t)> line;                             // output for line k
  std::function<std::string(std::size_t, const std::string&)> long_chunk;  // output for chunk k
};

// Every program on address lists and a long line, with what it makes of line k and
// of chunk k, in the order of programs.txt.
std::vector<Case> flat_cases() {
  return {
      {"KAZE_CVT", cli::kKazeCvt, {"17"},
       [](std::size_t) { return lower(kLine); },
       [](std::size_t, const std::string& c) { return lower(c); }},
      {"PGLN_PUT", cli::kPglnPut, {"1", "1"},
       [](std::size_t k) { return prefix(k) + kLine; },
       [](std::size_t k, const std::string& c) { return prefix(k) + c; }},
      {"PGLN_CUT", cli::kPglnCut, {},
       [](std::size_t) { return kLine.substr(4); },
       [](std::size_t, const std::string& c) { return strip_fields(c); }},
      {"HEAD_CUT", cli::kHeadCut, {},
       [](std::size_t k) { return k == 0 ? std::string() : kLine; },
       [](std::size_t k, const std::string& c) { return k == 0 ? std::string() : c; }},
  };
}

// Every program on files of short lines, in the order of programs.txt; KAZE_CVT with
// two menus that write two bytes for most single bytes (letters, digits, kana).
std::vector<Case> dense_cases() {
  return {
      {"KAZE_CVT 4", cli::kKazeCvt, {"4"}, {}, {}}, {"KAZE_CVT 6", cli::kKazeCvt, {"6"}, {}, {}},
      {"PGLN_PUT", cli::kPglnPut, {"1", "1"}, {}, {}}, {"PGLN_CUT", cli::kPglnCut, {}, {}, {}},
      {"HEAD_CUT", cli::kHeadCut, {}, {}, {}},
  };
}

// The program of each row (the first word of its name), once each.
std::vector<std::string> programs_of(const std::vector<Case>& cases) {
  std::vector<std::string> names;
  for (const Case& c : cases) {
    const std::string name = c.name;
    const std::string program = name.substr(0, name.find(' '));
    if (names.empty() || names.back() != program) names.push_back(program);
  }
  return names;
}

TEST(MemoryTables, HaveARowForEveryProgram) {
  EXPECT_TRUE(cli::names_every_program(programs_of(flat_cases()))) << "the address lists";
  EXPECT_TRUE(cli::names_every_program(programs_of(dense_cases()))) << "the short lines";
  // The KAZE_CVT rows of short lines stand for the menus that write the most for a
  // byte: the table must still say so.
  for (const Case& c : dense_cases()) {
    if (c.program != cli::kKazeCvt) continue;
    const charconv::Menu* menu = charconv::find_menu(c.params.at(0));
    ASSERT_NE(menu, nullptr) << c.name;
    EXPECT_EQ(charconv::longest_result(*menu, 1), charconv::longest_result(1)) << c.name;
  }
}

class FixedMemory : public cli::CliTest {
 protected:
  // Runs the program through peak_rss, on the first `processors` processors (0: all);
  // returns its peak resident memory in KiB.
  long peak_kib(const Case& c, const std::string& in, const std::string& out, unsigned processors = 0) {
    std::vector<std::string> args = {c.program, in, out};
    args.insert(args.end(), c.params.begin(), c.params.end());
    testsupport::Redirect redirect;
    redirect.processors = processors;
    const testsupport::RunResult r = testsupport::run(PEAK_RSS_PATH, args, dir.path(), redirect);
    std::istringstream fields(r.output);
    double wall = 0;
    long kib = 0;
    int status = -1;
    fields >> wall >> kib >> status;
    EXPECT_EQ(status, 0) << c.name << " on " << in;
    return kib;
  }
};

TEST_F(FixedMemory, EveryProgramStaysFlatFromOneMegabyteToHundredsOfThem) {
#if FILTERS_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory makes resident sizes meaningless";
#endif
  if (!testsupport::launcher().empty()) GTEST_SKIP() << "the programs run under a launcher";
  const std::vector<Case> cases = flat_cases();
  const std::string small = dir / "small.csv", medium = dir / "medium.csv", big = dir / "big.csv",
                    short_line = dir / "short_line.txt", line = dir / "line.txt", out = dir / "out.txt";
  write_pieces(small, lines(1 * kMiB, [](std::size_t) { return kLine; }));
  write_pieces(medium, lines(16 * kMiB, [](std::size_t) { return kLine; }));
  write_pieces(big, lines(256 * kMiB, [](std::size_t) { return kLine; }));
  write_pieces(short_line, long_line(16 * kMiB, [](std::size_t, const std::string& c) { return c; }));
  write_pieces(line, long_line(64 * kMiB, [](std::size_t, const std::string& c) { return c; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long small_kib = peak_kib(c, small, out);
    expect_file(out, lines(1 * kMiB, c.line));
    const long medium_kib = peak_kib(c, medium, out);
    expect_file(out, lines(16 * kMiB, c.line));
    const long big_kib = peak_kib(c, big, out);
    expect_file(out, lines(256 * kMiB, c.line));
    const long short_line_kib = peak_kib(c, short_line, out);
    const long line_kib = peak_kib(c, line, out);
    expect_file(out, long_line(64 * kMiB, c.long_chunk));
    EXPECT_GT(small_kib, 0);
    // A small input may not fill the ring of blocks that the threads share; past it,
    // nothing grows with the input.
    EXPECT_LE(big_kib, small_kib + kRingKiB);
    EXPECT_LE(line_kib, small_kib + kRingKiB);
    EXPECT_LE(big_kib, medium_kib + kToleranceKiB);
    EXPECT_LE(line_kib, short_line_kib + kToleranceKiB);
    EXPECT_LE(big_kib, 16 * 1024) << "more than 16 MiB resident";
    std::remove(out.c_str());
  }
}

// Memory does not follow the number of lines either: files of nothing but short
// lines, which make the most chunks and the most output per byte (PGLN_PUT's fields,
// the doubling menus), fill every block's output room where an address list fills
// part of it, and take no more than that fixed ring beyond an address list, on one
// processor, two and all; and every processor count gives the same bytes.
TEST_F(FixedMemory, DenseShortLinesStayWithinTheFixedRing) {
#if FILTERS_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory makes resident sizes meaningless";
#endif
  if (!testsupport::launcher().empty()) GTEST_SKIP() << "the programs run under a launcher";
  const std::vector<Case> cases = dense_cases();
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"empty LF lines", "\n"},           {"empty CR LF lines", "\r\n"}, {"one-byte lines", "a\n"},
      {"one-byte CR LF lines", ",\r\n"}, {"lone CRs", "\r"},            {"postal codes", "1000001\r\n"},
  };
  const std::string list = dir / "list.csv", in = dir / "in.txt", out = dir / "out.txt", alone = dir / "alone.txt";
  write_pieces(list, lines(8 * kMiB, [](std::size_t) { return kLine; }));
  for (const Case& c : cases) {
    const long list_kib = peak_kib(c, list, out);
    for (const auto& [shape, line] : shapes) {
      SCOPED_TRACE(std::string(c.name) + " on " + shape);
      write_pieces(in, repeated(8 * kMiB, line));
      peak_kib(c, in, alone, 1);
      const std::string expected = testsupport::read_file(alone);
      for (const unsigned processors : {1u, 2u, 0u}) {
        const long kib = peak_kib(c, in, out, processors);
        EXPECT_LE(kib, list_kib + (processors == 1 ? kToleranceKiB : kRingKiB)) << "on " << processors << " processors (0: all)";
        EXPECT_LE(kib, 16 * 1024) << "more than 16 MiB resident";
        EXPECT_TRUE(testsupport::read_file(out) == expected) << "on " << processors << " processors (0: all)";
      }
    }
  }
}

}  // namespace
