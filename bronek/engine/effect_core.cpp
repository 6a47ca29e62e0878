#include "bronek/engine/effect_core.h"

#include <cmath>
#include <new>
#include <numbers>

#include "foundation/denormals.h"

namespace vask::bronek060 {

//                      A times            B times            loop times        range   base   slope  wet   fbB   fbS   dA    dB    self  cross wD    wL    duck
const std::array<LiftSpec, 4> liftSpecs = {{
    {{0.0131, 0.0173}, {0.0293, 0.0227}, {0.1493, 0.1913}, 1460, 4500, 1250, 0.52f, 0.28f, 0.29f, 0.62f, 0.54f, 0.76f, 0.24f, 0.16f, 0.84f, 0.11f},
    {{0.0221, 0.0347}, {0.0391, 0.0257}, {0.1117, 0.1531}, 728, 6800, -1100, 0.72f, 0.31f, 0.28f, 0.68f, 0.63f, 0.89f, 0.11f, 0.19f, 0.81f, 0.11f},
    {{0.0117, 0.0191}, {0.0301, 0.0241}, {0.1277, 0.1583}, 970, 6100, 550, 0.56f, 0.28f, 0.27f, 0.61f, 0.56f, 0.79f, 0.21f, 0.22f, 0.78f, 0.14f},
    {{0.0103, 0.0151}, {0.0197, 0.0241}, {0.0919, 0.1333}, 2568, 5700, 900, 0.77f, 0.26f, 0.29f, 0.57f, 0.5f, 0.75f, 0.25f, 0.27f, 0.73f, 0.21f},
}};

namespace detail {
namespace {

using dsp::lerp;
using dsp::smoothstep;

std::size_t lineLength(double seconds, double sampleRate) {
    return static_cast<std::size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

std::int32_t rampLength(double seconds, double sampleRate) {
    return static_cast<std::int32_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

float clamp32(float v) { return std::clamp(v, -32.0f, 32.0f); }

// Excess of a soft limiter above its threshold, bounded so that the square
// cannot overflow for absurdly large finite input (identical results below
// the bound).
float boundedExcess(float magnitude, float threshold) {
    return std::min(std::max(magnitude - threshold, 0.0f), 1.0e15f);
}

// Soft limiter of the LIFT modes: x2 scales how much of the excess above
// 0.85 is taken away.
float liftLimiter(float o, float x2) {
    const float n = boundedExcess(std::fabs(o), 0.85f);
    return o - std::copysign(x2 * (n * n) / (n + 0.35f), o);
}

}  // namespace

template <bool kContrast>
void EffectCore<kContrast>::ProfileChannel::clear() {
    diffuserA.clear();
    diffuserB.clear();
    loop.clear();
    highPass1 = highPass2 = loopFilter = 0;
    for (float& s : phaser) s = 0;
    for (int k = 0; k < 3; ++k) spiralLow[k] = spiralHigh[k] = 0;
    surgePrevious = 0;
    surgePrimed = false;
}

template <bool kContrast>
bool EffectCore<kContrast>::prepare(double sampleRate, int channels) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) return false;
    channels_ = std::clamp(channels, 1, 2);
    const float f = static_cast<float>(sampleRate);
    radiansPerHz_ = 2.0f * std::numbers::pi_v<float> / f;
    inverseRate_ = 1.0f / f;
    frequencyCap_ = static_cast<float>(0.2 * sampleRate);

