# Cross-building for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu), whose C library is in /usr/i686-linux-gnu: size_t and
# pointers of 32 bits with 64-bit file offsets, char signed, 64-bit integers aligned
# to 4 bytes in structures, and Debian's i386 baseline, which has no SSE2, so the
# portable loops. The tests run under qemu-user, which finds the target's loader and
# libraries there (-L).
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest, and gtest_discover_tests when it lists a test program's tests, run the
# target's programs through this. The target's loader, found under -L, reads the
# host's /etc/ld.so.cache when the prefix has none, and on an x86-64 host that names
# the i386 libraries of Debian's multilib packages (libc6-i386 in /lib32, which
# libclang-rt-14-dev brings): a C library of another build than the loader, whose
# private structures differ, and thread creation then hangs in it. LD_LIBRARY_PATH,
# which qemu puts into the emulated program's environment and not into its own, puts
# the cross libraries first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu -E LD_LIBRARY_PATH=/usr/i686-linux-gnu/lib)
