#include "lattis/editor/editor_model.h"

#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;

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
    return vask::lattislab::Parameters::plain(index, v[static_cast<std::size_t>(index)]);
}

DuckingEngine::SyncTiming EditorModel::timing(const ParameterValues& v) noexcept {
    vask::lattislab::PlainValues plainValues{};
    for (int i = 0; i < model::kCount; ++i) plainValues[static_cast<std::size_t>(i)] = plain(v, i);
    return vask::lattislab::ProcessorEngine::syncTiming(plainValues);
}

float EditorModel::cutAt(const ParameterValues& v, double phase) noexcept {
    return DuckingEngine::syncCurve(timing(v), phase);
}

}  // namespace vask::lattiseditor
