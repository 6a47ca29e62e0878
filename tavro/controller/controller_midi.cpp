// MIDI learn, the MIDI map as the host asks for it (IMidiLearn,
// IMidiMapping), the editor's MIDI learn commands, and the channel context
// the host gives (ChannelContext::IInfoListener), forwarded to the session
// registry.
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/session/session_registry.h"

#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// ---- The host's side -----------------------------------------------------------------

tresult PLUGIN_API Controller::onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) {
    // Only bus 0, a valid MIDI channel and a learnable controller number are taken; anything else
    // is refused before the mutex is touched.
    if (busIndex != 0 || !isMidiChannel(channel) || !isLearnableController(midiCC)) return kResultFalse;
    // While commitMidiMap or notifyMidiAssignmentChanged is inside restartComponent, a controller
    // moved by the host during that call is not learned, so a second commit cannot start inside
    // the first.
    if (midiRestartInProgress_.load(std::memory_order_acquire)) return kResultFalse;
    MidiMap next;
    MidiLearnState learned;
    try {
        std::int32_t parameterId = 0;
        {
            std::lock_guard lock(mutex_);
            // An armed learn whose deadline has passed becomes kTimedOut here, so a controller
            // moved too late is not learned.
            expireMidiLearn();
            if (midiLearn_.state != MidiLearnState::kLearning) return kResultFalse;
            parameterId = midiLearn_.parameterId;
        }
        // (canLearnMidi takes the mutex itself.)
        if (!canLearnMidi(static_cast<ParamID>(parameterId))) return kResultFalse;
        // The mutex was released for canLearnMidi, and the editor may have cancelled or re-armed
        // learn for another parameter meanwhile, so the state and parameter are checked again.
        std::lock_guard lock(mutex_);
        if (midiLearn_.state != MidiLearnState::kLearning || midiLearn_.parameterId != parameterId) return kResultFalse;
        // The new map is only built here; commitMidiMap installs it and tells the host outside the
        // mutex.
        next = learnedMidiMap(midiMap_, parameterId, channel, midiCC);
        learned = {MidiLearnState::kLearned, parameterId, channel, midiCC, 0};
    } catch (...) {
        return kResultFalse;
    }
    // On false, commitMidiMap has already put the old map back and set the learn state to kFailed.
    return commitMidiMap(next, learned) ? kResultOk : kResultFalse;
}

// Answers the host from the current map under the mutex; an entry whose parameter id is 0 counts
// as no assignment.
tresult PLUGIN_API Controller::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                            ParamID& id) {
    if (busIndex != 0 || !isMidiChannel(channel) || !isLearnableController(midiControllerNumber)) return kResultFalse;
    try {
        std::lock_guard lock(mutex_);
        const MidiMapEntry* entry = midiMap_.findPair(channel, midiControllerNumber);
        if (!entry || entry->parameterId == 0) return kResultFalse;
        id = static_cast<ParamID>(entry->parameterId);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

// Installs the map, asks the host to restart with kMidiCCAssignmentChanged while the mutex is
// free, and keeps the map only when the host answered kResultOk and the same handler is still set;
// otherwise the saved map returns and the learn state becomes kFailed.
bool Controller::commitMidiMap(const MidiMap& map, const MidiLearnState& state) {
    // The held reference keeps the controller alive through the host call, even if the host
    // releases it during the restart.
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    MidiMap saved;
    {
        std::lock_guard lock(mutex_);
        // An equal map needs no restart, so only the learn state is stored and nothing is marked
        // dirty.
        if (map == midiMap_) {
            midiLearn_ = state;
            return true;
        }
        saved = std::exchange(midiMap_, map);
        handler = componentHandler_;
    }
    tresult restarted = kResultFalse;
    if (handler) {
        // The flag makes onLiveMIDIControllerInput, beginMidiLearn, forgetMidiAssignment, setState
        // and notifyMidiAssignmentChanged refuse while the host is inside restartComponent.
        midiRestartInProgress_.store(true, std::memory_order_release);
        restarted = handler->restartComponent(kMidiCCAssignmentChanged);
        midiRestartInProgress_.store(false, std::memory_order_release);
    }
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        midiLearn_ = state;
        // Example: the host returns kResultOk, but the handler was replaced or cleared during the
        // call, so accepted is false, the old map is restored and the state is kFailed.
        accepted = handler && restarted == kResultOk && componentHandler_ == handler.get();
        if (!accepted) {
            midiMap_ = std::move(saved);
            midiLearn_.state = MidiLearnState::kFailed;
        }
    }
    // markDirty is called after the lock is released because it takes the mutex itself.
    if (accepted) markDirty();
    return accepted;
}

// A restart with no rollback, skipped while another restart is running; the host's answer is
// ignored.
void Controller::notifyMidiAssignmentChanged() {
    if (midiRestartInProgress_.load(std::memory_order_acquire)) return;
    IPtr<IComponentHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = componentHandler_;
    }
    if (!handler) return;
    midiRestartInProgress_.store(true, std::memory_order_release);
    handler->restartComponent(kMidiCCAssignmentChanged);
    midiRestartInProgress_.store(false, std::memory_order_release);
}

// The learn state is reset even when the map is equal, but the host is told only when the map
// differs.
void Controller::applyMidiMap(MidiMap map) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        midiLearn_ = MidiLearnState{};
        changed = map != midiMap_;
        midiMap_ = std::move(map);
    }
    if (changed) notifyMidiAssignmentChanged();
}

// Only an armed learn is cleared; a learned, failed or timed-out result stays for the editor to
// show.
void Controller::stopArmedMidiLearn() {
    std::lock_guard lock(mutex_);
    if (midiLearn_.state == MidiLearnState::kLearning) midiLearn_ = MidiLearnState{};
}

