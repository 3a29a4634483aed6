#pragma once
// KAZE_CVT's menu numbers and the conversions they select: the one table of them,
// which the usage screen, the tests, the packaging tests and the benchmarks read.

#include <cstddef>
#include <span>
#include <string_view>

#include "conversions.h"

namespace charconv {

struct Menu {
  std::string_view number;  // as typed on the command line, compared byte for byte
  std::string_view label;   // its name in the list on the usage screen
  Conversion convert;       // the whole menu in one pass
};

// Every menu, in the order of the usage screen, whose list is made from this table:
// one entry and its conversion (conversions.h) make a menu.
inline constexpr Menu kMenus[] = {
    {"1", "DEL \"(HAN)", delete_half_quotes},
    {"2", "DEL SPACE(HAN)", delete_half_spaces},
    {"3", "TRN SPACE(HAN) TO _(ZEN)", half_spaces_to_full_underscores},
    {"4", "TRN HAN TO ZEN", half_to_full},
    {"5", "TRN ,(HAN) TO ,(ZEN)", half_commas_to_full},
    {"6", "CSV TO KPLDLM", csv_to_full_delimited},
    {"11", "DEL \"(ZEN)", delete_full_quotes},
    {"12", "DEL SPACE(ZEN)", delete_full_spaces},
    {"13", "TRN SPACE(ZEN) TO _(ZEN)", full_spaces_to_full_underscores},
    {"14", "TRN ZEN TO HAN", full_to_half},
    {"15", "TRN ,(ZEN) TO ,(HAN)", full_commas_to_half},
    {"16", "TRN _(ZEN) TO ,(HAN)", full_underscores_to_half_commas},
    {"17", "UPPER TO LOWER", ascii_upper_to_lower},
    {"18", "LOWER TO UPPER", ascii_lower_to_upper},
};

constexpr std::span<const Menu> menus() { return kMenus; }

// The menu whose number equals the argument over its whole length, or nullptr. The
// number is never read as a numeral: "01", "+1" and "1 " select nothing.
const Menu* find_menu(std::string_view number);

// The most a menu writes for n bytes: menus 3-6 can write two bytes for one.
constexpr std::size_t longest_result(std::size_t n) { return 2 * n; }

}  // namespace charconv
