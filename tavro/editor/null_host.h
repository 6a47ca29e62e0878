/*
 * Answers every Host request with nothing. Queries report absent, zero or empty, requests are
 * refused with false, and notifications do nothing, so callers can hold a Host reference without
 * checking for a missing controller. Hosts that answer only a few requests can derive from it and
 * override just those.
 */
#pragma once
// A Host that has nothing: no parameter, no telemetry, every request
// refused. The window stands it in for a missing controller so that its
// model and actions never need a null check.
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"

namespace tavro::ui {

// Every slot absent, empty or refused; a base for hosts that answer only a few.
class NullHost : public Host {
public:
    bool hasParameter(ParamID) override { return false; }
    // Only hasParameter tells a caller whether this value is meaningful; here it always reports
    // the parameter absent.
    double parameterValue(ParamID) override { return 0.0; }
    void beginEdit(ParamID) override {}
    void performEdit(ParamID, double) override {}
    void endEdit(ParamID) override {}
    bool isEqBandFree(std::int32_t) override { return false; }
    bool addEqBand(std::int32_t, double, double) override { return false; }
    // Resets the whole snapshot rather than leaving it untouched, so values from an earlier read
    // are cleared.
    void readTelemetry(TelemetrySnapshot& out) override { out = TelemetrySnapshot{}; }
    bool resetLoudness() override { return false; }
    bool learnNoise(std::int32_t) override { return false; }
    bool setMonitoring(MonitorSettings) override { return false; }
    bool loadReference(WideView) override { return false; }
    bool controlReference(std::uint32_t, double) override { return false; }
    bool computeStageCurve(const double*, float*) override { return false; }
    void setAnalyzerSources(std::uint32_t) override {}
    bool canLearnMidi(ParamID) override { return false; }
    MidiAssignment midiAssignment(ParamID) override { return {}; }
    bool beginMidiLearn(ParamID) override { return false; }
    void cancelMidiLearn() override {}
    bool forgetMidiAssignment(ParamID) override { return false; }
    MidiLearnStatus midiLearnStatus() override { return {}; }
    bool auditionEqBand(std::int32_t) override { return false; }
    bool isStageInRack(ParamID) override { return false; }
    void setStageInRack(ParamID, bool) override {}
    // Writes nothing into the caller's buffer and returns a default result.
    RackEntriesResult rackEntries(RackEntry*, std::size_t) override { return {}; }
    // Returns 0, unlike eqCompareSlot, which returns -1.
    std::int32_t addRackStage(ParamID) override { return 0; }
    bool moveRackStage(std::int32_t, std::int32_t) override { return false; }
    bool setRackStageActive(std::int32_t, bool) override { return false; }
    bool removeRackStage(std::int32_t) override { return false; }
    bool selectRackStage(std::int32_t) override { return false; }
    // Returns -1 where the other integer queries here return 0.
    std::int32_t eqCompareSlot() override { return -1; }
    bool selectEqCompareSlot(std::int32_t) override { return false; }
    bool hasComponentHandler() override { return false; }
    bool applyEqBands(const EqBandRecord*, std::size_t) override { return false; }
    bool beginEditGroup() override { return false; }
    void endEditGroup() override {}
    bool canStepEqHistory(bool) override { return false; }
    bool stepEqHistory(bool) override { return false; }
    EqPresetContext eqPresetContext() override { return {}; }
    bool saveEqPreset(EqPresetContext, WideView) override { return false; }
    bool loadEqPreset(EqPresetContext, WideView) override { return false; }
    bool isSessionBrowserAvailable() override { return false; }
    SessionKey sessionKey() override { return 0; }
    // The key is ignored and the list is always empty.
    std::vector<SessionInstance> sessionInstances(SessionKey) override { return {}; }
    SessionComparison compareWithInstance(SessionKey) override { return {}; }
    bool setSessionAlias(SessionKey, WideView) override { return false; }
};

// One process-wide instance; stateless, so sharing it is safe.
Host& nullHost() noexcept;

}  // namespace tavro::ui