// The caller must hold mutex_. The parameter id is kept, so the status still names the parameter
// that timed out.
void Controller::expireMidiLearn() {
    if (midiLearn_.state == MidiLearnState::kLearning && nowMs() >= midiLearn_.deadlineMs)
        midiLearn_.state = MidiLearnState::kTimedOut;
}

MidiMap Controller::midiMap() const {
    std::lock_guard lock(mutex_);
    return midiMap_;
}

// ---- The editor's commands ------------------------------------------------------------

bool Controller::canLearnMidi(ParamID id) {
    if (!hostSupportsMidiLearn() || !params::isMidiLearnable(id)) return false;
    try {
        std::lock_guard lock(mutex_);
        // Without a component handler no restart can announce the map, so learning is refused.
        if (!componentHandler_) return false;
        // A parameter of a selected extra rack node has no host parameter to map to.
        if (!rackGraph_) return true;
        const dsp::RackStageSettings* node = rackGraph_->find(selectedNode_);
        if (!node || node->kind < 0 || !params::stageOwns(static_cast<std::uint32_t>(node->kind), id)) return true;
        // A node that owns the parameter is learnable only when its id is its kind plus one: a
        // kind 3 node with id 4 passes, while one with id 9 does not.
        return node->nodeId == node->kind + 1;
    } catch (...) {
        return false;
    }
}

ui::MidiAssignment Controller::midiAssignment(ParamID id) {
    // An unlearnable parameter reports no assignment even if the map holds an entry for it.
    if (!canLearnMidi(id)) return {};
    std::lock_guard lock(mutex_);
    const MidiMapEntry* entry = midiMap_.findParameter(static_cast<std::int32_t>(id));
    if (!entry) return {};
    return {entry->channel, entry->controller, true};
}

bool Controller::beginMidiLearn(ParamID id) {
    if (midiRestartInProgress_.load(std::memory_order_acquire) || !canLearnMidi(id)) return false;
    std::lock_guard lock(mutex_);
    // Arms learn for kMidiLearnTimeoutMs from now, replacing any armed learn or earlier result;
    // the channel and controller stay 0 until a controller is moved.
    midiLearn_ = {MidiLearnState::kLearning, static_cast<std::int32_t>(id), 0, 0, nowMs() + kMidiLearnTimeoutMs};
    return true;
}

void Controller::cancelMidiLearn() {
    std::lock_guard lock(mutex_);
    if (midiLearn_.state == MidiLearnState::kLearning) midiLearn_ = MidiLearnState{};
}

bool Controller::forgetMidiAssignment(ParamID id) {
    if (midiRestartInProgress_.load(std::memory_order_acquire) || !canLearnMidi(id)) return false;
    MidiMap next;
    {
        std::lock_guard lock(mutex_);
        // With no entry for the parameter, nothing is committed and the learn state is untouched.
        if (!midiMap_.findParameter(static_cast<std::int32_t>(id))) return false;
        next = forgottenMidiMap(midiMap_, static_cast<std::int32_t>(id));
    }
    return commitMidiMap(next, {MidiLearnState::kCleared, static_cast<std::int32_t>(id), 0, 0, 0});
}

ui::MidiLearnStatus Controller::midiLearnStatus() {
    std::lock_guard lock(mutex_);
    // Polling the status also expires learn, so the editor sees a timeout without any MIDI input.
    expireMidiLearn();
    ui::MidiLearnStatus status;
    status.state = midiLearn_.state;
    status.parameter = static_cast<ParamID>(midiLearn_.parameterId);
    status.channel = midiLearn_.channel;
    status.controller = midiLearn_.controller;
    return status;
}

// ---- Channel context ------------------------------------------------------------------

tresult PLUGIN_API Controller::setChannelContextInfos(IAttributeList* list) {
    if (!list) return kInvalidArgument;
    // The buffer holds 81 TChars, and getString is given its size in bytes.
    TChar name[81] = {};
    const bool nameRead = list->getString(ChannelContext::kChannelNameKey, name, sizeof name) == kResultOk;
    // The forced terminator ends a host string that filled the whole buffer.
    name[80] = 0;
    int64 colour = 0;
    const bool colourRead = list->getInt(ChannelContext::kChannelColorKey, colour) == kResultOk;
    try {
        std::lock_guard lock(mutex_);
        if (nameRead) {
            std::size_t n = 0;
            // At most channelName_.size() - 1 characters are copied, leaving room for the
            // terminator; a longer name is cut.
            for (; n < channelName_.size() - 1 && name[n] != 0; ++n) channelName_[n] = name[n];
            channelName_[n] = 0;
        }
        // Only the low 32 bits are kept and read as signed, so a colour of 0xFF336699 is stored as
        // a negative int32.
        if (colourRead) channelColour_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(colour & 0xFFFFFFFF));
        // The context is pushed even when neither key was read; a key that was not read keeps its
        // previous value.
        pushChannelContext();
    } catch (...) {
        return kInternalError;
    }
    return kResultOk;
}

void Controller::pushChannelContext() {
    // With a registry key of 0 nothing is pushed; the values still answer channelName and
    // channelColour.
    const std::uint64_t key = telemetry_.registryKey;
    if (key == 0) return;
    // Lock order: the controller mutex (held), then the registry's.
    native::sessionRegistry().setChannelContext(key, std::u16string(channelName_.data()), channelColour_);
}

std::u16string Controller::channelName() const {
    std::lock_guard lock(mutex_);
    return std::u16string(channelName_.data());
}

std::int32_t Controller::channelColour() const {
    std::lock_guard lock(mutex_);
    return channelColour_;
}

}  // namespace tavro::vst3
