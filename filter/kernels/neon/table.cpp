/*
 * Binds the NEON kernels into one constant table.
 */
#include "neon/neon.h"

namespace kernels::neon {

// Entries are matched by position, so keep Table's order.
constinit const Table table = {
    VectorLevel::neon, byte_rule, case_rule, pair_rule, raw_run, line_ends, strip_raw_lines, stage_lines,
};

}  // namespace kernels::neon
