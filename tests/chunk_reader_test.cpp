// The chunk reader, and the functions that cut blocks by the same rule. Asserted: the
// reader cuts lines by the text-mode rules into the chunks written out by hand for
// each case, and on random streams in random read sizes into those that a plain model
// of the rules gives (reference_chunks.h); a line longer than a chunk is cut where
// cut_size says, and the first 0x1A is where find_end_of_file_mark says, with nothing
// after it read; ends_in_lead_byte agrees with the pairing from the first byte;
// blocks ended at carry_start, cut where they lie and counted by count_chunks hold
// the reference chunks and count them right; a run of raw lines holds exactly the
// chunks it stands for; a failed read is reported after the whole lines before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunk_reader.h"
#include "filter.h"
#include "reference_chunks.h"
#include "string_source.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using filter::kChunkLimit;
using testmodel::reference_chunks;
using testsupport::StringSource;

struct Chunks {
  std::vector<std::string> chunks;
  filter::ReadResult last = filter::ReadResult::end;
};

Chunks read_all(StringSource& source) {
  filter::ChunkReader reader;
  Chunks out;
  filter::Chunk chunk;
  while ((out.last = reader.next(source, chunk)) == filter::ReadResult::chunk) {
    out.chunks.emplace_back(reinterpret_cast<const char*>(chunk.data), chunk.size);
  }
  return out;
}

std::vector<std::string> chunks_of(const std::string& input, std::vector<std::size_t> sizes = {1 << 20}) {
  StringSource source(input, std::move(sizes));
  Chunks result = read_all(source);
  EXPECT_EQ(result.last, filter::ReadResult::end);
  return result.chunks;
}

std::string repeat(std::size_t n, char c = 'x') { return std::string(n, c); }

struct ChunkCase {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
};

TEST(ChunkReader, CutsLinesByTheTextModeRules) {
  const std::vector<ChunkCase> cases = {
      {"crlf and a last line without lf", "AB\r\nCD", {"AB\n", "CD"}},
      {"lone cr is removed, not a line end", "A\rB\n", {"AB\n"}},
      {"cr at the very end", "A\rB\r", {"AB"}},
      {"nothing but crs", "\r\r\r", {}},
      {"crs around 0x1a", "a\r\x1A\rb\n", {"a"}},
      {"cr cr lf", "a\r\r\nb\r\n", {"a\n", "b\n"}},
      {"0x1a ends the input", "A\n\x1A" "B\n", {"A\n"}},
      {"0x1a first", "\x1A" "ABC\n", {}},
      {"empty input", "", {}},
      {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
      {"0x00 is data", "A\0B\nC\n"s, {"A\0B\n"s, "C\n"}},
      {"line of 4094 bytes and lf is one chunk", repeat(4094) + "\n", {repeat(4094) + "\n"}},
      {"line of 4095 bytes: lf alone follows", repeat(4095) + "\n", {repeat(4095), "\n"}},
      {"line of 5000 bytes", repeat(5000) + "\n", {repeat(4095), repeat(905) + "\n"}},
      {"4096 bytes without lf", repeat(4096), {repeat(4095), "x"}},
      {"crs do not count towards the limit", repeat(4094, '\r') + repeat(4095) + "\r\n",
       {repeat(4095), "\n"}},
      {"lead byte at the limit moves to the next chunk", repeat(4094) + "\x82\x60y\n",
       {repeat(4094), "\x82\x60y\n"}},
      {"lead byte at the limit with lf as its trail", repeat(4094) + "\x81\n", {repeat(4094), "\x81\n"}},
      {"trail found behind a cr", repeat(4094) + "\x82\r\x60\n", {repeat(4094), "\x82\x60\n"}},
      {"trail byte at the limit stays", repeat(4093) + "\x81\x81" + "\x81\x40\n",
       {repeat(4093) + "\x81\x81", "\x81\x40\n"}},
      {"lead byte at the limit at the end of input", repeat(4094) + "\x82", {repeat(4094) + "\x82"}},
      {"lead byte at the limit before 0x1a", repeat(4094) + "\x82\x1A" "AB", {repeat(4094) + "\x82"}},
      {"run of lead bytes pairs from the chunk start", repeat(4095, '\x81') + "\x40\n",
       {repeat(4094, '\x81'), "\x81\x40\n"}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(read_size);
      const std::vector<std::string> got = chunks_of(c.input, {read_size});
      ASSERT_EQ(got.size(), c.expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_BYTES(c.expected[i], got[i]);
      EXPECT_EQ(reference_chunks(c.input), c.expected);
    }
  }
}

// Random streams rich in the bytes that matter (CR, LF, lead bytes, 0x1A, 0x00) and
// in long lines, read in random sizes, against the plain reference.
TEST(ChunkReader, MatchesTheReferenceOnRandomStreams) {
  std::mt19937 rng(20261220);
  const std::string alphabet = "ab\r\n\x82\x81\x60\x40\xB1"s + '\0';
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const std::size_t lines = rng() % 6;
    for (std::size_t l = 0; l < lines; ++l) {
      const std::size_t len = rng() % 3 == 0 ? 3000 + rng() % 6000 : rng() % 100;
      // Mostly letters, mostly kanji (where a cut meets a lead byte half the time), or
      // any of the bytes that matter.
      const auto mode = rng() % 3;
      for (std::size_t i = 0; i < len; ++i) {
        if (mode < 2 && rng() % 50 != 0) {
          input += mode == 0 ? "a" : "\x88\x9F";
        } else {
          input += alphabet[rng() % alphabet.size()];
        }
      }
      if (rng() % 3 != 0) input += "\r\n";
    }
    if (rng() % 10 == 0) input.insert(rng() % (input.size() + 1), "\x1A");
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 5; ++i) sizes.push_back(1 + rng() % (rng() % 2 ? 9000 : 16));
    ASSERT_EQ(chunks_of(input, sizes), reference_chunks(input)) << "round " << round;
  }
}

