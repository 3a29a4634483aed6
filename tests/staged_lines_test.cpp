// The staging of lines at every vector level: stage_lines (filter/kernels/kernel_table.h)
// against a plain model of what it copies, and the runs that the reader and the
// block cutter stage, on inputs of every line shape (line_shapes.h), against the
// chunks they stand for. A level that this build or this processor lacks is skipped
// with its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "at_level.h"
#include "block_cutter.h"
#include "chunk_reader.h"
#include "kernel_table.h"
#include "line_shapes.h"
#include "reference_chunks.h"
#include "string_source.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using filter::kChunkLimit;
using testmodel::reference_chunks;

// What stage_lines copies, the plain way: the lines from the start, CRs left out and
// each LF written as CR LF, while a whole line with its LF is there, holds no 0x1A, is
// a chunk and fits in the room.
kernels::Staged model_stage(const std::string& text, std::size_t room, std::string& out) {
  kernels::Staged staged;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1A') break;
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    line += "\r\n";
    if (line.size() > filter::kLongestRawLine || out.size() + line.size() > room) break;
    out += line;
    line.clear();
    staged = {out.size(), i + 1, staged.lines + 1};
  }
  return staged;
}

// Split a run of raw lines back into its chunks: each line without its CR.
void add_chunks_of_run(const std::string& run, std::vector<std::string>& chunks) {
  for (std::size_t pos = 0; pos < run.size();) {
    const std::size_t lf = run.find('\n', pos);
    ASSERT_NE(lf, std::string::npos);
    ASSERT_GT(lf, pos);
    ASSERT_EQ(run[lf - 1], '\r');
    chunks.push_back(run.substr(pos, lf - 1 - pos) + "\n");
    pos = lf + 1;
  }
}

class StagedLines : public testsupport::AtLevel {};

// Random texts of the bytes that matter, in lines of every length up to past a chunk
// and lines that are mostly CRs, into rooms of every size; the text is read from memory that ends where it does, and
// nothing is stored past the room and the slack.
TEST_P(StagedLines, CopiesWhatThePlainModelCopies) {
  std::mt19937 rng(20261223);
  const std::string bytes = "ab\r\n\x1A\x82\x60"s + '\0';
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t lines = rng() % 12; lines > 0; --lines) {
      const auto kind = rng() % 5;
      const std::size_t len = kind == 0 ? kChunkLimit - 3 + rng() % 6 : kind == 1 ? rng() % 8 : rng() % 300;
      if (kind == 4) {
        // Mostly CRs: a block that loses more than half its bytes.
        for (std::size_t k = 0; k < len; ++k) text += rng() % 4 == 0 ? 'x' : '\r';
      } else {
        for (std::size_t k = 0; k < len; ++k) text += rng() % 40 == 0 ? bytes[rng() % bytes.size()] : 'x';
      }
      text += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2 == 0) text.resize(rng() % (text.size() + 1));
    const std::size_t room = rng() % 4 == 0 ? rng() % 300 : rng() % 40000;
    std::string expected;
    const kernels::Staged want = model_stage(text, room, expected);

    const std::vector<unsigned char> source(text.begin(), text.end());
    std::vector<unsigned char> dst(room + kernels::kStageSlack + 16, 0xEE);
    const kernels::Staged got = kernels::active().stage_lines(dst.data(), room, source.data(), source.size());
    ASSERT_EQ(got.size, want.size) << "round " << round;
    ASSERT_EQ(got.used, want.used) << "round " << round;
    ASSERT_EQ(got.lines, want.lines) << "round " << round;
    ASSERT_TRUE(testsupport::same_bytes(expected, std::string(reinterpret_cast<const char*>(dst.data()), got.size)))
        << "round " << round;
    for (std::size_t k = room + kernels::kStageSlack; k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xEE) << "round " << round;
  }
}

// The CR of a CR LF as the last byte of a block of 64 and its LF as the first of the
// next, and every place around that, in lines that are chunks by one byte, just, or not
// at all, among lines with CR LF, LF alone and a lone CR: the copy that leaves the CR
// out of the piece before its LF must count the line as the model does. The same for
// such a line that ends in LF among short LF lines, whose block is widened whole.
TEST_P(StagedLines, CountsALineWhoseCrLfStraddlesABlockAsThePlainModelDoes) {
  for (std::size_t lead_in = 0; lead_in < 140; ++lead_in) {
    for (const std::size_t body : {filter::kLongestRawLine - 3, filter::kLongestRawLine - 2, filter::kLongestRawLine - 1}) {
      for (const char* const before_end : {"", "\r", "a\rb", "lf"}) {
        // ("lf": the line ends in LF alone among short LF lines, in a block with no CR.)
        const bool lf_only = std::string(before_end) == "lf";
        // (Short LF lines first too, so that the text is taken for lines of a few words.)
        std::string text = lf_only ? "1\n2\n3\n4\n5\n6\n7\n8\n" + std::string(lead_in, 'p') + "\n"
                                   : std::string(lead_in, 'p') + "\n";
        text += std::string(body - std::char_traits<char>::length(before_end), 'x') + before_end;
        if (lf_only) {
          text += "\n";
          for (int k = 0; k < 30; ++k) text += "1\n";
        } else {
          text += "\r\nafter\r\nlf\n";
        }
        text += std::string(200, 'z') + "\r\n";
        std::string expected;
        const kernels::Staged want = model_stage(text, 1 << 16, expected);
        const std::vector<unsigned char> source(text.begin(), text.end());
        std::vector<unsigned char> dst((1 << 16) + kernels::kStageSlack);
        const kernels::Staged got = kernels::active().stage_lines(dst.data(), 1 << 16, source.data(), source.size());
        SCOPED_TRACE("lead-in " + std::to_string(lead_in) + ", body " + std::to_string(body));
        ASSERT_EQ(got.size, want.size);
        ASSERT_EQ(got.used, want.used);
        ASSERT_EQ(got.lines, want.lines);
        ASSERT_TRUE(testsupport::same_bytes(expected, std::string(reinterpret_cast<const char*>(dst.data()), got.size)));
      }
    }
  }
}

