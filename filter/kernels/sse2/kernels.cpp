// The SSE2 level's kernels: the scans of mask_scans.h over the SSE2 masks of
// byte_masks.h, with tests of their own for the rules found by masks (each 16 bytes
// loaded once for all of a rule's ranges) and a table-driven loop for the rules that
// change most bytes.

#include <emmintrin.h>

#include "mask_scans.h"
#include "sse2/sse2.h"

namespace kernels::sse2 {

namespace {
struct Masks {
  static std::uint64_t mask_equal(const unsigned char* p, unsigned char value) { return sse2::mask_equal(p, value); }
  static std::uint64_t mask_range(const unsigned char* p, unsigned char lo, unsigned char hi) {
    return sse2::mask_range(p, lo, hi);
  }
  // Lead bytes by one range test: with bit 0x20 flipped, 0x81-0x9F and 0xE0-0xFC are
  // the one range 0xA1-0xDC.
  static std::uint64_t mask_lead(const unsigned char* p) {
    const __m128i flip = _mm_set1_epi8(0x20);
    return detail::mask64(p, [flip](__m128i x) { return detail::in_range(_mm_xor_si128(x, flip), 0xA1, 0xDC); });
  }
  static void flip_case16(unsigned char* dst, const unsigned char* src, unsigned char lo, unsigned char hi,
                          unsigned keep) {
    sse2::flip_case16(dst, src, lo, hi, keep);
  }
  static LineMasks line_masks(const unsigned char* p) { return sse2::line_masks(p); }
};
// The 16 bits of keep as 16 bytes, 1 where the bit is set and 0 elsewhere: two
// loads from a table of the 8 bytes of each 8 bits take fewer steps than spreading
// the bits in the vector.
constexpr struct Spread {
  std::uint64_t bytes[256];
} kOnesOfBits = [] {
  Spread spread{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 8; ++k) {
      if ((b >> k) & 1) spread.bytes[b] |= std::uint64_t{1} << (8 * k);
    }
  }
  return spread;
}();
__m128i ones_of_bits(unsigned keep) {
  return _mm_set_epi64x(static_cast<long long>(kOnesOfBits.bytes[(keep >> 8) & 0xFF]),
                        static_cast<long long>(kOnesOfBits.bytes[keep & 0xFF]));
}

// A rule that changes most bytes of a text (ByteTables::changes_most): every byte goes
// through a table, with no search for the bytes it changes. Each byte's row of the
// table (ByteRule::by_trail: the rule, or the byte as itself for a trail) is chosen by
// its index into both rows, the byte and its trail bit above it, made 16 at a time;
// the loop that writes is then two loads, a store and an add for each byte, the same
// for every byte. (Copying eight bytes of double-byte characters alone in one move
// took longer: about one group in six of an address list is such, and the branch on
// it was missed too often. So did the outputs of four bytes put together in one word
// by shifts of their sizes and stored once, by about a fifth: the shifts wait on one
// another, where the stores of single rows do not.)
Done byte_rule_dense(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  const std::uint32_t* const rows = &rule.by_trail[0][0];
  unsigned char* out = dst;
  std::size_t i = 0;
  std::uint64_t carry = 0;
  alignas(16) std::uint16_t index[64];
  for (; i + mask_scans::kSlack <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t lead = Masks::mask_lead(block);
    const std::uint64_t trail = trail_bits(lead, carry);
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
      const __m128i kept = ones_of_bits(static_cast<unsigned>(trail >> (16 * k)) & 0xFFFF);
      _mm_store_si128(reinterpret_cast<__m128i*>(index + 16 * k), _mm_unpacklo_epi8(bytes, kept));
      _mm_store_si128(reinterpret_cast<__m128i*>(index + 16 * k + 8), _mm_unpackhi_epi8(bytes, kept));
    }
    // Eight bytes to a loop round: the whole block unrolled took about an eighth longer.
    for (unsigned g = 0; g < 64; g += 8) {
      for (unsigned j = g; j < g + 8; ++j) {
        // The two bytes and the size in one load.
        const std::uint32_t r = rows[index[j]];
        std::memcpy(out, &r, 2);
        out += r >> 16;
      }
    }
  }
  // The trail of a lead that ends the last block, copied as it is.
  if (carry != 0) *out++ = src[i++];
  return {i, static_cast<std::size_t>(out - dst)};
}

// A rule's ranges of bytes as the constants of their tests, made once a call: each
// 16 bytes of a block are loaded once and tested against every range in the loop's own
// code, where the shared in_ranges loads the block again for each range and is a call.
struct Ranges16 {
  __m128i lo[ByteRule::kMostRanges];
  __m128i width[ByteRule::kMostRanges];
  int count = 0;

