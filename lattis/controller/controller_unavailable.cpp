// Editor operations whose exchanges with the processor are not part of this
// controller yet (Time, edited previews, displays, the mirror of the last
// component state). Each answers as its exchange does when it cannot run:
// false with its out arguments untouched, an empty optional, or the
// record's empty form.
#include "lattis/controller/controller.h"

namespace lattismodule {

namespace editor = vask::lattiseditor;

editor::RestoredTime Controller::observePrivateRestoredTime() { return {}; }

lattis_fixed_trigger::Packet Controller::observePrivateFixedTrigger() { return {}; }
bool Controller::readPrivateFixedTrigger() { return false; }
bool Controller::submitPrivateFixedTrigger(lattis_fixed_trigger::Packet) { return false; }
lattis_fixed_control::Packet Controller::observePrivateFixedTime() { return {}; }
bool Controller::refreshPrivateFixedTime() { return false; }
bool Controller::advancePrivateFixedTime() { return false; }
bool Controller::preparePrivateFixedTime(lattis_fixed_control::Packet, lattis_new_time::Plan) { return false; }
bool Controller::stagePrivateArrangement(lattis_fixed_control::Packet, lattis_new_time::Plan, bool) { return false; }

bool Controller::beginEditedTimePreview(std::uint64_t, std::uint64_t) { return false; }
bool Controller::abandonEditedTimePreview(std::uint64_t, std::uint64_t, bool) { return false; }
bool Controller::sendEditedTimePreview(std::uint64_t, std::uint64_t, lattis_fixed_control::Packet,
                                       lattis_new_time::Plan) {
    return false;
}
std::optional<lattis_edited_preview::Packet> Controller::editedTimePreviewReceipt() { return std::nullopt; }
bool Controller::readEditedTimePreviewCompletion(std::uint64_t, std::uint64_t) { return false; }
std::optional<lattis_edited_preview::Completion> Controller::editedTimePreviewCompletion() { return std::nullopt; }

bool Controller::poll(vask::foundation::ScopeSnapshot&, float&) { return false; }
bool Controller::pollSync(vask::lattiswave::Snapshot&) { return false; }
bool Controller::pollHistory(vask::foundation::ScopeSnapshot&, float&, int) { return false; }
bool Controller::pollKick(vask::lattiskick::Snapshot&) { return false; }
editor::PrivateTelemetryRoute Controller::observePrivateTelemetryRoute() { return {}; }
editor::PrivateBlockMeter Controller::observePrivateBlockMeter() { return {}; }

editor::RestoredBands Controller::observePrivateBands() { return {}; }

}  // namespace lattismodule
