#include "orblen/engine/parameter_specs.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

namespace {

struct Builder {
    std::vector<ParameterSpec> specs;

    void addFloat(std::string id, std::string name, RangeRecord range, const char* unit) {
        ParameterSpec s;
        s.id = std::move(id);
        s.name = std::move(name);
        s.kind = ParameterKind::Float;
        s.range = range;
        s.label = trimUnit(unit);
        specs.push_back(std::move(s));
    }
    template <std::size_t N>
    void addChoice(std::string id, std::string name, const std::array<const char*, N>& items, int count, int def) {
        ParameterSpec s;
        s.id = std::move(id);
        s.name = std::move(name);
        s.kind = ParameterKind::Choice;
        s.range = {0.0f, static_cast<float>(count - 1), static_cast<float>(def), 1.0f, 0.0f};
        s.choices = items.data();
        s.choiceCount = count;
        specs.push_back(std::move(s));
    }
    void addSwitch(std::string id, std::string name, bool def) {
        ParameterSpec s;
        s.id = std::move(id);
        s.name = std::move(name);
        s.kind = ParameterKind::Switch;
        s.range = {0.0f, 1.0f, def ? 1.0f : 0.0f, 1.0f, 0.0f};
        specs.push_back(std::move(s));
    }
};

void addLaneCurveAndEnvelope(Builder& b, const std::string& prefix, const std::string& laneName) {
    b.addChoice(prefix + "curve", laneName + " Curve", curveChoices, 2, 0);
    b.addChoice(prefix + "interp", laneName + " Curve Interpolation", interpolationChoices, 2, 0);
    for (int n = 1; n <= kCurveSteps; ++n)
        b.addFloat(prefix + "step_" + std::to_string(n), laneName + " Curve Step " + std::to_string(n),
                   {0.0f, 1.0f, defaultCurve[static_cast<std::size_t>(n - 1)], 0.001f, 0.0f}, "");
    b.addChoice(prefix + "env_source", laneName + " Envelope Source", envelopeSourceChoices, 3, 0);
    b.addFloat(prefix + "env_amount", laneName + " Envelope Amount", {-100.0f, 100.0f, 0.0f, 0.1f, 0.0f}, "%");
    b.addFloat(prefix + "env_attack", laneName + " Envelope Attack", {1.0f, 200.0f, 15.0f, 0.1f, 25.0f}, "ms");
    b.addFloat(prefix + "env_release", laneName + " Envelope Release", {10.0f, 1000.0f, 120.0f, 1.0f, 150.0f}, "ms");
}

void addModuleParameters(Builder& b, int module, const std::string& prefix, const std::string& laneName) {
    const ModuleInfo& info = moduleTable[static_cast<std::size_t>(module)];
    for (int k = 0; k < 4; ++k) {
        const char* paramName = info.parameterNames[static_cast<std::size_t>(k)];
        if (paramName[0] == '\0') continue;
        b.addFloat(prefix + parameterKeys[static_cast<std::size_t>(k)], laneName + " " + paramName,
                   moduleRanges[static_cast<std::size_t>(module)][static_cast<std::size_t>(k)],
                   info.units[static_cast<std::size_t>(k)]);
    }
    if (info.modeCount > 0) b.addChoice(prefix + "mode", laneName + " Type", info.modeNames, info.modeCount, 0);
    b.addFloat(prefix + "depth", laneName + " Orblen", {0.0f, 100.0f, 0.0f, 0.1f, 0.0f}, "%");
}

std::vector<ParameterSpec> buildSpecs() {
    Builder b;
    b.specs.reserve(kParameterCount);
    // Globals.
    b.addChoice("clock", "Clock", clockChoices, 5, 0);
    b.addChoice("cycle", "Cycle", cycleChoices, 6, 4);
    b.addFloat("rate", "Free Rate", {0.02f, 20.0f, 1.0f, 0.01f, 2.0f}, "Hz");
    b.addFloat("mix", "Output Mix", {0.0f, 100.0f, 100.0f, 0.1f, 0.0f}, "%");
    b.addFloat("trim", "Output Trim", {-24.0f, 12.0f, 0.0f, 0.1f, 0.0f}, "dB");
    b.addSwitch("bypass", "Bypass", false);
    // Module main parameters.
    for (int m = 0; m < kModuleCount; ++m) {
        const ModuleInfo& info = moduleTable[static_cast<std::size_t>(m)];
        const std::string prefix = std::string(info.id) + "_";
        b.addSwitch(prefix + "on", std::string(info.name) + " On", false);
        addModuleParameters(b, m, prefix, info.name);
    }
    // Global curve and trigger.
    for (int n = 1; n <= kCurveSteps; ++n)
        b.addFloat("step_" + std::to_string(n), "Curve Step " + std::to_string(n),
                   {0.0f, 1.0f, defaultCurve[static_cast<std::size_t>(n - 1)], 0.001f, 0.0f}, "");
    b.addFloat("trigger_threshold", "Audio Trigger Threshold", {-60.0f, 0.0f, -24.0f, 0.1f, 0.0f}, "dB");
    b.addFloat("trigger_hold", "Audio Trigger Hold", {10.0f, 500.0f, 70.0f, 1.0f, 85.0f}, "ms");
    b.addChoice("curve_interp", "Shared Curve Interpolation", interpolationChoices, 2, 0);
    // Bands and lanes.
    for (int m = 0; m < kModuleCount; ++m) {
        const ModuleInfo& info = moduleTable[static_cast<std::size_t>(m)];
        const std::string id = info.id;
        const std::string name = info.name;
        b.addSwitch(id + "_multiband", name + " Multiband", false);
        b.addFloat(id + "_cross_low", name + " Low Crossover", {40.0f, 1000.0f, 180.0f, 1.0f, 180.0f}, "Hz");
        b.addFloat(id + "_cross_high", name + " High Crossover", {1000.0f, 16000.0f, 3200.0f, 1.0f, 3200.0f}, "Hz");
        for (int band = -1; band <= 2; ++band) {
            const std::string laneName = name + bandSuffixes[static_cast<std::size_t>(band + 1)];
            const std::string prefix =
                band < 0 ? id + "_" : id + "_" + bandPrefixes[static_cast<std::size_t>(band)];
            if (band >= 0) {
                b.addSwitch(prefix + "enabled", laneName + " On", true);
                addModuleParameters(b, m, prefix, laneName);
            }
            addLaneCurveAndEnvelope(b, prefix, laneName);
        }
    }
    return std::move(b.specs);
}

}  // namespace

