/*
 * Runs a twelve-module modulated effect chain per block, with every lane driven by a cycle clock
 * and an optional envelope follower. Parameter handles are bound by id once, then each block
 * copies them into a ParameterSnapshot, guarded by a sequence counter and a change count. The
 * snapshot's values become smoother targets on the module and lane runtimes, either directly or
 * through a snapshot ring in latency mode. clockBlock derives the block's cycle length, phase
 * increment and sync state from host transport, audio triggers, a free rate or MIDI before the
 * per-sample loop runs. Meter and lane values are then published through relaxed atomics for the
 * read-out methods. prepare must succeed before process does more than pass the input through.
 */
#include "orblen/engine/orblen_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/denormals.h"
#include "foundation/host_position.h"

namespace vask::orblen {

namespace {

// Zero, negative and NaN inputs all give the -120 dB floor. Example: 0.5 gives 20·log10(0.5) ≈
// -6.02 dB.
float toDb(float x) {
    if (!(x > 0.0f)) return -120.0f;
    return std::max(-120.0f, 20.0f * std::log10(x));
}

// A per-sample one-pole coefficient for a time constant of ms milliseconds. Example: 10 ms at
// 48000 Hz gives 1 − e^(−1000/480000) ≈ 0.00208.
float envelopeCoefficient(float ms, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-1000.0 / (static_cast<double>(ms) * sampleRate)));
}

void storeRelaxed(std::atomic<float>& a, float v) { a.store(v, std::memory_order_relaxed); }

constexpr int kTimeModule = module_index::kTime;

// True when every value compares equal (floats with ==, so a NaN is never
// the same): applying `b` where `a` was applied then changes nothing.
bool sameSettings(const ModuleSettings& a, const ModuleSettings& b) {
    if (!(a.on == b.on && a.multiband == b.multiband && a.crossLow == b.crossLow && a.crossHigh == b.crossHigh))
        return false;
    for (int row = 0; row < kLaneRows; ++row) {
        const LaneSettings& x = a.lanes[static_cast<std::size_t>(row)];
        const LaneSettings& y = b.lanes[static_cast<std::size_t>(row)];
        if (!(x.enabled == y.enabled && x.depth == y.depth && x.curve == y.curve && x.envAmount == y.envAmount &&
              x.attackCoef == y.attackCoef && x.releaseCoef == y.releaseCoef && x.mode == y.mode &&
              x.envSource == y.envSource && x.hold == y.hold && x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d))
            return false;
        for (int n = 0; n < kCurveSteps; ++n)
            if (!(x.steps[static_cast<std::size_t>(n)] == y.steps[static_cast<std::size_t>(n)])) return false;
    }
    return true;
}

}  // namespace

// Kernels and crossovers get a usable state before any prepare call. prepare later repeats these
// calls with the real rate, and the order starts as the identity.
OrblenEngine::OrblenEngine() {
    for (auto& row : laneBanks_) {
        row.reverb.prepare(48000.0);
        row.delay.prepare(48000.0);
        row.time.prepare(48000.0);
        row.unit.prepare(48000.0);
    }
    for (auto& m : modules_) m.crossover.prepare(44100.0);
    liveSnapshot_.order = identityOrder();
}

// Must run before blocks are processed; every handle stays null when the lookup is empty or an id
// is unknown. Row 0 is the full-band lane (band -1), and rows 1..3 map to bands 0..2.
void OrblenEngine::bindParameters(const ParameterLookup& lookup) {
    auto get = [&](const std::string& id) -> RawValue { return lookup ? lookup(id) : nullptr; };
    for (int i = 0; i < kModuleCount; ++i) {
        ModuleHandles& h = modules_[static_cast<std::size_t>(i)].handles;
        const std::string id = moduleTable[static_cast<std::size_t>(i)].id;
        h.on = get(id + "_on");
        h.multiband = get(id + "_multiband");
        h.crossLow = get(id + "_cross_low");
        h.crossHigh = get(id + "_cross_high");
        for (int row = 0; row < kLaneRows; ++row) {
            const int band = row - 1;
            LaneHandles& l = h.lanes[static_cast<std::size_t>(row)];
            auto pid = [&](const char* key) { return get(makeParameterId(i, band, key)); };
            // The full-band lane has no enable parameter; buildSnapshot and getLaneStatus read
            // this null handle with 1.0 passed as the second argument.
            l.enabled = band >= 0 ? pid("enabled") : nullptr;
            l.mode = pid("mode");
            l.depth = pid("depth");
            l.curve = pid("curve");
            l.interp = pid("interp");
            l.envSource = pid("env_source");
            l.envAmount = pid("env_amount");
            l.envAttack = pid("env_attack");
            l.envRelease = pid("env_release");
            for (int k = 0; k < 4; ++k) l.keys[static_cast<std::size_t>(k)] = pid(parameterKeys[static_cast<std::size_t>(k)]);
            for (int n = 0; n < kCurveSteps; ++n)
                l.steps[static_cast<std::size_t>(n)] = get(makeParameterId(i, band, "step_" + std::to_string(n + 1)));
            modules_[static_cast<std::size_t>(i)].lanes[static_cast<std::size_t>(row)].handles = l;
        }
    }
    // The shared curve steps carry no module prefix: "step_1".."step_16".
    for (int n = 0; n < kCurveSteps; ++n) globals_.steps[static_cast<std::size_t>(n)] = get("step_" + std::to_string(n + 1));
    globals_.clock = get("clock");
    globals_.cycle = get("cycle");
    globals_.rate = get("rate");
    globals_.mix = get("mix");
    globals_.trim = get("trim");
    globals_.bypass = get("bypass");
    globals_.triggerThreshold = get("trigger_threshold");
    globals_.triggerHold = get("trigger_hold");
    globals_.curveInterp = get("curve_interp");
    // The snapshot is rebuilt from the new handles, and builtValid_ is cleared so the next block
    // cannot take the no-change shortcut.
    rebuildLiveSnapshot();
}

// ---------------------------------------------------------------- snapshot

