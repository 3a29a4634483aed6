// The text-mode rules and the cut of long lines into chunks, as every program applies
// them, each as one table of cases: a CR LF and a lone LF both come out as CR LF, a
// lone CR goes, 0x1A ends the input, 0x00 is data; a line longer than 4095 bytes is
// handed to the job in chunks of 4095 (a double-byte character at the limit not cut
// in two), so each chunk is converted, numbered, stripped or dropped as a line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace {

using namespace std::string_literals;

struct Case {
  const char* what;
  std::string program;
  std::vector<std::string> params;  // after the two file names
  std::string input;
  std::string output;
};

class TextMode : public cli::CliTest {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_TRUE(testsupport::same_bytes(c.output, filter(c.program, c.input, c.params))) << c.what;
    }
  }
};

TEST_F(TextMode, LineEndsCrsAndTheEndOfFileMark) {
  check({
      {"KAZE_CVT 17: CR LF, LF, a lone CR, 0x1A", cli::kKazeCvt, {"17"},
       "ABC\r\nX,Y\nZ\rZ\r\nLAST\x1A" "AFTER\r\n", "abc\r\nx,y\r\nzz\r\nlast"},
      {"KAZE_CVT 4: nothing", cli::kKazeCvt, {"4"}, "", ""},
      {"KAZE_CVT 4: 0x1A first", cli::kKazeCvt, {"4"}, "\x1A" "ABC", ""},
      {"KAZE_CVT 17: 0x00 in single-byte and double-byte characters", cli::kKazeCvt, {"17"}, "A\0B\r\n\x82\0C"s,
       "a\0b\r\n\x82\0c"s},
      {"KAZE_CVT 4: a line end after converted characters", cli::kKazeCvt, {"4"}, "\" ,\r\n",
       "\x81\x68\x81\x40\x81\x43\r\n"},
      {"HEAD_CUT: LF, lone CRs, 0x1A", cli::kHeadCut, {}, "A\nB\rx\rC\x1Ax", "BxC"},
      {"PGLN_PUT: CR LF, LF, no line end", cli::kPglnPut, {"5", "2"}, "A\r\nB\nC", "5,2,A\r\n6,1,B\r\n6,2,C"},
      {"PGLN_PUT: empty lines keep their numbers", cli::kPglnPut, {"1", "1"}, "\r\n\n", "1,1,\r\n1,2,\r\n"},
      {"PGLN_PUT: 0x00", cli::kPglnPut, {"1", "1"}, "A\0B\r\nC"s, "1,1,A\0B\r\n1,2,C"s},
      {"PGLN_CUT: LF", cli::kPglnCut, {}, ",,A\n", "A\r\n"},
      {"PGLN_CUT: 0x00", cli::kPglnCut, {}, "1,1,A\0B\n1\0,2,C"s, "A\0B\r\nC"s},
      {"PGLN_CUT: nothing", cli::kPglnCut, {}, "", ""},
  });
}

TEST_F(TextMode, LongLinesAreCutIntoChunks) {
  const std::string full_a = "\x82\x81";
  std::string a5000, a4094;
  for (int i = 0; i < 5000; ++i) a5000 += full_a;
  for (int i = 0; i < 4094; ++i) a4094 += full_a;
  const std::string x5000(5000, 'x');
  const std::string x4095(4095, 'x');
  // A double-byte character at the chunk limit is not cut in two: its trail 0x41 is
  // not taken for an A (menu 4) nor lowered (menu 17).
  const std::string at_limit = std::string(4094, 'a') + "\x83\x41" + "B\r\n";
  check({
      // 4095 letters give 8190 bytes for the first chunk, written whole.
      {"KAZE_CVT 4: 5000 letters", cli::kKazeCvt, {"4"}, std::string(5000, 'a') + "\r\n", a5000 + "\r\n"},
      {"KAZE_CVT 4: a lead byte at the limit", cli::kKazeCvt, {"4"}, at_limit, a4094 + "\x83\x41\x82\x61\r\n"},
      {"KAZE_CVT 17: a lead byte at the limit", cli::kKazeCvt, {"17"}, at_limit,
       std::string(4094, 'a') + "\x83\x41" + "b\r\n"},
      {"PGLN_PUT: numbers for every chunk", cli::kPglnPut, {"1", "1"}, x5000 + "\r\nX\r\n",
       "1,1," + x5000.substr(0, 4095) + "1,2," + x5000.substr(4095) + "\r\n2,1,X\r\n"},
      {"PGLN_PUT: a line of 4095 bytes, its LF a chunk of its own", cli::kPglnPut, {"1", "1"}, x4095 + "\r\n",
       "1,1," + x4095 + "1,2,\r\n"},
      // Each chunk of a long line counts its commas afresh: the second chunk has none.
      {"PGLN_CUT: commas counted per chunk", cli::kPglnCut, {}, "1,1," + std::string(4996, 'x') + "\n",
       std::string(4091, 'x')},
      {"HEAD_CUT: a first line of 4095 bytes, its LF a chunk of its own", cli::kHeadCut, {},
       std::string(4095, 't') + "\r\nB\r\n", "\r\nB\r\n"},
      {"HEAD_CUT: a first line of 5000 bytes loses only its first 4095", cli::kHeadCut, {},
       std::string(5000, 't') + "\r\nB\r\n", std::string(905, 't') + "\r\nB\r\n"},
      {"HEAD_CUT: a second line of 5000 bytes is written whole", cli::kHeadCut, {},
       "A\r\n" + std::string(5000, 's') + "\r\n", std::string(5000, 's') + "\r\n"},
  });
}

}  // namespace
