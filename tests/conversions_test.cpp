// The conversions of the menu table, every menu alike: worked examples, one at least
// for each menu; every single byte and every lead and trail pair as the model of its
// rule (menu_model.h) gives them; the room the table gives each menu what its model
// writes at most; random texts and the block paths the same as the model, never
// writing past that room; menus 4 and 14 each other's way back; the full-width table
// the code page's own forms; and only the table's numbers, as typed, select a menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lead_byte.h"
#include "full_width.h"
#include "menu.h"
#include "menu_model.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using charconv::full_width_code;
using testsupport::hex;
using testmodel::bytes_of;
using testmodel::model_convert;
using testmodel::model_of;
using testmodel::models;
using testmodel::same;
using testmodel::MenuModel;

std::string convert(const char* menu_number, const std::string& in) {
  const charconv::Menu* menu = charconv::find_menu(menu_number);
  if (menu == nullptr) throw std::invalid_argument(menu_number);
  std::vector<unsigned char> result(charconv::longest_result(in.size()));
  const std::size_t n = menu->convert(result.data(), reinterpret_cast<const unsigned char*>(in.data()), in.size());
  return {reinterpret_cast<const char*>(result.data()), n};
}

struct Example {
  const char* menu;
  std::string in;
  std::string out;
};

TEST(Conversions, WorkedExamples) {
  const std::vector<Example> examples = {
      // Single-byte side
      {"4", "Ab1, x\n", "\x82\x60\x82\x82\x82\x50\x81\x43\x81\x40\x82\x98\n"},
      {"6", "\"ABC\",\"1,2\"\n", "\x82\x60\x82\x61\x82\x62,\x82\x50,\x82\x51\n"},
      {"6", " \xB1", "\x81\x40\x83\x41"},
      {"4", "\xB6\xDE\n", "\x83\x4A\x81\x4A\n"},  // ｶﾞ stays two characters
      {"4", "\x83\x41\x95\x5C\n", "\x83\x41\x95\x5C\n"},  // trail bytes are not A and backslash
      {"17", "\x83\x41" "A\x82\x60\n", "\x83\x41" "a\x82\x60\n"},
      {"4", "\x09\x7F\x80\xA0\xFD\xFE\xFF\n", "\x09\x7F\x80\xA0\xFD\xFE\xFF\n"},
      {"6", "\x09\x7F\x80\xA0\xFD\xFE\xFF\n", "\x09\x7F\x80\xA0\xFD\xFE\xFF\n"},
      {"2", "\x81  \n", "\x81 \n"},  // the first space is the trail of 0x81
      {"2", "   \n", "\n"},
      {"3", "\x81\x40 \n", "\x81\x40\x81\x51\n"},
      {"5", "1,2\n", "1\x81\x43" "2\n"},
      {"5", "\x81\x43\n", "\x81\x43\n"},
      {"1", "\"x\"\n", "x\n"},
      {"18", "abc\x82\x81xyz{\n", "ABC\x82\x81XYZ{\n"},
      {"4", "A\x82", "\x82\x60\x82"},  // a lead byte that ends the text is kept alone
      {"4", "\x81\n", "\x81\n"},       // lead byte and LF: copied as a pair
      {"1", "\x82\0\"A"s, "\x82\0A"s},  // 0x00 is a trail byte like any other
      {"4", "\0"s, "\0"s},
      // Double-byte side
      {"11", "\x81\x67" "A\x81\x68\n", "\x81\x67" "A\n"},
      {"11", "\"\n", "\"\n"},
      {"11", "\x83\x81\x68\n", "\x83\x81\x68\n"},  // 0x81 is the trail of メ
      {"12", "A\x81\x40" "B \n", "AB \n"},
      {"12", "\x81\x40\x81\x40\n", "\n"},
      {"12", "\x81\x40", ""},
      {"13", "\x81\x40 \n", "\x81\x51 \n"},
      {"14", "\x82\x4F\x82\x60\x82\x81\n", "0Aa\n"},
      {"14", "\x82\x60\x82\x82\x82\x50\x81\x43\x81\x40\x82\x98\n", "Ab1, x\n"},
      {"14", "\x81\x8F\x81\x50", "\\~"},
      {"14", "\x81\x65\x81\x60\x81\x5F\x83\x41\x82\xA0\xB1", "\x81\x65\x81\x60\x81\x5F\x83\x41\x82\xA0\xB1"},
      {"14", "\x81\x81\x40\x82\x60\n", "=@A\n"},
      {"15", "1\x81\x43" "2\n", "1,2\n"},
      {"15", "\x81\x41", "\x81\x41"},
      {"16", "A\x81\x51" "B\n", "A,B\n"},
      {"16", "_", "_"},
      {"12", "A\x81", "A\x81"},
  };
  for (const Example& e : examples) {
    EXPECT_BYTES(e.out, convert(e.menu, e.in)) << "menu " << e.menu << " on " << hex(e.in);
  }
  // A new menu fails here until it has an example of its own.
  for (const charconv::Menu& menu : charconv::menus()) {
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const Example& e) { return e.menu == menu.number; }))
        << "no worked example for menu " << menu.number;
  }
  for (const charconv::Menu* menu : {charconv::find_menu("1"), charconv::find_menu("14")}) {
    EXPECT_EQ(convert(std::string(menu->number).c_str(), ""), "");
  }
}

