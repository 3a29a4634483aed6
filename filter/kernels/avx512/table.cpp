#include "avx512/avx512.h"

namespace kernels::avx512 {

// The case rules are single-byte rules like any other to the 64-byte table lookups.
constinit const Table table = {
    VectorLevel::avx512, byte_rule, byte_rule, pair_rule, raw_run, line_ends, strip_raw_lines, stage_lines,
};

}  // namespace kernels::avx512
