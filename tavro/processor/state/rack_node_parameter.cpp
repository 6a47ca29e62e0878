#include "tavro/processor/state/rack_node_parameter.h"

#include <cstdint>

namespace tavro::vst3 {

NodeParameterWrite setNodeParameter(std::span<dsp::RackStageSettings> entries, params::RackParameterKey key,
                                    double normalized) noexcept {
    if (key == -1 || !(normalized >= 0.0 && normalized <= 1.0)) return {};
    const auto id = static_cast<params::ParameterId>(static_cast<std::uint32_t>(key) & 0x3FFu);
    const bool extraNode = (static_cast<std::uint32_t>(key) & (1u << 30)) != 0;
    if (!extraNode && static_cast<params::ParameterId>(key) != id) return {};
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return {};

    for (dsp::RackStageSettings& entry : entries) {
        // parameterKey is -1 unless the kind owns the id and the node id fits
        // the kind (home node kind + 1, extra node 12..0xFFFFF).
        if (entry.parameterKey(id) != key) continue;
        double value = params::snapNormalized(id, normalized);
        if (entry.kind >= 0 && static_cast<std::size_t>(entry.kind) < params::kStageKindCount &&
            params::stageEnableIds[static_cast<std::size_t>(entry.kind)] == id) {
            value = value != 0.0 ? 1.0 : 0.0;
            entry.bypassed = value == 0.0;
        }
        entry.values[static_cast<std::size_t>(dense)] = value;
        return {true, dense};
    }
    return {};
}

}  // namespace tavro::vst3
