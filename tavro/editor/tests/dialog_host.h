#pragma once
// A Host for the dialog tests: session and EQ preset answers are plain
// fields and every call of those slots is logged; everything else is
// refused or empty.
#include <string>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"

namespace tavro::ui::testing {

class DialogHost final : public Host {
public:
    // Session slots.
    bool browserAvailable = true;
    SessionKey key = 0;
    std::vector<SessionInstance> instances;
    SessionComparison comparison;
    bool aliasAccepted = true;
    std::vector<SessionKey> compared;  // every compareWithInstance argument
    std::vector<std::pair<SessionKey, std::u16string>> aliases;
    int sessionCalls = 0;

    // EQ preset slots.
    EqPresetContext context{3, 1, 1};
    bool presetAccepted = true;
    std::vector<std::u16string> saved, loaded;
    std::vector<RackEntry> rack;
    std::vector<std::int32_t> selectedNodes;

    bool hasParameter(ParamID) override { return false; }
    double parameterValue(ParamID) override { return 0.0; }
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
    bool isStageInRack(ParamID) override { return false; }
    void setStageInRack(ParamID, bool) override {}
    RackEntriesResult rackEntries(RackEntry* out, std::size_t capacity) override {
        for (std::size_t i = 0; i < rack.size() && i < capacity; ++i) out[i] = rack[i];
        return {rack.size(), true};
    }
    std::int32_t addRackStage(ParamID) override { return 0; }
    bool moveRackStage(std::int32_t, std::int32_t) override { return false; }
    bool setRackStageActive(std::int32_t, bool) override { return false; }
    bool removeRackStage(std::int32_t) override { return false; }
    bool selectRackStage(std::int32_t node) override {
        selectedNodes.push_back(node);
        return true;
    }
    std::int32_t eqCompareSlot() override { return 0; }
    bool selectEqCompareSlot(std::int32_t) override { return false; }
    bool hasComponentHandler() override { return true; }
    bool applyEqBands(const EqBandRecord*, std::size_t) override { return false; }
    bool beginEditGroup() override { return false; }
    void endEditGroup() override {}
    bool canStepEqHistory(bool) override { return false; }
    bool stepEqHistory(bool) override { return false; }
    EqPresetContext eqPresetContext() override { return context; }
    bool saveEqPreset(EqPresetContext, WideView path) override {
        saved.emplace_back(path);
        return presetAccepted;
    }
    bool loadEqPreset(EqPresetContext, WideView path) override {
        loaded.emplace_back(path);
        return presetAccepted;
    }
    bool isSessionBrowserAvailable() override { return browserAvailable; }
    SessionKey sessionKey() override {
        ++sessionCalls;
        return key;
    }
    std::vector<SessionInstance> sessionInstances(SessionKey k) override {
        ++sessionCalls;
        return k != 0 && k == key ? instances : std::vector<SessionInstance>{};
    }
    SessionComparison compareWithInstance(SessionKey other) override {
        ++sessionCalls;
        compared.push_back(other);
        return key != 0 && other != 0 && other != key ? comparison : SessionComparison{};
    }
    bool setSessionAlias(SessionKey k, WideView alias) override {
        ++sessionCalls;
        aliases.emplace_back(k, std::u16string(alias));
        if (!aliasAccepted) return false;
        for (auto& i : instances)
            if (i.key == k) i.alias = std::u16string(alias);
        return true;
    }
};

}  // namespace tavro::ui::testing
