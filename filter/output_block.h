#pragma once
// Where a job puts what it makes of a block of the input: bytes in memory, written
// out as they stand once the block is done. Text goes in under the text-mode rule,
// every LF as CR LF.
//
// The room a block has is what the job's longest_output promised; writes are not
// checked against it in the programs, where they run for every line. Debug and
// sanitizer builds (FILTERS_CHECK_BOUNDS) check every write and abort at the first
// that would pass the room, naming it.
//
// Each block also has two scratch areas, taken with its room: one where a job makes
// what it writes of one chunk before it writes it as text, and one where the default
// Job::raw_lines makes a chunk of a raw line before it hands it to the job. The block
// belongs to one thread while a job writes into it, so the areas are that thread's,
// and no chunk needs a buffer on the stack.

#include <cstddef>
#include <memory>

#include "byte_buffer.h"
#include "chunk_rule.h"

namespace filter {

class OutputBlock {
 public:
  // The job's scratch area's size: what a job makes of one chunk, two bytes for each
  // at the most.
  static constexpr std::size_t kScratchSize = 2 * kChunkLimit;

  // Empties the block and makes room for capacity bytes, and the scratch areas. Memory
  // is taken only when more room is asked for than ever before, and is not touched
  // until written; when it cannot be had, std::bad_alloc leaves the block empty.
  void reset(std::size_t capacity);
  // The same, but false when the memory cannot be had, with no exception: for the
  // run's first memory, which a process short of it may not even have the memory to
  // throw for.
  [[nodiscard]] bool try_reset(std::size_t capacity);

  // Writes n bytes of text, each LF as CR LF.
  void write_text(const unsigned char* text, std::size_t n);
  // Writes n bytes as they are: for text whose line ends are CR LF already.
  void write_bytes(const unsigned char* bytes, std::size_t n);
  // Where the next bytes go, for a job that writes its result in place and keeps n
  // bytes of it with commit.
  unsigned char* end() { return buffer_.get() + used_; }
  void commit(std::size_t n) {
    check_room(n, "commit");
    used_ += n;
  }

  // The job's scratch area, kScratchSize bytes apart from the room, from the first
  // reset on; what a job leaves there is anybody's after the call that wrote it.
  unsigned char* scratch() { return buffer_.get() + allocated_ - kScratchSize; }
  // Job::raw_lines' own, kChunkLimit bytes apart from the room and from scratch(), so
  // that the chunk it makes there stays whole while the job converts it.
  unsigned char* line_scratch() { return scratch() - kChunkLimit; }

  const unsigned char* data() const { return buffer_.get(); }
  std::size_t size() const { return used_; }
  std::size_t room() const { return capacity_ - used_; }

 private:
#if FILTERS_CHECK_BOUNDS
  void check_room(std::size_t n, const char* what) const {
    if (n > room()) room_exceeded(n, what);
  }
  [[noreturn]] void room_exceeded(std::size_t n, const char* what) const;
#else
  void check_room(std::size_t, const char*) const {}
#endif

  ByteBuffer buffer_;
  std::size_t capacity_ = 0;
  std::size_t allocated_ = 0;  // the room, the text copy's slack and the scratch areas
  std::size_t used_ = 0;
};

}  // namespace filter