void OrblenEngine::buildSnapshot(ParameterSnapshot& s) const {
    // Converts the raw host values into the units the runtimes use: percentages become fractions,
    // times become coefficients and dB becomes linear gain.
    for (int i = 0; i < kModuleCount; ++i) {
        const ModuleHandles& h = modules_[static_cast<std::size_t>(i)].handles;
        ModuleSettings& m = s.modules[static_cast<std::size_t>(i)];
        m.on = readRaw(h.on);
        m.multiband = readRaw(h.multiband);
        m.crossLow = readRaw(h.crossLow);
        m.crossHigh = readRaw(h.crossHigh);
        for (int row = 0; row < kLaneRows; ++row) {
            const LaneHandles& l = h.lanes[static_cast<std::size_t>(row)];
            LaneSettings& out = m.lanes[static_cast<std::size_t>(row)];
            out.enabled = readRaw(l.enabled, 1.0f);
            // The depth percentage becomes a fraction: 50 becomes 0.5.
            out.depth = readRaw(l.depth) * 0.01f;
            out.curve = readRaw(l.curve);
            out.envSource = static_cast<std::int32_t>(readRaw(l.envSource));
            // Only sources 1 and 2 use the envelope. For an off source the three values are
            // written as zero, so changing attack or release while the source is off does not make
            // sameSettings see a change.
            if (out.envSource >= 1) {
                out.envAmount = readRaw(l.envAmount) * 0.01f;
                out.attackCoef = envelopeCoefficient(readRaw(l.envAttack), sampleRate_);
                out.releaseCoef = envelopeCoefficient(readRaw(l.envRelease), sampleRate_);
            } else {
                out.envAmount = out.attackCoef = out.releaseCoef = 0.0f;
            }
            out.mode = static_cast<std::int32_t>(readRaw(l.mode));
            out.hold = readRaw(l.interp) > 0.5f ? 1 : 0;
            out.a = readRaw(l.keys[0]);
            out.b = readRaw(l.keys[1]);
            out.c = readRaw(l.keys[2]);
            out.d = readRaw(l.keys[3]);
            for (int n = 0; n < kCurveSteps; ++n) out.steps[static_cast<std::size_t>(n)] = readRaw(l.steps[static_cast<std::size_t>(n)]);
        }
    }
    // Bypass forces the mix to 0; otherwise the mix percentage becomes a fraction, so 75 becomes
    // 0.75.
    s.mix = readRaw(globals_.bypass) > 0.5f ? 0.0f : readRaw(globals_.mix) * 0.01f;
    const float trim = readRaw(globals_.trim);
    // Trim in dB becomes linear gain, so -6 dB gives about 0.501. At or below -100 dB the gain is
    // exactly 0 rather than a tiny value.
    s.trimGain = trim > -100.0f ? std::pow(10.0f, trim / 20.0f) : 0.0f;
    for (int n = 0; n < kCurveSteps; ++n) s.steps[static_cast<std::size_t>(n)] = readRaw(globals_.steps[static_cast<std::size_t>(n)]);
    s.cycle = readRaw(globals_.cycle);
    s.clock = readRaw(globals_.clock);
    s.rate = readRaw(globals_.rate);
    s.triggerThreshold = readRaw(globals_.triggerThreshold);
    s.triggerHold = readRaw(globals_.triggerHold);
    s.curveInterp = readRaw(globals_.curveInterp);
    refreshOrderFields(s);
}

void OrblenEngine::refreshSnapshot() {
    // An odd sequence means a state write is in progress, so the block keeps the previous live
    // snapshot untouched.
    const std::int64_t sequence = snapshotSequence_.load(std::memory_order_acquire);
    if ((sequence & 1) != 0) return;
    // No value changed since the last build (the count moves after every
    // change, and a state write moves the sequence): the values would come
    // out the same, only the order word and the reset generation are read.
    const std::uint64_t changes = changes_ ? changes_->load(std::memory_order_acquire) : 0;
    // The shortcut needs a change counter to exist, so without changes_ every block rebuilds in
    // full. The reference loop also always rebuilds.
    if (changes_ && builtValid_ && !referenceLoop_ && changes == builtChanges_ && sequence == builtSequence_) {
        refreshOrderFields(liveSnapshot_);
        return;
    }
    // The fences keep the parameter reads between the two sequence loads. If the sequence moved
    // during the build, the scratch copy is dropped and the live snapshot is kept as it was.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    buildSnapshot(scratch_);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (snapshotSequence_.load(std::memory_order_acquire) == sequence) {
        liveSnapshot_ = scratch_;
        // Each accepted build gets a fresh number, which lets applyModuleTargets skip modules
        // already given this build.
        liveSnapshot_.build = ++builds_;
        builtChanges_ = changes;
        builtSequence_ = sequence;
        builtValid_ = true;
    }
}

// The snapshot's fields that come from the order word and the reset
// generation, as buildSnapshot reads them.
void OrblenEngine::refreshOrderFields(ParameterSnapshot& s) const {
    const OrderWord w = order_.load();
    ModuleOrderArray order{};
    // An order code that does not decode falls back to the identity order, so the chain always has
    // a valid permutation.
    if (!decodeOrder(w.sounding(), order)) order = identityOrder();
    for (int k = 0; k < kModuleCount; ++k) s.order[static_cast<std::size_t>(k)] = order[static_cast<std::size_t>(k)];
    s.latencyFlag = w.queueMode();
    s.resetGeneration = resetGeneration_.load(std::memory_order_acquire);
}

// Unlike refreshSnapshot, this writes the live snapshot directly with no sequence check. It is
// used from bindParameters and prepare.
void OrblenEngine::rebuildLiveSnapshot() {
    buildSnapshot(liveSnapshot_);
    liveSnapshot_.build = ++builds_;
    builtValid_ = false;  // the next block reads every value again
}

void OrblenEngine::applyModuleTargets(int module, const ParameterSnapshot& snapshot) {
    const auto index = static_cast<std::size_t>(module);
    // The settings of the build last applied again: nothing changes.
    if (!referenceLoop_ && snapshot.build != 0 && appliedValid_[index] && appliedBuild_[index] == snapshot.build) return;
    // The settings overload resets appliedBuild_ to 0 when it stores new settings, so the build
    // number is recorded only afterwards.
    applyModuleTargets(module, snapshot.modules[index]);
    appliedBuild_[index] = snapshot.build;
}

