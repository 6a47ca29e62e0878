#pragma once

// The folders tests read fixtures from and write pictures to: the checkout
// and the build tree. $VASK_SOURCE_DIR and $VASK_BUILD_DIR name them (ctest
// sets both); a test program started by hand falls back to the folders its
// tree was configured with. Only test_paths.cpp is compiled with those
// absolute paths, so every test source compiles to the same object in any
// checkout and the compiler cache of one clone serves the next.

#include <filesystem>
#include <string_view>

namespace vask::testing {

// <checkout>/<relative>, e.g. sourcePath("bronek/tests/data").
std::filesystem::path sourcePath(std::string_view relative = {});
// <build tree>/<relative>, e.g. buildPath("golden-diff").
std::filesystem::path buildPath(std::string_view relative = {});

}  // namespace vask::testing
