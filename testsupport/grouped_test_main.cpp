// main() of a test group (grouped_tests.h). With --vask_program=<name> it
// runs only the tests whose TEST macro sits in one of that program's
// sources, so each CTest entry runs what its own executable used to run, in
// a process of its own. A --gtest_filter given as well narrows that set.
// Without --vask_program every test of the group runs.

#include "testsupport/grouped_tests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view programOption = "--vask_program=";

// gtest's filter syntax: '*' any text, '?' one character.
bool groupedGlobMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool groupedAnyMatches(std::string_view patterns, std::string_view name) {
  while (!patterns.empty()) {
    const std::size_t colon = patterns.find(':');
    if (groupedGlobMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    patterns.remove_prefix(colon + 1);
  }
  return false;
}

// The --gtest_filter the user gave (positive patterns, then '-' negatives).
bool groupedUserFilterAccepts(const std::string& filter, const std::string& name) {
  const std::size_t dash = filter.find('-');
  const std::string_view all(filter);
  const std::string_view positive = all.substr(0, dash);
  const std::string_view negative = dash == std::string::npos ? std::string_view() : all.substr(dash + 1);
  if (!positive.empty() && !groupedAnyMatches(positive, name)) return false;
  return !groupedAnyMatches(negative, name);
}

// __FILE__ of a test as the compiler saw it ends with the source's path
// from the repository root (the unity sources include them that way).
bool groupedPathIs(std::string_view file, std::string_view source) {
  if (file.size() < source.size() || file.substr(file.size() - source.size()) != source) return false;
  return file.size() == source.size() || file[file.size() - source.size() - 1] == '/';
}

// Whether a test defined in `file` belongs to `program` (any program of
// the group when `program` is empty).
bool groupedBelongsTo(std::string_view file, std::string_view program) {
  for (std::size_t i = 0; i < vask::testing::groupedTestSourceCount; ++i) {
    const auto& entry = vask::testing::groupedTestSources[i];
    if ((program.empty() || program == entry.program) && groupedPathIs(file, entry.source)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (i > 0 && arg.substr(0, programOption.size()) == programOption)
      program = std::string(arg.substr(programOption.size()));
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  ::testing::InitGoogleTest(&count, args.data());
  if (program.empty()) return RUN_ALL_TESTS();

  const std::string userFilter = GTEST_FLAG_GET(filter);
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::string selected;
  int owned = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string file = info.file() ? info.file() : "";
      const std::string name = std::string(suite.name()) + "." + info.name();
      // Every test must belong to some program of the group, or no entry
      // would ever run it.
      if (!groupedBelongsTo(file, {})) {
        std::fprintf(stderr, "test group: %s (%s) belongs to no program of this group\n", name.c_str(),
                     file.c_str());
        return 1;
      }
      if (!groupedBelongsTo(file, program)) continue;
      ++owned;
      if (userFilter != "*" && !groupedUserFilterAccepts(userFilter, name)) continue;
      if (!selected.empty()) selected += ':';
      selected += name;
    }
  }
  if (owned == 0) {
    std::fprintf(stderr, "test group: no tests of program \"%s\" in this executable\n", program.c_str());
    return 1;
  }
  GTEST_FLAG_SET(filter, selected.empty() ? std::string("-*") : selected);
  return RUN_ALL_TESTS();
}
