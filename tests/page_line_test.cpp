// PGLN_PUT's and PGLN_CUT's pure rules (pageline/page_line.h): a start number read
// from its leading digits, sign and spaces, and saturated rather than wrapped when it
// has too many; the numbered prefix, two lines to a page, as plain arithmetic gives it
// over many pages; stripping everything up to the second single-byte comma, the same
// for a line body as for its chunk, and undoing the numbering whatever the text; and
// the runs of whole lines stripped at every vector level as their lines are one by
// one. A level that this build or this processor lacks is skipped with its name.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "at_level.h"
#include "page_line.h"
#include "strip_runs.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using pageline::parse_start_number;

TEST(ParseStartNumber, ReadsLikeTheOriginal) {
  struct Case {
    std::string text;
    std::int64_t value;
  };
  const std::vector<Case> cases = {
      {"1", 1},          {"2000", 2000},   {"+7", 7},        {"007", 7},     {"12abc", 12},
      {"3.5", 3},        {"-3", -3},       {"0", 0},         {"", 0},        {"abc", 0},
      {"\x82\x50", 0},   {"+-1", 0},       {"- 1", 0},       {" \t\n\v\f\r5", 5},
      {"5 6", 5},        {"65537", 65537}, {"65538", 65538}, {"--2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_start_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseStartNumber, TooManyDigitsSaturateInsteadOfWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(parse_start_number(std::string(20, '9')), kMax);
  EXPECT_EQ(parse_start_number("-" + std::string(20, '9')), -kMax);
  EXPECT_EQ(parse_start_number("18446744073709551617"), kMax);  // 2^64 + 1 would wrap to 1
  EXPECT_EQ(parse_start_number("9223372036854775807"), kMax);
  EXPECT_EQ(parse_start_number("922337203685477580"), kMax / 10);
}

std::vector<std::string> numbers(std::uint64_t page, unsigned line, int count) {
  pageline::PagePrefix prefix(page, line);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(prefix.text());
    prefix.advance();
  }
  return out;
}

TEST(PageLine, CountsTwoLinesToAPage) {
  EXPECT_EQ(numbers(1, 1, 4), (std::vector<std::string>{"1,1,", "1,2,", "2,1,", "2,2,"}));
  EXPECT_EQ(numbers(5, 2, 3), (std::vector<std::string>{"5,2,", "6,1,", "6,2,"}));
  EXPECT_EQ(numbers(2000, 2, 2), (std::vector<std::string>{"2000,2,", "2001,1,"}));
  EXPECT_EQ(numbers(9, 2, 2), (std::vector<std::string>{"9,2,", "10,1,"}));
  EXPECT_EQ(numbers(1999, 1, 4), (std::vector<std::string>{"1999,1,", "1999,2,", "2000,1,", "2000,2,"}));
  EXPECT_EQ(numbers(99, 2, 2), (std::vector<std::string>{"99,2,", "100,1,"}));
  // The page never wraps: past the 64-bit maximum it simply has more digits.
  EXPECT_EQ(numbers(std::numeric_limits<std::uint64_t>::max(), 2, 2),
            (std::vector<std::string>{"18446744073709551615,2,", "18446744073709551616,1,"}));
}

TEST(PageLine, CountsLikeArithmeticOverManyPages) {
  pageline::PagePrefix prefix(1, 1);
  for (std::uint64_t k = 0; k < 250000; ++k) {
    const std::string expected = std::to_string(1 + k / 2) + (k % 2 == 0 ? ",1," : ",2,");
    ASSERT_EQ(prefix.text(), expected);
    prefix.advance();
  }
}

std::string strip(const std::string& in) {
  std::vector<unsigned char> out(in.size() + 1, 0xEE);
  const std::size_t n = pageline::strip_page_line(out.data(), reinterpret_cast<const unsigned char*>(in.data()), in.size());
  EXPECT_LE(n, in.size());
  EXPECT_EQ(out[in.size()], 0xEE) << "wrote past the destination";
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(StripPageLine, DropsSingleBytesUpToTheSecondComma) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"1,1,ABC\n", "ABC\n"},
      {"12,2,X,Y\n", "X,Y\n"},
      {",,A\n", "A\n"},
      {"\x82\x50,\x82\x51,A\n", "\x82\x50\x82\x51" "A\n"},  // full-width digits stay
      {"\xB1,\xB2,\xB3\n", "\xB3\n"},                         // half-width kana go
      {"\x81\x43\x81\x43" "A\n", "\x81\x43\x81\x43"},         // full-width commas do not count
      {"ABC\n", ""},
      {"1,1\n", ""},
      {"\x82\xA0\n", "\x82\xA0"},
      {"A\x82\n", "\x82\n"},  // LF kept as the trail of a lead byte
      {"1,1,\n", "\n"},
      {"1,\x82", "\x82"},  // lead byte at the end stays alone
      {"1\0,2,\0X\n"s, "\0X\n"s},  // 0x00 dropped in the fields, copied after them
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_BYTES(c.out, strip(c.in)) << "from " << testsupport::hex(c.in);
}