void OrblenEngine::applyModuleTargets(int module, const ModuleSettings& s) {
    const auto index = static_cast<std::size_t>(module);
    if (!referenceLoop_) {
        // Every target approximately equal to its current one is no change,
        // and the other values would be stored again as they are.
        if (appliedValid_[index] && sameSettings(appliedSettings_[index], s)) return;
        appliedSettings_[index] = s;
        appliedValid_[index] = true;
        appliedBuild_[index] = 0;
    }
    ModuleRuntime& m = modules_[static_cast<std::size_t>(module)];
    m.onFade.setTarget(s.on);
    m.bandFade.setTarget(s.multiband);
    m.crossLowTarget = s.crossLow;
    m.crossHighTarget = s.crossHigh;
    for (int row = 0; row < kLaneRows; ++row) {
        LaneRuntime& l = m.lanes[static_cast<std::size_t>(row)];
        const LaneSettings& ls = s.lanes[static_cast<std::size_t>(row)];
        l.enableFade.setTarget(ls.enabled);
        l.depth.setTarget(ls.depth);
        l.curveBlend.setTarget(ls.curve);
        l.envAmount.setTarget(ls.envAmount);
        // Mode, envelope source and hold switch immediately; only the continuous values go through
        // smoothers.
        l.mode = ls.mode;
        l.envSource = ls.envSource;
        l.hold = ls.hold != 0;
        // For an off source buildSnapshot writes zero coefficients. Skipping them keeps the last
        // real coefficients, and updateFollower does not use them while the source is off.
        if (ls.envSource > 0) {
            l.attackCoef = ls.attackCoef;
            l.releaseCoef = ls.releaseCoef;
        }
        l.a.setTarget(ls.a);
        l.b.setTarget(ls.b);
        l.c.setTarget(ls.c);
        l.d.setTarget(ls.d);
        for (int n = 0; n < kCurveSteps; ++n) l.steps[static_cast<std::size_t>(n)].setTarget(ls.steps[static_cast<std::size_t>(n)]);
    }
}

void OrblenEngine::applyAllModuleTargets() {
    for (int i = 0; i < kModuleCount; ++i) applyModuleTargets(i, liveSnapshot_);
    // Lane peaks restart with each block, so the published peak covers one block only.
    for (auto& m : modules_)
        for (auto& l : m.lanes) l.peak = 0.0f;
}

void OrblenEngine::snapSmoothers() {
    // Clearing the applied flags makes the applyAllModuleTargets call at the end re-send every
    // target, even when the settings match the cached ones.
    appliedValid_.fill(false);
    // The ramp length is 15 ms of samples, set by prepare: at 48000 Hz that is floor(720) = 720
    // samples.
    const int ramp = rampSamples_;
    auto snap = [ramp](LinearSmoother& s, float v) {
        // Each smoother is reset to the current ramp length and jumped to the snapshot value, so
        // nothing glides from stale pre-reset values.
        s.reset(ramp);
        s.setCurrentAndTarget(v);
    };
    for (int i = 0; i < kModuleCount; ++i) {
        ModuleRuntime& m = modules_[static_cast<std::size_t>(i)];
        const ModuleSettings& s = liveSnapshot_.modules[static_cast<std::size_t>(i)];
        snap(m.onFade, s.on);
        snap(m.bandFade, s.multiband);
        for (int row = 0; row < kLaneRows; ++row) {
            LaneRuntime& l = m.lanes[static_cast<std::size_t>(row)];
            const LaneSettings& ls = s.lanes[static_cast<std::size_t>(row)];
            snap(l.enableFade, ls.enabled);
            snap(l.depth, ls.depth);
            snap(l.curveBlend, ls.curve);
            snap(l.envAmount, ls.envAmount);
            snap(l.a, ls.a);
            snap(l.b, ls.b);
            snap(l.c, ls.c);
            snap(l.d, ls.d);
            for (int n = 0; n < kCurveSteps; ++n) snap(l.steps[static_cast<std::size_t>(n)], ls.steps[static_cast<std::size_t>(n)]);
        }
    }
    for (int n = 0; n < kCurveSteps; ++n) snap(globalStepSmoothers_[static_cast<std::size_t>(n)], liveSnapshot_.steps[static_cast<std::size_t>(n)]);
    snap(mixSmoother_, liveSnapshot_.mix);
    snap(trimSmoother_, liveSnapshot_.trimGain);
    applyAllModuleTargets();
}

// --------------------------------------------------------------- lifecycle

bool OrblenEngine::prepare(double sampleRate, bool latencyMode, int maxWaitMs) {
    // process refuses blocks while this is false, including when prepare fails to take the order
    // word below.
    prepared_ = false;
    OrderBusyGuard guard(order_, maxWaitMs);
    // If the order word stays busy for maxWaitMs, preparation is deferred and marked so the caller
    // can retry.
    if (!guard.owner()) {
        prepareDeferred_.store(true, std::memory_order_relaxed);
        return false;
    }
    sampleRate = usableSampleRate(sampleRate);
    sampleRate_ = sampleRate;
    sampleRateF_ = static_cast<float>(sampleRate);
    publishedSampleRate_.store(sampleRateF_, std::memory_order_relaxed);
    latencyMode_ = latencyMode;
    rampSamples_ = static_cast<int>(std::floor(0.015 * sampleRate));

    // Every delay ring is sized for the rate's latency. The snapshot ring has one extra slot
    // because it is indexed by a block stamp modulo its size.
    const auto latency = static_cast<std::size_t>(latencyForRate(sampleRate));
    dryRing_.resize(latency, Stereo{});
    keyRing_.resize(latency, Stereo{});
    timeInputRing_.resize(latency, Stereo{});
    timeFadeRing_.resize(latency, Stereo{});
    for (int row = 0; row < kLaneRows; ++row) {
        laneInputRing_[static_cast<std::size_t>(row)].resize(latency, Stereo{});
        laneFadeRing_[static_cast<std::size_t>(row)].resize(latency, Stereo{});
    }
    clockRing_.resize(latency, ClockRecord{});
    snapshotRing_.assign(latency + 1, ParameterSnapshot{});

    // The per-sample decay of the trigger envelope, with a 12 ms time constant.
    triggerDecay_ = static_cast<float>(std::exp(-1000.0 / (12.0 * sampleRate)));
    for (auto& row : laneBanks_) {
        // The Time kernel's dry alignment is set before its prepare call and follows the latency
        // mode.
        row.time.setAlignDry(latencyMode);
        row.reverb.prepare(sampleRate);
        row.delay.prepare(sampleRate);
        row.time.prepare(sampleRate);
        row.unit.prepare(sampleRate);
    }
    for (auto& m : modules_) m.crossover.prepare(sampleRate);

    rebuildLiveSnapshot();
    liveSnapshot_.latencyFlag = latencyMode;
    resetDsp();

    const OrderWord previous = guard.previous();
    // In latency mode an armed queued order becomes the sounding one at once; otherwise the
    // previous sounding order continues.
    std::uint32_t sounding = latencyMode && previous.armed() ? previous.queued() : previous.sounding();
    std::uint32_t queued = previous.queued();
    // If either code is out of range, both are replaced by order 0.
    if (sounding >= order_bits::kOrderCount || queued >= order_bits::kOrderCount) sounding = queued = 0;
    ModuleOrderArray order{};
    if (!decodeOrder(sounding, order)) order = identityOrder();
    for (int k = 0; k < kModuleCount; ++k) liveSnapshot_.order[static_cast<std::size_t>(k)] = order[static_cast<std::size_t>(k)];
    liveSnapshot_.latencyFlag = latencyMode;
    snapshotRing_[0] = liveSnapshot_;
    // Outside latency mode the queued order collapses onto the sounding one; in latency mode it is
    // kept separate.
    guard.commit(latencyMode ? OrderWord::make(sounding, queued, false, true)
                             : OrderWord::make(sounding, sounding, false, false));

    prepareDeferred_.store(false, std::memory_order_relaxed);
    prepared_ = true;
    return true;
}

