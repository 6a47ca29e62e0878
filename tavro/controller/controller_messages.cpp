// The controller's side of the processor connection: the peer, the
// processor's reports ("Rack.Status", "EqPhase.Status", "Telemetry.Frame")
// and what the controller keeps of them for the editor. Every record is
// read and written under the controller mutex; the host's restartComponent
// is called after it is released.
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/latency_messages.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/params/settings_hash.h"
#include "tavro/processor/telemetry/attribute_io.h"
#include "tavro/processor/telemetry/meter_block.h"
#include "tavro/processor/telemetry/reference_group.h"
#include "tavro/processor/telemetry/telemetry_units.h"
#include "tavro/processor/telemetry_groups.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace flag = params::latency;

namespace {

// Compares two message IDs by content with strcmp, so both pointers must be non-null; notify
// checks the incoming ID before any call.
bool is(const char* id, const char* other) { return std::strcmp(id, other) == 0; }

// Restart pacing for one rack request: the next restart is asked no sooner than 600 ms after the
// last ask, or 160 ms after a restart the host accepted. After two restarts, a report that still
// shows the change pending marks the rack as stalled.
constexpr std::int64_t kRestartSpacingMs = 600;
constexpr std::int64_t kAfterRestartMs = 160;
constexpr std::uint32_t kMaxRackRestarts = 2;

// Passes finite values through and turns infinities and NaN into kUnavailable, so a band gain read
// from a frame is either a real number or the unavailable marker.
float finiteOrNan(float v) { return std::isfinite(v) ? v : kUnavailable; }

// The effective options of an effective flag byte.
struct EffectiveOptions {
    // Each option is 0 or 1, except two. Resolution is 0 for short, 1 for the default and 2 for
    // long. finishLimiter is -1 when the processor reports no limiter.
    std::int32_t phase, resolution, linearDynamics, multiband, clipQuality, finishLimiter, noiseReduction;
};
// The short resolution bit wins over the long one. A byte with both bits set decodes as resolution
// 0, and one with neither set decodes as 1.
EffectiveOptions effectiveOptions(std::uint8_t e, bool limiterAvailable) {
    return {(e & flag::kEqPhase) ? 1 : 0,
            (e & flag::kResolutionShort) ? 0 : (e & flag::kResolutionLong) ? 2 : 1,
            (e & flag::kLinearDynamics) ? 1 : 0,
            (e & flag::kMultiband) ? 1 : 0,
            (e & flag::kClipQuality) ? 1 : 0,
            limiterAvailable ? ((e & flag::kFinishLimiter) ? 1 : 0) : -1,
            (e & flag::kNoiseReduction) ? 1 : 0};
}

}  // namespace

// Drops every held readout and the latency request's state. It runs under the mutex whenever the
// peer changes, so nothing from an earlier peer is shown or answered.
void Controller::resetTelemetry() noexcept {
    telemetry_.reset();
    latencyRequest_.forget();
}

// ---- The peer ----------------------------------------------------------------------------

tresult PLUGIN_API Controller::connect(IConnectionPoint* other) {
    // A connection to itself or to null is refused before any reference is taken.
    if (!other || other == static_cast<IConnectionPoint*>(this)) return kInvalidArgument;
    if (destructionBegun()) return kResultFalse;
    // The host is called with the mutex free: its addRef may call back.
    other->addRef();
    IConnectionPoint* drop = other;  // given back unless it is kept
    tresult result = kResultOk;
    try {
        std::lock_guard lock(mutex_);
        // A second, different peer is refused, and drop still points at it so its reference is
        // returned. Connecting the same peer again makes drop the old pointer, the same object.
        // Example: connect(A) twice leaves one held reference, because the second addRef is
        // released at the end.
        if (peer_ && peer_ != other) {
            result = kResultFalse;
        } else {
            drop = peer_;
            peer_ = other;
            resetTelemetry();
        }
    } catch (...) {
        // If the lock throws, drop is still the new peer, so its added reference is given back.
        result = kInternalError;
    }
    if (drop) drop->release();
    // A latency request that was deferred because no peer was connected goes out now, outside the
    // mutex.
    if (result == kResultOk) sendDeferredRequest();
    return result;
}

// Decides under the mutex and sends after releasing it, because sendEqPhaseRequest talks to the
// peer.
void Controller::sendDeferredRequest() {
    bool deferred = false;
    try {
        std::lock_guard lock(mutex_);
        deferred = peer_ && hostApplication_ && latencyRequest_.deferred();
    } catch (...) {
        return;
    }
    if (deferred) sendEqPhaseRequest();
}

