#pragma once
// The chunking rules written out as plainly as possible, to hold the reader to.

#include <string>
#include <vector>

#include "lead_byte.h"

namespace testmodel {

// The rules written out as plainly as possible, to compare the reader against.
inline std::vector<std::string> reference_chunks(const std::string& raw) {
  std::string text;
  for (const char c : raw) {
    if (c == '\x1A') break;
    if (c != '\r') text += c;
  }
  auto lead = [&](std::size_t i) { return filter::is_lead_byte(static_cast<unsigned char>(text[i])); };
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t left = text.size() - pos;
    const std::size_t lf = text.find('\n', pos);
    std::size_t len = 0;
    if (lf != std::string::npos && lf - pos < filter::kChunkLimit) {
      len = lf - pos + 1;
    } else if (left >= filter::kChunkLimit) {
      std::size_t i = 0;
      while (i < filter::kChunkLimit - 1) i += lead(pos + i) ? 2 : 1;
      const bool starts_char_at_limit = i == filter::kChunkLimit - 1 && lead(pos + i);
      len = starts_char_at_limit && left > filter::kChunkLimit ? filter::kChunkLimit - 1 : filter::kChunkLimit;
    } else {
      len = left;
    }
    out.push_back(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace testmodel
