#pragma once

namespace filter {

// A Shift-JIS lead byte: it and the byte after it, whatever that byte is, form one
// double-byte character when a text is scanned from its first byte.
constexpr bool is_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace filter
