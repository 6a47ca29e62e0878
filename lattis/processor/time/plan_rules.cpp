#include "lattis/processor/time/plan_rules.h"

#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/slice_map.h"

namespace lattis_fixed_control {

bool validPlan(const lattis_new_time::Plan& plan) noexcept {
    // captureBankFrames holds the rate, tempo and beats checks and the
    // length rule; both sides size the capture from the same function.
    const std::uint64_t length = lattis_new_time::captureBankFrames(plan.sampleRate, plan.tempo, plan.beats);
    if (length == 0) return false;
    if (plan.mapped && !original_time_map::Map::valid(plan.map, length)) return false;
    if (!plan.musical) return false;
    if (plan.offset > 63) return false;
    return static_cast<std::uint32_t>(plan.landing) <= 1;
}

}  // namespace lattis_fixed_control

namespace lattis_authored_time {

bool arrangementPlan(const lattis_new_time::Plan& plan) noexcept {
    return plan.enabled && plan.mapped && lattis_fixed_control::validPlan(plan);
}

}  // namespace lattis_authored_time
