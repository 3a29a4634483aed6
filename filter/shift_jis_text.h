#pragma once
// Japanese texts are written in the source as readable UTF-8 (u8"..." literals) and
// turned into Shift-JIS bytes while compiling, so no compiler charset flag and no
// build-time converter is needed. A character missing from the table below stops the
// build, rather than reaching the screen as mojibake.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace filter {

namespace sjis_detail {

struct CodePair {
  char32_t unicode;
  std::uint16_t sjis;
};

// Every kana and kanji that the programs' screens and messages use, sorted by code point.
inline constexpr CodePair kTable[] = {
    {0x3002, 0x8142}, {0x304B, 0x82A9}, {0x304C, 0x82AA}, {0x304D, 0x82AB}, {0x3055, 0x82B3},
    {0x3057, 0x82B5}, {0x3058, 0x82B6}, {0x3059, 0x82B7}, {0x305B, 0x82B9}, {0x305F, 0x82BD},
    {0x3066, 0x82C4}, {0x3067, 0x82C5}, {0x3068, 0x82C6}, {0x306B, 0x82C9}, {0x306E, 0x82CC},
    {0x306F, 0x82CD}, {0x307E, 0x82DC}, {0x307F, 0x82DD}, {0x3088, 0x82E6}, {0x3089, 0x82E7},
    {0x308A, 0x82E8}, {0x308B, 0x82E9}, {0x308C, 0x82EA}, {0x3092, 0x82F0}, {0x3093, 0x82F1},
    {0x30A1, 0x8340}, {0x30A3, 0x8342}, {0x30A4, 0x8343}, {0x30AA, 0x8349}, {0x30AB, 0x834A},
    {0x30AF, 0x834E}, {0x30B8, 0x8357}, {0x30BA, 0x8359}, {0x30BF, 0x835E}, {0x30C7, 0x8366},
    {0x30C8, 0x8367}, {0x30CB, 0x836A}, {0x30D1, 0x8370}, {0x30D5, 0x8374}, {0x30D7, 0x8376},
    {0x30DA, 0x8379}, {0x30E1, 0x8381}, {0x30E2, 0x8382}, {0x30E5, 0x8385}, {0x30E9, 0x8389},
    {0x30EA, 0x838A}, {0x30EB, 0x838B}, {0x30EC, 0x838C}, {0x30ED, 0x838D}, {0x30F3, 0x8393},
    {0x30FC, 0x815B}, {0x4E00, 0x88EA}, {0x4E0D, 0x9573}, {0x4F5C, 0x8DEC}, {0x4F8B, 0x97E1},
    {0x5148, 0x90E6}, {0x5165, 0x93FC}, {0x51E6, 0x8F88}, {0x51FA, 0x8F6F}, {0x5217, 0x97F1},
    {0x524A, 0x8DED}, {0x529B, 0x97CD}, {0x52A0, 0x89C1}, {0x53F7, 0x8D86}, {0x540C, 0x93AF},
    {0x540D, 0x96BC}, {0x5909, 0x95CF}, {0x5931, 0x8EB8}, {0x5B57, 0x8E9A}, {0x5B9A, 0x92E8},
    {0x5F0F, 0x8EAE}, {0x6210, 0x90AC}, {0x6307, 0x8E77}, {0x63DB, 0x8AB7}, {0x6557, 0x9473},
    {0x6587, 0x95B6}, {0x66F8, 0x8F91}, {0x6B63, 0x90B3}, {0x7406, 0x979D}, {0x756A, 0x94D4},
    {0x793A, 0x8EA6}, {0x884C, 0x8D73}, {0x8868, 0x955C}, {0x89A7, 0x9797}, {0x8AAD, 0x93C7},
    {0x8DB3, 0x91AB}, {0x8FBC, 0x8D9E}, {0x8FFD, 0x92C7}, {0x9664, 0x8F9C}, {0x982D, 0x93AA},
};

// Full-width parentheses and digits, and the half-width katakana block, follow a rule.
consteval std::uint16_t encode_char(char32_t c) {
  if (c < 0x80) return static_cast<std::uint16_t>(c);
  if (c >= 0xFF61 && c <= 0xFF9F) return static_cast<std::uint16_t>(c - 0xFF61 + 0xA1);
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<std::uint16_t>(c - 0xFF10 + 0x824F);
  if (c == 0xFF08) return 0x8169;
  if (c == 0xFF09) return 0x816A;
  const auto* it = std::lower_bound(std::begin(kTable), std::end(kTable), c,
                                    [](const CodePair& p, char32_t v) { return p.unicode < v; });
  if (it == std::end(kTable) || it->unicode != c) {
    throw "character missing from the Shift-JIS table in filter/shift_jis_text.h";
  }
  return it->sjis;
}

// Encodes the UTF-8 text into out and returns the number of bytes written. A Shift-JIS
// text is never longer than its UTF-8 form, so out needs no more room than the input.
consteval std::size_t encode(std::u8string_view utf8, char* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0;
    std::size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else {
      throw "unsupported UTF-8 sequence in a screen text";
    }
    if (i + len > utf8.size()) throw "truncated UTF-8 sequence in a screen text";
    for (std::size_t k = 1; k < len; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += len;
    const std::uint16_t code = encode_char(c);
    if (code > 0xFF) out[n++] = static_cast<char>(code >> 8);
    out[n++] = static_cast<char>(code & 0xFF);
  }
  return n;
}

}  // namespace sjis_detail

