#!/usr/bin/env bash
# A manual page as man shows it, in every locale a reader may have: an English page
# with LANG unset (groff's ASCII device, as in a fresh root) and under C.UTF-8, a
# Japanese page under C.UTF-8 and ja_JP.UTF-8, each 80 and 60 columns wide. Any word
# from groff or man on standard error fails (a character the device lacks, a line
# that cannot be broken), and so does an argument name of the SYNOPSIS cut in two at
# the end of a line.
#   tests/man_page_render.sh docs/man/KAZE_CVT.1 en
#   tests/man_page_render.sh docs/man/ja/KAZE_CVT.1 ja
# ja_JP.UTF-8 is compiled with localedef into a folder of its own where the system
# lacks it; without localedef or the ja_JP source the test is skipped (status 77).
set -euo pipefail
page=$1
language=$2
[ -r "$page" ] || { echo "no page $page"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

locales=()
locpath=""
if [ "$language" = en ]; then
  locales=(unset C.UTF-8)
else
  locales=(C.UTF-8 ja_JP.UTF-8)
  if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    command -v localedef >/dev/null || { echo "skipped: no ja_JP.UTF-8 locale and no localedef"; exit 77; }
    # localedef may warn, and say so in its status, and still make the locale.
    localedef -i ja_JP -f UTF-8 "$scratch/ja_JP.UTF-8" >/dev/null 2>&1 || true
    [ -d "$scratch/ja_JP.UTF-8" ] || { echo "skipped: localedef could not make ja_JP.UTF-8"; exit 77; }
    locpath=$scratch
  fi
fi

# The argument names, the italic words of the SYNOPSIS.
names=$(sed -n '/^\.SH SYNOPSIS\|^\.SH 書式/,/^\.SH/{/^\.I /{s/^\.I //;s/\\%//g;p}}' "$page")

failed=0
for loc in "${locales[@]}"; do
  for width in 80 60; do
    environment=(env -i "PATH=$PATH" "MANWIDTH=$width")
    if [ "$loc" != unset ]; then environment+=("LANG=$loc"); fi
    if [ -n "$locpath" ] && [ "$loc" = ja_JP.UTF-8 ]; then environment+=("LOCPATH=$locpath"); fi
    "${environment[@]}" man -l "$page" >"$scratch/out" 2>"$scratch/err" || {
      echo "$page, LANG $loc, $width columns: man ended with status $?"; failed=1; }
    if [ -s "$scratch/err" ]; then
      echo "$page, LANG $loc, $width columns: man wrote to standard error:"
      sed 's/^/    /' "$scratch/err"
      failed=1
    fi
    [ -s "$scratch/out" ] || { echo "$page, LANG $loc, $width columns: nothing shown"; failed=1; }
    # A name cut in two: a line that ends in the name's beginning, and the next that
    # begins with the rest.
    for name in $names; do
      split=$(NAME="$name" awk '
        { sub(/^ +/, ""); sub(/ +$/, "") }
        NR > 1 {
          n = ENVIRON["NAME"]
          for (i = 1; i < length(n); i++) {
            head = substr(n, 1, i); tail = substr(n, i + 1)
            if (substr(prev, length(prev) - length(head) + 1) == head && index($0, tail) == 1) {
              print prev " / " $0; exit
            }
          }
        }
        { prev = $0 }' "$scratch/out")
      if [ -n "$split" ]; then
        echo "$page, LANG $loc, $width columns: \"$name\" is cut at the end of a line: $split"
        failed=1
      fi
    done
  done
done
[ "$failed" = 0 ] || exit 1
echo "$page: shown without a warning under ${locales[*]}, at 80 and 60 columns"
