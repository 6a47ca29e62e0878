#pragma once
// The attribute lists of the controller's requests to the processor: for
// each message the checks of its keys (examined in the order of the
// message's table, the first failure ends the examination) and the values
// they carry, plus the writers the controller sends them with.
//
// A reader returns false, leaving `out` untouched, when the list is null,
// a required key is missing (or has another kind), or a value is out of
// range. Unsigned ranges compare the 64-bit value as unsigned, so a negative
// value fails them. Nothing here touches processor state.
#include <cstdint>
#include <string>

#include "pluginterfaces/vst/ivstattributes.h"
#include "tavro/processor/reference/reference_commands.h"

namespace tavro::vst3 {

using AttributeList = Steinberg::Vst::IAttributeList;

// "Rack.Topology.1": "project", a rack graph blob of 18..163,840 bytes. The
// bytes stay owned by the list (valid while it is not changed).
struct RackTopologyRequest {
    const std::uint8_t* blob = nullptr;
    std::uint32_t size = 0;
};
inline constexpr std::uint32_t kMinTopologyBytes = 18;
inline constexpr std::uint32_t kMaxTopologyBytes = 163840;
bool readRackTopology(AttributeList* list, RackTopologyRequest& out) noexcept;
bool writeRackTopology(AttributeList* list, const std::uint8_t* blob, std::uint32_t size) noexcept;

// "Rack.Parameter.1": node 1..1,048,575, parameter id 0..1023, value 0..1.
struct RackParameterRequest {
    std::uint32_t stage = 0;
    std::uint32_t parameter = 0;
    double value = 0.0;
};
inline constexpr std::uint32_t kMaxRackNodeId = 1048575;
bool readRackParameter(AttributeList* list, RackParameterRequest& out) noexcept;
bool writeRackParameter(AttributeList* list, const RackParameterRequest& request) noexcept;

// "EqBand.Audition.1": band 0..23 or -1 (stop); EQ node 0..1,048,575, 0 the
// fixed chain's EQ (also when absent).
struct BandAuditionRequest {
    std::int32_t slot = -1;
    std::uint32_t stage = 0;
};
bool readBandAudition(AttributeList* list, BandAuditionRequest& out) noexcept;
bool writeBandAudition(AttributeList* list, const BandAuditionRequest& request) noexcept;

// "Noise.Learn.1": action 0 start, 1 finish and keep, 2 cancel, 3 clear;
// the noise node 1..4,294,967,295, or none for the fixed chain.
enum NoiseAction : std::int32_t { kNoiseStart = 0, kNoiseFinish = 1, kNoiseCancel = 2, kNoiseClear = 3 };
struct NoiseLearnRequest {
    std::int32_t action = kNoiseStart;
    bool hasStage = false;
    std::uint32_t stage = 0;
};
bool readNoiseLearn(AttributeList* list, NoiseLearnRequest& out) noexcept;
bool writeNoiseLearn(AttributeList* list, const NoiseLearnRequest& request) noexcept;

// "Playback.Monitor.1": the monitor switches 0..15.
bool readMonitorSettings(AttributeList* list, std::uint32_t& out) noexcept;
bool writeMonitorSettings(AttributeList* list, std::uint32_t settings) noexcept;

// "Playback.Load.1": "path", UTF-16LE code units without terminator: an
// even byte count of 2..65,534, no code unit 0, well-formed UTF-16, and an
// absolute POSIX path (it begins with '/'). Drive-letter and UNC forms name
// nothing on this platform and are refused like a relative path.
bool readReferencePath(AttributeList* list, std::u16string& out);
bool writeReferencePath(AttributeList* list, const std::u16string& path) noexcept;

// "Playback.Transport.1" (TransportRequest of the reference player): action
// 0 play, 1 pause, 2 to the start, 3 seek, 4 loop on, 5 loop off, 6 unload;
// "seconds" (finite, >= 0) and the optional "reference-revision" are read
// for a seek only.
bool readTransport(AttributeList* list, TransportRequest& out) noexcept;
bool writeTransport(AttributeList* list, const TransportRequest& request) noexcept;

// "Telemetry.Request.1": ticket >= 1; the rack meter node (0 none); the
// noise node 1..4,294,967,295 (optional); analyzer sources 0..15 (bit 0 EQ
// input and output, bit 1 side-chain key, bit 2 the 1024-point analyzer,
// bit 3 no chain input and output spectra: the editor shows none).
inline constexpr std::uint32_t kSourcesWithoutChainSpectra = 8;
struct TelemetryRequest {
    std::int64_t ticket = 0;
    std::uint32_t meterStage = 0;
    bool hasNoiseStage = false;
    std::uint32_t noiseStage = 0;
    std::uint32_t sources = 0;
};
bool readTelemetryRequest(AttributeList* list, TelemetryRequest& out) noexcept;
bool writeTelemetryRequest(AttributeList* list, const TelemetryRequest& request) noexcept;

}  // namespace tavro::vst3