tresult PLUGIN_API Controller::disconnect(IConnectionPoint* other) {
    IConnectionPoint* old = nullptr;
    try {
        std::lock_guard lock(mutex_);
        // Only the current peer can be disconnected. The released pointer is kept so release is
        // called with the mutex free.
        if (!other || other != peer_) return kResultFalse;
        old = peer_;
        peer_ = nullptr;
        resetTelemetry();
    } catch (...) {
        return kInternalError;
    }
    // old cannot be null here: other was non-null and equal to peer_.
    old->release();
    return kResultOk;
}

// ---- Messages ----------------------------------------------------------------------------

tresult PLUGIN_API Controller::notify(IMessage* message) {
    if (!message) return kResultFalse;
    const char* id = message->getMessageID();
    if (!id) return kResultFalse;
    IAttributeList* list = message->getAttributes();
    try {
        // "Rack.Status" carries only a rack group. Any restart it asks for is made by
        // askLatencyRestart after the mutex is released.
        if (is(id, message_ids::kRackStatus)) {
            RestartAsk ask;
            receiveRackGroup(list, ask);
            askLatencyRestart(ask);
            return kResultOk;
        }
        const bool phaseStatus = is(id, message_ids::kEqPhaseStatus);
        // Any other message ID is refused. Both remaining kinds need a readable phase group, or
        // nothing is taken.
        if (!phaseStatus && !is(id, message_ids::kTelemetryFrame)) return kResultFalse;
        PhaseReport phase;
        if (!list || !readPhaseGroup(list, phase)) return kInvalidArgument;
        if (phaseStatus) {
            RestartAsk ask;
            {
                std::lock_guard lock(mutex_);
                // Phase status is taken only while a peer is connected. The lock is scoped because
                // receiveRackGroup and askLatencyRestart take the mutex themselves.
                if (peer_) takePhaseStatus(phase, ask);
            }
            receiveRackGroup(list, ask);
            askLatencyRestart(ask);
            return kResultOk;
        }
        return receiveTelemetryFrame(*list, phase);
    } catch (...) {
        return kInternalError;
    }
}

// Takes a rack report into telemetry_.rack and may fill ask with one rack restart. It locks the
// mutex itself, so callers must not hold it.
void Controller::receiveRackGroup(IAttributeList* list, RestartAsk& ask) {
    RackReport report;
    if (!list || !readRackGroup(list, report)) return;
    // A report claiming an applied generation beyond the requested one is ignored.
    if (report.appliedGeneration > report.requestedGeneration) return;
    std::lock_guard lock(mutex_);
    if (!peer_) return;
    RackStatusRecord& r = telemetry_.rack;
    const auto requested = static_cast<std::int64_t>(report.requestedGeneration);
    const auto applied = static_cast<std::int64_t>(report.appliedGeneration);
    // A report older than the newest request held says nothing new.
    if (requested != 0 && requested < r.lastRequested) return;
    // For the same request, an applied generation that moves backwards while the rack is active is
    // ignored.
    if (requested == r.lastRequested && applied < r.lastApplied && r.rackActive) return;
    r.rackActive = report.active;
    r.lastApplied = applied;
    if (report.routesPresent) r.routes = report.routes;
    // A change is pending only while the rack is active and the applied generation trails the
    // requested one.
    r.latencyChangePending = report.active && requested != applied;
    // A new request, or a request with nothing pending, starts a fresh restart budget with no
    // spacing.
    if (requested != r.lastRequested || !r.latencyChangePending) {
        r.lastRequested = requested;
        r.restartCount = 0;
        r.nextRestartMs = 0;
    }
    // A restart is wanted only if the processor is reverting or its active latency still differs
    // from the latency it reports.
    const bool wanted = r.latencyChangePending && (report.reverting || report.activeLatency != report.latency);
    const std::int64_t now = nowMs();
    // Example of reaching a stall for one request. At t=0 the count goes to 1 and the next time is
    // 600, then 160 once the host accepts. At t=200 the count goes to 2 and the next time is 360.
    // At t=400 the count is 2 and the time has passed, so stalled is set.
    if (wanted && r.restartCount >= kMaxRackRestarts && now >= r.nextRestartMs) {
        r.stalled = true;  // two restarts did not bring the new latency
        return;
    }
    r.stalled = false;
    // Only the ask is filled here. rackRequested and rackCount let askLatencyRestart check, after
    // the host call, that the record still belongs to this request.
    if (wanted && componentHandler_ && r.restartCount < kMaxRackRestarts && now >= r.nextRestartMs) {
        r.nextRestartMs = now + kRestartSpacingMs;
        ++r.restartCount;
        ask.rack = true;
        ask.rackRequested = requested;
        ask.rackCount = r.restartCount;
    }
}

