/*
 * Computes one ducking gain per sample from a stereo key signal. beginSegment turns the plain
 * parameter values and the transport into settings and a musical position line (base plus sample
 * index times increment), and restarts the envelopes when kick behaviour or LIVE is switched. Per
 * sample, keyLevel runs the detectors and nextGainAt chooses the gain: the SYNC/threshold engine
 * unless LIVE is on, then the kick envelope with kick behaviour, and the LIVE gain over both.
 * Finally the bypass ramp blends the result toward unity. gainsAt is the batch form, with a fast
 * loop for LIVE alone.
 */
#include "lattis/processor/engine/processor_engine.h"

#include <algorithm>
#include <cmath>

namespace vask::lattislab {
namespace {

// Linear factor for 6 dB down, 10^(-6/20).
constexpr float kSixDbDown = 0.5011872f;

// floor(v + 0.5) clamped to lo..hi; a non-finite value gives lo.
std::int32_t roundedIndex(float v, std::int32_t lo, std::int32_t hi) {
    if (!std::isfinite(v)) return lo;
    // Rounds half up, e.g. 1.5 gives 2 and -0.5 gives 0.
    const double r = std::floor(static_cast<double>(v) + 0.5);
    return static_cast<std::int32_t>(std::clamp(r, static_cast<double>(lo), static_cast<double>(hi)));
}

// A percentage snapped to a grid, as a fraction.
float percentOnGrid(float v, double grid) {
    const double p = std::clamp(static_cast<double>(v), 0.0, 100.0);
    // E.g. 37.256 on a 0.01 grid gives 0.3726, and on a 0.1 grid 0.373.
    return static_cast<float>(std::floor(p / grid + 0.5) * grid * 0.01);
}

float unitOrOne(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f; }

bool on(float v) { return v >= 0.5f; }

// The LIVE gain after one level, from the gain before and the segment's
// range divisor, curve exponent and release coefficient.
inline float liveGainAfter(float level, float before, float divisor, float exponent, float release) noexcept {
    // Level over the range divisor gives a reduction g, and the gain is 1 − g.
    const float f = std::isfinite(level) ? std::max(level, 0.0f) / divisor : 0.0f;
    float g;
    if (exponent <= 0.0f) {
        g = f >= 1.0f ? 1.0f : 0.0f;
    } else if (exponent < 1.0f) {
        // Expands below full scale, e.g. exponent 0.5 and f = 0.75 give g = 0.5.
        g = std::clamp((f - (1.0f - exponent)) / exponent, 0.0f, 1.0f);
    } else if (exponent == 1.0f) {
        g = std::clamp(f, 0.0f, 1.0f);
    } else {
        // E.g. exponent 2 and f = 0.25 give g = 0.5.
        g = std::pow(std::clamp(f, 0.0f, 1.0f), 1.0f / exponent);
    }
    float i = 1.0f - g;
    // Only a rising gain is slowed by the release; a falling gain takes effect at once.
    if (before < i && release != 0.0f) i += (before - i) * release;
    return i;
}

// A LIVE gain with the LIVE depth applied.
inline float liveGainAtDepth(float liveGain, float depth) noexcept {
    if (depth >= 1.0f) return liveGain;
    if (depth <= 0.0f) return 1.0f;
    // E.g. depth 0.5 and gain 0.2 give 1 − 0.5 × 0.8 = 0.6.
    return 1.0f - depth * (1.0f - liveGain);
}

// One step of the bypass ramp: the new mix.
inline float bypassMixAfter(float mix, bool requested, float step) noexcept {
    // Mix 1 is the full duck and 0 is unity; a requested bypass walks it down one step per sample.
    return std::clamp(requested ? mix - step : mix + step, 0.0f, 1.0f);
}

// The gain heard at a bypass mix.
inline float bypassed(float duck, float mix) noexcept {
    // Exact ends return unity or the duck bit for bit.
    if (mix == 0.0f) return 1.0f;
    if (mix == 1.0f) return duck;
    return 1.0f + (duck - 1.0f) * mix;
}

}  // namespace

void ProcessorEngine::KickEnvelope::reset(float startGain) noexcept {
    gain = startGain;
    // Phase 1 means finished; armed lets the next crossing start a kick.
    phase = 1.0;
    belowCount = 0;
    refractory = 0;
    armed = true;
    running = false;
    startedHere = false;
    displayPhase = 1.0;
    displayRunning = false;
}

ProcessorEngine::ProcessorEngine() noexcept = default;

void ProcessorEngine::prepare(double sampleRate) noexcept {
    rawSampleRate_ = sampleRate;
    sampleRate_ = sampleRate;
    ducking_.prepare(sampleRate);

    const double r2 = (std::isfinite(sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    kick_.sampleRate = r2;
    // A one-pole coefficient with a 0.22 ms time constant: at 48000 Hz that is 10.56 samples,
    // giving about 0.0903.
    kick_.smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (r2 * 0.00022)));
    kick_.reset(1.0f);

    liveGain_ = 1.0f;
    rms_.prepare(sampleRate);
    isp_.reset();
    detectorLevel_ = 0.0f;
    liveOnBefore_ = false;
    kickBehaviourBefore_ = false;
    bypassMix_ = 1.0f;
    // The next beginSegment sets the mix straight to the requested bypass state, with no ramp.
    bypassInitialised_ = false;
}

float ProcessorEngine::gainInUse() const noexcept {
    // Takes the gain of whichever envelope ran last, since kickBehaviourBefore_ still holds the
    // old choice.
    return kickBehaviourBefore_ ? kick_.gain : ducking_.gain();
}

float ProcessorEngine::effectiveLiveGain() const noexcept { return liveGainAtDepth(liveGain_, liveDepth_); }

DuckingEngine::SyncTiming ProcessorEngine::syncTiming(const PlainValues& plain) noexcept {
    using namespace model;
    DuckingEngine::SyncTiming timing =
        on(plain[kCustomShape])
            ? DuckingEngine::customTiming(plain[kSyncHold], plain[kSyncReturn], on(plain[kSyncNodeEnabled]),
                                          plain[kSyncNodePosition], plain[kSyncNodeDepth], on(plain[kSyncInvert]))
            : DuckingEngine::presetTiming(roundedIndex(plain[kShape], 0, 2));

    if (on(plain[kPatternEnabled])) {
        MultipointEnvelope::Pattern pattern = timing.pattern;
        pattern.enabled = true;
        pattern.count = roundedIndex(plain[kPatternCount], 2, MultipointEnvelope::kMaxPoints);
        for (int j = 0; j < MultipointEnvelope::kMaxPoints; ++j) {
            auto& point = pattern.points[static_cast<std::size_t>(j)];
            const std::size_t base = static_cast<std::size_t>(kPatternFirstPoint + 3 * j);
            // Times use a 0.01 percent grid and cuts a 0.1 percent grid; normalized then repairs
            // the pattern.
            point.time = percentOnGrid(plain[base], 0.01);
            point.cut = percentOnGrid(plain[base + 1], 0.1);
            point.segment = roundedIndex(plain[base + 2], 0, 2);
        }
        timing.pattern = MultipointEnvelope::normalized(pattern);
    }
    return timing;
}

void ProcessorEngine::beginSegment(const PlainValues& plain, const Transport& transport) noexcept {
    using namespace model;
    const bool kickMode = on(plain[kMode]);
    const std::int32_t division = roundedIndex(plain[kDivision], 0, 3);

    const DuckingEngine::SyncTiming timing = syncTiming(plain);

    // The bar in quarter notes: 3/4 and 6/8 both give 3, and a bad signature gives 4.
    const double bar = (transport.numerator >= 1 && transport.denominator >= 1)
                           ? static_cast<double>(transport.numerator) * 4.0 / static_cast<double>(transport.denominator)
                           : 4.0;
    double cycle = bar;
    // Divisions 0..2 are half, one and two quarter notes; 3 keeps the bar.
    switch (division) {
        case 0: cycle = 0.5; break;
        case 1: cycle = 1.0; break;
        case 2: cycle = 2.0; break;
        default: break;
    }

    const bool tempoOk = transport.tempoValid && std::isfinite(transport.tempo) && transport.tempo > 0.0;
    double barOffset = 0.0;
    // Only the bar division subtracts the bar position, so its cycle starts on the barline.
    if (division >= 3 && transport.barValid && std::isfinite(transport.barPositionMusic)) {
        barOffset = transport.barPositionMusic;
    }

    // The offset is a percentage of the cycle, e.g. 25 with a 4-beat cycle gives 1 quarter note.
    const double offset = static_cast<double>(plain[kSyncOffset]) * 0.01 * cycle;
    // Quarter notes per sample, e.g. 120 bpm at 48000 Hz gives 1/24000.
    const double increment = tempoOk ? transport.tempo / (60.0 * rawSampleRate_) : 0.0;
    positionValid_ = transport.playing && tempoOk && transport.musicValid && std::isfinite(transport.projectTimeMusic) &&
                     std::isfinite(increment) && std::isfinite(offset);
    if (positionValid_) {
        positionBase_ = transport.projectTimeMusic - barOffset - offset;
        positionIncrement_ = increment;
    } else {
        // Without a valid position, the curve stands still at −offset.
        positionBase_ = std::isfinite(offset) ? -offset : 0.0;
        positionIncrement_ = 0.0;
    }

    settings_.mode = kickMode ? DuckingEngine::kModeKick : DuckingEngine::kModeSync;
    settings_.timing = timing;
    settings_.cycle = cycle;
    settings_.depth = plain[kDepth];
    settings_.recovery = plain[kRecovery];
    settings_.threshold = plain[kThreshold];

    // Switching engines continues from the gain heard last.
    kickBehaviour_ = kickMode && on(plain[kKickBehavior]);
    // Both envelopes restart from the gain heard so far, so switching does not jump.
    if (kickBehaviour_ != kickBehaviourBefore_) {
        const float u = unitOrOne(gainInUse());
        kick_.reset(u);
        ducking_.resetState(u);
        kickBehaviourBefore_ = kickBehaviour_;
    }

    // Cycle length in seconds, e.g. 1 quarter note at 120 bpm is 0.5 s; no tempo assumes 120.
    kickCycleDuration_ = cycle * 60.0 / (tempoOk ? transport.tempo : 120.0);

    liveOn_ = on(plain[kLiveDucking]);
    if (liveOn_ != liveOnBefore_) {
        // Turning LIVE on starts from the envelope gain; turning it off restarts both envelopes
        // from the LIVE gain at depth.
        const float f = liveOnBefore_ ? effectiveLiveGain() : gainInUse();
        liveGain_ = unitOrOne(f);
        if (!liveOn_) {
            const float start = std::isfinite(f) ? liveGain_ : 1.0f;
            ducking_.resetState(start);
            kick_.reset(start);
        }
        liveOnBefore_ = liveOn_;
    }
    liveRangeDivisor_ = 1.0f;
    liveCurveExponent_ = 1.0f;
    liveReleaseCoefficient_ = 0.0f;
    const float liveDepth = plain[kLiveDepth] * 0.01f;
    liveDepth_ = std::isfinite(liveDepth) ? std::clamp(liveDepth, 0.0f, 1.0f) : 1.0f;

    // The parameter chooses the detector only in KICK mode or under LIVE; otherwise peak is used.
    detectorMode_ = (kickMode || liveOn_) ? roundedIndex(plain[kKeyDetector], 0, 2) : kDetectorPeak;

    bypassRequested_ = on(plain[kLabBypass]);
    if (!bypassInitialised_) {
        bypassMix_ = bypassRequested_ ? 0.0f : 1.0f;
        bypassInitialised_ = true;
    }
    // A 2 ms ramp: 96 samples at 48000 Hz, step 1/96; below 500 Hz it takes one sample.
    bypassStep_ = static_cast<float>(1.0 / std::max(1.0, 0.002 * rawSampleRate_));

    ducking_.setDepth(plain[kDepth]);
    ducking_.setThreshold(plain[kThreshold]);
    ducking_.setRecovery(plain[kRecovery]);
}

void ProcessorEngine::startKick() noexcept {
    kick_.timing = settings_.timing;
    // The depth is clamped to 0..96 dB, and a non-finite depth gives 24.
    kick_.depth = std::isfinite(settings_.depth) ? std::clamp(settings_.depth, 0.0f, 96.0f) : 24.0f;
    const double duration =
        (std::isfinite(kickCycleDuration_) && kickCycleDuration_ > 0.0) ? kickCycleDuration_ : 0.5;
    // Phase per sample over the cycle length, e.g. 0.5 s at 48000 Hz gives 1/24000, and at least
    // one sample.
    kick_.phaseIncrement = 1.0 / std::max(1.0, duration * kick_.sampleRate);
    kick_.phase = 0.0;
    kick_.running = true;
    kick_.startedHere = true;
}

float ProcessorEngine::kickStep(float level, bool midiKick, bool noteHere) noexcept {
    KickEnvelope& k = kick_;
    // startedHere marks only the sample on which startKick ran.
    k.startedHere = false;
    if (midiKick) {
        // In MIDI mode only a note on this sample starts a kick; the key threshold is ignored.
        if (noteHere) startKick();
    } else {
        const float l = std::isfinite(level) ? std::fabs(level) : 0.0f;
        const float t = std::isfinite(settings_.threshold) ? std::clamp(settings_.threshold, -120.0f, 0.0f) : -30.0f;
        // Recomputes the linear threshold only when the dB value changes.
        if (t != k.cachedThresholdDb) {
            k.cachedThresholdDb = t;
            k.cachedThresholdLinear = std::pow(10.0f, t * 0.05f);
        }
        if (k.refractory > 0) --k.refractory;
        // Re-arming needs the level 6 dB under the threshold for 6 ms.
        const auto q = static_cast<std::int32_t>(std::min(0.006 * k.sampleRate, 1.0e9));
        if (l < k.cachedThresholdLinear * kSixDbDown) {
            // q is 288 samples at 48000 Hz; the count is capped at q + 1 so it cannot overflow.
            k.belowCount = std::min(k.belowCount + 1, q + 1);
            if (k.belowCount >= q) k.armed = true;
        } else {
            k.belowCount = 0;
        }
        // A crossing disarms even inside the refractory time, so that kick is lost until the level
        // falls and re-arms.
        if (k.armed && l >= k.cachedThresholdLinear) {
            k.armed = false;
            if (k.refractory == 0) {
                startKick();
                // 20 ms, which is 960 samples at 48000 Hz.
                k.refractory = static_cast<std::int32_t>(std::min(k.sampleRate * 0.02, 1.0e9));
            }
        }
    }

    // The display reads the phase before it advances.
    k.displayPhase = k.phase;
    k.displayRunning = k.running;
    const float curve = k.running ? std::clamp(DuckingEngine::syncCurve(k.timing, k.phase), 0.0f, 1.0f) : 0.0f;
    // E.g. depth 24 and curve 0.5 give −12 dB, about 0.251.
    const float target = curve > 0.0f ? std::pow(10.0f, -k.depth * curve * 0.05f) : 1.0f;
    k.gain += (target - k.gain) * k.smoothing;
    // Snaps to the target so the smoothing does not approach it forever.
    if (std::fabs(target - k.gain) < 1e-6f) k.gain = target;
    if (k.running) {
        k.phase += k.phaseIncrement;
        if (k.phase >= 1.0) k.running = false;
    }
    return k.gain;
}

float ProcessorEngine::liveStep(float level) noexcept {
    liveGain_ = liveGainAfter(level, liveGain_, liveRangeDivisor_, liveCurveExponent_, liveReleaseCoefficient_);
    return effectiveLiveGain();
}

float ProcessorEngine::nextGain(float keyL, float keyR, int sampleIndex, bool midiKick, bool noteHere) noexcept {
    return nextGainAt(keyLevel(keyL, keyR), sampleIndex, midiKick, noteHere);
}

float ProcessorEngine::keyLevel(float keyL, float keyR) noexcept {
    // isp_ runs on every sample, and its result is the level for the peak and ISP modes.
    const float level = isp_.process(keyL, keyR, detectorMode_ == kDetectorIsp);
    // Both windows move on whatever the detector, so a switch finds them
    // current; the RMS level is taken only when it is the one used.
    if (detectorMode_ == kDetectorRms) return rms_.process(keyL, keyR);
    rms_.push(keyL, keyR);
    return level;
}

float ProcessorEngine::nextGainAt(float level, int sampleIndex, bool midiKick, bool noteHere) noexcept {
    detectorLevel_ = level;

    // Under LIVE its gain is the one heard, and switching LIVE off starts
    // the envelopes afresh from it (beginSegment): the SYNC/threshold
    // envelope's state under LIVE is never heard, so it does not run.
    float duck = 1.0f;
    if (!liveOn_) {
        // Position = base + index × increment, as set by beginSegment.
        const double position = static_cast<double>(sampleIndex) * positionIncrement_ + positionBase_;
        duck = ducking_.processSample(settings_, positionValid_, position, level);
    }
    // The later assignment wins, so LIVE overrides the kick envelope, which overrides the engine.
    if (kickBehaviour_) duck = kickStep(level, midiKick, noteHere);
    if (liveOn_) duck = liveStep(level);

    bypassMix_ = bypassMixAfter(bypassMix_, bypassRequested_, bypassStep_);
    return bypassed(duck, bypassMix_);
}

void ProcessorEngine::keyLevels(const float* keyL, const float* keyR, int count, float* levels) noexcept {
    for (int i = 0; i < count; ++i) levels[i] = keyLevel(keyL[i], keyR[i]);
}

void ProcessorEngine::gainsAt(const float* levels, int firstIndex, int count, float* gains) noexcept {
    if (count <= 0) return;
    // Any other case takes the full per-sample path.
    if (!liveOn_ || kickBehaviour_) {
        for (int i = 0; i < count; ++i) gains[i] = nextGainAt(levels[i], firstIndex + i, false, false);
        return;
    }
    // LIVE without the kick envelope: nextGainAt's LIVE step and bypass
    // ramp alone (the envelope rests under LIVE), with the segment's values
    // and the two running ones held in locals.
    const float divisor = liveRangeDivisor_, exponent = liveCurveExponent_, release = liveReleaseCoefficient_;
    const float depth = liveDepth_, step = bypassStep_;
    const bool requested = bypassRequested_;
    float liveGain = liveGain_, mix = bypassMix_;
    for (int i = 0; i < count; ++i) {
        liveGain = liveGainAfter(levels[i], liveGain, divisor, exponent, release);
        mix = bypassMixAfter(mix, requested, step);
        gains[i] = bypassed(liveGainAtDepth(liveGain, depth), mix);
    }
    liveGain_ = liveGain;
    bypassMix_ = mix;
    // Leaves the detector level where nextGainAt would have left it.
    detectorLevel_ = levels[count - 1];
}

}  // namespace vask::lattislab
