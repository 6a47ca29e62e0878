// The processor's private settings and the runtime that plays them: the
// adapter's activation and processing switches, the commit of a new
// activation, the private path of process(), the UI-side entries that
// change the settings or the running SYNC band depths, and the UI-side
// readers of the block peaks and of the newest parameter values.
#include <cmath>
#include <limits>

#include "lattis/processor/processor.h"
#include "lattis/messages/revision_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {
}  // namespace

// --- Settings (UI thread) --------------------------------------------------------

bool Processor::usePrivateSettings(const lattis_private::Settings& settings, bool withSettingsLayer) noexcept {
    if (terminated() || settingsRevision_ == kLast || !lattis_private::validSettings(settings)) return false;
    currentSettings_ = settings;
    withSettings_ = withSettingsLayer;
    stagedForActivation_ = false;
    fullBandReturn_ = false;
    savedValid_ = false;
    ++settingsRevision_;
    return true;
}

bool Processor::publishActiveDepths(const std::array<float, 3>& depths) noexcept {
    if (terminated() || !active_.load() || runtimeMode_.load() != lattis_private::kSyncBands ||
        currentSettings_.mode != lattis_private::kSyncBands || settingsRevision_ == kLast)
        return false;
    for (float d : depths)
        if (!std::isfinite(d) || d < 0.0f || d > 36.0f) return false;
    currentSettings_.sync.depth = depths;
    withSettings_ = true;
    ++settingsRevision_;
    publishDepthMailbox();
    return true;
}

// The three SYNC depths of the current settings for the running bands,
// stamped with the settings revision and the activation they belong to.
void Processor::publishDepthMailbox() noexcept {
    vask::core::StateSnapshot<3> snapshot;
    snapshot.values = currentSettings_.sync.depth;
    snapshot.revision = settingsRevision_;
    snapshot.generation = activationEpoch_.load();
    activeDepthMailbox_.publish(snapshot);
}

Processor::PrivateSettingsStatus Processor::privateSettingsStatus() const noexcept {
    return {withSettings_, stagedForActivation_, fullBandReturn_, savedValid_, activationEpoch_.load(),
            appliedDepthRevision_.load(std::memory_order_acquire)};
}

bool Processor::privateLatestLegacySync() const noexcept {
    using vask::lattislab::Parameters;
    vask::core::StateSnapshot<Parameters::count> restored;
    if (!inputMailbox_.read(restored)) return false;
    const vask::core::StateSnapshot<Parameters::count> running = outputMailbox_.read();
    // The running values are the newest once the audio thread took over
    // the last restore.
    const Values& newest = running.generation >= restored.revision ? running.values : restored.values;
    constexpr int kMode = lattis_private::kModeIndex;
    constexpr int kLive = lattis_private::kLiveDuckingIndex;
    return Parameters::plain(kMode, newest[kMode]) < 0.5f && Parameters::plain(kLive, newest[kLive]) < 0.5f;
}

bool Processor::copyPrivateBlockPeaks(vask::core::StateSnapshot<lattis_private::BlockPeaks::kValues>& out) noexcept {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Owner);
    if (!guard.admitted()) return false;
    if (terminated() || !active_.load() || !processing_.load() || runtimeMode_.load() == 0) return false;
    lattis_private::BlockPeaks::Summary copy;
    if (!adapter_.peaks.read(copy)) return false;
    if (copy.revision != activationEpoch_.load() || copy.values[0] != 1.0f) return false;
    out = copy;
    return true;
}

// --- Activation and processing switches (control thread) ---------------------------

bool Processor::runtimeSetActive(bool state) noexcept {
    if (state) {
        adapter_.requested = currentSettings_;
        adapter_.sampleRate = sampleRate_;
        adapter_.maxBlock = maxSamplesPerBlock_;
        adapter_.prepared = true;
    }
    if (!adapter_.setActive(state)) return false;
    runtimeActive_ = state;
    if (!state) runtimeProcessing_ = false;
    return true;
}

