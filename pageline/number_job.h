#pragma once
// PGLN_PUT's job: "page,line," in front of every chunk, two lines to a page.

#include <cstdint>

#include "job.h"
#include "page_line.h"

namespace pageline {

// The page and line of a chunk follow from the start numbers and its place in the file.
class NumberJob final : public filter::Job {
 public:
  // line is 1 or 2.
  NumberJob(std::uint64_t page, unsigned line) : page_(page), line_(line) {}
  std::size_t longest_output(std::size_t n, std::size_t chunks) const override {
    return 2 * n + chunks * PagePrefix::kLongest;
  }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override;
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override;

 private:
  PagePrefix prefix_of(std::uint64_t index) const;

  std::uint64_t page_;
  unsigned line_;
};

}  // namespace pageline