    lowCoefficient_ = onePole(120.0f);
    presenceCoefficient_ = onePole(1850.0f);
    tiltCoefficient_ = onePole(680.0f);
    attackCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.009 * sampleRate)));
    releaseCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.085 * sampleRate)));

    massRampLength_ = rampLength(0.017, sampleRate);
    parameterRampLength_ = rampLength(0.025, sampleRate);
    liftRiseLength_ = rampLength(0.035, sampleRate);
    liftFallLength_ = rampLength(0.022, sampleRate);
    gateRampLength_ = rampLength(0.005, sampleRate);
    modeFadeLength_ = rampLength(0.045, sampleRate);

    for (int i = 0; i <= 64; ++i) {
        const double hz = std::min(static_cast<double>(frequencyCap_), 125.0 * std::pow(25.6, i / 64.0));
        toneTable_[static_cast<std::size_t>(i)] = static_cast<float>(std::tan(std::numbers::pi * hz / sampleRate));
    }

    try {
        for (int p = 0; p < 4; ++p) {
            const LiftSpec& s = liftSpecs[static_cast<std::size_t>(p)];
            for (int ch = 0; ch < channels_; ++ch) {
                ProfileChannel& pc = slots_[p].channel[ch];
                pc.diffuserA.resize(lineLength(s.diffuserATime[ch], sampleRate));
                pc.diffuserB.resize(lineLength(s.diffuserBTime[ch], sampleRate));
                pc.loop.resize(lineLength(s.loopTime[ch], sampleRate));
            }
        }
        static constexpr double ascendLoopTimes[4] = {0.0317, 0.0419, 0.0533, 0.0637};
        static constexpr double ascendDiffuserTimes[2] = {0.0073, 0.0113};
        static constexpr double bloomLoopTimes[4] = {0.0287, 0.0367, 0.0457, 0.0571};
        static constexpr double bloomDiffuser1Times[2] = {0.0047, 0.0061};
        static constexpr double bloomDiffuser2Times[2] = {0.0127, 0.0181};
        static constexpr double bloomPredelayTimes[2] = {0.0937, 0.1271};
        for (int k = 0; k < 4; ++k) {
            ascendLoop_[k].resize(lineLength(ascendLoopTimes[k], sampleRate));
            bloomLoop_[k].resize(lineLength(bloomLoopTimes[k], sampleRate));
        }
        for (int ch = 0; ch < 2; ++ch) {
            ascendDiffuser_[ch].resize(lineLength(ascendDiffuserTimes[ch], sampleRate));
            bloomDiffuser1_[ch].resize(lineLength(bloomDiffuser1Times[ch], sampleRate));
            bloomDiffuser2_[ch].resize(lineLength(bloomDiffuser2Times[ch], sampleRate));
            bloomPredelay_[ch].resize(lineLength(bloomPredelayTimes[ch], sampleRate));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    riserHoldLength_ = rampLength(1.0, sampleRate);
    riserReleaseLength_ = rampLength(0.35, sampleRate);
    riserAttackLength_ = rampLength(0.018, sampleRate);
    for (int j = 0; j < 512; ++j)
        sineTable_[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * j / 512.0));
    sineTable_[0] = 0.0f;
    sineTable_[512] = sineTable_[0];

    for (int i = 0; i <= 256; ++i) {
        const float t = static_cast<float>(i) / 256.0f;
        const float fc = 145.0f * std::exp2(5.0f * t);
        const float s = std::sin(std::numbers::pi_v<float> * t);
        spiralTable_[static_cast<std::size_t>(i)] = {onePole(0.55f * fc), onePole(1.85f * fc), s * s};
    }
    spiralTable_[256].weight = 0.0f;

    reset();
    return true;
}

template <bool kContrast>
void EffectCore<kContrast>::clearAscend() {
    for (auto& l : ascendLoop_) l.clear();
    for (auto& l : ascendDiffuser_) l.clear();
    for (int k = 0; k < 4; ++k) ascendDamping_[k] = 0;
    for (int ch = 0; ch < 2; ++ch) ascendHighPass1_[ch] = ascendHighPass2_[ch] = 0;
    riserPhase_ = noiseLow_ = noiseBand_ = 0;
    riserEnvelope_ = dsp::RampedValue{};
    riserTrigger_ = 0;
    riserHoldRemaining_ = 0;
    noiseState_ = 0xA841C91Du;
    if constexpr (kContrast) ascendEnvelope_ = 0;
}

template <bool kContrast>
void EffectCore<kContrast>::clearBloom() {
    for (auto& l : bloomLoop_) l.clear();
    for (int ch = 0; ch < 2; ++ch) {
        bloomDiffuser1_[ch].clear();
        bloomDiffuser2_[ch].clear();
        bloomPredelay_[ch].clear();
        bloomHighPass1_[ch] = bloomHighPass2_[ch] = bloomLow_[ch] = bloomLowHigh_[ch] = 0;
        bloomOutLow_[ch] = bloomOutHigh_[ch] = 0;
    }
    for (int k = 0; k < 4; ++k) bloomDamping_[k] = 0;
    bloomPhase_ = 0;
}

template <bool kContrast>
void EffectCore<kContrast>::clearSlot(int slot) {
    ModeSlot& s = slots_[slot];
    s.channel[0].clear();
    s.channel[1].clear();
    s.lfoPhase = 0;
    if (slot == kAscend) clearAscend();
    if (slot == kBloom) clearBloom();
}

template <bool kContrast>
void EffectCore<kContrast>::clearLift() {
    for (int i = 0; i < 6; ++i) clearSlot(i);
}

template <bool kContrast>
void EffectCore<kContrast>::reset() {
    for (auto* r : {&powerRamp_, &massRamp_, &toneRamp_, &voicingRamp_, &liftRamp_}) *r = dsp::RampedValue{};
    driveRamp_ = dsp::RampedValue{};
    driveRamp_.jump(1.0f);
    gateRamp_ = dsp::RampedValue{};
    gateRamp_.jump(1.0f);
    massChannel_[0] = massChannel_[1] = MassChannel{};
    envelope_ = 0;
    clearLift();
    for (int i = 0; i < 6; ++i) {
        slots_[i].gain = dsp::RampedValue{};
        slots_[i].gain.jump(i == 0 ? 1.0f : 0.0f);
    }
    currentMode_ = 0;
    massReduction_ = liftCutoff_ = liftPeak_ = 0;
    firstRun_ = true;
    massActive_ = liftActive_ = false;
    if constexpr (kContrast) ascendEnvelope_ = 0;
}

