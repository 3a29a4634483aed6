#include "block_cutter.h"

#include <cstring>

#include "byte_masks.h"

namespace filter {

namespace {
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
}  // namespace

void BlockCutter::move_held_to_start() {
  std::memmove(buffer_, buffer_ + head_, tail_ - head_);
  clean_ -= head_;
  tail_ -= head_;
  head_ = 0;
}

void BlockCutter::clean_line() {
  unsigned char* const buf = buffer_;
  // The raw bytes up to and including the next LF, or all that is held; a 0x1A ends
  // them and the input.
  std::size_t to = tail_;
  if (const void* lf = std::memchr(buf + clean_, kLf, tail_ - clean_)) {
    to = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - buf) + 1;
  }
  if (const std::size_t mark = clean_ + find_end_of_file_mark(buf + clean_, to - clean_); mark != to) {
    // The bytes from clean_ on are as read: the reader tells from those held after
    // the mark where it stood in the source.
    ended_by_mark_ = true;
    held_from_mark_ = tail_ - mark;
    to = mark;
    tail_ = to;
    at_end_ = true;
  }
  // Without their CRs the bytes are moved up against `to`, where the raw bytes go on,
  // and the clean bytes before them follow; so one odd line costs only its own length.
  // They are closed up from the first CR on, piece by piece between the CRs, and then
  // moved up as a whole: a long line with one CR costs two moves, not a loop of bytes.
  std::size_t write = clean_;
  if (const void* first = std::memchr(buf + clean_, kCr, to - clean_)) {
    std::size_t closed = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - buf);
    for (std::size_t read = closed + 1; read < to;) {
      const void* cr = std::memchr(buf + read, kCr, to - read);
      const std::size_t end = cr == nullptr ? to : static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - buf);
      std::memmove(buf + closed, buf + read, end - read);
      closed += end - read;
      read = end + 1;
    }
    write = clean_ + (to - closed);
    std::memmove(buf + write, buf + clean_, closed - clean_);
  }
  const std::size_t pending = clean_ - head_;
  std::memmove(buf + write - pending, buf + head_, pending);
  head_ = write - pending;
  clean_ = to;
}

BlockCutter::Step BlockCutter::take(Chunk& chunk, std::size_t size, std::size_t consumed) {
  chunk = {buffer_ + head_, size};
  head_ += consumed;
  if (clean_ < head_) clean_ = head_;
  scanned_ = 0;
  return Step::chunk;
}

BlockCutter::Step BlockCutter::step(Chunk& chunk) {
  for (;;) {
    if (failed_) return Step::failed;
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
          return Step::more_bytes;  // whether an LF follows is not known yet
        }
      } else if (!longer_than_chunk(held) && !at_end_) {
        return Step::more_bytes;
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
      if (held == 0) return Step::end;
      return take(chunk, held, held);
    } else {
      return Step::more_bytes;
    }
  }
}

std::size_t BlockCutter::raw_lines(std::size_t max_bytes, std::size_t& lines) const {
  std::size_t limit = tail_ - head_;
  if (limit > max_bytes) limit = max_bytes;
  return kernels::active().raw_run(buffer_ + head_, limit, lines);
}

bool BlockCutter::stage(Lines& lines, std::size_t max_bytes, unsigned char* area) {
  // The bytes from head_ on stay as read: a 0x1A after the lines staged is found by
  // step, which tells from those bytes where it stood.
  const kernels::Staged staged =
      kernels::active().stage_lines(area, max_bytes < kStagingSize ? max_bytes : kStagingSize, buffer_ + head_, tail_ - head_);
  if (staged.lines == 0) return false;
  lines.raw = true;
  lines.chunks = staged.lines;
  lines.bytes = {area, staged.size};
  lines.in_place = area != staging_;
  head_ += staged.used;
  clean_ = head_;
  scanned_ = 0;
  return true;
}

BlockCutter::Step BlockCutter::step_lines(Lines& lines, std::size_t max_bytes, unsigned char* stage_at) {
  lines.in_place = false;
  if (!failed_ && clean_ == head_) {
    std::size_t count = 0;
    const std::size_t run = raw_lines(max_bytes, count);
    if (run != 0) {
      lines.raw = true;
      lines.chunks = count;
      return take(lines.bytes, run, run);
    }
    // A line that is surely longer than a chunk goes to step, which cuts it, without
    // a copy first.
    const std::size_t held = tail_ - head_;
    unsigned char* const area = stage_at != nullptr ? stage_at : staging_;
    if (area != nullptr && std::memchr(buffer_ + head_, kLf, held < kLongestRawLine ? held : kLongestRawLine) &&
        stage(lines, max_bytes, area)) {
      return Step::chunk;
    }
  }
  lines.raw = false;
  lines.chunks = 1;
  return step(lines.bytes);
}

}  // namespace filter
