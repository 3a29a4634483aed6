#pragma once
// The fourteen menu numbers of KAZE_CVT and the conversions they select.

#include <array>
#include <cstddef>
#include <string_view>

#include "chunk_reader.h"
#include "conversions.h"

namespace charconv {

struct Menu {
  std::string_view number;  // as typed on the command line, compared byte for byte
  std::array<Conversion, 3> stages;
  std::array<Conversion, 3> reference;  // the same stages as plain loops, for the tests
  std::size_t stage_count;
};

// The menu whose number equals the argument over its whole length, or nullptr. The
// number is never read as a numeral: "01", "+1" and "1 " select nothing.
const Menu* find_menu(std::string_view number);

// The longest text converted in one go: a chunk, or a run of whole lines read as they
// stand in the input (the conversions act on each character on its own, and chunks
// begin and end on character boundaries, so a run converts as its chunks would).
inline constexpr std::size_t kLongestText = 32 * 1024;
static_assert(kLongestText >= filter::kChunkLimit);

// The most a menu writes for n bytes: menus 3-6 can write two bytes for one.
constexpr std::size_t longest_result(std::size_t n) { return 2 * n; }

// The stages of menu 14 never lengthen their text, so one text's worth is enough for
// each of the two buffers between them.
struct Scratch {
  unsigned char between[2][kLongestText];
};

// Runs the menu's stages over the n bytes at src (n <= kLongestText), each stage
// reading the whole result of the one before, the last writing to dst (room for
// longest_result(n) bytes); returns the length of the result.
std::size_t apply_menu(const Menu& menu, unsigned char* dst, const unsigned char* src, std::size_t n, Scratch& scratch);
// The same through the reference stages.
std::size_t apply_menu_reference(const Menu& menu, unsigned char* dst, const unsigned char* src, std::size_t n,
                                 Scratch& scratch);

}  // namespace charconv
