// The system's side of the frame on Linux and other POSIX systems.

#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform.h"

// Offsets past 4 GiB reach lseek and pread whole: every build asks for a 64-bit off_t
// (_FILE_OFFSET_BITS=64 in CMakeLists.txt), which a 32-bit system does not give by itself.
static_assert(sizeof(off_t) == 8, "off_t must hold any file offset: build with _FILE_OFFSET_BITS=64");

namespace filter::platform {

std::ptrdiff_t read_descriptor(int fd, unsigned char* dst, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd, dst, capacity);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t start_of_regular_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::ptrdiff_t read_descriptor_at(int fd, unsigned char* dst, std::size_t capacity, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, dst, capacity, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

void set_thread_stack_size(std::size_t bytes) {
#if FILTERS_HAVE_PTHREAD_SETATTR_DEFAULT_NP
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, bytes) == 0) (void)pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
#else
  (void)bytes;
#endif
}

int descriptor_of(std::FILE* stream) { return fileno(stream); }

namespace {
FileIdentity identity_of_stat(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.kind = 1;
  id.regular = S_ISREG(st.st_mode);
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}
}  // namespace

FileIdentity identity_of_descriptor(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return {};
  return identity_of_stat(st);
}

FileIdentity identity_of_name(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return {};
  return identity_of_stat(st);
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

namespace {

bool starts_with(const char* s, const char* prefix, const char*& rest) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  rest = s + n;
  return true;
}

// The standard stream that a clean absolute path names among the system's names for
// a process's own descriptors; -1 for any other path.
int standard_stream_of_path(const char* path) {
  static const char* const kStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd) {
    if (std::strcmp(path, kStreams[fd]) == 0) return fd;
  }
  char own[32];
  std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
  const char* number = nullptr;
  if (!starts_with(path, "/dev/fd/", number) && !starts_with(path, "/proc/self/fd/", number) &&
      !starts_with(path, "/proc/thread-self/fd/", number) && !starts_with(path, own, number)) {
    return -1;
  }
  if (number[0] < '0' || number[0] > '2' || number[1] != '\0') return -1;
  return number[0] - '0';
}

// Joins name to base (unless it is absolute) and cleans the result into out: no empty
// or "." parts, and each ".." taken back with the part before it. False when it does
// not fit.
bool clean_path(const char* base, const char* name, char (&out)[PATH_MAX]) {
  std::size_t n = 0;
  auto add_parts = [&](const char* from) {
    while (*from != '\0') {
      while (*from == '/') ++from;
      const char* end = from;
      while (*end != '/' && *end != '\0') ++end;
      const std::size_t len = static_cast<std::size_t>(end - from);
      if (len == 0 || (len == 1 && from[0] == '.')) {
      } else if (len == 2 && from[0] == '.' && from[1] == '.') {
        while (n > 0 && out[n - 1] != '/') --n;
        if (n > 0) --n;
      } else {
        if (n + 1 + len >= PATH_MAX) return false;
        out[n++] = '/';
        std::memcpy(out + n, from, len);
        n += len;
      }
      from = end;
    }
    return true;
  };
  if (name[0] != '/' && !add_parts(base)) return false;
  if (!add_parts(name)) return false;
  if (n == 0) out[n++] = '/';
  out[n] = '\0';
  return true;
}

}  // namespace

int standard_stream_named(const char* name, bool for_writing) {
  char path[PATH_MAX];
  char base[PATH_MAX];
  if (name[0] == '/') {
    base[0] = '\0';
  } else if (getcwd(base, sizeof base) == nullptr) {
    return -1;
  }
  if (!clean_path(base, name, path)) return -1;
  // Links are followed one at a time, up to a name of a descriptor (which the system
  // would follow to the file behind it) or to anything that is not a link.
  int fd = -1;
  for (int links = 0; links < 16 && fd < 0; ++links) {
    fd = standard_stream_of_path(path);
    if (fd >= 0) break;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    char target[PATH_MAX];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = '\0';
    char* const slash = std::strrchr(path, '/');
    *slash = '\0';  // the folder the link stands in
    if (!clean_path(path[0] == '\0' ? "/" : path, target, base)) return -1;
    std::memcpy(path, base, sizeof path);
  }
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  const int mode = flags & O_ACCMODE;
  if (mode != O_RDWR && mode != (for_writing ? O_WRONLY : O_RDONLY)) return -1;
  // The name must lead to the very file on that descriptor, which a path cleaned in
  // words alone (a ".." after a linked folder) might not.
  const FileIdentity named = identity_of_name(name);
  const FileIdentity given = identity_of_descriptor(fd);
  return named.same_file_as(given) ? fd : -1;
}

void move_descriptor_to(int fd, std::uint64_t offset) { (void)lseek(fd, static_cast<off_t>(offset), SEEK_SET); }

void prepare_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd: the ones below it are open.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

namespace {
// The environment decides where it names a codeset, so that a static program in a root
// without locale files still writes UTF-8 under LANG=C.UTF-8; the C library's answer
// counts only where it does not.
bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool library_says = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  return environment_names_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"), library_says);
}
}  // namespace

bool write_for_terminal(std::FILE* stream, std::span<const TextPart> parts) {
  const int fd = fileno(stream);
  if (fd < 0 || isatty(fd) == 0 || !locale_is_utf8()) return false;
  // A file name is written as it was given: it is in the terminal's encoding already.
  write_parts(stream, parts, true);
  return true;
}

}  // namespace filter::platform
