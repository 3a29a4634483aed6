#pragma once
// Cutting the input into line chunks, apart from any file: the reader asks a ByteSource
// for bytes, so tests and fuzzers can feed it any stream in any read sizes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "byte_buffer.h"

namespace filter {

// The longest chunk: a line of more bytes arrives as several chunks.
inline constexpr std::size_t kChunkLimit = 4095;

// Where a chunk ends, the one rule that the streaming reader (ChunkReader), the end of
// a block, the bytes kept for the next block (carry_start) and the count of a block's
// chunks (count_chunks) all follow. CRs do not count, since the text-mode rules remove
// them. A chunk is a line up to and including its LF when the line, without its CRs,
// is at most kChunkLimit bytes; a longer line is cut after cut_size(...) bytes and goes
// on in the next chunk.
//
// True when a line of n bytes (without its CRs, or, as an upper bound, with them) is
// longer than one chunk.
inline constexpr bool longer_than_chunk(std::size_t n) { return n > kChunkLimit; }
// The size of the chunk cut from the start of a line longer than a chunk, whose first
// kChunkLimit bytes without CRs are at clean: kChunkLimit, or one fewer when the last
// of them is a lead byte, which then begins the next chunk together with its trail.
std::size_t cut_size(const unsigned char* clean);

// The first 0x1A ends the input (text mode): nothing from it on is read or handed on.
inline constexpr unsigned char kEndOfFileMark = 0x1A;
// The index of the first 0x1A among the n bytes at text; n when there is none.
inline std::size_t find_end_of_file_mark(const unsigned char* text, std::size_t n) {
  const void* mark = std::memchr(text, kEndOfFileMark, n);
  return mark == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - text);
}

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to capacity bytes into dst: returns how many (at least 1), 0 at the end of
  // the input, or -1 when the read failed.
  virtual std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) = 0;

  // True when a read may wait for input that may never come, as one of a pipe, a FIFO,
  // a socket or a terminal may. When a run ends early, a read of such a source that is
  // under way is given a moment to end and then left to it (see run_pipeline,
  // reader_left_waiting); a read of any other source is waited for to its end. True
  // unless a source says otherwise: a read wrongly waited for could hang the run,
  // while one wrongly left only keeps its source until the process ends.
  virtual bool reads_may_wait() const { return true; }

  // A source whose bytes stay where they are, as a regular file's do, can also be read
  // at any offset, by several threads at once (as pread does): up to capacity bytes
  // from `offset` bytes past where it began (what read() would give after that many),
  // without moving where read() goes on. Returns how many (at least 1), 0 past the
  // end, -1 when the read failed. Any other source, a pipe or a terminal, is read in
  // order only. Whether the reads really run at the same time is the system's affair
  // (see platform::read_descriptor_at).
  virtual bool reads_at_offsets() const { return false; }
  virtual std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset);
};

// The source for a ChunkReader of a block alone, which never reads.
class NoInput final : public ByteSource {
 public:
  std::ptrdiff_t read(unsigned char*, std::size_t) override { return -1; }
};

// A view of one chunk inside the reader's buffer, valid until the next call to next().
struct Chunk {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

enum class ReadResult { chunk, end, failed };

// What next_lines hands out. A run of lines is raw: bytes exactly as they stand in the
// input, whole lines that each end in CR LF, hold no other CR and no 0x1A, and are
// short enough to be one chunk each. For such lines the text-mode rules change
// nothing that a filter writes, so a run can be handled in one go and written as it
// is, while anything else arrives chunk by chunk.
struct Lines {
  Chunk bytes;
  bool raw = false;        // true: a run of raw lines; false: one chunk
  std::size_t chunks = 0;  // the chunks it holds: its lines, or 1
};

// How a block of the input that one thread read and another cuts into chunks ends.
enum class BlockEnd {
  chunk_boundary,  // where a chunk ends: the input goes on in the next block
  input_end,       // the input ended (its end, or a 0x1A, which is not in the block)
  read_failed,     // the read after the block failed
};

// The size of the first line of a run of raw lines, its CR LF included.
inline std::size_t raw_line_size(const unsigned char* run, std::size_t n) {
  return static_cast<std::size_t>(static_cast<const unsigned char*>(std::memchr(run, '\n', n)) - run) + 1;
}

// The index after each of the first LFs among n bytes, at most max of them
// (line_kernels.h, at the active vector level).
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max);

