/*
 * Implements the processor's COM identity, its lifecycle and the IComponent and IAudioProcessor
 * entry points the host drives through initialize, setupProcessing, setActive, setProcessing and
 * terminate. Most entry points that change state take a ControlGuard on controlGate_, and several
 * also hold a SelfLease so that a release during the call cannot destroy the object. Activation
 * sizes the input copies, prepares the engine and Time, switches the private runtime on and
 * commits it. Deactivation switches it off and installs any pending Time restore. The bus layout
 * is fixed at two audio inputs (main and key), one audio output and one event input, each in mono
 * or stereo only.
 */
#include "lattis/processor/processor.h"
#include "lattis/messages/revision_counter.h"

#include "foundation/vst_strings.h"
#include "lattis/processor/class_ids.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

constexpr SpeakerArrangement kMono = SpeakerArr::kMono;      // 0x80000
constexpr SpeakerArrangement kStereo = SpeakerArr::kStereo;  // 3

// Any layout other than mono, stereo or empty gives -1, which setBusArrangements refuses. Empty
// gives 0, which is allowed on the key bus but not on the main bus.
std::int32_t channelsOf(SpeakerArrangement arrangement) noexcept {
    if (arrangement == kMono) return 1;
    if (arrangement == kStereo) return 2;
    if (arrangement == SpeakerArr::kEmpty) return 0;
    return -1;
}

// Inverse of channelsOf for getBusArrangement: 0 or any count other than 1 or 2 reports an empty
// arrangement.
SpeakerArrangement arrangementOf(std::int32_t channels) noexcept {
    return channels == 1 ? kMono : channels == 2 ? kStereo : SpeakerArr::kEmpty;
}

}  // namespace

// --- Construction ------------------------------------------------------------

Processor::Processor() noexcept
    : currentValues_(vask::lattislab::Parameters::defaults()),
      inputMailbox_(vask::lattislab::Parameters::defaults()),
      outputMailbox_(vask::lattislab::Parameters::defaults()) {}

Processor::~Processor() { link_.close(); }

// --- FUnknown ----------------------------------------------------------------

tresult PLUGIN_API Processor::queryInterface(const TUID iid, void** obj) {
    // A null out-pointer is refused. Otherwise it is cleared first, so every failing path leaves
    // it null.
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    // IComponent, IPluginBase and FUnknown all resolve to the same IComponent base pointer.
    if (FUnknownPrivate::iidEqual(iid, IComponent::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IComponent*>(this);
    } else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid)) {
        *obj = static_cast<IAudioProcessor*>(this);
    } else if (FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid)) {
        *obj = static_cast<IProcessContextRequirements*>(this);
    } else if (FUnknownPrivate::iidEqual(iid, vask::foundation::labScopeId())) {
        *obj = static_cast<vask::foundation::ILabScope*>(this);
    } else if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
        *obj = static_cast<IConnectionPoint*>(this);
    } else {
        return kNoInterface;
    }
    // Each successful query hands out a counted reference that the caller must release.
    addRef();
    return kResultOk;
}

// fetch_add returns the old count, so adding 1 reports the new one: 1 becomes 2 and 2 is returned.
uint32 PLUGIN_API Processor::addRef() { return static_cast<uint32>(refCount_.fetch_add(1) + 1); }

// Only the first fall to 0 destroys: the destructor releases the peer and
// the host, and a host that adds and drops a reference on the processor
// from there brings the count back to 0 on an object already going.
uint32 PLUGIN_API Processor::release() {
    // refCount_ starts at 1, so the creator's single release brings it to 0 and deletes the
    // object.
    const std::int32_t count = refCount_.fetch_sub(1) - 1;
    if (count == 0 && !destructionBegun_.exchange(true)) delete this;
    return static_cast<uint32>(count);
}

// --- Lifecycle ---------------------------------------------------------------

tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    // The lease keeps the count above 0 for the whole call, so a host release from inside
    // attachHost cannot delete the object mid-call.
    SelfLease lease(*this);
    // Terminating and closing the link are both permanent, so a processor that was terminated can
    // never be initialized again.
    if (terminated() || link_.closed()) return kResultFalse;
    if (initialized_ || !context) return kInvalidArgument;
    initialized_ = true;
    // The initializing thread is the host's UI thread: private messages and
    // UI-side reads belong to it.
    controlGate_.claimOwner();
    link_.attachHost(context);
    // attachHost can close the link or let a nested terminate run, so both conditions are checked
    // again afterwards.
    if (link_.closed() || terminated()) return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API Processor::terminate() {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    // The host must stop processing and deactivate before terminate succeeds.
    if (active_.load() || processing_.load()) return kResultFalse;
    // The bit is sticky: setActive(true), setProcessing(true) and initialize refuse once it is
    // set.
    lifecycle_.fetch_or(kTerminated);
    link_.close();
    initialized_ = false;
    return kResultOk;
}

// --- IComponent ----------------------------------------------------------------

tresult PLUGIN_API Processor::getControllerClassId(TUID classId) {
    if (!classId) return kInvalidArgument;
    std::memcpy(classId, controllerId, sizeof(TUID));
    return kResultOk;
}

tresult PLUGIN_API Processor::setIoMode(IoMode mode) {
    // All three modes are accepted and none is stored.
    return mode == kSimple || mode == kAdvanced || mode == kOfflineProcessing ? kResultOk : kInvalidArgument;
}

int32 PLUGIN_API Processor::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? 2 : dir == kOutput ? 1 : 0;
    if (type == kEvent) return dir == kInput ? 1 : 0;
    return 0;
}

tresult PLUGIN_API Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    const char* name = nullptr;
    BusType busType = kMain;
    int32 channels = 0;
    uint32 flags = BusInfo::kDefaultActive;
    if (type == kAudio && dir == kInput && index == 0) {
        name = "Input";
        // The main input and the output share mainChannels_, which setBusArrangements keeps equal
        // on both sides.
        channels = mainChannels_;
    } else if (type == kAudio && dir == kInput && index == 1) {
        name = "Kick Key";
        busType = kAux;
        channels = keyChannels_;
    } else if (type == kAudio && dir == kOutput && index == 0) {
        name = "Output";
        channels = mainChannels_;
    } else if (type == kEvent && dir == kInput && index == 0) {
        name = "KICK Notes";
        channels = 16;
        // A flags value of 0 means the event bus does not start active, which matches
        // notesInputActive_ starting false.
        flags = 0;
    } else {
        return kInvalidArgument;
    }
    BusInfo info;
    // The struct is zeroed whole so that fields not set below, and the rest of the name, hold no
    // stray bytes. `bus` is written only on success.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.mediaType = type;
    info.direction = dir;
    info.channelCount = channels;
    vask::core::copyToField(reinterpret_cast<char16_t*>(info.name), 128, name);
    info.busType = busType;
    info.flags = flags;
    std::memcpy(static_cast<void*>(&bus), &info, sizeof(info));
    return kResultOk;
}

