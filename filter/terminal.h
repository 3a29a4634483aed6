#pragma once
// Screens and messages shown on a terminal in the terminal's own encoding. Anywhere
// else (a file, a pipe) they stay the Shift-JIS bytes that batch files and logs have
// always had. Whether a stream is such a terminal, and the writing there, is the
// system's (platform.h).

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

namespace filter {

// A piece of a screen or message: the program's own text, in Shift-JIS and in UTF-8
// with the spaces that pad it, or a file name as it was given.
struct TextPart {
  std::string_view sjis;
  std::u8string_view utf8;
  std::size_t spaces = 0;
  bool name = false;
};

// Writes the parts to stream, every LF of the program's text as CR LF: in Shift-JIS,
// or with the program's text in UTF-8 and padded. A file name goes out exactly as it
// was given, a LF in it included. Takes no memory, so that it works when none is left.
void write_parts(std::FILE* stream, std::span<const TextPart> parts, bool utf8);

}  // namespace filter
