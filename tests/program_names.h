#pragma once
// The list of the programs, as the build read it from programs.txt, and the check
// that a per-program table of the tests has a row for each.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Every program the build makes, as programs.txt lists them, in its order.
inline std::vector<std::string> program_names() {
  std::vector<std::string> names;
  std::istringstream words(FILTER_PROGRAM_NAMES);
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

// Whether a per-program table names every program of programs.txt once, in its
// order, and nothing else: a program added to the list fails the tests until each
// table has its row.
inline ::testing::AssertionResult names_every_program(const std::vector<std::string>& table) {
  if (table == program_names()) return ::testing::AssertionSuccess();
  auto joined = [](const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& name : names) s += (s.empty() ? "" : " ") + name;
    return s;
  };
  return ::testing::AssertionFailure() << "the table has rows for " << joined(table) << "; programs.txt lists "
                                       << joined(program_names());
}

}  // namespace testsupport
