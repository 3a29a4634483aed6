// A library that the command-line tests preload (LD_PRELOAD) into a program to make
// its input or output fail where no real file would, so that the failure paths are
// run on the built programs themselves:
//   FAULT_READ_FAILS_AFTER=N  the input gives N bytes, then every read fails;
//   FAULT_WRITE_FAILS_AFTER=N the output takes N bytes, then every write fails
//                             (as on a full disk);
//   FAULT_CLOSE_INPUT=1       closing the input fails;
//   FAULT_CLOSE_OUTPUT=1      closing the output fails.
// The input is the first file opened for reading, the output the first opened for
// writing. Everything else goes to the C library unchanged.

// This library defines fopen and fopen64 both, as the C library has them; with 64-bit
// offsets asked for, its headers would give fopen the name fopen64 as well.
#undef _FILE_OFFSET_BITS

// This library defines the C library's own read(); with fortification on (the
// optimised builds ask for it), <unistd.h> declares read() as an inline wrapper of its
// own, which clang refuses to see defined a second time. The library only hands calls
// on, so it is built unfortified, whatever the flags of the build.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* input = nullptr;
FILE* output = nullptr;
int input_fd = -1;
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

FILE* note_open(FILE* f, const char* mode) {
  if (f == nullptr) return f;
  if (mode[0] == 'r' && input == nullptr) {
    input = f;
    input_fd = fileno(f);
    if (const char* v = std::getenv("FAULT_READ_FAILS_AFTER")) input_left = std::atoll(v);
  } else if (mode[0] == 'w' && output == nullptr) {
    output = f;
    if (const char* v = std::getenv("FAULT_WRITE_FAILS_AFTER")) output_left = std::atoll(v);
  }
  return f;
}

}  // namespace

extern "C" {

FILE* fopen(const char* name, const char* mode) {
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  return note_open(real(name, mode), mode);
}

FILE* fopen64(const char* name, const char* mode) {
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  return note_open(real(name, mode), mode);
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

size_t fwrite(const void* data, size_t size, size_t count, FILE* f) {
  static auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (f != output || output_left < 0) return real(data, size, count, f);
  size_t n = size * count;
  if (static_cast<long long>(n) > output_left) n = static_cast<size_t>(output_left);
  const size_t put = real(data, 1, n, f);
  output_left -= static_cast<long long>(put);
  if (put == size * count) return count;
  errno = ENOSPC;
  return size == 1 ? put : put / size;
}

int fclose(FILE* f) {
  static auto real = next<int (*)(FILE*)>("fclose");
  const bool fail = (f == input && env_on("FAULT_CLOSE_INPUT")) || (f == output && env_on("FAULT_CLOSE_OUTPUT"));
  if (f == input) {
    input = nullptr;
    input_fd = -1;
  }
  if (f == output) output = nullptr;
  const int rc = real(f);
  if (!fail) return rc;
  errno = EIO;
  return EOF;
}

}  // extern "C"
