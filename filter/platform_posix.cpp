// The system's side of the frame on Linux and other POSIX systems.

#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// GCC's ThreadSanitizer runtime refuses to start any thread (EINVAL) once the default
// attributes are set; its builds keep the system's default, and test no stack limit.
bool set_thread_stack_size(std::size_t bytes) {
#if FILTERS_HAVE_PTHREAD_SETATTR_DEFAULT_NP && !defined(__SANITIZE_THREAD__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool set = pthread_attr_setstacksize(&attributes, bytes) == 0 && pthread_setattr_default_np(&attributes) == 0;
  pthread_attr_destroy(&attributes);
  return set;
#else
  (void)bytes;
  return false;
#endif
}

int descriptor_of(std::FILE* stream) { return fileno(stream); }

namespace {
FileIdentity identity_of_stat(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.kind = 1;
  id.regular = S_ISREG(st.st_mode);
  id.pipe = S_ISFIFO(st.st_mode);
  id.socket = S_ISSOCK(st.st_mode);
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

// How many links the system follows in one name before it gives up (Linux: 40).
constexpr int kMostLinks = 40;

// The folder that lists the process's own descriptors, by its clean absolute path with
// no link in it: on Linux a /proc fd folder of this very process (its own, or that of
// one of its threads, which share its descriptors) on the proc file system, wherever
// that is mounted; elsewhere the /dev/fd folder.
bool is_own_descriptor_folder(const char* path) {
  const char* const end = path + std::strlen(path);
  auto part_before = [&](const char* at, const char*& start) {  // the part ending at `at`
    start = at;
    while (start != path && start[-1] != '/') --start;
    return std::string_view(start, static_cast<std::size_t>(at - start));
  };
  auto number = [](std::string_view s, long& n) {
    if (s.empty() || s.size() > 18) return false;
    n = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return true;
  };
#if defined(__linux__)
  const char* at = nullptr;
  if (part_before(end, at) != "fd" || at == path) return false;
  long id = 0;
  if (!number(part_before(at - 1, at), id) || at == path) return false;
  // /proc/<pid>/fd, or /proc/<pid>/task/<tid>/fd
  long pid = id;
  if (part_before(at - 1, at) == "task") {
    if (at == path || !number(part_before(at - 1, at), pid)) return false;
  }
  if (pid != static_cast<long>(getpid())) return false;
  struct statfs fs;
  return statfs(path, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  (void)part_before;
  (void)number;
  return std::strcmp(path, "/dev/fd") == 0;
#endif
}

// The buffers of one walk through a name. Kept out of the stack, which may be small;
// names are looked up one at a time, before any thread starts.
struct NameWalk {
  char path[PATH_MAX];      // where the walk stands: clean, absolute, no link in it
  char rest[2 * PATH_MAX];  // the parts still to walk
  char target[PATH_MAX];    // a link's text
};
NameWalk walk;

// Puts `front` and the rest from `from` on together as the parts to walk. The rest is
// empty or begins with its slash: nothing is put between them, so that a slash after
// the last part is one the name itself has.
bool set_rest(const char* front, std::size_t front_size, const char* from) {
  const std::size_t after = std::strlen(from);
  if (front_size + after >= sizeof walk.rest) return false;
  std::memmove(walk.rest + front_size, from, after + 1);
  std::memcpy(walk.rest, front, front_size);
  return true;
}

}  // namespace

int descriptor_named(const char* name) {
  if (name[0] == '\0') return -1;
  if (name[0] == '/') {
    std::strcpy(walk.path, "/");
  } else if (getcwd(walk.path, sizeof walk.path) == nullptr) {
    return -1;
  }
  if (!set_rest("", 0, name)) return -1;
  // The name is walked part by part as the system walks it: a link in any part is
  // followed, its text put in front of the parts still to come, up to as many links
  // as the system follows; ".." goes up from where the links led.
  int links = 0;
  const char* part = walk.rest;
  for (;;) {
    while (*part == '/') ++part;
    if (*part == '\0') return -1;  // the name ends in a folder
    const char* part_end = part;
    while (*part_end != '/' && *part_end != '\0') ++part_end;
    const std::size_t len = static_cast<std::size_t>(part_end - part);
    const bool last = [&] {
      const char* after = part_end;
      while (*after == '/') ++after;
      return *after == '\0';
    }();
    std::size_t n = std::strlen(walk.path);
    if (len == 1 && part[0] == '.') {
      part = part_end;
      continue;
    }
    if (len == 2 && part[0] == '.' && part[1] == '.') {
      while (n > 1 && walk.path[n - 1] != '/') --n;
      walk.path[n > 1 ? n - 1 : 1] = '\0';
      part = part_end;
      continue;
    }
    if (is_own_descriptor_folder(walk.path)) {
      // A descriptor's number, spelled as the folder lists it (no leading zero) and
      // ending the name: the system would follow it to the open file itself. With a
      // slash after it, or spelled otherwise, the system finds no such file, or a
      // folder's, and the name is opened as the system opens it.
      long fd = -1;
      const bool listed = len == 1 || (len != 0 && part[0] != '0');
      if (listed && len <= 9 && std::all_of(part, part_end, [](char c) { return c >= '0' && c <= '9'; })) {
        fd = 0;
        for (const char* c = part; c != part_end; ++c) fd = fd * 10 + (*c - '0');
      }
      return *part_end == '\0' && fd >= 0 && fd <= INT_MAX ? static_cast<int>(fd) : -1;
    }
    const bool root = n == 1;
    if (n + (root ? 0 : 1) + len >= sizeof walk.path) return -1;
    if (!root) walk.path[n++] = '/';
    std::memcpy(walk.path + n, part, len);
    walk.path[n + len] = '\0';
    struct stat st;
    if (lstat(walk.path, &st) != 0) return -1;  // the system would fail on it too
    if (!S_ISLNK(st.st_mode)) {
      if (last) return -1;
      part = part_end;
      continue;
    }
    if (++links > kMostLinks) return -1;
    const ssize_t got = readlink(walk.path, walk.target, sizeof walk.target - 1);
    if (got <= 0) return -1;
    walk.target[got] = '\0';
    walk.path[n > 1 ? n - 1 : 1] = '\0';  // back to the folder the link stands in
    if (walk.target[0] == '/') std::strcpy(walk.path, "/");
    if (!set_rest(walk.target, static_cast<std::size_t>(got), part_end)) return -1;
    part = walk.rest;
  }
}

namespace {
// The standard descriptors that were closed when the process started, which
// prepare_standard_streams has put the null device behind.
bool standard_closed_at_start[3] = {false, false, false};
}  // namespace

bool open_for(int fd, bool for_writing) {
  // A standard descriptor the shell closed (>&-) holds only the null device the frame
  // put there: named as a file, it is as closed as it was given, so that the output is
  // not thrown away, nor an empty input read, in a run that says it went well.
  if (fd >= 0 && fd < 3 && standard_closed_at_start[fd]) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return false;
#ifdef O_PATH
  if ((flags & O_PATH) != 0) return false;
#endif
  const int mode = flags & O_ACCMODE;
  return mode == O_RDWR || mode == (for_writing ? O_WRONLY : O_RDONLY);
}

int open_for_reading(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

int create_for_writing(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

bool write_descriptor(int fd, const unsigned char* data, std::size_t n) {
  while (n != 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_descriptor(int fd) { return close(fd) == 0 || errno == EINTR; }

void move_descriptor_to(int fd, std::uint64_t offset) { (void)lseek(fd, static_cast<off_t>(offset), SEEK_SET); }

void prepare_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    standard_closed_at_start[fd] = true;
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