TEST(Conversions, EverySingleByteAndEveryPairFollowsTheMenuRule) {
  // A model for every menu there is, and no other.
  std::vector<std::string> modelled, defined;
  for (const MenuModel& m : models()) modelled.emplace_back(m.number);
  for (const charconv::Menu& menu : charconv::menus()) defined.emplace_back(menu.number);
  std::sort(modelled.begin(), modelled.end());
  std::sort(defined.begin(), defined.end());
  ASSERT_EQ(modelled, defined);
  for (const MenuModel& m : models()) {
    SCOPED_TRACE(m.number);
    for (unsigned b = 0; b < 256; ++b) {
      const std::string one = same(static_cast<unsigned char>(b));
      ASSERT_BYTES(model_convert(m, one + "\n"), convert(m.number, one + "\n")) << "byte " << b;
      if (!filter::is_lead_byte(static_cast<unsigned char>(b))) continue;
      EXPECT_EQ(convert(m.number, one), one);  // lone lead byte at the end
      for (unsigned t = 0; t < 256; ++t) {
        const std::string pair = one + same(static_cast<unsigned char>(t));
        ASSERT_BYTES(model_convert(m, pair), convert(m.number, pair)) << "pair " << hex(pair);
      }
    }
  }
}

std::string random_text(std::mt19937& rng, std::size_t n) {
  // Bytes that the menus name, lead bytes of the matched pairs and their trails.
  static const std::string alphabet = "\x81\x82\x83\x40\x43\x51\x68\x60\x8F\x4F AZaz,\"_\n\xB1\xDE\x7F"s + '\0';
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

// The table says how many bytes each menu writes for one, which is the room every
// caller gives it: exactly what its model writes at most for a byte, so that a menu
// that can write two bytes for one never gets the room of one, and one that cannot
// is not said to.
TEST(Conversions, TheTableSaysTheMostEachMenuWritesForOneByte) {
  for (const charconv::Menu& menu : charconv::menus()) {
    const MenuModel& m = model_of(menu.number);
    std::size_t most = 1;
    for (unsigned b = 0; b < 256; ++b) most = std::max(most, m.single(static_cast<unsigned char>(b)).size());
    for (const auto& [pair, result] : m.pairs) most = std::max(most, (result.size() + 1) / 2);
    EXPECT_EQ(menu.most_per_byte, most) << "menu " << menu.number;
    EXPECT_EQ(charconv::longest_result(menu, 1000), most * 1000) << "menu " << menu.number;
    EXPECT_GE(charconv::longest_result(1000), charconv::longest_result(menu, 1000)) << "menu " << menu.number;
  }
}

// Awkward lengths up to a whole chunk; the destination gets exactly the room the
// conversion is allowed, followed by guard bytes that must stay untouched.
TEST(Conversions, RandomTextsMatchTheModelAndStayInsideTheirDestination) {
  std::mt19937 rng(7);
  for (const std::size_t n : std::vector<std::size_t>{0, 1, 2, 3, 7, 12, 16, 64, 67, 128, 255, 256, 1000, 4094, 4095}) {
    for (int round = 0; round < 8; ++round) {
      const std::string in = random_text(rng, n);
      for (const MenuModel& m : models()) {
        const charconv::Menu* menu = charconv::find_menu(m.number);
        ASSERT_NE(menu, nullptr);
        const std::size_t room = charconv::longest_result(*menu, n);
        std::vector<unsigned char> dst(room + 16, 0xEE);
        std::vector<unsigned char> src(in.begin(), in.end());
        const std::size_t len = menu->convert(dst.data(), src.data(), src.size());
        ASSERT_LE(len, room);
        EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(room), dst.end(), [](unsigned char c) { return c == 0xEE; }))
            << "menu " << m.number << " wrote past its destination";
        EXPECT_BYTES(model_convert(m, in), std::string(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(len)))
            << "menu " << m.number << " on " << hex(in);
      }
    }
  }
}

