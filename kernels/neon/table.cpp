/*
 * Fills the neon level's kernel table, taking line_ends and strip_raw_lines from the portable
 * level.
 */
#include "neon/neon.h"
#include "portable/portable.h"

namespace kernels::neon {

constinit const Table table = {
    VectorLevel::neon, byte_rule, case_rule, pair_rule, raw_run, portable::line_ends,
    portable::strip_raw_lines, stage_lines,
};

}  // namespace kernels::neon
