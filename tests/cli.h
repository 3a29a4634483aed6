#pragma once
// A fresh directory per test and a way to run the built programs in it; the list of
// the programs (program_names.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_names.h"
#include "support.h"

namespace cli {

inline const std::string kKazeCvt = KAZE_CVT_PATH;
inline const std::string kPglnPut = PGLN_PUT_PATH;
inline const std::string kPglnCut = PGLN_CUT_PATH;
inline const std::string kHeadCut = HEAD_CUT_PATH;

using testsupport::names_every_program;
using testsupport::program_names;

class CliTest : public ::testing::Test {
 protected:
  testsupport::RunResult run(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_path = "/dev/null") {
    return testsupport::run(program, args, dir.path(), stdin_path);
  }
  // Runs program on input with the given arguments after the two file names; expects
  // success and returns the output file.
  std::string filter(const std::string& program, const std::string& input, const std::vector<std::string>& params = {}) {
    testsupport::write_file(dir / "in.txt", input);
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), params.begin(), params.end());
    const testsupport::RunResult r = run(program, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    return testsupport::read_file(dir / "out.txt");
  }
  testsupport::TempDir dir;
};

}  // namespace cli
