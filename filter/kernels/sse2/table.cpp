#include "portable/portable.h"
#include "sse2/sse2.h"

namespace kernels::sse2 {

// The line ends are the portable level's: the C library's search for each LF takes
// fewer steps than SSE2 masks do on lines of address-list length.
constinit const Table table = {
    VectorLevel::sse2, byte_rule, case_rule, pair_rule, raw_run, portable::line_ends, strip_raw_lines, stage_lines,
};

}  // namespace kernels::sse2
