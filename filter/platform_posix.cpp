// The system's side of the frame on Linux and other POSIX systems.

#include <fcntl.h>
#include <langinfo.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>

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
bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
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