void Controller::takePhaseStatus(const PhaseReport& report, RestartAsk& ask) {
    // Without a limiter, the 0x08 bit is masked out of both the effective byte and the mismatch
    // byte, so it never counts as effective or pending.
    const std::uint8_t limiterMask = report.limiterAvailable ? 0xFF : 0xF7;
    const auto e = static_cast<std::uint8_t>(report.effective & limiterMask);
    const EffectiveOptions o = effectiveOptions(e, report.limiterAvailable);
    TelemetrySnapshot& s = telemetry_.snapshot;
    // When the processor is inactive or any effective option changed, the readouts are blanked
    // (the format is kept), so values metered under the old options are not shown.
    if (!report.active || o.phase != s.phaseEffective || o.resolution != s.resolutionEffective ||
        o.linearDynamics != s.linearDynamicsEffective || o.multiband != s.multibandEffective ||
        o.clipQuality != s.clipQualityEffective || o.finishLimiter != s.finishLimiterEffective ||
        o.noiseReduction != s.noiseOption.effective)
        telemetry_.blankSnapshotKeepingFormat();
    const bool rackInUse = rackGraph_.has_value();
    std::uint8_t w = params::latencySettingsFlags(values_);
    // With a rack graph its nodes own every option but the finish limiter.
    if (rackInUse) w &= flag::kFinishLimiter;
    // m holds the bits where wanted and effective differ. Each pending flag below reads one bit of
    // it; both resolution bits together make resolutionPending.
    const auto m = static_cast<std::uint8_t>((w ^ e) & limiterMask);
    s.phaseEffective = o.phase;
    s.phasePending = (m & flag::kEqPhase) != 0;
    s.resolutionEffective = o.resolution;
    s.resolutionPending = (m & (flag::kResolutionShort | flag::kResolutionLong)) != 0;
    s.linearDynamicsEffective = o.linearDynamics;
    s.linearDynamicsPending = (m & flag::kLinearDynamics) != 0;
    s.multibandEffective = o.multiband;
    s.multibandPending = (m & flag::kMultiband) != 0;
    s.clipQualityEffective = o.clipQuality;
    s.clipQualityPending = (m & flag::kClipQuality) != 0;
    s.finishLimiterEffective = o.finishLimiter;
    s.finishLimiterPending = (m & flag::kFinishLimiter) != 0;
    s.finishLimiterAvailable = report.limiterAvailable;
    s.finishLatency = static_cast<std::int32_t>(report.finishLatency);
    s.ditherEffective = report.dither;
    s.noiseOption.effective = o.noiseReduction;
    s.noiseOption.pending = (m & flag::kNoiseReduction) != 0;
    s.noiseOption.latency = static_cast<std::int32_t>(report.noiseLatency);
    // The wanted byte is recorded, then answer decides from the report, the time, rack use and the
    // handler whether a latency restart is due. The generation and attempt let askLatencyRestart
    // confirm that restart later.
    latencyRequest_.want(w);
    if (latencyRequest_.answer(report, nowMs(), rackInUse, componentHandler_ != nullptr)) {
        ask.latency = true;
        ask.generation = latencyRequest_.generation();
        ask.attempt = latencyRequest_.restartAttempts();
    }
}

// Recomputes the pending flags from a new wanted byte against the held effective values without
// waiting for a report. An effective value below 0 (unknown) is never pending. Example: wanted
// long resolution (2) against effective 1 sets resolutionPending.
void Controller::refreshPendingOptions(std::uint8_t wanted) noexcept {
    TelemetrySnapshot& s = telemetry_.snapshot;
    const auto differs = [&](std::uint8_t bit, std::int32_t effective) {
        return effective >= 0 && ((wanted & bit) != 0) != (effective != 0);
    };
    s.phasePending = differs(flag::kEqPhase, s.phaseEffective);
    const std::int32_t resolution =
        (wanted & flag::kResolutionShort) ? 0 : (wanted & flag::kResolutionLong) ? 2 : 1;
    s.resolutionPending = s.resolutionEffective >= 0 && resolution != s.resolutionEffective;
    s.linearDynamicsPending = differs(flag::kLinearDynamics, s.linearDynamicsEffective);
    s.multibandPending = differs(flag::kMultiband, s.multibandEffective);
    s.clipQualityPending = differs(flag::kClipQuality, s.clipQualityEffective);
    s.finishLimiterPending = s.finishLimiterAvailable && differs(flag::kFinishLimiter, s.finishLimiterEffective);
    s.noiseOption.pending = differs(flag::kNoiseReduction, s.noiseOption.effective);
}

