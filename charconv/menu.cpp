#include "menu.h"

#include <vector>

namespace charconv {

namespace {

constexpr Menu kMenus[] = {
    {"1", delete_half_quotes, {plain::delete_half_quotes}, 1},
    {"2", delete_half_spaces, {plain::delete_half_spaces}, 1},
    {"3", half_spaces_to_full_underscores, {plain::half_spaces_to_full_underscores}, 1},
    {"4", half_to_full, {plain::half_to_full}, 1},
    {"5", half_commas_to_full, {plain::half_commas_to_full}, 1},
    {"6", csv_to_full_delimited, {plain::csv_to_full_delimited}, 1},
    {"11", delete_full_quotes, {plain::delete_full_quotes}, 1},
    {"12", delete_full_spaces, {plain::delete_full_spaces}, 1},
    {"13", full_spaces_to_full_underscores, {plain::full_spaces_to_full_underscores}, 1},
    {"14", full_to_half, {plain::full_to_half_stage1, plain::full_to_half_stage2, plain::full_to_half_stage3}, 3},
    {"15", full_commas_to_half, {plain::full_commas_to_half}, 1},
    {"16", full_underscores_to_half_commas, {plain::full_underscores_to_half_commas}, 1},
    {"17", ascii_upper_to_lower, {plain::ascii_upper_to_lower}, 1},
    {"18", ascii_lower_to_upper, {plain::ascii_lower_to_upper}, 1},
};

}  // namespace

std::span<const Menu> menus() { return kMenus; }

const Menu* find_menu(std::string_view number) {
  for (const Menu& menu : kMenus) {
    if (menu.number == number) return &menu;
  }
  return nullptr;
}

std::size_t apply_menu_reference(const Menu& menu, unsigned char* dst, const unsigned char* src, std::size_t n) {
  // No stage lengthens a text that a later stage reads (only menu 14 has stages).
  std::vector<unsigned char> between[2] = {std::vector<unsigned char>(n), std::vector<unsigned char>(n)};
  for (std::size_t stage = 0; stage < menu.reference_stages; ++stage) {
    unsigned char* to = stage + 1 == menu.reference_stages ? dst : between[stage % 2].data();
    n = menu.reference[stage](to, src, n);
    src = to;
  }
  return n;
}

}  // namespace charconv
