#pragma once
// What the frame asks of the system: reading a descriptor, the processors it may run
// on, which file a descriptor or a name stands for, terminals and the standard streams.
// One declaration each, implemented once for POSIX (platform_posix.cpp) and once for
// Windows (platform_windows.cpp); CMake builds the one that fits. Nothing else in the
// programs depends on the system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "file_identity.h"
#include "terminal.h"

namespace filter::platform {

// Reads up to capacity bytes from the descriptor into dst: how many, 0 at the end (a
// pipe whose writer has gone has ended), -1 when the read failed. An interrupted read
// is tried again. Takes no lock and keeps nothing, so a read that never returns holds
// nothing up, and one that returns late touches only dst.
std::ptrdiff_t read_descriptor(int fd, unsigned char* dst, std::size_t capacity);

// For a regular file: where its descriptor stands, so that its bytes from there on can
// be read at their offsets (read_descriptor_at); -1 for anything else, a pipe, a
// terminal or a device, which is read in order only.
std::int64_t start_of_regular_file(int fd);
// Reads up to capacity bytes at offset from the file into dst; safe from several
// threads at once. How many, 0 past the end, -1 when the read failed.
//   POSIX: pread, which leaves where the descriptor stands alone; reads from several
//   threads run at the same time.
//   Windows: ReadFile with the offset in an OVERLAPPED. The handle was opened for
//   synchronous reading, so Windows runs such reads one after another, however many
//   threads ask at once, and each moves the file pointer to after the bytes it read.
//   Nothing reads the file in order once reads at offsets have begun, and for
//   standard input the frame leaves the pointer after the last byte read when the run
//   ends, so the pointer's moves change nothing; but the workers read their blocks
//   one at a time.
std::ptrdiff_t read_descriptor_at(int fd, unsigned char* dst, std::size_t capacity, std::uint64_t offset);

// The number of processors this process may run on; 1 when the system does not say.
unsigned processors();

// Gives every thread started from now on a stack of `bytes`, whatever the process's
// stack limit (ulimit -s), by which the C library would otherwise size it. Called
// before any thread starts. A thread that cannot have it is not started, as when
// memory is short.
//   POSIX: pthread_setattr_default_np, where the C library has it (glibc, musl);
//   elsewhere the library's own size stays.
//   Windows: nothing; a thread's stack is sized by the program file, not by a limit.
// True when the size was set.
bool set_thread_stack_size(std::size_t bytes);

// The descriptor behind a stream.
int descriptor_of(std::FILE* stream);

// The file behind an open descriptor (0, 1, 2 or a stream's).
FileIdentity identity_of_descriptor(int fd);
// The file that name names, looked up without creating, opening for writing or
// cutting it. The name goes to the system exactly as fopen gets it.
FileIdentity identity_of_name(const char* name);

bool is_terminal(int fd);

// The process's own descriptor that name stands for, when the system resolves it to
// one: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/<pid>/fd/N and /proc/<pid>/task/<tid>/fd/N of this
// process, with links in any part of the name followed as the system follows them.
// Opening such a name anew would start a file at its beginning and, for writing,
// empty what the shell opened for appending; the frame uses the descriptor as the
// shell gave it instead. The descriptor may be closed (open_for tells). -1 for any
// other name, and always on Windows, which has no such names (CON opens the console
// itself).
int descriptor_named(const char* name);
// Whether descriptor fd is open, for reading (for_writing false) or for writing. A
// standard descriptor that was closed when the process started is closed still,
// though prepare_standard_streams has put the null device behind it.
bool open_for(int fd, bool for_writing);

// Opens the file name names for reading, as a binary file: its descriptor, or -1 with
// errno saying why. No memory of the C library's is taken, so that a run short of
// memory has no failure before its output is created.
int open_for_reading(const char* name);
// Creates the file name names, or cuts it to length 0, for writing, as a binary file.
int create_for_writing(const char* name);
// Writes all n bytes; false when a write failed.
bool write_descriptor(int fd, const unsigned char* data, std::size_t n);
// Closes a descriptor that open_for_reading or create_for_writing gave; false when
// the system reports a failure (of a write still under way, on some file systems).
bool close_descriptor(int fd);

// Moves where a regular file's descriptor stands to offset: for standard input, which
// is read at offsets without moving it, left where a program that read it in order
// would leave it.
void move_descriptor_to(int fd, std::uint64_t offset);

// Before anything else: each of descriptors 0, 1 and 2 that is closed is reopened onto
// the null device, so that no file opened later can take its number and receive what
// is meant for standard input, output or error; and on Windows standard output and
// error are made binary, since the frame writes CR LF itself and the C runtime's text
// mode would add a second CR.
void prepare_standard_streams();

// When stream is a terminal that shows UTF-8 (POSIX: the locale's character set) or
// a Windows console (any code page), writes the parts there in its encoding, every
// LF as CR LF, and returns true: the program's text converted, a file name as given
// (on Windows, from the ANSI code page). Otherwise writes nothing and returns false.
bool write_for_terminal(std::FILE* stream, std::span<const TextPart> parts);

}  // namespace filter::platform