void Controller::askLatencyRestart(const RestartAsk& ask) {
    if (!ask.latency && !ask.rack) return;
    // keepAlive holds the controller across the host call. The handler is copied under the mutex
    // and called without it.
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = componentHandler_;
    }
    // A refused or failed restart changes no record, so a later report can ask again.
    if (!handler || handler->restartComponent(kLatencyChanged) != kResultOk) return;
    std::lock_guard lock(mutex_);
    const std::int64_t now = nowMs();
    // The latency request comes first; the rack's time moves with it.
    if (ask.latency) latencyRequest_.restarted(ask.generation, ask.attempt, now);
    RackStatusRecord& r = telemetry_.rack;
    // The shorter spacing applies only if no newer report has reset or advanced the rack record
    // since the ask was made.
    if (ask.rack && r.lastRequested == ask.rackRequested && r.restartCount == ask.rackCount)
        r.nextRestartMs = now + kAfterRestartMs;
}

// ---- Telemetry frames --------------------------------------------------------------------

tresult Controller::receiveTelemetryFrame(IAttributeList& list, const PhaseReport& phase) {
    namespace at = attributes;
    // Every group is read and checked before the mutex is taken. A malformed head, rate or meter
    // block returns kInvalidArgument with nothing changed.
    FrameHead head;
    if (!readFrameHead(list, head)) return kInvalidArgument;
    const auto rate = at::getFloat(list, "rate");
    // A rate of 0 is accepted, as is any rate from 8,000 to 384,000. Anything else refuses the
    // frame.
    if (!rate || !(*rate == 0.0 || (*rate >= 8000.0 && *rate <= 384000.0))) return kInvalidArgument;
    LoudnessGroup loudness;
    const bool loudnessUsable = readLoudnessGroup(list, loudness);
    // The meter block, checked whole before anything changes, into the
    // controller's frame (a frame of its own when that one is in use: a
    // frame arriving on another thread, or inside this one).
    std::unique_lock frameLock(incomingFrameMutex_, std::try_to_lock);
    std::unique_ptr<TelemetryFrame> ownFrame;
    // When the shared frame is busy, a private frame is allocated, so a nested or concurrent call
    // never writes into a block that another call is still reading.
    if (!frameLock.owns_lock()) ownFrame = std::make_unique<TelemetryFrame>();
    TelemetryFrame* const frame = ownFrame ? ownFrame.get() : incomingFrame_.get();
    // Meters are read only while the processor runs and the frame carries a sequence. Without them
    // the frame still updates status and loudness.
    const bool meters = head.running && at::getInt(list, "sequence").has_value();
    if (meters && (!readMeterBlock(list, *frame) || frame->sequence < 1 || frame->rate < 8000.0 ||
                   frame->rate > 384000.0))
        return kInvalidArgument;
    ReferenceGroup reference;
    const bool referenceUsable = readReferenceGroup(list, reference);
    NoiseGroup noise;
    const bool noiseUsable = readNoiseGroup(list, noise);
    NoiseNodeGroup noiseNode;
    bool noiseNodePresent = false;
    const bool noiseNodeUsable = readNoiseNodeGroup(list, noiseNode, noiseNodePresent);

    RestartAsk ask;
    {
        std::lock_guard lock(mutex_);
        ControllerTelemetry& t = telemetry_;
        const auto ticket = static_cast<std::uint64_t>(head.ticket);
        // The ticket must be newer than the last accepted one and no newer than the last one sent.
        // Out-of-order, repeated or unknown frames return kResultFalse.
        if (!peer_ || ticket <= t.lastAcceptedTicket || ticket > t.lastSentTicket) return kResultFalse;
        t.lastAcceptedTicket = ticket;
        // Only a key from this host process, and only when it changes, updates the registry key
        // and pushes the channel context.
        if (head.instanceKey != 0 && head.processId == hostProcessId() &&
            head.instanceKey != t.registryKey) {
            t.registryKey = head.instanceKey;
            pushChannelContext();
        }
        TelemetrySnapshot& s = t.snapshot;
        const auto channels = static_cast<std::uint32_t>(head.channels);
        // A change of rate or channel count blanks the loudness values, because they were measured
        // in the old format.
        const bool formatChanged = *rate != s.rate || channels != s.channels;
        if (formatChanged) {
            t.loudness.values = nanFloats<4>();
            t.loudness.active = false;
        }
        takeLoudnessGroup(loudnessUsable ? &loudness : nullptr, ticket);
        // A stopped processor or a new format blanks the readouts. The new format is stored
        // afterwards so the blank keeps it.
        if (!head.running || formatChanged) {
            t.blankSnapshotKeepingFormat();
            s.rate = *rate;
            s.channels = channels;
        }
        takePhaseStatus(phase, ask);
        if (referenceUsable) takeReferenceGroup(reference);
        // Noise groups older than the last noise-related edit are ignored, so a readout for
        // replaced settings cannot overwrite the display.
        if (ticket >= t.stamps[StampGroup::NoiseReadout]) {
            if (noiseUsable) takeNoiseGroup(noise);
            if (noiseNodePresent && noiseNodeUsable) takeNoiseNodeGroup(noiseNode);
        }
        // Meter blocks apply only in increasing sequence order. lastAcceptedSequence is advanced
        // by takeMeterBlock.
        if (meters && frame->sequence > t.lastAcceptedSequence) takeMeterBlock(*frame, phase, channels);
    }
    if (frameLock.owns_lock()) frameLock.unlock();  // no lock of ours while the host is called
    // The rack group of the same frame is taken after both locks are released, because
    // receiveRackGroup locks the mutex itself.
    receiveRackGroup(&list, ask);
    askLatencyRestart(ask);
    return kResultOk;
}