// Whether a text ends in a lead byte that starts a character, against the plain
// pairing from the first byte, on texts of lead bytes that are also trail bytes,
// trail bytes that are not lead bytes, and others.
TEST(ChunkReader, EndsInLeadByteAsThePairingFromTheFirstByte) {
  std::mt19937 rng(20261222);
  const std::string bytes = "\x88\x9F\x81\xE0\xFC\x40\x7E\xB1" "a "s + '\0';
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t i = rng() % 60; i > 0; --i) text += bytes[rng() % (rng() % 2 ? 2 : bytes.size())];
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i + 1 < text.size()) i += filter::is_lead_byte(data[i]) ? 2 : 1;
    const bool expected = !text.empty() && i + 1 == text.size() && filter::is_lead_byte(data[i]);
    ASSERT_EQ(filter::ends_in_lead_byte(data, text.size()), expected) << "round " << round;
  }
}

// The two halves of the one chunk rule that the reader and the blocks share: a line
// longer than a chunk is cut after kChunkLimit bytes, one fewer when the last of them
// is a lead byte that starts a character; and the first 0x1A, wherever it stands, is
// where the text ends.
TEST(ChunkReader, CutSizeAndEndOfFileMarkFollowTheTextModeRules) {
  const std::string plain(kChunkLimit, 'a');
  const std::string lead_last = std::string(kChunkLimit - 1, 'a') + "\x88";
  const std::string pair_last = std::string(kChunkLimit - 2, 'a') + "\x88\x9F";
  const std::string trail_lead = std::string(kChunkLimit - 3, 'a') + "\x88\x88\x88";  // a pair, then a lead
  const std::string pairs_only = std::string(kChunkLimit - 1, '\x88') + "a";  // the last pair is "\x88a"
  const struct {
    const char* name;
    const std::string& text;
    std::size_t size;
  } cuts[] = {{"single bytes", plain, kChunkLimit},
              {"a lead byte last", lead_last, kChunkLimit - 1},
              {"a whole pair last", pair_last, kChunkLimit},
              {"a pair, then a lead byte last", trail_lead, kChunkLimit - 1},
              {"lead bytes paired as trails", pairs_only, kChunkLimit}};
  for (const auto& c : cuts) {
    EXPECT_EQ(filter::cut_size(reinterpret_cast<const unsigned char*>(c.text.data())), c.size) << c.name;
  }
  const struct {
    std::string text;
    std::size_t mark;
  } marks[] = {{"", 0}, {"abc", 3}, {"\x1A" "abc", 0}, {"ab\x1A", 2}, {"a\x1A" "b\x1A", 1}, {"\r\n\x1B\x19", 4}};
  for (const auto& m : marks) {
    EXPECT_EQ(filter::find_end_of_file_mark(reinterpret_cast<const unsigned char*>(m.text.data()), m.text.size()),
              m.mark)
        << testing::PrintToString(m.text);
  }
}

