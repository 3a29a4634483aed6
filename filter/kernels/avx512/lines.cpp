// The line kernels for AVX-512 BW, VBMI and VBMI2, 64 bytes a block: each mask is one
// compare. This file calls no inline function of a shared header, so nothing built
// for those instructions is linked into the baseline code; it is only ever called once
// the processor has said that it has them (vector_level.h).

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "avx512/avx512.h"
#include "avx512/indexes.h"
#include "chunk_rule.h"

namespace kernels::avx512 {

using filter::kEndOfFileMark;
using filter::kLongestRawLine;

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};
constexpr std::uint64_t kEven = 0x5555555555555555ULL;

__attribute__((always_inline)) inline std::uint64_t equal(__m512i v, char value) {
  return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(value)));
}

// One block of raw_run, at i: false where the run ends before it.
__attribute__((always_inline)) inline bool raw_block(const unsigned char* text, std::size_t i, std::size_t& run,
                                                     std::size_t& count, std::uint64_t& cr_before) {
  const __m512i v = _mm512_loadu_si512(text + i);
  const std::uint64_t lf = equal(v, 0x0A);
  const std::uint64_t cr = equal(v, 0x0D);
  // Every LF must follow a CR, every CR must come before an LF, and no 0x1A.
  if (lf != (cr << 1 | cr_before) || equal(v, static_cast<char>(kEndOfFileMark)) != 0) return false;
  cr_before = cr >> 63;
  if (lf == 0) return i + 64 - run <= kLongestRawLine;
  // Only the first line that ends in the block can be longer than the block.
  if (i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1 - run > kLongestRawLine) return false;
  run = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
  count += static_cast<std::size_t>(_mm_popcnt_u64(lf));
  return true;
}

// Where the last line that ends in a block of lf at base ends, or end when none does.
__attribute__((always_inline)) inline std::size_t last_end(std::uint64_t lf, std::size_t base, std::size_t end) {
  return lf != 0 ? base + 64 - static_cast<std::size_t>(__builtin_clzll(lf)) : end;
}

// Byte b + 1 in byte b: where a line ends when its LF is byte b of a block.
constexpr Index kAfter = counting(1, 1);
// Byte b in byte b.
constexpr Index kRamp = counting(0, 1);
// Each of the first 32 bytes of a block twice, and each of the last 32.
constexpr Index kTwiceLow = interleaving(0, true);
constexpr Index kTwiceHigh = interleaving(32, true);

// Stores 32 bytes staged at to, given each of them twice (twice): the first copy of
// each stays unless it is a CR, and an LF's becomes the CR before it; the second
// stays only for an LF. VBMI2's compress packs what stays, at most 64 bytes, without
// a branch for a CR or an LF; it stores 64 bytes at to and returns how many stay.
__attribute__((always_inline)) inline std::size_t stage_half(unsigned char* to, __m512i twice) {
  const __m512i cr_byte = _mm512_set1_epi8(0x0D);
  const __mmask64 lf_first = _mm512_mask_cmpeq_epi8_mask(kEven, twice, _mm512_set1_epi8(0x0A));
  const __mmask64 stays =
      _kor_mask64(_mm512_mask_cmpneq_epi8_mask(kEven, twice, cr_byte), _kshiftli_mask64(lf_first, 1));
  _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(stays, _mm512_mask_mov_epi8(twice, lf_first, cr_byte)));
  return static_cast<std::size_t>(_mm_popcnt_u64(_cvtmask64_u64(stays)));
}

// The bytes written for a block up to and including its byte at, given its LFs and
// CRs: those that are not CRs, and a CR for each LF.
__attribute__((always_inline)) inline std::size_t staged_up_to(unsigned at, std::uint64_t lf, std::uint64_t cr) {
  const std::uint64_t up_to = ((std::uint64_t{1} << at) << 1) - 1;  // bit 63 too: the shift wraps to 0
  return static_cast<std::size_t>(_mm_popcnt_u64(up_to & ~cr) + _mm_popcnt_u64(up_to & lf));
}