void Controller::takeLoudnessGroup(const LoudnessGroup* group, std::uint64_t ticket) {
    ControllerTelemetry& t = telemetry_;
    // A missing group, or one from a ticket older than the last loudness-enable edit, leaves the
    // record as it is.
    if (!group || ticket < t.stamps[StampGroup::Loudness]) return;
    LoudnessRecord& r = t.loudness;
    const bool enabled =
        values_[static_cast<std::size_t>(params::indexOf(params::ids::kOutputLoudnessEnable))] != 0.0;
    // Values are usable only if they are present, answer a request (observedRequest of 0 or more)
    // and contain no infinity.
    const bool valuesUsable = group->valuesPresent && group->observedRequest >= 0 &&
                              !std::isinf(group->values[0]) && !std::isinf(group->values[1]) &&
                              !std::isinf(group->values[2]) && !std::isinf(group->values[3]);
    // While loudness runs, unusable values keep the previous ones rather than blanking them. When
    // it is disabled, inactive or resetting, the values are blanked and the flags follow the
    // group.
    if (enabled && group->active && !group->resetPending) {
        r.active = true;
        if (valuesUsable) {
            r.values = group->values;
            r.seconds = group->seconds;
            r.limitReached = group->limitReached;
            r.resetPending = false;
        }
    } else {
        r.values = nanFloats<4>();
        r.active = enabled && group->active;
        r.resetPending = enabled && group->resetPending;
    }
}

void Controller::takeReferenceGroup(const ReferenceGroup& g) {
    PlaybackStatusRecord& p = telemetry_.playback;
    // Bit i of the playback settings word becomes monitor[i]. The flags below are decoded from the
    // playback flags word the same way.
    for (std::size_t i = 0; i < p.monitor.size(); ++i) p.monitor[i] = ((g.playbackSettings >> i) & 1) != 0;
    p.referenceStatus = static_cast<std::int32_t>(g.referenceStatus);
    p.seconds = g.seconds;
    p.duration = g.duration;
    for (std::size_t i = 0; i < p.flags.size(); ++i) p.flags[i] = ((g.playbackFlags >> i) & 1) != 0;
    p.effectiveAlternate = g.alternate;
    p.referenceRevision = static_cast<std::uint64_t>(g.revision);
    // The name and waveform are copied only for a matching reference. The last name element is
    // forced to 0 so the name always ends.
    if (g.matching) {
        std::copy(g.name.begin(), g.name.end(), p.name.begin());
        p.name.back() = 0;
        std::copy(g.waveform.begin(), g.waveform.end(), p.waveform.begin());
    } else {
        p.name.fill(0);
        p.waveform = nanFloats<128>();
    }
}

namespace {
// A profile curve as the editor shows it: only for a learned profile, each
// value finite within -60..0 dB, else NaN.
void takeProfileCurve(std::array<float, 48>& out, const std::array<float, 48>& in, bool present, bool learned) {
    // Each of the 48 values is kept only when the curve is present, the profile is learned and the
    // value is finite within -60..0 dB. Otherwise it is kUnavailable.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = present && learned && std::isfinite(in[i]) && in[i] >= -60.0f && in[i] <= 0.0f ? in[i] : kUnavailable;
}
}  // namespace

void Controller::takeNoiseGroup(const NoiseGroup& g) {
    NoiseStatusRecord& n = telemetry_.noise;
    n.profileState = static_cast<std::int32_t>(g.profile);
    n.actionPending = g.actionPending;
    n.captureInsufficient = g.captureInsufficient;
    n.captureReady = g.captureReady;
    n.canLearn = g.canLearn;
    // A profile state above 0 counts as learned for the curve.
    takeProfileCurve(n.profileDb, g.curveDb, g.curvePresent, g.profile > 0);
}

