#pragma once
// The rack graph: the ordered list of rack node settings (processing order,
// at most 32 nodes) with the set of stage kinds in use and the next free
// extra node id; and its byte form "VTXGRPH", which the controller sends to
// the processor and the processor state chunk embeds.
//
// Blob layout (little-endian): "VTXGRPH", version byte 1..11, uint32
// nextNodeId, uint16 homeMask, uint32 node count, then per node: uint32 id,
// uint8 kind, uint8 bypassed, and one double per dense index below the
// version's value count that the kind owns (its enable value excepted, the
// bypass byte carries it); version 4 EQ nodes add "EQ Linear Resolution".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/state/rack_node_parameter.h"

namespace tavro::params {
// Parameters a graph blob of `version` carries (dense 0..count-1); 0 for a
// version that does not exist.
std::size_t rackGraphValueCount(std::uint32_t version) noexcept;
}  // namespace tavro::params

namespace tavro::vst3 {

inline constexpr std::size_t kMaxRackGraphNodes = 32;
inline constexpr std::size_t kRackGraphHeaderSize = 18;
inline constexpr std::size_t kMaxRackGraphBlobSize = 163840;
inline constexpr std::uint32_t kFirstExtraNodeId = 12;
inline constexpr std::uint32_t kMaxNextNodeId = 1048576;

struct RackGraph {
    std::vector<dsp::RackStageSettings> nodes;  // processing order
    std::uint16_t homeMask = 0;                 // one bit per stage kind the rack may hold
    std::uint32_t nextNodeId = kFirstExtraNodeId;

    const dsp::RackStageSettings* find(std::int32_t nodeId) const noexcept;
    // The keyed value write of rack_node_parameter.h on this graph's nodes.
    NodeParameterWrite setNodeParameter(params::RackParameterKey key, double normalized) noexcept {
        return vst3::setNodeParameter(nodes, key, normalized);
    }
};

// The whole blob or nothing: every limit checked, values snapped to their
// grids, parameters beyond the version's count at their defaults.
std::optional<RackGraph> readRackGraph(std::span<const std::uint8_t> blob);
// The lowest version that carries every value in use; values written as held.
std::uint8_t rackGraphVersionFor(const RackGraph& graph) noexcept;
std::vector<std::uint8_t> writeRackGraph(const RackGraph& graph);

}  // namespace tavro::vst3
