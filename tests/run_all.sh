#!/usr/bin/env bash
# Builds and runs every test, leg by leg: the optimised build, with GCC and again with
# clang (each compiler refuses constructs the other accepts); an install into a prefix
# and its uninstall; the static programs, their tarball in an empty root, and the
# Debian package and the RPM made of them; the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, with ThreadSanitizer, and with the portable loops only
# (no SSE2); the Windows build (cross-built with MinGW-w64) under Wine against the
# same command-line tests, and its ZIP; the arm64 build (cross-built) with every test
# under qemu-user, and its Debian package; the big-endian s390x and the 32-bit i686
# builds (cross-built) with a lighter test set under qemu-user; and each fuzz target
# for a while (FUZZ_SECONDS, 20 by default). A failed leg does not stop the legs after
# it; a leg whose tools are not installed, or whose build failed, is not run, and the
# summary at the end names every leg: passed, failed, or not run and why. The status
# is 1 when any leg failed.
# The packages every leg needs are listed in tests/debian-packages.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

# leg, not_run, unmet and the summary on the way out.
source tests/legs.sh
trap report EXIT

have() { command -v "$1" >/dev/null 2>&1; }

# As many build and test jobs as this process may use processors (nproc counts those
# that taskset or a container leaves it), where the presets fix 4 for a shared desk.
jobs=$(nproc)
# A preset's workflow, configure, build and test, with those jobs.
workflow() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

# In build-test/, so that the quick start's build/ is left as it was: the build, then
# its tests, so that the legs that use the build's programs run after a failed test
# too. Its tests lint the manual pages where mandoc is installed.
optimised_build() {
  cmake --preset default
  cmake --build --preset default -j "$jobs"
}
optimised="optimised build"
leg "$optimised" optimised_build
if reason=$(unmet "$optimised") && [ -n "$reason" ]; then
  not_run "optimised build's tests" "$reason"
elif have mandoc; then
  leg "optimised build's tests, manual pages linted by mandoc" ctest --preset default -j "$jobs"
else
  leg "optimised build's tests" ctest --preset default -j "$jobs"
fi
if ! have mandoc; then
  not_run "manual page lint" "mandoc is not installed: its $(($(tools/names.sh programs | wc -l) * 2)) tests are left out of the optimised and the clang build"
fi

# The programs and every test built with clang too, so that a construct it refuses
# fails the suite: one optimised build, its unit and command-line tests.
if have clang++; then
  leg "clang build and tests" workflow clang
else
  not_run "clang build and tests" "clang++ (clang) is not installed"
fi

if reason=$(unmet "$optimised") && [ -n "$reason" ]; then
  not_run "install into a prefix and uninstall" "$reason"
else
  leg "install into a prefix and uninstall" tests/packages/uninstall_test.sh
fi

# The static programs, packed as the tarball, the Debian package and the RPM.
static_build() {
  cmake --preset static >/dev/null
  cmake --build --preset static -j "$jobs"
  (cd build-static && cpack >/dev/null)
}
static="static build and tarball"
leg "$static" static_build
if reason=$(unmet "$static" "$optimised") && [ -n "$reason" ]; then
  not_run "static tarball in an empty root" "$reason"
else
  leg "static tarball in an empty root" tests/packages/static_tarball_test.sh
fi
if ! have lintian || ! have dpkg-deb; then
  not_run "Debian package" "lintian or dpkg-deb is not installed"
elif reason=$(unmet "$static") && [ -n "$reason" ]; then
  not_run "Debian package" "$reason"
else
  leg "Debian package: lintian, C library needs, dependencies" tests/packages/deb_test.sh
fi
if ! have rpmbuild || ! have rpmlint || ! have dpkg-deb; then
  not_run "RPM" "rpmbuild or rpmlint is not installed"
elif reason=$(unmet "$static") && [ -n "$reason" ]; then
  not_run "RPM" "$reason"
else
  leg "RPM: rpmlint, C library needs, install, remove" tests/packages/rpm_test.sh