// The staging under way, in offsets from the start of the text and of what is
// written: the bytes written, those of the line under way included; the whole lines;
// and the last block with an LF so far, where it starts in the text and in what is
// written, its LFs and its CRs (no LF: no line yet).
struct Staging {
  std::size_t out = 0;
  std::size_t lines = 0;
  std::size_t last_at = 0;
  std::size_t last_out = 0;
  std::uint64_t last_lf = 0;
  std::uint64_t last_cr = 0;
};

// Where the lines staged so far end, from the last block with an LF among them.
__attribute__((always_inline)) inline Staged staged_so_far(const Staging& s) {
  if (s.last_lf == 0) return {};
  const auto top = static_cast<unsigned>(63 - __builtin_clzll(s.last_lf));
  return {s.last_out + staged_up_to(top, s.last_lf, s.last_cr), s.last_at + top + 1, s.lines};
}

// The lines of a block (its LFs and CRs lf and cr, at i in the text, its staged bytes
// from `from` to end in what is written) taken one by one after those staged before
// it: what they come to up to the first that is longer than a chunk or goes past
// room, which ends the staging (ends), if one does. The staging's loop seldom
// comes to it; out of line, it cost that loop the registers a call takes.
__attribute__((always_inline)) inline Staged one_by_one(Staged staged, std::size_t i, std::size_t from,
                                                        std::size_t end, std::uint64_t lf, std::uint64_t cr,
                                                        std::size_t room, bool& ends) {
  ends = true;
  for (std::uint64_t marks = lf; marks != 0; marks &= marks - 1) {
    const auto bit = static_cast<unsigned>(__builtin_ctzll(marks));
    const std::size_t line_end = from + staged_up_to(bit, lf, cr);
    if (line_end - staged.size > kLongestRawLine || line_end > room) return staged;
    staged = {line_end, i + bit + 1, staged.lines + 1};
  }
  ends = end - staged.size > kLongestRawLine;  // a line longer than a chunk
  return staged;
}

// Stages the block v at i of the text into to, which is where s.out is in dst or a
// place aside, and moves s.out past it. Returns false where the staging ends in the
// block, with what it comes to in cut.
__attribute__((always_inline)) inline bool stage_into(Staging& s, std::size_t i, __m512i v, unsigned char* to,
                                                      std::size_t room, Staged& cut) {
  std::uint64_t lf = equal(v, 0x0A);
  std::uint64_t cr = equal(v, 0x0D);
  const std::uint64_t eof = equal(v, static_cast<char>(kEndOfFileMark));
  if (eof != 0) {
    const std::uint64_t before = (eof & (0 - eof)) - 1;  // the bytes before the first 0x1A
    lf &= before;
    cr &= before;
    v = _mm512_maskz_mov_epi8(before, v);
  }
  // (The masked form of the permute, whose lanes are all given, where GCC 12 sees an
  // undefined vector used in the plain one.)
  const std::size_t low = stage_half(to, _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kTwiceLow.bytes), v));
  const std::size_t size =
      low + stage_half(to + low, _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kTwiceHigh.bytes), v));
  const std::size_t from = s.out;
  s.out = from + size;
  if (s.out - s.last_out > kLongestRawLine || s.out > room) {
    bool ends = false;
    cut = one_by_one(staged_so_far(s), i, from, s.out, lf, cr, room, ends);
    if (ends) return false;
  }
  s.lines += static_cast<std::size_t>(_mm_popcnt_u64(lf));
  // The block becomes the last with an LF when it has one, without a branch, which
  // would go either way from block to block.
  const std::uint64_t has = 0 - static_cast<std::uint64_t>(lf != 0);
  s.last_at = (i & has) | (s.last_at & ~has);
  s.last_out = (from & has) | (s.last_out & ~has);
  s.last_cr = (cr & has) | (s.last_cr & ~has);
  s.last_lf = lf | (s.last_lf & ~has);
  if (eof == 0) return true;
  cut = staged_so_far(s);
  return false;
}

}  // namespace

