#!/usr/bin/env bash
# `cmake --install build-test --prefix P`, then `cmake --build build-test --target
# uninstall`, leave P as it was: every file the install put there is gone again, a
# package made in between (cpack) changes nothing of that, and a file that was there
# before stays. The sample list is installed with the documentation.
#   tests/packages/uninstall_test.sh     (after the build in build-test/)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-test
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/bin"
echo "not ours" > "$prefix/bin/other-program"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(find "$prefix" -type f | wc -l)
[ "$installed" -gt 1 ] || { echo "nothing was installed into $prefix"; exit 1; }
# The READMEs' examples read the sample list from beside them, where every package
# made from this install puts it too.
[ -f "$prefix/share/doc/sjis-filters/address.csv" ] || { echo "no sample list in $prefix/share/doc/sjis-filters"; exit 1; }
(cd "$build" && cpack -G DEB >/dev/null)
cmake --build "$build" --target uninstall >/dev/null
left=$(cd "$prefix" && find . -type f)
if [ "$left" != "./bin/other-program" ]; then
  echo "the uninstall left other files than the one that was there before:"
  echo "$left"
  exit 1
fi
echo "uninstall: the $((installed - 1)) files installed into a prefix are gone again, the rest kept"
