#!/usr/bin/env bash
# The RPM that `cpack -G RPM` makes from the static build: rpmlint reports no error
# and no warning; none of its programs asks for a newer C library than glibc 2.28
# (RHEL 8's, the oldest system the README names; static programs ask for none), and
# it requires of the system exactly what they need: nothing but rpm's own features
# for static programs; installed into a scratch rpm database it puts every file where
# the Debian package of the same build puts it, and `rpm -e` takes every one of them
# away again.
#   tests/packages/rpm_test.sh [BUILD]     (BUILD: build-static, after its build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-static}
oldest=2.28
rm -f "$build"/sjis-filters-*.rpm "$build"/sjis-filters_*.deb
(cd "$build" && cpack -G RPM >/dev/null && cpack -G DEB >/dev/null)
rpm_file=$(ls "$build"/sjis-filters-*.rpm)
deb_file=$(ls "$build"/sjis-filters_*.deb)
lint=$(rpmlint -r docs/rpm/sjis-filters.rpmlintrc "$rpm_file") || { echo "$lint"; echo "rpmlint fails"; exit 1; }
echo "$lint" | grep -q ' 0 errors, 0 warnings' || { echo "$lint"; echo "rpmlint reports errors or warnings"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
mkdir -p "$root"
rpm --root "$root" --dbpath /var/lib/rpm --initdb
# Debian's rpm keeps its database in the home folder unless told. Debian's rpm asks
# for --force-debian to install without its warning that Debian installs with dpkg.
# The scratch root has no package at all: an RPM of programs that need none installs
# there without --nodeps.
debian=()
rpm --help 2>/dev/null | grep -q -- --force-debian && debian=(--force-debian)
# What it requires but rpm's own features.
requires=$(rpm -qp --requires "$rpm_file" | grep -v '^rpmlib(' || true)
nodeps=()
[ -z "$requires" ] || nodeps=(--nodeps)
rpm --root "$root" --dbpath /var/lib/rpm -i "${nodeps[@]}" "${debian[@]}" "$rpm_file"
programs=()
for p in $(tools/names.sh programs); do
  [ -f "$root/usr/bin/$p" ] || { echo "missing from $rpm_file: /usr/bin/$p"; exit 1; }
  programs+=("$root/usr/bin/$p")
done
needed=$(tests/packages/glibc_needed.sh "${programs[@]}")
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" != "$2" ]; }
if [ -n "$needed" ] && newer "$needed" "$oldest"; then
  echo "the packed programs need C library $needed; the oldest system named has $oldest"
  exit 1
fi
if [ -z "$needed" ] && [ -n "$requires" ]; then
  echo "the packed programs need no library, yet the RPM requires:" $requires
  exit 1
fi
asked=$(printf '%s\n' "$requires" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -n 1 || true)
if [ -n "$asked" ] && newer "$asked" "$oldest"; then
  echo "the RPM requires C library $asked; the oldest system named has $oldest"
  exit 1
fi
# Files only: rpm and dpkg see folders differently (dpkg lists every one). lintian's
# overrides are the Debian package's alone.
(cd "$root" && find . -path ./var -prune -o -path ./usr/lib/sysimage -prune -o -type f -print | sed 's|^\.||' | sort) > "$scratch/rpm.txt"
dpkg-deb -c "$deb_file" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\.||' | grep -v '^/usr/share/lintian/' |
  sort > "$scratch/deb.txt"
if ! diff -u "$scratch/deb.txt" "$scratch/rpm.txt"; then
  echo "the RPM installs other files than the Debian package"
  exit 1
fi
rpm --root "$root" --dbpath /var/lib/rpm -e "${debian[@]}" sjis-filters
left=$(cd "$root" && find . -path ./var -prune -o -path ./usr/lib/sysimage -prune -o ! -type d -print)
if [ -n "$left" ]; then
  echo "left behind by rpm -e: $left"
  exit 1
fi
echo "rpm: lint clean, ${#programs[@]} programs needing C library ${needed:-none} (at most $oldest)," \
  "requiring ${requires:-nothing of the system}; $(wc -l < "$scratch/rpm.txt") files installed where the Debian" \
  "package has them, all removed again"