void Controller::takeNoiseNodeGroup(const NoiseNodeGroup& g) {
    // Only for the selected Noise Reduction node of the rack.
    if (!rackGraph_ || g.latency > 4096 || (g.status & 7) > 4) return;
    const dsp::RackStageSettings* node = rackGraph_->find(selectedNode_);
    if (!node || node->kind != static_cast<std::int32_t>(params::StageKind::NoiseReduction) ||
        static_cast<std::int64_t>(node->nodeId) != g.stage)
        return;
    NoiseNodeStatusRecord& r = telemetry_.noiseNode;
    const auto word = static_cast<std::uint32_t>(g.status);
    r.nodeId = static_cast<std::uint32_t>(g.stage);
    // The low three bits minus one give a profile state of -1..3. Example: word 0b1010 gives state
    // 1 and captureReady 1. A zero word gives captureReady -1, meaning unknown.
    r.profileState = static_cast<std::int32_t>(word & 7) - 1;
    r.captureReady = word == 0 ? std::int8_t{-1} : static_cast<std::int8_t>((word >> 3) & 1);
    r.latency = static_cast<std::uint32_t>(g.latency);
    // flags[i] reads bit 8-i, so flags[0] is bit 8, flags[1] is bit 7, and so on.
    for (std::size_t i = 0; i < r.flags.size(); ++i) r.flags[i] = ((word >> (8 - i)) & 1) != 0;
    r.value = kUnavailable;
    takeProfileCurve(r.profileDb, g.curveDb, g.curvePresent, r.profileState > 0);
}

// Caches the hash of every band, keyed by the parameter revision and the address of the values.
// Any change recomputes all bands at once. It is called under the mutex.
std::uint64_t Controller::bandSettingsHashLocked(const params::ParameterValues& values, std::size_t band) {
    BandHashes& h = bandHashes_;
    // Any change of the values (or of the rack node they belong to) moves the revision.
    const std::uint64_t revision = parameterRevision_.load(std::memory_order_acquire);
    if (h.revision != revision || h.values != &values) {
        for (std::size_t b = 0; b < h.hashes.size(); ++b)
            h.hashes[b] = params::eqBandSettingsHash(values, static_cast<std::uint32_t>(b));
        h.revision = revision;
        h.values = &values;
    }
    return h.hashes[band];
}

