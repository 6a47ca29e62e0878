// The editor's live displays (scope, history, sync wave, kick wave) polled
// from the processor. Each poll is one synchronous exchange: the request
// is marked as pending, sent, and the processor answers from inside its
// notify, so the reply arrives nested in our send. A reply that arrives
// after the send returned (a host that queues messages), for another
// session, request or kind, or a second reply to the same request, finds
// no matching pending request and is dropped.
//
// Every check of a reply passes before anything is committed. A live reply
// carrying data is decoded straight into the record of the poll that asked
// for it (decoded last: nothing is refused after it), so each reply's data
// is copied once on this side.
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/clear_on_exit.h"
#include "foundation/scope_wire.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/telemetry_packet.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

namespace telemetry = lattis_legacy_telemetry;
namespace editor = vask::lattiseditor;

bool validSpan(int spanMs) noexcept { return spanMs == 500 || spanMs == 1000 || spanMs == 2000; }

}  // namespace

bool Controller::telemetryChannelUsable() const noexcept {
    return link_.callerOwns() && !link_.closed() && link_.hasHost() && link_.hasPeer() &&
           link_.connectionSession() != 0 && !terminated_.load() && !destroying_;
}

bool Controller::pollPrivateLegacy(int kind, int argument) {
    if (destroying_) return false;
    Lease lease(this);
    if (!telemetryChannelUsable() || requestInFlight_ || telemetryRequestCounter_ == kLast ||
        static_cast<unsigned>(kind) > 3u)
        return false;
    const std::uint64_t s = link_.connectionSession();

    requestInFlight_ = true;
    pendingSession_ = s;
    telemetryRoute_ = {};
    if (kind == telemetry::kScope) blockMeter_ = {};
    telemetryReplyReceived_ = false;
    pendingKind_ = kind;
    ++telemetryRequestCounter_;
    pendingId_ = telemetryRequestCounter_;
    struct EndExchange {
        Controller& c;
        ~EndExchange() {
            c.pendingId_ = 0;
            c.pendingKind_ = -1;
            c.requestInFlight_ = false;
        }
    } endExchange{*this};

    telemetry::Packet request;
    request.requestId = telemetryRequestCounter_;
    request.session = s;
    request.kind = static_cast<std::uint64_t>(kind);
    request.argument = static_cast<std::uint64_t>(static_cast<std::int64_t>(argument));
    const auto changed = [&] { return terminated_.load() || destroying_ || link_.connectionSession() != s; };
    try {
        lattis_challenge::OwnedMessage message(link_.message(telemetry::requestIds[kind]));
        if (!message.get() || changed()) return false;
        if (!telemetry::write(message.get(), request) || changed()) return false;
        const tresult sent = link_.send(message.get());
        message.release();
        if (sent != kResultOk || changed()) {
            telemetryRoute_ = {};
            return false;
        }
        return telemetryReplyReceived_;
    } catch (...) {
        telemetryRoute_ = {};
        return false;
    }
}

