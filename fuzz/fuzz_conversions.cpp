// Every menu over any text, at every vector level this processor has. The first
// byte of the input is ignored by all but the round trip below; the rest is the text.
// Properties: no conversion writes past the room the menu table gives it
// (longest_result: the buffers are exactly that big, so AddressSanitizer sees any
// overrun); every menu gives what the model of its rule gives, so a double-byte
// character it does not match and a single-byte character it does not name come out
// unchanged; and menu 14 after menu 4 gives back every byte 0x20-0x7E but the grave
// accent 0x60.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "menu.h"
#include "menu_model.h"
#include "vector_level.h"

namespace {

void check(bool ok, const char* what, const char* menu) {
  if (!ok) {
    const std::string_view level = kernels::level_name(kernels::active_level());
    std::fprintf(stderr, "property broken for menu %s at level %.*s: %s\n", menu, static_cast<int>(level.size()),
                 level.data(), what);
    std::abort();
  }
}

// Runs one conversion into a buffer of exactly the room it may use.
std::string run(charconv::Conversion convert, const std::string& in, std::size_t room) {
  const std::unique_ptr<unsigned char[]> dst(new unsigned char[room == 0 ? 1 : room]);
  const std::size_t n = convert(dst.get(), reinterpret_cast<const unsigned char*>(in.data()), in.size());
  if (n > room) std::abort();
  return {reinterpret_cast<const char*>(dst.get()), n};
}

// One input at the active level.
void check_level(const std::string& text) {
  for (const charconv::Menu& menu : charconv::menus()) {
    const testmodel::MenuModel& model = testmodel::model_of(menu.number);
    const std::string fast = run(menu.convert, text, charconv::longest_result(menu, text.size()));
    check(fast == testmodel::model_convert(model, text), "result equals the model of the rule", model.number);
  }

  // Printable ASCII there and back.
  std::string ascii = text;
  for (char& c : ascii) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 95);
  const charconv::Menu& to_full = *charconv::find_menu("4");
  const charconv::Menu& to_half = *charconv::find_menu("14");
  const std::string full = run(to_full.convert, ascii, charconv::longest_result(to_full, ascii.size()));
  const std::string back = run(to_half.convert, full, charconv::longest_result(to_half, full.size()));
  std::string expected;
  for (const char c : ascii) expected += c == 0x60 ? std::string("\x81\x65") : std::string(1, c);
  check(back == expected, "menu 14 undoes menu 4 for printable ASCII but the grave accent", "4+14");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const kernels::VectorLevel best = kernels::best_level();
  for (const kernels::VectorLevel level : kernels::kVectorLevels) {
    if (!kernels::use_level(level)) continue;  // not built here, or the processor lacks it
    check_level(text);
  }
  kernels::use_level(best);
  return 0;
}