// The input cut into blocks as the reader thread cuts it, each ended where
// carry_start says and the rest carried to the next (without its CRs when it is
// long), each block cut where it lies and counted: together the blocks hold the
// reference chunks, and every count is the number of its chunks. Blocks of any size
// put their ends everywhere: inside long lines, between a CR and its LF, after a lead
// byte, in runs of CRs. A last block that ends in a failed read holds the chunks a
// reader of the stream gives before the failure.
TEST(ChunkReader, BlocksEndedAtTheCarryHoldTheReferenceChunks) {
  std::mt19937 rng(20261221);
  const std::string alphabet = "ab\r\n\x82\x81\x60\x40\xB1"s + '\0';
  for (int round = 0; round < 400; ++round) {
    std::string input;
    for (std::size_t l = rng() % 8; l > 0; --l) {
      const unsigned kind = static_cast<unsigned>(rng() % 6);
      const std::size_t len = kind == 0 ? 4090 + rng() % 10 : kind == 1 ? 4000 + rng() % 9000 : rng() % 100;
      const auto mode = rng() % 4;
      for (std::size_t i = 0; i < len; ++i) {
        if (mode == 3) {
          input += rng() % 3 == 0 ? "\r" : "\x88\x9F";  // CRs between kanji
        } else if (mode < 2 && rng() % 50 != 0) {
          input += mode == 0 ? "a" : "\x88\x9F";
        } else {
          input += alphabet[rng() % alphabet.size()];
        }
      }
      if (rng() % 3 != 0) input += "\r\n";
    }
    // Now and then the input ends in a lead byte where a cut would leave it to the next
    // chunk, had the input gone on.
    if (rng() % 4 == 0) input += std::string(kChunkLimit - 1 + (rng() % 3) * kChunkLimit, 'a') + "\x88";
    const bool fails = round % 4 == 0;
    const std::vector<std::string> expected = [&] {
      if (!fails) return reference_chunks(input);
      StringSource source(input, {1 << 20}, input.size());
      return read_all(source).chunks;
    }();

    std::vector<std::string> got;
    std::string block;  // the carry, then the block's own bytes
    std::size_t pos = 0;
    bool known_to_end = false;  // the read after the input's last byte has told so
    for (;;) {
      const std::size_t step = 1 + rng() % (rng() % 2 ? 12000 : 300);
      block += input.substr(pos, step);
      // A block that ends with the input's last byte is not always known to be the
      // last: the read that tells may come with the next block.
      const bool last = known_to_end || (pos + step >= input.size() && rng() % 2 == 0);
      known_to_end = pos + step >= input.size();
      pos = std::min(input.size(), pos + step);
      std::size_t size = block.size();
      filter::BlockEnd end = fails ? filter::BlockEnd::read_failed : filter::BlockEnd::input_end;
      if (!last) {
        size = filter::carry_start(reinterpret_cast<const unsigned char*>(block.data()), block.size());
        end = filter::BlockEnd::chunk_boundary;
      }
      std::string rest = block.substr(size);
      if (rest.size() > filter::kLongestCarry) {
        std::erase(rest, '\r');
        ASSERT_LE(rest.size(), kChunkLimit) << "round " << round;
      }
      block.resize(size);
      const std::size_t counted = filter::count_chunks(reinterpret_cast<const unsigned char*>(block.data()), size, end);
      filter::BlockCutter cutter(reinterpret_cast<unsigned char*>(block.data()), size, end);
      filter::Chunk chunk;
      std::size_t cut = 0;
      while (cutter.next(chunk) == filter::ReadResult::chunk) {
        got.emplace_back(reinterpret_cast<const char*>(chunk.data), chunk.size);
        ++cut;
      }
      ASSERT_EQ(counted, cut) << "round " << round << ", a block of " << size << " bytes";
      if (last) break;
      block = rest;
    }
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

// Runs of raw lines split back into chunks (each line without its CR) must give what
// the reference gives, whatever the read sizes and the longest run asked for.
TEST(ChunkReader, RunsOfRawLinesAreTheChunksTheyHold) {
  std::mt19937 rng(99);
  const std::vector<std::string> pieces = {"ab", "\x88\x9F", "\x81", ",", "\r\n", "\r\n", "\n", "\r", "\x1A",
                                           std::string(1, '\0'), "\x82\r\n"};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const std::size_t size = rng() % 3 == 0 ? rng() % 300000 : rng() % 3000;
    while (input.size() < size) {
      // Mostly ordinary lines, now and then something irregular or very long.
      const unsigned kind = static_cast<unsigned>(rng() % 100);
      if (kind < 90) {
        input += std::string(rng() % 120, 'x') + "\x88\x9F\r\n";
      } else if (kind < 92) {
        input += std::string(4000 + rng() % 200, 'y') + "\r\n";
      } else {
        input += pieces[rng() % pieces.size()];
      }
    }
    if (rng() % 2 == 0) input.erase(std::remove(input.begin(), input.end(), '\x1A'), input.end());
    StringSource source(input, {1 + rng() % 200000, 1 + rng() % 70});
    filter::ChunkReader reader;
    filter::Lines lines;
    std::vector<std::string> got;
    bool saw_run = false;
    const std::size_t longest = 4096 + rng() % 40000;
    filter::ReadResult result;
    while ((result = reader.next_lines(source, lines, longest)) == filter::ReadResult::chunk) {
      const std::string bytes(reinterpret_cast<const char*>(lines.bytes.data), lines.bytes.size);
      if (!lines.raw) {
        got.push_back(bytes);
        continue;
      }
      saw_run = true;
      ASSERT_LE(bytes.size(), longest);
      for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t lf = bytes.find('\n', pos);
        ASSERT_NE(lf, std::string::npos);
        ASSERT_EQ(bytes[lf - 1], '\r');
        got.push_back(bytes.substr(pos, lf - 1 - pos) + "\n");
        pos = lf + 1;
      }
    }
    ASSERT_EQ(result, filter::ReadResult::end);
    ASSERT_EQ(got, reference_chunks(input)) << "round " << round;
    if (input.size() > 100000) {
      EXPECT_TRUE(saw_run);
    }
  }
}