// Four blocks a step, the usual one: their masks are checked together, with one
// branch, and the run moves to the last LF of the four without a branch for each.
// A line can only grow too long in a step that begins more than a raw line minus
// 256 bytes after the run's end; such a step, and one whose checks fail, is gone
// through again a block at a time, which finds the block where the run stops.
std::size_t raw_run(const unsigned char* text, std::size_t n, std::size_t& lines) {
  std::size_t run = 0;          // end of the last whole line accepted
  std::size_t count = 0;        // its lines
  std::uint64_t cr_before = 0;  // the byte before the block was a CR
  std::size_t i = 0;
  for (; i + 256 <= n; i += 256) {
    const __m512i v0 = _mm512_loadu_si512(text + i);
    const __m512i v1 = _mm512_loadu_si512(text + i + 64);
    const __m512i v2 = _mm512_loadu_si512(text + i + 128);
    const __m512i v3 = _mm512_loadu_si512(text + i + 192);
    const std::uint64_t lf0 = equal(v0, 0x0A);
    const std::uint64_t lf1 = equal(v1, 0x0A);
    const std::uint64_t lf2 = equal(v2, 0x0A);
    const std::uint64_t lf3 = equal(v3, 0x0A);
    const std::uint64_t cr0 = equal(v0, 0x0D);
    const std::uint64_t cr1 = equal(v1, 0x0D);
    const std::uint64_t cr2 = equal(v2, 0x0D);
    const std::uint64_t cr3 = equal(v3, 0x0D);
    const __m512i eof_byte = _mm512_set1_epi8(static_cast<char>(kEndOfFileMark));
    const __mmask64 eof01 = _kor_mask64(_mm512_cmpeq_epi8_mask(v0, eof_byte), _mm512_cmpeq_epi8_mask(v1, eof_byte));
    const __mmask64 eof23 = _kor_mask64(_mm512_cmpeq_epi8_mask(v2, eof_byte), _mm512_cmpeq_epi8_mask(v3, eof_byte));
    const __mmask64 eof = _kor_mask64(eof01, eof23);
    const std::uint64_t odd = (lf0 ^ (cr0 << 1 | cr_before)) | (lf1 ^ (cr1 << 1 | cr0 >> 63)) |
                              (lf2 ^ (cr2 << 1 | cr1 >> 63)) | (lf3 ^ (cr3 << 1 | cr2 >> 63)) | _cvtmask64_u64(eof);
    if (odd == 0 && i + 256 - run <= kLongestRawLine) {
      cr_before = cr3 >> 63;
      count += static_cast<std::size_t>(_mm_popcnt_u64(lf0) + _mm_popcnt_u64(lf1) + _mm_popcnt_u64(lf2) +
                                        _mm_popcnt_u64(lf3));
      run = last_end(lf3, i + 192, last_end(lf2, i + 128, last_end(lf1, i + 64, last_end(lf0, i, run))));
      continue;
    }
    for (std::size_t k = i; k < i + 256; k += 64) {
      if (!raw_block(text, k, run, count, cr_before)) {
        lines += count;
        return run;
      }
    }
  }
  for (; i + 64 <= n; i += 64) {
    if (!raw_block(text, i, run, count, cr_before)) break;
  }
  lines += count;
  return run;
}

// A block with a few LFs has their ends written one by one from its mask. One with
// more, a list of postal codes or of empty lines, has them packed to the front of a
// vector (VBMI2's compress) and widened to 32 bits, 16 to a store, without a branch
// for each LF; the store's mask stops at max, so nothing is written past the last
// end found. Whole blocks are loaded as they are and only the last bytes under a
// mask, which reads nothing past them: a masked load in the loop measured at a third
// of the speed of a plain one on a list from memory.
LineEnds line_ends(const unsigned char* text, std::size_t n, std::uint32_t* ends, std::size_t max) {
  const __m512i after = _mm512_load_si512(kAfter.bytes);
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i < n && count < max; i += 64) {
    const std::size_t left = n - i;
    const __m512i v = left >= 64 ? _mm512_loadu_si512(text + i)
                                 : _mm512_maskz_loadu_epi8(_bzhi_u64(kAll, static_cast<unsigned>(left)), text + i);
    std::uint64_t lf = equal(v, 0x0A);
    const auto found = static_cast<std::size_t>(_mm_popcnt_u64(lf));
    if (found <= 4) {
      for (; lf != 0 && count < max; lf &= lf - 1) {
        ends[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1);
      }
      continue;
    }
    const std::size_t keep = found < max - count ? found : max - count;
    __m512i at = _mm512_maskz_compress_epi8(lf, after);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(i));
    for (std::size_t k = 0;; k += 16) {
      // The masked forms, whose lanes are all given, where GCC 12 sees an undefined
      // vector used in the plain ones.
      const __m128i first = _mm512_maskz_extracti32x4_epi32(0xF, at, 0);
      const __m512i part = _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xFFFF, first), base);
      const std::size_t here = keep - k < 16 ? keep - k : 16;
      _mm512_mask_storeu_epi32(ends + count + k, static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(here))),
                               part);
      if (k + 16 >= keep) break;
      at = _mm512_maskz_alignr_epi32(0xFFFF, _mm512_setzero_si512(), at, 4);
    }
    count += keep;
  }
  return {count, i < n ? i : n};
}

