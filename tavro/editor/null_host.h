#pragma once
// A Host that has nothing: no parameter, no telemetry, every request
// refused. The window stands it in for a missing controller so that its
// model and actions never need a null check.
#include "tavro/controller/host.h"

namespace tavro::ui {

// One process-wide instance; stateless, so sharing it is safe.
Host& nullHost() noexcept;

}  // namespace tavro::ui
