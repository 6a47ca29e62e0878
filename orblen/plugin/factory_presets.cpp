// The twelve factory presets: every parameter back to its default, then a
// few settings, and for one preset a module order.
#include <vector>

#include "orblen/plugin/orblen_processor.h"
#include "orblen/plugin/state_write_guard.h"

namespace vask::orblen {

namespace {

struct Setting {
    const char* id;
    float value;
};

struct Preset {
    const char* name;
    std::vector<std::pair<int, float>> onAndDepth;  // module index, depth %
    std::vector<Setting> settings;
    bool timeFirst = false;
};

const std::vector<Preset>& presets() {
    static const std::vector<Preset> table = [] {
        using namespace module_index;
        std::vector<Preset> p;
        p.push_back({"Initialize", {}, {}});
        p.push_back({"Room Bloom", {{kReverb, 28}}, {{"reverb_a", 42}, {"reverb_b", 70}}});
        p.push_back({"Dub Ping-Pong", {{kDelay, 18}}, {{"delay_mode", 3}, {"delay_c", 58}, {"cycle", 2}}});
        p.push_back({"Stereo Drift", {{kWidth, 50}, {kPan, 42}},
                     {{"width_a", 118}, {"width_b", 120}, {"clock", 2}, {"rate", 0.32f}}});
        p.push_back({"Rhythm Gate", {{kVolume, 100}},
                     {{"cycle", 3}, {"step_1", 1}, {"step_2", 1}, {"step_3", 1}, {"step_4", 0}, {"step_5", 0},
                      {"step_6", 0}, {"step_7", 1}, {"step_8", 1}, {"step_9", 1}, {"step_10", 0}, {"step_11", 1},
                      {"step_12", 1}, {"step_13", 0}, {"step_14", 0}, {"step_15", 0}, {"step_16", 0}}});
        p.push_back({"Liquid Circuit", {{kFilter, 54}, {kMod, 46}},
                     {{"filter_a", 1400}, {"filter_b", 3.5f}, {"mod_mode", 2}}});
        p.push_back({"Signal Fray", {{kDrive, 30}, {kCrush, 20}, {kNoise, 30}},
                     {{"drive_a", 14}, {"crush_a", 7}, {"noise_mode", 1}}});
        p.push_back({"Reverse Bloom", {{kTime, 25}, {kReverb, 22}}, {{"time_mode", 2}, {"time_b", 280}}, true});
        p.push_back({"Band Sweep", {{kFilter, 0}},
                     {{"filter_multiband", 1}, {"filter_cross_low", 180}, {"filter_cross_high", 3600},
                      {"filter_low_enabled", 0}, {"filter_mid_a", 900}, {"filter_mid_b", 1.8f},
                      {"filter_mid_depth", 40}, {"filter_mid_curve", 1}, {"filter_mid_env_source", 1},
                      {"filter_mid_env_amount", 35}, {"filter_high_mode", 1}, {"filter_high_a", 2800},
                      {"filter_mid_step_1", 1}, {"filter_mid_step_2", 0.96f}, {"filter_mid_step_3", 0.85f},
                      {"filter_mid_step_4", 0.69f}, {"filter_mid_step_5", 0.5f}, {"filter_mid_step_6", 0.31f},
                      {"filter_mid_step_7", 0.15f}, {"filter_mid_step_8", 0.04f}, {"filter_mid_step_9", 0},
                      {"filter_mid_step_10", 0.04f}, {"filter_mid_step_11", 0.15f}, {"filter_mid_step_12", 0.31f},
                      {"filter_mid_step_13", 0.5f}, {"filter_mid_step_14", 0.69f}, {"filter_mid_step_15", 0.85f},
                      {"filter_mid_step_16", 0.96f}}});
        p.push_back({"Formant Down", {{kTime, 0}}, {{"time_a", 78}, {"time_d", -6}}});
        p.push_back({"Key Pulse", {{kVolume, 90}},
                     {{"volume_env_source", 2}, {"volume_env_amount", -55}, {"clock", 3}, {"cycle", 2}}});
        p.push_back({"Signal Check (-12 dB)", {{kVolume, 0}}, {{"volume_a", -12}}});
        return p;
    }();
    return table;
}

}  // namespace

const char* OrblenProcessor::factoryPresetName(int index) {
    if (index < 0 || index >= kFactoryPresetCount) return "";
    return presets()[static_cast<std::size_t>(index)].name;
}

void OrblenProcessor::setParameterWithGesture(const juce::String& id, float plainValue) {
    auto* parameter = parameters_.getParameter(id);
    if (parameter == nullptr) return;
    const float normalised = parameter->convertTo0to1(plainValue);
    if (normalised == parameter->getValue()) return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

void OrblenProcessor::setModuleOnAndDepth(int module, float depthPercent) {
    if (module < 0 || module >= kModuleCount) return;
    const juce::String id(moduleTable[static_cast<std::size_t>(module)].id);
    setParameterWithGesture(id + "_on", 1.0f);
    setParameterWithGesture(id + "_depth", depthPercent);
}

bool OrblenProcessor::loadFactoryPreset(int index) {
    try {
        return loadFactoryPresetChecked(index);
    } catch (...) {
        return false;
    }
}

bool OrblenProcessor::loadFactoryPresetChecked(int index) {
    if (index < 0 || index >= kFactoryPresetCount) return false;
    const Preset& preset = presets()[static_cast<std::size_t>(index)];
    StateWriteGuard write(*this);
    if (!write.started()) {
        engine_.order().setBusyFlag(true);
        return false;
    }
    // An editor action: it does not wait for a busy word.
    OrderBusyGuard busy(engine_.order());
    if (!busy.owner()) {
        engine_.order().setBusyFlag(true);
        return false;
    }
    ModuleOrderArray order = identityOrder();
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            setParameterWithGesture(ranged->paramID, ranged->convertFrom0to1(ranged->getDefaultValue()));
    for (const auto& [module, depth] : preset.onAndDepth) setModuleOnAndDepth(module, depth);
    for (const Setting& s : preset.settings) setParameterWithGesture(s.id, s.value);
    if (preset.timeFirst) order = {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    std::uint32_t rank = 0;
    encodeOrder(order, rank);
    const OrderWord previous = busy.previous();
    busy.commit(previous.queueMode() ? OrderWord::make(previous.sounding(), rank, false, true)
                                     : OrderWord::make(rank, rank, false, false));
    engine_.order().setBusyFlag(false);
    notifyNonParameterState();
    return true;
}

}  // namespace vask::orblen
