#include "file_identity.h"

#ifdef _WIN32
// For FILE_ID_INFO; on an older Windows its query fails and the older one is used.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <io.h>
#include <windows.h>

#include <cstring>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace filter {

#ifdef _WIN32

namespace {
// The volume and file ID of FILE_ID_INFO where the system gives them, else those of
// GetFileInformationByHandle. The first also works on a handle opened for writing
// only, as a redirected standard output may be.
FileIdentity identity_of_handle(HANDLE handle) {
  FileIdentity id;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return id;
  bool folder = false;
  FILE_ID_INFO file_id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &file_id, sizeof file_id) != 0) {
    id.kind = 1;
    id.volume = file_id.VolumeSerialNumber;
    std::memcpy(&id.index, file_id.FileId.Identifier, 8);
    std::memcpy(&id.index_high, file_id.FileId.Identifier + 8, 8);
    FILE_STANDARD_INFO standard;
    folder = GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0 &&
             standard.Directory;
  } else if (GetFileInformationByHandle(handle, &info) != 0) {
    id.kind = 2;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } else {
    return id;
  }
  id.known = true;
  id.regular = GetFileType(handle) == FILE_TYPE_DISK && !folder;
  return id;
}

HANDLE handle_of_descriptor(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
}  // namespace

FileIdentity identity_of_descriptor(int fd) { return identity_of_handle(handle_of_descriptor(fd)); }

FileIdentity identity_of_name(const char* name) {
  // No access rights and every share mode: this only looks at the file, and works on
  // a file that another program (or this one) holds open. Backup semantics let it open
  // a folder too, which then counts as no regular file.
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileIdentity id = identity_of_handle(handle);
  CloseHandle(handle);
  return id;
}

bool is_terminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(handle_of_descriptor(fd), &mode) != 0;
}

void reopen_closed_standard_descriptors() {
  // The C runtime keeps descriptors 0 to 2 for the standard streams even when the
  // process was started without them; a stream without a handle is pointed at NUL so
  // that what is written to it goes nowhere rather than failing.
  std::FILE* const streams[] = {stdin, stdout, stderr};
  for (int fd = 0; fd < 3; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || handle == -2) (void)std::freopen("NUL", fd == 0 ? "rb" : "wb", streams[fd]);
  }
}

#else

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

void reopen_closed_standard_descriptors() {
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

#endif

FileIdentity identity_of_stream(std::FILE* stream) {
#ifdef _WIN32
  return identity_of_descriptor(_fileno(stream));
#else
  return identity_of_descriptor(fileno(stream));
#endif
}

}  // namespace filter
