// The system's side of the frame on Windows.

// For FILE_ID_INFO; on an older Windows its query fails and the older one is used.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "platform.h"

namespace filter::platform {

namespace {
HANDLE handle_of_descriptor(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
}  // namespace

std::ptrdiff_t read_descriptor(int fd, unsigned char* dst, std::size_t capacity) {
  const HANDLE handle = handle_of_descriptor(fd);
  DWORD got = 0;
  const DWORD want = capacity < (DWORD{1} << 30) ? static_cast<DWORD>(capacity) : DWORD{1} << 30;
  if (ReadFile(handle, dst, want, &got, nullptr) != 0) return static_cast<std::ptrdiff_t>(got);
  // A pipe whose writer has gone has simply ended.
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t start_of_regular_file(int fd) {
  const HANDLE handle = handle_of_descriptor(fd);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  if (SetFilePointerEx(handle, zero, &at, FILE_CURRENT) == 0) return -1;
  return static_cast<std::int64_t>(at.QuadPart);
}

std::ptrdiff_t read_descriptor_at(int fd, unsigned char* dst, std::size_t capacity, std::uint64_t offset) {
  const HANDLE handle = handle_of_descriptor(fd);
  // On a handle opened for synchronous reading, a read with an offset reads there,
  // after any read of the handle under way on another thread, and leaves the file
  // pointer after what it read (see platform.h).
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = capacity < (DWORD{1} << 30) ? static_cast<DWORD>(capacity) : DWORD{1} << 30;
  if (ReadFile(handle, dst, want, &got, &at) != 0) return static_cast<std::ptrdiff_t>(got);
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

unsigned processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 1;
  const int count = __builtin_popcountll(static_cast<unsigned long long>(process));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool set_thread_stack_size(std::size_t) { return false; }

int descriptor_of(std::FILE* stream) { return _fileno(stream); }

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
  id.pipe = GetFileType(handle) == FILE_TYPE_PIPE;
  return id;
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

int descriptor_named(const char*) { return -1; }

bool open_for(int fd, bool) { return handle_of_descriptor(fd) != INVALID_HANDLE_VALUE; }

int open_for_reading(const char* name) { return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int create_for_writing(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool write_descriptor(int fd, const unsigned char* data, std::size_t n) {
  while (n != 0) {
    const unsigned want = n < (std::size_t{1} << 30) ? static_cast<unsigned>(n) : 1u << 30;
    const int put = _write(fd, data, want);
    if (put < 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_descriptor(int fd) { return _close(fd) == 0; }

void move_descriptor_to(int fd, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  (void)SetFilePointerEx(handle_of_descriptor(fd), to, nullptr, FILE_BEGIN);
}

void prepare_standard_streams() {
  // The C runtime keeps descriptors 0 to 2 for the standard streams even when the
  // process was started without them; a stream without a handle is pointed at NUL so
  // that what is written to it goes nowhere rather than failing.
  std::FILE* const streams[] = {stdin, stdout, stderr};
  for (int fd = 0; fd < 3; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || handle == -2) (void)std::freopen("NUL", fd == 0 ? "rb" : "wb", streams[fd]);
  }
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {
void widen(std::wstring& out, UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return;
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data() + at, n);
}

// The console shows UTF-16 whatever its code page: the program's text comes from its
// UTF-8 form, a file name from the ANSI code page it was given in.
std::wstring console_text(std::span<const TextPart> parts) {
  std::wstring text;
  for (const TextPart& part : parts) {
    if (part.name) {
      widen(text, CP_ACP, part.sjis);
      continue;
    }
    std::string_view utf8(reinterpret_cast<const char*>(part.utf8.data()), part.utf8.size());
    for (std::size_t lf; (lf = utf8.find('\n')) != std::string_view::npos; utf8.remove_prefix(lf + 1)) {
      widen(text, CP_UTF8, utf8.substr(0, lf));
      text += L"\r\n";
    }
    widen(text, CP_UTF8, utf8);
    text.append(part.spaces, L' ');
  }
  return text;
}
}  // namespace

bool write_for_terminal(std::FILE* stream, std::span<const TextPart> parts) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  const HANDLE console = handle_of_descriptor(fd);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) return false;
  std::wstring text;
  try {
    text = console_text(parts);
  } catch (const std::bad_alloc&) {
    return false;  // with no memory left for the conversion, the bytes go out as elsewhere
  }
  std::fflush(stream);
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return true;
}

}  // namespace filter::platform
