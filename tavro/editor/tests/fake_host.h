#pragma once
// A Host for the control model's tests: every parameter exists at its
// default unless a test removes it or sets a value; rack, compare slot and
// session answers are plain fields.
#include <map>
#include <set>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control_model.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui::testing {

class FakeHost final : public Host {
public:
    std::set<ParamID> missing;
    std::map<ParamID, double> values;
    std::int32_t compareSlot = 0;
    bool sessionBrowser = true;
    std::set<ParamID> inRack;
    bool rackConnected = false;
    std::vector<RackEntry> rack;

    // Sets a parameter by its plain value.
    void setPlain(ParamID id, double plain) { values[id] = params::toNormalized(id, plain); }
    // Leaves only the listed parameters.
    void keepOnly(std::initializer_list<ParamID> ids) {
        for (std::size_t i = 0; i < params::kParameterCount; ++i) missing.insert(params::idAt(i));
        for (ParamID id : ids) missing.erase(id);
    }

    bool hasParameter(ParamID id) override { return params::isParameter(id) && missing.count(id) == 0; }
    double parameterValue(ParamID id) override {
        if (!hasParameter(id)) return 0.0;
        const auto it = values.find(id);
        return it == values.end() ? params::defaultNormalized(id) : it->second;
    }
    void beginEdit(ParamID) override {}
    void performEdit(ParamID, double) override {}
    void endEdit(ParamID) override {}
    bool isEqBandFree(std::int32_t) override { return false; }
    bool addEqBand(std::int32_t, double, double) override { return false; }
    void readTelemetry(TelemetrySnapshot&) override {}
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
    bool isStageInRack(ParamID id) override { return inRack.count(id) != 0; }
    void setStageInRack(ParamID, bool) override {}
    RackEntriesResult rackEntries(RackEntry* out, std::size_t capacity) override {
        if (!rackConnected) return {};
        for (std::size_t i = 0; i < rack.size() && i < capacity; ++i) out[i] = rack[i];
        return {rack.size(), true};
    }
    std::int32_t addRackStage(ParamID) override { return 0; }
    bool moveRackStage(std::int32_t, std::int32_t) override { return false; }
    bool setRackStageActive(std::int32_t, bool) override { return false; }
    bool removeRackStage(std::int32_t) override { return false; }
    bool selectRackStage(std::int32_t) override { return false; }
    std::int32_t eqCompareSlot() override { return compareSlot; }
    bool selectEqCompareSlot(std::int32_t) override { return false; }
    bool hasComponentHandler() override { return true; }
    bool applyEqBands(const EqBandRecord*, std::size_t) override { return false; }
    bool beginEditGroup() override { return false; }
    void endEditGroup() override {}
    bool canStepEqHistory(bool) override { return false; }
    bool stepEqHistory(bool) override { return false; }
    EqPresetContext eqPresetContext() override { return {}; }
    bool saveEqPreset(EqPresetContext, WideView) override { return false; }
    bool loadEqPreset(EqPresetContext, WideView) override { return false; }
    bool isSessionBrowserAvailable() override { return sessionBrowser; }
    SessionKey sessionKey() override { return 0; }
    std::vector<SessionInstance> sessionInstances(SessionKey) override { return {}; }
    SessionComparison compareWithInstance(SessionKey) override { return {}; }
    bool setSessionAlias(SessionKey, WideView) override { return false; }
};

// Host, telemetry and editor state of one test, and a model over them.
struct ModelFixture {
    FakeHost host;
    TelemetrySnapshot telemetry;
    ControlState state;
    ControlModel model() { return ControlModel(host, telemetry, state); }
};

}  // namespace tavro::ui::testing