template <bool kContrast>
void EffectCore<kContrast>::process(const core::AudioView& view, float mass, float lift, float tone, float drive,
                                    int liftMode, float voicing, bool power, bool contrastEnabled) {
    if (view.channels < 1 || view.channels > 2 || view.frames < 0) return;
    if (view.frames > 0)
        for (int ch = 0; ch < view.channels; ++ch)
            if (!view.data[ch]) return;
    const core::ScopedFlushDenormals flush;

    mass = std::isfinite(mass) ? std::clamp(mass, 0.0f, 1.0f) : 0.0f;
    lift = std::isfinite(lift) ? std::clamp(lift, 0.0f, 1.0f) : 0.0f;
    tone = std::isfinite(tone) ? std::clamp(tone, -1.0f, 1.0f) : 0.0f;
    float driveGain = 1.0f;
    if (std::isfinite(drive)) {
        const float d = std::clamp(drive, -18.0f, 18.0f);
        if (d != 0.0f) driveGain = std::pow(10.0f, d * 0.05f);
    }
    voicing = voicing == 1.0f ? 1.0f : 0.0f;
    const float powerValue = power ? 1.0f : 0.0f;
    if constexpr (kContrast) contrastEnabled_ = contrastEnabled;

    massReduction_ = liftCutoff_ = liftPeak_ = 0;

    powerRamp_.set(powerValue, parameterRampLength_);
    if (firstRun_) {
        powerRamp_.jump(powerValue);
        massRamp_.jump(mass);
        toneRamp_.jump(tone);
        driveRamp_.jump(driveGain);
        voicingRamp_.jump(voicing);
        liftRamp_.jump(lift);
        firstRun_ = false;
    } else {
        massRamp_.set(mass, massRampLength_);
    }
    if (!massRamp_.running() && massRamp_.current == 0.0f && !massActive_) {
        toneRamp_.jump(tone);
        driveRamp_.jump(driveGain);
        voicingRamp_.jump(voicing);
    } else {
        toneRamp_.set(tone, parameterRampLength_);
        driveRamp_.set(driveGain, parameterRampLength_);
        voicingRamp_.set(voicing, parameterRampLength_);
    }

    const int m = std::clamp(liftMode, 0, 5);
    if (!liftActive_ || m != currentMode_) {
        currentMode_ = m;
        for (int i = 0; i < 6; ++i) {
            const float g = i == m ? 1.0f : 0.0f;
            if (!liftActive_)
                slots_[i].gain.jump(g);
            else
                slots_[i].gain.set(g, modeFadeLength_);
        }
    }

    bool release = false;
    if (lift == 0.0f && liftActive_ && currentMode_ == kBloom && slots_[kBloom].gain.current == 1.0f) {
        liftRamp_.freeze();
        gateRamp_.set(0.0f, gateRampLength_);
        release = true;
    } else {
        liftRamp_.set(lift, liftRamp_.current > lift ? liftFallLength_ : liftRiseLength_);
        gateRamp_.set(1.0f, gateRampLength_);
    }

    if (!massRamp_.running() && !liftRamp_.running() && massRamp_.current == 0.0f && liftRamp_.current == 0.0f &&
        !massActive_ && !liftActive_)
        return;

    const int c = std::min(view.channels, channels_);
    float minGain = 1.0f;
    bool massRan = false;
    for (std::int32_t i = 0; i < view.frames; ++i) {
        power_ = powerRamp_.advance();
        const float massValue = massRamp_.advance();
        const float toneValue = toneRamp_.advance();
        const float driveValue = driveRamp_.advance();
        const float voicingValue = voicingRamp_.advance();
        const float gate = gateRamp_.advance();
        float liftValue;
        if (release && gate == 0.0f) {
            liftRamp_.jump(0.0f);
            liftValue = 0.0f;
        } else {
            liftValue = liftRamp_.advance();
        }

        float io[2];
        for (int ch = 0; ch < c; ++ch) {
            const float v = view.data[ch][i];
            io[ch] = std::isfinite(v) ? v : 0.0f;
        }
        if (c == 1) io[1] = 0.0f;

        if (massValue > 0.0f) {
            minGain = std::min(minGain, processMass(io, c, massValue, toneValue, driveValue, voicingValue));
            massRan = true;
        } else if (massActive_) {
            massChannel_[0] = massChannel_[1] = MassChannel{};
            envelope_ = 0;
        }

        if (liftValue > 0.0f) {
            if (gate != 1.0f) {
                const float dry[2] = {io[0], io[1]};
                const float s = smoothstep(gate);
                processLift(io, c, liftValue);
                for (int ch = 0; ch < c; ++ch) io[ch] = lerp(dry[ch], io[ch], s);
                liftCutoff_ *= s;
            } else {
                processLift(io, c, liftValue);
            }
            liftActive_ = true;
        } else if (liftActive_) {
            clearLift();
            gateRamp_.jump(1.0f);
            liftCutoff_ = 0;
            liftActive_ = false;
        }
        massActive_ = massValue > 0.0f;

        for (int ch = 0; ch < c; ++ch) view.data[ch][i] = io[ch];

        if (massValue <= 0.0f && liftValue <= 0.0f && !massRamp_.running() && !liftRamp_.running() &&
            massRamp_.current == 0.0f && liftRamp_.current == 0.0f)
            break;
    }
    massReduction_ = (massRan && minGain < 1.0f) ? -20.0f * std::log10(minGain) : 0.0f;
}