fi

leg "AddressSanitizer and UndefinedBehaviorSanitizer" workflow asan
leg "ThreadSanitizer" workflow tsan
leg "portable loops (no SSE2)" workflow portable

# The vector levels this processor has, widest last, by the names FILTERS_VECTOR_LEVEL
# takes (filter/kernels/vector_level.h); each level it lacks is named on standard error.
vector_levels() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
  echo portable
  case "$(uname -m)" in x86_64 | amd64) ;; *) return 0 ;; esac
  echo sse2
  local level wanted flag has
  while read -r level wanted; do
    case $level in portable | sse2) continue ;; esac
    has=1
    for flag in $wanted; do
      [[ " $flags " == *" $flag "* ]] || has=0
    done
    if [ "$has" = 1 ]; then echo "$level"; else echo "level $level left out: this processor lacks it" >&2; fi
  done < <(tools/names.sh levels)
}

# The command-line tests of the jobs again at every narrower vector level the
# processor has (the widest ran with all the tests already), the programs' choice
# forced by FILTERS_VECTOR_LEVEL: every level writes the same bytes.
wine_at_every_level() {
  local level
  for level in $(vector_levels | head -n -1); do
    echo "the Windows programs at vector level $level"
    # Under the Japanese locale of the caller (windows), as the other Wine runs.
    "${japanese[@]}" FILTERS_VECTOR_LEVEL="$level" ctest --preset wine -j "$jobs" \
      -R 'KazeCvt.EveryMenu|TextMode|PglnPut.NumbersRuns|PglnCut.StripsRuns|PglnCut.GivesBack|HeadCut.Keeps' \
      --output-on-failure >/dev/null || { echo "the Windows programs failed at vector level $level"; return 1; }
  done
}

windows() {
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  (cd build-windows && cpack)
  cmake --preset wine
  cmake --build --preset wine -j "$jobs"
  # Wine under a Japanese locale, so that its ANSI code page is 932 and names given in
  # UTF-8 here reach the programs as code page 932 bytes, as on a Japanese Windows.
  # The locale is compiled into the build, so nothing is installed system-wide, and
  # given to the commands that run Wine only: this shell has no such locale.
  mkdir -p build-wine/locale
  [ -d build-wine/locale/ja_JP.UTF-8 ] || localedef -i ja_JP -f UTF-8 build-wine/locale/ja_JP.UTF-8
  local japanese=(env LOCPATH="$PWD/build-wine/locale" LC_ALL=ja_JP.UTF-8)
  # A prefix of the build's own, made and settled before the tests run in parallel.
  export WINEPREFIX="$PWD/build-wine/wineprefix" WINEDEBUG=-all
  "${japanese[@]}" wine wineboot --init >/dev/null 2>&1
  wineserver -w
  # Then one server for the rest of the leg, which stays between programs. A server
  # ends with the last program it serves, and the next program starts Wine afresh,
  # which takes seconds: a test that runs its programs one after another, with no
  # other test beside it, paid that for every program. It is ended when the leg ends,
  # however it ends, so that nothing is left running.
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  "${japanese[@]}" wine build-windows/bin/HEAD_CUT.exe >/dev/null 2>&1 || true
  "${japanese[@]}" ctest --preset wine -j "$jobs"
  wine_at_every_level
  "${japanese[@]}" tests/packages/windows_zip_test.sh
  wineserver -k
  wineserver -w
  trap - EXIT
  unset WINEPREFIX WINEDEBUG
}
if ! have x86_64-w64-mingw32-g++-posix; then
  not_run "Windows build under Wine" "MinGW-w64 (g++-mingw-w64-x86-64-posix) is not installed"
elif ! have wine; then
  not_run "Windows build under Wine" "wine is not installed"
elif [ ! -f /usr/share/i18n/locales/ja_JP ] || ! have localedef; then
  not_run "Windows build under Wine" "the ja_JP locale source (package locales) is not installed"
elif ! have mandoc; then
  not_run "Windows build under Wine" "mandoc, which makes its HTML manual pages, is not installed"