void Controller::takeMeterBlock(const TelemetryFrame& f, const PhaseReport& phase, std::uint32_t channels) {
    ControllerTelemetry& t = telemetry_;
    // Built in place: the held readouts are kept aside for what stays, the
    // arrays are copied from the frame or blanked only when they held data.
    TelemetrySnapshot& s = t.snapshot;
    // held keeps the phase status fields that are restored at the end. Every other readout starts
    // from its default and is set only when the frame's data is current.
    const TelemetryReadouts held = s;
    static_cast<TelemetryReadouts&>(s) = TelemetryReadouts{};
    s.rate = f.rate;
    s.channels = channels;
    s.valid = true;
    s.sequence = f.sequence;
    s.spectrumFftSize = static_cast<std::uint64_t>(f.spectrumFftSize);
    s.scalars = f.scalars;
    // The frame floors a level at -160 dB; a sample peak there is digital
    // silence, which the editor shows as minus infinity.
    for (std::size_t i = 0; i < 4; ++i)
        if (s.scalars[i] <= kFloorDb) s.scalars[i] = -std::numeric_limits<float>::infinity();
    // A block without a spectrum (the processor leaves it out after a
    // non-finite input) reads as "no data", never as a flat 0 dBFS line.
    if (f.spectrum) {
        s.pre = f.pre;
        s.post = f.post;
    } else {
        s.pre = nanFloats<kSnapshotSpectrumBins>();
        s.post = nanFloats<kSnapshotSpectrumBins>();
    }
    // Correlation is taken only for stereo and only within -1..1. Otherwise it keeps the default
    // from the reset.
    if (channels == 2 && f.outputCorrelation >= -1.0f && f.outputCorrelation <= 1.0f)
        s.outputCorrelation = f.outputCorrelation;
    s.eqSpectraValid = f.eqSpectra;
    if (f.eqSpectra) {
        s.eqPre = f.eqPre;
        s.eqPost = f.eqPost;
    } else if (!t.eqSpectraZero) {
        s.eqPre.fill(0.0f);
        s.eqPost.fill(0.0f);
    }
    t.eqSpectraZero = !f.eqSpectra;
    s.sidechainValid = f.sidechainSpectrum;
    if (f.sidechainSpectrum) s.eqSidechain = f.eqSidechain;
    else if (!t.sidechainZero) s.eqSidechain.fill(0.0f);
    t.sidechainZero = !f.sidechainSpectrum;
    s.spectralGainCount = f.spectralGainCount;
    if (f.spectralGainCount != 0) s.spectralGain = f.spectralGain;
    else if (!t.spectralGainZero) s.spectralGain.fill(0.0f);
    t.spectralGainZero = f.spectralGainCount == 0;

    // The values the processor hashed: the metered rack node's, or the
    // fixed chain's (the controller's values).
    const params::ParameterValues* hashed = nullptr;
    const double chainBypass = values_[static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass))];
    if (rackGraph_) {
        const dsp::RackStageSettings* node = rackGraph_->find(selectedNode_);
        // A rack node's meters count only if it is the node the frame metered, has a non-zero ID,
        // is not bypassed and the chain is not bypassed.
        if (node && node->nodeId != 0 && static_cast<std::uint32_t>(node->nodeId) == f.rackMeterStage &&
            !node->bypassed && chainBypass == 0.0)
            hashed = &node->values;
    } else if (f.rackMeterStage == 0) {
        hashed = &values_;
    }
    const std::uint64_t observed = f.dynamicObservedRequest;
    // A readout is current when the request the frame observed is not older than the group's last
    // stamp and the hash of the shown settings equals the frame's hash. Example: Gate stamped 12
    // and a frame that observed 11 leaves the gate readouts at their defaults.
    const auto current = [&](StampGroup g, std::uint64_t hash, const auto& ids) {
        return hashed && observed >= t.stamps[g] && params::settingsHash(*hashed, ids) == hash;
    };
    if (hashed) {
        for (std::size_t b = 0; b < kSnapshotBands; ++b) {
            if (observed < t.stamps.bands[b] || bandSettingsHashLocked(*hashed, b) != f.dynamicBandSettings[b])
                continue;
            s.bandGainDb[b] = finiteOrNan(f.dynamicGainDb[b]);
            s.bandDetectorDb[b] = f.dynamicDetectorDb[b];
        }
        if (current(StampGroup::TrackComp, f.trackSettings, params::hash_ids::kTrackComp)) {
            s.trackReductionDb = f.trackReductionDb;
            s.trackDetectorDb = f.trackDetectorDb;
            s.trackKeyState = f.trackKeyState;
        }
        if (current(StampGroup::Gate, f.gateSettings, params::hash_ids::kGate)) {
            s.gateReductionDb = f.gateReductionDb;
            s.gateDetectorDb = f.gateDetectorDb;
            s.gateState = f.gateState;
        }
        if (current(StampGroup::DeEsser, f.deEsserSettings, params::hash_ids::kDeEsser)) s.deEsserReductionDb = f.deEsserReductionDb;
        if (current(StampGroup::Transient, f.transientSettings, params::hash_ids::kTransient)) s.transientGainDb = f.transientGainDb;
        if (phase.active && current(StampGroup::Clip, f.clipSettings, params::hash_ids::kClip)) {
            s.clipInputPeakDb = f.clipInputPeakDb;
            s.clipOutputPeakDb = f.clipOutputPeakDb;
        }
        // Multiband counts as running if its effective flag is set or a rack stage is metered.
        const bool multibandRuns = (phase.effective & flag::kMultiband) != 0 || f.rackMeterStage != 0;
        if (phase.active && multibandRuns && current(StampGroup::Multiband, f.multibandSettings, params::hash_ids::kMultiband))
            s.multibandGainDb = f.multibandGainDb;
        if (phase.active && current(StampGroup::NoiseReadout, f.noiseAppliedSettings, params::hash_ids::kNoiseReduction))
            s.noise.appliedReductionDb = f.noiseAppliedReductionDb;
        // The spectral gain follows every band.
        std::uint64_t newestBand = 0;
        // The spectral gain depends on every band, so any band edited after the observed request
        // hides it.
        for (std::uint64_t stamp : t.stamps.bands) newestBand = std::max(newestBand, stamp);
        if (observed < newestBand) s.spectralGainCount = 0;
    } else {
        // The stage meters do not belong to what the editor shows.
        s.scalars[4] = s.scalars[5] = kUnavailable;
        s.eqSpectraValid = false;
        s.spectralGainCount = 0;
    }
    // The output limiter is always the fixed chain's.
    const bool limiterRuns = phase.active && phase.limiterAvailable && (phase.effective & flag::kFinishLimiter) != 0;
    if (limiterRuns && observed >= t.stamps[StampGroup::OutputLimiter] &&
        params::settingsHash(values_, params::hash_ids::kOutputLimiter) == f.finishSettings)
        s.finishReductionDb = f.finishReductionDb;
    // Bit 0 of the analyzer sources enables the EQ spectra and bit 1 the sidechain spectrum. An
    // edit of a source that is newer than the frame also hides that spectrum.
    if (!(t.analyzerSources & 1u) || observed < t.analyzerSourceStamps[0]) s.eqSpectraValid = false;
    if (!(t.analyzerSources & 2u) || observed < t.analyzerSourceStamps[1]) s.sidechainValid = false;

    // The phase status stays as held.
    s.phaseEffective = held.phaseEffective;
    s.phasePending = held.phasePending;
    s.multibandEffective = held.multibandEffective;
    s.multibandPending = held.multibandPending;
    s.clipQualityEffective = held.clipQualityEffective;
    s.clipQualityPending = held.clipQualityPending;
    s.finishLimiterEffective = held.finishLimiterEffective;
    s.finishLimiterPending = held.finishLimiterPending;
    s.finishLimiterAvailable = held.finishLimiterAvailable;
    s.finishLatency = held.finishLatency;
    s.ditherEffective = held.ditherEffective;
    s.resolutionEffective = held.resolutionEffective;
    s.resolutionPending = held.resolutionPending;
    s.linearDynamicsEffective = held.linearDynamicsEffective;
    s.linearDynamicsPending = held.linearDynamicsPending;
    s.noiseOption = held.noiseOption;
    // Later blocks must carry a higher sequence than this to be taken.
    t.lastAcceptedSequence = f.sequence;
    t.rackMeterStage = f.rackMeterStage;
    t.noiseAppliedHash = f.noiseAppliedSettings;
    t.lastMeterBlockMs = nowMs();
}

