#!/usr/bin/env bash
# Prints, one a line, the names the scripts iterate over, from their one source:
#   tools/names.sh programs   the programs, from programs.txt
#   tools/names.sh menus      KAZE_CVT's menu numbers, from the menu table kMenus in
#                             charconv/menu.h, in the table's order
#   tools/names.sh levels     the vector levels of filter/kernels/vector_level.h, narrowest
#                             first, each followed by the flags of /proc/cpuinfo that
#                             its processor needs for it (none for portable; neon's is
#                             on arm64's Features line, the others on x86-64's flags)
# The unit tests hold the menu list printed here to the table itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  programs) grep -v -e '^#' -e '^[[:space:]]*$' "$root/programs.txt" ;;
  # The rows between "kMenus[] = {" and "};", each starting with {"NUMBER",.
  menus) sed -n '/kMenus\[\] = {/,/^};/s/^[[:space:]]*{"\([0-9]*\)",.*/\1/p' "$root/charconv/menu.h" ;;
  # The processor features that filter/kernels/vector_level.cpp checks for each level, by
  # their names in /proc/cpuinfo.
  levels) printf '%s\n' portable "sse2 sse2" "neon asimd" "avx2 avx2 bmi2 popcnt" \
            "avx512 avx512bw avx512vbmi avx512_vbmi2 bmi2 popcnt" ;;
  *) echo "usage: tools/names.sh programs|menus|levels" >&2; exit 2 ;;
esac
