#!/usr/bin/env bash
# The Windows ZIP that `cpack` makes in build-windows/: unpacked, its folder holds
# every program of programs.txt with its manual pages in HTML, the sample list,
# try.bat and README.txt (UTF-8 with a byte-order mark, which Notepad shows right);
# try.bat, run by Wine's cmd as a double click would, writes the sample converted to
# full width, byte for byte, and shows it readably whatever the console's code page.
#   tests/packages/windows_zip_test.sh    (with WINEPREFIX set up, after cpack, under
#   a Japanese locale, as tests/run_all.sh runs it)
set -euo pipefail
cd "$(dirname "$0")/../.."
zip_file=$PWD/$(ls build-windows/sjis-filters-*-windows-x86_64.zip)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cmake -E tar xf "$zip_file")
top=$(ls -d "$scratch"/sjis-filters-*-windows-x86_64)
for f in address.csv try.bat README.txt README.md README.ja.md LICENSE; do
  [ -f "$top/$f" ] || { echo "missing from $zip_file: $f"; exit 1; }
done
for p in $(tools/names.sh programs); do
  for f in "$p.exe" "$p.html" "$p.ja.html"; do
    [ -f "$top/$f" ] || { echo "missing from $zip_file: $f"; exit 1; }
  done
  grep -q 'lang="ja"' "$top/$p.ja.html" || { echo "$p.ja.html does not say its language"; exit 1; }
  grep -q 'lang="en"' "$top/$p.html" || { echo "$p.html does not say its language"; exit 1; }
done
[ "$(head -c 3 "$top/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "README.txt has no byte-order mark"; exit 1; }
(cd "$top" && wine cmd /c try.bat < /dev/null > "$scratch/try.log" 2>&1) || { cat "$scratch/try.log"; echo "try.bat failed"; exit 1; }
cmp "$top/address.zen" samples/address.menu4.txt || { echo "try.bat wrote something else than the sample in full width"; exit 1; }

# What the console shows: on a pseudo-terminal Wine gives cmd a real console, whose
# screen comes back here in UTF-8. On a console at code page 437 (a Western Windows)
# try.bat shows the same screen as at 932 (a Japanese one), the converted sample as
# Japanese, and it leaves the console at the code page it had. `script` gives the
# pseudo-terminal; Wine's control sequences, line ends and spaces are dropped, so that
# a line the console wrapped reads whole again (where a full-width character does not
# fit at the end of a row, the console pads the row with a space; the sample in full
# width has no half-width space of its own).
iconv -f CP932 -t UTF-8 samples/address.menu4.txt | tr -d '\r' > "$scratch/expected.txt"
! grep -q ' ' "$scratch/expected.txt" || { echo "the sample in full width has a half-width space"; exit 1; }
for page in 437 932; do
  printf -v command '%q ' wine cmd /c "chcp $page >nul & try.bat & chcp"
  # Returns for pause.
  printf '\r\r\r' | (cd "$top" && script -qec "$command" /dev/null) |
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n ' > "$scratch/screen.$page"
  LC_ALL=C grep -qE ":$page\.?\$" "$scratch/screen.$page" ||
    { echo "try.bat left the console at another code page than $page"; exit 1; }
  sed -i "s/:$page\.\{0,1\}\$//" "$scratch/screen.$page"
done
cmp -s "$scratch/screen.437" "$scratch/screen.932" ||
  { echo "try.bat shows another screen at code page 437 than at 932"; exit 1; }
# Wine's console decodes what `type` writes in pieces, and garbles the one double-byte
# character that a piece cuts (at byte 512 of the sample), on a console at 932 too:
# one line may lack a character, every other line is shown whole.
whole=0
lines=0
while IFS= read -r line; do
  lines=$((lines + 1))
  LC_ALL=C grep -qF -- "$line" "$scratch/screen.932" && whole=$((whole + 1))
done < "$scratch/expected.txt"
[ "$whole" -ge $((lines - 1)) ] ||
  { echo "try.bat shows $whole of the $lines lines of the converted sample"; exit 1; }
echo "Windows ZIP: complete; try.bat converts the sample and shows it alike at code pages 437 and 932 ($whole of $lines lines whole under Wine)"