tresult PLUGIN_API Processor::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    const bool on = state != 0;
    // The audio bus switches are plain atomic stores, accepted in any lifecycle state without the
    // control gate.
    if (type == kAudio) {
        if (dir == kInput && index == 0) {
            mainInputActive_.store(on);
        } else if (dir == kInput && index == 1) {
            keyInputActive_.store(on);
        } else if (dir == kOutput && index == 0) {
            mainOutputActive_.store(on);
        } else {
            return kInvalidArgument;
        }
        return kResultOk;
    }
    if (type == kEvent) {
        SelfLease lease(*this);
        ControlGuard guard(*this, ControlGuard::Admission::Host);
        if (!guard.admitted()) return kInvalidArgument;
        // The event bus changes only while the processor is inactive, not processing and not
        // terminated. Any other bus index is refused.
        if (terminated() || active_.load() || processing_.load() || dir != kInput || index != 0) return kInvalidArgument;
        notesInputActive_.store(on);
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    const bool on = state != 0;
    // Deactivation is still allowed after terminate; only activation is refused.
    if (on && terminated()) return kResultFalse;
    if (!initialized_) return kNotInitialized;
    if (!setUp_) return kNotInitialized;
    // The host must stop processing before it toggles activation.
    if (processing_.load()) return kResultFalse;
    const bool wasActive = active_.load();

    if (!on) {
        if (wasActive) {
            // If the runtime refuses to stop, the processor stays active and none of the steps
            // below run.
            if (!runtimeSetActive(false)) return kResultFalse;
            lifecycle_.fetch_and(~kRuntimeRunning);
            stopTimeForDeactivation();
        }
        // The MIDI source is marked inactive on every deactivating call, even one made while
        // already inactive.
        midiSourceInactive();
    } else if (!wasActive) {
        // Buffers sized once for the largest block; nothing grows in process().
        try {
            // Each copy holds exactly one maximal block, so a maxSamplesPerBlock_ of 512 gives 512
            // zeros per channel. An allocation failure returns before the engine or the runtime is
            // touched.
            for (auto& b : mainCopy_) b.assign(static_cast<std::size_t>(maxSamplesPerBlock_), 0.0f);
            for (auto& b : keyCopy_) b.assign(static_cast<std::size_t>(maxSamplesPerBlock_), 0.0f);
        } catch (...) {
            return kOutOfMemory;
        }
        // A Time layer restored while the last activation ran.
        applyPendingTimeRestore();
        prepareEngine();
        if (!prepareTimeForActivation()) return kResultFalse;

        // Bands staged for this activation play only where the plain SYNC
        // engine was selected when they were staged.
        if (stagedForActivation_ && !privateLatestLegacySync()) return kResultFalse;
        // The private runtime accepts a narrower range than set-up does.
        if (activationEpoch_ == kLast) return kResultFalse;
        if (runtimeActive_ || runtimeProcessing_) return kResultFalse;
        // A rate of 22050 passes setupProcessing (8000–384000) but is refused here.
        if (!std::isfinite(sampleRate_) || sampleRate_ < 44100.0 || sampleRate_ > 192000.0) return kResultFalse;
        if (maxSamplesPerBlock_ < 1 || maxSamplesPerBlock_ > kMaxBlockSize) return kResultFalse;
        if (!runtimeSetActive(true)) return kResultFalse;
        std::uint32_t expected = 0;
        // The exchange expects a lifecycle word of 0, so neither terminated nor already running.
        // On failure the runtime that was just switched on is switched back off.
        if (!lifecycle_.compare_exchange_strong(expected, kRuntimeRunning)) {
            runtimeSetActive(false);
            return kResultFalse;
        }
        // The mode stays fixed for the whole activation; getTailSamples and copyScope read this
        // copy while active.
        runtimeMode_.store(settingsMode());
        // The epoch is raised before the commits run.
        ++activationEpoch_;
        commitRuntimeAfterActivation();
        commitTimeAfterActivation();
        applyMidiSourceAtActivation();
    }

    // The block clock is reset and active_ is stored only on a real change. The release store
    // orders the preparation above before the new flag.
    if (wasActive != on) {
        resetBlockClock(on);
        active_.store(on, std::memory_order_release);
    }
    // A Time layer restored while active gets installed once the processor is inactive.
    if (!on) applyPendingTimeRestore();
    return kResultOk;
}

tresult PLUGIN_API Processor::setState(IBStream* state) { return readPrivateState(state); }
tresult PLUGIN_API Processor::getState(IBStream* state) { return writePrivateState(state); }

// --- IAudioProcessor -----------------------------------------------------------

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) {
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    // Exactly two inputs and one output are accepted, and only while inactive.
    if (active_.load() || !inputs || !outputs || numIns != 2 || numOuts != 1) return kResultFalse;
    if (inputs[0] != outputs[0]) return kResultFalse;
    const std::int32_t main = channelsOf(inputs[0]);
    const std::int32_t key = channelsOf(inputs[1]);
    // For example, {stereo, empty} in with stereo out sets main to 2 and key to 0. {empty, stereo}
    // is refused because main would be 0.
    if (main < 1 || key < 0) return kResultFalse;
    mainChannels_ = main;
    keyChannels_ = key;
    return kResultOk;
}

