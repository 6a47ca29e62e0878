#include "tavro/dsp/monitor_section.h"

#include <cmath>

namespace tavro::dsp {

bool MonitorLevelMatch::prepare(double rate, int channels) noexcept {
    if (!(rate >= 8000.0 && rate <= 384000.0) || (channels != 1 && channels != 2)) return false;
    stereo = channels == 2;
    blockLength = static_cast<std::uint32_t>(std::lround(0.01 * rate));
    fadeLength = static_cast<std::uint32_t>(std::lround(0.012 * rate));
    matchRampLength = static_cast<std::uint32_t>(std::lround(0.04 * rate));
    request = MonitorRequest{false, false, 1, true};
    prepared = true;
    reset();
    snap();
    return true;
}

void MonitorLevelMatch::snap() noexcept {
    mix.snap(request.engaged && request.route == 0 ? 1.0f : 0.0f);
    matchOffset.snap(0.0f);
    gainA = gainB = 1.0;
    mixShaped = smoothstep(mix.current);
    idle = !request.engaged;
}

void MonitorLevelMatch::reset() noexcept {
    energyB = energyBCompensation = energyA = energyACompensation = 0.0;
    analysis.fill(0);
    for (auto& h : history) h.fill(0);
    results = {};
    matchGain = 0.0f;
    blockCount = 0;
    blocksMeasured = 0;
    quietBlocks = 0;
}

bool MonitorLevelMatch::configure(const MonitorRequest& r) noexcept {
    if (!prepared || r.route > 1) return false;
    const bool engagedChanged = r.engaged != request.engaged;
    const bool matchChanged = r.match != request.match;
    if (engagedChanged) reset();
    mix.setTarget(r.engaged && r.route == 0 ? 1.0f : 0.0f, fadeLength);
    if (engagedChanged || matchChanged)
        matchOffset.setTarget(r.engaged && r.match ? matchGain : 0.0f, matchRampLength);
    if (r.engaged) idle = false;
    request = r;
    return true;
}

MonitorRequest MonitorSection::requestFromSettings(std::uint32_t word) noexcept {
    return MonitorRequest{(word & 1u) != 0, (word & 2u) != 0, (word >> 2) & 1u, (word & 8u) != 0};
}

std::uint32_t MonitorSection::settingsFromRequest(const MonitorRequest& r) noexcept {
    return (r.engaged ? 1u : 0u) | (r.option ? 2u : 0u) | ((r.route & 1u) << 2) | (r.match ? 8u : 0u);
}

bool MonitorSection::activate(double rate, int channels) noexcept {
    if (!inputMatch.prepare(rate, channels) || !referenceMatch.prepare(rate, channels)) return false;
    const std::uint32_t requested = requestedSettings.load(std::memory_order_acquire);
    request = requestFromSettings(requested);
    fadeLength = static_cast<std::uint32_t>(std::lround(0.012 * rate));
    stereo = channels == 2;
    resetSection();
    activated = true;
    appliedSettings = requested;
    monoBus = channels == 1;
    sampleRate = rate;
    return true;
}

void MonitorSection::resetSection() noexcept {
    for (MonitorLevelMatch* unit : {&inputMatch, &referenceMatch}) {
        unit->configure(MonitorRequest{false, false, 1, request.match});
        unit->snap();
    }
    listenRamp.snap(0.0f);
    sourceRamp.snap(request.route == 1 ? 1.0f : 0.0f);
    sourceRampValue = sourceRamp.current;
    seamRamp.snap(1.0f);
    inputWeight = referenceWeight = 0.0;
    alternateActive = referenceAvailable = false;
    lastReference[0] = lastReference[1] = 0.0;
    seamStart[0] = seamStart[1] = 0.0;
    lastReferenceRevision = 0;
    seamArmed = referenceTracking = false;
}

bool MonitorSection::pushCommand(std::uint32_t action, std::uint32_t argument, double seconds,
                                 std::uint64_t referenceRevision) noexcept {
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::uint64_t write = commandWrite_.load(std::memory_order_acquire);
        if (write - commandRead_.load(std::memory_order_acquire) >= kCommands) return false;
        TransportCommand& slot = commands_[write % kCommands];
        if (!commandWrite_.compare_exchange_weak(write, write + 1, std::memory_order_acq_rel)) continue;
        slot.action = action;
        slot.argument = argument;
        slot.seconds = seconds;
        slot.referenceRevision = referenceRevision;
        slot.ready.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void MonitorSection::discardCommands() noexcept {
    std::uint64_t discard = commandDiscard_.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t write = commandWrite_.load(std::memory_order_acquire);
        if (discard >= write) return;
        if (commandDiscard_.compare_exchange_weak(discard, write, std::memory_order_acq_rel)) return;
    }
}

bool MonitorSection::takeCommand(std::uint32_t& action, std::uint32_t& argument, double& seconds,
                                 std::uint64_t& referenceRevision) noexcept {
    for (;;) {
        const std::uint64_t read = commandRead_.load(std::memory_order_relaxed);
        TransportCommand& slot = commands_[read % kCommands];
        if (!slot.ready.load(std::memory_order_acquire)) return false;
        const bool discarded = read < commandDiscard_.load(std::memory_order_acquire);
        action = slot.action;
        argument = slot.argument;
        seconds = slot.seconds;
        referenceRevision = slot.referenceRevision;
        slot.ready.store(false, std::memory_order_release);
        commandRead_.store(read + 1, std::memory_order_release);
        if (!discarded) return true;
    }
}

void MonitorSection::publishStatus(const MonitorStatus& s) noexcept {
    const std::uint64_t index = statusIndex_.load(std::memory_order_relaxed);
    StatusSlot& slot = status_[(index + 1) & 1];
    slot.flags.store(s.flags, std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) slot.words[i].store(s.words[i], std::memory_order_relaxed);
    statusIndex_.store(index + 1, std::memory_order_release);
}

MonitorStatus MonitorSection::readStatus() const noexcept {
    const std::uint64_t index = statusIndex_.load(std::memory_order_acquire);
    const StatusSlot& slot = status_[index & 1];
    MonitorStatus s;
    s.flags = slot.flags.load(std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) s.words[i] = slot.words[i].load(std::memory_order_relaxed);
    return s;
}

bool MonitorSection::readStableStatus(MonitorStatus& out) const noexcept {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t index = statusIndex_.load(std::memory_order_acquire);
        const StatusSlot& slot = status_[index & 1];
        MonitorStatus s;
        s.flags = slot.flags.load(std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i) s.words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (statusIndex_.load(std::memory_order_relaxed) == index) {
            out = s;
            return true;
        }
    }
    out = MonitorStatus{};
    return false;
}

}  // namespace tavro::dsp
