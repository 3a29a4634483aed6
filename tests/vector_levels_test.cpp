// Every conversion at every vector level against the model of its rule, in one test
// program: whatever level a processor gets, it must write the same bytes. A level that
// this build or this processor lacks is skipped with its name, never passed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "at_level.h"
#include "lead_byte.h"
#include "menu.h"
#include "menu_model.h"
#include "support.h"
#include "vector_level.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;
using kernels::VectorLevel;
using testsupport::hex;

// Converts in at the level under test, with the source and the destination each
// exactly as large as the conversion may use (so that AddressSanitizer sees a read or
// a write past them), and again into a destination followed by guard bytes that must
// stay untouched (which any build sees).
std::string convert(const charconv::Menu& menu, const std::string& in) {
  const std::size_t room = charconv::longest_result(menu, in.size());
  const std::vector<unsigned char> src(in.begin(), in.end());
  std::vector<unsigned char> exact(room);
  const std::size_t n = menu.convert(exact.data(), src.data(), src.size());
  EXPECT_LE(n, room) << "menu " << menu.number;
  std::vector<unsigned char> guarded(room + 64, 0xEE);
  EXPECT_EQ(menu.convert(guarded.data(), src.data(), src.size()), n) << "menu " << menu.number;
  EXPECT_TRUE(std::all_of(guarded.begin() + static_cast<std::ptrdiff_t>(room), guarded.end(),
                          [](unsigned char c) { return c == 0xEE; }))
      << "menu " << menu.number << " wrote past its room on " << hex(in);
  EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(std::min(n, room)), guarded.begin()))
      << "menu " << menu.number << " wrote different bytes into two destinations";
  return {reinterpret_cast<const char*>(exact.data()), std::min(n, room)};
}

// Stops the test at the first text on which a menu differs from its model.
#define EXPECT_MODEL(menu, in)                                                                        \
  ASSERT_BYTES(testmodel::model_convert(testmodel::model_of((menu).number), (in)), convert((menu), (in))) \
      << "menu " << (menu).number << ", " << (in).size() << " bytes: " << hex(in)

using testsupport::AtLevel;

// Backgrounds for the byte under test: address-like single bytes that the menus
// change, double-byte characters that they match and that they do not, and lead-class
// bytes in long runs (where every second one is a trail).
const std::vector<std::string>& backgrounds() {
  static const std::vector<std::string> all = {
      "Ab, \"1_z",
      "\x81\x40\x82\x60\x81\x43\x82\xA0\x81\x68\x81\x51\x93\xFA",
      "\x88\x9F\x88\x9F\x88\x9F\x88\x9F",
      "a\x82\x4F \xB1\xDE\x81\x8F,",
  };
  return all;
}

std::string repeat(const std::string& piece, std::size_t n) {
  std::string s;
  while (s.size() < n) s += piece;
  s.resize(n);
  return s;
}

TEST_P(AtLevel, EveryByteAtEveryPlaceOfTwoVectors) {
  for (const std::string& background : backgrounds()) {
    const std::string base = repeat(background, 130);
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (unsigned b = 0; b < 256; ++b) {
        std::string in = base;
        in[at] = static_cast<char>(b);
        for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
      }
    }
  }
}

// A lead byte and every kind of trail at and around the ends of a vector and of a
// block of the block path (64 bytes), and at the end of the text.
TEST_P(AtLevel, LeadBytesWhereVectorsAndTextsEnd) {
  const unsigned char leads[] = {0x81, 0x82, 0x83, 0x9F, 0xE0, 0xFC};
  const unsigned char trails[] = {0x00, 0x0A, 0x20, 0x22, 0x2C, 0x40, 0x43, 0x4F, 0x51,
                                  0x5F, 0x60, 0x68, 0x79, 0x81, 0x8F, 0x9A, 0xA0, 0xFF};
  const std::size_t places[] = {0, 1, 2, 31, 32, 62, 63, 64, 65, 126, 127, 128, 129, 190, 191, 192};
  for (const std::string& background : backgrounds()) {
    for (const std::size_t length : {64u, 65u, 66u, 128u, 129u, 130u, 193u, 256u}) {
      const std::string base = repeat(background, length);
      for (const std::size_t at : places) {
        if (at >= length) continue;
        for (const unsigned char lead : leads) {
          for (const unsigned char trail : trails) {
            std::string in = base;
            in[at] = static_cast<char>(lead);
            if (at + 1 < length) in[at + 1] = static_cast<char>(trail);
            for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
          }
        }
      }
    }
  }
}

