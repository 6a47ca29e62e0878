#pragma once
// The time/pitch kernel (module 10): four short-window effects on a
// 5-second input history - "Pitch" (two crossfading taps sweeping a window),
// "Stutter" (the window before a segment four times), "Reverse" (once
// backwards) and "Tape" (once, slowing to 5 % speed) - crossfaded over 15 ms
// on a mode change, followed by the formant shifter. With dry alignment on,
// the dry path and the mix are delayed by the shifter's latency so the
// module's output is a pure delay of N + N/4 samples plus the effect.
#include <array>
#include <cstdint>

#include "orblen/dsp/formant_shifter.h"

namespace vask::orblen {

class TimePitchModule {
public:
    enum Mode { kPitch = 0, kStutter = 1, kReverse = 2, kTape = 3 };

    void setAlignDry(bool align) {
        alignDry_ = align;
        shifter_.setAlignDry(align);
    }
    bool alignDry() const { return alignDry_; }
    void prepare(double sampleRate);
    void reset();
    Stereo process(Stereo input, float mix, int mode, float windowMs, float shiftSemitones, float formantSemitones);
    // n calls of process() with the same arguments, done at once, when the
    // module only delays its input: dry alignment on, "Pitch" at a ratio
    // that leaves the input dry, smoothed values settled, the formant
    // shifter idle, and every pair on the lines and in `in` finite (so is
    // every output). out[i] is then what the i-th call returns and the
    // module ends in the same state (out may be null when the outputs are
    // not needed). Returns false, doing nothing, when the module does more
    // than delay.
    bool processDelayBlock(const Stereo* in, Stereo* out, int n, float mix, int mode, float windowMs,
                           float shiftSemitones, float formantSemitones);

    int latencySamples() const { return static_cast<int>(dryLine_.size()); }
    const FormantShifter& shifter() const { return shifter_; }

private:
    struct SegmentReader {
        int length = 0;
        int position = 0;
        int count = 0;
        bool firstSegment = false;
    };
    Stereo read(int mode, Stereo x, float windowSamples);
    Stereo readSegment(int mode, Stereo x, float windowSamples);
    Stereo readPitch(Stereo x, float windowSamples);
    bool onlyDelays(const Stereo* in, int n, float mix, int mode, float windowMs, float shift, float formant) const;

    double sampleRate_ = 48000.0;
    float smoothing_ = 1.0f;
    float mix_ = 0.0f, window_ = 160.0f, ratio_ = 1.0f, targetRatio_ = 1.0f;
    float pitchPhase_ = 0.25f;
    float fadeProgress_ = 1.0f, fadeStep_ = 1.0f;
    int mode_ = -1, previousMode_ = 0;
    std::uint32_t counter_ = 0;
    std::array<SegmentReader, 3> readers_{};
    StereoDelayLine history_;
    FormantShifter shifter_;
    bool alignDry_ = false;
    StereoDelayLine dryLine_;
    StereoDelayLine mixLine_;
    void noteMixWrites(float mix, int n);
    // Inputs written since the last non-finite one (capped).
    int finiteRun_ = 0;
    // The newest writes to mixLine_ that were the same value (capped at its size).
    float mixRunValue_ = 0.0f;
    std::size_t mixRun_ = 0;
};

}  // namespace vask::orblen