// Calls line(data, size) for every line of a run of raw lines, its CR LF included.
// The line ends are found a batch at a time, by the kernel of the vector level.
template <typename Line>
void for_each_raw_line(const Chunk& run, Line&& line) {
  constexpr std::size_t kBatch = 64;
  std::uint32_t ends[kBatch];
  for (std::size_t at = 0; at < run.size;) {
    const std::size_t got = line_ends(run.data + at, run.size - at, ends, kBatch);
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
// and cuts what remains into chunks: up to and including the next LF when it comes
// within kChunkLimit bytes, else kChunkLimit bytes (one fewer when the last of them is
// a lead byte whose trail would otherwise start the next chunk), else the rest.
class ChunkReader {
 public:
  // How many bytes one read asks for at the most; the reader holds a chunk's worth
  // more, the unfinished line carried over from the read before.
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kCapacity = kBlockSize + kChunkLimit + 1;

  // A reader with a buffer of its own, used again for every read; without one
  // (has_buffer false) when its memory cannot be had.
  ChunkReader();
  bool has_buffer() const { return buffer_ != nullptr; }
  // A reader of the n bytes at bytes alone, a block that ends as end says: it reads
  // nothing, and cuts the bytes where they are, changing them as it goes.
  ChunkReader(unsigned char* bytes, std::size_t n, BlockEnd end);
  // Hands the reader's own buffer to whoever takes over its memory; and takes it back.
  ByteBuffer release_buffer() { return std::move(own_buffer_); }
  void adopt_buffer(ByteBuffer buffer) { own_buffer_ = std::move(buffer); }

  ReadResult next(ByteSource& source, Chunk& chunk);
  // A run of raw lines of at most max_bytes when the input goes on with such lines,
  // else the next chunk.
  ReadResult next_lines(ByteSource& source, Lines& lines, std::size_t max_bytes);

  // Reads until the buffer is full or the input has ended, before any chunk is taken.
  // True when the whole input is held: it ended (or a read failed, which is told when
  // the chunks before it have been taken, or a 0x1A ends it) within one buffer.
  bool prefill(ByteSource& source);
  // The bytes read and not yet handed out.
  std::size_t held() const { return tail_ - head_; }
  // Once the reader has told the end of the input (or a failed read): how many bytes
  // of the source it used, from its start up to and including the 0x1A that ended
  // the input, or all that it read. What it read past a 0x1A is not counted.
  std::uint64_t input_used() const { return end_of_file_mark_ != kNoMark ? end_of_file_mark_ + 1 : taken_; }

 private:
  // Reads once more from the source behind the bytes held.
  void refill(ByteSource& source);
  // Moves the bytes held from head_ on to the start of the buffer, and reads on there.
  void move_held_to_start();
  // Applies the input rules to the raw bytes of the current line.
  void clean_line();
  // Length of the run of raw lines at head_, at most max_bytes, 0 when none; adds the
  // number of its lines to lines.
  std::size_t raw_lines(std::size_t max_bytes, std::size_t& lines) const;
  ReadResult take(Chunk& chunk, std::size_t size, std::size_t consumed);

  static constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

  ByteBuffer own_buffer_;
  unsigned char* buffer_;
  std::uint64_t taken_ = 0;                // the bytes read from the source so far
  std::uint64_t end_of_file_mark_ = kNoMark;  // the source offset of the 0x1A that ended it
  std::size_t head_ = 0;     // first byte of the next chunk
  std::size_t clean_ = 0;    // bytes before this have had the input rules applied
  std::size_t tail_ = 0;     // end of the bytes held
  std::size_t scanned_ = 0;  // bytes from head_ on known to hold no LF
  bool at_end_ = false;      // the source has nothing more, or a 0x1A ended it
  bool failed_ = false;
  bool fails_next_ = false;  // the read after the bytes held failed already (prefill)
};

// True when the last of the n bytes at text is a lead byte that starts a character,
// pairing lead bytes with the byte after them from the first byte on.
bool ends_in_lead_byte(const unsigned char* text, std::size_t n);

// For cutting the input into blocks that other threads cut into chunks, by the same
// rule as ChunkReader (longer_than_chunk, cut_size), on the bytes as read, CRs and all,
// without changing a byte.
//
// Where the chunk that begins at text[from] ends, when it is a cut (the line goes on
// past kChunkLimit bytes without its CRs) and the bytes up to n tell so: the index
// after its last byte; otherwise kNoCut. No LF may come before that cut.
inline constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);
std::size_t next_cut(const unsigned char* text, std::size_t from, std::size_t n);
// The most bytes carry_start leaves after it, CRs included, unless a line longer than
// a chunk is cut there.
inline constexpr std::size_t kLongestCarry = kChunkLimit + 1;
// Where the bytes after the last whole chunk that the n bytes at text are known to
// hold begin: after the last LF, or after the last cut of a longer line. The bytes
// from there on hold at most kChunkLimit bytes besides their CRs.
std::size_t carry_start(const unsigned char* text, std::size_t n);
// The chunks a ChunkReader cuts from the n bytes at text, a block that ends as end
// says.
std::size_t count_chunks(const unsigned char* text, std::size_t n, BlockEnd end);

}  // namespace filter
