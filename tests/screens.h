#pragma once
// The screens as a reader sees them, in UTF-8, turned into the bytes a program must
// print: encoded by iconv (independently of the programs' own encoder), each line
// padded with spaces to its width, each line end written as CR LF.

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace screens {

struct Line {
  std::string utf8;  // "" for a blank line
  std::size_t width = 72;
};

inline std::string render(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    std::string bytes = testsupport::to_cp932(line.utf8);
    if (bytes.size() > line.width) throw std::logic_error("screen line too wide: " + line.utf8);
    bytes.resize(line.width, ' ');
    out += bytes + "\r\n";
  }
  return out;
}

// The same screen as a UTF-8 terminal shows it: the same characters, padded with the
// same spaces.
inline std::string render_utf8(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += line.utf8 + std::string(line.width - testsupport::to_cp932(line.utf8).size(), ' ') + "\r\n";
  }
  return out;
}

inline std::string message(const std::string& utf8_before, const std::string& name, const std::string& utf8_after) {
  return testsupport::to_cp932(utf8_before) + name + testsupport::to_cp932(utf8_after) + "\r\n";
}

inline std::string cannot_open(const std::string& name) { return message("", name, "がオープンできません"); }
inline std::string cannot_read(const std::string& name) { return message("入力ファイル ", name, " の読み込みに失敗しました"); }
inline std::string cannot_close_input(const std::string& name) { return message("入力ファイル ", name, " のクローズに失敗しました"); }
inline std::string cannot_write(const std::string& name) { return message("出力ファイル ", name, " の作成に失敗しました"); }
inline std::string same_as_input(const std::string& name) { return message("出力ファイル ", name, " は入力ファイルと同じです"); }

inline std::string error_block(const std::string& utf8) { return render({{""}, {utf8}, {""}}); }

}  // namespace screens