TEST(ChunkReader, ReadFailureIsReportedAfterTheCompleteLines) {
  const std::string unfinished = "A\nB\nunfinished";
  StringSource source(unfinished, {2}, /*fail_at=*/unfinished.size());
  const Chunks got = read_all(source);
  EXPECT_EQ(got.last, filter::ReadResult::failed);
  EXPECT_EQ(got.chunks, (std::vector<std::string>{"A\n", "B\n"}));
}

// How much of the source the run used: up to and including the first 0x1A, however
// far past it the reads went, or all of it. The mark is found in the reader's own
// buffer, in a line that may be cut, held over or read in pieces, with or without the
// buffer filled first, and each place must give its offset in the source.
TEST(ChunkReader, InputUsedEndsAtTheFirstEndOfFileMark) {
  const std::string long_line = repeat(2 * kChunkLimit + 7, 'y');
  const std::string past_buffer = repeat(filter::ChunkReader::kCapacity + 100, 'z') + "\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::size_t used;
  };
  const std::vector<Case> cases = {
      {"no mark", "ab\r\ncd", 6},
      {"mark first", "\x1A" "ab\r\n", 1},
      {"mark in a line", "ab\r\ncd\x1A" "ef\r\n\x1A", 7},
      {"mark after a lone CR", "ab\rc\x1A" "d", 5},
      {"mark in a line longer than a chunk", long_line + "\x1A" "tail", long_line.size() + 1},
      {"mark past the first buffer", past_buffer + "ab\x1A" "cd", past_buffer.size() + 3},
      {"mark in a long line past the first buffer", past_buffer + long_line + "\r\x1A", past_buffer.size() + long_line.size() + 2},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::size_t>& sizes : {std::vector<std::size_t>{1 << 20}, {1}, {3, 7}, {4096, 1}}) {
      for (const bool prefill : {false, true}) {
        StringSource source(c.input, sizes);
        filter::ChunkReader reader;
        if (prefill) reader.prefill(source);
        filter::Chunk chunk;
        filter::ReadResult last;
        while ((last = reader.next(source, chunk)) == filter::ReadResult::chunk) {
        }
        EXPECT_EQ(last, filter::ReadResult::end) << c.name;
        EXPECT_EQ(reader.input_used(), c.used)
            << c.name << ", reads of " << sizes.front() << ", " << (prefill ? "prefilled" : "not prefilled");
      }
    }
  }
}

