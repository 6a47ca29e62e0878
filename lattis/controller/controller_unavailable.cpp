// Editor operations whose exchanges with the processor are not part of this
// controller yet (KICK MIDI source, Time, edited previews, displays,
// active depth, band edits, the mirror of the last component state). Each
// answers as its exchange does when it cannot run: false with its out
// arguments untouched, an empty optional, or the record's empty form.
#include "lattis/controller/controller.h"

namespace lattismodule {

namespace editor = vask::lattiseditor;

lattis_midi_control::Packet Controller::observePrivateMidiKick() { return {}; }
bool Controller::refreshPrivateMidiKick() { return false; }
bool Controller::advancePrivateMidiKick() { return false; }
bool Controller::configurePrivateMidiKick(lattis_midi_control::Packet, bool, int) { return false; }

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

editor::ActiveDepthState Controller::observePrivateActiveDepth() { return {}; }
bool Controller::readPrivateActiveDepth(int) { return false; }
bool Controller::submitPrivateActiveDepth(lattis_active_depth::Packet, float) { return false; }

editor::BandEditStatus Controller::observePrivateBandEdit() { return {}; }
bool Controller::advancePrivateBandEdit() { return false; }
bool Controller::refreshPrivateBandEdit() { return false; }
bool Controller::requestPrivateSyncCurveEdit(lattis_snapshot::Header, int, lattis_private::CurveEdit, int, float) {
    return false;
}
bool Controller::requestPrivateSyncNodeMove(lattis_snapshot::Header, int, int, float, float) { return false; }
bool Controller::requestPrivateSyncNodeCut(lattis_snapshot::Header, int, int, float) { return false; }
bool Controller::requestPrivateStagedSyncCurve(lattis_snapshot::Header, int, lattis_private::StagedCurveEdit, int,
                                               float, float) {
    return false;
}
bool Controller::requestPrivateReturnFullBand(lattis_snapshot::Header, bool) { return false; }
bool Controller::requestPrivateBandSetup(lattis_snapshot::Header) { return false; }
bool Controller::requestPrivateNextSyncActivation(lattis_snapshot::Header, bool) { return false; }
bool Controller::requestPrivateSyncBandDepth(lattis_snapshot::Header, int, float) { return false; }

}  // namespace lattismodule
