/*
 * Runs a per-sample stereo effect with a pitch mode and three segment modes (stutter, reverse,
 * tape), all reading a history line of past input and mixed against the dry signal. process()
 * smooths mix, window and pitch ratio with one-poles and crossfades when the mode changes. With
 * dry alignment on, it sends every mode through the formant shifter and delays the dry signal and
 * the mix by the same latency. processDelayBlock() covers blocks where that aligned pitch path
 * only delays its input, and returns false otherwise so the caller uses process(). prepare() sizes
 * the lines and calls reset(), and must run first.
 */
#include "orblen/dsp/time_pitch_module.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vask::orblen {

namespace {

// Every sample of in[0..n) finite (x - x is NaN exactly for inf and NaN).
bool allFinite(const Stereo* in, int n) {
    // x - x is 0 for finite x and NaN otherwise, and the unordered compare flags NaN; each load
    // reads two Stereo pairs as four floats.
    __m128 bad = _mm_setzero_ps();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128 x = _mm_loadu_ps(&in[i].left);
        const __m128 d = _mm_sub_ps(x, x);
        bad = _mm_or_ps(bad, _mm_cmpunord_ps(d, d));
    }
    bool ok = _mm_movemask_ps(bad) == 0;
    for (; i < n; ++i) ok = ok && std::isfinite(in[i].left) && std::isfinite(in[i].right);
    return ok;
}

}  // namespace

void TimePitchModule::prepare(double sampleRate) {
    const auto latency = static_cast<std::size_t>(latencyForRate(sampleRate));
    dryLine_.allocate(latency);
    mixLine_.allocate(latency);
    sampleRate_ = sampleRate;
    // One-pole coefficient for a 15 ms time constant, about 1/720 at 48 kHz.
    smoothing_ = static_cast<float>(1.0 - std::exp(-1000.0 / (15.0 * sampleRate)));
    // The mode crossfade is 15 ms rounded up: 720 samples at 48 kHz.
    fadeStep_ = static_cast<float>(1.0 / std::ceil(0.015 * sampleRate));
    // History holds 5 seconds plus two samples, at least two: 240002 at 48 kHz.
    history_.allocate(static_cast<std::size_t>(std::max(2.0, std::ceil(5000.0 * 0.001 * sampleRate) + 2.0)));
    shifter_.prepare(sampleRate);
    reset();
}

void TimePitchModule::reset() {
    history_.clear();
    dryLine_.clear();
    mixLine_.clear();
    shifter_.reset(false);
    pitchPhase_ = 0.25f;
    // -1 makes the next process() take mode, ratio, mix and window at once, with no glide.
    mode_ = -1;
    fadeProgress_ = 1.0f;
    counter_ = 0;
    readers_ = {};
    finiteRun_ = std::numeric_limits<int>::max();  // the lines hold silence
    mixRun_ = 0;
}

void TimePitchModule::noteMixWrites(float mix, int n) {
    const std::size_t size = mixLine_.size();
    // memcmp compares bits, so a run continues only on the identical value; the count is capped at
    // the line size, meaning the last size writes were all this value.
    if (mixRun_ > 0 && std::memcmp(&mix, &mixRunValue_, sizeof mix) == 0) {
        mixRun_ = std::min(size, mixRun_ + static_cast<std::size_t>(n));
    } else {
        mixRunValue_ = mix;
        mixRun_ = std::min(size, static_cast<std::size_t>(n));
    }
}

