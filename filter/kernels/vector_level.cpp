/*
 * Picks the table of kernels that runs and lets it be switched while the program runs. A level
 * counts as available when its table is compiled in and the processor has its instructions; both
 * the first choice and every later switch pass that test. One atomic pointer, filled on first use,
 * holds the choice, and active() reads it at each call.
 */
#include "vector_level.h"

#include <atomic>
#include <cstdlib>

#include "kernel_table.h"
#include "portable/portable.h"
#if FILTERS_HAS_SSE2
#include "sse2/sse2.h"
#endif
#if FILTERS_HAS_NEON
#include "neon/neon.h"
#endif
#if FILTERS_HAS_AVX2
#include "avx2/avx2.h"
#endif
#if FILTERS_HAS_AVX512
#include "avx512/avx512.h"
#endif

namespace kernels {

namespace {

bool processor_has(VectorLevel level) {
#if defined(__x86_64__) || defined(_M_X64)
  // Fills in the processor data that the checks below read, in case this runs from a static
  // initializer, before the runtime has done so.
  __builtin_cpu_init();
  switch (level) {
    case VectorLevel::portable:
    case VectorLevel::sse2:
      return true;
    case VectorLevel::neon:
      return false;
    case VectorLevel::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    case VectorLevel::avx512:
      // __builtin_cpu_supports also asks whether the system saves the registers.
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
  }
  return false;
#elif defined(__aarch64__)
  // NEON is part of every arm64 processor: there is nothing to ask.
  return level == VectorLevel::portable || level == VectorLevel::neon;
#else
  return level == VectorLevel::portable;
#endif
}

const Table* chosen_at_start() {
  const char* asked = std::getenv("FILTERS_VECTOR_LEVEL");
  if (asked != nullptr) {
    for (const VectorLevel level : kVectorLevels) {
      if (level_name(level) == asked && level_available(level)) return table_of(level);
    }
  }
  return table_of(best_level());
}

std::atomic<const Table*>& current() {
  // The environment is read once, when this static is first reached, even if that is through
  // use_table; later changes to the variable have no effect.
  static std::atomic<const Table*> table{chosen_at_start()};
  return table;
}

}  // namespace

std::string_view level_name(VectorLevel level) {
  switch (level) {
    case VectorLevel::portable:
      return "portable";
    case VectorLevel::sse2:
      return "sse2";
    case VectorLevel::neon:
      return "neon";
    case VectorLevel::avx2:
      return "avx2";
    case VectorLevel::avx512:
      return "avx512";
  }
  return "unknown";
}

const Table* table_of(VectorLevel level) {
  switch (level) {
    case VectorLevel::portable:
      return &portable::table;
#if FILTERS_HAS_SSE2
    case VectorLevel::sse2:
      return &sse2::table;
#endif
#if FILTERS_HAS_NEON
    case VectorLevel::neon:
      return &neon::table;
#endif
#if FILTERS_HAS_AVX2
    case VectorLevel::avx2:
      return &avx2::table;
#endif
#if FILTERS_HAS_AVX512
    case VectorLevel::avx512:
      return &avx512::table;
#endif
    // Levels whose case is compiled out land here; level_built relies on the null.
    default:
      return nullptr;
  }
}

bool level_built(VectorLevel level) { return table_of(level) != nullptr; }

bool level_available(VectorLevel level) { return level_built(level) && processor_has(level); }

VectorLevel best_level() {
  static const VectorLevel best = [] {
    VectorLevel found = VectorLevel::portable;
    for (const VectorLevel level : kVectorLevels) {
      // The last hit wins, so kVectorLevels must run from narrow to wide: with portable, sse2 and
      // avx2 available, found ends as avx2.
      if (level_available(level)) found = level;
    }
    return found;
  }();
  return best;
}

const Table& active() { return *current().load(std::memory_order_relaxed); }

VectorLevel active_level() { return active().level; }

// Keeps the address, not a copy, so the table must outlive its use. Only its level is checked, not
// that it is the one table_of gives.
bool use_table(const Table& table) {
  if (!level_available(table.level)) return false;
  current().store(&table, std::memory_order_relaxed);
  return true;
}

// The availability test comes first because table_of may return null.
bool use_level(VectorLevel level) { return level_available(level) && use_table(*table_of(level)); }

}  // namespace kernels