// ---- Settings stamps -------------------------------------------------------------------------

void Controller::stampSettingsOf(params::DenseIndex dense) noexcept {
    // Each call takes a new stamp. A frame whose observed request is older than a group's stamp
    // has that group's readouts withheld by takeMeterBlock.
    const params::ParameterId id = params::idAt(static_cast<std::uint64_t>(dense));
    ControllerTelemetry& t = telemetry_;
    const std::uint64_t stamp = t.nextStamp();
    const std::int32_t band = params::bandOf(id);
    if (band >= 0) {
        // Frequency, Gain, Q, Slope, Flat Tilt, Brickwall, Skirt Steepness and
        // All Pass Sections move the curve, not the band's dynamics: its
        // meters stay.
        static constexpr std::uint32_t kKeepsMeters = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 11 | 1u << 12 | 1u << 13 |
                                                      1u << 21 | 1u << 22;
        const params::BandSlot slot = params::bandSlotOf(id);
        // Slots in the mask keep the band's meters. Any other slot stamps that band. Example: slot
        // 4 is in the mask and keeps the meters; slot 6 is not, so it stamps the band.
        if (((kKeepsMeters >> slot) & 1u) == 0) t.stampBand(static_cast<std::size_t>(band), stamp);
        return;
    }
    const auto inRange = [&](params::ParameterId lo, params::ParameterId hi) { return id >= lo && id <= hi; };
    const bool chainBypass = id == params::ids::kChainBypass;
    // Chain bypass, EQ stage, EQ phase and linear dynamics change every band's dynamics, so all
    // bands are stamped.
    if (chainBypass || id == params::ids::kEqStage || id == params::ids::kEqPhase ||
        id == params::ids::kEqLinearDynamics)
        for (std::size_t b = 0; b < kSnapshotBands; ++b) t.stampBand(b, stamp);
    // Each parameter ID range stamps its own group, and chain bypass stamps every group. The
    // output limiter range likewise covers only the fixed chain's limiter.
    if (chainBypass || inRange(800, 808)) t.stampGroup(StampGroup::TrackComp, stamp);
    if (chainBypass || inRange(816, 824)) t.stampGroup(StampGroup::Gate, stamp);
    if (chainBypass || inRange(832, 839)) t.stampGroup(StampGroup::DeEsser, stamp);
    if (chainBypass || inRange(848, 852)) t.stampGroup(StampGroup::Transient, stamp);
    if (chainBypass || inRange(864, 869) || inRange(880, 901)) t.stampGroup(StampGroup::Multiband, stamp);
    if (chainBypass || inRange(912, 919)) t.stampGroup(StampGroup::Clip, stamp);
    if (chainBypass || inRange(929, 932)) t.stampGroup(StampGroup::OutputLimiter, stamp);
    // Only the loudness enable stamps loudness, which takeLoudnessGroup compares against the
    // frame's ticket.
    if (id == params::ids::kOutputLoudnessEnable) t.stampGroup(StampGroup::Loudness, stamp);
}

}  // namespace tavro::vst3