template <bool kContrast>
float EffectCore<kContrast>::antialiasedResidual(float u0, float u1) {
    const float a0 = std::fabs(u0), a1 = std::fabs(u1);
    if (a0 <= 1.0f && a1 <= 1.0f) return -(u0 * u0 + u1 * u1) * (u0 + u1) / 12.0f;
    if ((u0 >= 1.0f && u1 >= 1.0f) || (u0 <= -1.0f && u1 <= -1.0f))
        return std::copysign(2.0f / 3.0f, u0) - (u0 + u1) / 2.0f;
    if (std::fabs(u0 - u1) < 0.0005f) {
        const float m = (u0 + u1) / 2.0f;
        const float q = std::clamp(m, -1.0f, 1.0f);
        return q - q * q * q / 3.0f - m;
    }
    auto F = [](float u) {
        const float a = std::fabs(u);
        if (a <= 1.0f) return -(u * u * u * u) / 12.0f;
        return 2.0f * a / 3.0f - u * u / 2.0f - 0.25f;
    };
    return (F(u0) - F(u1)) / (u0 - u1);
}

template <bool kContrast>
float EffectCore<kContrast>::processMass(float* io, int c, float a, float b, float k, float d) {
    const float v = power_;
    float peak = 0.0f;
    for (int ch = 0; ch < c; ++ch) {
        MassChannel& s = massChannel_[ch];
        const float x = clamp32(io[ch]);
        s.low += (x - s.low) * lowCoefficient_;
        peak = std::max(peak, std::fabs(x - 0.58f * s.low));
    }
    const float p = peak * k;
    envelope_ += (p - envelope_) * (p > envelope_ ? attackCoefficient_ : releaseCoefficient_);

    const float o = envelope_ - (0.57f - 0.43f * a);
    const float knee = std::min(std::max(o + 0.06f, 0.0f), 0.12f);
    const float over = knee * knee / 0.24f + std::max(o - 0.06f, 0.0f);
    const float g = 1.0f - 0.79f * a * over / std::max(0.001f, envelope_);

    float f = 0.0f, h = 1.0f;
    if (d > 0.0f) {
        const float u = (b + 1.0f) * 0.5f * 64.0f;
        const int i = std::min(static_cast<int>(std::floor(u)), 63);
        f = lerp(toneTable_[static_cast<std::size_t>(i)], toneTable_[static_cast<std::size_t>(i) + 1],
                 u - static_cast<float>(i));
        h = 1.0f / ((1.12f + f) * f + 1.0f);
    }
    if (c == 0) return g;

    const float e = envelope_;
    const float presence = 0.24f * a;
    const float makeup = (1.75f * a * a * e * e / (e * e + 0.09f) + 1.0f) * (1.55f * a / (1.8f * e + 1.0f) + 1.0f) *
                         (std::max(k - 1.0f, 0.0f) * 0.45f * a / (k + 1.0f) + 1.0f);
    const float bandGain = (0.46f * std::fabs(b) + 0.78f) * 1.12f * d;
    const float tiltAmount = (1.0f - d) * b;
    const float lowRestore = 0.55f * (1.0f - g);
    const float driveIn = ((3.5f * a + 1.3f) * a + 1.0f) * k * (1.5f * v * a * a + 1.0f);
    const float wet = (0.16f * v * a + 0.84f) * a;
    const float powerLift = 0.65f * v * a * a + 1.0f;

    for (int ch = 0; ch < c; ++ch) {
        MassChannel& s = massChannel_[ch];
        const float in = io[ch];
        float y = clamp32(in) * g + lowRestore * s.low;
        s.presence += (y - s.presence) * presenceCoefficient_;
        y += (y - s.presence) * presence;
        if (d > 0.0f) {
            const float band = ((y - s.focus2) * f + s.focus1) * h;
            const float lowOut = f * band + s.focus2;
            s.focus1 = 2.0f * band - s.focus1;
            s.focus2 = 2.0f * lowOut - s.focus2;
            y += band * bandGain;
        } else {
            s.focus1 = s.focus2 = 0.0f;
        }
        const float u0 = y * driveIn;
        const float u1 = driveIn * (massActive_ ? s.previousDrive : y);
        const float r = antialiasedResidual(u0, u1);
        s.previousDrive = y;
        float L = (y + r / driveIn) * makeup * powerLift;
        s.tilt += (L - s.tilt) * tiltCoefficient_;
        if (tiltAmount != 0.0f) L += 0.4f * tiltAmount * (L - 2.0f * s.tilt);
        const float n = boundedExcess(std::fabs(L), 0.78f);
        L -= std::copysign(n * n / (n + 0.22f), L);
        io[ch] = lerp(in, L, wet);
    }
    return g;
}

