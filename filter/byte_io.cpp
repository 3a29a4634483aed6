/*
 * The fallback offset read, for sources read in order only.
 */
#include "byte_io.h"

namespace filter {

// Reports failure, not 0, which would pass for the input's end.
std::ptrdiff_t ByteSource::read_at_offset(unsigned char*, std::size_t, std::uint64_t) { return -1; }

}  // namespace filter
