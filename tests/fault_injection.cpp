// A library that the command-line tests preload (LD_PRELOAD) into a program to make
// its input or output fail where no real file would, so that the failure paths are
// run on the built programs themselves:
//   FAULT_READ_FAILS_AFTER=N  the input gives N bytes, then every read fails;
//   FAULT_WRITE_FAILS_AFTER=N the output takes N bytes, then every write fails
//                             (as on a full disk);
//   FAULT_CLOSE_INPUT=1       closing the input fails;
//   FAULT_CLOSE_OUTPUT=1      closing the output fails.
// The input is the first file opened for reading, the output the first opened for
// writing, both by open(). Everything else goes to the C library unchanged.

// This library defines open and open64 both, as the C library has them; with 64-bit
// offsets asked for, its headers would give open the name open64 as well.
#undef _FILE_OFFSET_BITS

// This library defines the C library's own read(); with fortification on (the
// optimised builds ask for it), <unistd.h> declares read() as an inline wrapper of its
// own, which clang refuses to see defined a second time. The library only hands calls
// on, so it is built unfortified, whatever the flags of the build.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int input_fd = -1;
int output_fd = -1;
long long input_left = -1;   // bytes the input still gives; -1: no limit
long long output_left = -1;  // bytes the output still takes; -1: no limit

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

int note_open(int fd, int flags) {
  if (fd < 0) return fd;
  if ((flags & O_ACCMODE) == O_RDONLY && input_fd < 0) {
    input_fd = fd;
    if (const char* v = std::getenv("FAULT_READ_FAILS_AFTER")) input_left = std::atoll(v);
  } else if ((flags & O_ACCMODE) != O_RDONLY && output_fd < 0) {
    output_fd = fd;
    if (const char* v = std::getenv("FAULT_WRITE_FAILS_AFTER")) output_left = std::atoll(v);
  }
  return fd;
}

mode_t mode_of(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" {

// The programs open their files with open(), which 64-bit offsets may turn into open64.
int open(const char* name, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return note_open(real(name, flags, mode), flags);
}

int open64(const char* name, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return note_open(real(name, flags, mode), flags);
}

// The programs read their input's descriptor directly.
ssize_t read(int fd, void* dst, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (fd != input_fd || input_left < 0) return real(fd, dst, n);
  if (input_left == 0) {
    errno = EIO;
    return -1;
  }
  if (static_cast<long long>(n) > input_left) n = static_cast<size_t>(input_left);
  const ssize_t got = real(fd, dst, n);
  if (got > 0) input_left -= got;
  return got;
}

ssize_t write(int fd, const void* data, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd != output_fd || output_left < 0) return real(fd, data, n);
  if (output_left == 0) {
    errno = ENOSPC;
    return -1;
  }
  if (static_cast<long long>(n) > output_left) n = static_cast<size_t>(output_left);
  const ssize_t put = real(fd, data, n);
  if (put > 0) output_left -= put;
  return put;
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  const bool fail = (fd == input_fd && env_on("FAULT_CLOSE_INPUT")) || (fd == output_fd && env_on("FAULT_CLOSE_OUTPUT"));
  if (fd == input_fd) input_fd = -1;
  if (fd == output_fd) output_fd = -1;
  const int rc = real(fd);
  if (!fail) return rc;
  errno = EIO;
  return -1;
}

}  // extern "C"
