#pragma once
// Which file an open stream or a name stands for, so that the frame can tell when two
// of them are one file: the output and the input, or standard output and either.
// Files are compared by what the system knows them by (POSIX: device and inode;
// Windows: volume serial number and file index), never by their names, which can
// spell one file in many ways.

#include <cstdint>
#include <cstdio>

namespace filter {

struct FileIdentity {
  bool known = false;    // false when the system could not tell (no such file, ...)
  bool regular = false;  // a regular file, not a device, pipe, terminal or folder
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool same_file_as(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

// The file behind an open descriptor (0, 1, 2 or a stream's).
FileIdentity identity_of_descriptor(int fd);
FileIdentity identity_of_stream(std::FILE* stream);
// The file that name names, looked up without creating, opening for writing or
// cutting it. The name goes to the system exactly as fopen gets it.
FileIdentity identity_of_name(const char* name);

bool is_terminal(int fd);

// Reopens each of descriptors 0, 1 and 2 that is closed onto the null device, so that
// no file the program opens later can take its number and receive what is meant for
// standard input, output or error.
void reopen_closed_standard_descriptors();

}  // namespace filter