// Every shape read by the reader in reads of several sizes, with runs of several
// longest sizes: the runs and the chunks between them are the reference chunks, no
// run is longer than asked, and lines that are chunks of their own come in runs.
TEST_P(StagedLines, RunsOfTheReaderHoldTheReferenceChunks) {
  std::mt19937 rng(20261224);
  for (const testsupport::LineShape& shape : testsupport::line_shapes(150000, 7)) {
    const std::vector<std::string> expected = reference_chunks(shape.input);
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1 << 20}, {1 + rng() % 70, 1 + rng() % 5000}, {4096, 65536}}) {
      SCOPED_TRACE(shape.name + ", reads of " + std::to_string(sizes.front()));
      testsupport::StringSource source(shape.input, sizes);
      filter::ChunkReader reader;
      filter::Lines lines;
      std::vector<std::string> got;
      std::size_t in_runs = 0;
      const std::size_t longest = rng() % 2 ? 1 << 20 : 100 + rng() % 9000;
      filter::ReadResult result;
      while ((result = reader.next_lines(source, lines, longest)) == filter::ReadResult::chunk) {
        const std::string bytes(reinterpret_cast<const char*>(lines.bytes.data), lines.bytes.size);
        if (!lines.raw) {
          got.push_back(bytes);
          continue;
        }
        ASSERT_LE(bytes.size(), longest);
        const std::size_t before = got.size();
        add_chunks_of_run(bytes, got);
        ASSERT_EQ(got.size() - before, lines.chunks);
        in_runs += lines.chunks;
      }
      ASSERT_EQ(result, filter::ReadResult::end);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) ASSERT_BYTES(expected[k], got[k]) << k;
      // Reads of a few bytes leave the reader a line at a time; otherwise the lines
      // that fit a chunk come in runs, all but a few at the ends of what is held.
      if (sizes.front() >= 4096 && (shape.name == "lf only" || shape.name == "lone crs")) {
        EXPECT_GE(in_runs * 100, expected.size() * 95) << in_runs << " of " << expected.size() << " in runs";
      }
    }
  }
}

// A block cut where it lies, as a worker cuts it, with a staging area and without:
// the same chunks, and the same for a block that ends in a failed read.
TEST_P(StagedLines, BlocksCutWithAStagingAreaGiveTheChunksOfThoseCutWithout) {
  std::vector<unsigned char> staging(filter::kStagingArea);
  for (const testsupport::LineShape& shape : testsupport::line_shapes(60000, 8)) {
    for (const filter::BlockEnd end : {filter::BlockEnd::input_end, filter::BlockEnd::read_failed}) {
      SCOPED_TRACE(shape.name);
      std::vector<std::string> chunks[2];
      for (const bool staged : {false, true}) {
        std::string block = shape.input;
        filter::BlockCutter cutter(reinterpret_cast<unsigned char*>(block.data()), block.size(), end);
        if (staged) cutter.stage_in(staging.data());
        filter::Lines lines;
        while (cutter.next_lines(lines, std::size_t{1} << 20) == filter::ReadResult::chunk) {
          const std::string bytes(reinterpret_cast<const char*>(lines.bytes.data), lines.bytes.size);
          if (lines.raw) {
            add_chunks_of_run(bytes, chunks[staged]);
          } else {
            chunks[staged].push_back(bytes);
          }
        }
      }
      ASSERT_EQ(chunks[0], chunks[1]);
    }
  }
}

// A 0x1A after staged lines: the reader tells how much of the source it used up to
// and including the mark, as when each line is a chunk.
TEST_P(StagedLines, InputUsedEndsAtTheMarkAfterStagedLines) {
  const std::string lines = testsupport::line_shapes(20000, 9)[0].input;  // LF only
  for (const std::string& tail : {"\x1A"s, "ab\x1A\n"s, "\r\x1A\r\n"s, std::string(5000, 'z') + "\x1A"}) {
    const std::string input = lines + tail + "after\n";
    for (const std::size_t read : {std::size_t{1} << 20, std::size_t{777}}) {
      testsupport::StringSource source(input, {read});
      filter::ChunkReader reader;
      filter::Lines got;
      while (reader.next_lines(source, got, 1 << 20) == filter::ReadResult::chunk) {
      }
      EXPECT_EQ(reader.input_used(), input.find('\x1A') + 1) << testsupport::hex(tail.substr(0, 8)) << ", reads of " << read;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, StagedLines, testing::ValuesIn(kernels::kVectorLevels), testsupport::level_test_name);

}  // namespace
