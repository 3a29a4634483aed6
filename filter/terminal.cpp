#include "terminal.h"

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

}  // namespace filter
