/*
 * Runs one segment of audio. It returns zero meters for a view with no frames, more than two
 * channels or a null channel, snaps every parameter onto its row's grid, and passes the buffer
 * through on bypass. Otherwise it ramps the contrast mix towards 0 or 1, picks the LIFT mode, and
 * works in blocks of at most kBlock frames. For each block the input is copied to scratch,
 * engines_.process writes the main result over the host buffer and the contrast result over the
 * copy, and crossfade blends the two. The meters blend main and contrast LIFT values by the mix
 * reached at the end.
 */
#include "bronek/engine/processor_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/denormals.h"

namespace vask::bronek060 {
namespace {

// The largest magnitude among the finite samples of the view. The maximum
// of a set does not depend on the order it is taken in, so four lanes at a
// time give the same result as one sample at a time.
float peakOf(const core::AudioView& view) {
    float peak = 0.0f;
    for (int ch = 0; ch < view.channels; ++ch) {
        const float* data = view.data[ch];
        std::int32_t i = 0;
#if defined(__SSE2__)
        // Clearing the sign bit gives |v| per lane; the four lanes are folded into peak once, and
        // the scalar loop then takes the remaining frames (all of them without SSE2).
        const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        __m128 lanes = _mm_setzero_ps();
        for (; i + 4 <= view.frames; i += 4) {
            const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(data + i), magnitudeBits);
            // NaN and infinity fail the comparison and count as 0.
            lanes = _mm_max_ps(lanes, _mm_and_ps(_mm_cmple_ps(magnitude, largest), magnitude));
        }
        alignas(16) float lane[4];
        _mm_store_ps(lane, lanes);
        for (float v : lane) peak = std::max(peak, v);
#endif
        for (; i < view.frames; ++i) {
            const float v = data[i];
            if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

// Plain value of a normalized value on its row's grid.
float plainOnGrid(int row, float n) {
    const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
    float v = std::clamp(r.min + (r.max - r.min) * std::clamp(n, 0.0f, 1.0f), r.min, r.max);
    // Rounds to the nearest step above min: with min 0, max 1, step 0.25 and n 0.6, 0.6 / 0.25 +
    // 0.5 = 2.9 floors to 2, giving 0.5; the last clamp catches a step that overshoots max.
    v = r.min + r.step * std::floor((v - r.min) / r.step + 0.5f);
    return std::clamp(v, r.min, r.max);
}

}  // namespace

bool ProcessorEngine::prepare(double sampleRate, int channels, const Values& normalized) {
    channels_ = std::clamp(channels, 1, 2);
    if (!engines_.prepare(sampleRate, channels_)) return false;
    // 50 ms in frames: 48000 Hz gives 2400. A NaN, infinite or non-positive rate gives 0, and the
    // mix then jumps instead of ramping.
    const double length = std::floor(0.05 * sampleRate);
    mixRampLength_ = (std::isfinite(sampleRate) && sampleRate > 0.0)
                         ? static_cast<std::int32_t>(std::min(length, 2147483647.0))
                         : 0;
    reset(normalized);
    return true;
}

void ProcessorEngine::reset(const Values& normalized) {
    engines_.reset();
    mix_.jump(normalized[kLiftContrast] >= 0.5f ? 1.0f : 0.0f);
    bypassed_ = false;
}

// Each frame: the mix ramp advances one step, and a value above 0 replaces
// the main output by lerp(main, contrast, value) on every channel. Four
// frames at a time with the four-lane interpolation (each lane the same
// arithmetic as one frame alone); a frame whose value is 0 keeps the main
// output untouched.
void ProcessorEngine::crossfade(const core::AudioView& mainView, const core::AudioView& contrastView) {
    const std::int32_t n = mainView.frames;
    std::int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        alignas(16) float value[4];
        for (float& v : value) v = mix_.advance();
        // advance runs for all four frames before this skip, so the ramp stays in step with the
        // frames even when nothing is written.
        if (value[0] <= 0.0f && value[1] <= 0.0f && value[2] <= 0.0f && value[3] <= 0.0f) continue;
        const __m128 t = _mm_load_ps(value);
        const __m128 fading = _mm_cmpgt_ps(t, _mm_setzero_ps());
        for (int ch = 0; ch < mainView.channels; ++ch) {
            const __m128 main = _mm_loadu_ps(mainView.data[ch] + i);
            const __m128 mixed = dsp::lerp4(main, _mm_loadu_ps(contrastView.data[ch] + i), t);
            // Lanes whose value is 0 or below keep the loaded main sample bit for bit, as the
            // scalar loop does by not writing.
            _mm_storeu_ps(mainView.data[ch] + i, _mm_or_ps(_mm_and_ps(fading, mixed), _mm_andnot_ps(fading, main)));
        }
    }
#endif
    for (; i < n; ++i) {
        const float value = mix_.advance();
        if (value > 0.0f)
            for (int ch = 0; ch < mainView.channels; ++ch)
                mainView.data[ch][i] = dsp::lerp(mainView.data[ch][i], contrastView.data[ch][i], value);
    }
}

SegmentMeters ProcessorEngine::process(const core::AudioView& view, const Values& normalized) {
    SegmentMeters meters;
    if (view.channels < 1 || view.channels > 2 || view.frames < 1) return meters;
    for (int ch = 0; ch < view.channels; ++ch)
        if (!view.data[ch]) return meters;
    const core::ScopedFlushDenormals flush;

    float plain[kParameterCount];
    for (int row = 0; row < kParameterCount; ++row)
        plain[row] = plainOnGrid(row, normalized[static_cast<std::size_t>(row)]);

    meters.inputPeak = peakOf(view);

    // Entering bypass resets once, so leaving it starts from cleared engines and a mix already at
    // the switch; the buffer is untouched, so the output peak equals the input peak.
    if (plain[kBypass] >= 0.5f) {
        if (!bypassed_) {
            reset(normalized);
            bypassed_ = true;
        }
        meters.outputPeak = meters.inputPeak;
        return meters;
    }
    bypassed_ = false;

    const float t = plain[kLiftContrast] >= 0.5f ? 1.0f : 0.0f;
    // A new target restarts the ramp from wherever the mix stands: from 0.25 towards 1 over 2400
    // frames the step is 0.75 / 2400 = 0.0003125.
    if (t != mix_.target) {
        if (mixRampLength_ > 0) {
            mix_.target = t;
            mix_.remaining = mixRampLength_;
            mix_.step = (t - mix_.current) / static_cast<float>(mixRampLength_);
        } else {
            mix_.jump(t);
        }
    }

    // Ascend overrides any profile; Bloom replaces only Classic, so profile 2 with Bloom on stays
    // Spiral.
    int mode = static_cast<int>(std::lroundf(plain[kLiftProfile]));
    if (plain[kLiftAscend] >= 0.5f)
        mode = kAscend;
    else if (mode == kClassic && plain[kLiftBloom] >= 0.5f)
        mode = kBloom;
    const float voicing = plain[kMassVoicing] >= 0.5f ? 1.0f : 0.0f;
    const bool power = plain[kPowerMode] >= 0.5f;

    // Only the first c channels are processed; after a mono prepare, a stereo view's second
    // channel passes unchanged, though both peak meters still read it.
    const int c = std::min(view.channels, channels_);
    for (std::int32_t offset = 0; offset < view.frames; offset += kBlock) {
        const std::int32_t n = std::min<std::int32_t>(kBlock, view.frames - offset);
        core::AudioView mainView, contrastView;
        mainView.channels = contrastView.channels = c;
        mainView.frames = contrastView.frames = n;
        for (int ch = 0; ch < c; ++ch) {
            // The copy gives the contrast LIFT the same input as the main one, whose result
            // overwrites the host buffer.
            std::memcpy(scratch_[static_cast<std::size_t>(ch)].data(), view.data[ch] + offset,
                        static_cast<std::size_t>(n) * sizeof(float));
            mainView.data[ch] = view.data[ch] + offset;
            contrastView.data[ch] = scratch_[static_cast<std::size_t>(ch)].data();
        }
        engines_.process(mainView, &contrastView, plain[kMass], plain[kLift], plain[kMassTone], plain[kMassDrive],
                         mode, voicing, power, true);
        crossfade(mainView, contrastView);
    }

    // w is the mix after the call's last frame, so mid-ramp meters blend the two LIFT sections in
    // the same proportion as the audio.
    const float w = mix_.current;
    meters.massReduction = dsp::lerp(engines_.massReduction(), engines_.massReduction(), w);
    meters.liftCutoff = dsp::lerp(engines_.mainLift.liftCutoff, engines_.contrastLift.liftCutoff, w);
    meters.liftPeak = dsp::lerp(engines_.mainLift.liftPeak, engines_.contrastLift.liftPeak, w);
    meters.outputPeak = peakOf(view);
    return meters;
}

}  // namespace vask::bronek060
