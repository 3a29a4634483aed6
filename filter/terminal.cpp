/*
 * Gathers a message in a small stack buffer for stdio, and separately reads a character set out of
 * locale names. The two functions share no state and neither allocates memory.
 */
#include "terminal.h"

#include <cctype>

namespace filter {

void write_parts(std::FILE* stream, std::span<const TextPart> parts, bool utf8) {
  char buffer[512];
  std::size_t used = 0;
  auto put = [&](char c) {
    // The full buffer goes out before the store, so the byte in hand has a place and used stays
    // within 512.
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
    // The Shift-JIS form of a screen line already holds its padding, so spaces are added only
    // beside the UTF-8 form.
    if (utf8) {
      for (std::size_t i = 0; i < part.spaces; ++i) put(' ');
    }
  }
  std::fwrite(buffer, 1, used, stream);
  std::fflush(stream);
}

bool environment_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang, bool fallback) {
  const char* value = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    // The first non-empty value decides even without a codeset: LC_ALL "C" with LANG "ja_JP.UTF-8"
    // gives fallback.
    if (candidate != nullptr && candidate[0] != '\0') {
      value = candidate;
      break;
    }
  }
  if (value == nullptr) return fallback;
  const std::string_view name(value);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return fallback;
  std::string_view codeset = name.substr(dot + 1);
  // Without an '@', find gives npos and substr keeps the whole codeset.
  codeset = codeset.substr(0, codeset.find('@'));
  if (codeset.empty()) return fallback;
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  return same(codeset, "UTF-8") || same(codeset, "utf8");
}

}  // namespace filter
