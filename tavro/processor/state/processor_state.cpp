#include "tavro/processor/state/processor_state.h"

#include <cstring>
#include <memory>

#include "foundation/byte_io.h"
#include "tavro/processor/state/noise_profile_block.h"

namespace tavro::vst3 {
namespace {

constexpr char kStateMagic[4] = {'V', 'T', 'X', 'N'};
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kStateLinearResolution = 485;
constexpr std::size_t kVersion18Slot = 435;

bool inUse(const params::ParameterValues& v, std::size_t first, std::size_t last) noexcept {
    for (std::size_t i = first; i <= last; ++i)
        if (v[i] != params::defaultNormalized(params::idAt(i))) return true;
    return false;
}

using vask::core::appendU32;

bool readU32(StateInput& in, std::uint32_t& v) {
    std::uint8_t bytes[4];
    if (!in.readExactly(bytes, 4)) return false;
    v = vask::core::loadU32(bytes);
    return true;
}

// A length-prefixed noise-profile block of at most 16,436 bytes.
std::optional<dsp::NoiseProfile> readProfileBlock(StateInput& in, std::uint32_t length) {
    if (length == 0 || length > kMaxNoiseBlockSize) return std::nullopt;
    std::vector<std::uint8_t> block(length);
    if (!in.readExactly(block.data(), length)) return std::nullopt;
    return decodeNoiseProfile(block);
}

}  // namespace

bool ByteSpanInput::readExactly(std::uint8_t* out, std::size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    if (n) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool ByteVectorOutput::writeExactly(const std::uint8_t* data, std::size_t n) {
    bytes.insert(bytes.end(), data, data + n);
    return true;
}

std::size_t stateEntryCount(std::uint32_t version) noexcept {
    static constexpr std::size_t kCounts[] = {0,   157, 277, 278, 287, 304, 309, 333, 339, 340, 344, 358, 361, 363,
                                              363, 363, 435, 483, 436, 486, 487, 583, 584, 609, 633, 657};
    return version >= 1 && version <= kLatestStateVersion ? kCounts[version] : 0;
}

std::size_t stateEntryIndex(std::uint32_t version, std::size_t entry) noexcept {
    return version == 18 && entry == kVersion18Slot ? kStateLinearResolution : entry;
}

std::uint8_t processorStateVersionFor(const params::ParameterValues& values, const RackGraph* graph,
                                      bool withProfiles) noexcept {
    const auto used = [&](std::size_t first, std::size_t last) {
        if (inUse(values, first, last)) return true;
        if (graph)
            for (const dsp::RackStageSettings& s : graph->nodes)
                if (s.kind == static_cast<std::int32_t>(params::StageKind::Eq) && inUse(s.values, first, last))
                    return true;
        return false;
    };
    if (used(633, 656)) return 25;
    if (used(609, 632)) return 24;
    if (used(584, 608)) return 23;
    if (used(583, 583)) return 22;
    if (used(487, 582)) return 21;
    if (used(486, 486)) return 20;
    const bool resolution = used(kStateLinearResolution, kStateLinearResolution);
    const bool slots14 = used(435, 482);
    if (used(483, 484) || (resolution && slots14)) return 19;
    if (resolution) return 18;
    if (slots14) return 17;
    if (used(363, 434)) return 16;
    if (graph) return withProfiles ? 15 : 14;
    return 13;
}

bool writeProcessorState(StateOutput& out, const params::ParameterValues& values, const dsp::NoiseProfile& fixedProfile,
                         const RackGraph* graph, const RackProfileList* rackProfiles) {
    const std::uint8_t version = processorStateVersionFor(values, graph, rackProfiles != nullptr);
    const std::size_t count = stateEntryCount(version);
    std::vector<std::uint8_t> chunk(kStateMagic, kStateMagic + 4);
    chunk.insert(chunk.end(), {version, 0, 0, 0});
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t dense = stateEntryIndex(version, e);
        const double v = values[dense];
        if (!(v >= 0.0 && v <= 1.0)) return false;
        appendU32(chunk, params::idAt(dense));
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) chunk.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    if (fixedProfile.binCount != 0) {
        const std::vector<std::uint8_t> block = encodeNoiseProfile(fixedProfile);
        if (block.empty()) return false;
        appendU32(chunk, static_cast<std::uint32_t>(block.size()));
        chunk.insert(chunk.end(), block.begin(), block.end());
    } else {
        appendU32(chunk, 0);
    }
    if (!graph) {
        if (version >= 16) appendU32(chunk, 0);
    } else {
        const std::vector<std::uint8_t> blob = writeRackGraph(*graph);
        if (blob.size() > kMaxRackGraphBlobSize) return false;
        appendU32(chunk, static_cast<std::uint32_t>(blob.size()));
        chunk.insert(chunk.end(), blob.begin(), blob.end());
        if (rackProfiles) {
            appendU32(chunk, static_cast<std::uint32_t>(rackProfiles->size()));
            for (const RackProfile& record : *rackProfiles) {
                const std::vector<std::uint8_t> block = encodeNoiseProfile(record.profile);
                if (block.empty()) return false;
                appendU32(chunk, record.nodeId);
                appendU32(chunk, static_cast<std::uint32_t>(block.size()));
                chunk.insert(chunk.end(), block.begin(), block.end());
            }
        } else if (version >= 16) {
            appendU32(chunk, 0);
        }
    }
    return out.writeExactly(chunk.data(), chunk.size());
}

bool readProcessorState(StateInput& in, ProcessorState& out) {
    std::uint8_t header[kHeaderSize];
    if (!in.readExactly(header, kHeaderSize)) return false;
    const std::uint8_t version = header[4];
    if (std::memcmp(header, kStateMagic, 4) != 0 || version < 1 || version > kLatestStateVersion || header[5] != 0 ||
        header[6] != 0 || header[7] != 0)
        return false;

    auto state = std::make_unique<ProcessorState>();
    state->values = params::defaultValues();
    const std::size_t count = stateEntryCount(version);
    std::vector<std::uint8_t> entries(count * kEntrySize);
    if (!in.readExactly(entries.data(), entries.size())) return false;
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint8_t* p = entries.data() + e * kEntrySize;
        const std::size_t dense = stateEntryIndex(version, e);
        const params::ParameterId id = params::idAt(dense);
        const double v = vask::core::loadF64(p + 4);
        if (vask::core::loadU32(p) != id || !(v >= 0.0 && v <= 1.0)) return false;
        state->values[dense] = params::snapNormalized(id, v);
    }

