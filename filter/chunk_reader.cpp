#include "chunk_reader.h"

#include <cstring>

#include "byte_masks.h"
#include "lead_byte.h"
#include "line_kernels.h"

namespace filter {

namespace {
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
}  // namespace

bool ends_in_lead_byte(const unsigned char* text, std::size_t n) {
  if (n == 0) return false;
  // The pairing from the first byte lands on every byte that follows one that is not a
  // lead byte (it either stops on that byte and steps on, or pairs it as a trail and
  // steps past it), so it need only start at the last such byte: near the end, in
  // most texts, rather than at the start of a long line.
  std::size_t i = n - 1;
  while (i != 0 && is_lead_byte(text[i - 1])) --i;
  while (i + 1 < n) i += is_lead_byte(text[i]) ? 2 : 1;
  return i + 1 == n && is_lead_byte(text[i]);
}

namespace {
// ends_in_lead_byte of the bytes other than CRs among the n at text, which end in one
// that is not a CR, read where they stand. The last of them starts a character when it
// is a lead byte and an even number of lead bytes come straight before it: the pairing
// from the first byte lands on the first byte after the last one that is not a lead
// byte, and steps over those lead bytes two at a time.
bool ends_in_lead_byte_among_crs(const unsigned char* text, std::size_t n) {
  std::size_t i = n - 1;
  if (!is_lead_byte(text[i])) return false;
  bool even = true;
  while (i != 0) {
    const unsigned char before = text[--i];
    if (before == kCr) continue;
    if (!is_lead_byte(before)) break;
    even = !even;
  }
  return even;
}
}  // namespace

std::size_t cut_size(const unsigned char* clean) {
  return ends_in_lead_byte(clean, kChunkLimit) ? kChunkLimit - 1 : kChunkLimit;
}

std::ptrdiff_t ByteSource::read_at_offset(unsigned char*, std::size_t, std::uint64_t) { return -1; }

ChunkReader::ChunkReader() : own_buffer_(allocate_bytes(kCapacity)), buffer_(own_buffer_.get()) {}

ChunkReader::ChunkReader(unsigned char* bytes, std::size_t n, BlockEnd end)
    : buffer_(bytes), tail_(n), at_end_(end != BlockEnd::read_failed), fails_next_(end == BlockEnd::read_failed) {}

void ChunkReader::refill(ByteSource& source) {
  if (fails_next_) {
    failed_ = true;
    return;
  }
  // Only the bytes of an unfinished chunk are held over, at most kChunkLimit + 1: they
  // move to the start of the buffer.
  if (head_ != 0) move_held_to_start();
  const std::ptrdiff_t got = source.read(buffer_ + tail_, kCapacity - tail_);
  if (got < 0) {
    failed_ = true;
  } else if (got == 0) {
    at_end_ = true;
  } else {
    tail_ += static_cast<std::size_t>(got);
    taken_ += static_cast<std::uint64_t>(got);
  }
}

void ChunkReader::move_held_to_start() {
  std::memmove(buffer_, buffer_ + head_, tail_ - head_);
  clean_ -= head_;
  tail_ -= head_;
  head_ = 0;
}

bool ChunkReader::prefill(ByteSource& source) {
  while (tail_ < kCapacity) {
    const std::ptrdiff_t got = source.read(buffer_ + tail_, kCapacity - tail_);
    if (got < 0) {
      fails_next_ = true;
      return true;
    }
    if (got == 0) {
      at_end_ = true;
      return true;
    }
    // Nothing after a 0x1A is read, as when the input is read chunk by chunk.
    const auto n = static_cast<std::size_t>(got);
    const bool eof_mark = find_end_of_file_mark(buffer_ + tail_, n) != n;
    tail_ += n;
    taken_ += n;
    if (eof_mark) return true;
  }
  return false;
}

void ChunkReader::clean_line() {
  unsigned char* const buf = buffer_;
  // The raw bytes up to and including the next LF, or all that is held; a 0x1A ends
  // them and the input.
  std::size_t to = tail_;
  if (const void* lf = std::memchr(buf + clean_, kLf, tail_ - clean_)) {
    to = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - buf) + 1;
  }
  if (const std::size_t mark = clean_ + find_end_of_file_mark(buf + clean_, to - clean_); mark != to) {
    // The bytes from clean_ on are as read, the last of them the last byte taken.
    end_of_file_mark_ = taken_ - (tail_ - mark);
    to = mark;
    tail_ = to;
    at_end_ = true;
  }
  // Without their CRs the bytes are moved up against `to`, where the raw bytes go on,
  // and the clean bytes before them follow; so one odd line costs only its own length.
  std::size_t write = to;
  for (std::size_t read = to; read > clean_;) {
    --read;
    if (buf[read] != kCr) buf[--write] = buf[read];
  }
  const std::size_t pending = clean_ - head_;
  std::memmove(buf + write - pending, buf + head_, pending);
  head_ = write - pending;
  clean_ = to;
}

ReadResult ChunkReader::take(Chunk& chunk, std::size_t size, std::size_t consumed) {
  chunk = {buffer_ + head_, size};
  head_ += consumed;
  if (clean_ < head_) clean_ = head_;
  scanned_ = 0;
  return ReadResult::chunk;
}

