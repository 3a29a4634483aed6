// How much each level's kernels do themselves, not only what bytes come out: a kernel
// that gives up early, or a batch of line ends that scans the rest of the run again,
// writes the same bytes (the plain code does the rest), so only this catches it. Each
// level's table is watched from in front (kernels::use_table): a copy of it whose
// entries call the level's own kernels and note what they report. A level that this
// build or this processor lacks is skipped with its name.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "at_level.h"
#include "block_cutter.h"
#include "kernel_table.h"
#include "menu.h"
#include "page_line.h"
#include "strip_runs.h"
#include "support.h"

namespace {

// What the watched kernels were asked and reported, in order.
struct Seen {
  std::size_t n;
  std::size_t done;  // Done::read, or the bytes line_ends scanned
  std::size_t found;  // the line ends it found
};
const kernels::Table* level_table = nullptr;
std::vector<Seen> conversions;
std::vector<Seen> line_end_calls;

kernels::Done byte_rule(const kernels::ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = level_table->byte_rule(rule, dst, src, n);
  conversions.push_back({n, done.read, 0});
  return done;
}
kernels::Done case_rule(const kernels::ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = level_table->case_rule(rule, dst, src, n);
  conversions.push_back({n, done.read, 0});
  return done;
}
kernels::Done pair_rule(const kernels::PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const kernels::Done done = level_table->pair_rule(rule, dst, src, n);
  conversions.push_back({n, done.read, 0});
  return done;
}
kernels::LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  const kernels::LineEnds found = level_table->line_ends(text, n, ends, max);
  line_end_calls.push_back({n, found.scanned, found.count});
  return found;
}

class Watched : public testsupport::AtLevel {
 protected:
  void SetUp() override {
    AtLevel::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    level_table = kernels::table_of(GetParam());
    watching_ = *level_table;
    watching_.byte_rule = byte_rule;
    watching_.case_rule = case_rule;
    watching_.pair_rule = pair_rule;
    watching_.line_ends = line_ends;
    conversions.clear();
    line_end_calls.clear();
    ASSERT_TRUE(kernels::use_table(watching_));
  }

 private:
  kernels::Table watching_{};
};

// The most source bytes any kernel leaves to the plain scan at the end of a text: the
// mask levels' block path stops 80 bytes short of it, the vector kernels less than a
// vector and a trail short.
constexpr std::size_t kMostLeftOver = 80;

// An address list's bytes, with those that every menu changes among them: quotes,
// commas, spaces, low lines, letters, full-width spaces, commas, quotes, low lines and
// letters, half-width kana with a sound mark, kanji, and CR LF line ends.
std::string address_text(std::size_t size) {
  static const std::string pieces[] = {"\"", ",", " ", "_", "Ab", "12-3", "\x81\x40", "\x81\x43", "\x81\x68",
                                       "\x81\x51", "\x82\x60\x82\x81", "\xB1\xDE", "\x93\x8C\x8B\x9E", "\r\n"};
  std::mt19937 rng(33);
  std::string text;
  while (text.size() < size) text += pieces[rng() % std::size(pieces)];
  return text;
}

TEST_P(Watched, EveryMenusKernelConvertsALongTextItself) {
  const std::string text = address_text(256 * 1024 + 17);
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  for (const charconv::Menu& menu : charconv::menus()) {
    conversions.clear();
    std::vector<unsigned char> dst(charconv::longest_result(menu, text.size()));
    menu.convert(dst.data(), src, text.size());
    ASSERT_EQ(conversions.size(), 1u) << "menu " << menu.number << ": one call of the level's kernel";
    EXPECT_EQ(conversions[0].n, text.size()) << "menu " << menu.number;
    EXPECT_GE(conversions[0].done + kMostLeftOver, text.size())
        << "menu " << menu.number << ": the kernel converted " << conversions[0].done << " of " << text.size()
        << " bytes and left the rest to the plain scan";
  }
}

// Lines of 30 bytes and CR LF: many to a vector, so that a batch ends inside one.
std::string short_lines(std::size_t lines) {
  std::string run;
  for (std::size_t k = 0; k < lines; ++k) run += std::string(30, static_cast<char>('a' + k % 26)) + "\r\n";
  return run;
}