void OrblenEngine::reset() {
    // An armed order is applied first, so the refreshed snapshot and resetDsp pick up the new
    // order and latency flag.
    order_.applyArmedOnReset();
    refreshSnapshot();
    resetDsp();
}

void OrblenEngine::resetDsp() {
    // Recording the generation stops process from calling resetDsp again for the same request, and
    // the latency mode follows the snapshot's flag.
    handledResetGeneration_ = liveSnapshot_.resetGeneration;
    latencyMode_ = liveSnapshot_.latencyFlag;
    for (auto& row : laneBanks_) row.time.setAlignDry(latencyMode_);

    dryRing_.clear();
    keyRing_.clear();
    timeInputRing_.clear();
    timeFadeRing_.clear();
    for (int row = 0; row < kLaneRows; ++row) {
        laneInputRing_[static_cast<std::size_t>(row)].clear();
        laneFadeRing_[static_cast<std::size_t>(row)].clear();
    }
    clockRing_.clear();

    for (auto& row : laneBanks_) {
        row.reverb.reset();
        row.delay.reset();
        row.time.reset();
        row.unit.resetAll();
    }
    for (auto& m : modules_) {
        m.crossover.reset();
        m.moduleActive = m.bandsActive = false;
        for (auto& l : m.lanes) {
            l.active = false;
            l.modulation = l.amount = l.follower = l.peak = 0.0f;
            l.delayedInput = {};
            storeRelaxed(l.publishedFollower, 0.0f);
            storeRelaxed(l.publishedPeak, 0.0f);
            storeRelaxed(l.publishedModulation, 0.0f);
            storeRelaxed(l.publishedAmount, 0.0f);
        }
    }
    // Smoothers are snapped after the state is cleared, so the first block starts exactly at the
    // current targets.
    snapSmoothers();
    if (!snapshotRing_.empty()) snapshotRing_[0] = liveSnapshot_;
    // Block stamps restart at 1 with nothing applied, so slot 0 of the snapshot ring, set just
    // above, is the starting state.
    blockStamp_ = 1;
    globalStampApplied_ = 0;
    moduleStampApplied_.fill(0);

    lastCycleSeconds_ = freePhase_ = syncPhase_ = 0.0;
    holdCountdown_ = 0;
    triggerEnvelope_ = 0.0f;  // (cleared again by the first clock block)
    waitingForTrigger_ = false;
    triggerArmed_ = true;
    prevSynced_ = wasPlayingSynced_ = false;
    // -1 is never a valid clock, so the next clockBlock always sees a clock change, restarts and
    // sets its trigger state again.
    lastClock_ = -1;
    expectedTimeInSamples_.reset();

    storeRelaxed(publishedPhase_, 0.0f);
    storeRelaxed(blockInputPeak_, 0.0f);
    storeRelaxed(blockKeyPeak_, 0.0f);
    storeRelaxed(inputMeter_, 0.0f);
    storeRelaxed(changeMeter_, 0.0f);
    publishedWaiting_.store(false, std::memory_order_relaxed);
    triggerCount_.store(0, std::memory_order_relaxed);

    scope_.resetCapture();
}

// ------------------------------------------------------------------- clock

