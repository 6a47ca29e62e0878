// Writes the seed corpora of the rack graph and state chunk fuzz targets:
//   tavro_state_corpus_maker <rack_graph_corpus dir> <processor_state_corpus dir> [<state file>]
// Seeds: blobs of every graph version, chunks of the versions that open a
// new section, and a few just-refused variants. The optional state file is
// the component state plugin-check restores into TAVRO: settings off their
// defaults and a rack (home EQ, home Noise Reduction with a learned
// profile, an extra Gate, home Glue) whose home nodes agree with the values.
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <utility>

#include "state_fixtures.h"
#include "tavro/processor/state/processor_state.h"

using namespace tavro::vst3;
namespace fx = tavro::vst3::fixtures;
using tavro::params::StageKind;

namespace {

void save(const std::string& dir, const std::string& name, const fx::Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

tavro::params::ParameterId idNamed(const char* name) {
    for (std::size_t i = 0; i < tavro::params::kParameterCount; ++i) {
        const tavro::params::ParameterId id = tavro::params::idAt(i);
        const char* fixed = tavro::params::fixedParameterName(id);
        if (fixed && std::string(fixed) == name) return id;
    }
    std::fprintf(stderr, "no parameter %s\n", name);
    std::exit(2);
}

fx::Bytes pluginCheckState() {
    using namespace tavro::params;
    ParameterValues v = defaultValues();
    auto set = [&](ParameterId id, double plain) { v[static_cast<std::size_t>(indexOf(id))] = snapNormalized(id, toNormalized(id, plain)); };
    set(idNamed("Final Trim"), -3.0);
    set(idNamed("Input Trim"), 4.0);
    set(idNamed("Glue Enable"), 1.0);
    set(idNamed("Glue Threshold"), -24.0);
    set(idNamed("Gate Enable"), 1.0);
    set(idNamed("Noise Reduction Enable"), 1.0);
    set(idNamed("Noise Reduction Amount"), 60.0);
    set(static_cast<ParameterId>(bandParameterId(0, 0)), 1.0);  // Band 1 Enable
    set(static_cast<ParameterId>(bandParameterId(0, 3)), 250.0);
    set(static_cast<ParameterId>(bandParameterId(0, 4)), 4.5);
    set(idNamed("Output Limiter Enable"), 1.0);

    RackGraph graph;
    graph.homeMask = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7);
    graph.nextNodeId = 13;
    for (auto [id, kind] : {std::pair{3, StageKind::Eq}, {2, StageKind::NoiseReduction}, {12, StageKind::Gate},
                            {8, StageKind::Glue}}) {
        tavro::dsp::RackStageSettings node = fx::node(id, kind);
        for (std::size_t i = 0; i < kParameterCount; ++i)
            if (stageOwns(static_cast<std::uint32_t>(kind), idAt(i))) node.values[i] = v[i];
        graph.nodes.push_back(node);
    }
    const RackProfileList profiles = {{2, fx::profile(48000.0, 2)}};
    ByteVectorOutput out;
    if (!writeProcessorState(out, v, {}, &graph, &profiles)) std::exit(2);
    return out.bytes;
}

int main(int argc, char** argv) {
    if (argc == 4) save(".", argv[3], pluginCheckState());
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s RACK_GRAPH_DIR PROCESSOR_STATE_DIR\n", argv[0]);
        return 2;
    }
    const std::string graphs = argv[1];
    const std::string states = argv[2];
    const auto values = fx::changedValues();
    std::vector<tavro::dsp::RackStageSettings> nodes = {fx::node(3, StageKind::Eq),
                                                        fx::node(12, StageKind::NoiseReduction),
                                                        fx::node(13, StageKind::Clip)};
    nodes[0].values[250] = values[250];
    nodes[2].bypassed = true;
    for (std::uint8_t v = 1; v <= 11; ++v) save(graphs, "version-" + std::to_string(v), fx::graphBlob(v, 14, 0x7FF, nodes));
    save(graphs, "empty-rack", fx::graphBlob(1, 12, 0, {}));
    fx::Bytes trailing = fx::graphBlob(11, 14, 0x7FF, nodes);
    trailing.push_back(0);
    save(graphs, "trailing-byte", trailing);

    const fx::Bytes graph = fx::graphBlob(1, 14, 0x7FF, nodes);
    const fx::Bytes profile = fx::profileBlock(fx::profile(48000.0, 2));
    for (std::uint8_t v : {1, 11, 12, 13, 14, 15, 16, 18, 19, 25}) {
        const fx::Bytes fixed = v >= 12 ? profile : fx::Bytes{};
        const fx::Bytes rack = v >= 14 ? graph : fx::Bytes{};
        std::vector<fx::RackProfileRecord> records;
        if (v >= 15) records.push_back({12, fx::profileBlock(fx::profile(44100.0, 1))});
        save(states, "version-" + std::to_string(v), fx::chunk(v, values, fixed, rack, records));
    }
    save(states, "defaults-13", fx::chunk(13, tavro::params::defaultValues()));
    fx::Bytes badCrc = fx::chunk(13, values, profile);
    badCrc.back() ^= 1;
    save(states, "bad-crc", badCrc);
    return 0;
}
