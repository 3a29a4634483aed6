#pragma once
// Where the run's bytes come from and where they go, apart from any file: the reader
// and the pipeline ask a ByteSource for bytes and hand them to a ByteSink, so tests and
// fuzzers can feed them any stream in any read sizes and fail any read or write.

#include <cstddef>
#include <cstdint>

namespace filter {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to capacity bytes into dst: returns how many (at least 1), 0 at the end of
  // the input, or -1 when the read failed.
  virtual std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) = 0;

  // True when a read may wait for input that may never come, as one of a pipe, a FIFO,
  // a socket or a terminal may. When a run ends early, a read of such a source that is
  // under way is given a moment to end and then left to it (see run_pipeline,
  // reader_left_waiting); a read of any other source is waited for to its end. True
  // unless a source says otherwise: a read wrongly waited for could hang the run,
  // while one wrongly left only keeps its source until the process ends.
  virtual bool reads_may_wait() const { return true; }

  // A source whose bytes stay where they are, as a regular file's do, can also be read
  // at any offset, by several threads at once (as pread does): up to capacity bytes
  // from `offset` bytes past where it began (what read() would give after that many),
  // without moving where read() goes on. Returns how many (at least 1), 0 past the
  // end, -1 when the read failed. Any other source, a pipe or a terminal, is read in
  // order only. Whether the reads really run at the same time is the system's affair
  // (see platform::read_descriptor_at).
  virtual bool reads_at_offsets() const { return false; }
  virtual std::ptrdiff_t read_at_offset(unsigned char* dst, std::size_t capacity, std::uint64_t offset);
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes; false when any of them could not be written.
  virtual bool write(const unsigned char* data, std::size_t n) = 0;
};

}  // namespace filter
