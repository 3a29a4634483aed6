// KAZE_CVT run as a user runs it, files in a fresh directory, standard output and the
// exit status checked byte for byte: a number that is not in the menu table leaves an
// empty output and the menu message, after any failure to open a file; every menu of
// the table converts a line of every kind of character as its rule says; runs of
// changed and unchanged text, a full disk, and the sample list converted as the
// samples hold it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "menu.h"
#include "screens.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;

const std::string kMenuError = screens::error_block("パラメータ３の変換メニュー番号が不正です");

class KazeCvt : public cli::CliTest {
 protected:
  testsupport::RunResult kaze(const std::vector<std::string>& args) { return run(cli::kKazeCvt, args); }
  // Converts input with the menu and returns the output file.
  std::string convert(const std::string& input, const std::string& menu) { return filter(cli::kKazeCvt, input, {menu}); }
};

// Every number up to 99 that the menu table does not have, and other spellings of
// one that it has (charconv::find_menu's unit test tries them all on every number).
std::vector<std::string> invalid_menus() {
  std::set<std::string> numbers;
  for (const charconv::Menu& menu : charconv::menus()) numbers.emplace(menu.number);
  std::vector<std::string> invalid;
  for (int n = 0; n < 100; ++n) {
    if (numbers.count(std::to_string(n)) == 0) invalid.push_back(std::to_string(n));
  }
  const std::string first(charconv::menus().front().number);
  for (const std::string& odd : {"0" + first, first + " ", "+" + first, ""s}) invalid.push_back(odd);
  return invalid;
}

TEST_F(KazeCvt, InvalidMenuLeavesTheOutputEmpty) {
  write_file(dir / "in.csv", "A\r\n");
  for (const std::string& menu : invalid_menus()) {
    write_file(dir / "out.txt", "old contents");
    const auto r = kaze({"in.csv", "out.txt", menu});
    EXPECT_EQ(r.status, 1) << "menu '" << menu << "'";
    EXPECT_BYTES(kMenuError, r.output);
    EXPECT_EQ(read_file(dir / "out.txt"), "") << "menu '" << menu << "'";
  }
}

TEST_F(KazeCvt, OpenFailuresComeBeforeTheMenuCheck) {
  auto r = kaze({"missing.csv", "out.txt", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_open("missing.csv"), r.output);
  EXPECT_FALSE(fs::exists(dir / "out.txt"));

  write_file(dir / "in.csv", "A\r\n");
  fs::create_directory(dir / "adir");
  for (const std::string out : {"adir", "no/such/dir/out.txt"}) {
    r = kaze({"in.csv", out, "99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_open(out), r.output);
  }
}

TEST_F(KazeCvt, ConvertsRunsOfUnchangedAndChangedText) {
  // Menu 4 on 32 kanji, then 100 ASCII bytes: the kanji pass as they are, every
  // ASCII byte becomes two.
  std::string kanji;
  for (int i = 0; i < 32; ++i) kanji += "\x8a\xbf";
  std::string ascii(100, 'b');
  std::string full;
  for (int i = 0; i < 100; ++i) full += "\x82\x82";
  EXPECT_BYTES(kanji + full + "\r\n" + kanji + full, convert(kanji + ascii + "\r\n" + kanji + ascii, "4"));
  // Menu 1 on long runs with nothing to delete, quotes between them.
  const std::string plain(150, 'q');
  EXPECT_BYTES(plain + plain + "\r\n" + plain + plain + "\r\n", convert("\"" + plain + "\"" + plain + "\r\n\"" + plain + "\"" + plain + "\r\n", "1"));
}

TEST_F(KazeCvt, EndlessInputToAFullDiskStops) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no /dev/zero or /dev/full";
  for (const std::string menu : {"1", "4"}) {
    const auto r = kaze({"/dev/zero", "/dev/full", menu});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_write("/dev/full"), r.output);
  }
}

TEST_F(KazeCvt, EveryMenuRunsEndToEnd) {
  const std::string in = "\"ABC\",\"ｱ\",\x81\x40\x81\x43\x81\x51\x81\x68 a_b\r\n"s;
  write_file(dir / "in.csv", in);
  struct Case {
    const char* menu;
    std::string out;
  };
  const std::string rest = "\x81\x40\x81\x43\x81\x51\x81\x68";
  const std::vector<Case> cases = {
      {"1", "ABC,ｱ," + rest + " a_b\r\n"},
      {"2", "\"ABC\",\"ｱ\"," + rest + "a_b\r\n"},
      {"3", "\"ABC\",\"ｱ\"," + rest + "\x81\x51" "a_b\r\n"},
      {"4", "\x81\x68\x82\x60\x82\x61\x82\x62\x81\x68\x81\x43\x81\x68\x83\x41\x81\x68\x81\x43" + rest +
          "\x81\x40\x82\x81\x81\x51\x82\x82\r\n"},
      {"5", "\"ABC\"\x81\x43\"ｱ\"\x81\x43" + rest + " a_b\r\n"},
      {"6", "\x82\x60\x82\x61\x82\x62,\x83\x41," + rest + "\x81\x40\x82\x81\x81\x51\x82\x82\r\n"},
      {"11", "\"ABC\",\"ｱ\",\x81\x40\x81\x43\x81\x51 a_b\r\n"},
      {"12", "\"ABC\",\"ｱ\",\x81\x43\x81\x51\x81\x68 a_b\r\n"},
      {"13", "\"ABC\",\"ｱ\",\x81\x51\x81\x43\x81\x51\x81\x68 a_b\r\n"},
      {"14", "\"ABC\",\"ｱ\", ,_\" a_b\r\n"},
      {"15", "\"ABC\",\"ｱ\",\x81\x40,\x81\x51\x81\x68 a_b\r\n"},
      {"16", "\"ABC\",\"ｱ\",\x81\x40\x81\x43,\x81\x68 a_b\r\n"},
      {"17", "\"abc\",\"ｱ\"," + rest + " a_b\r\n"},
      {"18", "\"ABC\",\"ｱ\"," + rest + " A_B\r\n"},
  };
  // Every menu of the table, each with its case.
  for (const charconv::Menu& menu : charconv::menus()) {
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.menu == menu.number; });
    if (c == cases.end()) {
      ADD_FAILURE() << "no case for menu " << menu.number;
      continue;
    }
    // The half-width ｱ of this file is written in the test as UTF-8: put it back.
    auto sjis = [](std::string s) {
      const std::string kana = "ｱ";
      for (std::size_t p; (p = s.find(kana)) != std::string::npos;) s.replace(p, kana.size(), "\xB1");
      return s;
    };
    write_file(dir / "in.csv", sjis(in));
    const auto r = kaze({"in.csv", "out.txt", c->menu});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sjis(c->out), read_file(dir / "out.txt")) << "menu " << c->menu;
  }
}

TEST_F(KazeCvt, ConvertsTheSampleAddressList) {
  const std::string sample = read_file(SAMPLES_DIR "/address.csv");
  write_file(dir / "in.csv", sample);
  for (const std::string menu : {"4", "6", "14"}) {
    const auto r = kaze({"in.csv", "out.txt", menu});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(read_file(SAMPLES_DIR "/address.menu" + menu + ".txt"), read_file(dir / "out.txt")) << "menu " << menu;
  }
}

}  // namespace