// The block paths against the model of each rule: texts of every awkward length up
// to a whole run, made of address-like lines or of any bytes, so that blocks, their
// carries and the tails that the plain scan finishes are all met.
TEST(Conversions, FastPathsMatchTheModel) {
  std::mt19937 rng(4);
  static const std::vector<std::string> pieces = {
      "\"ABC\"", "\x82\xA0\x82\xA2", "\x81\x40", "\x81\x43", "\x81\x51", "\x81\x68", " ", ",", "_",
      "\xB1\xDE", "aZ", "\x82\x60\x82\x81", "\x81\x8F", "\x93\xFA\x96\x7B", "\x88\x9F\x88\x9F\x88", "\r\n", "0"};
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = round % 3 == 0 ? rng() % 300 : rng() % 32768;
    std::string in;
    if (round % 2 == 0) {
      while (in.size() < n) in += pieces[rng() % pieces.size()];
      in.resize(n);
    } else {
      in = random_text(rng, n);
    }
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    for (const charconv::Menu& menu : charconv::menus()) {
      const std::string_view number = menu.number;
      std::vector<unsigned char> fast(charconv::longest_result(in.size()) + 16, 0xEE);
      const std::size_t fast_n = menu.convert(fast.data(), src, in.size());
      ASSERT_BYTES(model_convert(model_of(number), in),
                   std::string(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(fast_n)))
          << "menu " << number << ", " << in.size() << " bytes, round " << round;
      ASSERT_TRUE(std::all_of(fast.end() - 16, fast.end(), [](unsigned char c) { return c == 0xEE; }))
          << "menu " << number << " wrote past its destination";
    }
  }
}

TEST(Conversions, FullToHalfUndoesHalfToFullForPrintableAscii) {
  for (unsigned b = 0x20; b <= 0x7E; ++b) {
    const std::string ascii = same(static_cast<unsigned char>(b));
    const std::string back = convert("14", convert("4", ascii));
    if (b == 0x60) {
      EXPECT_BYTES("\x81\x65", back);  // ‘ has no way back
    } else {
      EXPECT_BYTES(ascii, back);
    }
  }
}