void OrblenEngine::clockBlock(const HostTransport& t, int numSamples) {
    // Without a host position the clock assumes a playing transport at 120 bpm in 4/4.
    double bpm = 120.0;
    double quartersPerBar = 4.0;
    std::optional<double> ppq, barStart;
    std::optional<std::int64_t> timeInSamples;
    bool playing = true;
    if (t.hasPosition) {
        // A missing or non-finite tempo falls back to 120 bpm; anything else is clamped to
        // 20..600.
        bpm = t.bpm && std::isfinite(*t.bpm) ? std::clamp(*t.bpm, 20.0, 600.0) : 120.0;
        if (t.timeSignatureNumerator && t.timeSignatureDenominator && *t.timeSignatureDenominator > 0)
            quartersPerBar = std::clamp(*t.timeSignatureNumerator * 4.0 / *t.timeSignatureDenominator, 0.25, 32.0);
        if (t.ppqPosition && std::isfinite(*t.ppqPosition)) ppq = t.ppqPosition;
        if (t.ppqLastBarStart && std::isfinite(*t.ppqLastBarStart)) barStart = t.ppqLastBarStart;
        timeInSamples = t.timeInSamples;
        playing = t.playing;
    }
    const int cycleIndex = std::clamp(static_cast<int>(liveSnapshot_.cycle), 0, 5);
    // Index 4 is one bar and index 5 is two bars, so in 6/8 they are 3 and 6 quarters long.
    const double quarterTable[6] = {0.25, 0.5, 1.0, 2.0, quartersPerBar, 2.0 * quartersPerBar};
    const double cycleQuarters = quarterTable[cycleIndex];
    const int clock = static_cast<int>(liveSnapshot_.clock);
    // Clocks 1 and 3 are audio-triggered: 1 follows the input level, 3 the key input.
    const bool audioClock = clock == 1 || clock == 3;

    bool restart = false;
    bool clockChanged = false;
    // Any clock change restarts the clock and the scope. An audio clock then waits for its first
    // trigger with the sync phase at 0.
    if (clock != lastClock_) {
        waitingForTrigger_ = audioClock;
        if (audioClock) syncPhase_ = 0.0;
        triggerEnvelope_ = 0.0f;
        holdCountdown_ = 0;
        triggerArmed_ = true;
        lastClock_ = clock;
        clockChanged = true;
        restart = true;
    }
    // Example: a 1/4 cycle at 120 bpm lasts 1 × 60/120 = 0.5 s. The published cycleMs_ is capped
    // at 12000 ms, so 2 bars of 4/4 at 20 bpm (24 s) reads 12000.
    const double tempoCycleSeconds = cycleQuarters * 60.0 / bpm;
    cycleMs_.store(static_cast<float>(std::min(tempoCycleSeconds * 1000.0, 12000.0)), std::memory_order_relaxed);

    // Only the host-sync clock with a known host position follows the transport.
    const bool hostSynced = clock == 0 && ppq.has_value();
    if (hostSynced) {
        // Quarter notes per sample: 120 bpm at 48000 Hz gives 2/48000 ≈ 4.17e-5.
        const double qps = bpm / (60.0 * sampleRate_);
        double position = *ppq;
        // Position correction only applies to continuous playback that was already synced with the
        // same clock.
        const bool running = playing && wasPlayingSynced_ && !clockChanged;
        if (running && timeInSamples && expectedTimeInSamples_ && *timeInSamples == *expectedTimeInSamples_ &&
            std::abs(*ppq - lastReportedPpq_) < 0.25 * qps) {
            // A host that repeated its last position while its sample time
            // moved on: the clock runs on from its prediction.
            position = predictedPpq_;
        } else if (running && bpm == predictedBpm_ &&
                   std::abs(*ppq - predictedPpq_) > foundation::HostPosition::kExactQuarterNotes &&
                   foundation::HostPosition::continues(*ppq, predictedPpq_, bpm, sampleRate_)) {
            // A host that rounds its positions to a tick grid (Ardour): within
            // a tick of the prediction is continuous playback, and the clock
            // keeps its own exact position instead of jittering with the grid.
            // (While the tempo changes the host's position is taken, so the
            // prediction never drifts from a tempo ramp.)
            position = predictedPpq_;
        }
        double origin = 0.0;
        // Bar-based cycles count from the bar start; shorter cycles count from quarter 0.
        if (cycleIndex >= 4 && barStart) {
            // The host's bar start may be a bar off the kept position when
            // its rounding crossed a bar line.
            origin = foundation::HostPosition::barStartAt(position, *barStart, quartersPerBar);
            // A two-bar cycle starts on even bars. An odd bar's start moves back one bar, and the
            // 1e-6 keeps a bar line rounded just below an integer from counting as the previous
            // bar.
            if (cycleIndex == 5) {
                const double bar = std::floor(origin / quartersPerBar + 0.000001);
                if (std::fmod(std::abs(bar), 2.0) == 1.0) origin -= quartersPerBar;
            }
        }
        // Example: a 1-quarter cycle at position 5.25 with origin 0 gives 5.25 cycles and phase
        // 0.25.
        const double cycles = (position - origin) / cycleQuarters;
        syncPhase_ = cycles - std::floor(cycles);
        // A NaN or out-of-range phase from extreme positions becomes 0.
        if (!(syncPhase_ >= 0.0 && syncPhase_ < 1.0)) syncPhase_ = 0.0;
        // A position further off than a tick of the grid is a jump (a loop,
        // a locate): the clock and the scope's frame start again.
        if (playing && wasPlayingSynced_ && !foundation::HostPosition::continues(position, predictedPpq_, bpm, sampleRate_))
            restart = true;
        lastReportedPpq_ = *ppq;
        // The predicted start of the next block, which the next call uses both to absorb repeated
        // or tick-rounded positions and to detect jumps.
        predictedPpq_ = position + numSamples * qps;
        predictedBpm_ = bpm;
        if (playing) {
            wasPlayingSynced_ = true;
            expectedTimeInSamples_.reset();
            // The expected sample time is stored only when adding numSamples cannot overflow
            // int64.
            if (timeInSamples && *timeInSamples <= std::numeric_limits<std::int64_t>::max() - numSamples)
                expectedTimeInSamples_ = *timeInSamples + numSamples;
        } else {
            wasPlayingSynced_ = false;
            expectedTimeInSamples_.reset();
        }
    } else {
        wasPlayingSynced_ = false;
        expectedTimeInSamples_.reset();
    }

    double cycleSeconds = tempoCycleSeconds;
    double increment = 0.0;
    // Free run never goes below 0.02 Hz, so the cycle is at most 50 s. Example: 2 Hz at 48000 Hz
    // advances 2/48000 per sample.
    if (clock == 2) {
        const double rate = std::max(static_cast<double>(liveSnapshot_.rate), 0.02);
        cycleSeconds = 1.0 / rate;
        increment = rate / sampleRate_;
    } else if (hostSynced && !playing) {
        increment = 0.0;
    } else {
        // Example: a 0.5 s cycle at 48000 Hz advances 1/24000 per sample.
        increment = 1.0 / (sampleRate_ * cycleSeconds);
    }

    bool synced = false;
    // Host sync is synced while playing, and audio clocks once they have triggered. MIDI only
    // stays synced if the previous block ended synced under the same clock. Any other case resets
    // the free phase when sync is lost, the cycle length changes or the clock changes.
    if (hostSynced && playing)
        synced = true;
    else if (audioClock && !waitingForTrigger_)
        synced = true;
    else if (clock == 4 && !clockChanged && prevSynced_)
        synced = true;
    else if (prevSynced_ || cycleSeconds != lastCycleSeconds_ || clockChanged)
        freePhase_ = 0.0;

    // The scope follows the clock only outside latency mode.
    if (!latencyMode_) {
        scope_.configure(sampleRate_, cycleSeconds, synced, keyPresent_.load(std::memory_order_relaxed));
        if (restart) scope_.restartClock();
    }
    lastCycleSeconds_ = cycleSeconds;

    // The per-sample loop reads these block values instead of recomputing them.
    blockClock_ = clock;
    blockCycleSeconds_ = cycleSeconds;
    blockIncrement_ = increment;
    blockSynced_ = synced;
    blockRestart_ = restart;
}

bool OrblenEngine::detectTrigger(int sample, float inputPeak, float keyPeak, MidiInput* midi) {
    bool trigger = false;
    // MIDI clock: every event at or before this sample is consumed. An event ahead of the sample
    // is held in pendingMidi_ until a later sample; process clears it at each block start. Only a
    // note-on status (0x9n) with non-zero velocity triggers.
    if (blockClock_ == 4) {
        while (true) {
            if (!pendingMidi_) {
                if (midi == nullptr || !midi->next(pendingOffset_, pendingData_, pendingSize_)) break;
                pendingMidi_ = true;
            }
            if (pendingOffset_ > sample) break;
            pendingMidi_ = false;
            if (pendingData_ != nullptr && pendingSize_ >= 3 && (pendingData_[0] & 0xF0) == 0x90 && pendingData_[2] != 0)
                trigger = true;
        }
    } else if (blockClock_ == 1 || blockClock_ == 3) {
        const float level = blockClock_ == 1 ? inputPeak : keyPeak;
        // A peak envelope that rises instantly and decays with the 12 ms triggerDecay_.
        triggerEnvelope_ = std::max(triggerDecay_ * triggerEnvelope_, level);
        if (holdCountdown_ > 0) --holdCountdown_;
        const float threshold = liveSnapshot_.triggerThreshold > -100.0f
                                    ? std::pow(10.0f, liveSnapshot_.triggerThreshold / 20.0f)
                                    : 0.0f;
        // Hysteresis: once fired, the envelope must fall below half the threshold before it can
        // fire again. At -20 dB (0.1) the trigger re-arms below 0.05.
        if (triggerEnvelope_ < 0.5f * threshold) triggerArmed_ = true;
        if (triggerArmed_ && triggerEnvelope_ >= threshold) {
            triggerArmed_ = false;
            // A crossing during the hold disarms without triggering, so it is lost rather than
            // delayed. Example: a 50 ms hold at 48000 Hz blocks 2400 samples.
            if (holdCountdown_ == 0) {
                holdCountdown_ = static_cast<int>(liveSnapshot_.triggerHold * sampleRate_ / 1000.0);
                trigger = true;
            }
        }
    }
    return trigger;
}

