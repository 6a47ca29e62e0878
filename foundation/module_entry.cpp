/*
 * Counts module users: entry adds one, and exit subtracts one unless the count is already zero.
 */
#include "foundation/module_entry.h"

namespace vask::foundation {

std::atomic<std::int32_t> moduleUsers{0};

bool enterModule() noexcept {
    moduleUsers.fetch_add(1);
    return true;
}

bool leaveModule() noexcept {
    std::int32_t current = moduleUsers.load();
    while (current > 0) {
        // On failure current is reloaded and the loop retries.
        if (moduleUsers.compare_exchange_weak(current, current - 1)) return true;
    }
    return false;
}

}  // namespace vask::foundation
