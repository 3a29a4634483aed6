#pragma once
// The chunk rule: how long a chunk may be, where one is cut, the 0x1A that ends the
// input, and what follows from them for a block of the input (where its last whole
// chunk ends, how many chunks it holds). The streaming reader and the block cutter
// (chunk_reader.h, block_cutter.h), the fillers that end the blocks and the line scans
// of every vector level all take the rule from here, so that it is written once.

#include <cstddef>
#include <cstring>

#include "run_outcome.h"

namespace filter {

// The longest chunk: a line of more bytes arrives as several chunks.
inline constexpr std::size_t kChunkLimit = 4095;

// Where a chunk ends, the one rule that the streaming reader (ChunkReader), the block
// cutter (BlockCutter), the end of a block, the bytes kept for the next block
// (carry_start) and the count of a block's chunks (count_chunks) all follow. CRs do not
// count, since the text-mode rules remove them. A chunk is a line up to and including
// its LF when the line, without its CRs, is at most kChunkLimit bytes; a longer line is
// cut after cut_size(...) bytes and goes on in the next chunk.
//
// True when a line of n bytes (without its CRs, or, as an upper bound, with them) is
// longer than one chunk.
inline constexpr bool longer_than_chunk(std::size_t n) { return n > kChunkLimit; }
// True when the last of the n bytes at text is a lead byte that starts a character,
// pairing lead bytes with the byte after them from the first byte on.
bool ends_in_lead_byte(const unsigned char* text, std::size_t n);
// The size of the chunk cut from the start of a line longer than a chunk, whose first
// kChunkLimit bytes without CRs are at clean: kChunkLimit, or one fewer when the last
// of them is a lead byte, which then begins the next chunk together with its trail.
std::size_t cut_size(const unsigned char* clean);

// The longest line of a run of raw lines (see Lines in block_cutter.h) that the line
// scans accept: a whole chunk, its LF included, and the CR before it.
inline constexpr std::size_t kLongestRawLine = kChunkLimit + 1;

// The first 0x1A ends the input (text mode): nothing from it on is read or handed on.
inline constexpr unsigned char kEndOfFileMark = 0x1A;
// The index of the first 0x1A among the n bytes at text; n when there is none.
inline std::size_t find_end_of_file_mark(const unsigned char* text, std::size_t n) {
  const void* mark = std::memchr(text, kEndOfFileMark, n);
  return mark == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - text);
}

// For cutting the input into blocks that other threads cut into chunks, by the same
// rule (longer_than_chunk, cut_size), on the bytes as read, CRs and all, without
// changing a byte.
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
// The chunks a BlockCutter cuts from the n bytes at text, a block that ends as end
// says.
std::size_t count_chunks(const unsigned char* text, std::size_t n, BlockEnd end);

}  // namespace filter
