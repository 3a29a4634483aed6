#!/usr/bin/env bash
# The static tarball that the "static" preset packs: it holds every program of
# programs.txt, their English and Japanese manual pages, both READMEs and the
# licence; and its programs run in an empty root that holds nothing but them and the
# sample list (no C library, no loader), giving the same bytes, messages and
# statuses as the normal build.
#   tests/packages/static_tarball_test.sh   (after the builds in build/ and build-static/)
set -euo pipefail
cd "$(dirname "$0")/../.."
tarball=$(ls build-static/sjis-filters-*-linux-x86_64.tar.gz)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar xzf "$tarball" -C "$scratch"
top=$(ls -d "$scratch"/sjis-filters-*-linux-x86_64)
mapfile -t programs < <(tools/names.sh programs)
mapfile -t menus < <(tools/names.sh menus)
for f in share/doc/sjis-filters/README.md share/doc/sjis-filters/README.ja.md share/doc/sjis-filters/LICENSE; do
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
normal="$PWD/build/bin"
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
echo "static tarball: $checked calls in an empty root, the same as the normal build"
