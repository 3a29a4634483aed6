#!/usr/bin/env bash
# The Windows ZIP that `cpack` makes in build-windows/: unpacked, its folder holds
# every program of programs.txt with its manual pages in HTML, the sample list,
# try.bat and README.txt (UTF-8 with a byte-order mark, which Notepad shows right);
# try.bat, run by Wine's cmd as a double click would, writes the sample converted to full width, byte for byte.
#   tests/packages/windows_zip_test.sh    (with WINEPREFIX set up, after cpack)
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
echo "Windows ZIP: complete, and try.bat converts the sample"
