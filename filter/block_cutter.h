#pragma once
// Cutting bytes into line chunks by the text-mode rules, where they lie: the block
// cutter of the threaded run's workers, and the core that the streaming reader
// (chunk_reader.h) feeds with what it reads.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk_rule.h"
#include "kernel_table.h"
#include "run_outcome.h"

namespace filter {

// A view of one chunk inside the bytes being cut, valid until the next call for one.
struct Chunk {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

enum class ReadResult { chunk, end, failed };

// What next_lines hands out. A run of lines is raw: whole lines that each end in CR LF,
// hold no other CR and no 0x1A, and are short enough to be one chunk each. For such
// lines the text-mode rules change nothing that a filter writes, so a run can be
// handled in one go and written as it is. A run is the input's bytes where they stand
// when the input has its lines so; other lines that are chunks (an LF without its CR,
// lone CRs among them) are copied into that form, every CR left out and each LF
// written as CR LF, in the staging area the cutter was given. Anything else (a line
// longer than a chunk, the line of a 0x1A, a last line without LF) arrives chunk by
// chunk.
struct Lines {
  Chunk bytes;
  bool raw = false;        // true: a run of raw lines; false: one chunk
  std::size_t chunks = 0;  // the chunks it holds: its lines, or 1
  bool in_place = false;   // a run staged where the caller asked (next_lines' stage_at)
};

// The staging area the cutter's user gives it (BlockCutter::stage_in): runs of staged
// lines are at most kStagingSize bytes, and the copy may store kernels::kStageSlack past them.
inline constexpr std::size_t kStagingSize = 32 * 1024;
inline constexpr std::size_t kStagingArea = kStagingSize + kernels::kStageSlack;

// The size of the first line of a run of raw lines, its CR LF included.
inline std::size_t raw_line_size(const unsigned char* run, std::size_t n) {
  return static_cast<std::size_t>(static_cast<const unsigned char*>(std::memchr(run, '\n', n)) - run) + 1;
}

// Calls line(data, size) for every line of a run of raw lines, its CR LF included.
// The line ends are found a batch at a time, by the kernel of the active level.
template <typename Line>
void for_each_raw_line(const Chunk& run, Line&& line) {
  constexpr std::size_t kBatch = 64;
  std::uint32_t ends[kBatch];
  for (std::size_t at = 0; at < run.size;) {
    const std::size_t got = kernels::active().line_ends(run.data + at, run.size - at, ends, kBatch).count;
    if (got == 0) break;  // a run ends in an LF: never so
    std::size_t from = 0;
    for (std::size_t k = 0; k < got; ++k) {
      line(run.data + at + from, ends[k] - from);
      from = ends[k];
    }
    at += from;
  }
}

// Applies the text-mode input rules (every CR removed, the first 0x1A ends the input)
// to the n bytes at bytes, a block that ends as end says, and cuts what remains into
// chunks by the chunk rule (chunk_rule.h): up to and including the next LF when it
// comes within kChunkLimit bytes, else cut_size bytes, else the rest. The bytes are
// changed as it goes.
class BlockCutter {
 public:
  BlockCutter(unsigned char* bytes, std::size_t n, BlockEnd end)
      : buffer_(bytes), tail_(n), at_end_(end != BlockEnd::read_failed) {}

  ReadResult next(Chunk& chunk) { return told(step(chunk)); }
  // A run of raw lines of at most max_bytes when the bytes go on with such lines, else
  // the next chunk. With stage_at, where kStagingArea bytes are free, a run that is
  // staged is staged there and not in the cutter's area (Lines::in_place).
  ReadResult next_lines(Lines& lines, std::size_t max_bytes, unsigned char* stage_at = nullptr) {
    return told(step_lines(lines, max_bytes, stage_at));
  }

  // Gives next_lines kStagingArea bytes at area for the runs it stages (see Lines); the
  // area stays the cutter's while it is used. Without one (nullptr, the default), the
  // lines that are not raw as they stand are handed out one chunk at a time.
  void stage_in(unsigned char* area) { staging_ = area; }

 private:
  // The streaming reader is a cutter over its own buffer that reads more bytes into it
  // whenever a step asks for them.
  friend class ChunkReader;

  // What a step of the cut comes to: as ReadResult, or that the bytes held do not tell
  // where the next chunk ends and the input has not ended (more_bytes).
  enum class Step { chunk, end, failed, more_bytes };

  explicit BlockCutter(unsigned char* buffer) : buffer_(buffer) {}

  // A block has no more bytes than it holds: the bytes a step asks for are those whose
  // read failed after it.
  ReadResult told(Step step) {
    if (step == Step::chunk) return ReadResult::chunk;
    if (step == Step::end) return ReadResult::end;
    failed_ = true;
    return ReadResult::failed;
  }

  Step step(Chunk& chunk);
  Step step_lines(Lines& lines, std::size_t max_bytes, unsigned char* stage_at);
  // Moves the bytes held from head_ on to the start of the buffer, so that more can be
  // read behind them.
  void move_held_to_start();
  // Applies the input rules to the raw bytes of the current line.
  void clean_line();
  // Length of the run of raw lines at head_, at most max_bytes, 0 when none; adds the
  // number of its lines to lines.
  std::size_t raw_lines(std::size_t max_bytes, std::size_t& lines) const;
  Step take(Chunk& chunk, std::size_t size, std::size_t consumed);
  // Copies the lines at head_ into the staging area `area` as a run of raw lines of at
  // most max_bytes, and passes over them; false when not even the first can be.
  bool stage(Lines& lines, std::size_t max_bytes, unsigned char* area);

  unsigned char* buffer_;
  unsigned char* staging_ = nullptr;  // kStagingArea bytes, or none
  std::size_t head_ = 0;     // first byte of the next chunk
  std::size_t clean_ = 0;    // bytes before this have had the input rules applied
  std::size_t tail_ = 0;     // end of the bytes held
  std::size_t scanned_ = 0;  // bytes from head_ on known to hold no LF
  bool at_end_ = false;      // nothing more comes after the bytes held, or a 0x1A ended them
  bool failed_ = false;
  bool ended_by_mark_ = false;   // a 0x1A ended the bytes
  std::size_t held_from_mark_ = 0;  // then: the bytes held from the 0x1A on, when it was found
};

}  // namespace filter
