/*
 * Holds the expected usage screen of each program as a table of lines, so a test can compare what
 * a program printed with text kept apart from the program. The functions come in pairs: one
 * returns the lines, which the terminal tests pass to render or render_utf8 according to the
 * encoding they expect, and the other returns the result of render on those same lines. Both keep
 * their value in a function-local static, built on the first call and handed out by reference
 * until the program ends.
 */
#pragma once
// The four programs, with their usage screens as a reader sees them.

#include <string>
#include <vector>

#include "screens.h"

namespace screens {

// The terminal tests store this function and its three counterparts in one pointer type, so all
// four must keep the same signature.
inline const std::vector<Line>& kaze_cvt_usage_lines() {
  // The right-hand menu column starts after 33 bytes in every row. Row 1 looks one column off here
  // because \" is two characters of source but one on the screen. Unlike the other screens, this
  // one ends without an empty line.
  static const std::vector<Line> lines = {
      {""},
      {"   カレントディレクトリーの指定したファイルより文字列を読み込み"},
      {"   指示された文字を変換して指定したファイルに出力する。"},
      {""},
      {"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2  ﾊﾟﾗﾒｰﾀ3  <RET>"},
      {"         ﾊﾟﾗﾒｰﾀ1  入力ファイル名"},
      {"         ﾊﾟﾗﾒｰﾀ2  出力ファイル名"},
      {"         ﾊﾟﾗﾒｰﾀ3  変換メニュー番号"},
      {""},
      {"              変換メニュー番号の一覧表"},
      {""},
      {"   1  DEL \"(HAN)                 11  DEL \"(ZEN)"},
      {"   2  DEL SPACE(HAN)             12  DEL SPACE(ZEN)"},
      {"   3  TRN SPACE(HAN) TO _(ZEN)   13  TRN SPACE(ZEN) TO _(ZEN)"},
      {"   4  TRN HAN TO ZEN             14  TRN ZEN TO HAN"},
      {"   5  TRN ,(HAN) TO ,(ZEN)       15  TRN ,(ZEN) TO ,(HAN)"},
      {"   6  CSV TO KPLDLM              16  TRN _(ZEN) TO ,(HAN)"},
      {"                                 17  UPPER TO LOWER"},
      {"                                 18  LOWER TO UPPER"},
      {""},
      {"   書式  KAZE_CVT  入力ファイル名   出力ファイル名   変換メニュー番号"},
      {"         KAZE_CVT  ADDRESS1.CSV     ADDRESS1.ZZZ     1"},
  };
  return lines;
}

inline const std::string& kaze_cvt_usage() {
  static const std::string s = render(kaze_cvt_usage_lines());
  return s;
}

inline const std::vector<Line>& pgln_put_usage_lines() {
  // Two parameter rows more than the shared frame of two_file_usage_lines, hence a table of its
  // own.
  static const std::vector<Line> lines = {
      {""},
      {"   カレントディレクトリーの指定したファイルより文字列を読み込み"},
      {"   ページと行を追加して指定したファイルに出力する。"},
      {""},
      {"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2  ﾊﾟﾗﾒｰﾀ3  ﾊﾟﾗﾒｰﾀ4  <RET>"},
      {"         ﾊﾟﾗﾒｰﾀ1  入力ファイル名"},
      {"         ﾊﾟﾗﾒｰﾀ2  出力ファイル名"},
      {"         ﾊﾟﾗﾒｰﾀ3  ページ番号  （１から２０００まで）"},
      {"         ﾊﾟﾗﾒｰﾀ4  行番号      （１から２まで）"},
      {""},
      {"   -----------------------    例    -----------------------"},
      {""},
      {"   書式  PGLN_PUT  入力ファイル名   出力ファイル名   ページ番号   行番号"},
      {"         PGLN_PUT  ADDRESS1.CSV     ADDRESS1.ZZZ     1            1"},
      {""},
  };
  return lines;
}

inline const std::string& pgln_put_usage() {
  static const std::string s = render(pgln_put_usage_lines());
  return s;
}

// PGLN_CUT and HEAD_CUT: the same frame of 13 lines, the example call 69 bytes wide.
inline std::vector<Line> two_file_usage_lines(const std::string& name, const std::string& line2,
                                              const std::string& line3) {
  // With a name of 8 characters the example call's text is 9 + 8 + 2 + 12 + 5 + 12 = 48 bytes, 21
  // short of the width given.
  return {
      {""},
      {line2},
      {line3},
      {""},
      {"   書式  ｺﾏﾝﾄﾞ名  ﾊﾟﾗﾒｰﾀ1  ﾊﾟﾗﾒｰﾀ2    <RET>"},
      {"         ﾊﾟﾗﾒｰﾀ1  入力ファイル名"},
      {"         ﾊﾟﾗﾒｰﾀ2  出力ファイル名"},
      {""},
      {"   -----------------------    例    -----------------------"},
      {""},
      {"   書式  " + name + "  入力ファイル名   出力ファイル名"},
      {"         " + name + "  ADDRESS1.CSV     ADDRESS1.ZZZ", 69},
      {""},
  };
}

inline const std::vector<Line>& pgln_cut_usage_lines() {
  static const std::vector<Line> lines =
      two_file_usage_lines("PGLN_CUT", "   カレントディレクトリーの指定したファイルより文字列を読み込み",
                           "   ページと行を削除して指定したファイルに出力する。");
  return lines;
}

inline const std::string& pgln_cut_usage() {
  static const std::string s = render(pgln_cut_usage_lines());
  return s;
}

inline const std::vector<Line>& head_cut_usage_lines() {
  // The sentence is divided differently from PGLN_CUT's: the removal is already named at the end
  // of the first argument.
  static const std::vector<Line> lines =
      two_file_usage_lines("HEAD_CUT", "   カレントディレクトリーの指定したファイルより先頭行を削除して",
                           "   指定したファイルに出力する。");
  return lines;
}

inline const std::string& head_cut_usage() {
  static const std::string s = render(head_cut_usage_lines());
  return s;
}

}  // namespace screens
