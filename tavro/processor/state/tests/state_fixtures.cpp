#include "state_fixtures.h"

#include <bit>
#include <cmath>

namespace tavro::vst3::fixtures {

namespace {
std::size_t count(std::uint8_t version) {
    static const std::size_t counts[] = {0,   157, 277, 278, 287, 304, 309, 333, 339, 340, 344, 358, 361, 363,
                                         363, 363, 435, 483, 436, 486, 487, 583, 584, 609, 633, 657};
    return version <= 25 ? counts[version] : 0;
}
std::size_t graphCount(std::uint8_t version) {
    static const std::size_t counts[] = {0, 363, 435, 483, 435, 486, 487, 583, 584, 609, 633, 657};
    return version <= 11 ? counts[version] : 0;
}
}  // namespace

void putU16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putF64(Bytes& b, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

dsp::RackStageSettings node(std::int32_t nodeId, params::StageKind kind) {
    dsp::RackStageSettings s;
    s.nodeId = nodeId;
    s.kind = static_cast<std::int32_t>(kind);
    s.values[static_cast<std::size_t>(params::indexOf(params::stageEnableIds[static_cast<std::size_t>(kind)]))] = 1.0;
    return s;
}

Bytes graphBlob(std::uint8_t version, std::uint32_t nextNodeId, std::uint16_t homeMask,
                const std::vector<dsp::RackStageSettings>& nodes) {
    Bytes b = {'V', 'T', 'X', 'G', 'R', 'P', 'H', version};
    putU32(b, nextNodeId);
    putU16(b, homeMask);
    putU32(b, static_cast<std::uint32_t>(nodes.size()));
    for (const dsp::RackStageSettings& s : nodes) {
        putU32(b, static_cast<std::uint32_t>(s.nodeId));
        b.push_back(static_cast<std::uint8_t>(s.kind));
        b.push_back(s.bypassed ? 1 : 0);
        const auto kind = static_cast<std::uint32_t>(s.kind);
        for (std::size_t i = 0; i < graphCount(version); ++i) {
            const params::ParameterId id = params::idAt(i);
            if (params::stageOwns(kind, id) && id != params::stageEnableIds[kind]) putF64(b, s.values[i]);
        }
        if (version == 4 && s.kind == 2) putF64(b, s.values[485]);
    }
    return b;
}

dsp::NoiseProfile profile(double rate, std::uint16_t channels) {
    dsp::NoiseProfile p;
    p.sampleRate = rate;
    p.fftSize = dsp::noiseFftSize(rate);
    p.hop = p.fftSize / 4;
    p.binCount = p.fftSize / 2 + 1;
    p.channels = channels;
    for (std::uint32_t k = 0; k < p.binCount; ++k) p.levels[k] = 1.0 / (1.0 + k);
    return p;
}

Bytes profileBlock(const dsp::NoiseProfile& p) {
    Bytes b = {'V', 'D', 'N', 'F'};
    putU16(b, 1);
    putU16(b, 40);
    putU32(b, 1);
    putU32(b, 0);
    putF64(b, p.sampleRate);
    putU32(b, p.fftSize);
    putU32(b, p.hop);
    putU32(b, p.binCount);
    putU16(b, p.channels);
    putU16(b, 0);
    for (std::uint32_t k = 0; k < p.binCount; ++k) putF64(b, p.levels[k]);
    // The reflected CRC-32, bit by bit.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : b) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    putU32(b, ~crc);
    return b;
}

Bytes chunk(std::uint8_t version, const params::ParameterValues& values, const Bytes& fixedProfile, const Bytes& graph,
            const std::vector<RackProfileRecord>& records) {
    Bytes b = {'V', 'T', 'X', 'N', version, 0, 0, 0};
    for (std::size_t e = 0; e < count(version); ++e) {
        const std::size_t dense = version == 18 && e == 435 ? 485 : e;
        putU32(b, params::idAt(dense));
        putF64(b, values[dense]);
    }
    if (version >= 12) {
        putU32(b, static_cast<std::uint32_t>(fixedProfile.size()));
        b.insert(b.end(), fixedProfile.begin(), fixedProfile.end());
    }
    if (version >= 14) {
        putU32(b, static_cast<std::uint32_t>(graph.size()));
        b.insert(b.end(), graph.begin(), graph.end());
        if (version >= 15 && !graph.empty()) {
            putU32(b, static_cast<std::uint32_t>(records.size()));
            for (const RackProfileRecord& r : records) {
                putU32(b, r.nodeId);
                putU32(b, static_cast<std::uint32_t>(r.block.size()));
                b.insert(b.end(), r.block.begin(), r.block.end());
            }
        }
    }
    return b;
}

params::ParameterValues changedValues() {
    params::ParameterValues v = params::defaultValues();
    for (std::size_t i = 0; i < v.size(); ++i) {
        const params::ParameterId id = params::idAt(i);
        const std::int32_t steps = params::stepCount(id);
        // Another grid point for stepped parameters; a quarter away otherwise.
        if (steps > 0)
            v[i] = params::snapNormalized(id, v[i] >= 0.5 ? v[i] - 1.0 / steps : v[i] + 1.0 / steps);
        else
            v[i] = v[i] >= 0.5 ? v[i] - 0.25 : v[i] + 0.25;
    }
    return v;
}

}  // namespace tavro::vst3::fixtures
