#pragma once
// Memory for bytes, taken from the C library directly: where it cannot be had the
// answer is an empty buffer and no exception. The C++ library's nothrow new still
// throws and catches inside, and a process short of memory may not have the room to
// throw, which ends it; the run's first memory must fail politely, so that the run
// can say it had too little.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace filter {

struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<unsigned char[], FreeBytes>;

// n bytes, or an empty buffer.
inline ByteBuffer allocate_bytes(std::size_t n) { return ByteBuffer(static_cast<unsigned char*>(std::malloc(n))); }

}  // namespace filter
