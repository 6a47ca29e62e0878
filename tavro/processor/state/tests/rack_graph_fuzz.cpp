// Fuzz target over the rack graph blob reader: any bytes are refused or
// give a graph within every limit whose blob, written back, reads as the
// same graph and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tavro/processor/state/rack_graph.h"

using namespace tavro::vst3;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::optional<RackGraph> graph = readRackGraph(std::span<const std::uint8_t>(bytes, size));
    if (!graph) return 0;
    require(graph->nodes.size() <= kMaxRackGraphNodes);
    require(graph->nextNodeId >= kFirstExtraNodeId && graph->nextNodeId <= kMaxNextNodeId);
    for (const auto& node : graph->nodes) {
        require(node.nodeId >= 1 && static_cast<std::uint32_t>(node.nodeId) < graph->nextNodeId);
        for (double v : node.values) require(v >= 0.0 && v <= 1.0);
    }
    const std::vector<std::uint8_t> blob = writeRackGraph(*graph);
    const std::optional<RackGraph> again = readRackGraph(blob);
    require(again.has_value() && again->nodes.size() == graph->nodes.size());
    for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
        require(again->nodes[i].nodeId == graph->nodes[i].nodeId);
        require(again->nodes[i].bypassed == graph->nodes[i].bypassed);
        require(again->nodes[i].values == graph->nodes[i].values);
    }
    require(writeRackGraph(*again) == blob);
    return 0;
}
