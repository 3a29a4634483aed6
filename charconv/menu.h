#pragma once
// KAZE_CVT's menu numbers and the conversions they select: the one table of them,
// which the usage screen, the tests, the packaging tests and the benchmarks read.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "conversions.h"

namespace charconv {

struct Menu {
  std::string_view number;  // as typed on the command line, compared byte for byte
  std::string_view label;   // its name in the list on the usage screen
  Conversion convert;       // the whole menu in one pass
  // The most bytes it writes for one byte: 2 where a single-byte character can become
  // a double-byte one, 1 where every character stays as long or gets shorter.
  std::size_t most_per_byte;
};

// Every menu, in the order of the usage screen, whose list is made from this table:
// one entry and its conversion (conversions.h) make a menu. How many bytes a menu
// writes for one is said here and nowhere else: the room every caller gives a
// conversion is read from it.
inline constexpr Menu kMenus[] = {
    {"1", "DEL \"(HAN)", delete_half_quotes, 1},
    {"2", "DEL SPACE(HAN)", delete_half_spaces, 1},
    {"3", "TRN SPACE(HAN) TO _(ZEN)", half_spaces_to_full_underscores, 2},
    {"4", "TRN HAN TO ZEN", half_to_full, 2},
    {"5", "TRN ,(HAN) TO ,(ZEN)", half_commas_to_full, 2},
    {"6", "CSV TO KPLDLM", csv_to_full_delimited, 2},
    {"11", "DEL \"(ZEN)", delete_full_quotes, 1},
    {"12", "DEL SPACE(ZEN)", delete_full_spaces, 1},
    {"13", "TRN SPACE(ZEN) TO _(ZEN)", full_spaces_to_full_underscores, 1},
    {"14", "TRN ZEN TO HAN", full_to_half, 1},
    {"15", "TRN ,(ZEN) TO ,(HAN)", full_commas_to_half, 1},
    {"16", "TRN _(ZEN) TO ,(HAN)", full_underscores_to_half_commas, 1},
    {"17", "UPPER TO LOWER", ascii_upper_to_lower, 1},
    {"18", "LOWER TO UPPER", ascii_lower_to_upper, 1},
};

constexpr std::span<const Menu> menus() { return kMenus; }

// Every menu may leave a text as it stands, so none needs less than a byte for a byte.
static_assert(std::all_of(std::begin(kMenus), std::end(kMenus), [](const Menu& m) { return m.most_per_byte >= 1; }));

// The menu whose number equals the argument over its whole length, or nullptr. The
// number is never read as a numeral: "01", "+1" and "1 " select nothing.
const Menu* find_menu(std::string_view number);

// The most this menu writes for n bytes: the room its destination needs.
constexpr std::size_t longest_result(const Menu& menu, std::size_t n) { return menu.most_per_byte * n; }

// The most any menu writes for n bytes: the room of a job and of buffers shared by
// every menu.
constexpr std::size_t longest_result(std::size_t n) {
  return std::max_element(std::begin(kMenus), std::end(kMenus),
                          [](const Menu& a, const Menu& b) { return a.most_per_byte < b.most_per_byte; })
             ->most_per_byte *
         n;
}

}  // namespace charconv