// A lead byte as the last byte of each 8-byte word and its trail, of every value, as
// the first of the next: the portable kernels take a text a word at a time, and a
// trail they took for a character of its own would be changed or would start a pair.
// Before the lead, a run of lead-class bytes of each length moves the pairs across the
// word edge too.
TEST_P(AtLevel, PairsAcrossTheEdgesOfWords) {
  for (const std::string& background : {backgrounds()[0], backgrounds()[3]}) {
    const std::string base = repeat(background, 150);
    for (std::size_t edge = 8; edge < 150; edge += 8) {
      for (const std::size_t run : {1u, 2u, 3u}) {
        for (unsigned trail = 0; trail < 256; ++trail) {
          std::string in = base;
          for (std::size_t k = 0; k < run; ++k) in[edge - run + k] = static_cast<char>(k % 2 == 0 ? 0x82 : 0x81);
          in[edge] = static_cast<char>(trail);
          for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
        }
      }
    }
  }
}

std::string random_text(std::mt19937& rng, std::size_t n) {
  // The bytes the menus name, the leads and trails of the pairs they match, the bytes
  // outside every range (0x80, 0xA0, 0xFD-0xFF), kana and sound marks.
  static const std::string alphabet =
      "\x81\x82\x83\x9F\xE0\xFC\x40\x43\x51\x68\x60\x8F\x4F\x79\x9A AZaz~,\"_\n\r\x80\xA0\xA1\xB1\xDE\xDF\xFD\xFE\xFF\x7F"s +
      '\0';
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

// A character that straddles the end of one vector or block of 64, its trail a byte
// that the rules change as a single byte, before a vector or a block of 64 that holds
// nothing a rule changes: a kernel that stores such a stretch as it stands, or carries
// a matched pair into it, must still take the trail as part of its pair.
TEST_P(AtLevel, TrailsCarriedIntoVectorsThatChangeNothing) {
  const unsigned char leads[] = {0x81, 0x82, 0x88};
  const unsigned char trails[] = {0x20, 0x22, 0x2C, 0x40, 0x43, 0x4F, 0x51, 0x60, 0x68, 0x79, 0x8F, 0xB1};
  for (const std::size_t end : {32u, 64u, 96u, 128u}) {
    for (const unsigned char lead : leads) {
      for (const unsigned char trail : trails) {
        // One single byte first, so that the double-byte characters after it end on
        // even places and the lead is at end - 1.
        std::string in = "q";
        while (in.size() < end - 1) in += "\x88\x9F";
        in.resize(end - 1);
        in += static_cast<char>(lead);
        in += static_cast<char>(trail);
        while (in.size() < end + 161) in += "\x93\xFA";
        in += "q";
        for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
      }
    }
  }
}

TEST_P(AtLevel, RandomTextsOfAwkwardLengths) {
  std::mt19937 rng(11);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t n : {255u, 257u, 511u, 1023u, 1025u, 4095u, 4096u, 4097u, 9999u, 65537u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    const int rounds = n <= 200 ? 6 : 2;
    for (int round = 0; round < rounds; ++round) {
      const std::string in = random_text(rng, n);
      for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
    }
  }
}

// Runs of one kind: nothing the rule changes, everything, every byte a lead (so the
// vectors end inside pairs again and again), and every byte a trail-class 0x40.
TEST_P(AtLevel, UniformTexts) {
  for (const std::string& piece : {"A"s, "\""s, " "s, ","s, "\x81"s, "\x81\x40"s, "\x82\x60"s, "\xB1"s, "\x80"s,
                                  "\xFF"s, "\x81\x81\x40"s, "\x93\xFA\x96\x7B"s}) {
    for (const std::size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
      const std::string in = repeat(piece, n);
      for (const charconv::Menu& menu : charconv::menus()) EXPECT_MODEL(menu, in);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, AtLevel, testing::ValuesIn(kernels::kVectorLevels), testsupport::level_test_name);

TEST(VectorLevel, TheBestLevelRunsAndNoLevelTheProcessorLacksIsTaken) {
  std::set<std::string_view> names;
  for (const VectorLevel level : kernels::kVectorLevels) {
    names.insert(kernels::level_name(level));
    if (!kernels::level_built(level)) {
      EXPECT_FALSE(kernels::level_available(level)) << kernels::level_name(level);
    }
    if (!kernels::level_available(level)) {
      const VectorLevel before = kernels::active_level();
      EXPECT_FALSE(kernels::use_level(level)) << kernels::level_name(level);
      EXPECT_EQ(kernels::active_level(), before);
    }
  }
  EXPECT_EQ(names.size(), std::size(kernels::kVectorLevels));
  EXPECT_TRUE(kernels::level_available(VectorLevel::portable));
  EXPECT_TRUE(kernels::level_available(kernels::best_level()));
  for (const VectorLevel level : kernels::kVectorLevels) {
    if (kernels::level_available(level)) {
      EXPECT_LE(static_cast<int>(level), static_cast<int>(kernels::best_level())) << kernels::level_name(level);
    }
  }
}

#if !defined(_WIN32)
// Whether this program can start itself again, as the death tests' children do: not
// under qemu-user, whose emulated program cannot exec another arm64 program unless the
// system hands such programs to qemu (binfmt_misc).
bool can_start_itself() {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    char self[] = "/proc/self/exe";
    char list[] = "--gtest_list_tests";
    char none[] = "--gtest_filter=-*";
    char* const argv[] = {self, list, none, nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program starts at the level that FILTERS_VECTOR_LEVEL names, when the processor
// has it, and at the best level for any other value: each case in a program started
// afresh, since the level is read once, at the first conversion.
TEST(VectorLevelDeathTest, AProgramStartsAtTheLevelTheEnvironmentNames) {
  // Where only one level is built (the portable build) the variable has nothing to
  // choose.
  const auto available = std::count_if(std::begin(kernels::kVectorLevels), std::end(kernels::kVectorLevels),
                                       [](VectorLevel level) { return kernels::level_available(level); });
  if (available < 2) GTEST_SKIP() << "only one vector level here, so nothing to choose";
  if (!can_start_itself()) GTEST_SKIP() << "this program cannot start itself again here (an emulated program)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string value;
    VectorLevel expected;
  };
  const VectorLevel best = kernels::best_level();
  std::vector<Case> cases = {{"", best}, {"avx9", best}, {"PORTABLE", best}, {"portable ", best}};
  for (const VectorLevel level : kernels::kVectorLevels) {
    cases.push_back({std::string(kernels::level_name(level)), kernels::level_available(level) ? level : best});
  }
  const char* const before = std::getenv("FILTERS_VECTOR_LEVEL");
  const std::string kept = before != nullptr ? before : "";
  for (const Case& c : cases) {
    setenv("FILTERS_VECTOR_LEVEL", c.value.c_str(), 1);
    EXPECT_EXIT(std::exit(static_cast<int>(kernels::active_level())),
                testing::ExitedWithCode(static_cast<int>(c.expected)), "")
        << "FILTERS_VECTOR_LEVEL=\"" << c.value << "\"";
  }
  if (before != nullptr) {
    setenv("FILTERS_VECTOR_LEVEL", kept.c_str(), 1);
  } else {
    unsetenv("FILTERS_VECTOR_LEVEL");
  }
}
#endif

}  // namespace
