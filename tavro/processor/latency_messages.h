#pragma once
// The latency options between controller and processor: the controller asks
// for the fixed chain's latency-relevant options ("EqPhase.Request"), the
// processor keeps them as its requested options word and answers with what
// it runs ("EqPhase.Status": the phase group, then the rack group). Options
// that change the latency take effect when the host restarts the processor,
// which the controller asks for when the answer shows a request held but not
// running. The attribute lists are the host's; these functions only read
// and write keys.
#include <cstdint>

#include "pluginterfaces/vst/ivstattributes.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/rack_runtime.h"

namespace tavro::vst3 {

inline constexpr const char* kEqPhaseRequestId = message_ids::kEqPhaseRequest;
inline constexpr const char* kEqPhaseStatusId = message_ids::kEqPhaseStatus;

// A request's options applied to `flags` (the bits of
// params::latencySettingsFlags): each key present sets or clears its
// option; while a rack graph is in use only "finish-limiter" counts. False,
// with `flags` untouched, when no key is present or one is out of range.
bool applyEqPhaseRequest(Steinberg::Vst::IAttributeList* list, bool rackInUse, std::uint8_t& flags) noexcept;

// Writes a request for `flags` (every option but the limiter sent as 0
// while a rack graph is in use). False when a key cannot be set.
bool writeEqPhaseRequest(Steinberg::Vst::IAttributeList* list, std::uint8_t flags, bool rackInUse) noexcept;

// The latency of an options word as the status messages report it: the
// fixed chain with the noise reduction and without the finish limiter
// (reported apart as "finish-latency").
std::uint32_t statusChainLatency(std::uint8_t flags, double sampleRate) noexcept;

struct PhaseStatus {
    std::uint8_t requested = 0;
    std::uint8_t effective = 0;
    bool active = false;
    double sampleRate = 0.0;
    int dither = 0;  // the export dither in effect: 0 none, 1 16-bit, 2 24-bit
};
bool writePhaseGroup(Steinberg::Vst::IAttributeList* list, const PhaseStatus& status) noexcept;

struct RackStatus {
    bool graphInUse = false;
    bool active = false;
    std::uint64_t requestedGeneration = 0;
    std::uint64_t appliedGeneration = 0;
    std::uint64_t requestedLatency = 0;  // of the held graph
    std::uint64_t runningLatency = 0;    // of the running rack
    std::uint8_t requestedFlags = 0;
    std::uint8_t effectiveFlags = 0;
    double sampleRate = 0.0;
    bool routesRead = false;
    RouteWords routes{};
};
bool writeRackGroup(Steinberg::Vst::IAttributeList* list, const RackStatus& status) noexcept;

// The controller's reading of the rack group: every key checked (routes
// exactly 128 bytes when present, generations and latencies not negative,
// flags 0 or 1). False, `report` untouched, for a malformed group.
struct RackReport {
    bool routesPresent = false;
    RouteWords routes{};
    std::uint64_t requestedGeneration = 0;
    std::uint64_t appliedGeneration = 0;
    std::uint64_t latency = 0;
    std::uint64_t activeLatency = 0;
    bool active = false;
    bool reverting = false;
};
bool readRackGroup(Steinberg::Vst::IAttributeList* list, RackReport& report) noexcept;

// The controller's reading of the phase group: the requested and effective
// options as flag bytes. False for a missing key or a value out of range.
struct PhaseReport {
    std::uint8_t requested = 0;
    std::uint8_t effective = 0;
    bool active = false;
    bool limiterAvailable = false;
    std::uint32_t finishLatency = 0;  // "finish-latency"
    std::uint32_t noiseLatency = 0;   // "noise-reduction-latency"
    std::int32_t dither = 0;          // "finish-dither-effective", -1..2
};
bool readPhaseGroup(Steinberg::Vst::IAttributeList* list, PhaseReport& report) noexcept;

}  // namespace tavro::vst3