// Nothing after the first 0x1A is read: a pipe or a terminal whose text ends in one is
// not waited on for more. Every read is cut right after the mark here, and a read
// past it fails, so the run must end, with the chunks before the mark, at whatever
// byte the reads leave off: the mark the last byte held, alone, after a line, in a
// line, after a CR whose LF is not known yet, in a line longer than a chunk, and past
// the first buffer.
TEST(ChunkReader, NothingAfterTheFirstEndOfFileMarkIsRead) {
  const std::string past_buffer = repeat(filter::ChunkReader::kCapacity + 100, 'z') + "\r\n";
  const std::vector<std::string> inputs = {
      "\x1A" "ab\r\n", "ab\r\n\x1A" "cd\r\n", "ab\x1A" "cd", "ab\r\x1A" "\ncd", repeat(kChunkLimit + 7, 'y') + "\x1A" "y",
      past_buffer + "ab\r\x1A" "\n"};
  for (const std::string& input : inputs) {
    const std::size_t after_mark = input.find('\x1A') + 1;
    const std::vector<std::string> expected = reference_chunks(input);
    for (const std::vector<std::size_t>& sizes : {std::vector<std::size_t>{1 << 20}, {1}, {3, 7}}) {
      for (const bool prefill : {false, true}) {
        StringSource source(input, sizes, after_mark);
        filter::ChunkReader reader;
        if (prefill) reader.prefill(source);
        std::vector<std::string> got;
        filter::Chunk chunk;
        filter::ReadResult last;
        while ((last = reader.next(source, chunk)) == filter::ReadResult::chunk) {
          got.emplace_back(reinterpret_cast<const char*>(chunk.data), chunk.size);
        }
        const std::string where = "mark at " + std::to_string(after_mark - 1) + ", reads of " +
                                  std::to_string(sizes.front()) + (prefill ? ", prefilled" : "");
        EXPECT_EQ(last, filter::ReadResult::end) << "a read past the mark, " << where;
        EXPECT_EQ(got, expected) << where;
      }
    }
  }
}

}  // namespace