// ----------------------------------------------------------- module chain

void OrblenEngine::updateFollower(LaneRuntime& l, Stereo x, float keyPeak) {
    // The lane peak is tracked even when no envelope source is selected, for the meters.
    const float p = peakOf(x);
    l.peak = std::max(l.peak, p);
    if (l.envSource <= 0) {
        l.follower = 0.0f;
        return;
    }
    const float level = std::min(l.envSource == 1 ? p : keyPeak, 1.0f);
    // One-pole follower with separate rise and fall coefficients: from 0 toward 0.5 with an attack
    // of 0.1 it reaches 0.05 after one sample. Levels above 1 are clipped first.
    l.follower += (level - l.follower) * (l.follower < level ? l.attackCoef : l.releaseCoef);
}

void OrblenEngine::resetLaneKernel(int row, int module) {
    LaneBank& bank = laneBanks_[static_cast<std::size_t>(row)];
    // Each row bank has its own Reverb, Delay and Time kernels; every other module goes through
    // the row's shared unit, reset by module index.
    switch (module) {
        case module_index::kReverb:
            bank.reverb.reset();
            break;
        case module_index::kDelay:
            bank.delay.reset();
            break;
        case module_index::kTime:
            bank.time.reset();
            break;
        default:
            bank.unit.reset(module);
            break;
    }
}

void OrblenEngine::deactivateLane(int module, int row, bool clearFollower) {
    LaneRuntime& l = modules_[static_cast<std::size_t>(module)].lanes[static_cast<std::size_t>(row)];
    // Only an active lane resets its kernel, so repeated deactivation does no repeated work.
    if (l.active) resetLaneKernel(row, module);
    l.active = false;
    l.modulation = 0.0f;
    if (clearFollower) l.follower = 0.0f;
}

Stereo OrblenEngine::processLane(int module, int row, Stereo x, float keyPeak, const CurvePoint& cp) {
    LaneRuntime& l = modules_[static_cast<std::size_t>(module)].lanes[static_cast<std::size_t>(row)];
    LaneBank& bank = laneBanks_[static_cast<std::size_t>(row)];
    // The follower runs before the enable check, so a disabled lane's envelope meter keeps moving.
    updateFollower(l, x, keyPeak);
    const float depth = l.depth.next();
    const float envAmount = l.envAmount.next();
    const float follower = l.follower;
    const float blend = l.curveBlend.next();
    float t = cp.curveValue;
    // With blend at 0 the lane uses only the shared curve, and its own step smoothers are not
    // advanced.
    if (blend > 0.0f) {
        float values[kCurveSteps];
        for (int n = 0; n < kCurveSteps; ++n) values[n] = l.steps[static_cast<std::size_t>(n)].next();
        const auto step = static_cast<std::size_t>(cp.step);
        // Interpolates toward the next step, wrapping 15 to 0; hold uses the step value alone.
        // Example: step 15 at fraction 0.5 is halfway between steps 15 and 0.
        const float own = lerp(values[step], values[(step + 1) % kCurveSteps], l.hold ? 0.0f : cp.fraction);
        t = lerp(cp.curveValue, own, blend);
    }
    float enable = l.enableFade.next();
    const bool timeLatency = module == kTimeModule && latencyMode_;
    Stereo dx = x;
    // In latency mode the Time lane's input passes through a delay ring. That ring must keep being
    // fed, so such a lane never takes the disabled bypass below.
    if (timeLatency) {
        dx = laneInputRing_[static_cast<std::size_t>(row)].push(x);
        l.delayedInput = dx;
    }
    if (!(enable > 0.0f) && !timeLatency) {
        if (l.active) resetLaneKernel(row, module);
        l.active = false;
        l.modulation = 0.0f;
        return x;
    }
    l.active = true;
    const float a = l.a.next(), b = l.b.next(), c = l.c.next(), d = l.d.next();
    // Volume uses t − 1, so the curve can only lower the level; other modules are bipolar around
    // the base. Example: t = 0.75 and depth 0.5 give 0.25, and for Volume −0.125.
    const float raw = module == module_index::kVolume ? (t - 1.0f) * depth + follower * envAmount
                                                      : (2.0f * t - 1.0f) * depth + follower * envAmount;
    l.modulation = clampf(raw, -1.0f, 1.0f);
    // The wet amount is slot a as a percentage plus half the modulation: 30 % with modulation 0.4
    // gives 0.2 + 0.3 = 0.5.
    l.amount = clampf(l.modulation * 0.5f + a * 0.01f, 0.0f, 1.0f);

    Stereo y;
    switch (module) {
        case module_index::kReverb:
            y = bank.reverb.process(x, l.amount, b * 0.01f, c * 0.01f, d);
            break;
        case module_index::kDelay:
            // Modes 2 and 3 take their delay time from the cycle instead of slot b, and odd modes
            // (1, 3) select the ping-pong variants.
            y = bank.delay.process(x, l.amount, (l.mode == 2 || l.mode == 3) ? static_cast<float>(cp.cycleMs) : b,
                                   c * 0.01f, d * 0.01f, (l.mode & 1) != 0);
            break;
        case module_index::kTime:
            // Mode 0 (Pitch) keeps slot a as its mix and modulates the shift: modulation × 12 + c
            // semitones, clamped to ±12. The other modes modulate the wet amount.
            if (l.mode == 0)
                y = bank.time.process(x, a * 0.01f, l.mode, b, clampf(l.modulation * 12.0f + c, -12.0f, 12.0f), d);
            else
                y = bank.time.process(x, l.amount, l.mode, b, c, d);
            break;
        default:
            y = bank.unit.process(module, x, a, b, c, d, l.mode, l.modulation);
            break;
    }
    // A kernel whose state ran away (an overflow inside a feedback path)
    // starts over from silence instead of carrying NaN or infinity on.
    if (!(std::isfinite(y.left) && std::isfinite(y.right))) {
        resetLaneKernel(row, module);
        // The replacement output is the lane's own dry input, which is the delayed input in
        // latency mode.
        y = dx;
    }
    // The enable fade is delayed by the same ring length as the input, so it switches the audio it
    // belongs to.
    if (timeLatency) enable = laneFadeRing_[static_cast<std::size_t>(row)].push({enable, 0.0f}).left;
    return mixPair(dx, y, enable);
}

