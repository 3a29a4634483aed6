#!/usr/bin/env bash
# Builds and runs every test: the optimised build (and lintian on its Debian
# package, the RPM, and the static tarball in an empty root), the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer, and with the
# portable loops only (no SSE2), the Windows build (cross-built with MinGW-w64) under
# Wine against the same command-line tests, and each fuzz target for a while
# (FUZZ_SECONDS, 20 by default). The Windows and fuzzing legs are skipped,
# with a word, where their tools are not installed; the committed fuzz corpus is
# replayed in every build as ordinary tests.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset test
# The Debian package, which lintian must accept without an error or a warning.
(cd build && cpack -G DEB >/dev/null)
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning build/sjis-filters_*.deb
  echo "lintian: the Debian package is clean"
else
  echo "lintian is not installed: the Debian package is not checked"
fi
# The RPM, from the same install rules, and the static tarball, run in an empty root.
if command -v rpmbuild >/dev/null 2>&1 && command -v rpmlint >/dev/null 2>&1; then
  tests/packages/rpm_test.sh
else
  echo "rpmbuild or rpmlint is not installed: the RPM is not made"
fi
cmake --preset static >/dev/null
cmake --build --preset static
(cd build-static && cpack >/dev/null)
tests/packages/static_tarball_test.sh
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset portable

if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  cmake --preset windows
  cmake --build --preset windows
  (cd build-windows && cpack)
  cmake --preset wine
  cmake --build --preset wine
  # Wine under a Japanese locale, so that its ANSI code page is 932 and names given in
  # UTF-8 here reach the programs as code page 932 bytes, as on a Japanese Windows.
  # The locale is compiled into the build, so nothing is installed system-wide.
  mkdir -p build-wine/locale
  [ -d build-wine/locale/ja_JP.UTF-8 ] || localedef -i ja_JP -f UTF-8 build-wine/locale/ja_JP.UTF-8
  export LOCPATH="$PWD/build-wine/locale" LC_ALL=ja_JP.UTF-8
  # A prefix of the build's own, made and settled before the tests run in parallel.
  export WINEPREFIX="$PWD/build-wine/wineprefix" WINEDEBUG=-all
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  wine build-windows/bin/HEAD_CUT.exe >/dev/null 2>&1 || true
  ctest --preset wine
  wineserver -w  # let Wine finish, so that nothing is left running
  unset WINEPREFIX WINEDEBUG LOCPATH LC_ALL
else
  echo "MinGW-w64 or Wine is not installed: no Windows leg"
fi

fuzz_seconds=${FUZZ_SECONDS:-20}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "clang++ with libFuzzer is not installed: no fuzzing (the corpus was replayed above)"
  exit 0
fi
cmake --preset fuzz >/dev/null
targets=(fuzz_reader fuzz_conversions fuzz_strip)
cmake --build --preset fuzz --target "${targets[@]}"
for target in "${targets[@]}"; do
  work="$probe/$target"
  mkdir -p "$work"
  cp fuzz/corpus/"$target"/* "$work"/
  echo "fuzzing $target for ${fuzz_seconds}s"
  # New inputs go to a copy of the corpus; a crash leaves its input in build-fuzz/.
  if ! build-fuzz/bin/"$target" -max_total_time="$fuzz_seconds" -max_len=20000 \
         -artifact_prefix=build-fuzz/"$target"- "$work" 2> "$work.log"; then
    tail -n 40 "$work.log"
    echo "$target found a failure; its input is in build-fuzz/ (add it to fuzz/corpus/$target once fixed)"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work.log" || true
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
