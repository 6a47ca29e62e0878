#pragma once
// The processor state chunk "VTXN": what getState writes and setState (and
// the controller's setComponentState) read back.
//
// Layout (little-endian): "VTXN", version 1..25, three zero bytes; the
// version's entries {uint32 id, double normalized} in dense order (version
// 18 puts dense 485 in entry 435); version 12+: uint32 L and an L-byte
// noise-profile block of the fixed chain (0 = none); version 14+: uint32 G
// and a G-byte rack graph blob (14 and 15 need G > 0); version 15+ with a
// graph: uint32 P and P records {uint32 node id, uint32 N, N-byte
// noise-profile block} for the rack's noise-reduction nodes. The writer
// picks the lowest version that holds every value in use; the reader takes
// all 25 and changes no output unless the whole chunk is accepted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavro/dsp/noise_reduction.h"
#include "tavro/processor/params/parameter_model.h"
#include "tavro/processor/state/rack_graph.h"

namespace tavro::vst3 {

inline constexpr std::uint8_t kLatestStateVersion = 25;

struct RackProfile {
    std::uint32_t nodeId = 0;
    dsp::NoiseProfile profile;
};
using RackProfileList = std::vector<RackProfile>;

// Where the chunk is read from and written to (the host's stream, bytes in
// memory). Each call moves exactly n bytes or fails.
class StateInput {
public:
    virtual ~StateInput() = default;
    virtual bool readExactly(std::uint8_t* out, std::size_t n) = 0;
};
class StateOutput {
public:
    virtual ~StateOutput() = default;
    virtual bool writeExactly(const std::uint8_t* bytes, std::size_t n) = 0;
};

class ByteSpanInput final : public StateInput {
public:
    explicit ByteSpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool readExactly(std::uint8_t* out, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};
class ByteVectorOutput final : public StateOutput {
public:
    bool writeExactly(const std::uint8_t* bytes, std::size_t n) override;
    std::vector<std::uint8_t> bytes;
};

// Entries a version holds (0 for no such version).
std::size_t stateEntryCount(std::uint32_t version) noexcept;
// The dense index that entry i of `version` holds.
std::size_t stateEntryIndex(std::uint32_t version, std::size_t entry) noexcept;
// The version the writer picks for these values, graph and profile list.
std::uint8_t processorStateVersionFor(const params::ParameterValues& values, const RackGraph* graph,
                                      bool withProfiles) noexcept;

// False (the output given nothing) for a value outside 0..1, an inconsistent
// profile, a graph blob above 163,840 bytes or a failed write.
bool writeProcessorState(StateOutput& out, const params::ParameterValues& values, const dsp::NoiseProfile& fixedProfile,
                         const RackGraph* graph, const RackProfileList* rackProfiles);

// Everything the chunk carries. A profile with bin count 0 means none.
struct ProcessorState {
    params::ParameterValues values{};
    dsp::NoiseProfile fixedProfile;
    std::optional<RackGraph> graph;
    std::optional<RackProfileList> rackProfiles;
};
// The whole chunk or nothing (false, `out` untouched).
bool readProcessorState(StateInput& in, ProcessorState& out);

}  // namespace tavro::vst3