Stereo OrblenEngine::processModule(int module, Stereo x, float keyPeak, const CurvePoint& cp) {
    ModuleRuntime& m = modules_[static_cast<std::size_t>(module)];
    const float on = m.onFade.next();
    const float band = m.bandFade.next();

    // In latency mode the Time module always runs every lane, so each delay ring stays fed. Each
    // band adds its wet output minus its delayed input to the delayed dry signal, and both module
    // fades go through their own ring.
    if (module == kTimeModule && latencyMode_) {
        const Stereo dx = timeInputRing_.push(x);
        const Stereo full = processLane(module, 0, x, keyPeak, cp);
        const BandSplit split = m.crossover.process(x, m.crossLowTarget, m.crossHighTarget);
        const Stereo bands[3] = {split.low, split.mid, split.high};
        Stereo sum = dx;
        for (int b = 0; b < 3; ++b) {
            const Stereo y = processLane(module, b + 1, bands[b], keyPeak, cp);
            sum = sum + (y - m.lanes[static_cast<std::size_t>(b + 1)].delayedInput);
        }
        const Stereo fades = timeFadeRing_.push({on, band});
        return mixPair(dx, mixPair(full, sum, fades.right), fades.left);
    }

    // When switched off, active lane kernels and the crossover are reset once. The full-band
    // follower keeps tracking the input, while the band followers are zeroed.
    if (!(on > 0.0f)) {
        if (m.moduleActive) {
            for (int row = 0; row < kLaneRows; ++row) {
                LaneRuntime& l = m.lanes[static_cast<std::size_t>(row)];
                if (l.active) {
                    resetLaneKernel(row, module);
                    l.active = false;
                    l.modulation = 0.0f;
                }
            }
            m.crossover.reset();
        }
        m.moduleActive = m.bandsActive = false;
        updateFollower(m.lanes[0], x, keyPeak);
        for (int row = 1; row < kLaneRows; ++row) m.lanes[static_cast<std::size_t>(row)].follower = 0.0f;
        return x;
    }
    m.moduleActive = true;
    // The full-band lane runs while the band fade is below 1, because both paths are audible
    // during the crossfade.
    const Stereo full = band < 1.0f ? processLane(module, 0, x, keyPeak, cp) : x;
    Stereo u;
    if (!(band > 0.0f)) {
        if (m.bandsActive) {
            for (int row = 1; row < kLaneRows; ++row) deactivateLane(module, row, true);
            m.crossover.reset();
            m.bandsActive = false;
        }
        u = full;
    } else {
        // Once fully multiband, the full-band lane stops and clears its follower.
        if (band >= 1.0f && m.lanes[0].active) deactivateLane(module, 0, true);
        m.bandsActive = true;
        const BandSplit split = m.crossover.process(x, m.crossLowTarget, m.crossHighTarget);
        const Stereo bands[3] = {split.low, split.mid, split.high};
        Stereo sum = x;
        for (int b = 0; b < 3; ++b) {
            const Stereo y = processLane(module, b + 1, bands[b], keyPeak, cp);
            // Each band adds only its change to the unsplit input, so a band lane that returns its
            // input unchanged leaves x as it was.
            sum = sum + (y - bands[b]);
        }
        u = mixPair(full, sum, band);
    }
    return mixPair(x, u, on);
}

// ------------------------------------------------------------------ block

bool OrblenEngine::process(const AudioBlock& block, const HostTransport& transport, MidiInput* midi) {
    // An unprepared engine reports failure and only sanitises the buffer.
    if (!prepared_) {
        // Refused block: the in-place buffer keeps the dry input, with
        // non-finite samples written as 0.
        for (int ch = 0; ch < block.mainChannels; ++ch) {
            float* p = block.main ? block.main[ch] : nullptr;
            if (p == nullptr) continue;
            for (int n = 0; n < block.numSamples; ++n) p[n] = finiteOrZero(p[n]);
        }
        return false;
    }
    core::ScopedFlushDenormals flushDenormals;
    // An empty or missing main buffer counts as handled and changes nothing.
    if (block.main == nullptr || block.mainChannels <= 0 || block.numSamples <= 0 || block.main[0] == nullptr)
        return true;
    const int numSamples = block.numSamples;
    const bool keyPresent = block.key != nullptr && block.keyChannels >= 1 && block.key[0] != nullptr;
    keyPresent_.store(keyPresent, std::memory_order_relaxed);
    pendingMidi_ = false;

    refreshSnapshot();
    // A newer reset generation in the snapshot triggers a full DSP reset before this block runs.
    if (liveSnapshot_.resetGeneration != handledResetGeneration_) resetDsp();

    std::uint64_t stamp = 0;
    // In latency mode the block's snapshot goes into the ring under its stamp instead of being
    // applied now. Lane peaks are cleared here because applyAllModuleTargets, which usually clears
    // them, is skipped.
    if (latencyMode_ && !snapshotRing_.empty()) {
        stamp = blockStamp_++;
        snapshotRing_[stamp % snapshotRing_.size()] = liveSnapshot_;
        for (auto& m : modules_)
            for (auto& l : m.lanes) l.peak = 0.0f;
    } else {
        applyAllModuleTargets();
    }
    for (int n = 0; n < kCurveSteps; ++n) globalStepSmoothers_[static_cast<std::size_t>(n)].setTarget(liveSnapshot_.steps[static_cast<std::size_t>(n)]);
    // Mix and trim targets come from the snapshot only outside latency mode.
    if (!latencyMode_) {
        mixSmoother_.setTarget(liveSnapshot_.mix);
        trimSmoother_.setTarget(liveSnapshot_.trimGain);
    }

    clockBlock(transport, numSamples);
    BlockFrame f;
    f.numSamples = numSamples;
    f.holdCurve = liveSnapshot_.curveInterp > 0.5f;
    f.order = liveSnapshot_.order;
    f.latency = latencyMode_;
    f.stamp = stamp;
    f.keyPresent = keyPresent;
    f.left = block.main[0];
    // A mono main bus leaves right null, and a mono key feeds its left channel to both sides.
    f.right = block.mainChannels > 1 && block.main[1] != nullptr ? block.main[1] : nullptr;
    f.keyLeft = keyPresent ? block.key[0] : nullptr;
    f.keyRight = keyPresent && block.keyChannels > 1 && block.key[1] != nullptr ? block.key[1] : f.keyLeft;
    f.midi = midi;

    BlockMeters meters;
    bool synced = blockSynced_;
    if (referenceLoop_)
        runReferenceLoop(f, synced, meters);
    else
        runBlockLoop(f, synced, meters);
    // The loop may change synced, for example on an audio or MIDI trigger, and the next clockBlock
    // reads the final value.
    prevSynced_ = synced;

    const float maxInput = meters.input, maxKey = meters.key, maxChange = meters.change;
    storeRelaxed(blockInputPeak_, maxInput);
    storeRelaxed(blockKeyPeak_, maxKey);
    // The decay depends on elapsed time, not on block size: one second of blocks multiplies the
    // meters by e^−3.45387764 whatever the block length.
    const float decay = std::exp(-3.45387764f * static_cast<float>(numSamples) / sampleRateF_);
    storeRelaxed(inputMeter_, std::max(decay * inputMeter_.load(std::memory_order_relaxed), maxInput));
    storeRelaxed(changeMeter_, std::max(decay * changeMeter_.load(std::memory_order_relaxed), maxChange));
    blockCount_.fetch_add(1, std::memory_order_relaxed);
    storeRelaxed(publishedPhase_, static_cast<float>(syncPhase_));
    publishedWaiting_.store(waitingForTrigger_, std::memory_order_relaxed);
    publishLanes();
    return true;
}

