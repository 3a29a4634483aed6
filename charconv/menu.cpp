/*
 * Looks menus up by scanning the constant table.
 */
#include "menu.h"

namespace charconv {

const Menu* find_menu(std::string_view number) {
  for (const Menu& menu : kMenus) {
    // Points into static kMenus, so it never dangles.
    if (menu.number == number) return &menu;
  }
  return nullptr;
}

}  // namespace charconv
