#!/usr/bin/env bash
# Prints, one a line, the names the scripts iterate over, from their one source:
#   tools/names.sh programs   the programs, from programs.txt
#   tools/names.sh menus      KAZE_CVT's menu numbers, from the menu table kMenus in
#                             charconv/menu.h, in the table's order
# The unit tests hold the menu list printed here to the table itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  programs) grep -v -e '^#' -e '^[[:space:]]*$' "$root/programs.txt" ;;
  # The rows between "kMenus[] = {" and "};", each starting with {"NUMBER",.
  menus) sed -n '/kMenus\[\] = {/,/^};/s/^[[:space:]]*{"\([0-9]*\)",.*/\1/p' "$root/charconv/menu.h" ;;
  *) echo "usage: tools/names.sh programs|menus" >&2; exit 2 ;;
esac
