#pragma once
// Hand-made state chunks, rack graph blobs and noise profiles, written
// field by field from the byte layout (not through the writers), for the
// tests and the seed corpora of the fuzz targets.
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/dsp/noise_reduction.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3::fixtures {

using Bytes = std::vector<std::uint8_t>;

void putU16(Bytes& b, std::uint16_t v);
void putU32(Bytes& b, std::uint32_t v);
void putF64(Bytes& b, double v);

// A node of `kind` with id `nodeId`, default values, enabled.
dsp::RackStageSettings node(std::int32_t nodeId, params::StageKind kind);

// The blob of `version` for the nodes, each carrying its owned values below
// the version's count (and, version 4 EQ, "EQ Linear Resolution").
Bytes graphBlob(std::uint8_t version, std::uint32_t nextNodeId, std::uint16_t homeMask,
                const std::vector<dsp::RackStageSettings>& nodes);

// A learned profile at `rate` with 1 or 2 channels, levels 1 / (1 + k).
dsp::NoiseProfile profile(double rate, std::uint16_t channels);
// Its "VDNF" block with the CRC.
Bytes profileBlock(const dsp::NoiseProfile& p);

struct RackProfileRecord {
    std::uint32_t nodeId;
    Bytes block;
};

// A chunk of `version` holding `values` (ids from their dense index), with
// the sections the version has: the fixed profile block (empty: length 0),
// the graph blob (empty: size 0) and the rack profile records.
Bytes chunk(std::uint8_t version, const params::ParameterValues& values, const Bytes& fixedProfile = {},
            const Bytes& graph = {}, const std::vector<RackProfileRecord>& records = {});

// Values that are not the defaults for every parameter a version holds
// (each moved to another point of its grid, latency settings included).
params::ParameterValues changedValues();

}  // namespace tavro::vst3::fixtures
