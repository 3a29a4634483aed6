#pragma once
// The fourteen menu numbers of KAZE_CVT and the conversions they select.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "conversions.h"

namespace charconv {

struct Menu {
  std::string_view number;  // as typed on the command line, compared byte for byte
  Conversion convert;       // the whole menu in one pass
  // The same as plain one-character loops, in stages run one after the other: the
  // reference that the tests and fuzz targets hold convert to.
  std::array<Conversion, 3> reference;
  std::size_t reference_stages;
};

// Every menu, in the order of the usage screen: the one place where a menu is defined.
std::span<const Menu> menus();

// The menu whose number equals the argument over its whole length, or nullptr. The
// number is never read as a numeral: "01", "+1" and "1 " select nothing.
const Menu* find_menu(std::string_view number);

// The most a menu writes for n bytes: menus 3-6 can write two bytes for one.
constexpr std::size_t longest_result(std::size_t n) { return 2 * n; }

// Runs the menu's reference stages over the n bytes at src, each stage reading the
// whole result of the one before, the last writing to dst (room for longest_result(n)
// bytes); returns the length of the result.
std::size_t apply_menu_reference(const Menu& menu, unsigned char* dst, const unsigned char* src, std::size_t n);

}  // namespace charconv