    if (version >= 12) {
        std::uint32_t length = 0;
        if (!readU32(in, length) || length > kMaxNoiseBlockSize) return false;
        if (length != 0) {
            const std::optional<dsp::NoiseProfile> profile = readProfileBlock(in, length);
            if (!profile) return false;
            state->fixedProfile = *profile;
        }
    }
    if (version >= 14) {
        std::uint32_t size = 0;
        if (!readU32(in, size)) return false;
        if (size == 0) {
            if (version <= 15) return false;
        } else {
            if (size > kMaxRackGraphBlobSize) return false;
            std::vector<std::uint8_t> blob(size);
            if (!in.readExactly(blob.data(), size)) return false;
            state->graph = readRackGraph(blob);
            if (!state->graph) return false;
        }
    }
    if (version >= 15 && state->graph) {
        std::uint32_t records = 0;
        if (!readU32(in, records) || records > state->graph->nodes.size()) return false;
        RackProfileList list;
        list.reserve(records);
        for (std::uint32_t r = 0; r < records; ++r) {
            std::uint32_t nodeId = 0;
            std::uint32_t length = 0;
            if (!readU32(in, nodeId) || !readU32(in, length)) return false;
            const dsp::RackStageSettings* node = state->graph->find(static_cast<std::int32_t>(nodeId));
            if (nodeId > 0x7FFFFFFFu || !node || node->kind != static_cast<std::int32_t>(params::StageKind::NoiseReduction))
                return false;
            for (const RackProfile& earlier : list)
                if (earlier.nodeId == nodeId) return false;
            std::optional<dsp::NoiseProfile> profile = readProfileBlock(in, length);
            if (!profile) return false;
            list.push_back(RackProfile{nodeId, *profile});
        }
        state->rackProfiles = std::move(list);
    }
    out = std::move(*state);
    return true;
}

}  // namespace tavro::vst3
