#pragma once
// HEAD_CUT's job: every chunk but the first.

#include "job.h"

namespace titledrop {

// The test is by chunk: a first line longer than a chunk loses only its first chunk,
// and the rest of it becomes the first line of the output.
class DropFirstJob final : public filter::Job {
 public:
  std::size_t longest_output(std::size_t n, std::size_t) const override { return 2 * n; }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override;
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override;
  // Every run but the file's first, whose first line it leaves out.
  bool keeps_raw_lines(std::uint64_t index) const override { return index != 0; }
};

}  // namespace titledrop