TEST(FullWidthTable, EntriesAreTheCp932FullWidthForms) {
  // Printable ASCII maps to the Unicode full-width block, but for the six characters
  // that JIS X 0201 and the quotation marks treat otherwise.
  const std::map<unsigned, std::string> special = {
      {0x20, "\u3000"}, {0x22, "\u201D"}, {0x27, "\u2019"},
      {0x5C, "\uFFE5"}, {0x60, "\u2018"}, {0x7E, "\uFFE3"},
  };
  for (unsigned b = 0x20; b <= 0x7E; ++b) {
    std::string utf8;
    if (special.count(b)) {
      utf8 = special.at(b);
    } else {
      const unsigned cp = 0xFF00 + b - 0x20;
      utf8 = {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    }
    EXPECT_BYTES(testsupport::to_cp932(utf8), bytes_of(full_width_code(static_cast<unsigned char>(b)))) << "byte " << b;
  }
  // Half-width katakana: each entry is the full-width kana or mark, looked up alone.
  EXPECT_BYTES(testsupport::to_cp932("。「」、・ヲァアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜ーッャュョィゥェォ"),
               [] {
                 std::string s;
                 for (const char b : "\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF"
                                              "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5"
                                              "\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF\xB0\xAF\xAC\xAD\xAE\xA8\xA9\xAA\xAB"s) {
                   s += bytes_of(full_width_code(static_cast<unsigned char>(b)));
                 }
                 return s;
               }());
  for (unsigned b = 0; b < 256; ++b) {
    const bool has_entry = (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF);
    if (!has_entry) {
      EXPECT_EQ(full_width_code(static_cast<unsigned char>(b)), b);
    }
  }
}

// Every number of the menu table selects its own row; nothing else selects a menu: no
// other number of up to three digits, and no other spelling of a number of the table
// (a leading zero or sign, a space, a decimal point, full-width digits, nothing).
TEST(Menu, OnlyTheNumbersOfTheTableAsTypedAreMenus) {
  std::set<std::string> numbers;
  for (const charconv::Menu& menu : charconv::menus()) {
    EXPECT_TRUE(numbers.insert(std::string(menu.number)).second) << "menu " << menu.number << " twice in the table";
    EXPECT_EQ(charconv::find_menu(menu.number), &menu) << menu.number;
  }
  ASSERT_FALSE(numbers.empty());
  std::vector<std::string> invalid = {""};
  for (int n = 0; n < 1000; ++n) {
    if (numbers.count(std::to_string(n)) == 0) invalid.push_back(std::to_string(n));
  }
  for (const std::string& n : numbers) {
    std::string sjis_digits, utf8_digits;
    for (const char d : n) {
      sjis_digits += "\x82"s + static_cast<char>(0x4F + (d - '0'));
      utf8_digits += "\xEF\xBC"s + static_cast<char>(0x90 + (d - '0'));
    }
    for (const std::string& odd : {"0" + n, "00" + n, "+" + n, "-" + n, n + " ", " " + n, n + ".0", n + "\n", sjis_digits, utf8_digits}) {
      invalid.push_back(odd);
    }
  }
  for (const std::string& number : invalid) {
    EXPECT_EQ(charconv::find_menu(number), nullptr) << "'" << number << "'";
  }
}

// The scripts (the packaging tests) take the menu numbers from tools/names.sh, which
// reads them out of menu.h's source: it must list the table's numbers, in its order.
TEST(Menu, TheScriptsListTheNumbersOfTheTable) {
  std::vector<std::string> defined;
  for (const charconv::Menu& menu : charconv::menus()) defined.emplace_back(menu.number);
  FILE* names = popen("bash '" SOURCE_DIR "/tools/names.sh' menus", "r");
  ASSERT_NE(names, nullptr);
  std::string listed;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, names)) > 0;) listed.append(buf, n);
  ASSERT_EQ(pclose(names), 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = listed.find('\n', at)) != std::string::npos; at = lf + 1) {
    lines.push_back(listed.substr(at, lf - at));
  }
  EXPECT_EQ(lines, defined);
}

}  // namespace
