// The entry lists of the context menus and the curve node rule.
#include "lattis/editor/context_menus.h"

#include <algorithm>
#include <cmath>

#include "lattis/editor/editor_model.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiscontext {

std::string primaryLabel(int id, int engineKind) {
    switch (id) {
        case 0: return "Use SYNC host-cycle mode";
        case 1: return "Use KICK audio-trigger mode";
        case 2: return "Use LIVE level-following mode";
        case 3: return engineKind == 2 ? "Choose LIVE detector..." : "Use editable KICK curve";
        case 4: return "Use KICK Follow";
        case 5: return "Show input routing guide...";
        case 6: return engineKind == 2 ? "Choose history span..." : "Envelope options...";
        case 7: return "Grid options...";
        case 8: return "Choose segment shape...";
        case 9: return "Undo last edit";
        case 10: return "Redo last edit";
        case 14: return "Explain measured gain...";
        case 50: return "Choose factory preset...";
        case 51: return "Select comparison A";
        case 52: return "Select comparison B";
        case 53: return "Copy active comparison to other slot";
        case 54: return "Open appearance and settings...";
        case 55: return "Recall previous factory preset";
        case 56: return "Recall next factory preset";
        default: return "Show control help...";
    }
}

std::vector<Item> knob(const std::string& name, const std::string& value, bool liveDepth) {
    std::vector<Item> items{{"Reset " + name + " to default", resetKnob, true},
                            {"Decrease " + name, decrease, true},
                            {"Increase " + name, increase, true},
                            {"Fine decrease", fineDecrease, true},
                            {"Fine increase", fineIncrease, true},
                            {name + ": " + value + " (current)", help, false}};
    if (liveDepth) {
        items.push_back({"Amplitude amount (percent, not dB)", help, false});
        items.push_back({"0% unchanged / 100% full automatic ducking", help, false});
    }
    return items;
}

std::vector<Item> curve(bool multiPoint, int node, int count, bool recoveryNode) {
    if (multiPoint) {
        if (node < 0) return {{"Insert point on curve here", insertNode, count <= 11}, {"About envelope editing...", help, true}};
        const bool outgoing = node < count - 1;
        return {{"Segment: Step", segmentStep, outgoing},
                {"Segment: Linear", segmentLinear, outgoing},
                {"Segment: Smooth", segmentSmooth, outgoing},
                {"Remove this point", removeNode, node > 0 && node < count - 1 && count > 2},
                {"About envelope editing...", help, true}};
    }
    std::vector<Item> items;
    if (node == 2) items.push_back({"Remove recovery node", removeNode, recoveryNode});
    else items.push_back({"Insert recovery node on curve here", insertNode, node < 0 && !recoveryNode});
    items.push_back({"Single envelope supports one recovery node", help, false});
    items.push_back({"About envelope editing...", help, true});
    return items;
}

std::vector<Item> history(bool sessionInterface) {
    return {{"History display...", historyPanel, sessionInterface},
            {"Show input routing guide...", targetAction, true},
            {"About recorded history...", help, true}};
}

}  // namespace vask::lattiscontext

namespace vask::lattisnodes {

namespace model = vask::lattislab::model;
using vask::lattiseditor::EditorModel;
using vask::lattislab::Parameters;

namespace {

void set(lattiseditor::ParameterValues& v, int index, float plain) {
    v[static_cast<std::size_t>(index)] = Parameters::normalized(index, plain);
}

}  // namespace

Result edit(const lattiseditor::ParameterValues& values, bool existing, int node, double phase) {
    Result result;
    result.values = values;
    const EditorModel::Engine engine = EditorModel::engine(values);
    if (engine == EditorModel::live || !std::isfinite(phase)) return result;
    if (engine == EditorModel::kick && !lattiseditor::on(values[model::kKickBehavior])) return result;
    const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
    auto& v = result.values;

    if (lattiseditor::on(values[model::kPatternEnabled])) {
        MultipointEnvelope::Pattern pattern = timing.pattern;
        const int n = pattern.count;
        auto& points = pattern.points;
        if (existing) {
            if (n < 3 || node < 1 || node >= n - 1) return result;
            std::copy(points.begin() + node + 1, points.begin() + n, points.begin() + node);
            pattern.count = n - 1;
            result.selected = std::min(node, n - 2);
        } else {
            if (n > 11 || node >= 0 || !(phase > 0 && phase < 1)) return result;
            int i = 1;
            if (n > 2) {
                while (i < n - 1 && points[static_cast<std::size_t>(i)].time < phase) ++i;
            }
            if (!(phase > points[static_cast<std::size_t>(i - 1)].time + 0.0011 &&
                  phase < points[static_cast<std::size_t>(i)].time - 0.0011))
                return result;
            const MultipointEnvelope::Point added{static_cast<float>(phase), EditorModel::cutAt(values, phase),
                                                 MultipointEnvelope::kSmooth};
            std::copy_backward(points.begin() + i, points.begin() + n, points.begin() + n + 1);
            points[static_cast<std::size_t>(i)] = added;
            pattern.count = n + 1;
            result.selected = i;
        }
        set(v, model::kPatternCount, static_cast<float>(pattern.count));
        for (int k = 0; k < pattern.count; ++k) {
            const auto& point = points[static_cast<std::size_t>(k)];
            const int base = model::kPatternFirstPoint + 3 * k;
            set(v, base, 100.0f * point.time);
            set(v, base + 1, 100.0f * point.cut);
            set(v, base + 2, static_cast<float>(point.segment));
        }
    } else if (existing) {
        if (node != 2 || !timing.nodeEnabled) return result;
        set(v, model::kSyncNodeEnabled, 0.0f);
    } else {
        if (node >= 0 || timing.nodeEnabled || !(timing.hold < timing.returnAt)) return result;
        const double r = (phase - timing.hold) / (timing.returnAt - timing.hold);
        if (!(r >= 0.05 && r <= 0.95)) return result;
        const double cut = EditorModel::cutAt(values, phase);
        set(v, model::kCustomShape, 1.0f);
        set(v, model::kSyncInvert, timing.invert ? 1.0f : 0.0f);
        set(v, model::kSyncHold, static_cast<float>(100.0 * timing.hold));
        set(v, model::kSyncReturn, static_cast<float>(100.0 * timing.returnAt));
        set(v, model::kSyncNodeEnabled, 1.0f);
        set(v, model::kSyncNodePosition, static_cast<float>(100.0 * r));
        set(v, model::kSyncNodeDepth, static_cast<float>(100.0 * (timing.invert ? 1.0 - cut : cut)));
        result.selected = 2;
    }
    result.changed = !lattiseditor::sameValues(v, values);
    if (!result.changed) result.selected = -1;
    return result;
}

}  // namespace vask::lattisnodes
