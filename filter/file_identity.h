#pragma once
// Which file an open stream or a name stands for, so that the frame can tell when two
// of them are one file: the output and the input, or standard output and either.
// Files are compared by what the system knows them by (POSIX: device and inode;
// Windows: volume serial number and file ID), never by their names, which can spell
// one file in many ways. The system's side is in platform.h.

#include <cstdint>

namespace filter {

struct FileIdentity {
  bool known = false;    // false when the system could not tell (no such file, ...)
  bool regular = false;  // a regular file, not a device, pipe, terminal or folder
  bool pipe = false;     // a pipe or a FIFO: what is written into it is what it gives
  bool socket = false;
  int kind = 0;          // how the numbers below were had; only one kind compares
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t index_high = 0;  // Windows' file IDs have 128 bits

  bool same_file_as(const FileIdentity& other) const { return same_id_as(other) && volume == other.volume; }
  // The same, except that a volume of 0, one the system did not tell, matches any:
  // Wine gives it for the standard handles it makes from a Unix process's
  // descriptors. For keeping messages out of data files, where taking two files for
  // one only sends a message to standard error.
  bool may_be_file(const FileIdentity& other) const {
    return same_id_as(other) && (volume == other.volume || volume == 0 || other.volume == 0);
  }

 private:
  bool same_id_as(const FileIdentity& other) const {
    return known && other.known && kind == other.kind && index == other.index && index_high == other.index_high;
  }
};

}  // namespace filter
