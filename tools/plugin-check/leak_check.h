#pragma once
// LeakSanitizer from inside plugin-check, for builds with the address
// sanitizer. Run while JUCE still holds the plug-in modules loaded (after
// the instances are gone, before JUCE shuts down), the report names the
// plug-in's own functions; at process exit the modules are unloaded and
// their frames could not be named. Without the sanitizer nothing runs.
#include <cstddef>

namespace vask::pluginchecker {

// Whether this build carries LeakSanitizer.
bool leakCheckAvailable() noexcept;
// Runs LeakSanitizer now (its report, if any, goes to stderr). True when
// nothing leaked or the check is not available.
bool leakCheckClean() noexcept;
// Bytes the sanitizer's allocator hands out now (0 without it).
std::size_t heapBytesInUse() noexcept;

}  // namespace vask::pluginchecker
