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

// Whether the locale that the environment names has UTF-8 as its character set, taking
// the variables in the order POSIX gives them: the first of LC_ALL, LC_CTYPE and LANG
// (each null when unset) that is set and not empty decides. Its codeset, after the
// first '.' and before any '@', is UTF-8 when it reads "UTF-8" or "utf8" in any case
// ("C.UTF-8", "ja_JP.utf8"), and is not for any other codeset ("ja_JP.SJIS"). When no
// variable is set, or the one that decides names no codeset ("C", "ja_JP"), the answer
// is fallback: what the C library's locale says. So the answer does not depend on the
// system having locale files, which a static program in a bare root lacks.
bool environment_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang, bool fallback);

}  // namespace filter
