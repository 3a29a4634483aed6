#pragma once
// A test run once at each vector level (filter/kernels/vector_level.h): the level is made the
// active one for the test and the one before is put back after it. A level that this
// build or this processor lacks is skipped with its name and the reason, never passed.

#include <gtest/gtest.h>

#include <string>

#include "vector_level.h"

namespace testsupport {

class AtLevel : public testing::TestWithParam<kernels::VectorLevel> {
 protected:
  void SetUp() override {
    if (!kernels::level_available(GetParam())) {
      GTEST_SKIP() << kernels::level_name(GetParam()) << ": "
                   << (kernels::level_built(GetParam()) ? "this processor lacks it" : "not built here");
    }
    before_ = kernels::active_level();
    ASSERT_TRUE(kernels::use_level(GetParam()));
    ASSERT_EQ(kernels::active_level(), GetParam());
  }
  void TearDown() override { kernels::use_level(before_); }

 private:
  kernels::VectorLevel before_ = kernels::best_level();
};

// Names each instance by its level: Levels/AtLevel.Test/avx2.
inline std::string level_test_name(const testing::TestParamInfo<kernels::VectorLevel>& param) {
  return std::string(kernels::level_name(param.param));
}

}  // namespace testsupport