// A batch of line ends looks no further than the vector of its last end, and the
// whole text when it finds fewer ends than it may.
TEST_P(Watched, LineEndsScanNoFurtherThanTheirLastEnd) {
  const std::string run = short_lines(1000);
  const auto* text = reinterpret_cast<const unsigned char*>(run.data());
  for (const std::size_t max : {1u, 2u, 63u, 64u, 65u, 999u}) {
    std::vector<std::uint32_t> ends(max);
    const kernels::LineEnds found = kernels::active().line_ends(text, run.size(), ends.data(), max);
    ASSERT_EQ(found.count, max);
    const std::size_t last = ends[max - 1];
    EXPECT_EQ(last, 32 * max);
    EXPECT_GE(found.scanned, last) << "max " << max;
    EXPECT_LT(found.scanned, last + 64) << "max " << max << ": scanned past the vector of the last end found";
  }
  std::vector<std::uint32_t> ends(2000);
  const kernels::LineEnds all = kernels::active().line_ends(text, run.size(), ends.data(), ends.size());
  EXPECT_EQ(all.count, 1000u);
  EXPECT_EQ(all.scanned, run.size());
}

// The lines of a run are found a batch at a time, each batch where the last one ended.
TEST_P(Watched, RawLinesAreFoundABatchAtATime) {
  const std::size_t lines = 10000;
  const std::string run = short_lines(lines);
  std::size_t seen = 0;
  filter::for_each_raw_line({reinterpret_cast<const unsigned char*>(run.data()), run.size()},
                            [&](const unsigned char*, std::size_t size) {
                              EXPECT_EQ(size, 32u);
                              ++seen;
                            });
  EXPECT_EQ(seen, lines);
  ASSERT_EQ(line_end_calls.size(), (lines + 63) / 64) << "batches of 64 line ends";
  std::size_t at = 0;
  for (const Seen& call : line_end_calls) {
    ASSERT_EQ(call.n, run.size() - at) << "a batch begins where the one before ended";
    at += 32 * call.found;
  }
  EXPECT_EQ(at, run.size());
}

// The lines PGLN_CUT's strip kernel hands to the plain stripping, counted.
std::size_t plain_lines = 0;
std::size_t counted_line_body(unsigned char* dst, const unsigned char* src, std::size_t n, bool& keeps_line_end) {
  ++plain_lines;
  return pageline::strip_line_body(dst, src, n, keeps_line_end);
}

// A numbered line whose second comma comes before any lead byte is stripped from the
// masks of the vector it ends in, also after a line longer than a vector: only the
// last lines, fewer than 128 bytes from the run's end, may go to the plain stripping.
// A kernel that gives up at the long line writes the same bytes and fails this.
TEST_P(Watched, NumberedLinesAfterALongLineStripFromTheirMasks) {
  // Lines of 14 bytes, and of 16, four of which end a vector's last byte, and lines of
  // an address list, longer than a vector, double-byte text and commas after the fields.
  std::string address = "12345,2,";
  for (int k = 0; k < 10; ++k) address += "\x93\x8C\x8B\x9E,ab";
  address += "\r\n";
  for (const std::string& numbered : {std::string("123,1,\x93\x8C\x8B\x9E\x93\x73\r\n"),
                                      std::string("12345,1,\x93\x8C\x8B\x9E\x93\x73\r\n"), address}) {
    std::string run = "7,2," + std::string(100, 'x') + "\r\n";
    const std::size_t lines = 2000;
    for (std::size_t k = 0; k < lines; ++k) run += numbered;
    const kernels::StripRule rule{counted_line_body};
    std::vector<unsigned char> dst(run.size());
    plain_lines = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(run.data());
    const std::size_t n = level_table->strip_raw_lines(rule, dst.data(), text, run.size());
    EXPECT_BYTES(testsupport::strip_run(run, true), std::string(reinterpret_cast<const char*>(dst.data()), n));
    EXPECT_LE(plain_lines, 128 / numbered.size() + 1) << "of " << lines + 1 << " lines of " << numbered.size();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, Watched, testing::ValuesIn(kernels::kVectorLevels), testsupport::level_test_name);

}  // namespace
