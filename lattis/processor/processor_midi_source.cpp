// The KICK MIDI source: whether note-ons on the "KICK Notes" bus fire the
// KICK envelope, and on which channel. The controller reads and configures
// the requested source through the MidiSource messages; activation decides
// what takes effect and hands it to the process loop, which reads only
// that applied copy. A configure on an active processor waits for the next
// activation.
#include <limits>
#include <optional>

#include "foundation/clear_on_exit.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/processor/processor.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {
bool validChannel(std::int32_t channel) noexcept { return channel >= -1 && channel <= 15; }
}  // namespace

void Processor::applyMidiSourceAtActivation() noexcept {
    midi_.appliedRevision = midi_.revision;
    midi_.appliedEnabled = false;
    midi_.appliedChannel = -1;
    if (!midi_.requestedEnabled) {
        midi_.appliedStatus = lattis_midi_control::kApplied;
    } else if (runtimeMode_.load() != 0) {
        midi_.appliedStatus = lattis_midi_control::kRuntimeMode;
    } else if (timeReady()) {
        midi_.appliedStatus = lattis_midi_control::kTimeReady;
    } else {
        midi_.appliedStatus = lattis_midi_control::kApplied;
        midi_.appliedEnabled = true;
        midi_.appliedChannel = midi_.requestedChannel;
    }
    loop_.setAppliedMidiSource(midi_.appliedEnabled, midi_.appliedChannel);
}

// While active the running activation keeps the source it applied (as
// after a configure message); the restored one takes effect at the next.
bool Processor::useRestoredMidiSource(bool configured, bool enabled, std::int32_t channel) noexcept {
    if (terminated() || !validChannel(channel) || midi_.revision == kLast) return false;
    midi_.requestedEnabled = enabled;
    midi_.requestedChannel = channel;
    midi_.configured = configured;
    ++midi_.revision;
    if (!active_.load()) {
        midi_.appliedEnabled = false;
        midi_.appliedChannel = -1;
        midi_.appliedRevision = 0;
    }
    return true;
}

tresult Processor::receiveMidiSource(IMessage* message, bool configure) {
    if (!link_.callerOwns()) return kResultFalse;
    SelfLease lease(*this);
    const std::uint64_t s = link_.connectionSession();
    if (s == 0 || terminated() || handlerBusy_) return kResultFalse;
    handlerBusy_ = true;
    vask::core::ClearOnExit clearBusy{handlerBusy_};

    lattis_midi_control::Packet p;
    if (!lattis_midi_control::read(message, configure ? lattis_midi_control::configureId : lattis_midi_control::readId,
                                   p) ||
        p.status != lattis_midi_control::kNone)
        return kResultFalse;
    {
        ControlGuard guard(*this, ControlGuard::Admission::Owner);
        if (!guard.admitted() || !fromChallenger(p.tokenA, p.tokenB, p.session, s)) return kResultFalse;

        if (!configure) {
            p.status = lattis_midi_control::kReadAnswered;
        } else {
            p.status = lattis_midi_control::kRefused;
            bool accept = initialized_ && setUp_ && p.expectedRevision == midi_.revision && midi_.revision != kLast &&
                          validChannel(p.requestedChannel);
            // Notes fire the full-band KICK envelope only; a Time plan
            // replaces the input the envelope would duck. Switching the
            // source off is always accepted.
            if (accept && p.requestedEnabled)
                accept = currentSettings_.mode == lattis_private::kFullBand && !timePlanEnabled();
            if (accept) {
                midi_.requestedEnabled = p.requestedEnabled;
                midi_.requestedChannel = p.requestedChannel;
                midi_.configured = true;
                ++midi_.revision;
                p.status = active_.load() ? lattis_midi_control::kAcceptedActive : lattis_midi_control::kAcceptedInactive;
            }
        }
        p.requestedEnabled = midi_.requestedEnabled;
        p.requestedChannel = midi_.requestedChannel;
        p.revision = midi_.revision;
        p.appliedRevision = midi_.appliedRevision;
        p.notesBusActive = notesInputActive_.load();
        if (active_.load()) {
            p.appliedEnabled = midi_.appliedEnabled;
            p.appliedChannel = midi_.appliedChannel;
            p.active = true;
            p.appliedStatus = midi_.appliedStatus;
        } else {
            p.appliedEnabled = false;
            p.appliedChannel = midi_.appliedChannel;
            p.active = false;
            p.appliedStatus = lattis_midi_control::kInactive;
        }
    }
    lattis_challenge::OwnedMessage out(link_.message(lattis_midi_control::replyId));
    if (!out.get() || !lattis_midi_control::write(out.get(), p)) return kResultFalse;
    return deliverReply(out, s);
}

}  // namespace lattismodule
