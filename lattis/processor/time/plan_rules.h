#pragma once
// The one validity rule of a Time plan, applied alike by the controller
// (before it sends a plan), the processor (before it installs one), the
// message and state codecs and the editor; and what makes a plan an
// arrangement. Pure functions, any thread.
#include "lattis/processor/time/time_plan.h"

namespace lattis_fixed_control {

// Rate exactly 44100, 48000 or 96000; tempo a whole number 60..180; beats
// exactly 0.5 or 1; a capture length of 2..96000 frames; the slice map
// valid for that length when `mapped`; `musical` set; offset at most 63;
// landing 0 or 1. `enabled`, `reverse`, `passThrough`, `onTrigger` and
// `targetSample` are not examined.
bool validPlan(const lattis_new_time::Plan& plan) noexcept;

}  // namespace lattis_fixed_control

namespace lattis_authored_time {

// An arrangement: an enabled, mapped plan that validPlan accepts.
bool arrangementPlan(const lattis_new_time::Plan& plan) noexcept;

}  // namespace lattis_authored_time
