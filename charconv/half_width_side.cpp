// Menus 1-6, 17 and 18: rules for single-byte characters.

#include <array>
#include <cstdint>
#include <cstring>

#include "block_scan.h"
#include "conversions.h"
#include "lead_byte.h"
#include "full_width.h"
#include "vector_kernels.h"
#include "vector_level.h"

namespace charconv {

namespace {

// What a rule writes for one single-byte character: nothing, one byte or two. Packed
// in four bytes, so that the two are stored in one move.
struct alignas(4) Replacement {
  std::uint8_t bytes[2] = {0, 0};
  std::uint8_t size = 0;
};
using ByteRule = std::array<Replacement, 256>;

constexpr int kDelete = -1;

// Builds the rule from a function that gives, for each byte, kDelete or the code to
// write (a code above 0xFF is a double-byte character, high byte first).
template <typename F>
consteval ByteRule make_rule(F code_for) {
  ByteRule rule{};
  for (int b = 0; b < 256; ++b) {
    const int code = code_for(static_cast<unsigned char>(b));
    Replacement& r = rule[static_cast<std::size_t>(b)];
    if (code == kDelete) {
      r.size = 0;
    } else if (code > 0xFF) {
      r = {{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}, 2};
    } else {
      r = {{static_cast<std::uint8_t>(code), 0}, 1};
    }
  }
  return rule;
}

// The plain scan: one character at a time from the first byte.
std::size_t scan_plain(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* out = dst;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = src[i];
    if (filter::is_lead_byte(c)) {
      *out++ = c;
      if (i + 1 == n) break;
      *out++ = src[i + 1];
      i += 2;
      continue;
    }
    const Replacement& r = rule[c];
    if (r.size == 2) {
      out[0] = r.bytes[0];
      out[1] = r.bytes[1];
    } else if (r.size == 1) {
      out[0] = r.bytes[0];
    }
    out += r.size;
    ++i;
  }
  return static_cast<std::size_t>(out - dst);
}

// A single-byte rule for the block path: Targets::mask<Masks> gives the bytes the
// rule changes (all of them single-byte values, never lead bytes), and a trail byte is
// never changed.
template <typename Targets>
struct BlockRule {
  const ByteRule& rule;
  bool changes_most;  // most bytes of a text change: write blocks byte by byte

  template <typename Masks>
  std::uint64_t changed(const unsigned char* block, std::uint64_t, std::uint64_t trail) const {
    return Targets::template mask<Masks>(block) & ~trail;
  }
  std::size_t emit(unsigned char*& out, const unsigned char* at) const {
    const Replacement& r = rule[*at];
    std::memcpy(out, r.bytes, 2);
    out += r.size;
    return 1;
  }
  bool dense(std::uint64_t) const { return changes_most; }
  // Trail bytes are copied as they are, every other byte goes through the rule.
  void write_block(unsigned char*& out, const unsigned char* block, std::uint64_t trail) const {
    const ByteRule* const rules[2] = {&rule, &kIdentity};
    for (int j = 0; j < 64; ++j) {
      const Replacement& r = (*rules[(trail >> j) & 1])[block[j]];
      std::memcpy(out, r.bytes, 2);
      out += r.size;
    }
  }
  static constexpr ByteRule kIdentity = make_rule([](unsigned char c) { return int{c}; });
};

template <typename Masks, typename Targets>
std::size_t scan(const ByteRule& rule, unsigned char* dst, const unsigned char* src, std::size_t n,
                 bool changes_most) {
  const block_scan::Progress p = block_scan::run<Masks>(BlockRule<Targets>{rule, changes_most}, dst, src, n);
  return static_cast<std::size_t>(p.out - dst) + scan_plain(rule, p.out, src + p.done, n - p.done);
}

// Case mapping keeps the length, so whole groups of 16 bytes are mapped in place: the
// letters lo..hi that are not trail bytes get bit 0x20 flipped.
template <typename Masks>
std::size_t scan_case(const ByteRule& rule, unsigned char lo, unsigned char hi, unsigned char* dst,
                      const unsigned char* src, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t carry = 0;
  for (; i + 64 <= n; i += 64) {
    const unsigned char* block = src + i;
    const std::uint64_t trail = filter::trail_bits(Masks::mask_lead(block), carry);
    for (unsigned k = 0; k < 4; ++k) {
      Masks::flip_case16(dst + i + 16 * k, block + 16 * k, lo, hi, static_cast<unsigned>(trail >> (16 * k)) & 0xFFFF);
    }
  }
  // A trail byte that the last block's lead leaves for the rest.
  if (carry != 0 && i < n) {
    dst[i] = src[i];
    ++i;
  }
  return i + scan_plain(rule, dst + i, src + i, n - i);
}

// The rule as the vector kernels take it.
constexpr vector_kernels::ByteTables tables_of(const ByteRule& rule, bool changes_rare_bytes) {
  vector_kernels::ByteTables t{};
  t.changes_rare_bytes = changes_rare_bytes;
  for (std::size_t b = 0; b < 256; ++b) {
    t.first[b] = rule[b].bytes[0];
    t.second[b] = rule[b].bytes[1];
    t.size[b] = rule[b].size;
    if (rule[b].size == 2) t.widens = true;
  }
  return t;
}

// A rule in both forms: the table of the plain scan and the block path, and the
// tables of the vector kernels.
struct Rule {
  ByteRule bytes;
  vector_kernels::ByteTables vectors;
};
constexpr Rule with_tables(const ByteRule& bytes, bool changes_rare_bytes = false) {
  return {bytes, tables_of(bytes, changes_rare_bytes)};
}
constexpr bool kRareInLists = true;

constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kComma = 0x2C;
constexpr unsigned char kLowLine = 0x5F;

constexpr Rule kDeleteHalfQuotes =
    with_tables(make_rule([](unsigned char c) { return c == kQuote ? kDelete : int{c}; }));
constexpr Rule kDeleteHalfSpaces =
    with_tables(make_rule([](unsigned char c) { return c == kSpace ? kDelete : int{c}; }), kRareInLists);
constexpr Rule kHalfSpacesToFullUnderscores = with_tables(
    make_rule([](unsigned char c) { return c == kSpace ? int{full_width_code(kLowLine)} : int{c}; }), kRareInLists);
constexpr Rule kHalfToFull = with_tables(make_rule([](unsigned char c) { return int{full_width_code(c)}; }));
constexpr Rule kHalfCommasToFull = with_tables(make_rule(
    [](unsigned char c) { return c == kComma ? int{full_width_code(kComma)} : int{c}; }));
// Quoting is not parsed: every double quote goes, and a comma stays a half-width comma
// even inside quotes.
constexpr Rule kCsvToFullDelimited = with_tables(make_rule([](unsigned char c) {
  if (c == kQuote) return kDelete;
  if (c == kComma) return int{c};
  return int{full_width_code(c)};
}));
constexpr Rule kUpperToLower =
    with_tables(make_rule([](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : int{c}; }));
constexpr Rule kLowerToUpper =
    with_tables(make_rule([](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20 : int{c}; }));

// The bytes each rule changes, at each level of masks.
struct Quotes {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) { return Masks::mask_equal(p, kQuote); }
};
struct Spaces {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) { return Masks::mask_equal(p, kSpace); }
};
struct Commas {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) { return Masks::mask_equal(p, kComma); }
};
struct WithFullWidthForm {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) {
    return Masks::mask_range(p, 0x20, 0x7E) | Masks::mask_range(p, 0xA1, 0xDF);
  }
};
struct CsvChanges {
  template <typename Masks>
  static std::uint64_t mask(const unsigned char* p) {
    return WithFullWidthForm::mask<Masks>(p) & ~Commas::mask<Masks>(p);
  }
};