void OrblenEngine::publishLanes() {
    for (auto& m : modules_) {
        for (auto& l : m.lanes) {
            storeRelaxed(l.publishedFollower, l.follower);
            storeRelaxed(l.publishedPeak, l.peak);
            storeRelaxed(l.publishedModulation, l.modulation);
            storeRelaxed(l.publishedAmount, l.amount);
        }
    }
}

// --------------------------------------------------------------- read-outs

LaneStatus OrblenEngine::getLaneStatus(int module, int band) const {
    // Out-of-range arguments are clamped rather than rejected; band -1..2 maps to rows 0..3.
    const int mi = std::clamp(module, 0, kModuleCount - 1);
    const int row = std::clamp(band + 1, 0, kLaneRows - 1);
    const ModuleRuntime& m = modules_[static_cast<std::size_t>(mi)];
    const LaneRuntime& l = m.lanes[static_cast<std::size_t>(row)];
    LaneStatus s;
    s.phase = publishedPhase_.load(std::memory_order_relaxed);
    s.inputPeakDb = toDb(blockInputPeak_.load(std::memory_order_relaxed));
    s.keyPeakDb = toDb(blockKeyPeak_.load(std::memory_order_relaxed));
    s.follower = l.publishedFollower.load(std::memory_order_relaxed);
    s.lanePeakDb = toDb(l.publishedPeak.load(std::memory_order_relaxed));
    s.sampleRate = publishedSampleRate_.load(std::memory_order_relaxed);
    s.modulation = l.publishedModulation.load(std::memory_order_relaxed);
    s.amount = l.publishedAmount.load(std::memory_order_relaxed);
    s.inputMeterDb = toDb(inputMeter_.load(std::memory_order_relaxed));
    s.changeMeterDb = toDb(changeMeter_.load(std::memory_order_relaxed));
    for (int b = 0; b < 3; ++b)
        s.bandPeakDb[static_cast<std::size_t>(b)] = toDb(m.lanes[static_cast<std::size_t>(b + 1)].publishedPeak.load(std::memory_order_relaxed));
    s.keyAvailable = keyPresent_.load(std::memory_order_relaxed);
    s.waitingForTrigger = publishedWaiting_.load(std::memory_order_relaxed);
    const bool on = readRaw(m.handles.on) > 0.5f;
    const bool multiband = readRaw(m.handles.multiband) > 0.5f;
    const bool enabled = readRaw(l.handles.enabled, 1.0f) > 0.5f;
    // A lane counts as active only if its row matches the multiband switch: row 0 needs multiband
    // off, rows 1..3 need it on.
    s.laneActive = on && multiband == (row > 0) && enabled;
    s.triggerCount = triggerCount_.load(std::memory_order_relaxed);
    s.blockCount = blockCount_.load(std::memory_order_relaxed);
    return s;
}

std::pair<float, float> OrblenEngine::getCrossovers(int module) const {
    const ModuleRuntime& m = modules_[static_cast<std::size_t>(std::clamp(module, 0, kModuleCount - 1))];
    // The crossovers are read from the raw parameters and clamped for the published sample rate.
    return clampCrossovers(publishedSampleRate_.load(std::memory_order_relaxed), readRaw(m.handles.crossLow),
                           readRaw(m.handles.crossHigh));
}

double OrblenEngine::tailLengthSeconds() const {
    // A bypassed plug-in or one with no wet mix reports no tail.
    if (readRaw(globals_.bypass) > 0.5f || !(readRaw(globals_.mix) > 0.0f)) return 0.0;
    double total = 0.0;
    // Tails add up across switched-on modules, since they run in series. Within a module, the
    // longest tail among the active lanes counts.
    for (int module : {module_index::kReverb, module_index::kDelay, module_index::kMod, module_index::kNoise,
                       module_index::kTime}) {
        const ModuleRuntime& m = modules_[static_cast<std::size_t>(module)];
        if (!(readRaw(m.handles.on) > 0.5f)) continue;
        const bool multiband = readRaw(m.handles.multiband) > 0.5f;
        double longest = 0.0;
        for (int row = multiband ? 1 : 0; row < (multiband ? kLaneRows : 1); ++row) {
            const LaneHandles& h = m.lanes[static_cast<std::size_t>(row)].handles;
            if (row > 0 && !(readRaw(h.enabled, 1.0f) > 0.5f)) continue;
            double tail = 0.0;
            switch (module) {
                case module_index::kReverb: tail = 6.4; break;
                case module_index::kMod: tail = 1.0; break;
                case module_index::kNoise: tail = 0.5; break;
                case module_index::kTime: tail = 5.05; break;
                default: {
                    const int mode = static_cast<int>(readRaw(h.mode));
                    const double t = (mode == 2 || mode == 3) ? cycleMs_.load(std::memory_order_relaxed) : readRaw(h.keys[1]);
                    const double f = readRaw(h.keys[2]) * 0.01;
                    // The delay branch counts repeats until the feedback falls to 0.001. Example:
                    // feedback 45 % gives ceil(ln 0.001 / ln 0.45) = ceil(8.65) = 9 repeats, and
                    // at 350 ms that is 3.15 s + 0.025 = 3.175 s.
                    tail = f > 0.001 ? std::ceil(std::log(0.001) / std::log(f)) * t / 1000.0 + 0.025 : t / 1000.0 + 0.025;
                    break;
                }
            }
            longest = std::max(longest, tail);
        }
        total += longest;
    }
    return total;
}

}  // namespace vask::orblen
