#pragma once
// A model of every menu, written from the rules one character at a time, to
// hold the conversions to.

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lead_byte.h"
#include "full_width.h"

namespace testmodel {

// What each menu does to one character, written from the rules: the model that the
// exhaustive and the random tests compare the conversions against.
struct MenuModel {
  const char* number;
  std::function<std::string(unsigned char)> single;  // single-byte characters
  std::map<unsigned, std::string> pairs;             // matched double-byte characters
};

inline std::string bytes_of(std::uint16_t code) {
  if (code > 0xFF) return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return {static_cast<char>(code)};
}
inline std::string same(unsigned char b) { return std::string(1, static_cast<char>(b)); }

inline const std::vector<MenuModel>& models() {
  static const std::vector<MenuModel> all = [] {
    std::map<unsigned, std::string> to_half;
    for (unsigned b = 0x20; b <= 0x7E; ++b) {
      if (b != 0x60) to_half[charconv::full_width_code(static_cast<unsigned char>(b))] = same(static_cast<unsigned char>(b));
    }
    return std::vector<MenuModel>{
        {"1", [](unsigned char b) { return b == '"' ? "" : same(b); }, {}},
        {"2", [](unsigned char b) { return b == ' ' ? "" : same(b); }, {}},
        {"3", [](unsigned char b) { return b == ' ' ? "\x81\x51" : same(b); }, {}},
        {"4", [](unsigned char b) { return bytes_of(charconv::full_width_code(b)); }, {}},
        {"5", [](unsigned char b) { return b == ',' ? "\x81\x43" : same(b); }, {}},
        {"6",
         [](unsigned char b) { return b == '"' ? "" : b == ',' ? "," : bytes_of(charconv::full_width_code(b)); },
         {}},
        {"17", [](unsigned char b) { return same(b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b); }, {}},
        {"18", [](unsigned char b) { return same(b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b); }, {}},
        {"11", same, {{0x8168, ""}}},
        {"12", same, {{0x8140, ""}}},
        {"13", same, {{0x8140, "\x81\x51"}}},
        {"14", same, to_half},
        {"15", same, {{0x8143, ","}}},
        {"16", same, {{0x8151, ","}}},
    };
  }();
  return all;
}

// The model of the menu with that number; every menu must have one.
inline const MenuModel& model_of(std::string_view number) {
  for (const MenuModel& m : models()) {
    if (m.number == number) return m;
  }
  throw std::logic_error("no model for menu " + std::string(number));
}

inline std::string model_convert(const MenuModel& m, const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (!filter::is_lead_byte(c)) {
      out += m.single(c);
      ++i;
    } else if (i + 1 == in.size()) {
      out += in[i++];
    } else {
      const unsigned pair = static_cast<unsigned>(c) << 8 | static_cast<unsigned char>(in[i + 1]);
      const auto it = m.pairs.find(pair);
      out += it != m.pairs.end() ? it->second : in.substr(i, 2);
      i += 2;
    }
  }
  return out;
}

}  // namespace testmodel
