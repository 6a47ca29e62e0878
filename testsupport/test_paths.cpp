#include "testsupport/test_paths.h"

#include <cstdlib>

namespace vask::testing {

namespace {

std::filesystem::path folderFromEnvironment(const char* variable, const char* configured) {
    const char* value = std::getenv(variable);
    return std::filesystem::path(value && *value ? value : configured);
}

}  // namespace

std::filesystem::path sourcePath(std::string_view relative) {
    return folderFromEnvironment("VASK_SOURCE_DIR", VASK_TEST_SOURCE_DIR) / relative;
}

std::filesystem::path buildPath(std::string_view relative) {
    return folderFromEnvironment("VASK_BUILD_DIR", VASK_TEST_BUILD_DIR) / relative;
}

}  // namespace vask::testing
