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
  std::size_t stage_count;
};

// The menu whose number equals the argument over its whole length, or nullptr. The
// number is never read as a numeral: "01", "+1" and "1 " select nothing.
const Menu* find_menu(std::string_view number);

// The working buffers of one run, reused for every chunk. Menus 3-6 can write two bytes
// for one, so the result holds twice the longest chunk; the stages of menu 14 never
// lengthen their text, so a chunk's worth is enough for the scratch buffers.
struct MenuBuffers {
  unsigned char result[2 * filter::kChunkLimit + 1];
  unsigned char scratch[2][filter::kChunkLimit + 1];
};

// Runs the menu's stages over the n bytes at src (n <= kChunkLimit), each stage reading
// the whole result of the one before; returns the length of buffers.result.
std::size_t apply_menu(const Menu& menu, const unsigned char* src, std::size_t n, MenuBuffers& buffers);

}  // namespace charconv
