// The line kernels (filter/kernels/kernel_table.h) at every vector level against a model of
// what they find, written here the plain way: on lines of every shape, lone CRs and
// LFs, 0x1A, lines about as long as a chunk, and any bytes. A level that this build or
// this processor lacks is skipped with its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "at_level.h"
#include "chunk_rule.h"
#include "kernel_table.h"
#include "vector_level.h"

namespace {

using kernels::VectorLevel;

// The run of raw lines as raw_run defines it: the lines that end before the 64-byte
// block where the first thing that is not a raw line shows (a 0x1A, an LF without its
// CR, a CR without its LF, or the byte that makes a line longer than a chunk), and
// within the whole blocks.
std::size_t model_raw_run(const std::vector<unsigned char>& t, std::size_t& lines) {
  const std::size_t blocks = t.size() / 64 * 64;
  std::size_t bad = blocks;
  for (std::size_t k = 0; k < blocks && bad == blocks; ++k) {
    if (t[k] == 0x1A || (t[k] == 0x0A && (k == 0 || t[k - 1] != 0x0D))) bad = k;
    // A CR shows as one without its LF at the byte after it.
    if (k != 0 && t[k - 1] == 0x0D && t[k] != 0x0A) bad = k;
  }
  std::size_t start = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k - start >= filter::kChunkLimit + 1 && k < bad) bad = k;
    if (t[k] == 0x0A) start = k + 1;
  }
  const std::size_t limit = bad / 64 * 64;
  std::size_t run = 0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < limit; ++k) {
    if (t[k] == 0x0A) {
      run = k + 1;
      ++count;
    }
  }
  lines += count;
  return run;
}

std::vector<std::uint32_t> model_line_ends(const std::vector<unsigned char>& t, std::size_t max) {
  std::vector<std::uint32_t> ends;
  for (std::size_t k = 0; k < t.size() && ends.size() < max; ++k) {
    if (t[k] == 0x0A) ends.push_back(static_cast<std::uint32_t>(k + 1));
  }
  return ends;
}

// Lines ending in CR LF of lengths around 64 and around a chunk, now and then a lone
// CR, a lone LF, a 0x1A or any byte, and any length at the end.
std::vector<unsigned char> random_text(std::mt19937& rng) {
  std::vector<unsigned char> t;
  const std::size_t lines = rng() % 12;
  for (std::size_t l = 0; l < lines; ++l) {
    std::size_t len = 0;
    switch (rng() % 4) {
      case 0: len = rng() % 8; break;
      case 1: len = 56 + rng() % 16; break;
      case 2: len = filter::kChunkLimit - 4 + rng() % 8; break;
      default: len = rng() % 300; break;
    }
    for (std::size_t k = 0; k < len; ++k) t.push_back(static_cast<unsigned char>(0x20 + rng() % 0xD0));
    t.push_back(0x0D);
    t.push_back(0x0A);
  }
  const std::size_t odd = rng() % 3;
  for (std::size_t k = 0; k < odd && !t.empty(); ++k) {
    static const unsigned char kOdd[] = {0x0A, 0x0D, 0x1A, 0x00, 0xFF, 0x81};
    t[rng() % t.size()] = kOdd[rng() % sizeof kOdd];
  }
  const std::size_t tail = rng() % 70;
  for (std::size_t k = 0; k < tail; ++k) t.push_back(static_cast<unsigned char>(rng() % 4 == 0 ? 0x0A : rng()));
  return t;
}

std::string dump(const std::vector<unsigned char>& t) {
  std::string s;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] == 0x0A || t[k] == 0x0D || t[k] == 0x1A) s += std::to_string(k) + ":" + std::to_string(int{t[k]}) + " ";
  }
  return s + "of " + std::to_string(t.size());
}

class LineKernels : public testsupport::AtLevel {};

TEST_P(LineKernels, RawRunIsTheModelsOnRandomText) {
  std::mt19937 rng(25);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<unsigned char> t = random_text(rng);
    // Exactly as large as the text, so that AddressSanitizer sees a read past it.
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[t.size() + 1]);
    std::copy(t.begin(), t.end(), exact.get());
    std::size_t want_lines = 7;
    std::size_t got_lines = 7;
    const std::size_t want = model_raw_run(t, want_lines);
    ASSERT_EQ(want, kernels::active().raw_run(exact.get(), t.size(), got_lines)) << "round " << round << ": " << dump(t);
    ASSERT_EQ(want_lines, got_lines) << "round " << round;
  }
}

TEST_P(LineKernels, RawRunStopsAtEachKindOfByteAtEveryPlace) {
  // Lines of 30 bytes and CR LF, and of 31; one byte replaced by each of the bytes the
  // scan looks at, at every place, and the run cut to every length. The lines of 30
  // put an LF at the end of every 64-byte block, those of 31 a letter there too, so
  // that a CR there has no LF after it in the next block.
  for (const int length : {30, 31}) {
    std::vector<unsigned char> base;
    while (base.size() < 320) {
      for (int k = 0; k < length; ++k) base.push_back(static_cast<unsigned char>('a' + k % 26));
      base.push_back(0x0D);
      base.push_back(0x0A);
    }
    static const unsigned char kOdd[] = {0x0A, 0x0D, 0x1A, 0x41};
    for (const unsigned char odd : kOdd) {
      for (std::size_t at = 0; at < base.size(); ++at) {
        std::vector<unsigned char> t = base;
        t[at] = odd;
        for (std::size_t n = at; n <= t.size(); n += 13) {
          const std::vector<unsigned char> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
          std::size_t want_lines = 0;
          std::size_t got_lines = 0;
          ASSERT_EQ(model_raw_run(cut, want_lines), kernels::active().raw_run(cut.data(), cut.size(), got_lines))
              << "lines of " << length << ", byte " << int{odd} << " at " << at << ", " << n << " bytes";
          ASSERT_EQ(want_lines, got_lines);
        }
      }
    }
  }
}