else
  leg "Windows build under Wine, and its ZIP" windows
fi

# The 64-bit Arm build, cross-built, with every test under qemu-user: the neon level
# and the portable loops are built there, char is unsigned, and no x86 code is built. Then its
# Debian package: for arm64, needing no newer C library than it names, and lintian-clean.
arm64() {
  local emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
  aarch64-linux-gnu-g++ -std=c++20 -fsyntax-only -Ifilter/kernels -include levels_built.h -x c++ - <<'CHECK'
static_assert(!FILTERS_HAS_SSE2 && !FILTERS_HAS_AVX2 && !FILTERS_HAS_AVX512, "the arm64 build has no x86 level");
static_assert(FILTERS_HAS_NEON, "the arm64 build has the neon level");
static_assert(static_cast<char>(-1) > 0, "char is unsigned on arm64");
CHECK
  workflow arm64
  local program
  for program in $(tools/names.sh programs); do
    aarch64-linux-gnu-readelf -h build-arm64/bin/$program | grep -q 'Machine: *AArch64' ||
      { echo "build-arm64/bin/$program is not an arm64 program"; return 1; }
  done
  rm -f build-arm64/sjis-filters_*.deb
  (cd build-arm64 && cpack -G DEB >/dev/null)
  local deb
  deb=$(echo build-arm64/sjis-filters_*_arm64.deb)
  local architecture
  architecture=$(dpkg-deb -f "$deb" Architecture)
  [ "$architecture" = arm64 ] || { echo "the package is for $architecture, not arm64"; return 1; }
  local unpacked
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked"
  # The newest C library version that the packed programs ask for is no newer than
  # the one the package depends on.
  local needed named
  needed=$(OBJDUMP=aarch64-linux-gnu-objdump tests/packages/glibc_needed.sh "$unpacked"/usr/bin/*)
  named=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  if [ -z "$named" ] || [ "$(printf '%s\n%s\n' "$needed" "$named" | sort -V | tail -n 1)" != "$named" ]; then
    echo "the programs need C library $needed; the package depends on ${named:-no version}"
    rm -rf "$unpacked"
    return 1
  fi
  # The packed (stripped) program converts the sample list to full width as it should.
  "${emulator[@]}" "$unpacked"/usr/bin/KAZE_CVT samples/address.csv "$unpacked/address.zen" 4
  if ! cmp "$unpacked/address.zen" samples/address.menu4.txt; then
    echo "the packed KAZE_CVT wrote something else than the sample in full width"
    rm -rf "$unpacked"
    return 1
  fi
  rm -rf "$unpacked"
  if have lintian; then
    lintian --fail-on error,warning "$deb"
  fi
  echo "arm64: the package is for arm64, depends on libc6 >= $named (the programs need $needed)"
}
if ! have aarch64-linux-gnu-g++; then
  not_run "arm64 build under qemu-user" "the cross compiler (g++-aarch64-linux-gnu) is not installed"
elif ! have qemu-aarch64; then
  not_run "arm64 build under qemu-user" "qemu-user is not installed"
elif ! [ -f /usr/src/googletest/CMakeLists.txt ]; then
  not_run "arm64 build under qemu-user" "the GoogleTest source (googletest, which libgtest-dev brings) is not installed"
elif ! have dpkg-deb; then
  not_run "arm64 build under qemu-user" "dpkg-deb, which checks its package, is not installed"
else
  leg "arm64 build under qemu-user, and its Debian package" arm64
fi

# The big-endian and the 32-bit builds, cross-built, each with the lighter test set of
# the emulated legs under qemu-user (the "emulated" test preset; docs/testing.md says
# what it leaves out): the unit tests, every level test and fuzz corpus among them, and
# the command-line tests of the jobs, whose test program and every program it runs are
# the target's. The leg first asserts at compile time what it is there to prove, and
# then that the four programs are the target's. Takes the target's triple, its preset,
# the machine readelf names, and the assertions, on standard input.
emulated_build() {
  local triple=$1 preset=$2 machine=$3
  "$triple-g++" -std=c++20 -fsyntax-only -D_FILE_OFFSET_BITS=64 -Ifilter/kernels -include levels_built.h -x c++ -
  workflow "$preset"
  local program
  for program in $(tools/names.sh programs); do
    "$triple-readelf" -h "build-$preset/bin/$program" | grep -q "Machine: *$machine" ||
      { echo "build-$preset/bin/$program is not a program for $machine"; return 1; }
  done
  echo "$preset: the programs are for $machine"
}
# s390x: big-endian, char unsigned, size_t of 64 bits.
s390x() {
  emulated_build s390x-linux-gnu s390x 'IBM S/390' <<'CHECK'
#include <bit>
static_assert(!FILTERS_HAS_SSE2, "the s390x build uses the portable loops");
static_assert(std::endian::native == std::endian::big, "s390x is big-endian");
static_assert(static_cast<char>(-1) > 0, "char is unsigned on s390x");
CHECK
}
# i686: size_t and pointers of 32 bits with file offsets of 64, char signed, and no
# SSE2 in Debian's i386 baseline. Here the runs over a file past 4 GiB are made too.
i686() {
  emulated_build i686-linux-gnu i686 'Intel 80386' <<'CHECK'
#include <sys/types.h>
#include <cstddef>
static_assert(!FILTERS_HAS_SSE2, "the i686 build uses the portable loops");
static_assert(sizeof(std::size_t) == 4 && sizeof(void*) == 4, "size_t and pointers are 32 bits on i686");
static_assert(sizeof(off_t) == 8, "file offsets are 64 bits");
static_assert(static_cast<char>(-1) < 0, "char is signed on i686");
CHECK
}
# Takes the leg's name, its function, its compiler's package and command, and its qemu.
emulated_leg() {
  local name=$1 run=$2 package=$3 compiler=$4 emulator=$5
  if ! have "$compiler"; then
    not_run "$name" "the cross compiler ($package) is not installed"
  elif ! have "$emulator"; then
    not_run "$name" "qemu-user is not installed"
  elif ! [ -f /usr/src/googletest/CMakeLists.txt ]; then
    not_run "$name" "the GoogleTest source (googletest, which libgtest-dev brings) is not installed"
  else
    leg "$name" "$run"
  fi
}
emulated_leg "big-endian s390x build under qemu-user" s390x g++-s390x-linux-gnu s390x-linux-gnu-g++ qemu-s390x
emulated_leg "32-bit i686 build under qemu-user" i686 g++-i686-linux-gnu i686-linux-gnu-g++ qemu-i386

fuzz() {
  local fuzz_seconds=${FUZZ_SECONDS:-20}
  cmake --preset fuzz >/dev/null
  local targets=(fuzz_reader fuzz_conversions fuzz_strip)
  cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
  local work_root
  work_root=$(mktemp -d)
  for target in "${targets[@]}"; do
    local work="$work_root/$target"
    mkdir -p "$work"
    cp fuzz/corpus/"$target"/* "$work"/
    echo "fuzzing $target for ${fuzz_seconds}s"
    # New inputs go to a copy of the corpus; a crash leaves its input in build-fuzz/.
    if ! build-fuzz/bin/"$target" -max_total_time="$fuzz_seconds" -max_len=20000 \
           -artifact_prefix=build-fuzz/"$target"- "$work" 2> "$work.log"; then
      tail -n 40 "$work.log"
      echo "$target found a failure; its input is in build-fuzz/ (add it to fuzz/corpus/$target once fixed)"
      rm -rf "$work_root"
      return 1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work.log" || true
  done
  rm -rf "$work_root"
  echo "fuzzing: ${#targets[@]} passed, 0 failed"
}
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  leg "fuzzing" fuzz
else
  rm -rf "$probe"
  not_run "fuzzing" "clang++ with libFuzzer (clang, libclang-rt-14-dev) is not installed; the corpus was replayed above"
fi
