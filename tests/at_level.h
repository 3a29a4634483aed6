#pragma once
// A test run once at each vector level (filter/vector_level.h): the level is made the
// active one for the test and the one before is put back after it. A level that this
// build or this processor lacks is skipped with its name and the reason, never passed.

#include <gtest/gtest.h>

#include <string>

#include "vector_level.h"

namespace testsupport {

class AtLevel : public testing::TestWithParam<filter::VectorLevel> {
 protected:
  void SetUp() override {
    if (!filter::level_available(GetParam())) {
      GTEST_SKIP() << filter::level_name(GetParam()) << ": "
                   << (filter::level_built(GetParam()) ? "this processor lacks it" : "not built here");
    }
    before_ = filter::active_level();
    ASSERT_TRUE(filter::use_level(GetParam()));
    ASSERT_EQ(filter::active_level(), GetParam());
  }
  void TearDown() override { filter::use_level(before_); }

 private:
  filter::VectorLevel before_ = filter::best_level();
};

// Names each instance by its level: Levels/AtLevel.Test/avx2.
inline std::string level_test_name(const testing::TestParamInfo<filter::VectorLevel>& param) {
  return std::string(filter::level_name(param.param));
}

}  // namespace testsupport
