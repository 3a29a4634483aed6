// The chunk reader over any byte stream, arriving in reads of any size.
// The first two bytes of the input choose the read sizes; the rest is the stream.
// Properties: the chunks, joined, are the stream without its CRs and cut at the first
// 0x1A; no chunk is longer than 4095 bytes; a chunk ends at an LF, at the size limit
// (4094 bytes only where the 4095th would be a lead byte starting a character), or
// at the end of the input; so a double-byte character is never split by the limit.
// Runs of raw lines, split back into lines, give the same chunks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk_reader.h"
#include "filter.h"
#include "reference_chunks.h"
#include "vector_level.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

class Source final : public filter::ByteSource {
 public:
  Source(const std::uint8_t* data, std::size_t size, unsigned seed) : data_(data), size_(size), state_(seed | 1) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    if (pos_ == size_) return 0;
    state_ = state_ * 1103515245u + 12345u;
    // Mostly small reads, now and then a large one.
    const std::size_t want = (state_ >> 16) % 8 == 0 ? 1 + (state_ >> 8) % 9000 : 1 + (state_ >> 8) % 17;
    std::size_t n = std::min({want, capacity, size_ - pos_});
    std::copy_n(data_ + pos_, n, dst);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool reads_may_wait() const override { return false; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  unsigned state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned seed = data[0] | static_cast<unsigned>(data[1]) << 8;
  const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::vector<std::string> expected = testmodel::reference_chunks(stream);

  std::string text;  // the stream under the input rules
  for (const char c : stream) {
    if (c == '\x1A') break;
    if (c != '\r') text += c;
  }

  Source source(data + 2, size - 2, seed);
  filter::ChunkReader reader;
  filter::Chunk chunk;
  std::vector<std::string> chunks;
  filter::ReadResult result;
  while ((result = reader.next(source, chunk)) == filter::ReadResult::chunk) {
    chunks.emplace_back(reinterpret_cast<const char*>(chunk.data), chunk.size);
  }
  check(result == filter::ReadResult::end, "the reader ends without failing");
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string& c = chunks[i];
    check(!c.empty() && c.size() <= filter::kChunkLimit, "a chunk holds 1 to 4095 bytes");
    check(c.find('\n') == std::string::npos || c.find('\n') == c.size() - 1, "an LF can only end a chunk");
    const bool last = i + 1 == chunks.size();
    if (c.back() != '\n' && !last) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(c.data());
      if (c.size() == filter::kChunkLimit) {
        check(!filter::ends_in_lead_byte(bytes, c.size()), "no character is split at the limit");
      } else {
        check(c.size() == filter::kChunkLimit - 1, "a chunk without LF is cut at the limit");
        std::string with_next = c + chunks[i + 1][0];
        check(filter::ends_in_lead_byte(reinterpret_cast<const unsigned char*>(with_next.data()), with_next.size()),
              "a cut one byte short keeps a lead byte for the next chunk");
      }
    }
    joined += c;
  }
  check(joined == text, "the chunks joined are the stream without CR, cut at 0x1A");
  check(chunks == expected, "the chunks are the reference chunks");

  // Runs of raw lines hold the same chunks, at every vector level this processor has.
  const kernels::VectorLevel best = kernels::best_level();
  for (const kernels::VectorLevel level : kernels::kVectorLevels) {
    if (!kernels::use_level(level)) continue;  // not built here, or the processor lacks it
    Source again(data + 2, size - 2, seed * 7);
    filter::ChunkReader run_reader;
    filter::Lines lines;
    std::vector<std::string> from_runs;
    while ((result = run_reader.next_lines(again, lines, 4096 + seed % 40000)) == filter::ReadResult::chunk) {
      const std::string bytes(reinterpret_cast<const char*>(lines.bytes.data), lines.bytes.size);
      if (!lines.raw) {
        from_runs.push_back(bytes);
        continue;
      }
      const std::size_t before = from_runs.size();
      for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t lf = bytes.find('\n', pos);
        check(lf != std::string::npos && lf > pos && bytes[lf - 1] == '\r', "a run holds whole CR LF lines");
        from_runs.push_back(bytes.substr(pos, lf - 1 - pos) + "\n");
        pos = lf + 1;
      }
      check(from_runs.size() - before == lines.chunks, "a run counts its lines");
      std::size_t k = before;
      filter::for_each_raw_line(lines.bytes, [&](const unsigned char* line, std::size_t n) {
        check(k < from_runs.size() && n >= 2 && from_runs[k] == std::string(reinterpret_cast<const char*>(line), n - 2) + "\n",
              "the lines of a run are found where they end");
        ++k;
      });
      check(k == from_runs.size(), "every line of a run is found");
    }
    check(result == filter::ReadResult::end && from_runs == expected, "runs of raw lines hold the reference chunks");
  }
  kernels::use_level(best);
  return 0;
}
