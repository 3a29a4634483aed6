#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` makes from the static build: lintian reports
# no error and no warning; it holds every program of programs.txt, none of which asks
# for a newer C library than glibc 2.28 (RHEL 8's, the oldest system the README
# names; static programs ask for none); it depends on the C library exactly when its
# programs need one, and then on no newer version than they do; and its KAZE_CVT,
# stripped as packed, converts the sample list as it should.
#   tests/packages/deb_test.sh [BUILD]     (BUILD: build-static, after its build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-static}
oldest=2.28
rm -f "$build"/sjis-filters_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/sjis-filters_*.deb)
# --allow-root: as root (CI, a container) lintian would otherwise warn about that.
lintian --allow-root --fail-on error,warning "$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
programs=()
for p in $(tools/names.sh programs); do
  [ -f "$scratch/usr/bin/$p" ] || { echo "missing from $deb: /usr/bin/$p"; exit 1; }
  programs+=("$scratch/usr/bin/$p")
done
needed=$(tests/packages/glibc_needed.sh "${programs[@]}")
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" != "$2" ]; }
if [ -n "$needed" ] && newer "$needed" "$oldest"; then
  echo "the packed programs need C library $needed; the oldest system named has $oldest"
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends Pre-Depends)
named=$(printf '%s\n' "$depends" | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
if [ -z "$needed" ] && [ -n "$depends" ]; then
  echo "the packed programs need no library, yet the package depends on: $depends"
  exit 1
fi
if [ -n "$needed" ] && { [ -z "$named" ] || newer "$named" "$needed"; }; then
  echo "the packed programs need C library $needed; the package depends on ${named:-no version of it}"
  exit 1
fi
"$scratch/usr/bin/KAZE_CVT" samples/address.csv "$scratch/address.zen" 4
cmp "$scratch/address.zen" samples/address.menu4.txt ||
  { echo "the packed KAZE_CVT wrote something else than the sample in full width"; exit 1; }
echo "deb: lint clean, ${#programs[@]} programs needing C library ${needed:-none} (at most $oldest)," \
  "depending on ${depends:-nothing}"
