// The controller's side of the KICK MIDI source: the cached answer of the
// processor, the refresh that runs a new challenge and reads the source,
// and the configure that sends the editor's choice against the revision
// it saw. The processor answers inside the delivery; a host that holds
// messages delivers the answer later, and the request stays in flight
// until then. A failed request never leaves a request-in-flight mark
// behind.
#include <limits>

#include "foundation/clear_on_exit.h"
#include "lattis/controller/controller.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

using MidiPacket = lattis_midi_control::Packet;

using vask::core::ClearOnExit;

}  // namespace

bool Controller::sendMidiSource(bool configure, const MidiPacket& cached, bool enabled, std::int32_t channel) {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    if (s == 0 || midiSourceSending_ || midiSourceReceiving_ || midiSourceCount_ == kLast ||
        midiSource_.status == lattis_midi_control::kInFlight || !challengeConfirmedFor(s) || channel < -1 ||
        channel > 15)
        return false;
    if (configure) {
        // Only against the answer currently held; after a refusal the
        // source has to be read again first.
        const std::uint64_t st = midiSource_.status;
        if (cached.tokenA != s || cached.session != challenge_.processorSession || cached.tokenB != challenge_.token ||
            cached.request != midiSource_.request || cached.revision != midiSource_.revision ||
            (st != lattis_midi_control::kReadAnswered && st != lattis_midi_control::kAcceptedInactive &&
             st != lattis_midi_control::kAcceptedActive))
            return false;
    }
    midiSourceSending_ = true;
    ClearOnExit clear{midiSourceSending_};
    ++midiSourceCount_;
    MidiPacket request;
    request.tokenA = s;
    request.session = challenge_.processorSession;
    request.tokenB = challenge_.token;
    request.request = midiSourceCount_;
    request.expectedRevision = configure ? cached.revision : 0;
    request.requestedEnabled = enabled;
    request.requestedChannel = channel;
    midiSource_ = request;
    midiSource_.status = lattis_midi_control::kInFlight;
    if (configure) midiChange_ = midiSource_;
    // A request that fails leaves no mark of itself behind.
    const auto failed = [&] {
        midiSource_ = {};
        if (midiChange_.request == request.request) midiChange_ = {};
        return false;
    };
    try {
        lattis_challenge::OwnedMessage message(
            link_.message(configure ? lattis_midi_control::configureId : lattis_midi_control::readId));
        tresult sent = kResultFalse;
        if (message.get() && lattis_midi_control::write(message.get(), request) && !terminated_.load() &&
            link_.connectionSession() == s) {
            sent = link_.send(message.get());
        }
        message.release();
        if (sent != kResultOk || terminated_.load() || destroying_ || link_.connectionSession() != s) return failed();
        return true;
    } catch (...) {
        return failed();
    }
}

tresult Controller::receiveMidiSourceReply(IMessage* message) {
    if (!link_.callerOwns() || destroying_) return kResultFalse;
    Lease lease(this);
    const std::uint64_t s = privateSession();
    const bool inFlight = midiSource_.status == lattis_midi_control::kInFlight;
    if (s == 0 || midiSourceReceiving_ || (!inFlight && midiChange_.request == 0)) return kResultFalse;
    midiSourceReceiving_ = true;
    ClearOnExit clear{midiSourceReceiving_};
    MidiPacket reply;
    if (!lattis_midi_control::read(message, lattis_midi_control::replyId, reply)) return kResultFalse;
    // The request it answers: the one the cache holds in flight, or the
    // configure whose answer is still to come.
    const bool forCache = inFlight && reply.request == midiSource_.request;
    const bool forChange = midiChange_.request != 0 && reply.request == midiChange_.request;
    if (!forCache && !forChange) return kResultFalse;
    const MidiPacket pending = forChange ? midiChange_ : midiSource_;
    // It must echo that request exactly (this connection, the correlation
    // it was sent under, its number and revision). A read's answer counts
    // only while that correlation is still the current one; a configure's
    // tells of a change the processor made whatever began since.
    if (terminated_.load() || destroying_ || link_.connectionSession() != s || pending.tokenA != s ||
        reply.tokenA != s || reply.session != pending.session || reply.tokenB != pending.tokenB ||
        reply.request != pending.request || reply.expectedRevision != pending.expectedRevision ||
        (!forChange && (challenge_.token != pending.tokenB || challenge_.processorSession != pending.session)) ||
        reply.revision < reply.appliedRevision || reply.status < lattis_midi_control::kReadAnswered ||
        reply.status > lattis_midi_control::kRefused)
        return kResultFalse;
    // (Under another correlation observe hides the cache.)
    if (forCache) midiSource_ = reply;
    if (forChange) midiChange_ = {};
    // An accepted configure changes the component state.
    if (forChange &&
        (reply.status == lattis_midi_control::kAcceptedInactive || reply.status == lattis_midi_control::kAcceptedActive)) {
        dirtyPending_ = true;
        flushPrivateDirty();
    }
    return kResultOk;
}

MidiPacket Controller::observePrivateMidiKick() {
    if (!link_.callerOwns()) return {};
    const std::uint64_t s = privateSession();
    if (s == 0 || midiSource_.tokenA != s || midiSource_.session != challenge_.processorSession ||
        midiSource_.tokenB != challenge_.token)
        return {};
    return midiSource_;
}

bool Controller::refreshPrivateMidiKick() {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    if (midiKickBusy_) return false;
    midiKickBusy_ = true;
    ClearOnExit clear{midiKickBusy_};
    midiKickAwaiting_ = false;
    midiSource_ = {};
    const std::uint64_t s = privateSession();
    if (s == 0) return false;
    if (!beginPrivateChallenge() || link_.connectionSession() != s) return false;
    midiKickSession_ = s;
    midiKickToken_ = challenge_.pending != 0 ? challenge_.pending : challenge_.token;
    midiKickAwaiting_ = true;
    if (terminated_.load() || destroying_ || midiKickSession_ != challenge_.session) {
        midiKickAwaiting_ = false;
        return false;
    }
    if (challenge_.pending != 0 && challenge_.pending == midiKickToken_) return true;  // still under way
    midiKickAwaiting_ = false;
    if (challenge_.pending == 0 && midiKickToken_ == challenge_.token)
        return sendMidiSource(false, MidiPacket{}, false, -1);
    return false;  // another challenge took its place
}

bool Controller::advancePrivateMidiKick() {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    if (midiKickBusy_) return false;
    midiKickBusy_ = true;
    ClearOnExit clear{midiKickBusy_};
    if (!midiKickAwaiting_) return true;
    const bool answered = challenge_.pending == 0 && midiKickToken_ == challenge_.token;
    if (terminated_.load() || destroying_ || midiKickSession_ == 0 || midiKickSession_ != challenge_.session ||
        (challenge_.pending != midiKickToken_ && !answered) || link_.connectionSession() != midiKickSession_) {
        midiKickAwaiting_ = false;
        midiSource_ = {};
        return false;
    }
    if (challenge_.pending != 0) return true;
    midiKickAwaiting_ = false;
    return sendMidiSource(false, MidiPacket{}, false, -1);
}

bool Controller::configurePrivateMidiKick(MidiPacket cached, bool enabled, int channel) {
    if (!link_.callerOwns() || destroying_) return false;
    Lease lease(this);
    if (midiKickBusy_ || midiKickAwaiting_) return false;
    midiKickBusy_ = true;
    ClearOnExit clear{midiKickBusy_};
    const bool sent = sendMidiSource(true, cached, enabled, channel);
    if (!sent) midiSource_ = {};
    return sent;
}

}  // namespace lattismodule
