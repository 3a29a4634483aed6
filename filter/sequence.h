#pragma once
// The one wait of the threaded run (threaded_run.h): a count that only grows, and a
// wait until it reaches a value. Used by the pipeline alone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace filter::threaded {

// A count guarded by a mutex of its owner's: it is read, advanced and waited on under
// that mutex, and its waiters are woken once the mutex is let go.
class Sequence {
 public:
  std::uint64_t value() const { return value_; }
  void advance_to(std::uint64_t k) { value_ = k; }

  // With the mutex held by lock: waits until the count reaches k, or until ended()
  // says that it will not (the run has stopped, or nothing more is to come). True
  // when it reached k.
  template <class Ended>
  bool wait_until_reaches(std::unique_lock<std::mutex>& lock, std::uint64_t k, Ended ended) {
    changed_.wait(lock, [&] { return value_ >= k || ended(); });
    return value_ >= k;
  }
  // The same for timeout at most: false also when the time ran out first.
  template <class Ended, class Rep, class Period>
  bool wait_until_reaches_for(std::unique_lock<std::mutex>& lock, std::uint64_t k, Ended ended,
                              std::chrono::duration<Rep, Period> timeout) {
    changed_.wait_for(lock, timeout, [&] { return value_ >= k || ended(); });
    return value_ >= k;
  }

  // One waiter is enough where only one thread waits at a time, or where every
  // waiter waits for the same value and one step serves only one of them.
  void wake_one() { changed_.notify_one(); }
  void wake_all() { changed_.notify_all(); }

 private:
  std::uint64_t value_ = 0;
  std::condition_variable changed_;
};

// The end of a wait that only its count ends: the waiter is the one that would end it
// otherwise (the writer, which alone stops the run).
inline bool never() { return false; }

}  // namespace filter::threaded