// A vector kernel converts the most it can in whole vectors, and the plain scan the
// rest: the bytes left over at the end, less than a vector, or a last lead byte.
template <const Rule& kRule>
std::size_t kernel_then_plain(vector_kernels::ByteKernel kernel, unsigned char* dst, const unsigned char* src,
                              std::size_t n) {
  const vector_kernels::Done done = kernel(kRule.vectors, dst, src, n);
  return done.written + scan_plain(kRule.bytes, dst + done.written, src + done.read, n - done.read);
}

// One menu at the active level: the vector kernels where the processor has them, the
// block path below them.
template <const Rule& kRule, typename Targets, bool kChangesMost = false>
std::size_t convert(unsigned char* dst, const unsigned char* src, std::size_t n) {
  switch (filter::active_level()) {
#if CHARCONV_HAS_AVX512
    case filter::VectorLevel::avx512:
      return kernel_then_plain<kRule>(vector_kernels::avx512_byte_rule, dst, src, n);
#endif
#if CHARCONV_HAS_AVX2
    case filter::VectorLevel::avx2:
      return kernel_then_plain<kRule>(vector_kernels::avx2_byte_rule, dst, src, n);
#endif
#if FILTER_HAS_SSE2
    case filter::VectorLevel::sse2:
      return scan<block_scan::Sse2Masks, Targets>(kRule.bytes, dst, src, n, kChangesMost);
#endif
    default:
      return scan<block_scan::PortableMasks, Targets>(kRule.bytes, dst, src, n, kChangesMost);
  }
}

// Case mapping at the active level.
template <const Rule& kRule, unsigned char kLo, unsigned char kHi>
std::size_t convert_case(unsigned char* dst, const unsigned char* src, std::size_t n) {
  switch (filter::active_level()) {
#if CHARCONV_HAS_AVX512
    case filter::VectorLevel::avx512:
      return kernel_then_plain<kRule>(vector_kernels::avx512_byte_rule, dst, src, n);
#endif
#if FILTER_HAS_SSE2
    // Case mapping keeps the length and is done in place in 16-byte groups at sse2;
    // 32-byte vectors gain nothing measurable there, so avx2 takes the same path.
    case filter::VectorLevel::avx2:
    case filter::VectorLevel::sse2:
      return scan_case<block_scan::Sse2Masks>(kRule.bytes, kLo, kHi, dst, src, n);
#endif
    default:
      return scan_case<block_scan::PortableMasks>(kRule.bytes, kLo, kHi, dst, src, n);
  }
}

}  // namespace

std::size_t delete_half_quotes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteHalfQuotes, Quotes>(dst, src, n);
}
std::size_t delete_half_spaces(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kDeleteHalfSpaces, Spaces>(dst, src, n);
}
std::size_t half_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfSpacesToFullUnderscores, Spaces>(dst, src, n);
}
std::size_t half_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfToFull, WithFullWidthForm, true>(dst, src, n);
}
std::size_t half_commas_to_full(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kHalfCommasToFull, Commas>(dst, src, n);
}
std::size_t csv_to_full_delimited(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert<kCsvToFullDelimited, CsvChanges, true>(dst, src, n);
}
std::size_t ascii_upper_to_lower(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert_case<kUpperToLower, 'A', 'Z'>(dst, src, n);
}
std::size_t ascii_lower_to_upper(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return convert_case<kLowerToUpper, 'a', 'z'>(dst, src, n);
}

}  // namespace charconv