// A new activation makes the staging and the full-band return final.
void Processor::commitRuntimeAfterActivation() noexcept {
    activeBands_ = currentSettings_.sync.curve;
    conformedRestore_.store(false, std::memory_order_relaxed);
    stagedForActivation_ = false;
    fullBandReturn_ = false;
    savedValid_ = false;
    adapter_.peaks.startEpoch(activationEpoch_.load());
    appliedDepthRevision_.store(0, std::memory_order_release);
    publishDepthMailbox();
}

bool Processor::runtimeStartProcessing() noexcept {
    if (!runtimeActive_ || runtimeProcessing_) return false;
    if (!adapter_.startProcessing()) return false;
    runtimeProcessing_ = true;
    adapter_.peaks.invalidate();
    return true;
}

void Processor::runtimeStopProcessing() noexcept {
    adapter_.stopProcessing();
    runtimeProcessing_ = false;
    adapter_.peaks.invalidate();
}

// --- Private path of process() (audio thread) ----------------------------------------

tresult Processor::processPrivateBlock(ProcessData& data) noexcept {
    Values values = currentValues_;
    std::uint64_t candidateRevision = appliedInputRevision_;
    bool conform = conformedRestore_.load(std::memory_order_relaxed);
    vask::core::StateSnapshot<vask::lattislab::Parameters::count> restored;
    if (inputMailbox_.read(restored) && restored.revision > appliedInputRevision_) {
        values = restored.values;
        candidateRevision = restored.revision;
        // A state loaded while KICK or LIVE bands run may select another
        // engine than they play. Its values are taken over all the same; the
        // switches the running bands pin are played as they need until the
        // next activation brings the state's own settings, and are kept as
        // restored (so a save holds the state as loaded).
        conform = !lattis_private::admissiblePlain(vask::lattislab::Parameters::physical(values),
                                                   adapter_.requested.mode, adapter_.holder.settings.mode);
    }
    Values played = values;
    if (conform) lattis_private::conformToHeldMode(played, adapter_.holder.settings.mode);
    const vask::lattislab::Transport transport = ProcessLoop::transportOf(data.processContext);

    const bool mainIn = mainInputActive_.load(std::memory_order_relaxed);
    const bool mainOut = mainOutputActive_.load(std::memory_order_relaxed);
    const bool keyConnected = keyInputActive_.load(std::memory_order_relaxed) && keyChannels_ >= 1;
    vask::core::StateSnapshot<3> depths;
    bool offered = false;
    if (data.numSamples >= 1) {
        const bool shapeOk =
            (!mainIn || (data.inputs && data.numInputs >= 1 && data.inputs[0].numChannels == mainChannels_)) &&
            (!mainOut || (data.outputs && data.numOutputs == 1 && data.outputs[0].numChannels == mainChannels_)) &&
            (!keyConnected || (data.inputs && data.numInputs == 2 && data.inputs[1].numChannels == keyChannels_));
        if (!shapeOk) {
            writeDryOutput(data);
            return kInvalidArgument;
        }
        if (adapter_.holder.settings.mode == lattis_private::kSyncBands)
            offered = activeDepthMailbox_.read(depths) &&
                      depths.generation == activationEpoch_.load(std::memory_order_relaxed) &&
                      depths.revision > appliedDepthRevision_.load(std::memory_order_relaxed);
    }

    if (!adapter_.process(data, played, transport, mainIn, mainOut, keyConnected, offered ? &depths.values : nullptr)) {
        if (!adapter_.dryWritten()) writeDryOutput(data);
        return kInvalidArgument;
    }
    if (offered) appliedDepthRevision_.store(depths.revision, std::memory_order_release);
    if (conform)
        for (int index : lattis_private::kPinnedSwitches)
            played[static_cast<std::size_t>(index)] = values[static_cast<std::size_t>(index)];
    conformedRestore_.store(conform, std::memory_order_relaxed);
    currentValues_ = played;
    appliedInputRevision_ = candidateRevision;
    publishRunningValues();
    return kResultOk;
}

}  // namespace lattismodule