ReadResult ChunkReader::next(ByteSource& source, Chunk& chunk) {
  for (;;) {
    if (failed_) return ReadResult::failed;
    if (clean_ == head_) {
      // The bytes ahead are as read. The usual line, ending in LF or CR LF with no
      // other CR and no 0x1A, becomes a chunk where it stands: the CR of a CR LF is
      // overwritten by the LF, and the LF after it is passed over.
      unsigned char* const start = buffer_ + head_;
      const std::size_t held = tail_ - head_;
      const std::size_t window = held < kChunkLimit ? held : kChunkLimit;
      const std::size_t at = find_line_break(start, window);
      if (at < window) {
        if (start[at] == kLf) return take(chunk, at + 1, at + 1);
        if (start[at] == kCr && at + 1 < held && start[at + 1] == kLf) {
          start[at] = kLf;
          return take(chunk, at + 1, at + 2);
        }
        if (start[at] == kCr && at + 1 == held && !at_end_) {
          refill(source);  // whether an LF follows is not known yet
          continue;
        }
      } else if (!longer_than_chunk(held) && !at_end_) {
        refill(source);
        continue;
      }
      // A lone CR, a 0x1A, a line longer than a chunk or the end of the input: this
      // line goes the general way.
      if (held != 0) clean_line();
    }

    const unsigned char* const start = buffer_ + head_;
    const std::size_t held = clean_ - head_;
    const std::size_t window = held < kChunkLimit ? held : kChunkLimit;
    if (scanned_ < window) {
      if (const void* lf = std::memchr(start + scanned_, kLf, window - scanned_)) {
        const auto size = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - start) + 1;
        return take(chunk, size, size);
      }
      scanned_ = window;
    }
    // No LF within reach. A cut needs one byte past the limit to be known, so that a
    // lead byte at the limit is kept with its trail; at the end of the input it takes
    // whatever is left.
    if (longer_than_chunk(held)) {
      const std::size_t size = cut_size(start);
      return take(chunk, size, size);
    }
    if (clean_ < tail_) {
      clean_line();
    } else if (at_end_) {
      if (held == 0) return ReadResult::end;
      return take(chunk, held, held);
    } else {
      refill(source);
    }
  }
}

std::size_t ChunkReader::raw_lines(std::size_t max_bytes, std::size_t& lines) const {
  std::size_t limit = tail_ - head_;
  if (limit > max_bytes) limit = max_bytes;
  return raw_run(buffer_ + head_, limit, lines);
}

ReadResult ChunkReader::next_lines(ByteSource& source, Lines& lines, std::size_t max_bytes) {
  if (!failed_ && clean_ == head_) {
    std::size_t count = 0;
    const std::size_t run = raw_lines(max_bytes, count);
    if (run != 0) {
      lines.raw = true;
      lines.chunks = count;
      return take(lines.bytes, run, run);
    }
  }
  lines.raw = false;
  lines.chunks = 1;
  return next(source, lines.bytes);
}

std::size_t next_cut(const unsigned char* text, std::size_t from, std::size_t n) {
  // Without a CR among them, the chunk's bytes are where they stand, and one byte past
  // them tells the cut.
  if (longer_than_chunk(n - from) && std::memchr(text + from, kCr, kChunkLimit + 1) == nullptr) {
    return from + cut_size(text + from);
  }
  // Where the chunk's first kChunkLimit bytes without CRs end, and where the last but
  // one ends.
  std::size_t got = 0;
  std::size_t after_one_fewer = 0;
  std::size_t at = from;
  for (; at < n && got < kChunkLimit; ++at) {
    if (text[at] == kCr) continue;
    ++got;
    if (got == kChunkLimit - 1) after_one_fewer = at + 1;
  }
  // A cut needs one byte past the limit to be known, as in ChunkReader::next.
  std::size_t more = at;
  while (more < n && text[more] == kCr) ++more;
  if (got < kChunkLimit || more == n) return kNoCut;
  return ends_in_lead_byte_among_crs(text + from, at - from) ? after_one_fewer : at;
}

std::size_t carry_start(const unsigned char* text, std::size_t n) {
  std::size_t line = n;
  while (line != 0 && text[line - 1] != kLf) --line;
  if (n - line <= kLongestCarry) return line;
  // A line longer than a chunk: walked the plain way, cut by cut.
  for (std::size_t at = line; (at = next_cut(text, at, n)) != kNoCut;) line = at;
  return line;
}

std::size_t count_chunks(const unsigned char* text, std::size_t n, BlockEnd end) {
  std::size_t count = 0;
  std::size_t line = 0;  // where the line now counted begins
  // The cuts of a line longer than a chunk, up to `to`, and where its rest begins.
  auto count_cuts = [&](std::size_t to) {
    for (std::size_t at = line; (at = next_cut(text, at, to)) != kNoCut; line = at) ++count;
  };
  auto whole_line = [&](std::size_t after_lf) {
    if (longer_than_chunk(after_lf - line)) count_cuts(after_lf);
    ++count;
    line = after_lf;
  };
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t lf = mask_equal(text + i, kLf);
    if (lf == 0) continue;
    whole_line(i + static_cast<std::size_t>(lowest_bit(lf)) + 1);
    lf &= lf - 1;
    // The other lines that end among these 64 bytes begin among them: all short.
    if (lf != 0) {
      count += static_cast<std::size_t>(__builtin_popcountll(lf));
      line = i + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    }
  }
  for (; i < n; ++i) {
    if (text[i] == kLf) whole_line(i + 1);
  }
  // The line without LF at the end: its cuts, and what is left of it, unless the read
  // after it failed, which leaves it unfinished.
  count_cuts(n);
  if (end != BlockEnd::read_failed) {
    while (line < n && text[line] == kCr) ++line;
    if (line < n) ++count;
  }
  return count;
}

}  // namespace filter
