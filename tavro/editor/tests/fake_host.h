#pragma once
// A Host for the control model's and the window's tests: every parameter
// exists at its default unless a test removes it or sets a value; rack,
// compare slot and session answers are plain fields. Edits are applied to
// the values (as the controller would) and every request the editor makes
// is written to `log` as text ("begin 16", "perform 16 1", "end 16").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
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
    std::vector<std::string> log;
    bool accept = true;                  // answer of the requests that can be refused
    TelemetrySnapshot telemetry;         // what readTelemetry gives
    MidiLearnStatus midi;                // what midiLearnStatus gives
    std::set<std::int32_t> freeBands;    // bands isEqBandFree accepts
    std::int32_t nextNode = 0;           // addRackStage's answer

    void note(const char* what, double a = NAN, double b = NAN) {
        char buffer[96];
        if (std::isnan(a)) std::snprintf(buffer, sizeof buffer, "%s", what);
        else if (std::isnan(b)) std::snprintf(buffer, sizeof buffer, "%s %g", what, a);
        else std::snprintf(buffer, sizeof buffer, "%s %g %g", what, a, b);
        log.emplace_back(buffer);
    }
    bool eqUndo = false, eqRedo = false;  // what the EQ history can step
    std::int32_t eqPresetNode = 0;       // the EQ a preset command acts on (0 none)
    bool midiLearnable = false;          // canLearnMidi's answer
    MidiAssignment assignment{};         // midiAssignment's answer
    int midiLearnCancels = 0;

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
    void beginEdit(ParamID id) override { note("begin", id); }
    void performEdit(ParamID id, double v) override {
        note("perform", id, v);
        values[id] = v;
    }
    void endEdit(ParamID id) override { note("end", id); }
    bool isEqBandFree(std::int32_t band) override { return freeBands.count(band) != 0; }
    bool addEqBand(std::int32_t band, double f, double g) override {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "addBand %d %g %g", band, f, g);
        log.emplace_back(buffer);
        return accept;
    }
    void readTelemetry(TelemetrySnapshot& out) override { out = telemetry; }
    bool resetLoudness() override {
        note("resetLoudness");
        return accept;
    }
    bool learnNoise(std::int32_t action) override {
        note("learnNoise", action);
        return accept;
    }
    bool setMonitoring(MonitorSettings s) override {
        note("monitor", s.comparison * 1 + s.listenB * 2 + (s.bSource == 1 ? 4 : 0) + s.fourthSwitch * 8);
        return accept;
    }
    bool loadReference(WideView) override {
        note("loadReference");
        return accept;
    }
    bool controlReference(std::uint32_t action, double seconds) override {
        note("transport", action, seconds);
        return accept;
    }
    // The modeled EQ curve; without one the Host answers a flat 0 dB curve.
    std::function<bool(const double*, float*)> stageCurve;
    int stageCurveCalls = 0;
    bool computeStageCurve(const double* frequencies, float* response) override {
        ++stageCurveCalls;
        if (stageCurve) return stageCurve(frequencies, response);
        for (int i = 0; i < 512; ++i) response[i] = 0.0f;
        return true;
    }
    std::uint32_t analyzerSources = 0;   // the last setAnalyzerSources mask (sent every tick: not logged)
    void setAnalyzerSources(std::uint32_t mask) override { analyzerSources = mask; }
    bool canLearnMidi(ParamID) override { return midiLearnable; }
    MidiAssignment midiAssignment(ParamID) override { return assignment; }
    bool beginMidiLearn(ParamID id) override {
        note("learnMidi", id);
        if (accept) midi = {MidiLearnStatus::kLearning, id, 0, 0};
        return accept;
    }
    void cancelMidiLearn() override {
        ++midiLearnCancels;  // counted, not logged: closing and Esc cancel too
        if (midi.state == MidiLearnStatus::kLearning) midi = {};
    }
    bool forgetMidiAssignment(ParamID id) override {
        note("forgetMidi", id);
        return accept;
    }
    MidiLearnStatus midiLearnStatus() override { return midi; }
    bool auditionEqBand(std::int32_t band) override {
        note("audition", band);
        return accept;
    }
    bool isStageInRack(ParamID id) override { return inRack.count(id) != 0; }
    void setStageInRack(ParamID id, bool shown) override {
        note("inRack", id, shown ? 1 : 0);
        if (shown) inRack.insert(id);
        else inRack.erase(id);
    }
    RackEntriesResult rackEntries(RackEntry* out, std::size_t capacity) override {
        if (!rackConnected) return {};
        for (std::size_t i = 0; i < rack.size() && i < capacity; ++i) out[i] = rack[i];
        return {rack.size(), true};
    }
    std::int32_t addRackStage(ParamID id) override {
        note("addStage", id);
        return nextNode;
    }
    // An accepted move reorders the rack as the controller does: the node
    // goes before `before` (0: to the end).
    bool moveRackStage(std::int32_t node, std::int32_t before) override {
        note("move", node, before);
        if (!accept) return false;
        const auto moved = std::find_if(rack.begin(), rack.end(), [node](const RackEntry& e) { return e.nodeId == node; });
        if (moved == rack.end()) return true;
        const RackEntry entry = *moved;
        rack.erase(moved);
        const auto at = std::find_if(rack.begin(), rack.end(), [before](const RackEntry& e) { return e.nodeId == before; });
        rack.insert(before == 0 ? rack.end() : at, entry);
        return true;
    }
    bool setRackStageActive(std::int32_t node, bool active) override {
        note("active", node, active ? 1 : 0);
        return accept;
    }
    bool removeRackStage(std::int32_t node) override {
        note("remove", node);
        if (!accept) return false;
        std::erase_if(rack, [node](const RackEntry& e) { return e.nodeId == node; });
        return true;
    }
    bool selectRackStage(std::int32_t node) override {
        note("select", node);
        return accept;
    }
    std::int32_t eqCompareSlot() override { return compareSlot; }
    bool selectEqCompareSlot(std::int32_t slot) override {
        note("compareSlot", slot);
        return accept;
    }
    bool componentHandler = true;        // hasComponentHandler's answer
    std::vector<EqBandRecord> appliedBands;  // the records of the last applyEqBands call
    bool applyAccept = false;            // applyEqBands' answer
    bool hasComponentHandler() override { return componentHandler; }
    bool applyEqBands(const EqBandRecord* records, std::size_t count) override {
        appliedBands.assign(records, records + count);
        return applyAccept;
    }
    bool beginEditGroup() override {
        note("beginGroup");
        return accept;
    }
    void endEditGroup() override { note("endGroup"); }
    bool canStepEqHistory(bool redo) override { return redo ? eqRedo : eqUndo; }
    bool stepEqHistory(bool) override { return false; }
    EqPresetContext eqPresetContext() override { return {eqPresetNode, 0, 0}; }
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
