#pragma once
// A test group: several test programs compiled and linked as one executable
// (cmake/vask_targets.cmake, VASK_TEST_GROUP). Each former program stays a
// CTest entry of its own: `<group> --vask_program=<name>` runs exactly the
// tests defined in that program's source files.

#include <cstddef>

namespace vask::testing {

struct GroupedTestSource {
  const char* program;  // the test program's name (its CTest entry)
  const char* source;   // one of its source files, from the repository root
};

// Generated per group at configure time.
extern const GroupedTestSource groupedTestSources[];
extern const std::size_t groupedTestSourceCount;

}  // namespace vask::testing
