#include "terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <new>
#include <string>
#else
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#endif

namespace filter {

void write_parts(std::FILE* stream, std::span<const TextPart> parts, bool utf8) {
  char buffer[512];
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used == sizeof buffer) {
      std::fwrite(buffer, 1, used, stream);
      used = 0;
    }
    buffer[used++] = c;
  };
  for (const TextPart& part : parts) {
    const std::string_view bytes = utf8 && !part.name
                                       ? std::string_view(reinterpret_cast<const char*>(part.utf8.data()), part.utf8.size())
                                       : part.sjis;
    for (const char c : bytes) {
      if (c == '\n' && !part.name) put('\r');
      put(c);
    }
    if (utf8) {
      for (std::size_t i = 0; i < part.spaces; ++i) put(' ');
    }
  }
  std::fwrite(buffer, 1, used, stream);
  std::fflush(stream);
}

#ifdef _WIN32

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
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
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

#else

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

#endif

}  // namespace filter
