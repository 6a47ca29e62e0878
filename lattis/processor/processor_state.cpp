// The processor's state behind getState/setState: the 59 parameter values
// (as a "VLL1" block, or a "VSB1" block that keeps an earlier document),
// wrapped in the layers of the private settings (VMB1), the Time plan
// (LFT1) and the KICK MIDI source (MID1); a layer at its default is left
// out (lattis/state/component_layers.h).
//
// Saving takes the values the audio thread runs with, or restored values
// it has not taken over yet. Restoring checks and decodes the whole stream
// before anything changes, then hands the values to the audio thread
// through the input mailbox (from its next block on).
//
// A host may load a state while the plug-in is active and processing
// (presets and undo during playback). The values then still reach the
// audio thread at its next block; the private settings, the MIDI source and
// the Time plan take effect at the next activation, as when they are
// changed by messages. Nothing the audio thread owns is touched: the Time
// layer waits in pendingTimeRestore_ and is installed once the processor
// is inactive again.
#include "lattis/processor/processor.h"
#include "lattis/messages/revision_counter.h"

#include "foundation/lab_state.h"
#include "lattis/state/component_layers.h"

#include "pluginterfaces/base/ibstream.h"

#include <limits>
#include <vector>

using namespace Steinberg;

namespace lattismodule {

namespace {

using Block = vask::core::LabState<vask::lattislab::Parameters::count, vask::lattislab::HostParameters::stateMagic>;

}  // namespace

Processor::TimeLayer Processor::persistedTimeLayer() const noexcept {
    const PendingTimeRestore& r = pendingTimeRestore_;
    const TimeState& t = time_;
    if (r.pending && r.timeRevision == t.timeRevision && r.stageCount == t.stageCount) return r.layer;
    return timeLayer();
}

void Processor::applyPendingTimeRestore() noexcept {
    PendingTimeRestore& r = pendingTimeRestore_;
    if (!r.pending || active_.load()) return;
    r.pending = false;
    // A Time message that changed the plan after the restore wins.
    if (r.timeRevision != time_.timeRevision || r.stageCount != time_.stageCount) return;
    restoreTimeLayer(r.layer.plan, r.layer.withPlan, r.layer.arrangement);
}

tresult Processor::writePrivateState(IBStream* stream) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    if (!initialized_ || terminated()) return kResultFalse;
    try {
        // The input mailbox's one writer (setState) is a host call like this
        // one, and the control guard keeps them apart: its read cannot overlap
        // a publish. The audio thread's values are read whole whatever it
        // does meanwhile.
        vask::core::StateSnapshot<vask::lattislab::Parameters::count> restored;
        if (!inputMailbox_.read(restored)) return kResultFalse;
        const vask::core::StateSnapshot<vask::lattislab::Parameters::count> running = outputMailbox_.read();
        // Until the audio thread has taken over the last restore, save that.
        const Values& values = running.generation < restored.revision ? restored.values : running.values;

        std::vector<std::uint8_t> inner;
        if (!preservedDocument_.empty()) {
            if (!vask::lattiscompat::encodeState(values, preservedDocument_, inner)) return kResultFalse;
        } else {
            Block::Bytes block{};
            if (!Block::encode(values, block)) return kResultFalse;
            inner.assign(block.begin(), block.end());
        }
        std::vector<std::uint8_t> withSettings, withTime, bytes;
        if (!lattis_component_state::encode(inner, currentSettings_, withSettings_, withSettings)) return kResultFalse;
        const TimeLayer layer = persistedTimeLayer();
        if (!lattis_authored_time::encode(withSettings, layer.plan, layer.withPlan, withTime, layer.arrangement))
            return kResultFalse;
        if (!lattis_midi_state::encode(withTime, midi_.configured, midi_.requestedEnabled, midi_.requestedChannel,
                                       bytes))
            return kResultFalse;

        if (!stream) return kResultFalse;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto remaining = static_cast<int32>(bytes.size() - written);
            int32 count = 0;
            if (stream->write(bytes.data() + written, remaining, &count) != kResultOk) return kResultFalse;
            if (count <= 0 || count > remaining) return kResultFalse;
            written += static_cast<std::size_t>(count);
        }
    } catch (...) {
        return kResultFalse;
    }
    return terminated() ? kResultFalse : kResultOk;
}

tresult Processor::readPrivateState(IBStream* stream) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    if (!initialized_ || terminated()) return kResultFalse;
    if (midi_.revision == kLast) return kResultFalse;

    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded decoded;
    if (!lattis_midi_state::readComponent(stream, source, decoded)) return kResultFalse;
    // The stream may have called back into the host; check everything
    // again before the first member changes.
    if (!initialized_ || terminated()) return kResultFalse;
    if (midi_.revision == kLast || settingsRevision_ == kLast || restoreCount_ == kLast || !timeRestorable())
        return kResultFalse;
    if (!lattis_private::validSettings(decoded.settings) || source.channel < -1 || source.channel > 15)
        return kResultFalse;
    // setActive and setProcessing take the same control guard, so the
    // processor stays active or inactive for the rest of this call.
    const bool running = active_.load();

    preservedDocument_ = std::move(decoded.document.legacyBytes);
    usePrivateSettings(decoded.settings, decoded.hasSettings);
    useRestoredMidiSource(source.hasSource, source.enabled, source.channel);

    const TimeLayer layer{decoded.plan, decoded.hasPlan, decoded.arrangement};
    if (!running) {
        pendingTimeRestore_.pending = false;
        restoreTimeLayer(layer.plan, layer.withPlan, layer.arrangement);
    } else {
        // Counted now, so that requests based on the previous plan are
        // refused; installed once inactive. A staged arrangement is
        // dropped as by any restore; the running plan keeps playing.
        TimeState& t = time_;
        ++t.timeRevision;
        ++t.stageCount;
        t.arrangementStaged = false;
        pendingTimeRestore_ = {true, layer, t.timeRevision, t.stageCount};
    }

    ++restoreCount_;
    inputMailbox_.publish({decoded.document.values, restoreCount_, 0});
    return kResultOk;
}

}  // namespace lattismodule
