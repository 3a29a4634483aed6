// Micro benchmarks, in bytes per second: the chunk reader over an address list in
// memory, and every menu's conversion over a run of
// address lines.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunk_reader.h"
#include "filter.h"
#include "menu.h"
#include "page_line.h"

namespace {

// The sample address list repeated to about `size` bytes.
std::string address_list(std::size_t size) {
  std::ifstream in(SAMPLE_LIST, std::ios::binary);
  const std::string sample{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened also reads as empty, and an empty sample would keep the loop below
  // from ever ending.
  if (sample.empty()) throw std::runtime_error("sample list missing: " SAMPLE_LIST);
  std::string list;
  while (list.size() < size) list += sample;
  // Whole samples only, so the list can run past `size` by up to one byte less than a sample.
  return list;
}

// Serves the text from front to back in pieces of at most `capacity` bytes. It can't rewind, so
// each pass over the list needs a new one.
class MemorySource final : public filter::ByteSource {
 public:
  explicit MemorySource(const std::string& data) : data_(data) {}
  std::ptrdiff_t read(unsigned char* dst, std::size_t capacity) override {
    // At the end of the data this is 0, and every later call returns 0 again.
    const std::size_t n = std::min(capacity, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, dst);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool reads_may_wait() const override { return false; }

 private:
  // Held by reference, not copied: the string must outlive the source.
  const std::string& data_;
  std::size_t pos_ = 0;
};

void chunk_reader(benchmark::State& state) {
  // Built before the timed loop, so reading the sample file is not measured.
  const std::string list = address_list(8 << 20);
  for (auto _ : state) {
    MemorySource source(list);
    filter::ChunkReader reader;
    filter::Chunk chunk;
    std::size_t total = 0;
    while (reader.next(source, chunk) == filter::ReadResult::chunk) total += chunk.size;
    benchmark::DoNotOptimize(total);
  }
  // Counts the real length of the list, which may exceed 8 MiB.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(chunk_reader);

void raw_line_runs(benchmark::State& state) {
  const std::string list = address_list(8 << 20);
  for (auto _ : state) {
    MemorySource source(list);
    filter::ChunkReader reader;
    filter::Lines lines;
    std::size_t total = 0;
    while (reader.next_lines(source, lines, std::size_t{1} << 20) == filter::ReadResult::chunk) {
      total += lines.bytes.size;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(raw_line_runs);

// A run of whole lines, about as long as the reader hands out.
constexpr std::size_t kRun = 32 * 1024;

void conversion(benchmark::State& state) {
  // The argument is a position in the table, not a menu number; the label shows the number.
  const charconv::Menu& menu = charconv::menus()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel("menu " + std::string(menu.number));
  std::string run = address_list(kRun);
  // Cuts after the last newline among the first kRun bytes: one at index 32700 leaves 32701 bytes.
  // Without any newline, npos + 1 wraps to 0 and the run is empty.
  run.resize(run.rfind('\n', kRun - 1) + 1);
  std::vector<unsigned char> dst(charconv::longest_result(run.size()));
  const auto* src = reinterpret_cast<const unsigned char*>(run.data());
  for (auto _ : state) {
    const std::size_t n = menu.convert(dst.data(), src, run.size());
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat dst as read, so its stores count as needed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(run.size()));
}
// DenseRange includes its upper end, hence the - 1: 14 menus would give 0 to 13.
const auto kLastMenu = static_cast<std::int64_t>(charconv::menus().size()) - 1;
BENCHMARK(conversion)->DenseRange(0, kLastMenu);

void strip_page_line(benchmark::State& state) {
  // 64 bytes; the trail byte 0x73 is also ASCII 's'.
  const std::string line = "1234,2,\"100-0001\",\"\x93\x8c\x8b\x9e\x93\x73\",\"03-1234-5678\",\"User1@Example.CO.JP\"\n";
  unsigned char dst[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(pageline::strip_page_line(dst, reinterpret_cast<const unsigned char*>(line.data()), line.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(strip_page_line);

}  // namespace

BENCHMARK_MAIN();
