// The output block's own rules: text under the text-mode rule, and in checked builds
// a stop at the first write past the room a job asked for.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "output_block.h"
#include "string_source.h"
#include "support.h"

namespace {

// Texts of awkward lengths, short and as long as a chunk and more, LFs anywhere,
// many or few: each LF becomes CR LF and nothing else changes, whatever the position
// of the LF in a group of 16 bytes.
TEST(OutputBlock, WritesEveryLfAsCrLfAndNothingElse) {
  std::mt19937 rng(16);
  for (int round = 0; round < 300; ++round) {
    std::string text(round % 4 == 0 ? rng() % 5000 : rng() % 100, 'x');
    const unsigned spread = round % 3 == 0 ? 400 : 8;
    for (char& c : text) {
      const unsigned pick = static_cast<unsigned>(rng() % spread);
      c = pick == 0 ? '\n' : pick == 1 ? '\r' : pick == 2 ? '\0' : static_cast<char>('a' + rng() % 26);
    }
    const std::string expected = testsupport::text_mode(text);
    filter::OutputBlock out;
    out.reset(2 * text.size() + 2);
    out.write_bytes(reinterpret_cast<const unsigned char*>("<"), 1);
    out.write_text(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    out.write_bytes(reinterpret_cast<const unsigned char*>(">"), 1);
    ASSERT_BYTES("<" + expected + ">", testsupport::bytes_of(out)) << "round " << round;
  }
}

TEST(OutputBlock, StartsEmptyAgainAfterReset) {
  filter::OutputBlock out;
  out.reset(4);
  out.write_text(reinterpret_cast<const unsigned char*>("a\n"), 2);
  EXPECT_EQ(out.room(), 1u);
  out.reset(8);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(out.room(), 8u);
  out.commit(0);
  out.write_bytes(reinterpret_cast<const unsigned char*>("b"), 1);
  EXPECT_EQ(testsupport::bytes_of(out), "b");
}

#if FILTERS_CHECK_BOUNDS
TEST(OutputBlockDeathTest, AWritePastTheRoomStopsACheckedBuild) {
  const unsigned char text[] = "abc\n";
  EXPECT_DEATH(
      {
        filter::OutputBlock block;
        block.reset(4);  // the CR LF needs 5
        block.write_text(text, 4);
      },
      "write_text of 5 bytes with room for 4");
  EXPECT_DEATH(
      {
        filter::OutputBlock block;
        block.reset(3);
        block.write_bytes(text, 4);
      },
      "write_bytes");
  EXPECT_DEATH(
      {
        filter::OutputBlock block;
        block.reset(3);
        block.commit(4);
      },
      "commit");
}
#endif

}  // namespace
