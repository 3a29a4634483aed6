#pragma once
// Which vector levels this build has kernels for: FILTERS_HAS_<LEVEL>, 1 or 0, the one
// spelling the code uses. The condition for each is the one filter/kernels/CMakeLists.txt
// builds the level's folder under; were the two to differ, the build would fail (a
// table declared and not defined, or defined and not declared), not lose a level.
//
// On x86-64 every level is built, the wider ones each in its own folder with its own
// target flags, and taken where the processor has it. On arm64 the neon level is
// built, and always taken: every arm64 processor has NEON. A FILTERS_PORTABLE build,
// and a build for any other processor, has the portable loops only and no processor
// intrinsics at all.

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(FILTERS_PORTABLE)
#define FILTERS_HAS_SSE2 1
#define FILTERS_HAS_AVX2 1
#define FILTERS_HAS_AVX512 1
#else
#define FILTERS_HAS_SSE2 0
#define FILTERS_HAS_AVX2 0
#define FILTERS_HAS_AVX512 0
#endif

#if defined(__aarch64__) && !defined(FILTERS_PORTABLE)
#define FILTERS_HAS_NEON 1
#else
#define FILTERS_HAS_NEON 0
#endif
