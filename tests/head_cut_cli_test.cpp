// HEAD_CUT run as a user runs it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace {

using namespace std::string_literals;

class HeadCut : public cli::CliTest {
 protected:
  std::string drop(const std::string& input) { return filter(cli::kHeadCut, input); }
};

TEST_F(HeadCut, DropsTheFirstLineChunk) {
  EXPECT_BYTES("B\r\nC\r\n"s, drop("A\r\nB\r\nC\r\n"));
  EXPECT_BYTES("BxC"s, drop("A\nB\rx\rC\x1Ax"));  // lone CRs go, 0x1A ends the input
  EXPECT_BYTES(""s, drop("title\r\n"));
  EXPECT_BYTES(""s, drop("title"));
  // A first line of 4095 bytes: its LF is a chunk of its own, and is written.
  EXPECT_BYTES("\r\nB\r\n"s, drop(std::string(4095, 't') + "\r\nB\r\n"));
  // A first line of 5000 bytes loses only its first 4095.
  EXPECT_BYTES(std::string(905, 't') + "\r\nB\r\n", drop(std::string(5000, 't') + "\r\nB\r\n"));
  // A second line of 5000 bytes is written whole.
  EXPECT_BYTES(std::string(5000, 's') + "\r\n", drop("A\r\n" + std::string(5000, 's') + "\r\n"));
}

TEST_F(HeadCut, WritesShortAndLongPiecesWhole) {
  // One byte after the title, and lines of 16 bytes and more that end in LF alone.
  EXPECT_BYTES("x"s, drop("title\r\nx"));
  std::string in = "title\n";
  std::string expected;
  for (const std::size_t size : {15u, 16u, 17u, 31u, 32u, 33u, 100u, 4094u}) {
    in += std::string(size, 'a') + "\n";
    expected += std::string(size, 'a') + "\r\n";
  }
  EXPECT_BYTES(expected, drop(in));
  // Runs of CR LF lines, empty ones among them.
  std::string crlf = "title\r\n";
  for (int i = 0; i < 200; ++i) crlf += (i % 3 == 0 ? "" : "line " + std::to_string(i)) + "\r\n";
  EXPECT_BYTES(crlf.substr(7), drop(crlf));
}

TEST_F(HeadCut, KeepsEveryLineAfterTheFirst) {
  std::string in = "\"郵便番号\",\"住所\"\r\n";
  std::string expected;
  for (int i = 0; i < 70000; ++i) {
    const std::string line = "\"" + std::to_string(i) + "\",\"x\"\r\n";
    in += line;
    expected += line;
  }
  EXPECT_EQ(drop(in), expected);
}

}  // namespace
