#!/usr/bin/env bash
# The RPM that `cpack -G RPM` makes in build-test/: rpmlint reports no error and no
# warning; installed into a scratch rpm database it puts every file where the Debian
# package puts it (all but lintian's override, which is the Debian package's own),
# and `rpm -e` takes every one of them away again.
#   tests/packages/rpm_test.sh        (after the build in build-test/ and its cpack -G DEB)
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -f build-test/sjis-filters-*.rpm
(cd build-test && cpack -G RPM >/dev/null)
rpm_file=$(ls build-test/sjis-filters-*.rpm)
deb_file=$(ls build-test/sjis-filters_*.deb)
lint=$(rpmlint -r docs/rpm/sjis-filters.rpmlintrc "$rpm_file") || { echo "$lint"; echo "rpmlint fails"; exit 1; }
echo "$lint" | grep -q ' 0 errors, 0 warnings' || { echo "$lint"; echo "rpmlint reports errors or warnings"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
mkdir -p "$root"
rpm --root "$root" --dbpath /var/lib/rpm --initdb
# Debian's rpm keeps its database in the home folder unless told; the scratch root
# has no C library package for the dependency to name. Debian's rpm asks for
# --force-debian to install without its warning that Debian installs with dpkg.
debian=()
rpm --help 2>/dev/null | grep -q -- --force-debian && debian=(--force-debian)
rpm --root "$root" --dbpath /var/lib/rpm -i --nodeps "${debian[@]}" "$rpm_file"
# Files only: rpm and dpkg see folders differently (dpkg lists every one).
(cd "$root" && find . -path ./var -prune -o -path ./usr/lib/sysimage -prune -o -type f -print | sed 's|^\.||' | sort) > "$scratch/rpm.txt"
# The Debian package alone has lintian's override for the sample list.
dpkg-deb -c "$deb_file" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\.||' | grep -v '^/usr/share/lintian/' | sort > "$scratch/deb.txt"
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
echo "rpm: lint clean, $(wc -l < "$scratch/rpm.txt") files installed where the Debian package has them, all removed again"
