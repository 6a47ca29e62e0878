// Editor operations whose exchanges with the processor are not part of this
// controller yet (displays, the mirror of the last component state). Each answers as its exchange does when it cannot run:
// false with its out arguments untouched, an empty optional, or the
// record's empty form.
#include "lattis/controller/controller.h"

namespace lattismodule {

namespace editor = vask::lattiseditor;

editor::RestoredTime Controller::observePrivateRestoredTime() { return {}; }

bool Controller::poll(vask::foundation::ScopeSnapshot&, float&) { return false; }
bool Controller::pollSync(vask::lattiswave::Snapshot&) { return false; }
bool Controller::pollHistory(vask::foundation::ScopeSnapshot&, float&, int) { return false; }
bool Controller::pollKick(vask::lattiskick::Snapshot&) { return false; }
editor::PrivateTelemetryRoute Controller::observePrivateTelemetryRoute() { return {}; }
editor::PrivateBlockMeter Controller::observePrivateBlockMeter() { return {}; }

editor::RestoredBands Controller::observePrivateBands() { return {}; }

}  // namespace lattismodule