Stereo TimePitchModule::process(Stereo x, float mix, int mode, float windowMs, float shift, float formant) {
    // Counts consecutive finite inputs and saturates at the int maximum; onlyDelays() relies on
    // it.
    if (!(std::isfinite(x.left) && std::isfinite(x.right)))
        finiteRun_ = 0;
    else if (finiteRun_ < std::numeric_limits<int>::max())
        ++finiteRun_;
    const int m = std::clamp(mode, 0, 3);
    // The target ratio is refreshed only on every 16th call, starting with the first; the ±12
    // semitone clamp bounds it to 0.5 to 2.
    if (counter_ % 16 == 0) targetRatio_ = std::exp2(clampf(shift, -12.0f, 12.0f) / 12.0f);
    ++counter_;
    const float w = clampf(windowMs, 20.0f, 1000.0f);
    const float mx = clampf(mix, 0.0f, 1.0f);

    if (mode_ == -1) {
        mode_ = m;
        ratio_ = targetRatio_;
        mix_ = mx;
        window_ = w;
    } else if (m != mode_ && fadeProgress_ >= 1.0f) {
        previousMode_ = mode_;
        mode_ = m;
        fadeProgress_ = 0.0f;
        if (m != kPitch) readers_[m - 1] = {};
    }
    mix_ += (mx - mix_) * smoothing_;
    window_ += (w - window_) * smoothing_;
    ratio_ += (targetRatio_ - ratio_) * smoothing_;

    const float windowSamples = static_cast<float>(sampleRate_ * 0.001) * window_;
    Stereo wet = read(mode_, x, windowSamples);
    if (mode_ == kPitch && !alignDry_) wet = shifter_.process(wet, formant);

    if (fadeProgress_ < 1.0f) {
        Stereo old = read(previousMode_, x, windowSamples);
        if (previousMode_ == kPitch && !alignDry_) old = shifter_.process(old, formant);
        wet = old + (wet - old) * smoothStep(fadeProgress_);
        fadeProgress_ = std::min(1.0f, fadeProgress_ + fadeStep_);
        // Leaving pitch in the unaligned path clears the shifter, so the next use of pitch starts
        // it from reset state.
        if (fadeProgress_ >= 1.0f && previousMode_ == kPitch && !alignDry_) shifter_.reset(false);
    }
    // Written after the reads, so the taps of this call see only earlier inputs.
    history_.write(x);

    if (alignDry_) {
        // Every mode goes through the shifter here, with formant 0 outside pitch, so all modes
        // share its latency. The dry and mix lines are read one line length back before writing,
        // giving the same delay: at 48 kHz an impulse at 100 leaves at 1380.
        wet = shifter_.process(wet, mode_ == kPitch ? formant : 0.0f);
        const float mixOld = mixLine_.ago(mixLine_.size()).left;
        const Stereo dryOld = dryLine_.ago(dryLine_.size());
        mixLine_.write({mix_, 0.0f});
        noteMixWrites(mix_, 1);
        dryLine_.write(x);
        return dryOld + (wet - dryOld) * mixOld;
    }
    return x + (wet - x) * mix_;
}

bool TimePitchModule::onlyDelays(const Stereo* in, int n, float mix, int mode, float windowMs, float shift,
                                 float formant) const {
    if (!alignDry_ || mode_ != kPitch || std::clamp(mode, 0, 3) != kPitch || !(fadeProgress_ >= 1.0f)) return false;
    // The ratio stays: its target is the one the refresh would compute, and
    // ratio, mix and window are where their one-poles stand still.
    const float target = std::exp2(clampf(shift, -12.0f, 12.0f) / 12.0f);
    const float mx = clampf(mix, 0.0f, 1.0f);  // (as process() clamps)
    const float w = clampf(windowMs, 20.0f, 1000.0f);  // (as process() clamps)
    // Each one-pole update would leave its value unchanged in float arithmetic, so skipping the
    // per-sample updates changes nothing.
    if (!(targetRatio_ == target) || !(ratio_ + (targetRatio_ - ratio_) * smoothing_ == ratio_) ||
        !(mix_ + (mx - mix_) * smoothing_ == mix_) || !(window_ + (w - window_) * smoothing_ == window_))
        return false;
    // "Pitch" at this ratio passes its input; the shifter passes it too.
    if (!(clampf(std::abs(1.0f - ratio_) / 0.02f, 0.0f, 1.0f) < 1e-4f) || !shifter_.passesDry(formant)) return false;
    // Every pair that reaches the output (the last latency's inputs) is finite.
    if (finiteRun_ < latencySamples()) return false;
    return allFinite(in, n);
}

bool TimePitchModule::processDelayBlock(const Stereo* in, Stereo* out, int n, float mix, int mode, float windowMs,
                                        float shift, float formant) {
    if (!onlyDelays(in, n, mix, mode, windowMs, shift, formant)) return false;
    // Per sample process() would: write the input into the history, pass it
    // through the shifter's dry line (wet), and mix the dry line's and the
    // mix line's values of one latency ago.
    constexpr int kPart = 64;
    Stereo wet[kPart], dry[kPart], mixes[kPart];
    for (int from = 0; from < n; from += kPart) {
        const int k = std::min(kPart, n - from);
        const Stereo* x = in + from;
        history_.writeBlock(x, k);
        shifter_.passDryBlock(x, wet, k);
        // A line that holds one mix value only reads it and keeps it.
        const bool mixHeld = mixRun_ >= mixLine_.size() && mixLine_.filled() == mixLine_.size() &&
                             std::memcmp(&mix_, &mixRunValue_, sizeof mix_) == 0;
        if (mixHeld) {
            mixLine_.advance(k);
        } else {
            for (int i = 0; i < k; ++i) mixes[i] = {mix_, 0.0f};
            mixLine_.delayBlock(mixes, mixes, k);
        }
        noteMixWrites(mix_, k);
        dryLine_.delayBlock(x, dry, k);
        if (out == nullptr) continue;
        if (mixHeld) {
            const float m = mix_;
            for (int i = 0; i < k; ++i) out[from + i] = dry[i] + (wet[i] - dry[i]) * m;
        } else {
            for (int i = 0; i < k; ++i) out[from + i] = dry[i] + (wet[i] - dry[i]) * mixes[i].left;
        }
    }
    // Keeps the 16-call ratio refresh in the same phase it would have with per-sample calls.
    counter_ += static_cast<std::uint32_t>(n);
    finiteRun_ = finiteRun_ > std::numeric_limits<int>::max() - n ? std::numeric_limits<int>::max() : finiteRun_ + n;
    return true;
}

