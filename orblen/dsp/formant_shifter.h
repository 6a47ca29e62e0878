#pragma once
// Spectral formant shifter: moves the spectral envelope (a cepstrally
// smoothed log magnitude) of a stereo signal by up to 12 semitones while the
// fine structure stays. Frames of N samples with hop N/4 and a square-root
// Hann window; the FFT work of one hop is cut into 16 stages of hop/16
// slices, one slice per sample, so no sample carries a whole transform.
// The wet signal lags the input by N + N/4 samples.
#include <cstdint>
#include <vector>

#include "orblen/dsp/delay_lines.h"
#include "orblen/dsp/staged_fft.h"

namespace vask::orblen {

// Frame size for a sample rate: the smallest power of two from 256 whose
// 1.5-fold covers 23 ms, at most 4096 (1024 at 44.1/48 kHz).
int formantFrameSize(double sampleRate);
// The delay the shifter (and, in latency mode, the whole plug-in) adds:
// N + N/4 (1280 at 44.1/48 kHz).
int latencyForRate(double sampleRate);


class FormantShifter {
public:
    void setAlignDry(bool align) { alignDry_ = align; }
    bool alignDry() const { return alignDry_; }
    void prepare(double sampleRate);
    void reset(bool keepDry);
    Stereo process(Stereo input, float formantSemitones);

    int frameSize() const { return size_; }
    // process() returns its (delayed) dry input unchanged: idle and asked
    // for no shift.
    bool passesDry(float formantSemitones) const {
        return size_ > 0 && !active_ && !(std::abs(clampf(formantSemitones, -12.0f, 12.0f)) > 0.001f);
    }
    // n calls of process() that pass the dry input (passesDry() true).
    void passDryBlock(const Stereo* in, Stereo* out, int n);
    bool active() const { return active_; }
    float wet() const { return wet_; }

    // One slice of the spectral job (public for tests of the staging).
    void runStage(int step);

private:
    struct OutputSlot {
        Stereo pair;
        std::uint64_t generation = 0;
    };
    void fftPass(std::vector<Complex>& x, int slice, int slices, bool inverse) const;
    float envelopeFactor(int bin);

    bool alignDry_ = false;
    StereoDelayLine dryLine_;
    std::vector<Stereo> input_;
    std::vector<OutputSlot> output_;
    int writeIndex_ = 0, readIndex_ = 0, filled_ = 0;
    std::vector<float> window_, lifter_, power_, weight_;
    std::vector<std::uint32_t> bitReverse_;
    std::vector<Complex> left_, right_, work_, twiddles_;
    int size_ = 0, order_ = 0, hop_ = 0;

    int jobStep_ = 0, jobInput_ = 0, jobOutput_ = 0;
    float shiftRatio_ = 1.0f, peak_ = 0.0f, sumPower_ = 0.0f, sumShaped_ = 0.0f, gain_ = 0.0f;
    std::uint64_t generation_ = 1;
    float shift_ = 0.0f, smoothing_ = 1.0f, wet_ = 0.0f, wetStep_ = 1.0f;
    bool active_ = false;
};

}  // namespace vask::orblen
