// The SSE2 level's kernels: the scans of mask_scans.h over the SSE2 masks of
// byte_masks.h.

#include "mask_scans.h"
#include "sse2/sse2.h"

namespace kernels::sse2 {

namespace {
struct Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) { return sse2::mask_equal(p, value); }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return sse2::mask_range(p, lo, hi);
  }
  static std::uint64_t mask_lead(const unsigned char* p) { return sse2::mask_lead(p); }
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    sse2::flip_case16(dst, src, lo, hi, keep);
  }
  static LineMasks line_masks(const unsigned char* p) { return sse2::line_masks(p); }
};
}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::byte_rule<Masks>(rule, dst, src, n);
}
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

}  // namespace kernels::sse2
