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

// ---- EQ bands, compare slots, history (being built) -------------------------------
bool Controller::isEqBandFree(std::int32_t) { return false; }
bool Controller::addEqBand(std::int32_t, double, double) { return false; }
// Recording of editor gestures into the EQ history: nothing is recorded yet.
void Controller::eqGestureBegins(params::ParameterId, params::DenseIndex) {}
Controller::EqEditNote Controller::eqNoteBeforeEdit(params::DenseIndex) { return {}; }
void Controller::eqRecordEdit(const EqEditNote&, params::DenseIndex) {}
void Controller::eqGestureEnds(params::DenseIndex) {}
bool Controller::eqOpenGroup() { return false; }
void Controller::eqCloseGroup() {}
void Controller::eqDropOpenStep() {}
std::int32_t Controller::eqCompareSlot() { return -1; }
bool Controller::selectEqCompareSlot(std::int32_t) { return false; }
bool Controller::applyEqBands(const ui::EqBandRecord*, std::size_t) { return false; }
bool Controller::canStepEqHistory(bool) { return false; }
bool Controller::stepEqHistory(bool) { return false; }
ui::EqPresetContext Controller::eqPresetContext() { return {}; }

// ---- Telemetry, meters, reference, analyzer, audition (being built) -----------------
void Controller::readTelemetry(ui::TelemetrySnapshot&) {}
bool Controller::resetLoudness() { return false; }
bool Controller::learnNoise(std::int32_t) { return false; }
bool Controller::setMonitoring(ui::MonitorSettings) { return false; }
bool Controller::loadReference(ui::WideView) { return false; }
bool Controller::controlReference(std::uint32_t, double) { return false; }
bool Controller::computeStageCurve(const double[256], float[512]) { return false; }
void Controller::setAnalyzerSources(std::uint32_t) {}
bool Controller::auditionEqBand(std::int32_t) { return false; }

// ---- MIDI learn commands (being built) ----------------------------------------------
bool Controller::canLearnMidi(ParamID) { return false; }
ui::MidiAssignment Controller::midiAssignment(ParamID) { return {}; }
bool Controller::beginMidiLearn(ParamID) { return false; }
void Controller::cancelMidiLearn() {}
bool Controller::forgetMidiAssignment(ParamID) { return false; }
ui::MidiLearnStatus Controller::midiLearnStatus() { return {}; }

// ---- EQ preset files (being built) ----------------------------------------------------
bool Controller::saveEqPreset(ui::EqPresetContext, ui::WideView) { return false; }
bool Controller::loadEqPreset(ui::EqPresetContext, ui::WideView) { return false; }

// ---- Session browser (being built) ----------------------------------------------------
bool Controller::isSessionBrowserAvailable() { return true; }
ui::SessionKey Controller::sessionKey() { return 0; }
std::vector<ui::SessionInstance> Controller::sessionInstances(ui::SessionKey) { return {}; }
ui::SessionComparison Controller::compareWithInstance(ui::SessionKey) { return {}; }
bool Controller::setSessionAlias(ui::SessionKey, ui::WideView) { return false; }

}  // namespace tavro::vst3
