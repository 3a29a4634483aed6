#include "line_kernels.h"

#include <cstring>

#include "byte_masks.h"
#include "chunk_rule.h"

namespace filter {

namespace {

// The scan of raw_run, from the LineMasks that masks gives for 64 bytes.
template <typename Masks>
std::size_t scan_raw_run(const unsigned char* text, std::size_t n, std::size_t& lines, Masks masks_of) {
  std::size_t run = 0;          // end of the last whole line accepted
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    const LineMasks masks = masks_of(text + i);
    const std::uint64_t lf = masks.lf;
    const std::uint64_t cr = masks.cr;
    // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
    if (lf != (cr << 1 | cr_before) || masks.eof_mark) return run;
    cr_before = cr >> 63;
    if (lf == 0) {
      if (i + 64 - run > kLongestRawLine) return run;
      continue;
    }
    // Only the first line that ends in the block can be longer than the block.
    if (i + static_cast<std::size_t>(lowest_bit(lf)) + 1 - run > kLongestRawLine) return run;
    run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    lines += static_cast<std::size_t>(sparse_bit_count(lf));  // lines are longer than a few bytes
  }
  return run;
}

}  // namespace

namespace portable {
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return scan_raw_run(text, n, lines, [](const unsigned char* p) { return portable::line_masks(p); });
}
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < n && count < max;) {
    const void* lf = std::memchr(text + at, 0x0A, n - at);
    if (lf == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text) + 1;
    ends[count++] = static_cast<std::uint32_t>(at);
  }
  return count;
}
}  // namespace portable

namespace sse2 {
#if FILTER_HAS_SSE2
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return scan_raw_run(text, n, lines, [](const unsigned char* p) { return sse2::line_masks(p); });
}
#else
// Without SSE2 the level is never available; these are the portable loops.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return portable::raw_run(text, n, lines);
}
#endif
// The C library's search for each LF takes fewer steps than SSE2 masks do on lines
// of address-list length.
std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  return portable::line_ends(text, n, ends, max);
}
}  // namespace sse2

std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  switch (active_level()) {
#if FILTERS_HAS_AVX512
    case VectorLevel::avx512:
      return avx512::raw_run(text, n, lines);
#endif
    case VectorLevel::avx2:  // no kernel of its own: the line scan gains nothing from 32 bytes
    case VectorLevel::sse2:
      return sse2::raw_run(text, n, lines);
    default:
      return portable::raw_run(text, n, lines);
  }
}

std::size_t line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  switch (active_level()) {
#if FILTERS_HAS_AVX512
    case VectorLevel::avx512:
      return avx512::line_ends(text, n, ends, max);
#endif
    case VectorLevel::avx2:  // no kernel of its own: the line scan gains nothing from 32 bytes
    case VectorLevel::sse2:
      return sse2::line_ends(text, n, ends, max);
    default:
      return portable::line_ends(text, n, ends, max);
  }
}

}  // namespace filter