template <bool kContrast>
void EffectCore<kContrast>::processLift(float* io, int c, float x) {
    ModeSlot& current = slots_[currentMode_];
    if (!current.gain.running()) {
        const LiftResult r = processLiftProfile(currentMode_, io, c, x);
        io[0] = r.out[0];
        io[1] = r.out[1];
        liftCutoff_ = r.cutoff;
        liftPeak_ = std::max(liftPeak_, r.peak);
        return;
    }
    float out[2] = {0.0f, 0.0f};
    float cutoff = 0.0f, peak = 0.0f;
    for (int i = 0; i < 6; ++i) {
        dsp::RampedValue& gain = slots_[i].gain;
        // An idle slot (silent, not fading) is skipped; one that has just
        // faded out is cleared so that it starts from silence next time.
        if (!gain.running() && gain.current == 0.0f) continue;
        const float g = gain.advance();
        if (g <= 0.0f) {
            clearSlot(i);
            continue;
        }
        const LiftResult r = processLiftProfile(i, io, c, x);
        for (int ch = 0; ch < c; ++ch) out[ch] += g * r.out[ch];
        cutoff += g * r.cutoff;
        peak += g * r.peak;
    }
    io[0] = out[0];
    io[1] = out[1];
    liftCutoff_ = cutoff;
    liftPeak_ = std::max(peak, liftPeak_);
}

