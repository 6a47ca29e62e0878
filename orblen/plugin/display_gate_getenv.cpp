// The bundle's getenv: the module is linked with --wrap=getenv
// (CMakeLists.txt), so every getenv call of its code, the framework's
// included, comes here. DISPLAY goes through the display gate
// (display_gate.h); everything else is the C library's answer.
#include <cstring>

#include "orblen/plugin/display_gate.h"

extern "C" char* __real_getenv(const char* name);

extern "C" char* __wrap_getenv(const char* name) {
    char* value = __real_getenv(name);
    if (name == nullptr || std::strcmp(name, "DISPLAY") != 0) return value;
    return const_cast<char*>(vask::orblen::displayNameForFramework(value));
}

namespace {
// As the module loads, before any instance starts the framework.
[[maybe_unused]] const bool closedAtLoad = (vask::orblen::keepDisplayClosedUntilEditor(), true);
}  // namespace
