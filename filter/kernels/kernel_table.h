#pragma once
// One table of kernels for each vector level: every piece of work whose code differs
// between levels is an entry here, and a level is its table and the kernel files of
// its folder (filter/kernels/<level>/). The table is chosen once (vector_level.h); no caller
// asks which level runs, it calls the entry of the active table. Where a level has no
// kernel of its own for an entry, its table names a narrower level's.

#include <cstddef>
#include <cstdint>

#include "rules.h"
#include "vector_level.h"

namespace kernels {

// What line_ends found: the line ends it wrote, and how many bytes from the start it
// looked at to find them (whole vectors, so up to a vector past the last end, or n).
// The bytes looked at tell that a batch stops where its last line ends.
struct LineEnds {
  std::size_t count;
  std::size_t scanned;
};

// The most bytes stage_lines stores past the room it is given: the area it copies
// into holds that many more.
inline constexpr std::size_t kStageSlack = 64;

// What stage_lines copied: `size` bytes of whole lines, each ending in CR LF, made
// from the first `used` bytes of the text (up to and including the LF of the last of
// them), `lines` lines.
struct Staged {
  std::size_t size = 0;
  std::size_t used = 0;
  std::size_t lines = 0;
};

// PGLN_CUT's rule as its kernels take it: the plain stripping of a line's body
// (pageline/page_line.h), for the lines a kernel leaves to it.
struct StripRule {
  std::size_t (*line_body)(unsigned char* dst, const unsigned char* src, std::size_t n, bool& keeps_line_end);
};

struct Table {
  VectorLevel level;

  // The conversions (rules.h): whole characters from the start of src into dst, as
  // far as the kernel goes; the caller's plain scan converts the rest.
  // A single-byte rule.
  Done (*byte_rule)(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
  // A single-byte rule that only flips the case of ASCII letters (ByteRule::flips_case).
  Done (*case_rule)(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);
  // A rule for double-byte characters.
  Done (*pair_rule)(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n);

  // The line work of the block cutter (filter/block_cutter.h).
  // The length of the run of raw lines at the start of the n bytes at text, whole
  // 64-byte blocks only: every LF follows a CR, every CR comes before an LF, no 0x1A,
  // and no line (its CR LF included) longer than kLongestRawLine (chunk_rule.h). 0 when
  // there is none; adds the number of its lines to lines.
  std::size_t (*raw_run)(const unsigned char* text, std::size_t n, std::size_t& lines);
  // The index after each of the first LFs among the n bytes at text, at most max of
  // them, into ends, in order.
  LineEnds (*line_ends)(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);

  // PGLN_CUT's run of raw lines (each ends in CR LF, none longer than a chunk),
  // stripped into dst as strip_line_body does it line by line, each line keeping its
  // CR LF where that keeps it; returns the bytes written, never more than n.
  std::size_t (*strip_raw_lines)(const StripRule& rule, unsigned char* dst, const unsigned char* run, std::size_t n);

  // The staging of lines that are not a run of raw lines as they stand (an LF without
  // its CR, a lone CR): copies the whole lines at the start of the n bytes at text to
  // dst as a run of raw lines, every CR left out and each LF written as CR LF, which
  // is what the text-mode rules make of them anyway. It stops before the first line
  // that holds a 0x1A, that is longer than a chunk without its CRs (chunk_rule.h),
  // that has no LF among the n bytes, or that would take what it wrote past `room`
  // bytes; each line it copies is thus one chunk, its CR LF in place of its LF. It may
  // store up to kStageSlack bytes past room, and reads no byte past the n.
  Staged (*stage_lines)(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);
};

// The table of the active level.
const Table& active();

// The table of a level, or nullptr when this build lacks the level.
const Table* table_of(VectorLevel level);

// Makes table the active one, when its level can run here; returns whether it did.
// For the tests, which put a table of their own in front of a level's kernels to
// watch what those do.
bool use_table(const Table& table);

}  // namespace kernels