namespace {

// The staging of what stage_lines leaves, the last bytes of a text or of a room, a
// block at a time: each half staged with no branch for a CR or an LF (stage_half),
// and the lines that end in the block counted together. Where the
// last line ends is worked out only once, from the last block with an LF: the end
// of the staged bytes before that block is a bound for it, which tells nearly every
// block that its first line is not too long and its last fits the room; a block
// where it does not tell takes its lines one by one to find the first that is too
// long or does not fit. A block with a 0x1A is taken up to it and ends the staging.
// A block stores up to 128 bytes, which the slack allows while 64 bytes of room are
// left; nearer the room's end, and for the last bytes of the text, loaded under a
// mask as zeros past them (which no line takes), it is staged aside first and what
// fits in the room copied from there.
Staged stage_blocks(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  Staging s;
  Staged cut;
  std::size_t i = 0;
  for (; i + 64 <= n && s.out + 64 <= room; i += 64) {
    if (!stage_into(s, i, _mm512_loadu_si512(text + i), dst + s.out, room, cut)) return cut;
  }
  alignas(64) unsigned char aside[128];
  for (; i < n && s.out < room; i += 64) {
    const std::uint64_t here = i + 64 <= n ? kAll : _bzhi_u64(kAll, static_cast<unsigned>(n - i));
    const __m512i v = _mm512_maskz_loadu_epi8(here, text + i);
    const std::size_t from = s.out;
    const bool goes_on = stage_into(s, i, v, aside, room, cut);
    std::memcpy(dst + from, aside, std::min(s.out, room) - from);
    if (!goes_on) return cut;
  }
  return staged_so_far(s);
}

// A block at a time, its CRs left out by VBMI2's compress. Then, for text of a record
// a line (kDense false), the block so packed is stored whole, and for each LF a CR
// written where the LF was and the packed bytes from the LF on stored again one byte
// further on, by a permute that starts the block at the LF: a line costs one branch,
// at its LF, and a CR none. The packed block goes up to 63 bytes past its last LF's
// end, so a block may store up to 191 bytes past where it starts.
//
// For lines of many LFs a block (kDense: postal codes, numbers, empty lines), each
// half of the packed bytes is widened instead by VBMI2's expand into a vector of CRs,
// a CR before each LF, with no step for each line. Where the bytes go is a mask that
// BMI2 makes from the LFs' places: each packed byte takes one place, and an LF one
// more before it (the bits of the LF mask spread to every other place, with a 1 for
// each byte beside them, and the 1s kept where the places are taken). A block stores
// up to 128 bytes past where it starts; only the first line that ends in it can be
// longer than a chunk.
//
// Either way the loop keeps 128 bytes of room, and leaves the last bytes of the room
// and of the text, and a block with a 0x1A, to stage_blocks from the end of the last
// whole line.
template <bool kDense>
Staged stage_lines_as(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  const __m512i ramp = _mm512_load_si512(kRamp.bytes);
  const __m512i crs = _mm512_set1_epi8(0x0D);
  Staged done;          // after the last whole line
  std::size_t out = 0;  // bytes written, those of the line under way included
  for (std::size_t i = 0; i + 64 <= n && out + 128 <= room; i += 64) {
    const __m512i v = _mm512_loadu_si512(text + i);
    if (equal(v, static_cast<char>(kEndOfFileMark)) != 0) break;
    const std::uint64_t cr = equal(v, 0x0D);
    const std::uint64_t lf = equal(v, 0x0A);
    const __m512i packed = _mm512_maskz_compress_epi8(~cr, v);
    const auto kept = static_cast<std::size_t>(64 - _mm_popcnt_u64(cr));
    // The LFs' places in the packed block, taken with their places in the text.
    std::uint64_t packed_lf = _pext_u64(lf, ~cr);
    if constexpr (kDense) {
      const std::uint64_t low_lf = packed_lf & 0xFFFFFFFF;
      const std::uint64_t high_lf = packed_lf >> 32;
      const std::uint64_t low_places = _pext_u64(~kEven, _pdep_u64(low_lf, kEven) | ~kEven);
      const std::uint64_t high_places = _pext_u64(~kEven, _pdep_u64(high_lf, kEven) | ~kEven);
      const std::size_t low_size = std::min<std::size_t>(kept, 32) + static_cast<std::size_t>(_mm_popcnt_u64(low_lf));
      const __m512i high = _mm512_maskz_shuffle_i64x2(0xFF, packed, packed, 0xEE);
      _mm512_storeu_si512(dst + out, _mm512_mask_expand_epi8(crs, low_places, packed));
      _mm512_storeu_si512(dst + out + low_size, _mm512_mask_expand_epi8(crs, high_places, high));
      const auto lfs = static_cast<std::size_t>(_mm_popcnt_u64(packed_lf));
      const std::size_t next = out + kept + lfs;
      // The end of the first line that ends in the block (its LF's place, with a CR
      // before it), or of the bytes staged when none does.
      const std::size_t first_end =
          packed_lf != 0 ? out + static_cast<std::size_t>(__builtin_ctzll(packed_lf)) + 2 : next;
      if (first_end - done.size > kLongestRawLine) return done;
      if (lf != 0) {
        const std::size_t last = 63 - static_cast<std::size_t>(__builtin_clzll(packed_lf));
        done = {out + last + lfs + 1, i + 64 - static_cast<std::size_t>(__builtin_clzll(lf)), done.lines + lfs};
      }
      out = next;
    } else {
      _mm512_storeu_si512(dst + out, packed);
      for (std::uint64_t marks = lf; marks != 0; marks &= marks - 1, packed_lf &= packed_lf - 1) {
        const auto at = static_cast<unsigned>(__builtin_ctzll(packed_lf));
        dst[out + at] = 0x0D;
        ++out;
        // (The masked form of the permute, whose lanes are all given, where GCC 12 sees
        // an undefined vector used in the plain one.)
        const __m512i from_lf = _mm512_add_epi8(ramp, _mm512_set1_epi8(static_cast<char>(at)));
        _mm512_storeu_si512(dst + out + at, _mm512_maskz_permutexvar_epi8(kAll, from_lf, packed));
        const std::size_t end = out + at + 1;
        if (end - done.size > kLongestRawLine) return done;
        done = {end, i + static_cast<std::size_t>(__builtin_ctzll(marks)) + 1, done.lines + 1};
      }
      out += kept;
    }
    if (out - done.size > kLongestRawLine) return done;  // a line longer than a chunk
  }
  const Staged rest = stage_blocks(dst + done.size, room - done.size, text + done.used, n - done.used);
  return {done.size + rest.size, done.used + rest.used, done.lines + rest.lines};
}

}  // namespace

// Text whose first block holds more than two LFs is taken for lines of a few words and
// widened block by block (stage_lines_as). (Measured on lists of a record a line,
// where most blocks hold one LF or none, staging every block as stage_blocks does,
// with no branch at all, was slower on an LF list, and so were the first LF of a block
// taken without a branch, the widening, and a choice between the two made block by
// block.)
Staged stage_lines(unsigned char* dst, std::size_t room, const unsigned char* text, std::size_t n) {
  if (n >= 64) {
    const std::uint64_t first_lfs = equal(_mm512_loadu_si512(text), 0x0A);
    const std::uint64_t past_first = first_lfs & (first_lfs - 1);
    if ((past_first & (past_first - 1)) != 0) return stage_lines_as<true>(dst, room, text, n);
  }
  return stage_lines_as<false>(dst, room, text, n);
}

}  // namespace kernels::avx512
