/*
 * Runs the MASS and LIFT stages in place over one block. Parameters are sanitised and ramp targets
 * set once per call. Each frame then advances every ramp, shapes the sample through MASS while its
 * value is positive, and passes the result through each LIFT section visited by forEachLift.
 * prepare must succeed before process does anything: it sizes the delay lines, derives
 * coefficients and ramp lengths from the sample rate, and calls reset. With both kMain and
 * kContrast set, the second section writes to a separate contrast buffer. massReduction_ holds the
 * block's deepest MASS gain reduction in dB.
 */
#include "bronek/engine/effect_core.h"

#include <cmath>
#include <new>
#include <numbers>

#include "foundation/denormals.h"

namespace vask::bronek060::detail {
namespace {

using dsp::lerp;
using dsp::smoothstep;

// Number of samples in a ramp of the given duration, at least 1 so RampedValue::set never divides
// by zero. For example, 0.017 s at 48000 Hz gives lround(816) = 816.
std::int32_t rampLength(double seconds, double sampleRate) {
    return static_cast<std::int32_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

using dsp::clamp32;

}  // namespace

template <bool kMain, bool kContrast>
bool EffectCore<kMain, kContrast>::prepare(double sampleRate, int channels) {
    // A rejected rate returns before any member is touched.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) return false;
    // The channel count is clamped to 1..2. process handles only the smaller of this and the
    // view's channel count.
    channels_ = std::clamp(channels, 1, 2);
    rates_.prepare(sampleRate);
    lowCoefficient_ = rates_.onePole(120.0f);
    presenceCoefficient_ = rates_.onePole(1850.0f);
    tiltCoefficient_ = rates_.onePole(680.0f);

    massRampLength_ = rampLength(0.017, sampleRate);
    parameterRampLength_ = rampLength(0.025, sampleRate);
    liftRiseLength_ = rampLength(0.035, sampleRate);
    liftFallLength_ = rampLength(0.022, sampleRate);
    gateRampLength_ = rampLength(0.005, sampleRate);
    modeFadeLength_ = rampLength(0.045, sampleRate);

    // Focus filter frequencies: 125 Hz to 3200 Hz in 64 equal logarithmic steps.
    for (int i = 0; i <= 64; ++i) {
        // The table has 65 entries so that index 63 plus one is valid for interpolation. Each
        // entry is the prewarped tan(pi f / fs), with f capped at rates_.frequencyCap.
        const double hz = std::min(static_cast<double>(rates_.frequencyCap), 125.0 * std::pow(25.6, i / 64.0));
        toneTable_[static_cast<std::size_t>(i)] = static_cast<float>(std::tan(std::numbers::pi * hz / sampleRate));
    }
    massCache_ = MassCoefficients{};
    prepared_ = false;  // until every delay line has its length
    // If allocation fails while sizing a LIFT section, prepare returns false with prepared_ still
    // false, so process does nothing until a later prepare succeeds.
    try {
        forEachLift([&](auto& section) { section.prepare(sampleRate, channels_); });
    } catch (const std::bad_alloc&) {
        return false;
    }
    reset();
    prepared_ = true;
    return true;
}

template <bool kMain, bool kContrast>
void EffectCore<kMain, kContrast>::reset() {
    // Every ramp restarts at zero except drive and gate, which rest at unity. firstRun_ makes the
    // next process call jump all ramps straight to their targets.
    for (auto* r : {&powerRamp_, &massRamp_, &toneRamp_, &voicingRamp_, &liftRamp_}) *r = dsp::RampedValue{};
    driveRamp_ = dsp::RampedValue{};
    driveRamp_.jump(1.0f);
    gateRamp_ = dsp::RampedValue{};
    gateRamp_.jump(1.0f);
    massChannel_[0] = massChannel_[1] = MassChannel{};
    envelope_ = 0;
    forEachLift([](auto& section) {
        section.clear();
        section.resetSlots();
    });
    currentMode_ = 0;
    massReduction_ = 0;
    firstRun_ = true;
    massActive_ = liftActive_ = false;
}

template <bool kMain, bool kContrast>
void EffectCore<kMain, kContrast>::process(const core::AudioView& view, const core::AudioView* contrastOut,
                                           float mass, float lift, float tone, float drive, int liftMode,
                                           float voicing, bool power, bool contrastEnabled) {
    // An invalid view or an unprepared core returns without touching the buffers. Null channel
    // pointers are rejected only when there are frames to process.
    if (!prepared_ || view.channels < 1 || view.channels > 2 || view.frames < 0) return;
    if (view.frames > 0)
        for (int ch = 0; ch < view.channels; ++ch)
            if (!view.data[ch]) return;
    // Row 0 is the in-place output and row 1 the contrast output. Unless both kMain and kContrast
    // are set, both rows alias the input.
    float* out[2][2] = {{view.data[0], view.data[1]}, {view.data[0], view.data[1]}};
    if constexpr (kMain && kContrast) {
        // The contrast buffer must match the input's channel and frame counts exactly, or nothing
        // is processed.
        if (!contrastOut || contrastOut->channels != view.channels || contrastOut->frames != view.frames) return;
        if (view.frames > 0)
            for (int ch = 0; ch < view.channels; ++ch)
                if (!contrastOut->data[ch]) return;
        out[1][0] = contrastOut->data[0];
        out[1][1] = contrastOut->data[1];
    }
    const core::ScopedFlushDenormals flush;

    // Non-finite controls fall back to their neutral values instead of reaching the ramps.
    mass = std::isfinite(mass) ? std::clamp(mass, 0.0f, 1.0f) : 0.0f;
    lift = std::isfinite(lift) ? std::clamp(lift, 0.0f, 1.0f) : 0.0f;
    tone = std::isfinite(tone) ? std::clamp(tone, -1.0f, 1.0f) : 0.0f;
    float driveGain = 1.0f;
    if (std::isfinite(drive)) {
        const float d = std::clamp(drive, -18.0f, 18.0f);
        // Drive in dB becomes a gain: d = 6 gives 10^0.3, about 1.995. At d = 0 the pow call is
        // skipped and the gain stays exactly 1.
        if (d != 0.0f) driveGain = std::pow(10.0f, d * 0.05f);
    }
    // Voicing is binary: anything but exactly 1 becomes 0.
    voicing = voicing == 1.0f ? 1.0f : 0.0f;
    const float powerValue = power ? 1.0f : 0.0f;

    // Zeroed up front so that every early return reports no reduction.
    massReduction_ = 0;
    forEachLift([&](auto& section) { section.beginCall(contrastEnabled); });

    // Ramp targets: everything jumps on the first call after a reset; tone,
    // drive and voicing also jump while MASS is idle.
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
    // While MASS is idle, processMass does not run, so its shaping parameters snap to new values
    // instead of ramping.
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
    // A mode is selected on every call while LIFT is idle, even if it is unchanged, and when the
    // mode changes while LIFT is active.
    if (!liftActive_ || m != currentMode_) {
        currentMode_ = m;
        forEachLift([&](auto& section) { section.selectMode(m, liftActive_, modeFadeLength_); });
    }

    // Bloom release: lift set to 0 while Bloom is fully selected freezes the
    // amount and fades the whole LIFT output to dry over 5 ms.
    bool release = false;
    const auto& firstLift = [&]() -> const auto& {
        if constexpr (kMain) return mainLift;
        else return contrastLift;
    }();
    if (lift == 0.0f && liftActive_ && currentMode_ == kBloom && firstLift.slotGain(kBloom).current == 1.0f) {
        liftRamp_.freeze();
        gateRamp_.set(0.0f, gateRampLength_);
        release = true;
    } else {
        // LIFT falls over 22 ms and rises over 35 ms; the direction of each change picks the
        // length.
        liftRamp_.set(lift, liftRamp_.current > lift ? liftFallLength_ : liftRiseLength_);
        gateRamp_.set(1.0f, gateRampLength_);
    }

    // Both stages are idle and at rest, so the block is left as it came in; the output buffer is
    // the input buffer.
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
        // Once the release gate reaches 0, the frozen amount drops to 0. The next frames then take
        // the idle branch below, which clears the LIFT sections and resets the gate.
        if (release && gate == 0.0f) {
            liftRamp_.jump(0.0f);
            liftValue = 0.0f;
        } else {
            liftValue = liftRamp_.advance();
        }

        float io[2];
        for (int ch = 0; ch < c; ++ch) {
            // Non-finite input samples become silence, and a mono view feeds 0 to the second lane.
            const float v = view.data[ch][i];
            io[ch] = std::isfinite(v) ? v : 0.0f;
        }
        if (c == 1) io[1] = 0.0f;

        // MASS state is cleared once, on the first frame after its value reaches 0, because
        // massActive_ is updated below.
        if (massValue > 0.0f) {
            minGain = std::min(minGain, processMass(io, c, massValue, toneValue, driveValue, voicingValue));
            massRan = true;
        } else if (massActive_) {
            massChannel_[0] = massChannel_[1] = MassChannel{};
            envelope_ = 0;
        }

        // Each LIFT section starts from the MASS output, in its own row of results.
        float results[2][2] = {{io[0], io[1]}, {io[0], io[1]}};
        if (liftValue > 0.0f) {
            int slot = 0;
            forEachLift([&](auto& section) {
                float* r = results[slot++];
                // While the gate is moving, the LIFT output is crossfaded with the dry frame by
                // smoothstep(gate), and the section's liftCutoff is scaled by the same factor.
                if (gate != 1.0f) {
                    const float s = smoothstep(gate);
                    section.processLift(r, c, liftValue, currentMode_, power_, rates_);
                    for (int ch = 0; ch < c; ++ch) r[ch] = lerp(io[ch], r[ch], s);
                    section.liftCutoff *= s;
                } else {
                    section.processLift(r, c, liftValue, currentMode_, power_, rates_);
                }
            });
            liftActive_ = true;
        } else if (liftActive_) {
            forEachLift([](auto& section) {
                section.clear();
                section.liftCutoff = 0.0f;
            });
            gateRamp_.jump(1.0f);
            liftActive_ = false;
        }
        massActive_ = massValue > 0.0f;

        // Only c channels are written. A second view channel beyond channels_ is left as it came
        // in.
        for (int ch = 0; ch < c; ++ch) out[0][ch][i] = results[0][ch];
        if constexpr (kMain && kContrast)
            for (int ch = 0; ch < c; ++ch) out[1][ch][i] = results[1][ch];

        // Stops early once both stages have settled at zero; the remaining in-place frames stay as
        // they came in.
        if (massValue <= 0.0f && liftValue <= 0.0f && !massRamp_.running() && !liftRamp_.running() &&
            massRamp_.current == 0.0f && liftRamp_.current == 0.0f)
            break;
    }
    // The block's deepest gain, expressed as a positive dB reduction: minGain 0.5 gives about
    // 6.02.
    massReduction_ = (massRan && minGain < 1.0f) ? -20.0f * std::log10(minGain) : 0.0f;
}

template <bool kMain, bool kContrast>
const typename EffectCore<kMain, kContrast>::MassCoefficients& EffectCore<kMain, kContrast>::massCoefficients(float a, float b,
                                                                                                float k, float d) {
    MassCoefficients& c = massCache_;
    const float v = power_;
    // Recomputes only when a parameter or the current power value changes. The comparison is
    // exact, so every step of a running ramp forces a recompute.
    if (c.a == a && c.b == b && c.k == k && c.d == d && c.v == v) return c;
    c.a = a;
    c.b = b;
    c.k = k;
    c.d = d;
    c.v = v;
    c.threshold = 0.57f - 0.43f * a;
    // The gain reduction factor rises from 0 to 0.79 as mass goes from 0 to 1.
    c.reduction = 0.79f * a;
    c.f = 0.0f;
    c.h = 1.0f;
    if (d > 0.0f) {
        // Tone b in -1..1 maps to u in 0..64. For b = 0, u = 32, giving index 32 with fraction 0.
        // For b = 1, u = 64, clamped to index 63 with fraction 1, so the last entry is reached
        // exactly.
        const float u = (b + 1.0f) * 0.5f * 64.0f;
        const int i = std::min(dsp::floorNonNegative(u), 63);
        c.f = lerp(toneTable_[static_cast<std::size_t>(i)], toneTable_[static_cast<std::size_t>(i) + 1],
                   u - static_cast<float>(i));
        c.h = 1.0f / ((1.12f + c.f) * c.f + 1.0f);
    }
    c.presence = 0.24f * a;
    c.bandGain = (0.46f * std::fabs(b) + 0.78f) * 1.12f * d;
    c.tiltAmount = (1.0f - d) * b;
    // Makeup applies only to drive above unity. With k = 2 and a = 1 it is 1 + 0.45 / 3 = 1.15.
    c.driveMakeup = std::max(k - 1.0f, 0.0f) * 0.45f * a / (k + 1.0f) + 1.0f;
    c.driveIn = ((3.5f * a + 1.3f) * a + 1.0f) * k * (1.5f * v * a * a + 1.0f);
    c.wet = (0.16f * v * a + 0.84f) * a;
    c.powerLift = 0.65f * v * a * a + 1.0f;
    return c;
}

template <bool kMain, bool kContrast>
float EffectCore<kMain, kContrast>::processMass(float* io, int c, float a, float b, float k, float d) {
    const MassCoefficients& m = massCoefficients(a, b, k, d);
    float peak = 0.0f;
    for (int ch = 0; ch < c; ++ch) {
        MassChannel& s = massChannel_[ch];
        const float x = clamp32(io[ch]);
        // Peak detection uses the signal with 58% of its 120 Hz low-passed band removed, so the
        // low end drives the detector less.
        s.low += (x - s.low) * lowCoefficient_;
        peak = std::max(peak, std::fabs(x - 0.58f * s.low));
    }
    const float p = peak * k;
    // Envelope follower: the attack coefficient applies while the peak is above the envelope, the
    // release coefficient otherwise.
    envelope_ += (p - envelope_) * (p > envelope_ ? rates_.attackCoefficient : rates_.releaseCoefficient);

    // Gain: a soft knee 0.12 wide around a threshold that falls from 0.57
    // to 0.14 as mass rises.
    const float o = envelope_ - m.threshold;
    // Worked case: threshold 0.3 and envelope 0.33 give o = 0.03 and knee = 0.09, so over = 0.0081
    // / 0.24 ≈ 0.034.
    const float knee = std::min(std::max(o + 0.06f, 0.0f), 0.12f);
    const float over = knee * knee / 0.24f + std::max(o - 0.06f, 0.0f);
    const float g = 1.0f - m.reduction * over / std::max(0.001f, envelope_);
    if (c == 0) return g;

    const float e = envelope_;
    const float makeup = (1.75f * a * a * e * e / (e * e + 0.09f) + 1.0f) * (1.55f * a / (1.8f * e + 1.0f) + 1.0f) *
                         m.driveMakeup;
    const float lowRestore = 0.55f * (1.0f - g);

    for (int ch = 0; ch < c; ++ch) {
        MassChannel& s = massChannel_[ch];
        const float in = io[ch];
        // The compressed signal with part of the low band put back.
        float y = clamp32(in) * g + lowRestore * s.low;
        s.presence += (y - s.presence) * presenceCoefficient_;
        y += (y - s.presence) * m.presence;
        if (d > 0.0f) {
            // Trapezoidal state-variable band-pass around the tone frequency.
            const float band = ((y - s.focus2) * m.f + s.focus1) * m.h;
            const float lowOut = m.f * band + s.focus2;
            s.focus1 = 2.0f * band - s.focus1;
            s.focus2 = 2.0f * lowOut - s.focus2;
            y += band * m.bandGain;
        } else {
            s.focus1 = s.focus2 = 0.0f;
        }
        // Anti-aliased soft clipper, scaled back by the drive.
        const float u0 = y * m.driveIn;
        // The antialiased residual needs the previous drive input. On MASS's first active frame
        // the current input stands in, so state left from before the idle stretch is not used.
        const float u1 = m.driveIn * (massActive_ ? s.previousDrive : y);
        const float r = antialiasedResidual(u0, u1);
        s.previousDrive = y;
        // Dividing the residual by driveIn returns it from driven units to y's scale before makeup
        // and power lift.
        float L = (y + r / m.driveIn) * makeup * m.powerLift;
        // Tilt around 680 Hz.
        s.tilt += (L - s.tilt) * tiltCoefficient_;
        if (m.tiltAmount != 0.0f) L += 0.4f * m.tiltAmount * (L - 2.0f * s.tilt);
        // Soft limiter: magnitudes approach 1.0 and never exceed it.
        const float n = boundedExcess(std::fabs(L), 0.78f);
        L -= std::copysign(n * n / (n + 0.22f), L);
        // The wet amount mixes the shaped signal over the original, unclamped input.
        io[ch] = lerp(in, L, m.wet);
    }
    return g;
}

// Explicit instantiations. Because the member definitions live in this file, only these three
// combinations can be linked.
template class EffectCore<true, false>;
template class EffectCore<false, true>;
template class EffectCore<true, true>;

}  // namespace vask::bronek060::detail
