// A library that the command-line tests preload (LD_PRELOAD) into a program to make
// its input or output fail where no real file would, so that the failure paths are
// run on the built programs themselves:
//   FAULT_READ_FAILS_AFTER=N  the input gives N bytes, then every read fails;
//   FAULT_CLOSE_INPUT=1       closing the input fails;
//   FAULT_CLOSE_OUTPUT=1      closing the output fails.
// The input is the first file opened for reading, the output the first opened for
// writing. Everything else goes to the C library unchanged.

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* input = nullptr;
FILE* output = nullptr;
bool input_failed = false;
long long input_left = -1;  // bytes the input still gives; -1: no limit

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
    if (const char* v = std::getenv("FAULT_READ_FAILS_AFTER")) input_left = std::atoll(v);
  } else if (mode[0] == 'w' && output == nullptr) {
    output = f;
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

size_t fread(void* dst, size_t size, size_t count, FILE* f) {
  static auto real = next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  if (f != input || input_left < 0) return real(dst, size, count, f);
  if (input_left == 0) {
    input_failed = true;
    errno = EIO;
    return 0;
  }
  size_t want = size * count;
  if (static_cast<long long>(want) > input_left) want = static_cast<size_t>(input_left);
  const size_t got = real(dst, 1, want, f);
  input_left -= static_cast<long long>(got);
  return size == 1 ? got : got / size;
}

int ferror(FILE* f) {
  static auto real = next<int (*)(FILE*)>("ferror");
  return (f == input && input_failed) ? 1 : real(f);
}

int fclose(FILE* f) {
  static auto real = next<int (*)(FILE*)>("fclose");
  const bool fail = (f == input && env_on("FAULT_CLOSE_INPUT")) || (f == output && env_on("FAULT_CLOSE_OUTPUT"));
  if (f == input) input = nullptr;
  if (f == output) output = nullptr;
  const int rc = real(f);
  if (!fail) return rc;
  errno = EIO;
  return EOF;
}

}  // extern "C"