  Ranges16(const ByteRange* ranges, int n) : count(n) {
    for (int k = 0; k < n; ++k) {
      lo[k] = _mm_set1_epi8(static_cast<char>(ranges[k].lo));
      width[k] = _mm_set1_epi8(static_cast<char>(ranges[k].hi - ranges[k].lo));
    }
  }
  // Lanes whose byte lies in one of the ranges: (byte - lo), unsigned, at most hi - lo.
  __m128i test(__m128i v) const {
    __m128i m = _mm_setzero_si128();
    for (int k = 0; k < count; ++k) {
      const __m128i shifted = _mm_sub_epi8(v, lo[k]);
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(shifted, width[k]), shifted));
    }
    return m;
  }
};

// A single-byte rule whose changed bytes are found by Ranges16.
struct BytePolicy : mask_scans::BytePolicy<Masks> {
  Ranges16 ranges;

  explicit BytePolicy(const ByteRule& r) : mask_scans::BytePolicy<Masks>{r}, ranges(r.changed, r.ranges) {}
  std::uint64_t changed(const unsigned char* block, std::uint64_t, std::uint64_t trail) const {
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) m |= detail::bits16(ranges.test(detail::load(block + 16 * k))) << (16 * k);
    return m & ~trail;
  }
};

// A rule that only deletes the bytes it changes: nothing is written for them.
struct DeletePolicy : BytePolicy {
  using BytePolicy::BytePolicy;
  std::size_t emit(unsigned char*&, const unsigned char*) const { return 1; }
};

// A pair rule whose candidates, a lead 0x81 or 0x82 before a trail in the range from
// the lowest trail the rule matches after that lead to the highest, are found from one
// load of each 16 bytes and one of the 16 after their first, with the same steps for
// both leads and every rule: the pairs in a range's gaps, which the rule leaves as they
// are, are rare in a text and written as they are, and one test takes fewer steps than
// a test of each range. A lead after which the rule matches any trail has the range of
// every byte; one after which it matches none, the trail 0 alone, whose pairs are
// written as they are too.
struct PairPolicy : mask_scans::PairPolicy<Masks> {
  __m128i lo[2];
  __m128i width[2];

  explicit PairPolicy(const PairRule& r) : mask_scans::PairPolicy<Masks>{r} {
    for (unsigned l = 0; l < 2; ++l) {
      const PairRule::Trails& t = r.trails[l];
      const ByteRange hull = t.any ? ByteRange{0, 255}
                             : t.ranges == 0 ? ByteRange{0, 0}
                                             : ByteRange{t.range[0].lo, t.range[t.ranges - 1].hi};
      lo[l] = _mm_set1_epi8(static_cast<char>(hull.lo));
      width[l] = _mm_set1_epi8(static_cast<char>(hull.hi - hull.lo));
    }
  }
  // Every candidate is a lead-class byte: only its trail bit is asked.
  std::uint64_t changed(const unsigned char* block, std::uint64_t, std::uint64_t trail) const {
    std::uint64_t candidates = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = detail::load(block + 16 * k);
      const __m128i next = detail::load(block + 16 * k + 1);
      __m128i c = _mm_setzero_si128();
      for (unsigned l = 0; l < 2; ++l) {
        const __m128i at_lead = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFirstLead + l)));
        const __m128i shifted = _mm_sub_epi8(next, lo[l]);
        const __m128i in_hull = _mm_cmpeq_epi8(_mm_min_epu8(shifted, width[l]), shifted);
        c = _mm_or_si128(c, _mm_and_si128(at_lead, in_hull));
      }
      candidates |= detail::bits16(c) << (16 * k);
    }
    return candidates & ~trail;
  }
  // Every candidate is written from as_written, the pairs that the rule leaves as they
  // are among them: a second pass over the candidates to confirm each in the tables
  // took longer than writing the few that the rule does not match.
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    const std::uint32_t r = rule.as_written[at[0] - kFirstLead][at[1]];
    std::memcpy(out, &r, 2);
    out += r >> 16;
    return 2;
  }
};
}  // namespace

Done byte_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (rule.tables.changes_most) return byte_rule_dense(rule, dst, src, n);
  if (rule.deletes_only) return mask_scans::run<Masks>(DeletePolicy(rule), dst, src, n);
  return mask_scans::run<Masks>(BytePolicy(rule), dst, src, n);
}
Done case_rule(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  return mask_scans::case_rule<Masks>(rule, dst, src, n);
}
Done pair_rule(const PairRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  // A rule of one pair keeps the shared block path: its pair is rare in a list, and the
  // loads and the copies of the path below made it about 4 % slower.
  if (rule.tables.only_pair != 0) return mask_scans::pair_rule<Masks>(rule, dst, src, n);
  return mask_scans::run<Masks>(PairPolicy(rule), dst, src, n);
}
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  return mask_scans::raw_run<Masks>(text, n, lines);
}

Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  return mask_scans::stage_lines<Masks>(dst, room, text, n);
}

}  // namespace kernels::sse2