Stereo TimePitchModule::read(int mode, Stereo x, float windowSamples) {
    if (mode == kPitch) return readPitch(x, windowSamples);
    return readSegment(mode, x, windowSamples);
}

Stereo TimePitchModule::readSegment(int mode, Stereo x, float windowSamples) {
    SegmentReader& r = readers_[mode - 1];
    const int repeats = mode == kStutter ? 4 : 1;
    // A new segment starts when none exists or the current one has played length times repeats
    // samples.
    if (r.length == 0 || r.count >= r.length * repeats) {
        const int length = std::max(1, static_cast<int>(windowSamples));
        // Until a full window of history exists, the input passes unchanged and the reader stays
        // unstarted.
        if (history_.filled() < static_cast<std::size_t>(length)) return x;
        r.firstSegment = r.length == 0;
        r.length = length;
        r.position = 0;
        r.count = 0;
    }
    const int length = r.length;
    const float p = static_cast<float>(r.position);
    float q = p;
    if (mode == kReverse)
        q = static_cast<float>(length - 1) - p;
    else if (mode == kTape)
        q = (1.0f - 0.475f * p / static_cast<float>(length)) * ratio_ * p;
    // Offset back is length + count - q. For stutter, q is the position, so the offset stays
    // length on the first pass and 2*length on the second, replaying the same window. For reverse
    // the offset is count + 1 + position, which is 2p + 1 on the first pass.
    const Stereo tap = history_.read(static_cast<double>(length) + r.count - q);

    // Edge fade is 7 ms, at most 15 % of the segment and at least one sample: 336 samples for a
    // 7680-sample window at 48 kHz.
    const float o = std::max(1.0f, std::min(static_cast<float>(0.007 * sampleRate_), 0.15f * static_cast<float>(length)));
    const float u = clampf(std::min(static_cast<float>(length - 1) - p, p) / o, 0.0f, 1.0f);
    const Stereo base = r.firstSegment && static_cast<float>(r.count) < o ? x : Stereo{};
    r.position = (r.position + 1) % length;
    ++r.count;
    return base + (tap - base) * smoothStep(u);
}

Stereo TimePitchModule::readPitch(Stereo x, float windowSamples) {
    const float d = 1.0f - ratio_;
    // The pitched blend grows with distance from unity and is full at 2 %, so ratio 1.0116 gives
    // 0.58. Below 1e-4, a ratio within 2e-6 of 1, the input passes exactly.
    const float g = clampf(std::abs(d) / 0.02f, 0.0f, 1.0f);
    if (g < 1e-4f) return x;
    pitchPhase_ += d / windowSamples;
    pitchPhase_ -= std::floor(pitchPhase_);
    // x - floor(x) can round to 1.0 for a tiny negative x; this keeps the phase in [0, 1).
    if (pitchPhase_ >= 1.0f) pitchPhase_ = 0.0f;
    const Stereo tap1 = history_.read(static_cast<double>(pitchPhase_) * windowSamples + 1.0);
    float other = pitchPhase_ + 0.5f;
    if (other >= 1.0f) other -= 1.0f;
    const Stereo tap2 = history_.read(static_cast<double>(other) * windowSamples + 1.0);
    // The two taps sit half a cycle apart. t is 1 when the first tap is mid-window and 0 at the
    // wrap point, where its delay jumps.
    const float t = smoothStep(1.0f - std::abs(2.0f * pitchPhase_ - 1.0f));
    const Stereo pitched = tap2 + (tap1 - tap2) * t;
    return x + (pitched - x) * g;
}

}  // namespace vask::orblen
