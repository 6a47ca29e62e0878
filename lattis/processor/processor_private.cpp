// The processor's private settings and the runtime that plays them: the
// adapter's activation and processing switches, the commit of a new
// activation, the private path of process(), and the two UI-side entries
// that change the settings or the running SYNC band depths.
#include <cmath>
#include <limits>

#include "lattis/processor/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
}  // namespace

// --- Settings (UI thread) --------------------------------------------------------

bool Processor::usePrivateSettings(const lattis_private::Settings& settings) noexcept {
    if (terminated() || settingsRevision_ == kLast || !lattis_private::validSettings(settings)) return false;
    currentSettings_ = settings;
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
    ++settingsRevision_;
    vask::core::StateSnapshot<3> snapshot;
    snapshot.values = depths;
    snapshot.revision = settingsRevision_;
    snapshot.generation = activationEpoch_;
    activeDepthMailbox_.publish(snapshot);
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

void Processor::commitRuntimeAfterActivation() noexcept {
    activeBands_ = currentSettings_.sync.curve;
    adapter_.peaks.startEpoch(activationEpoch_);
    appliedDepthRevision_ = 0;
    vask::core::StateSnapshot<3> depths;
    depths.values = currentSettings_.sync.depth;
    depths.revision = settingsRevision_;
    depths.generation = activationEpoch_;
    activeDepthMailbox_.publish(depths);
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
    vask::core::StateSnapshot<vask::lattislab::Parameters::count> restored;
    if (inputMailbox_.read(restored) && restored.revision > appliedInputRevision_) {
        values = restored.values;
        candidateRevision = restored.revision;
    }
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
            offered = activeDepthMailbox_.read(depths) && depths.generation == activationEpoch_ &&
                      depths.revision > appliedDepthRevision_;
    }

    if (!adapter_.process(data, values, transport, mainIn, mainOut, keyConnected, offered ? &depths.values : nullptr)) {
        if (!adapter_.dryWritten()) writeDryOutput(data);
        return kInvalidArgument;
    }
    if (offered) appliedDepthRevision_ = depths.revision;
    currentValues_ = values;
    appliedInputRevision_ = candidateRevision;
    publishRunningValues();
    return kResultOk;
}

}  // namespace lattismodule