tresult PLUGIN_API Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    // Index 0 answers for both directions. Index 1 answers only on the input side, for the key
    // bus.
    if (index < 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    if (index == 0) {
        arr = arrangementOf(mainChannels_);
        return kResultOk;
    }
    if (dir == kInput && index == 1) {
        arr = arrangementOf(keyChannels_);
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API Processor::getLatencySamples() { return 0; }

uint32 PLUGIN_API Processor::getTailSamples() {
    const std::int32_t mode = active_.load() ? runtimeMode_.load() : settingsMode();
    // Any non-zero mode, which runs the private runtime, reports an infinite tail.
    return mode != 0 ? kInfiniteTail : kNoTail;
}

uint32 PLUGIN_API Processor::getProcessContextRequirements() {
    using R = IProcessContextRequirements::Flags;
    return R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedTempo | R::kNeedTimeSignature |
           R::kNeedTransportState;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    if (terminated()) return kResultFalse;
    if (active_.load()) return kInvalidArgument;
    if (setup.symbolicSampleSize != kSample32) return kInvalidArgument;
    // Accepted block sizes run from 1 to 32768. setActive checks this range again.
    if (setup.maxSamplesPerBlock < 1 || setup.maxSamplesPerBlock > kMaxBlockSize) return kInvalidArgument;
    if (!std::isfinite(setup.sampleRate) || setup.sampleRate < 8000.0 || setup.sampleRate > 384000.0)
        return kInvalidArgument;
    if (setup.processMode != kRealtime && setup.processMode != kPrefetch && setup.processMode != kOffline)
        return kInvalidArgument;
    // The hook runs while sampleRate_ still holds the previous rate and receives the new one as
    // its argument.
    timeRateChanged(setup.sampleRate);
    sampleRate_ = setup.sampleRate;
    maxSamplesPerBlock_ = setup.maxSamplesPerBlock;
    processMode_ = setup.processMode;
    // setActive refuses until this flag has been set once.
    setUp_ = true;
    return kResultOk;
}

tresult PLUGIN_API Processor::setProcessing(TBool state) {
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    const bool on = state != 0;
    if (on && terminated()) return kResultFalse;
    // Stopping ends Time playback and closes the processing epoch even when the processor is no
    // longer active.
    if (!on && processing_.load()) {
        // An odd processing epoch marks a processing period; stopping ends it.
        if ((processingEpoch_ & 1u) == 1 && processingEpoch_ < kLast - 1) ++processingEpoch_;
        stopTimePlayback();
    }
    // After that stop work, an inactive processor still answers kNotInitialized.
    if (!active_.load()) return kNotInitialized;
    if (!runtimeActive_) return kResultFalse;
    if (on != runtimeProcessing_) {
        if (on) {
            // If the runtime refuses to start, processing_ stays unchanged.
            if (!runtimeStartProcessing()) return kResultFalse;
        } else {
            runtimeStopProcessing();
        }
    }
    const bool wasProcessing = processing_.load();
    if (on != wasProcessing) resetBlockClock();
    // Stopping while already stopped neither resets the running state nor advances the epoch.
    if (!on && !wasProcessing) {
        processing_.store(false, std::memory_order_release);
        return kResultOk;
    }
    if (on != wasProcessing) resetRunningState();
    processing_.store(on, std::memory_order_release);
    // An even epoch opens a new period: 0 becomes 1 and 4 becomes 5. The epoch stops advancing
    // below kLast - 1.
    if (on && (processingEpoch_ & 1u) == 0 && processingEpoch_ < kLast - 1) ++processingEpoch_;
    return kResultOk;
}

// --- Engine, scope and captures ------------------------------------------------

void Processor::prepareEngine() noexcept {
    // The decimation follows the activation's rate before the ring is cleared.
    scope_.setDecimationForRate(sampleRate_);
    scope_.reset();
    loop_.activate(sampleRate_);
}

void Processor::resetRunningState() noexcept {
    scope_.reset();
    loop_.resetRunning();
}

// --- ILabScope -------------------------------------------------------------------

tresult PLUGIN_API Processor::copyScope(vask::foundation::ScopeSnapshot* snapshot) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Owner);
    if (!guard.admitted()) return kResultFalse;
    // The scope is served only to the owner thread, while active and on the normal path (mode 0).
    if (terminated() || !active_.load() || runtimeMode_.load() != 0) return kResultFalse;
    if (!snapshot) return kInvalidArgument;
    return scope_.copy(*snapshot) ? kResultOk : kResultFalse;
}

}  // namespace lattismodule
