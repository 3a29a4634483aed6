#pragma once
// KAZE_CVT's job: every chunk converted by one menu.

#include <algorithm>

#include "job.h"
#include "menu.h"

namespace charconv {

// The conversions act on each character on its own, and chunks begin and end on
// character boundaries, so a run of whole lines converts in one go as its chunks
// would, straight into the output.
class MenuJob final : public filter::Job {
 public:
  explicit MenuJob(const Menu& menu) : menu_(menu) {}
  // Every menu gets the room of the widest one (menu.h), and at least two bytes for
  // one, for an LF that goes out as CR LF.
  std::size_t longest_output(std::size_t n, std::size_t) const override {
    return std::max(longest_result(n), 2 * n);
  }
  void chunk(filter::OutputBlock& out, const filter::Chunk& text, std::uint64_t index) const override;
  void raw_lines(filter::OutputBlock& out, const filter::Chunk& run, std::uint64_t index) const override;

 private:
  const Menu& menu_;
};

}  // namespace charconv
