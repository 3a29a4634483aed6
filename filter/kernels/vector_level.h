#pragma once
// The vector levels the kernels run at, and the one that runs: the widest set of
// vector instructions that both this build and the processor have, chosen once. The
// programs are built for the baseline of their processor; the kernels for wider
// vectors are built apart, one folder per level with its own target flags
// (filter/kernels/CMakeLists.txt), and are only ever called once the processor has said at
// run time that it has them. Each level is one table of kernels (kernel_table.h), and
// every level writes the same bytes.

#include <string_view>

#include "levels_built.h"

namespace kernels {

enum class VectorLevel {
  portable,  // plain C++, eight bytes at a time in 64-bit words, on every processor
  sse2,      // 16-byte masks; every x86-64 processor has SSE2
  neon,      // 16-byte vectors on arm64, where every processor has NEON
  avx2,      // 32-byte kernels: AVX2, with BMI2 and POPCNT
  avx512,    // 64-byte kernels: AVX-512 BW, VBMI and VBMI2, with BMI2
};

inline constexpr VectorLevel kVectorLevels[] = {VectorLevel::portable, VectorLevel::sse2, VectorLevel::neon,
                                              VectorLevel::avx2, VectorLevel::avx512};

// "portable", "sse2", "neon", "avx2", "avx512": the names FILTERS_VECTOR_LEVEL takes.
std::string_view level_name(VectorLevel level);

// Whether this build has the kernels of the level: its table.
bool level_built(VectorLevel level);

// Whether the level can run here: built, and the processor and the system (which must
// save the wider registers) both support its instructions.
bool level_available(VectorLevel level);

// The widest level that can run here.
VectorLevel best_level();

// The level whose table the kernels are taken from. It is chosen on first use: the
// best level, unless the environment variable FILTERS_VECTOR_LEVEL names another level
// that can run here (a knob for the tests and the benchmark; a name it does not know,
// or a level this processor lacks, leaves the best level).
VectorLevel active_level();

// Makes the kernels come from the level's table from now on, when it can run here;
// returns whether it did. For the tests and the fuzz targets, which hold every level
// to the model in one program.
bool use_level(VectorLevel level);

}  // namespace kernels
