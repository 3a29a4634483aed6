#pragma once
// PGLN_CUT's job: the two leading fields that PGLN_PUT wrote taken off every chunk.

#include "job.h"

namespace pageline {

class StripJob final : public filter::Job {
 public:
  // Stripping never lengthens a chunk; an LF goes out as CR LF.
  std::size_t longest_output(std::size_t n, std::size_t) const override { return 2 * n; }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override;
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override;
};

}  // namespace pageline