// A CR and an LF a letter or two apart, a lone CR and a lone LF that no pair of marks
// checked a byte off would tell from a CR LF, at every place of four blocks, among
// lines of 30 bytes and CR LF and in one long line of letters.
TEST_P(LineKernels, RawRunStopsAtACrAndAnLfThatStandApart) {
  std::vector<unsigned char> lines;
  while (lines.size() < 320) {
    for (int k = 0; k < 30; ++k) lines.push_back(static_cast<unsigned char>('a' + k % 26));
    lines.push_back(0x0D);
    lines.push_back(0x0A);
  }
  const std::vector<unsigned char> letters(320, 'a');
  for (const auto& [name, base] : {std::pair{"lines", lines}, std::pair{"letters", letters}}) {
    for (const std::size_t gap : {2u, 3u}) {
      for (std::size_t at = 0; at + gap < base.size(); ++at) {
        std::vector<unsigned char> t = base;
        t[at] = 0x0D;
        t[at + gap] = 0x0A;
        std::size_t want_lines = 0;
        std::size_t got_lines = 0;
        ASSERT_EQ(model_raw_run(t, want_lines), kernels::active().raw_run(t.data(), t.size(), got_lines))
            << name << ", CR at " << at << ", LF " << gap << " bytes after";
        ASSERT_EQ(want_lines, got_lines);
      }
    }
  }
}

// Lines of every length up to a little over a block, so that a CR LF stands at every
// place of a word and of a block, the CR the last byte of one and the LF the first of
// the next among them; and lines about as long as a raw line may be, whose end falls
// at every place of a word. Each alone and then with a lone CR, a lone LF or a 0x1A at
// the end of a word.
TEST_P(LineKernels, RawRunTakesACrLfAtEveryPlaceOfAWord) {
  std::vector<std::size_t> lengths;
  for (std::size_t len = 0; len <= 72; ++len) lengths.push_back(len);
  for (std::size_t len = filter::kChunkLimit - 9; len <= filter::kChunkLimit + 1; ++len) lengths.push_back(len);
  for (const std::size_t len : lengths) {
    for (const std::size_t lead_in : {0u, 3u, 7u}) {
      std::vector<unsigned char> base(lead_in, 'x');
      base.push_back(0x0D);
      base.push_back(0x0A);
      while (base.size() < 2 * len + 400) {
        for (std::size_t k = 0; k < len; ++k) base.push_back(static_cast<unsigned char>('a' + k % 26));
        base.push_back(0x0D);
        base.push_back(0x0A);
      }
      for (const int odd : {-1, 0x0D, 0x0A, 0x1A}) {
        std::vector<unsigned char> t = base;
        if (odd >= 0) t[t.size() / 2 / 8 * 8 + 7] = static_cast<unsigned char>(odd);
        std::size_t want_lines = 0;
        std::size_t got_lines = 0;
        ASSERT_EQ(model_raw_run(t, want_lines), kernels::active().raw_run(t.data(), t.size(), got_lines))
            << "lines of " << len << " after " << lead_in << ", odd byte " << odd;
        ASSERT_EQ(want_lines, got_lines) << "lines of " << len << " after " << lead_in;
      }
    }
  }
}

TEST_P(LineKernels, LineEndsAreTheModelsForEveryLengthAndLimit) {
  std::mt19937 rng(52);
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> t = random_text(rng);
    if (t.size() > 700) t.resize(rng() % 700);
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[t.size() + 1]);
    std::copy(t.begin(), t.end(), exact.get());
    const std::size_t max = 1 + rng() % 40;
    std::vector<std::uint32_t> ends(max + 8, 0xEEEEEEEE);
    const kernels::LineEnds found = kernels::active().line_ends(exact.get(), t.size(), ends.data(), max);
    const std::size_t got = found.count;
    const std::vector<std::uint32_t> want = model_line_ends(t, max);
    ASSERT_EQ(want.size(), got) << "round " << round;
    ASSERT_TRUE(std::equal(want.begin(), want.end(), ends.begin())) << "round " << round;
    ASSERT_EQ(ends[got], 0xEEEEEEEE) << "wrote past the ends it found, round " << round;
    // The bytes looked at: all of them when fewer ends than max were found, else up
    // to the vector of the last end.
    if (got < max) {
      ASSERT_EQ(found.scanned, t.size()) << "round " << round;
    } else {
      ASSERT_GE(found.scanned, ends[got - 1]) << "round " << round;
      ASSERT_LE(found.scanned, std::min<std::size_t>(t.size(), ends[got - 1] + 63u)) << "round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LineKernels, testing::ValuesIn(kernels::kVectorLevels), testsupport::level_test_name);

}  // namespace
