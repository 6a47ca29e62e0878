// The controller's side of the processor connection: the peer, the
// processor's reports ("Rack.Status", "EqPhase.Status", "Telemetry.Frame")
// and what the controller keeps of them for the editor.
#include "tavro/controller/controller.h"

namespace tavro::vst3 {

void Controller::resetTelemetry() noexcept {
    telemetry_.reset();
    latencyRequest_.forget();
}

}  // namespace tavro::vst3
