#include "lattis/editor/editor_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lattis/controller/factory_presets.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

EditorModel::Engine EditorModel::engine(const ParameterValues& v) noexcept {
    if (on(v[model::kLiveDucking])) return live;
    return on(v[model::kMode]) ? kick : sync;
}

bool EditorModel::editableCurve(const ParameterValues& v) noexcept {
    switch (engine(v)) {
        case sync: return true;
        case kick: return on(v[model::kKickBehavior]);
        default: return false;
    }
}

bool EditorModel::multiPoint(const ParameterValues& v) noexcept {
    return on(v[model::kPatternEnabled]) && editableCurve(v);
}

float EditorModel::plain(const ParameterValues& v, int index) noexcept {
    return Parameters::plain(index, v[static_cast<std::size_t>(index)]);
}

DuckingEngine::SyncTiming EditorModel::timing(const ParameterValues& v) noexcept {
    vask::lattislab::PlainValues plainValues{};
    for (int i = 0; i < model::kCount; ++i) plainValues[static_cast<std::size_t>(i)] = plain(v, i);
    return vask::lattislab::ProcessorEngine::syncTiming(plainValues);
}

float EditorModel::cutAt(const ParameterValues& v, double phase) noexcept {
    if (!std::isfinite(phase)) return 0.0f;
    if (engine(v) == kick && !on(v[model::kKickBehavior])) {
        const double b = std::clamp(phase, 0.0, 1.0);
        return static_cast<float>(1.0 - (3.0 - 2.0 * b) * b * b);
    }
    return DuckingEngine::syncCurve(timing(v), phase);
}

int EditorModel::nodeAt(const ParameterValues& v, float x, float y) noexcept {
    const DuckingEngine::SyncTiming t = timing(v);
    const bool multi = multiPoint(v);
    const double scale = multi ? 1.0 : plain(v, model::kDepth) / 36.0;
    int found = -1;
    double best = 225.0;
    auto consider = [&](int node, double phase, double cut) {
        const double dx = x - (graphLeft + graphWidth * phase), dy = y - (graphTop + graphHeight * cut * scale);
        const double d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            found = node;
        }
    };
    if (multi) {
        for (int k = 0; k < t.pattern.count; ++k) {
            const auto& point = t.pattern.points[static_cast<std::size_t>(k)];
            consider(k, point.time, point.cut);
        }
    } else {
        consider(0, t.hold, t.invert ? 0.0 : 1.0);
        consider(1, t.returnAt, t.invert ? 1.0 : 0.0);
        if (t.nodeEnabled) consider(2, t.nodePosition, t.invert ? 1.0 - t.nodeDepth : t.nodeDepth);
    }
    return found;
}

bool sameValues(const ParameterValues& a, const ParameterValues& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

int matchingFactoryPreset(const ParameterValues& values) {
    // The frame asks for it twice a frame with values that seldom change:
    // the last answer is kept (the presets never change).
    thread_local ParameterValues lastValues{};
    thread_local int lastAnswer = -2;
    if (lastAnswer != -2 && std::memcmp(lastValues.data(), values.data(), sizeof(float) * values.size()) == 0)
        return lastAnswer;
    int answer = -1;
    for (int row = 0; row < lattiscompat::kFactoryPresetCount && answer < 0; ++row) {
        ParameterValues overlaid = values;
        if (lattiscompat::factoryPresetValues(row, overlaid) && sameValues(overlaid, values)) answer = row;
    }
    lastValues = values;
    lastAnswer = answer;
    return answer;
}

float parameterStep(int parameter, bool fine) noexcept {
    if (parameter < 0 || parameter >= model::kCount) return 0.0f;
    const auto& row = Parameters::list[static_cast<std::size_t>(parameter)];
    float step = std::max((row.max - row.min) / 100.0f, row.step);
    if (fine) step = std::max(step * 0.1f, row.step);
    return step;
}

bool dragTopologyMatches(const ParameterValues& before, const ParameterValues& after, int node) noexcept {
    const EditorModel::Engine engine = EditorModel::engine(before);
    if (engine != EditorModel::engine(after)) return false;
    if (engine == EditorModel::live) return node < 0;
    if (engine == EditorModel::kick) {
        const bool curve = on(before[model::kKickBehavior]);
        if (curve != on(after[model::kKickBehavior])) return false;
        if (!curve) return node < 0;
    }
    const bool pattern = on(before[model::kPatternEnabled]);
    if (pattern != on(after[model::kPatternEnabled])) return false;
    if (pattern) {
        if (!std::isfinite(before[model::kPatternCount]) || !std::isfinite(after[model::kPatternCount])) return false;
        const int was = static_cast<int>(EditorModel::plain(before, model::kPatternCount));
        const int now = static_cast<int>(EditorModel::plain(after, model::kPatternCount));
        return now >= 2 && now <= 12 && was == now && node < now;
    }
    if (node <= 1) return true;
    if (node == 2) return EditorModel::timing(before).nodeEnabled && EditorModel::timing(after).nodeEnabled;
    return false;
}

}  // namespace vask::lattiseditor
