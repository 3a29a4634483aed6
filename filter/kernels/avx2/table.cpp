#include "avx2/avx2.h"
#include "sse2/sse2.h"

namespace kernels::avx2 {

// Case mapping, which sse2 already does in place 16 bytes at a time, gains nothing
// measurable from 32-byte vectors: this level takes sse2's kernel for it.
constinit const Table table = {
    VectorLevel::avx2, byte_rule, sse2::case_rule, pair_rule, raw_run, line_ends, strip_raw_lines, stage_lines,
};

}  // namespace kernels::avx2
