#pragma once
// Staging lines for the block cutter (block_cutter.h): lines that are not a run of raw
// lines as they stand (an LF without its CR, a lone CR) are copied into that form,
// which the text-mode rules make of them anyway: every CR left out, each LF written
// as CR LF. The function has a twin per level in its own namespace, so that one test
// program can hold each to the portable loop; the plain name takes the active level
// (vector_level.h). The AVX2 and AVX-512 levels take the SSE2 twin: the copy is bound
// by the pieces it moves between line bytes, not by the masks that find them.

#include <cstddef>

#include "vector_level.h"

namespace filter {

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

// Copies the whole lines at the start of the n bytes at text to dst as a run of raw
// lines (see Lines in block_cutter.h): every CR left out, each LF written as CR LF.
// It stops before the first line that holds a 0x1A, that is longer than a chunk
// without its CRs (chunk_rule.h), that has no LF among the n bytes, or that would take
// what it wrote past `room` bytes; each line it copies is thus one chunk, its CR LF
// in place of its LF. It may store up to kStageSlack bytes past room, and reads no
// byte past the n.
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);

namespace portable {
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);
}  // namespace portable

namespace sse2 {
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n);
}  // namespace sse2

}  // namespace filter