// A line whose line end is handled apart strips to what its chunk strips to.
TEST(StripPageLine, LineBodiesStripLikeTheirChunks) {
  std::mt19937_64 rng(17);
  const std::string alphabet = "\x81\x82,,A1";
  for (int round = 0; round < 5000; ++round) {
    std::string body;
    for (auto i = static_cast<std::size_t>(rng() % 12); i > 0; --i) body += alphabet[static_cast<std::size_t>(rng() % alphabet.size())];
    std::vector<unsigned char> out(body.size() + 1);
    bool keeps = false;
    const std::size_t n = pageline::strip_line_body(out.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size(), keeps);
    const std::string got = std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)) + (keeps ? "\n" : "");
    ASSERT_BYTES(strip(body + "\n"), got) << testsupport::hex(body);
  }
}

// A numbered line that fits in one chunk strips back to its text, whatever the text.
TEST(StripPageLine, UndoesNumberingForAnyText) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const auto len = static_cast<std::size_t>(rng() % 200);
    for (std::size_t i = 0; i < len; ++i) text += static_cast<char>(rng() % 4 ? rng() % 256 : ',');
    const pageline::PagePrefix prefix(1 + rng() % 100000, static_cast<unsigned>(1 + rng() % 2));
    const std::string numbered = std::string(prefix.text()) + text;
    ASSERT_BYTES(text, strip(numbered));
  }
}

// PGLN_CUT's runs of whole lines at every vector level write what its lines write one
// by one through the chunk path: with the second comma, a lone lead byte and a comma
// that is a trail at every place around the end of a vector, and on bodies of every
// length from empty to a chunk.
class StripAtLevel : public testsupport::AtLevel {};

TEST_P(StripAtLevel, RunsStripAsTheirLinesDo) {
  std::mt19937_64 rng(64);
  const std::string pieces[] = {",", "\x81,", "\x81", "\x82\xA0", "A", "\xE0\x40", "1,2,"};
  for (int round = 0; round < 1500; ++round) {
    std::string run;
    for (auto line = static_cast<std::size_t>(1 + rng() % 30); line > 0; --line) {
      const auto length = static_cast<std::size_t>(rng() % 4 == 0 ? rng() % filter::kChunkLimit : 50 + rng() % 30);
      std::string body(length, 'x');
      for (std::size_t k = rng() % 4; k > 0 && length > 0; --k) {
        const std::string& piece = pieces[rng() % std::size(pieces)];
        body.replace(static_cast<std::size_t>(rng() % length), 0, piece);
      }
      body.resize(std::min(body.size(), filter::kChunkLimit - 1));
      run += body + "\r\n";
    }
    ASSERT_BYTES(testsupport::strip_run(run, true), testsupport::strip_run(run, false))
        << "round " << round;
  }
}

// Lines shorter than a vector, many to 64 bytes (a numbered list of postal codes):
// numbered lines, and lines whose fields a kernel cannot take from their commas alone.
TEST_P(StripAtLevel, RunsOfShortLinesStripAsTheirLinesDo) {
  std::mt19937_64 rng(17);
  const std::string bodies[] = {"1,1,1234567", "12,2,", "3,1,\x81\x40,x", "", ",", "1,2", "1,2,\x81", "\x81",
                                "\x81,1,2,x", "1,\x81,,y", "4,\x82,\x82,z", ",,", "7,1,,,", "123456,2,0"};
  for (int round = 0; round < 3000; ++round) {
    std::string run;
    for (auto line = static_cast<std::size_t>(1 + rng() % 40); line > 0; --line) {
      if (rng() % 8 == 0) {
        run += bodies[static_cast<std::size_t>(rng() % std::size(bodies))];
        run += std::string(static_cast<std::size_t>(rng() % 90), 'q');
      } else {
        run += bodies[static_cast<std::size_t>(rng() % 3)];
      }
      run += "\r\n";
    }
    ASSERT_BYTES(testsupport::strip_run(run, true), testsupport::strip_run(run, false))
        << "round " << round << ": " << testsupport::hex(run);
  }
}

// The first comma or lead byte of a line after every number of single bytes up to
// three words, and a line with neither, of every such length, before a line that starts
// with one: the bytes of the next line must not count for the line before it.
TEST_P(StripAtLevel, FirstCommaOrLeadAfterEveryNumberOfSingleBytes) {
  const std::string marks[] = {",", "\x81\x40", "\xE0", "1,2,x"};
  for (std::size_t plain = 0; plain <= 24; ++plain) {
    for (const std::string& mark : marks) {
      std::string run;
      run += std::string(plain, 'q') + mark + "\r\n";
      run += std::string(plain, 'q') + "\r\n";
      run += mark + std::string(plain, 'q') + "\r\n";
      run += std::string(plain, '7') + "\r\n";
      ASSERT_EQ(testsupport::hex(testsupport::strip_run(run, true)), testsupport::hex(testsupport::strip_run(run, false)))
          << testsupport::hex(run);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, StripAtLevel, testing::ValuesIn(kernels::kVectorLevels), testsupport::level_test_name);

}  // namespace
