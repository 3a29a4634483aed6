#!/usr/bin/env bash
# The static tarball that the "static" preset packs: it holds every program of
# programs.txt, their English and Japanese manual pages, both READMEs, the licence
# and the sample list; and its programs run in an empty root that holds nothing but them and the
# sample list (no C library, no loader), giving the same bytes, messages and
# statuses as the normal build, and on a terminal under LANG=C.UTF-8 the same UTF-8
# screens.
#   tests/packages/static_tarball_test.sh   (after the builds in build-test/ and build-static/)
set -euo pipefail
cd "$(dirname "$0")/../.."
tarball=$(ls build-static/sjis-filters-*-linux-x86_64.tar.gz)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar xzf "$tarball" -C "$scratch"
top=$(ls -d "$scratch"/sjis-filters-*-linux-x86_64)
mapfile -t programs < <(tools/names.sh programs)
mapfile -t menus < <(tools/names.sh menus)
for f in share/doc/sjis-filters/README.md share/doc/sjis-filters/README.ja.md share/doc/sjis-filters/LICENSE \
         share/doc/sjis-filters/address.csv; do
  [ -f "$top/$f" ] || { echo "missing from $tarball: $f"; exit 1; }
done
for p in "${programs[@]}"; do
  for f in "bin/$p" "share/man/man1/$p.1.gz" "share/man/ja/man1/$p.1.gz"; do
    [ -f "$top/$f" ] || { echo "missing from $tarball: $f"; exit 1; }
  done
done

jail="$scratch/root"
mkdir -p "$jail"
cp "$top"/bin/* samples/address.csv "$jail"/
if [ "$(id -u)" -eq 0 ]; then
  enter=(chroot "$jail")
else
  enter=(unshare -r chroot "$jail")
fi
normal="$PWD/build-test/bin"
# Names are relative: the empty root's programs start in its /, the normal build's in
# a folder with the same files.
ref="$scratch/ref"
mkdir -p "$ref"
cp samples/address.csv "$ref"/
# Runs one call in the empty root and the same call of the normal build, and compares
# the status, what they print and the file they write.
checked=0
same() {
  local out=$1
  shift
  local program=$1
  shift
  local jail_status=0 ref_status=0
  "${enter[@]}" "/$program" "$@" > "$scratch/jail.stdout" 2>&1 || jail_status=$?
  (cd "$ref" && "$normal/$program" "$@") > "$scratch/ref.stdout" 2>&1 || ref_status=$?
  local call="$program $*"
  [ "$jail_status" -eq "$ref_status" ] || { echo "$call: status $jail_status, normal build $ref_status"; exit 1; }
  cmp -s "$scratch/jail.stdout" "$scratch/ref.stdout" || { echo "$call: other messages"; exit 1; }
  if [ -n "$out" ]; then
    cmp "$jail/$out" "$ref/$out" || { echo "$call: other output"; exit 1; }
  fi
  checked=$((checked + 1))
}
for menu in "${menus[@]}"; do
  same "menu$menu.txt" KAZE_CVT address.csv "menu$menu.txt" "$menu"
done
same numbered.csv PGLN_PUT address.csv numbered.csv 3 2
same stripped.csv PGLN_CUT numbered.csv stripped.csv
same records.csv HEAD_CUT address.csv records.csv
same "" KAZE_CVT missing.csv out.txt 4
# Every program's usage screen.
for p in "${programs[@]}"; do
  same "" "$p"
done
same "" PGLN_PUT address.csv x.csv 0 1

# On a terminal, with LANG=C.UTF-8 and no other locale variable, the usage screen is
# UTF-8 in the empty root too, which has no locale files for the C library to find:
# the same screen as the normal build's there, and not its Shift-JIS bytes.
# `script` gives the pseudo-terminal; its own line ends add a CR, dropped here.
on_terminal() {
  local command
  printf -v command '%q ' env -i LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  script -qec "$command" /dev/null < /dev/null | tr -d '\r'
}
for p in "${programs[@]}"; do
  on_terminal "${enter[@]}" "/$p" > "$scratch/jail.screen" || true
  (cd "$ref" && on_terminal "$normal/$p") > "$scratch/ref.screen" || true
  "$normal/$p" 2>&1 | tr -d '\r' > "$scratch/sjis.screen" || true
  iconv -f UTF-8 -t UTF-8 "$scratch/jail.screen" > /dev/null 2>&1 ||
    { echo "$p on a terminal in the empty root under LANG=C.UTF-8: not UTF-8"; exit 1; }
  LC_ALL=C grep -qF '入力ファイル名' "$scratch/jail.screen" ||
    { echo "$p on a terminal in the empty root under LANG=C.UTF-8: no 入力ファイル名 on the screen"; exit 1; }
  cmp -s "$scratch/jail.screen" "$scratch/sjis.screen" &&
    { echo "$p on a terminal in the empty root under LANG=C.UTF-8: the Shift-JIS screen"; exit 1; }
  cmp "$scratch/jail.screen" "$scratch/ref.screen" ||
    { echo "$p on a terminal in the empty root: another screen than the normal build's"; exit 1; }
  checked=$((checked + 1))
done
echo "static tarball: $checked calls in an empty root, the same as the normal build"