std::string trimUnit(const char* unit) {
    std::string s = unit ? unit : "";
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

const std::vector<ParameterSpec>& parameterSpecs() {
    static const std::vector<ParameterSpec> specs = buildSpecs();
    return specs;
}

double toNormalised(const ParameterSpec& spec, double plain) {
    const double lo = spec.range.minimum;
    const double hi = spec.range.maximum;
    if (!(hi > lo)) return 0.0;
    const double p = std::clamp((plain - lo) / (hi - lo), 0.0, 1.0);
    const double skew = spec.kind == ParameterKind::Float ? skewFactorFor(spec.range.minimum, spec.range.maximum,
                                                                          spec.range.skewCentre)
                                                          : 1.0;
    return skew == 1.0 || p <= 0.0 ? p : std::pow(p, skew);
}

double fromNormalised(const ParameterSpec& spec, double normalised) {
    const double lo = spec.range.minimum;
    const double hi = spec.range.maximum;
    double p = std::clamp(normalised, 0.0, 1.0);
    const double skew = spec.kind == ParameterKind::Float ? skewFactorFor(spec.range.minimum, spec.range.maximum,
                                                                          spec.range.skewCentre)
                                                          : 1.0;
    if (skew != 1.0 && p > 0.0) p = std::exp(std::log(p) / skew);
    return lo + (hi - lo) * p;
}

}  // namespace vask::orblen
