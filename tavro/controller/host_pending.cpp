// TEMPORARY bodies of the editor-interface operations that are not built
// yet. Each answers "refused" (false, 0, empty) so that the controller links
// and an editor sees a plug-in that cannot do the operation. Whoever builds an
// operation deletes its body here and defines it in the feature's own file;
// this file goes when it is empty.
#include "tavro/controller/controller.h"

namespace tavro::vst3 {

// ---- Rack editing (being built) ---------------------------------------------------
bool Controller::isStageInRack(ParamID) { return false; }
void Controller::setStageInRack(ParamID, bool) {}
ui::RackEntriesResult Controller::rackEntries(ui::RackEntry*, std::size_t) { return {}; }
std::int32_t Controller::addRackStage(ParamID) { return 0; }
bool Controller::moveRackStage(std::int32_t, std::int32_t) { return false; }
bool Controller::setRackStageActive(std::int32_t, bool) { return false; }
bool Controller::removeRackStage(std::int32_t) { return false; }
bool Controller::selectRackStage(std::int32_t) { return false; }

// ---- MIDI learn commands (being built) ----------------------------------------------
bool Controller::canLearnMidi(ParamID) { return false; }
ui::MidiAssignment Controller::midiAssignment(ParamID) { return {}; }
bool Controller::beginMidiLearn(ParamID) { return false; }
void Controller::cancelMidiLearn() {}
bool Controller::forgetMidiAssignment(ParamID) { return false; }
ui::MidiLearnStatus Controller::midiLearnStatus() { return {}; }

}  // namespace tavro::vst3
