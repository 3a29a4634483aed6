/*
 * Fills the portable level's table of kernels before any dynamic initialization.
 */
#include "portable/portable.h"

namespace kernels::portable {

// Order matters: byte_rule and case_rule share a signature, so swapping them still compiles.
constinit const Table table = {
    VectorLevel::portable, byte_rule, case_rule, pair_rule, raw_run, line_ends, strip_raw_lines, stage_lines,
};

}  // namespace kernels::portable
