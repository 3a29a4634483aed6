// The NEON level's kernels that are the scans of mask_scans.h, over the NEON masks of
// masks.h: the case rule, the pair rule, the run scan and the staging of lines.

#include "mask_scans.h"
#include "neon/masks.h"
#include "neon/neon.h"

namespace kernels::neon {

Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::case_rule<Masks>(rule, dst, src, n);
}
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::pair_rule<Masks>(rule, dst, src, n);
}
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return mask_scans::raw_run<Masks>(text, n, lines);
}
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return mask_scans::stage_lines<Masks>(dst, room, text, n);
}

}  // namespace kernels::neon
