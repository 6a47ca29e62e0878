#include "leak_check.h"

// The sanitizer runtime's entry points, resolved only when it is linked in.
extern "C" {
int __lsan_do_recoverable_leak_check() __attribute__((weak));
std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace vask::pluginchecker {

bool leakCheckAvailable() noexcept { return __lsan_do_recoverable_leak_check != nullptr; }

bool leakCheckClean() noexcept { return !leakCheckAvailable() || __lsan_do_recoverable_leak_check() == 0; }

std::size_t heapBytesInUse() noexcept {
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
}

}  // namespace vask::pluginchecker
