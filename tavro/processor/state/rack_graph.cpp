#include "tavro/processor/state/rack_graph.h"

#include <cstring>
#include <bit>

#include "foundation/byte_io.h"

namespace tavro::params {

std::size_t rackGraphValueCount(std::uint32_t version) noexcept {
    static constexpr std::size_t kCounts[] = {0, 363, 435, 483, 435, 486, 487, 583, 584, 609, 633, 657};
    return version >= 1 && version <= 11 ? kCounts[version] : 0;
}

}  // namespace tavro::params

namespace tavro::vst3 {
namespace {

using vask::core::loadU16;
using vask::core::loadU32;
using vask::core::loadU64;

constexpr char kGraphMagic[7] = {'V', 'T', 'X', 'G', 'R', 'P', 'H'};
constexpr std::size_t kMinNodeSize = 22;  // bytes a node needs at least (id, kind, bypass, two doubles)
constexpr std::size_t kGraphLinearResolution = 485;
constexpr auto kEqKind = static_cast<std::int32_t>(params::StageKind::Eq);

bool carried(std::int32_t kind, std::size_t dense) noexcept {
    const params::ParameterId id = params::idAt(dense);
    return params::stageOwns(static_cast<std::uint32_t>(kind), id) &&
           id != params::stageEnableIds[static_cast<std::size_t>(kind)];
}

bool differsFromDefault(const dsp::RackStageSettings& s, std::size_t first, std::size_t last) noexcept {
    for (std::size_t i = first; i <= last; ++i)
        if (s.values[i] != params::defaultNormalized(params::idAt(i))) return true;
    return false;
}

bool anyNonZero(const dsp::RackStageSettings& s, std::size_t first, std::size_t last) noexcept {
    for (std::size_t i = first; i <= last; ++i)
        if (s.values[i] != 0.0) return true;
    return false;
}

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    const std::uint8_t* take(std::size_t n) noexcept {
        if (bytes_.size() - pos_ < n) return nullptr;
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }
    bool done() const noexcept { return pos_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A double of the blob into the node: within 0..1, snapped.
bool readValue(Cursor& in, dsp::RackStageSettings& node, std::size_t dense) {
    const std::uint8_t* p = in.take(8);
    if (!p) return false;
    const double v = std::bit_cast<double>(loadU64(p));
    if (!(v >= 0.0 && v <= 1.0)) return false;
    node.values[dense] = params::snapNormalized(params::idAt(dense), v);
    return true;
}

using vask::core::appendF64;
using vask::core::appendU32;

}  // namespace

const dsp::RackStageSettings* RackGraph::find(std::int32_t nodeId) const noexcept {
    for (const dsp::RackStageSettings& s : nodes)
        if (s.nodeId == nodeId) return &s;
    return nullptr;
}

std::optional<RackGraph> readRackGraph(std::span<const std::uint8_t> blob) {
    if (blob.size() < kRackGraphHeaderSize || blob.size() > kMaxRackGraphBlobSize) return std::nullopt;
    if (std::memcmp(blob.data(), kGraphMagic, sizeof kGraphMagic) != 0) return std::nullopt;
    const std::uint8_t version = blob[7];
    const std::size_t count = params::rackGraphValueCount(version);
    if (count == 0) return std::nullopt;
    const std::uint32_t nextNodeId = loadU32(blob.data() + 8);
    const std::uint16_t homeMask = loadU16(blob.data() + 12);
    const std::uint32_t nodeCount = loadU32(blob.data() + 14);
    if (nextNodeId < kFirstExtraNodeId || nextNodeId > kMaxNextNodeId) return std::nullopt;
    if (homeMask >= (1u << params::kStageKindCount)) return std::nullopt;
    if (nodeCount > kMaxRackGraphNodes || nodeCount >= nextNodeId ||
        nodeCount > (blob.size() - kRackGraphHeaderSize) / kMinNodeSize)
        return std::nullopt;

    RackGraph graph;
    graph.homeMask = homeMask;
    graph.nextNodeId = nextNodeId;
    graph.nodes.reserve(nodeCount);
    Cursor in(blob.subspan(kRackGraphHeaderSize));
    for (std::uint32_t n = 0; n < nodeCount; ++n) {
        const std::uint8_t* head = in.take(6);
        if (!head) return std::nullopt;
        const std::uint32_t id = loadU32(head);
        const std::uint8_t kind = head[4];
        const std::uint8_t bypassed = head[5];
        if (id < 1 || id >= nextNodeId || kind >= params::kStageKindCount || bypassed > 1) return std::nullopt;
        if (id < kFirstExtraNodeId && id != kind + 1u) return std::nullopt;
        if ((homeMask & (1u << kind)) == 0) return std::nullopt;
        if (graph.find(static_cast<std::int32_t>(id))) return std::nullopt;

        dsp::RackStageSettings node;
        node.nodeId = static_cast<std::int32_t>(id);
        node.kind = kind;
        node.bypassed = bypassed != 0;
        node.values[static_cast<std::size_t>(params::indexOf(params::stageEnableIds[kind]))] = bypassed ? 0.0 : 1.0;
        for (std::size_t i = 0; i < count; ++i)
            if (carried(kind, i) && !readValue(in, node, i)) return std::nullopt;
        if (version == 4 && kind == kEqKind && !readValue(in, node, kGraphLinearResolution)) return std::nullopt;
        graph.nodes.push_back(node);
    }
    if (!in.done()) return std::nullopt;
    return graph;
}

std::uint8_t rackGraphVersionFor(const RackGraph& graph) noexcept {
    using Test = bool (*)(const dsp::RackStageSettings&);
    const auto anyEq = [&graph](Test test) {
        for (const dsp::RackStageSettings& s : graph.nodes)
            if (s.kind == kEqKind && test(s)) return true;
        return false;
    };
    const Test allPass = [](const dsp::RackStageSettings& s) { return anyNonZero(s, 633, 656); };
    const Test skirt = [](const dsp::RackStageSettings& s) { return differsFromDefault(s, 609, 632); };
    const Test spectral = [](const dsp::RackStageSettings& s) { return anyNonZero(s, 584, 608); };
    const Test natural = [](const dsp::RackStageSettings& s) { return s.values[583] != 0.0; };
    const Test slots16 = [](const dsp::RackStageSettings& s) { return differsFromDefault(s, 487, 582); };
    const Test character = [](const dsp::RackStageSettings& s) { return s.values[486] != 0.0; };
    const Test gainScale = [](const dsp::RackStageSettings& s) { return differsFromDefault(s, 483, 484); };
    const Test resolution = [](const dsp::RackStageSettings& s) { return s.values[kGraphLinearResolution] != 0.5; };
    const Test slots14 = [](const dsp::RackStageSettings& s) { return differsFromDefault(s, 435, 482); };
    const Test slots11 = [](const dsp::RackStageSettings& s) { return differsFromDefault(s, 363, 434); };

    if (anyEq(allPass)) return 11;
    if (anyEq(skirt)) return 10;
    if (anyEq(spectral)) return 9;
    if (anyEq(natural)) return 8;
    if (anyEq(slots16)) return 7;
    if (anyEq(character)) return 6;
    const bool res = anyEq(resolution);
    const bool s14 = anyEq(slots14);
    if (anyEq(gainScale) || (res && s14)) return 5;
    if (res) return 4;
    if (s14) return 3;
    if (anyEq(slots11)) return 2;
    return 1;
}

std::vector<std::uint8_t> writeRackGraph(const RackGraph& graph) {
    const std::uint8_t version = rackGraphVersionFor(graph);
    const std::size_t count = params::rackGraphValueCount(version);
    std::vector<std::uint8_t> out(kGraphMagic, kGraphMagic + sizeof kGraphMagic);
    out.push_back(version);
    appendU32(out, graph.nextNodeId);
    out.push_back(static_cast<std::uint8_t>(graph.homeMask));
    out.push_back(static_cast<std::uint8_t>(graph.homeMask >> 8));
    appendU32(out, static_cast<std::uint32_t>(graph.nodes.size()));
    for (const dsp::RackStageSettings& s : graph.nodes) {
        appendU32(out, static_cast<std::uint32_t>(s.nodeId));
        out.push_back(static_cast<std::uint8_t>(s.kind));
        out.push_back(s.bypassed ? 1 : 0);
        if (s.kind < 0 || static_cast<std::size_t>(s.kind) >= params::kStageKindCount) continue;
        for (std::size_t i = 0; i < count; ++i)
            if (carried(s.kind, i)) appendF64(out, s.values[i]);
        if (version == 4 && s.kind == kEqKind) appendF64(out, s.values[kGraphLinearResolution]);
    }
    return out;
}

}  // namespace tavro::vst3
