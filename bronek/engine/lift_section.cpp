/*
 * Runs one LIFT section as six mode slots, each holding its own filter and delay state, crossfaded
 * by per-slot ramped gains when the mode changes. The four table-driven profiles share one
 * processor that reads their row of liftSpecs. Ascend and Bloom have their own processors, each
 * built around a four-line feedback network. prepare() sizes every delay line and drops the
 * coefficient caches. beginCall() sets the contrast switch and zeroes the meters, which
 * processLift() then accumulates while processing one frame in place per call.
 */
#include "bronek/engine/lift_section.h"

#include <cmath>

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

using dsp::clamp32;

// Rounds to the nearest whole sample and never returns less than one, so no delay line is ever
// empty.
std::size_t lineLength(double seconds, double sampleRate) {
    return static_cast<std::size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

}  // namespace

template <bool kContrast>
void LiftSection<kContrast>::prepare(double sampleRate, int channels) {
    // Only the first `channels` channels of each profile get delay lines here. Ascend and Bloom
    // always size both channels.
    for (int p = 0; p < 4; ++p) {
        const LiftSpec& s = liftSpecs[static_cast<std::size_t>(p)];
        for (int ch = 0; ch < channels; ++ch) {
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
    // The caches hold filter coefficients that depend on the rate, so values computed for an
    // earlier rate must not be reused.
    invalidateCoefficients();
}

template <bool kContrast>
void LiftSection<kContrast>::invalidateCoefficients() {
    for (auto& c : profileCache_) c = ProfileCoefficients{};
    ascendCache_ = AscendCoefficients{};
    bloomCache_ = BloomCoefficients{};
}

template <bool kContrast>
void LiftSection<kContrast>::resetSlots() {
    // Slot 0 starts at full gain and every other slot is silent, with no fade.
    for (int i = 0; i < 6; ++i) slots_[i].gain.jump(i == 0 ? 1.0f : 0.0f);
    liftCutoff = liftPeak = 0.0f;  // meters at rest (every call starts them afresh)
    ascendEnvelope_ = 0.0f;
}

template <bool kContrast>
void LiftSection<kContrast>::selectMode(int mode, bool fade, std::int32_t fadeLength) {
    for (int i = 0; i < 6; ++i) {
        const float g = i == mode ? 1.0f : 0.0f;
        if (fade)
            slots_[i].gain.set(g, fadeLength);
        else
            slots_[i].gain.jump(g);
    }
}

template <bool kContrast>
void LiftSection<kContrast>::makeContrastPermanent() {
    if constexpr (kContrast) {
        permanentContrast_ = true;
        contrastEnabled_ = true;
    }
}

template <bool kContrast>
void LiftSection<kContrast>::beginCall(bool contrastEnabled) {
    // A permanent contrast section ignores the per-call switch.
    if constexpr (kContrast) contrastEnabled_ = permanentContrast_ || contrastEnabled;
    liftCutoff = liftPeak = 0.0f;
}

template <bool kContrast>
void LiftSection<kContrast>::ProfileChannel::clear() {
    diffuserA.clear();
    diffuserB.clear();
    loop.clear();
    highPass1 = highPass2 = loopFilter = 0;
    for (float& s : phaser) s = 0;
    for (int k = 0; k < 3; ++k) spiralLow[k] = spiralHigh[k] = 0;
    surgePrevious = 0;
    // With surgePrimed false, the next Surge sample uses its own value as the previous clipper
    // input.
    surgePrimed = false;
}

template <bool kContrast>
void LiftSection<kContrast>::clearAscend() {
    for (auto& l : ascendLoop_) l.clear();
    for (auto& l : ascendDiffuser_) l.clear();
    for (int k = 0; k < 4; ++k) ascendDamping_[k] = 0;
    for (int ch = 0; ch < 2; ++ch) ascendHighPass1_[ch] = ascendHighPass2_[ch] = 0;
    riserPhase_ = noiseLow_ = noiseBand_ = 0;
    riserEnvelope_ = dsp::RampedValue{};
    riserTrigger_ = 0;
    riserHoldRemaining_ = 0;
    // Reseeding makes the noise sequence start over after each clear.
    noiseState_ = 0xA841C91Du;
    if constexpr (kContrast) ascendEnvelope_ = 0;
}

template <bool kContrast>
void LiftSection<kContrast>::clearBloom() {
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
void LiftSection<kContrast>::clearSlot(int slot) {
    ModeSlot& s = slots_[slot];
    s.channel[0].clear();
    s.channel[1].clear();
    s.lfoPhase = 0;
    // Ascend and Bloom keep state outside the slot's channels, so that state is cleared as well.
    if (slot == kAscend) clearAscend();
    if (slot == kBloom) clearBloom();
}

template <bool kContrast>
void LiftSection<kContrast>::clear() {
    for (int i = 0; i < 6; ++i) clearSlot(i);
}

template <bool kContrast>
void LiftSection<kContrast>::processLift(float* io, int c, float x, int currentMode, float power,
                                          const EngineRates& rates) {
    ModeSlot& current = slots_[currentMode];
    // When no crossfade is running, only the current mode runs and its output is written straight
    // back. liftPeak keeps the largest value seen since beginCall().
    if (!current.gain.running()) {
        const LiftResult r = processLiftProfile(currentMode, io, c, x, power, rates);
        io[0] = r.out[0];
        io[1] = r.out[1];
        liftCutoff = r.cutoff;
        liftPeak = std::max(liftPeak, r.peak);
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
        const LiftResult r = processLiftProfile(i, io, c, x, power, rates);
        // With one channel, out[1] stays 0.
        for (int ch = 0; ch < c; ++ch) out[ch] += g * r.out[ch];
        cutoff += g * r.cutoff;
        peak += g * r.peak;
    }
    // The outputs are written only after the loop, because every slot reads io as its input.
    // Writing inside the loop would feed one slot's output into the next slot.
    io[0] = out[0];
    io[1] = out[1];
    liftCutoff = cutoff;
    liftPeak = std::max(peak, liftPeak);
}

template <bool kContrast>
LiftResult LiftSection<kContrast>::processLiftProfile(int p, const float* input, int c, float x, float power,
                                                      const EngineRates& rates) {
    // The other four profiles take their constants from row p of liftSpecs.
    if (p == kAscend) return processAscend(input, c, x, rates);
    if (p == kBloom) return processBloom(input, c, x, power, rates);
    const LiftSpec& S = liftSpecs[static_cast<std::size_t>(p)];
    (void)power;
    ModeSlot& slot = slots_[p];
    const float x2 = x * x;
    LiftResult result;
    // Surge scales the cutoff with x squared and the others with x cubed. For the first row, range
    // 1460 at x = 0.5 gives 1460 x 0.125 + 32 = 214.5 Hz.
    result.cutoff = std::min(rates.frequencyCap, S.cutoffRange * (p == kSurge ? x2 : x2 * x) + 32.0f);

    SpiralEntry band[3] = {};
    if (p == kSpiral) {
        // The Spiral rate runs from 0.18 Hz at x = 0 to 0.75 Hz at x = 1. The phase advances even
        // when there are no channels, so the sweep keeps moving.
        slot.lfoPhase += (0.57f * x + 0.18f) * rates.inverseRate;
        if (slot.lfoPhase >= 1.0f) slot.lfoPhase -= 1.0f;
        // A section that is never switched out of contrast never reads its
        // Spiral band filters, so it need not run them.
        static constexpr float kBandOffset[3] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f};
        for (int k = 0; k < (permanentContrast_ ? 0 : 3); ++k) {
            float u = kBandOffset[k] + slot.lfoPhase;
            if (u >= 1.0f) u -= 1.0f;
            const float w = 256.0f * u;
            // Capping j at 255 keeps j + 1 within the 257 points. For example, u = 0.5 gives w =
            // 128, j = 128 and t = 0.
            const int j = std::min(dsp::floorNonNegative(w), 255);
            const float t = w - static_cast<float>(j);
            const SpiralEntry& e0 = rates.spiralTable[static_cast<std::size_t>(j)];
            const SpiralEntry& e1 = rates.spiralTable[static_cast<std::size_t>(j) + 1];
            band[k] = {dsp::lerpOfTableValues(e0.lowerCoefficient, e1.lowerCoefficient, t),
                       dsp::lerpOfTableValues(e0.upperCoefficient, e1.upperCoefficient, t),
                       dsp::lerpOfTableValues(e0.weight, e1.weight, t)};
        }
    }
    // With no channels, only the cutoff meter and the Spiral phase are updated.
    if (c == 0) return result;

    const bool contrast = kContrast && contrastEnabled_;
    const bool network = !contrast || p == kAir;
    float tail[2] = {0.0f, 0.0f};
    // Each loop tail is read before the loop is written, so this sample sees the loop's previous
    // output.
    if (network)
        for (int ch = 0; ch < c; ++ch) tail[ch] = slot.channel[ch].loop.read();

    ProfileCoefficients& pc = profileCache_[p];
    // The cached values are recomputed only when x or the contrast switch changes.
    if (pc.x != x || pc.contrast != contrast) {
        pc.x = x;
        pc.contrast = contrast;
        pc.hp = rates.onePole(result.cutoff);
        pc.lp = rates.onePole(S.loopFilterBase - S.loopFilterSlope * x);
        pc.feedback = S.feedbackBase + S.feedbackSlope * x;
        // Contrast Air scales its wet level by x and every other case by x squared. At x = 0.5
        // that is 0.5 against 0.25 of wetLevel.
        pc.wet = S.wetLevel * ((contrast && p == kAir) ? x : x2);
        pc.dryKeep = 1.0f - S.dryDuck * x2;
        // The blend is 0 at x = 0, 0.75 at x = 0.5 and 1 at x = 1.
        pc.blend = (2.0f - x) * x;
        pc.root = std::sqrt(x);
    }
    const float hp = pc.hp, lp = pc.lp, feedback = pc.feedback, wet = pc.wet, dryKeep = pc.dryKeep, blend = pc.blend;

    // Contrast Spiral: a six-stage phaser swept by the Spiral phase.
    float phaserA = 0.0f;
    if (contrast && p == kSpiral) {
        phaserA = rates.phaserCoefficient(slot.lfoPhase);
    }

    for (int ch = 0; ch < c; ++ch) {
        ProfileChannel& s = slot.channel[ch];
        const float v = clamp32(input[ch]);
        // Two cascaded high-passes, each formed as the input minus a one-pole low-pass. f moves
        // from one stage to two as x rises.
        s.highPass1 += (v - s.highPass1) * hp;
        const float h1 = v - s.highPass1;
        s.highPass2 += (h1 - s.highPass2) * hp;
        float h2 = h1 - s.highPass2;
        float f = lerp(h1, h2, x);

        if (p == kSpiral) {
            float sum = 0.0f;
            for (int k = 0; k < (permanentContrast_ ? 0 : 3); ++k) {
                s.spiralLow[k] += (h1 - s.spiralLow[k]) * band[k].lowerCoefficient;
                s.spiralHigh[k] += (h1 - s.spiralHigh[k]) * band[k].upperCoefficient;
                sum += band[k].weight * (s.spiralHigh[k] - s.spiralLow[k]);
            }
            if (contrast) {
                float u = h1;
                // Each stage is a first-order allpass in transposed form with the shared
                // coefficient phaserA.
                for (float& state : s.phaser) {
                    const float y = phaserA * u + state;
                    state = u - phaserA * y;
                    u = y;
                }
                // Averaging h1 with the allpassed signal cuts notches. The result is blended in
                // from h2 by the square root of x.
                const float y = lerp(h2, 0.5f * (h1 + u), pc.root);
                // The level is trimmed by up to a quarter at x = 1.
                result.out[ch] = (1.0f - 0.25f * x2) * lerp(input[ch], y, blend);
                continue;
            }
            // The weighted band sum replaces more of f and h2 as x grows.
            f = lerp(f, 2.2f * sum, 0.76f * x);
            h2 = lerp(h2, 2.9f * sum, 0.65f * x2);
        } else if (p == kSurge) {
            const float G = 7.5f * x2 + 1.0f;
            // Right after a clear the previous input equals the current one, so the antiderivative
            // difference starts without a jump.
            const float previous = s.surgePrimed ? s.surgePrevious : h2;
            // The drive G runs from 1 at x = 0 to 8.5 at x = 1. Dividing the residual by G and
            // adding h2 gives the antialiased clip of the driven signal, scaled back to the
            // original level.
            const float r = antialiasedResidual(h2 * G, previous * G);
            s.surgePrimed = true;
            s.surgePrevious = h2;
            const float L = (2.2f * x2 + 1.0f) * (r / G + h2);
            h2 = lerp(h2, L, 0.7f * x2);
            if (contrast) {
                // Soft limiting above 0.8: an excess of 0.2 loses 0.04 / 0.4 = 0.1, so an input of
                // 1.0 comes out as 0.9.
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
        // Mono feeds its own tail back as the cross term.
        const int other = c == 2 ? 1 - ch : ch;
        // The loop filter low-passes a mix of this channel's tail and the other channel's tail.
        s.loopFilter += (S.loopSelf * tail[ch] + S.loopCross * tail[other] - s.loopFilter) * lp;
        s.loop.write(0.73f * b + feedback * s.loopFilter);
        const float q = wet * (S.wetDiffused * b + S.wetLoop * s.loopFilter);

        float o;
        float tailPeak;
        if (contrast) {  // Air, pushed harder
            const float q2 = 2.4f * q;
            // Contrast Air lowers the dry path by up to 78 percent plus the duck, and raises the
            // wet path 2.4 times.
            o = lerp(input[ch], h2, blend) * (1.0f - 0.78f * x) * (1.0f - S.dryDuck * x2) + q2;
            tailPeak = std::fabs(q2);
        } else {
            o = lerp(input[ch], h2, blend) * dryKeep + q;
            tailPeak = std::fabs(q);
        }
        // Only the kAir and kSurge profiles pass through the limiter here.
        if (p == kAir || p == kSurge) o = liftLimiter(o, x2);
        result.out[ch] = o;
        // The peak meter measures the wet part only.
        result.peak = std::max(result.peak, tailPeak);
    }
    return result;
}

template <bool kContrast>
void LiftSection<kContrast>::feedbackNetwork(dsp::DelayLine* lines, float* d, float damping, float feedback,
                                            const float* injection) {
    // Each line's output is smoothed by its own one-pole damping state before the feedback mix.
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float t = lines[k].read();
        d[k] += (t - d[k]) * damping;
        sum += d[k];
    }
    // Subtracting half the sum of four lines is a Householder reflection, which preserves energy,
    // so `feedback` alone sets the decay. All four reads happen before any write.
    for (int k = 0; k < 4; ++k) lines[k].write((d[k] - sum / 2.0f) * feedback + injection[k]);
}

template <bool kContrast>
float LiftSection<kContrast>::nextNoise() {
    // A 32-bit xorshift with shifts 13, 17 and 5.
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 17;
    noiseState_ ^= noiseState_ << 5;
    // The top 24 bits scaled by 2^-23 give 0 to just under 2, so the result lies in -1 to just
    // under 1.
    return static_cast<float>(noiseState_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

template <bool kContrast>
const typename LiftSection<kContrast>::AscendCoefficients& LiftSection<kContrast>::ascendCoefficients(float x,
                                                                                               const EngineRates& rates) {
    AscendCoefficients& c = ascendCache_;
    // The cache is keyed on x only, which is why prepare() has to invalidate it when the rate
    // changes.
    if (c.x == x) return c;
    c.x = x;
    c.x2 = x * x;
    // At x = 1 the cutoff is 1500 + 465 + 32 = 1997 Hz.
    c.cutoff = std::min(rates.frequencyCap, 1500.0f * c.x2 * c.x2 * x + 465.0f * c.x2 + 32.0f);
    c.damping = rates.onePole(4900.0f * x + 2100.0f);
    c.feedback = 0.2f * x + 0.51f;
    c.hp = rates.onePole(c.cutoff);
    c.g = 0.21f * x + 0.48f;
    c.w = x * (0.56f * x + 0.22f);
    c.blend = (2.0f - x) * x;
    c.dryKeep = 1.0f - 0.18f * c.x2;
    // r is 0 up to x = 0.72 and reaches 1 at x = 1. For example, x = 0.86 gives r = 0.5.
    const float r = std::clamp((x - 0.72f) / 0.28f, 0.0f, 1.0f);
    c.r = r;
    c.riserAmount = smoothstep(r);
    // The pitch runs from 172 Hz at r = 0 to 774 Hz at r = 1. r = 0.5 gives 172 x 2.25 = 387 Hz,
    // turned into a phase step per sample.
    c.riserStep = std::min(0.22f * rates.frequencyCap, 172.0f * (1.0f + 1.5f * r + 2.0f * r * r)) * rates.inverseRate;
    c.noiseLowK = rates.onePole(1280.0f * r + 320.0f);
    c.noiseBandK = rates.onePole(4900.0f * r + 2300.0f);
    c.m = std::clamp((x - 0.48f) / 0.52f, 0.0f, 1.0f);
    c.burstLowK = rates.onePole(3000.0f * c.m + 500.0f);
    c.burstBandK = rates.onePole(4000.0f * c.m + 3500.0f);
    return c;
}

template <bool kContrast>
float LiftSection<kContrast>::ascendRiser(float x, const EngineRates& rates) {
    const AscendCoefficients& k = ascendCoefficients(x, rates);
    // Below the riser range everything is reset, so the next rise into the range starts a fresh
    // swell.
    if (k.r <= 0.0f) {
        riserHoldRemaining_ = 0;
        riserEnvelope_ = dsp::RampedValue{};
        riserTrigger_ = 0.0f;
        return 0.0f;
    }
    // Each rise of the amount by 0.005 or more (re)starts the swell and its
    // one-second hold; a falling amount only moves the trigger level down.
    if (riserTrigger_ == 0.0f || x >= riserTrigger_ + 0.005f) {
        riserTrigger_ = x;
        riserHoldRemaining_ = rates.riserHoldLength;
        riserEnvelope_.set(1.0f, rates.riserAttackLength);
    } else if (x <= riserTrigger_ - 0.005f) {
        riserTrigger_ = x;
    }
    // When the hold runs out, the swell is released. An envelope that never left zero is simply
    // stopped instead.
    if (riserHoldRemaining_ > 0) {
        --riserHoldRemaining_;
        if (riserHoldRemaining_ == 0 && riserEnvelope_.target != 0.0f) {
            if (riserEnvelope_.current == 0.0f) {
                riserEnvelope_.jump(0.0f);
                return 0.0f;
            }
            riserEnvelope_.set(0.0f, rates.riserReleaseLength);
        }
    }
    const float e = smoothstep(riserEnvelope_.advance());
    if (e <= 0.0f) return 0.0f;
    const float amp = e * k.riserAmount;

    // Three octaves of a tone rising from 172 Hz to 774 Hz, plus band noise.
    riserPhase_ += k.riserStep;
    if (riserPhase_ >= 1.0f) riserPhase_ -= 1.0f;
    const float s1 = rates.sine(riserPhase_);
    const float p2 = 2.0f * riserPhase_;
    // The second and third tones use twice and four times the phase, wrapped back into 0..1.
    const float s2 = rates.sine(p2 - static_cast<float>(dsp::floorNonNegative(p2)));
    const float p4 = 4.0f * riserPhase_;
    const float s3 = rates.sine(p4 - static_cast<float>(dsp::floorNonNegative(p4)));

    const float z = nextNoise();
    noiseLow_ += k.noiseLowK * (z - noiseLow_);
    // Subtracting the low-passed noise before a second low-pass leaves a band of noise.
    noiseBand_ += k.noiseBandK * (z - noiseLow_ - noiseBand_);
    return (0.092f * s1 + 0.045f * s2 + 0.022f * s3 + 0.095f * noiseBand_) * amp;
}

template <bool kContrast>
LiftResult LiftSection<kContrast>::processAscend(const float* input, int c, float x, const EngineRates& rates) {
    const AscendCoefficients& k = ascendCoefficients(x, rates);
    LiftResult result;
    result.cutoff = k.cutoff;

    float h;
    if (kContrast && contrastEnabled_) {
        // A noise burst that follows the input's envelope.
        float p = 0.0f;
        for (int ch = 0; ch < c; ++ch) p = std::max(p, std::fabs(input[ch]));
        // Follows the peak of the channels, using the attack coefficient while rising and the
        // release coefficient while falling.
        ascendEnvelope_ += (p - ascendEnvelope_) * (p > ascendEnvelope_ ? rates.attackCoefficient : rates.releaseCoefficient);
        const float z = nextNoise();
        noiseLow_ += k.burstLowK * (z - noiseLow_);
        noiseBand_ += k.burstBandK * (z - noiseLow_ - noiseBand_);
        // At m = 1 with the envelope capped at 0.7, the burst is 0.49 times the band noise.
        h = 0.7f * k.m * k.m * std::min(ascendEnvelope_, 0.7f) * noiseBand_;
    } else {
        h = ascendRiser(x, rates);
    }
    const float inject = 0.22f * h;

    float keep[2] = {0.0f, 0.0f}, F[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < c; ++ch) {
        const float v = clamp32(input[ch]);
        ascendHighPass1_[ch] += (v - ascendHighPass1_[ch]) * k.hp;
        const float a1 = v - ascendHighPass1_[ch];
        ascendHighPass2_[ch] += (a1 - ascendHighPass2_[ch]) * k.hp;
        keep[ch] = a1 - ascendHighPass2_[ch];
        // The injected signal goes into the diffuser together with the filtered input.
        F[ch] = ascendDiffuser_[ch].allpass(lerp(a1, keep[ch], x) * 0.47f + inject, k.g);
    }
    float mid = 0.0f, side = 0.0f;
    if (c == 2) {
        mid = (F[0] + F[1]) / 2.0f;
        side = (F[0] - F[1]) / 2.0f;
    } else if (c == 1) {
        mid = F[0];
    }
    // For stereo these are left, right, minus right and minus left. Mono sends its channel to the
    // first two lines and its negation to the other two.
    const float injection[4] = {mid + side, mid - side, side - mid, -mid - side};
    feedbackNetwork(ascendLoop_, ascendDamping_, k.damping, k.feedback, injection);
    // The network still advances before this early return, so its tails keep decaying.
    if (c == 0) return result;

    const float* d = ascendDamping_;
    // B is the mid of the four lines and D a difference that spreads the two channels apart.
    const float B = (d[0] + d[1] - d[2] - d[3]) * 0.25f;
    const float D = (d[0] - d[1] + d[2] - d[3]) * 0.19f;
    for (int ch = 0; ch < c; ++ch) {
        const float spread = c == 2 ? (ch == 0 ? D : -D) : 0.0f;
        const float H = (spread + B) * k.w + h;
        const float I = lerp(input[ch], keep[ch], k.blend) * k.dryKeep + H;
        result.out[ch] = liftLimiter(I, k.x2);
        result.peak = std::max(result.peak, std::fabs(H));
    }
    return result;
}

template <bool kContrast>
LiftResult LiftSection<kContrast>::processBloom(const float* input, int c, float x, float power,
                                                const EngineRates& rates) {
    BloomCoefficients& k = bloomCache_;
    const float p = power;
    // Unlike Ascend, this cache is also keyed on power, because the dry and wet gains depend on
    // it.
    if (k.x != x || k.p != p) {
        k.x = x;
        k.p = p;
        k.x2 = x * x;
        // m is 0 up to x = 0.48 and reaches 1 at x = 1. For example, x = 0.74 gives m = 0.5.
        k.m = std::clamp((x - 0.48f) / 0.52f, 0.0f, 1.0f);
        k.o = smoothstep(k.m);
        const float q = std::clamp((x - 0.64f) / 0.36f, 0.0f, 1.0f);
        k.B = smoothstep(q);
        k.cutoff = std::min(rates.frequencyCap, 1150.0f * k.x2 + 32.0f + 2500.0f * k.o * k.x2);
        k.damping = rates.onePole(5150.0f * x + 2900.0f);
        k.phaseStep = (1.4f * k.m + 0.4f) * rates.inverseRate;
        k.feedback = 0.33f * x + 0.53f;
        k.hp = rates.onePole(k.cutoff);
        k.low = rates.onePole(210.0f * k.x2 + 90.0f);
        k.preFeedback = 0.29f * k.o + 0.12f;
        k.dryGain = (1.0f - 0.18f * x - 0.51f * k.o) * (1.0f - 0.4f * k.B);
        k.dryPower = 1.0f - 0.6f * p * k.B;
        k.blend = (2.0f - x) * x;
        k.outCoefficient = rates.onePole(520.0f * k.B + 430.0f * k.x2 + 90.0f);
        k.wetGain = (1.0f - 0.35f * p * k.B) * (1.0f - 0.21f * k.B);
        k.level = (1.32f * x + 0.68f) * x;
        k.preLevel = 0.62f * k.o;
    }
    LiftResult result;
    result.cutoff = k.cutoff;
    bloomPhase_ += k.phaseStep;
    if (bloomPhase_ >= 1.0f) bloomPhase_ -= 1.0f;

    float dry[2] = {0.0f, 0.0f}, pd[2] = {0.0f, 0.0f}, diff[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < c; ++ch) {
        const float v = clamp32(input[ch]);
        bloomHighPass1_[ch] += (v - bloomHighPass1_[ch]) * k.hp;
        const float a1 = v - bloomHighPass1_[ch];
        bloomHighPass2_[ch] += (a1 - bloomHighPass2_[ch]) * k.hp;
        const float a2 = a1 - bloomHighPass2_[ch];
        dry[ch] = k.dryPower * k.dryGain * lerp(v, a2, k.blend);
        bloomLow_[ch] += (v - bloomLow_[ch]) * k.low;
        // The input minus a low-pass tuned from 90 Hz to 300 Hz, then the same high-pass, forms
        // what the pre-delay receives.
        const float j = v - bloomLow_[ch];
        bloomLowHigh_[ch] += (j - bloomLowHigh_[ch]) * k.hp;
        const float j2 = j - bloomLowHigh_[ch];
        // Long pre-delay with its own feedback, then two allpass diffusers.
        const float pre = bloomPredelay_[ch].read();
        bloomPredelay_[ch].write(j2 + k.preFeedback * pre);
        pd[ch] = pre;
        // The pre-delay's output is mixed into the diffusers in proportion to o.
        const float u1 = bloomDiffuser1_[ch].allpass(j + 0.47f * k.o * pre, 0.64f);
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
    feedbackNetwork(bloomLoop_, bloomDamping_, k.damping, k.feedback, injection);
    if (c == 0) return result;

    // Mid of the network plus a slowly modulated stereo width.
    const float* d = bloomDamping_;
    const float W = (d[0] + d[1] - d[2] - d[3]) * 0.25f;
    // 1 - 4|phase - 0.5| is a triangle between -1 and 1, so the stereo width swings around its
    // base as bloomPhase_ turns.
    const float e = c == 2 ? (((1.0f - 4.0f * std::fabs(bloomPhase_ - 0.5f)) * 0.065f + 0.09f) * k.o + 0.18f) *
                                 (d[0] - d[1] + d[2] - d[3])
                           : 0.0f;
    for (int ch = 0; ch < c; ++ch) {
        const float L = ((ch == 0 ? e : -e) + W) * k.level + pd[ch] * k.preLevel;
        bloomOutLow_[ch] += (L - bloomOutLow_[ch]) * k.outCoefficient;
        const float L1 = L - bloomOutLow_[ch];
        bloomOutHigh_[ch] += (L1 - bloomOutHigh_[ch]) * k.outCoefficient;
        // Two cascaded high-passes thin the wet signal. The second one is blended in by up to 75
        // percent as B rises.
        const float L2 = lerp(L1, L1 - bloomOutHigh_[ch], 0.75f * k.B);
        const float M = dry[ch] + L2 * k.wetGain;
        result.out[ch] = liftLimiter(M, k.x2);
        // As with the other modes, the peak meter tracks the wet part only.
        result.peak = std::max(result.peak, std::fabs(L2 * k.wetGain));
    }
    return result;
}

template class LiftSection<false>;
template class LiftSection<true>;

}  // namespace detail
}  // namespace vask::bronek060