template <bool kContrast>
LiftResult EffectCore<kContrast>::processLiftProfile(int p, const float* input, int c, float x) {
    if (p == kAscend) return processAscend(input, c, x);
    if (p == kBloom) return processBloom(input, c, x);
    const LiftSpec& S = liftSpecs[static_cast<std::size_t>(p)];
    ModeSlot& slot = slots_[p];
    const float x2 = x * x;
    LiftResult result;
    result.cutoff = std::min(frequencyCap_, S.cutoffRange * (p == kSurge ? x2 : x2 * x) + 32.0f);

    SpiralEntry band[3] = {};
    if (p == kSpiral) {
        slot.lfoPhase += (0.57f * x + 0.18f) * inverseRate_;
        if (slot.lfoPhase >= 1.0f) slot.lfoPhase -= 1.0f;
        for (int k = 0; k < 3; ++k) {
            float u = static_cast<float>(k) / 3.0f + slot.lfoPhase;
            if (u >= 1.0f) u -= 1.0f;
            const float w = 256.0f * u;
            const int j = std::min(static_cast<int>(std::floor(w)), 255);
            const float t = w - static_cast<float>(j);
            const SpiralEntry& e0 = spiralTable_[static_cast<std::size_t>(j)];
            const SpiralEntry& e1 = spiralTable_[static_cast<std::size_t>(j) + 1];
            band[k] = {lerp(e0.lowerCoefficient, e1.lowerCoefficient, t),
                       lerp(e0.upperCoefficient, e1.upperCoefficient, t), lerp(e0.weight, e1.weight, t)};
        }
    }
    if (c == 0) return result;

    const bool contrast = kContrast && contrastEnabled_;
    const bool network = !contrast || p == kAir;
    float tail[2] = {0.0f, 0.0f};
    if (network)
        for (int ch = 0; ch < c; ++ch) tail[ch] = slot.channel[ch].loop.read();

    const float hp = onePole(result.cutoff);
    const float lp = onePole(S.loopFilterBase - S.loopFilterSlope * x);
    const float feedback = S.feedbackBase + S.feedbackSlope * x;
    const float wet = S.wetLevel * ((contrast && p == kAir) ? x : x2);
    const float dryKeep = 1.0f - S.dryDuck * x2;
    const float blend = (2.0f - x) * x;

    // Contrast Spiral: a six-stage phaser swept by the Spiral phase.
    float phaserA = 0.0f;
    if (contrast && p == kSpiral) {
        const float fp = 150.0f * std::pow(30.0f, 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * slot.lfoPhase) + 0.5f);
        const float T = std::tan(0.5f * radiansPerHz_ * std::min(frequencyCap_, fp));
        phaserA = (T - 1.0f) / (T + 1.0f);
    }

    for (int ch = 0; ch < c; ++ch) {
        ProfileChannel& s = slot.channel[ch];
        const float v = clamp32(input[ch]);
        s.highPass1 += (v - s.highPass1) * hp;
        const float h1 = v - s.highPass1;
        s.highPass2 += (h1 - s.highPass2) * hp;
        float h2 = h1 - s.highPass2;
        float f = lerp(h1, h2, x);

        if (p == kSpiral) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) {
                s.spiralLow[k] += (h1 - s.spiralLow[k]) * band[k].lowerCoefficient;
                s.spiralHigh[k] += (h1 - s.spiralHigh[k]) * band[k].upperCoefficient;
                sum += band[k].weight * (s.spiralHigh[k] - s.spiralLow[k]);
            }
            if (contrast) {
                float u = h1;
                for (float& state : s.phaser) {
                    const float y = phaserA * u + state;
                    state = u - phaserA * y;
                    u = y;
                }
                const float y = lerp(h2, 0.5f * (h1 + u), std::sqrt(x));
                result.out[ch] = (1.0f - 0.25f * x2) * lerp(input[ch], y, blend);
                continue;
            }
            f = lerp(f, 2.2f * sum, 0.76f * x);
            h2 = lerp(h2, 2.9f * sum, 0.65f * x2);
        } else if (p == kSurge) {
            const float G = 7.5f * x2 + 1.0f;
            const float previous = s.surgePrimed ? s.surgePrevious : h2;
            const float r = antialiasedResidual(h2 * G, previous * G);
            s.surgePrimed = true;
            s.surgePrevious = h2;
            const float L = (2.2f * x2 + 1.0f) * (r / G + h2);
            h2 = lerp(h2, L, 0.7f * x2);
            if (contrast) {
                const float n = boundedExcess(std::fabs(h2), 0.8f);
                h2 -= std::copysign(n * n / (n + 0.2f), h2);
                result.out[ch] = (1.0f - 0.35f * x2) * lerp(input[ch], h2, blend);
                continue;
            }
            f = lerp(f, h2, x);
        } else if (contrast && p == kClassic) {
            result.out[ch] = (1.0f - 0.15f * x2) * lerp(input[ch], h2, blend);
            continue;
        }

        const float a = s.diffuserA.allpass(f, S.diffuserA);
        const float b = s.diffuserB.allpass(a, S.diffuserB);
        const int other = c == 2 ? 1 - ch : ch;
        s.loopFilter += (S.loopSelf * tail[ch] + S.loopCross * tail[other] - s.loopFilter) * lp;
        s.loop.write(0.73f * b + feedback * s.loopFilter);
        const float q = wet * (S.wetDiffused * b + S.wetLoop * s.loopFilter);

        float o;
        float tailPeak;
        if (contrast) {  // Air, pushed harder
            const float q2 = 2.4f * q;
            o = lerp(input[ch], h2, blend) * (1.0f - 0.78f * x) * (1.0f - S.dryDuck * x2) + q2;
            tailPeak = std::fabs(q2);
        } else {
            o = lerp(input[ch], h2, blend) * dryKeep + q;
            tailPeak = std::fabs(q);
        }
        if (p == kAir || p == kSurge) o = liftLimiter(o, x2);
        result.out[ch] = o;
        result.peak = std::max(result.peak, tailPeak);
    }
    return result;
}

template <bool kContrast>
void EffectCore<kContrast>::feedbackNetwork(dsp::DelayLine* lines, float* d, float damping, float feedback,
                                            const float* injection) {
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float t = lines[k].read();
        d[k] += (t - d[k]) * damping;
        sum += d[k];
    }
    for (int k = 0; k < 4; ++k) lines[k].write((d[k] - sum / 2.0f) * feedback + injection[k]);
}

