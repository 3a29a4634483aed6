/*
 * Holds one process-wide vector level, which kernels read to choose their twin. A level counts as
 * available when it is both built in and supported by the processor, and both the starting choice
 * and later changes pass that test. The start value comes from the environment if it names an
 * available level, otherwise from the best one.
 */
#include "vector_level.h"

#include <atomic>
#include <cstdlib>

#include "byte_masks.h"

namespace filter {

namespace {

bool processor_has(VectorLevel level) {
#if defined(__x86_64__) || defined(_M_X64)
  __builtin_cpu_init();
  switch (level) {
    case VectorLevel::portable:
    case VectorLevel::sse2:
      // SSE2 is part of every x86-64 processor, so there is nothing to ask.
      return true;
    case VectorLevel::avx2:
      // A processor with AVX2 but without BMI2 or POPCNT does not get this level.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    case VectorLevel::avx512:
      // __builtin_cpu_supports also asks whether the system saves the registers.
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
  }
  return false;
#else
  return level == VectorLevel::portable;
#endif
}

VectorLevel chosen_at_start() {
  const char* asked = std::getenv("FILTERS_VECTOR_LEVEL");
  if (asked != nullptr) {
    for (const VectorLevel level : kVectorLevels) {
      // An unknown name or an unavailable level is passed over without a message, and the best
      // level is used.
      if (level_name(level) == asked && level_available(level)) return level;
    }
  }
  return best_level();
}

std::atomic<VectorLevel>& current() {
  // Set once, on first use, even when threads race to it; a later change of the environment
  // variable has no effect.
  static std::atomic<VectorLevel> level{chosen_at_start()};
  return level;
}

}  // namespace

std::string_view level_name(VectorLevel level) {
  switch (level) {
    case VectorLevel::portable:
      return "portable";
    case VectorLevel::sse2:
      return "sse2";
    case VectorLevel::avx2:
      return "avx2";
    case VectorLevel::avx512:
      return "avx512";
  }
  return "unknown";
}

bool level_built(VectorLevel level) {
  switch (level) {
    case VectorLevel::portable:
      return true;
    case VectorLevel::sse2:
      return FILTER_HAS_SSE2 != 0;
    case VectorLevel::avx2:
      return FILTERS_HAS_AVX2 != 0;
    case VectorLevel::avx512:
      return FILTERS_HAS_AVX512 != 0;
  }
  return false;
}

bool level_available(VectorLevel level) { return level_built(level) && processor_has(level); }

VectorLevel best_level() {
  static const VectorLevel best = [] {
    VectorLevel found = VectorLevel::portable;
    for (const VectorLevel level : kVectorLevels) {
      // The last available level wins, so the result rests on the order of kVectorLevels.
      if (level_available(level)) found = level;
    }
    return found;
  }();
  return best;
}

// Relaxed order is enough because no other data is published through the level.
VectorLevel active_level() { return current().load(std::memory_order_relaxed); }

bool use_level(VectorLevel level) {
  // A refused level leaves the current one in force.
  if (!level_available(level)) return false;
  current().store(level, std::memory_order_relaxed);
  return true;
}

}  // namespace filter
