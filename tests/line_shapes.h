#pragma once
// Inputs of every shape of line the reader meets, for the tests that hold the staged
// runs (BlockCutter::stage_in) to the chunks they stand for: LF-only lists, CR LF and
// LF mixed, lone CRs (one between a lead byte and the byte that would be its trail),
// a 0x1A among staged lines, lines of about a chunk, a lead byte at the limit, a last
// line without LF, lines that straddle where a staging area fills, and dense empty
// lines. Each is made of random pieces, so that the bytes that matter fall on every
// place of a 64-byte vector and on both sides of the staging area's and a block's
// edges.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "chunk_rule.h"

namespace testsupport {

struct LineShape {
  std::string name;
  std::string input;
};

// The shapes, each about `size` bytes, from seed.
inline std::vector<LineShape> line_shapes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Address-like bytes: kanji, half-width kana, digits, commas, quotes.
  const std::vector<std::string> pieces = {"\x93\x8c", "\x8b\x9e", "\xB1\xDE", "12", ",", "\"", "a", "\x81\x40",
                                           "\x82\x60"};
  auto body = [&](std::size_t target) {
    std::string text;
    while (text.size() < target) text += pieces[rng() % pieces.size()];
    text.resize(target);  // may end in a lead byte, left before the line end
    return text;
  };
  auto fill = [&](auto line) {
    std::string input;
    while (input.size() < size) input += line();
    return input;
  };
  const std::size_t limit = filter::kChunkLimit;
  std::vector<LineShape> shapes;
  shapes.push_back({"lf only", fill([&] { return body(rng() % 200) + "\n"; })});
  shapes.push_back({"cr lf and lf mixed", fill([&] { return body(rng() % 200) + (rng() % 2 ? "\r\n" : "\n"); })});
  shapes.push_back({"lone crs", fill([&] {
                      std::string line = body(rng() % 150);
                      // A CR anywhere, one between a lead byte and the byte after it, and
                      // one at the end of a line that has an LF.
                      line.insert(rng() % (line.size() + 1), rng() % 2 ? "\r" : "\x88\r\x9F");
                      return line + (rng() % 3 == 0 ? "\r\r\n" : "\n");
                    })});
  shapes.push_back({"crs at vector edges", fill([&] {
                      // Lines of 61 to 67 bytes before their end put the CR and the LF
                      // on every side of a 64-byte edge.
                      const std::size_t k = rng() % 3;
                      return body(61 + rng() % 7) + (k == 0 ? "\r\n" : k == 1 ? "\n" : "\r");
                    })});
  {
    std::string input = fill([&] { return body(rng() % 100) + "\n"; });
    input.insert(size / 2 + rng() % 64, "\x1A");
    shapes.push_back({"0x1a among staged lines", input});
  }
  shapes.push_back({"lines about a chunk long", fill([&] {
                      // 4093 to 4097 bytes before the LF, with a CR before it or inside
                      // now and then, where it does not count.
                      std::string line(limit - 2 + rng() % 5, 'x');
                      const auto k = rng() % 3;
                      if (k == 1) line += '\r';
                      if (k == 2) line.insert(rng() % line.size(), "\r");
                      return line + "\n" + body(rng() % 80) + "\n";
                    })});
  shapes.push_back({"lead byte at the limit", fill([&] {
                      std::string line(limit - 1 - rng() % 3, 'y');
                      return line + "\x82\x60\x88\x9F\n";
                    })});
  shapes.push_back({"long lines", fill([&] { return body(3000 + rng() % 17000) + (rng() % 2 ? "\n" : "\r\n"); })});
  shapes.push_back({"lines across the staging edge", fill([&] { return body(500 + rng() % 3500) + "\n"; })});
  shapes.push_back({"dense empty lines", fill([&] { return std::string(1 + rng() % 5000, '\n') + body(rng() % 9) + "\n"; })});
  shapes.push_back({"last line without lf", fill([&] { return body(rng() % 120) + "\n"; }) + body(70)});
  shapes.push_back({"last line ending in a cr", fill([&] { return body(rng() % 120) + "\n"; }) + "abc\r"});
  return shapes;
}

}  // namespace testsupport
