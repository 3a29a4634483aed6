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
