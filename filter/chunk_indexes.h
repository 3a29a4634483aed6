#pragma once
// The index of each block's first chunk in the threaded run (threaded_run.h), from the
// chunks of the blocks before it. Used by the workers alone (block_workers.h).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "sequence.h"

namespace filter::threaded {

// The workers count the chunks of their blocks in any order; a block's first index is
// the sum of the counts of every block before it. Whoever counts the last of the
// blocks before a waiting one assigns the first index of every block counted so far,
// so a worker that waits is woken once, not once for each block before it.
class ChunkIndexes {
 public:
  // Room for the blocks that can be in the ring at once, block k in entry k % blocks;
  // false when its memory cannot be had.
  bool reserve(std::size_t blocks) {
    try {
      entries_.resize(blocks);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // A worker: block `number` holds `chunks` chunks. Waits until every block before it
  // has been counted, and gives the index of its first chunk in first; false once
  // stopped.
  bool first_index(std::uint64_t number, std::size_t chunks, std::uint64_t& first) {
    bool assigned_others = false;
    {
      std::unique_lock lock(mutex_);
      Entry& own = entry(number);
      own.chunks = chunks;
      own.counted = true;
      // An entry is cleared when its block is assigned its index: the entry of a block
      // not yet counted is never taken for that of the block before it in the slot.
      for (std::uint64_t k = indexed_.value(); entry(k).counted; ++k) {
        Entry& next = entry(k);
        next.first = next_index_;
        next_index_ += next.chunks;
        next.counted = false;
        indexed_.advance_to(k + 1);
        assigned_others = assigned_others || k != number;
      }
      if (indexed_.value() <= number) {
        indexed_.wait_until_reaches(lock, number + 1, [&] { return stopped_; });
        if (stopped_) return false;
      }
      first = own.first;
    }
    if (assigned_others) indexed_.wake_all();
    return true;
  }

  // Ends every wait, and every count after it.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    indexed_.wake_all();
  }

 private:
  struct Entry {
    std::uint64_t first = 0;  // the index of the block's first chunk, once assigned
    std::size_t chunks = 0;   // its chunks, once counted
    bool counted = false;     // counted, and not yet assigned its first index
  };
  // The remainder is below the count of entries, so it fits a size_t also where the
  // block numbers are wider (32-bit builds).
  Entry& entry(std::uint64_t k) { return entries_[static_cast<std::size_t>(k % entries_.size())]; }

  std::vector<Entry> entries_;
  std::mutex mutex_;
  Sequence indexed_;  // the blocks that have their first index, from the first
  std::uint64_t next_index_ = 0;  // the first index of the next block to be assigned one
  bool stopped_ = false;
};

}  // namespace filter::threaded
