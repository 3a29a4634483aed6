#pragma once
// Runs a call that must end, on a thread of its own: when it has not ended within the
// time given, the test program says so and aborts, so that a deadlock fails the test
// at once with its name instead of hanging until the test runner's timeout.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

template <typename Call>
auto within(std::chrono::seconds limit, Call&& call) {
  using Result = decltype(call());
  std::packaged_task<Result()> task(std::forward<Call>(call));
  std::future<Result> result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s.%s: the call did not end within %lld s: a deadlock?\n", test ? test->test_suite_name() : "",
                 test ? test->name() : "", static_cast<long long>(limit.count()));
    std::abort();
  }
  runner.join();
  return result.get();
}

}  // namespace testsupport
