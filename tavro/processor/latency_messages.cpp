#include "tavro/processor/latency_messages.h"

#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/latency_rules.h"

namespace tavro::vst3 {

using Steinberg::int64;
using Steinberg::kResultOk;
using Steinberg::Vst::IAttributeList;
namespace flag = params::latency;

namespace {

struct Option {
    const char* key;
    std::uint8_t bit;
};
// The one-bit options, in the order of the request's keys.
constexpr Option kOptions[] = {{"linear", flag::kEqPhase},
                               {"linear-dynamics", flag::kLinearDynamics},
                               {"multiband", flag::kMultiband},
                               {"clip-quality", flag::kClipQuality},
                               {"finish-limiter", flag::kFinishLimiter},
                               {"noise-reduction", flag::kNoiseReduction}};

int resolutionOf(std::uint8_t flags) noexcept {
    return (flags & flag::kResolutionShort) ? 0 : (flags & flag::kResolutionLong) ? 2 : 1;
}

bool set(IAttributeList* list, const char* key, int64 value) noexcept {
    try {
        return list->setInt(key, value) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool get(IAttributeList* list, const char* key, int64& value) noexcept {
    try {
        return list->getInt(key, value) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool bit(std::uint8_t flags, std::uint8_t b) noexcept { return (flags & b) != 0; }

}  // namespace

bool applyEqPhaseRequest(IAttributeList* list, bool rackInUse, std::uint8_t& flags) noexcept {
    if (list == nullptr) return false;
    std::uint8_t next = flags;
    bool any = false;
    for (const Option& o : kOptions) {
        int64 v = 0;
        if (!get(list, o.key, v)) continue;
        if (static_cast<std::uint64_t>(v) > 1) return false;
        any = true;
        if (rackInUse && o.bit != flag::kFinishLimiter) continue;
        next = static_cast<std::uint8_t>(v != 0 ? next | o.bit : next & ~o.bit);
    }
    int64 resolution = 0;
    if (get(list, "linear-resolution", resolution)) {
        if (static_cast<std::uint64_t>(resolution) > 2) return false;
        any = true;
        if (!rackInUse) {
            next &= static_cast<std::uint8_t>(~(flag::kResolutionShort | flag::kResolutionLong));
            if (resolution == 0) next |= flag::kResolutionShort;
            if (resolution == 2) next |= flag::kResolutionLong;
        }
    }
    if (!any) return false;
    flags = next;
    return true;
}

bool writeEqPhaseRequest(IAttributeList* list, std::uint8_t flags, bool rackInUse) noexcept {
    if (list == nullptr) return false;
    const auto on = [&](std::uint8_t b) -> int64 { return (!rackInUse || b == flag::kFinishLimiter) && bit(flags, b); };
    return set(list, "linear", on(flag::kEqPhase)) &&
           set(list, "linear-resolution", rackInUse ? 1 : resolutionOf(flags)) &&
           set(list, "linear-dynamics", on(flag::kLinearDynamics)) && set(list, "multiband", on(flag::kMultiband)) &&
           set(list, "clip-quality", on(flag::kClipQuality)) && set(list, "finish-limiter", on(flag::kFinishLimiter)) &&
           set(list, "noise-reduction", on(flag::kNoiseReduction));
}

std::uint32_t statusChainLatency(std::uint8_t flags, double sampleRate) noexcept {
    std::uint32_t latency = fixedChainLatency(static_cast<std::uint8_t>(flags & ~flag::kFinishLimiter), sampleRate);
    if (flags & flag::kNoiseReduction) latency += noiseLatency(sampleRate);
    return latency;
}

bool writePhaseGroup(IAttributeList* list, const PhaseStatus& s) noexcept {
    if (list == nullptr) return false;
    const std::uint32_t finishLatency = finishLimiterLatency(s.sampleRate);
    return set(list, "phase-requested", bit(s.requested, flag::kEqPhase)) &&
           set(list, "phase-effective", bit(s.effective, flag::kEqPhase)) &&
           set(list, "resolution-requested", resolutionOf(s.requested)) &&
           set(list, "resolution-effective", resolutionOf(s.effective)) &&
           set(list, "linear-dynamics-requested", bit(s.requested, flag::kLinearDynamics)) &&
           set(list, "linear-dynamics-effective", bit(s.effective, flag::kLinearDynamics)) &&
           set(list, "multiband-requested", bit(s.requested, flag::kMultiband)) &&
           set(list, "multiband-effective", bit(s.effective, flag::kMultiband)) &&
           set(list, "clip-quality-requested", bit(s.requested, flag::kClipQuality)) &&
           set(list, "clip-quality-effective", bit(s.effective, flag::kClipQuality)) &&
           set(list, "finish-limiter-requested", bit(s.requested, flag::kFinishLimiter)) &&
           set(list, "finish-limiter-effective", bit(s.effective, flag::kFinishLimiter)) &&
           set(list, "finish-limiter-available", finishLatency != 0) &&
           set(list, "finish-latency", finishLatency) && set(list, "finish-dither-effective", s.dither) &&
           set(list, "noise-reduction-requested", bit(s.requested, flag::kNoiseReduction)) &&
           set(list, "noise-reduction-effective", bit(s.effective, flag::kNoiseReduction)) &&
           set(list, "noise-reduction-latency", noiseLatency(s.sampleRate)) &&
           set(list, "phase-active", s.active);
}

bool writeRackGroup(IAttributeList* list, const RackStatus& s) noexcept {
    if (list == nullptr) return false;
    if (s.routesRead) {
        std::uint8_t bytes[kRouteWords * 4];
        for (std::size_t i = 0; i < kRouteWords; ++i)
            for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(s.routes[i] >> (8 * b));
        try {
            if (list->setBinary("rack-routes", bytes, sizeof bytes) != kResultOk) return false;
        } catch (...) {
            return false;
        }
    }
    const bool running = s.appliedGeneration != 0;
    const std::uint64_t requested = s.graphInUse || running ? s.requestedGeneration : 0;
    const std::uint64_t latency = s.graphInUse ? s.requestedLatency : statusChainLatency(s.requestedFlags, s.sampleRate);
    const std::uint64_t activeLatency = running ? s.runningLatency : statusChainLatency(s.effectiveFlags, s.sampleRate);
    return set(list, "rack-requested", static_cast<int64>(requested)) &&
           set(list, "rack-applied", static_cast<int64>(s.appliedGeneration)) &&
           set(list, "rack-latency", static_cast<int64>(latency)) &&
           set(list, "rack-active-latency", static_cast<int64>(activeLatency)) && set(list, "rack-active", s.active) &&
           set(list, "rack-reverting", !s.graphInUse && running);
}

bool readRackGroup(IAttributeList* list, RackReport& report) noexcept {
    if (list == nullptr) return false;
    RackReport r;
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    bool present = false;
    try {
        present = list->getBinary("rack-routes", data, size) == kResultOk;
    } catch (...) {
        return false;
    }
    if (present) {
        if (data == nullptr || size != kRouteWords * 4) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < kRouteWords; ++i)
            for (int b = 0; b < 4; ++b) r.routes[i] |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
        r.routesPresent = true;
    }
    int64 requested = 0, applied = 0, latency = 0, activeLatency = 0, active = 0, reverting = 0;
    if (!get(list, "rack-requested", requested) || requested < 0 || !get(list, "rack-applied", applied) ||
        applied < 0 || !get(list, "rack-latency", latency) || latency < 0 ||
        !get(list, "rack-active-latency", activeLatency) || activeLatency < 0 || !get(list, "rack-active", active) ||
        static_cast<std::uint64_t>(active) > 1 || !get(list, "rack-reverting", reverting) ||
        static_cast<std::uint64_t>(reverting) > 1)
        return false;
    r.requestedGeneration = static_cast<std::uint64_t>(requested);
    r.appliedGeneration = static_cast<std::uint64_t>(applied);
    r.latency = static_cast<std::uint64_t>(latency);
    r.activeLatency = static_cast<std::uint64_t>(activeLatency);
    r.active = active == 1;
    r.reverting = reverting == 1;
    report = r;
    return true;
}

bool readPhaseGroup(IAttributeList* list, PhaseReport& report) noexcept {
    if (list == nullptr) return false;
    static constexpr const char* kFlags[] = {"phase-requested",
                                             "phase-effective",
                                             "phase-active",
                                             "multiband-requested",
                                             "multiband-effective",
                                             "clip-quality-requested",
                                             "clip-quality-effective",
                                             "finish-limiter-requested",
                                             "finish-limiter-effective",
                                             "finish-limiter-available",
                                             "noise-reduction-requested",
                                             "noise-reduction-effective"};
    int64 v[12] = {};
    for (int i = 0; i < 12; ++i)
        if (!get(list, kFlags[i], v[i]) || static_cast<std::uint64_t>(v[i]) > 1) return false;
    int64 finishLatency = 0, noiseLatencyValue = 0, dither = 0;
    if (!get(list, "finish-latency", finishLatency) || static_cast<std::uint64_t>(finishLatency) > 0x7FFFFFFFu ||
        !get(list, "noise-reduction-latency", noiseLatencyValue) ||
        static_cast<std::uint64_t>(noiseLatencyValue) > 0x7FFFFFFFu || !get(list, "finish-dither-effective", dither) ||
        dither < -1 || dither > 2)
        return false;
    // Optional keys with their defaults.
    int64 resolution[2] = {1, 1}, dynamics[2] = {0, 0};
    const char* resolutionKeys[2] = {"resolution-requested", "resolution-effective"};
    const char* dynamicsKeys[2] = {"linear-dynamics-requested", "linear-dynamics-effective"};
    for (int i = 0; i < 2; ++i) {
        if (get(list, resolutionKeys[i], resolution[i]) && static_cast<std::uint64_t>(resolution[i]) > 2) return false;
        if (get(list, dynamicsKeys[i], dynamics[i]) && static_cast<std::uint64_t>(dynamics[i]) > 1) return false;
    }
    const auto pack = [&](int side) {
        const int o = side;  // 0 requested, 1 effective
        std::uint8_t f = 0;
        if (v[0 + o]) f |= flag::kEqPhase;
        if (v[3 + o]) f |= flag::kMultiband;
        if (v[5 + o]) f |= flag::kClipQuality;
        if (v[7 + o]) f |= flag::kFinishLimiter;
        if (v[10 + o]) f |= flag::kNoiseReduction;
        if (resolution[side] == 0) f |= flag::kResolutionShort;
        if (resolution[side] == 2) f |= flag::kResolutionLong;
        if (dynamics[side]) f |= flag::kLinearDynamics;
        return f;
    };
    report.requested = pack(0);
    report.effective = pack(1);
    report.active = v[2] != 0;
    report.limiterAvailable = v[9] != 0;
    report.finishLatency = static_cast<std::uint32_t>(finishLatency);
    report.noiseLatency = static_cast<std::uint32_t>(noiseLatencyValue);
    report.dither = static_cast<std::int32_t>(dither);
    return true;
}

}  // namespace tavro::vst3