inline constexpr std::size_t kScreenWidth = 72;

// One line of a usage screen or an error block, already encoded and padded with spaces
// to its width (72 bytes, or fewer for the few lines that are written shorter). The LF
// that ends it is added when it is printed.
class ScreenLine {
 public:
  consteval ScreenLine() { bytes_.fill(' '); }
  consteval ScreenLine(std::u8string_view utf8, std::size_t width = kScreenWidth) : width_(width), text_(utf8) {
    bytes_.fill(' ');
    char encoded[256] = {};
    if (utf8.size() > sizeof encoded) throw "screen text too long";
    const std::size_t n = sjis_detail::encode(utf8, encoded);
    if (n > width || width > kScreenWidth) throw "screen text wider than its screen line";
    std::copy_n(encoded, n, bytes_.begin());
    padding_ = width - n;
  }
  // The line in Shift-JIS, padded.
  constexpr std::string_view bytes() const { return {bytes_.data(), width_}; }
  // The line as written in the source, in UTF-8, without the padding, and the number
  // of spaces that pad it: for a terminal that shows UTF-8, the same layout.
  constexpr std::u8string_view text() const { return text_; }
  constexpr std::size_t padding() const { return padding_; }

 private:
  std::array<char, kScreenWidth> bytes_{};
  std::size_t width_ = kScreenWidth;
  std::u8string_view text_{};
  std::size_t padding_ = kScreenWidth;
};

// A message with one place, "%s", where a file name given on the command line is put
// as it was typed.
class FileMessage {
 public:
  consteval FileMessage(std::u8string_view utf8) {
    const std::size_t mark = utf8.find(u8"%s");
    if (mark == std::u8string_view::npos) throw "a file message needs a %s";
    if (mark > before_.size() || utf8.size() - mark - 2 > after_.size()) throw "message too long";
    before_size_ = sjis_detail::encode(utf8.substr(0, mark), before_.data());
    after_size_ = sjis_detail::encode(utf8.substr(mark + 2), after_.data());
    before_text_ = utf8.substr(0, mark);
    after_text_ = utf8.substr(mark + 2);
  }
  // The text before and after the name, in Shift-JIS and as written in the source.
  constexpr std::string_view before() const { return {before_.data(), before_size_}; }
  constexpr std::string_view after() const { return {after_.data(), after_size_}; }
  constexpr std::u8string_view before_text() const { return before_text_; }
  constexpr std::u8string_view after_text() const { return after_text_; }

 private:
  std::u8string_view before_text_{};
  std::u8string_view after_text_{};
  std::array<char, 64> before_{};
  std::array<char, 64> after_{};
  std::size_t before_size_ = 0;
  std::size_t after_size_ = 0;
};

}  // namespace filter
