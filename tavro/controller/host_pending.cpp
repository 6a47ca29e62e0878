// TEMPORARY bodies of the editor-interface operations that are not built
// yet. Each answers "refused" (false, 0, empty) so that the controller links
// and an editor sees a plug-in that cannot do the operation. Whoever builds an
// operation deletes its body here and defines it in the feature's own file;
// this file goes when it is empty.
#include "tavro/controller/controller.h"

namespace tavro::vst3 {

// ---- MIDI learn commands (being built) ----------------------------------------------
bool Controller::canLearnMidi(ParamID) { return false; }
ui::MidiAssignment Controller::midiAssignment(ParamID) { return {}; }
bool Controller::beginMidiLearn(ParamID) { return false; }
void Controller::cancelMidiLearn() {}
bool Controller::forgetMidiAssignment(ParamID) { return false; }
ui::MidiLearnStatus Controller::midiLearnStatus() { return {}; }

}  // namespace tavro::vst3
