#pragma once
// Revision and epoch counters of the exchanges between processor and
// controller. A counter that reached its last value stops there (the
// exchange it numbers is refused from then on) instead of wrapping to a
// value an old message could carry; an odd epoch marks a running period.
#include <cstdint>
#include <limits>

namespace lattismodule {

inline constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

constexpr bool odd(std::uint64_t v) noexcept { return (v & 1u) != 0; }

}  // namespace lattismodule