template <bool kContrast>
float EffectCore<kContrast>::nextNoise() {
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 17;
    noiseState_ ^= noiseState_ << 5;
    return static_cast<float>(noiseState_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

template <bool kContrast>
float EffectCore<kContrast>::sine(float u) const {
    const float w = 512.0f * u;
    const int j = std::min(static_cast<int>(std::floor(w)), 511);
    return lerp(sineTable_[static_cast<std::size_t>(j)], sineTable_[static_cast<std::size_t>(j) + 1],
                w - static_cast<float>(j));
}

template <bool kContrast>
float EffectCore<kContrast>::ascendRiser(float x) {
    const float r = std::clamp((x - 0.72f) / 0.28f, 0.0f, 1.0f);
    if (r <= 0.0f) {
        riserHoldRemaining_ = 0;
        riserEnvelope_ = dsp::RampedValue{};
        riserTrigger_ = 0.0f;
        return 0.0f;
    }
    if (riserTrigger_ == 0.0f || x >= riserTrigger_ + 0.005f) {
        riserTrigger_ = x;
        riserHoldRemaining_ = riserHoldLength_;
        riserEnvelope_.set(1.0f, riserAttackLength_);
    } else if (x <= riserTrigger_ - 0.005f) {
        riserTrigger_ = x;
    }
    if (riserHoldRemaining_ > 0) {
        --riserHoldRemaining_;
        if (riserHoldRemaining_ == 0 && riserEnvelope_.target != 0.0f) {
            if (riserEnvelope_.current == 0.0f) {
                riserEnvelope_.jump(0.0f);
                return 0.0f;
            }
            riserEnvelope_.set(0.0f, riserReleaseLength_);
        }
    }
    const float e = smoothstep(riserEnvelope_.advance());
    if (e <= 0.0f) return 0.0f;
    const float amp = e * smoothstep(r);

    riserPhase_ += std::min(0.22f * frequencyCap_, 172.0f * (1.0f + 1.5f * r + 2.0f * r * r)) * inverseRate_;
    if (riserPhase_ >= 1.0f) riserPhase_ -= 1.0f;
    const float s1 = sine(riserPhase_);
    const float p2 = 2.0f * riserPhase_;
    const float s2 = sine(p2 - std::floor(p2));
    const float p4 = 4.0f * riserPhase_;
    const float s3 = sine(p4 - std::floor(p4));

    const float z = nextNoise();
    noiseLow_ += onePole(1280.0f * r + 320.0f) * (z - noiseLow_);
    noiseBand_ += onePole(4900.0f * r + 2300.0f) * (z - noiseLow_ - noiseBand_);
    return (0.092f * s1 + 0.045f * s2 + 0.022f * s3 + 0.095f * noiseBand_) * amp;
}

template <bool kContrast>
LiftResult EffectCore<kContrast>::processAscend(const float* input, int c, float x) {
    const float x2 = x * x;
    LiftResult result;
    result.cutoff = std::min(frequencyCap_, 1500.0f * x2 * x2 * x + 465.0f * x2 + 32.0f);
    const float damping = onePole(4900.0f * x + 2100.0f);
    const float feedback = 0.2f * x + 0.51f;

    float h;
    if (kContrast && contrastEnabled_) {
        // A noise burst that follows the input's envelope.
        float p = 0.0f;
        for (int ch = 0; ch < c; ++ch) p = std::max(p, std::fabs(input[ch]));
        ascendEnvelope_ += (p - ascendEnvelope_) * (p > ascendEnvelope_ ? attackCoefficient_ : releaseCoefficient_);
        const float m = std::clamp((x - 0.48f) / 0.52f, 0.0f, 1.0f);
        const float z = nextNoise();
        noiseLow_ += onePole(3000.0f * m + 500.0f) * (z - noiseLow_);
        noiseBand_ += onePole(4000.0f * m + 3500.0f) * (z - noiseLow_ - noiseBand_);
        h = 0.7f * m * m * std::min(ascendEnvelope_, 0.7f) * noiseBand_;
    } else {
        h = ascendRiser(x);
    }
    const float hp = onePole(result.cutoff);
    const float g = 0.21f * x + 0.48f;
    const float inject = 0.22f * h;

    float keep[2] = {0.0f, 0.0f}, F[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < c; ++ch) {
        const float v = clamp32(input[ch]);
        ascendHighPass1_[ch] += (v - ascendHighPass1_[ch]) * hp;
        const float a1 = v - ascendHighPass1_[ch];
        ascendHighPass2_[ch] += (a1 - ascendHighPass2_[ch]) * hp;
        keep[ch] = a1 - ascendHighPass2_[ch];
        F[ch] = ascendDiffuser_[ch].allpass(lerp(a1, keep[ch], x) * 0.47f + inject, g);
    }
    float mid = 0.0f, side = 0.0f;
    if (c == 2) {
        mid = (F[0] + F[1]) / 2.0f;
        side = (F[0] - F[1]) / 2.0f;
    } else if (c == 1) {
        mid = F[0];
    }
    const float injection[4] = {mid + side, mid - side, side - mid, -mid - side};
    feedbackNetwork(ascendLoop_, ascendDamping_, damping, feedback, injection);
    if (c == 0) return result;

    const float* d = ascendDamping_;
    const float w = x * (0.56f * x + 0.22f);
    const float blend = (2.0f - x) * x;
    const float B = (d[0] + d[1] - d[2] - d[3]) * 0.25f;
    const float D = (d[0] - d[1] + d[2] - d[3]) * 0.19f;
    const float dryKeep = 1.0f - 0.18f * x2;
    for (int ch = 0; ch < c; ++ch) {
        const float spread = c == 2 ? (ch == 0 ? D : -D) : 0.0f;
        const float H = (spread + B) * w + h;
        const float I = lerp(input[ch], keep[ch], blend) * dryKeep + H;
        result.out[ch] = liftLimiter(I, x2);
        result.peak = std::max(result.peak, std::fabs(H));
    }
    return result;
}

template <bool kContrast>
LiftResult EffectCore<kContrast>::processBloom(const float* input, int c, float x) {
    const float x2 = x * x;
    const float p = power_;
    const float m = std::clamp((x - 0.48f) / 0.52f, 0.0f, 1.0f);
    const float o = smoothstep(m);
    const float q = std::clamp((x - 0.64f) / 0.36f, 0.0f, 1.0f);
    const float B = smoothstep(q);
    LiftResult result;
    result.cutoff = std::min(frequencyCap_, 1150.0f * x2 + 32.0f + 2500.0f * o * x2);

    const float damping = onePole(5150.0f * x + 2900.0f);
    bloomPhase_ += (1.4f * m + 0.4f) * inverseRate_;
    if (bloomPhase_ >= 1.0f) bloomPhase_ -= 1.0f;
    const float feedback = 0.33f * x + 0.53f;

    const float hp = onePole(result.cutoff);
    const float low = onePole(210.0f * x2 + 90.0f);
    const float preFeedback = 0.29f * o + 0.12f;
    const float dryGain = (1.0f - 0.18f * x - 0.51f * o) * (1.0f - 0.4f * B);
    float dry[2] = {0.0f, 0.0f}, pd[2] = {0.0f, 0.0f}, diff[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < c; ++ch) {
        const float v = clamp32(input[ch]);
        bloomHighPass1_[ch] += (v - bloomHighPass1_[ch]) * hp;
        const float a1 = v - bloomHighPass1_[ch];
        bloomHighPass2_[ch] += (a1 - bloomHighPass2_[ch]) * hp;
        const float a2 = a1 - bloomHighPass2_[ch];
        dry[ch] = (1.0f - 0.6f * p * B) * dryGain * lerp(v, a2, (2.0f - x) * x);
        bloomLow_[ch] += (v - bloomLow_[ch]) * low;
        const float j = v - bloomLow_[ch];
        bloomLowHigh_[ch] += (j - bloomLowHigh_[ch]) * hp;
        const float j2 = j - bloomLowHigh_[ch];
        const float pre = bloomPredelay_[ch].read();
        bloomPredelay_[ch].write(j2 + preFeedback * pre);
        pd[ch] = pre;
        const float u1 = bloomDiffuser1_[ch].allpass(j + 0.47f * o * pre, 0.64f);
        diff[ch] = bloomDiffuser2_[ch].allpass(u1, 0.59f);
    }
    float injection[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (c == 2) {
        injection[0] = 0.64f * diff[0];
        injection[1] = 0.64f * diff[1];
        injection[2] = 0.64f * -diff[1];
        injection[3] = 0.64f * -diff[0];
    } else if (c == 1) {
        injection[0] = injection[1] = 0.64f * diff[0];
        injection[2] = injection[3] = 0.64f * -diff[0];
    }
    feedbackNetwork(bloomLoop_, bloomDamping_, damping, feedback, injection);
    if (c == 0) return result;

    const float* d = bloomDamping_;
    const float W = (d[0] + d[1] - d[2] - d[3]) * 0.25f;
    const float e = c == 2 ? (((1.0f - 4.0f * std::fabs(bloomPhase_ - 0.5f)) * 0.065f + 0.09f) * o + 0.18f) *
                                 (d[0] - d[1] + d[2] - d[3])
                           : 0.0f;
    const float outCoefficient = onePole(520.0f * B + 430.0f * x2 + 90.0f);
    const float wetGain = (1.0f - 0.35f * p * B) * (1.0f - 0.21f * B);
    const float level = (1.32f * x + 0.68f) * x;
    const float preLevel = 0.62f * o;
    for (int ch = 0; ch < c; ++ch) {
        const float L = ((ch == 0 ? e : -e) + W) * level + pd[ch] * preLevel;
        bloomOutLow_[ch] += (L - bloomOutLow_[ch]) * outCoefficient;
        const float L1 = L - bloomOutLow_[ch];
        bloomOutHigh_[ch] += (L1 - bloomOutHigh_[ch]) * outCoefficient;
        const float L2 = lerp(L1, L1 - bloomOutHigh_[ch], 0.75f * B);
        const float M = dry[ch] + L2 * wetGain;
        result.out[ch] = liftLimiter(M, x2);
        result.peak = std::max(result.peak, std::fabs(L2 * wetGain));
    }
    return result;
}

template class EffectCore<false>;
template class EffectCore<true>;

}  // namespace detail
}  // namespace vask::bronek060
