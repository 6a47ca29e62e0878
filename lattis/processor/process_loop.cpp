/*
 * Runs the per-block audio path. beginBlock stores the block's buffers, bus state, transport and
 * notes. renderSegment then handles each parameter span: per sample it takes one gain from the
 * engine, applies it to the main input or to Time's audition frame, and writes the output while
 * feeding the scope, the sync-wave capture and the kick-wave record. endBlock publishes the
 * kick-wave record once kickInterval_ samples have passed since the last publication, and always
 * publishes the sync capture. The record is handed to the UI through the first free slot claimed
 * by compare-exchange; when no slot is free the publication is counted as dropped.
 */
#include "lattis/processor/process_loop.h"

#include "lattis/processor/time_state.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace lattismodule {
namespace {

using Steinberg::Vst::ProcessContext;
namespace m = vask::lattislab::model;

// What may reach the host's output: non-finite samples become silence and
// denormals become zero, so neither leaves the plug-in even at unity gain.
inline float audible(float x) noexcept {
    // a >= FLT_MIN rules out zero and denormals, and a <= FLT_MAX rules out infinity. NaN fails
    // both comparisons, so 1e-40f, inf and NaN all come out as 0.
    const float a = std::fabs(x);
    return (a >= FLT_MIN && a <= FLT_MAX) ? x : 0.0f;
}
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

vask::lattislab::Transport ProcessLoop::transportOf(const ProcessContext* c) noexcept {
    vask::lattislab::Transport t;
    // A null context gives the default transport. The time signature is copied only when the host
    // flags it as valid; otherwise the defaults stay.
    if (!c) return t;
    t.playing = (c->state & ProcessContext::kPlaying) != 0;
    t.tempoValid = (c->state & ProcessContext::kTempoValid) != 0;
    t.musicValid = (c->state & ProcessContext::kProjectTimeMusicValid) != 0;
    t.barValid = (c->state & ProcessContext::kBarPositionValid) != 0;
    t.tempo = c->tempo;
    t.projectTimeMusic = c->projectTimeMusic;
    t.barPositionMusic = c->barPositionMusic;
    if ((c->state & ProcessContext::kTimeSigValid) != 0) {
        t.numerator = c->timeSigNumerator;
        t.denominator = c->timeSigDenominator;
    }
    return t;
}

// --- control side --------------------------------------------------------------

void ProcessLoop::activate(double sampleRate) noexcept {
    sampleRate_ = sampleRate;
    engine_.prepare(sampleRate);
    syncCapture_.reset(static_cast<float>(sampleRate));
    // The engine and the capture get the raw rate, but the kick record uses 48000 when the rate is
    // non-finite or not positive. The interval is ceil(rate/30), at least 1: 48000 gives 1600
    // samples and 44100 gives 1470.
    const double rate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    kickRecord_.sampleRate = rate;
    kickInterval_ = static_cast<std::uint64_t>(std::max(1.0, std::ceil(rate / 30.0)));
    resetKickRecord();
}

void ProcessLoop::resetRunning() noexcept {
    // Reuses the rate stored by activate, and publishes the empty record at once instead of
    // waiting for endBlock.
    engine_.prepare(sampleRate_);
    syncCapture_.reset();
    resetKickRecord();
    publishKickRecord();
}

void ProcessLoop::setAppliedMidiSource(bool enabled, std::int32_t channel) noexcept {
    midiEnabled_ = enabled;
    midiChannel_ = channel;
}

// --- kick-wave record ---------------------------------------------------------

void ProcessLoop::resetKickRecord() noexcept {
    kickRecord_.clearBins();
    kickRecord_.triggerCount = 0;
    kickRecord_.triggerSample = 0;
    kickRecord_.lastBinSample = 0;
    kickRecord_.publishSequence = 0;
    kickRecord_.droppedCount = 0;
    kickRecord_.phaseIncrement = 0.0;
    kickRecord_.depthDb = 0.0f;
    kickRecord_.active = false;
    kickRecord_.keyConnected = false;
    kickRecord_.timing = vask::DuckingEngine::SyncTiming{};
    // Each reset takes a new epoch, stored with release so a UI reader with acquire sees it. Only
    // the record's triggerCount is zeroed; kickTriggerCounter_ keeps counting.
    ++kickEpochCounter_;
    kickRecord_.epoch = kickEpochCounter_;
    kickEpoch_.store(kickEpochCounter_, std::memory_order_release);
    kickSinceUpdate_ = kickInterval_;  // publish at the end of this block
}

// Called when the kick starts. The epoch is kept while the bins and publication fields start over.
// The record stays active only while the kick's phase increment is finite and positive.
void ProcessLoop::restartKickRecord() noexcept {
    const auto& kick = engine_.kick();
    kickRecord_.clearBins();
    kickRecord_.lastBinSample = 0;
    kickRecord_.publishSequence = 0;
    kickRecord_.droppedCount = 0;
    kickRecord_.epoch = kickEpochCounter_;
    kickRecord_.triggerCount = ++kickTriggerCounter_;
    kickRecord_.triggerSample = kickSampleCounter_;
    kickRecord_.phaseIncrement = kick.phaseIncrement;
    kickRecord_.depthDb = kick.depth;
    kickRecord_.timing = kick.timing;
    kickRecord_.keyConnected = true;
    kickRecord_.active = std::isfinite(kick.phaseIncrement) && kick.phaseIncrement > 0.0;
}

void ProcessLoop::fillKickBin(float keyLeft, float keyRight, float gain) noexcept {
    const auto& kick = engine_.kick();
    const double phase = kick.displayPhase;
    // Bins are filled only in kick behaviour with live ducking off, while the display runs and its
    // phase is in [0,1). Anything else marks the record inactive, so renderSegment stops filling
    // it until the next restart.
    if (!(engine_.kickBehaviour() && !engine_.liveOn() && kick.displayRunning && std::isfinite(phase) &&
          phase >= 0.0 && phase < 1.0)) {
        kickRecord_.active = false;
        return;
    }
    // floor(phase * kBins), clamped to kBins - 1 so a product rounding up to kBins still maps to
    // the last bin.
    const auto bin = static_cast<std::size_t>(std::min(std::floor(phase * vask::lattiskick::kBins),
                                                       static_cast<double>(vask::lattiskick::kBins - 1)));
    auto& b = kickRecord_.bins[bin];
    const float l = finiteOrZero(keyLeft), r = finiteOrZero(keyRight), g = finiteOrZero(gain);
    // The first sample in a bin sets each min and max to the same value; later samples only widen
    // them.
    if (!b.valid) {
        b = vask::lattiskick::Bin{l, l, r, r, g, g, true};
    } else {
        b.keyLeftMin = std::min(b.keyLeftMin, l);
        b.keyLeftMax = std::max(b.keyLeftMax, l);
        b.keyRightMin = std::min(b.keyRightMin, r);
        b.keyRightMax = std::max(b.keyRightMax, r);
        b.gainMin = std::min(b.gainMin, g);
        b.gainMax = std::max(b.gainMax, g);
    }
    kickRecord_.lastBinSample = kickSampleCounter_;
}

void ProcessLoop::publishKickRecord() noexcept {
    kickSinceUpdate_ = 0;
    // The published record carries the dropped count as of this call. A slot moves from free to
    // writing by compare-exchange, then to ready with release, so a reader never sees a
    // half-copied record. If no slot is free, the drop is counted and shows in the next published
    // record.
    kickRecord_.publishSequence = ++kickPublishCounter_;
    kickRecord_.droppedCount = kickDroppedCounter_;
    for (KickWaveSlot& slot : kickSlots_) {
        std::int32_t expected = KickWaveSlot::kFree;
        if (slot.state.compare_exchange_strong(expected, KickWaveSlot::kWriting, std::memory_order_acq_rel)) {
            slot.record = kickRecord_;
            slot.state.store(KickWaveSlot::kReady, std::memory_order_release);
            return;
        }
    }
    ++kickDroppedCounter_;
}

void ProcessLoop::takeOverState() noexcept { resetKickRecord(); }

// --- block ---------------------------------------------------------------------

void ProcessLoop::beginBlock(Steinberg::Vst::ProcessData& data, const Buses& buses, const float* const mainCopy[2],
                             const float* const keyCopy[2]) noexcept {
    data_ = &data;
    buses_ = buses;
    for (int c = 0; c < 2; ++c) {
        main_[c] = mainCopy[c];
        key_[c] = keyCopy[c];
        out_[c] = nullptr;
    }
    // Outputs are set only when the main output is active, the block has samples and an outputs
    // array exists, and at most two channels are used. Any out_ left null makes the per-sample
    // write skip that channel.
    if (buses.mainOutputActive && data.numSamples >= 1 && data.outputs) {
        for (std::int32_t k = 0; k < buses.mainChannels && k < 2; ++k) out_[k] = data.outputs[0].channelBuffers32[k];
    }
    transport_ = transportOf(data.processContext);
    // (The processor ran the Time block set-up before this call.)
    notes_.read(data.inputEvents, midiEnabled_, buses.notesActive, midiChannel_, data.numSamples);
}

double ProcessLoop::cyclePosition(std::int32_t i) const noexcept {
    // NaN while the engine's position is invalid; otherwise the position in cycles at sample i,
    // which is (i * increment + base) / cycle.
    if (!engine_.positionValid()) return std::numeric_limits<double>::quiet_NaN();
    return (static_cast<double>(i) * engine_.positionIncrement() + engine_.positionBase()) / engine_.cycle();
}

// Starts, restarts, continues or stops the sync-wave run for a segment.
void ProcessLoop::followSyncCycle(std::int32_t start, const Values& values) noexcept {
    const double p0 = cyclePosition(start);
    // span is how far the position moves in one sample.
    const double span = cyclePosition(start + 1) - p0;
    const bool syncMode = values[static_cast<std::size_t>(m::kMode)] < 0.5f &&
                          values[static_cast<std::size_t>(m::kLiveDucking)] < 0.5f;
    if (syncMode && std::isfinite(p0) && std::isfinite(span) && span > 0.0) {
        auto& c = syncCapture_;
        // The run restarts when it is not running or the step changed by more than 1e-12. It also
        // restarts when the position is more than 1% of a step away from where it was expected (at
        // least 1e-8). For a span of 1e-5, that tolerance is 1e-7.
        const bool jumped = c.positionKnown() && std::fabs(p0 - c.expectedPosition()) > std::max(0.01 * span, 1e-8);
        if (!c.running() || jumped || std::fabs(span - c.positionStep()) > 1e-12) c.startRun();
        c.continueRun(span, p0);
    } else {
        // The run stops outside sync mode, on an unknown position, or when the position does not
        // move forward.
        syncCapture_.stopRun();
    }
}

void ProcessLoop::renderSegment(std::int32_t start, std::int32_t end, const Values& values) noexcept {
    if (start >= end) return;
    engine_.beginSegment(segmentPlain_.physical(values), transport_);

    const bool kickWaveMode = engine_.kickBehaviour() && !engine_.liveOn();
    // A change of kick-wave mode or key connection starts a new epoch for the record.
    if (kickWaveMode != lastKickWaveMode_ || buses_.keyConnected != lastKeyConnected_) {
        lastKickWaveMode_ = kickWaveMode;
        lastKeyConnected_ = buses_.keyConnected;
        resetKickRecord();
    }
    kickRecord_.keyConnected = lastKeyConnected_;
    followSyncCycle(start, values);

    // For mono, last is 0, so channel 0 serves as both sides of every stereo feed.
    const std::int32_t last = buses_.mainChannels - 1;
    const float* key0 = key_[0];
    const float* key1 = key_[1];
    const bool midiKick = midiEnabled_ && kickWaveMode;
    const bool hostBypass = values[static_cast<std::size_t>(m::labBypass)] >= 0.5f;
    // Time is consulted only while it needs samples.
    TimeState* const time = time_ && time_->needsSamples() ? time_ : nullptr;
    for (std::int32_t i = start; i < end; ++i) {
        const bool noteHere = notes_.advanceTo(i);
        float gain = engine_.nextGain(key0[i], key1[i], i, midiKick, noteHere);
        // Time: the flags, the trigger edges and the audition's frame; while
        // Time plays, (v, w) replaces the main input, and the host's bypass
        // during Time holds the gain at 1.
        double v = main_[0][i];
        double w = main_[last][i];
        bool timeNow = false;
        if (time) {
            bool timeBypass = false;
            time->sample(i, hostBypass, v, w, timeNow, timeBypass);
            if (timeBypass) gain = 1.0f;
        }

        // The record restarts on the sample where the kick starts, and only once the mode and key
        // state above are settled.
        if (kickWaveMode && lastKickWaveMode_ && lastKeyConnected_ && engine_.kick().startedHere) restartKickRecord();
        if (kickRecord_.active) fillKickBin(key0[i], key1[i], gain);
        ++kickSampleCounter_;
        ++kickSinceUpdate_;

        float out[2] = {0.0f, 0.0f};
        for (std::int32_t k = 0; k <= last; ++k) {
            // audible runs before the gain, so non-finite or denormal input never reaches the
            // output. The gain multiply is skipped at unity.
            float x = audible(timeNow ? static_cast<float>(k == 0 ? v : w) : main_[k][i]);
            if (gain != 1.0f) x *= gain;
            out[k] = x;
            if (out_[k]) out_[k][i] = x;
        }
        // The captures get the raw main input, not Time's frame, next to the output.
        const float in0 = main_[0][i], inLast = main_[last][i];
        syncCapture_.push(cyclePosition(i), in0, inLast, key0[i], key1[i], out[0], out[last]);
        scope_.push(key0[i], key1[i], engine_.detectorLevel(), in0, inLast, out[0], out[last], gain);
    }
}

void ProcessLoop::endBlock() noexcept {
    // (The processor ran the Time block end before this call.)
    if (kickSinceUpdate_ >= kickInterval_) publishKickRecord();
    syncCapture_.publish();
    data_ = nullptr;
}

}  // namespace lattismodule