tresult Controller::receivePrivateLegacyReply(IMessage* message, std::uint32_t kind) {
    if (destroying_) return kResultFalse;
    Lease lease(this);
    if (!telemetryChannelUsable() || inTelemetryReply_ || !requestInFlight_ || pendingId_ == 0) return kResultFalse;
    const std::uint64_t s = link_.connectionSession();
    if (pendingSession_ != s || pendingKind_ != static_cast<std::int32_t>(kind)) return kResultFalse;
    inTelemetryReply_ = true;
    vask::core::ClearOnExit clearGuard{inTelemetryReply_};

    try {
        telemetry::Packet reply;
        std::span<const std::uint8_t> payload;
        if (!telemetry::read(message, reply, payload)) return kResultFalse;
        if (reply.requestId != pendingId_ || reply.session != s || reply.kind != kind || reply.processorSession == 0)
            return kResultFalse;
        if (terminated_.load() || destroying_ || link_.connectionSession() != reply.session) return kResultFalse;

        const bool active = (reply.flags & telemetry::kActive) != 0;
        const bool live = (reply.flags & telemetry::kLive) != 0;
        const bool payloadFlag = (reply.flags & telemetry::kPayload) != 0;
        const bool meterFlag = (reply.flags & telemetry::kBlockMeter) != 0;
        const bool hasPayload = !payload.empty();
        if (active && reply.processorGeneration == 0) return kResultFalse;
        if (live != (active && reply.runtimeMode == 0)) return kResultFalse;
        if (payloadFlag != hasPayload) return kResultFalse;
        if (meterFlag && (!payloadFlag || live || kind != telemetry::kScope)) return kResultFalse;
        if (!meterFlag && !live && hasPayload) return kResultFalse;

        editor::PrivateBlockMeter meter{};
        if (meterFlag) {
            if (!telemetry::decodeMeter(reply, payload, meter)) return kResultFalse;
        } else if (live && hasPayload) {
            // The decoders write their records only when the whole payload
            // is valid.
            if (kind == telemetry::kScope || kind == telemetry::kHistory) {
                if (!pollTarget_.scope || !pollTarget_.rate ||
                    !scopeWires_[kind == telemetry::kHistory ? 1 : 0].decode(payload, *pollTarget_.scope, *pollTarget_.rate,
                                                                          kind == telemetry::kHistory))
                    return kResultFalse;
            } else if (kind == telemetry::kSyncWave) {
                if (!pollTarget_.sync || !decodeSyncWire(payload, *pollTarget_.sync)) return kResultFalse;
            } else {
                if (!pollTarget_.kick || !decodeKickWire(payload, *pollTarget_.kick)) return kResultFalse;
            }
        }

        // Every check passed: commit.
        pendingId_ = 0;
        const bool fresh = live && hasPayload;
        telemetryReplyReceived_ = fresh;
        if (kind == telemetry::kScope) blockMeter_ = meterFlag ? meter : editor::PrivateBlockMeter{};
        telemetryRoute_ = {true, reply.processorSession, reply.processorGeneration, active, reply.runtimeMode, live};
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

bool Controller::decodeSyncWire(std::span<const std::uint8_t> payload, vask::lattiswave::Snapshot& out) noexcept {
    if (syncWireKept_ && payload.size() == keptSyncWire_.size() &&
        std::memcmp(payload.data(), keptSyncWire_.data(), payload.size()) == 0) {
        // The wire accepted before, byte for byte: what it decoded to.
        if (std::memcmp(&out, &keptSyncWave_, sizeof out) != 0) out = keptSyncWave_;
        return true;
    }
    if (!vask::lattiswave::Wire::decode(payload, out)) return false;
    // Only a stopped capture's wire comes again (a running one's sample
    // count moves on with every block), so only such a wire is kept.
    syncWireKept_ = !out.capturing;
    if (syncWireKept_) {
        std::memcpy(keptSyncWire_.data(), payload.data(), keptSyncWire_.size());
        keptSyncWave_ = out;
    }
    return true;
}

bool Controller::decodeKickWire(std::span<const std::uint8_t> payload, vask::lattiskick::Snapshot& out) noexcept {
    namespace kick = vask::lattiskick;
    constexpr std::size_t head = kick::Wire::kHeadSize;
    if (kickWireKept_ && payload.size() == kick::Wire::kSize &&
        std::memcmp(payload.data() + head, keptKickWire_.data() + head, kick::Wire::kSize - head) == 0) {
        // The bins kept, byte for byte: the fields before them are read
        // (every rule of theirs and the cross-checks) beside the kept record.
        if (kick::Wire::codecHead<true>(kickFields_, payload, keptKickAnyValid_) != head) return false;
        kick::copyAllButBins(keptKickWave_, kickFields_);
        std::memcpy(keptKickWire_.data(), payload.data(), head);
    } else {
        if (!kick::Wire::decode(payload, keptKickWave_)) return false;
        std::memcpy(keptKickWire_.data(), payload.data(), keptKickWire_.size());
        kickWireKept_ = true;
        keptKickAnyValid_ = kick::anyValidBin(keptKickWave_);
    }
    // The record handed out usually holds these bins already (the poll
    // before, or the one before it).
    if (kick::sameBins(out, keptKickWave_)) {
        kick::copyAllButBins(out, keptKickWave_);
    } else {
        out = keptKickWave_;
    }
    return true;
}

// --- Delegate ------------------------------------------------------------------------

// The polls hand the caller's record to the reply's decoder for the length
// of the exchange. A poll that reports false
// may have had a valid reply decoded into it (the send failed after the
// reply came): callers read the record only after true.
bool Controller::pollInto(int kind, int argument, PollTarget target) {
    if (requestInFlight_) return false;  // (a poll from inside another's exchange keeps its target)
    pollTarget_ = target;
    struct EndTarget {
        PollTarget& t;
        ~EndTarget() { t = {}; }
    } endTarget{pollTarget_};
    return pollPrivateLegacy(kind, argument);
}

bool Controller::poll(vask::foundation::ScopeSnapshot& scope, float& sampleRate) {
    if (destroying_) return false;
    Lease lease(this);
    return pollInto(telemetry::kScope, 0, {&scope, &sampleRate, nullptr});
}

bool Controller::pollHistory(vask::foundation::ScopeSnapshot& history, float& sampleRate, int spanMs) {
    if (destroying_ || !validSpan(spanMs)) return false;
    Lease lease(this);
    return pollInto(telemetry::kHistory, spanMs, {&history, &sampleRate, nullptr});
}

bool Controller::pollSync(vask::lattiswave::Snapshot& wave) {
    if (destroying_) return false;
    Lease lease(this);
    return pollInto(telemetry::kSyncWave, 0, {nullptr, nullptr, &wave});
}

bool Controller::pollKick(vask::lattiskick::Snapshot& wave) {
    if (destroying_) return false;
    Lease lease(this);
    return pollInto(telemetry::kKickWave, 0, {nullptr, nullptr, nullptr, &wave});
}

editor::PrivateTelemetryRoute Controller::observePrivateTelemetryRoute() {
    if (destroying_) return {};
    Lease lease(this);
    if (!telemetryChannelUsable() || link_.connectionSession() != pendingSession_) return {};
    return telemetryRoute_;
}

editor::PrivateBlockMeter Controller::observePrivateBlockMeter() {
    if (destroying_) return {};
    Lease lease(this);
    const editor::PrivateTelemetryRoute route = observePrivateTelemetryRoute();
    const editor::PrivateBlockMeter& m = blockMeter_;
    if (!route.valid || !route.active || route.live || !m.valid || m.route.processorSession != route.processorSession ||
        m.route.processorGeneration != route.processorGeneration || m.route.runtimeMode != route.runtimeMode)
        return {};
    return m;
}

}  // namespace lattismodule
