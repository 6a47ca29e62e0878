#pragma once
// Noise reduction by spectral subtraction against a learned noise profile.
// Overlapping frames (FFT size from the sample rate, hop of a quarter frame,
// sine window) get a gain per bin from the ratio of the profile's noise
// power to the frame's power, smoothed across frequency and time; the
// difference between the processed and the dry signal is resynthesized and
// added to the dry signal delayed by one FFT size, which is the stage's
// latency. The same object accumulates power spectra while the processor
// captures a profile. Audio thread only; every buffer is sized for the
// largest FFT (4096) at construction (about 430 kB: hold it on the heap).
#include <array>
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/fft_plan.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {

namespace noise_ids {
inline constexpr ParameterId kEnable = 976, kAmount = 977, kLimit = 978;
}

inline constexpr std::size_t kMaxNoiseFftSize = 4096;
inline constexpr std::size_t kMaxNoiseBins = kMaxNoiseFftSize / 2 + 1;  // 2049

// A learned noise profile: mean noise power per bin of the analysis FFT.
struct NoiseProfile {
    double sampleRate = 0.0;
    std::uint32_t fftSize = 0;
    std::uint32_t hop = 0;
    std::uint32_t binCount = 0;
    std::uint16_t channels = 0;
    std::array<double, kMaxNoiseBins> levels{};

    // The FFT size is the one of the rate (not 0), hop = size/4, bins =
    // size/2 + 1, 1 or 2 channels, rate not NaN.
    bool isConsistent() const noexcept;
    // Every level a non-negative finite number up to 4 (size 2^80)^2 (the
    // largest power a frame of clamped samples can have), and not all +0.
    bool levelsValid() const noexcept;
};

namespace detail {

class NoiseReduction {
public:
    NoiseReduction() noexcept;  // amount 1, limit 18 dB, not prepared (passes audio)

    // Reads "Noise Reduction Amount" and "Noise Reduction Limit" from values
    // and prepares for the rate's FFT size. False (nothing changes) when the
    // rate has no FFT size, channels is not 1 or 2, amount or limit is out of
    // range, or the settings carry a profile that is inconsistent or holds
    // invalid levels. A valid profile of this rate, size and channel count is
    // loaded; one of another rate or channel count is ignored.
    bool prepare(const ParameterValues& values, double sampleRate, int channels, int rampLength,
                 const RackStageSettings& settings) noexcept;
    // A parameter change: re-reads amount and limit (ignored unless prepared
    // and within 0..100 % and 0..48 dB), then updates the applied reduction.
    bool setParameters(const ParameterValues& values) noexcept;
    // Clears the signal state and ends a capture; the next N frames are dry.
    void reset() noexcept;
    // One frame; dryTap, when given, receives the delayed dry frame.
    StereoFrame process(StereoFrame frame, StereoFrame* dryTap = nullptr) noexcept;
    // Copies a profile's levels in (no checks: prepare checks) and resets the smoothed gains.
    void loadProfile(const NoiseProfile& profile) noexcept;
    // Applied-amount target: the amount while prepared with a profile, not
    // capturing and with a limit below 0 dB, else 0; ramped.
    void updateReduction() noexcept;
    // 1 - exp(-hop / (seconds fs)): a one-pole coefficient per hop.
    double timeCoefficient(double seconds) const noexcept;

    // Takes a learned profile when it passes the profile checks and was
    // made for this reducer's rate, FFT size and channel count (a profile
    // with other levels resets the smoothed gains); the applied amount
    // follows. False, nothing changed, while capturing or for any mismatch.
    bool loadMatchingProfile(const NoiseProfile& profile) noexcept;
    // Forgets the profile; the applied amount ramps to 0.
    void clearProfile() noexcept;

    // Profile capture (the processor's operations).
    bool startCapture() noexcept;
    void endCapture() noexcept;
    // The captured mean power as a profile: only while capturing, after
    // some energy and more than 7 frames; false otherwise or when the
    // result fails the profile checks.
    bool captureProfile(NoiseProfile& out) const noexcept;

    std::uint32_t fftSize() const noexcept { return size_; }
    std::uint32_t hop() const noexcept { return hop_; }
    std::size_t latency() const noexcept { return size_; }
    bool prepared() const noexcept { return prepared_; }
    bool profileLoaded() const noexcept { return profileLoaded_; }
    bool capturing() const noexcept { return capturing_; }
    bool warmedUp() const noexcept { return warmUp_ == 0; }
    // The node is reducing: prepared with a profile, not capturing, warmed up.
    bool reducing() const noexcept { return size_ != 0 && prepared_ && profileLoaded_ && !capturing_ && warmUp_ == 0; }
    std::uint32_t capturedFrames() const noexcept { return capturedFrames_; }
    double amount() const noexcept { return amount_; }
    double limitDb() const noexcept { return limitDb_; }
    double limitGain() const noexcept { return limitGain_; }
    float appliedAmount() const noexcept { return applied_.current; }
    float appliedTarget() const noexcept { return appliedTarget_; }
    // The smoothed gain of each bin 0..N/2 (1 = untouched).
    const double* binGains() const noexcept { return smoothed_; }
    double sampleRate() const noexcept { return sampleRate_; }
    int channels() const noexcept { return channels_; }

private:
    float reductionTarget() const noexcept;
    void processHop(bool apply) noexcept;
    void analyse(int channel) noexcept;

    FftPlan4096 plan_;
    FftScratch4096 scratch_;
    StereoFrame dry_[kMaxNoiseFftSize];
    std::size_t dryWrite_ = 0;
    std::size_t dryFill_ = 0;
    double ring_[2][kMaxNoiseFftSize];
    StereoFrame output_[kMaxNoiseFftSize];
    double spectra_[2][kMaxNoiseFftSize];
    double window_[kMaxNoiseFftSize];
    double profile_[kMaxNoiseBins];
    double capture_[kMaxNoiseBins];
    double raw_[kMaxNoiseBins];
    double smoothed_[kMaxNoiseBins];
    LinearRamp applied_;
    float appliedTarget_ = 0.0f;
    double amount_ = 1.0;
    double limitDb_ = 18.0;
    double limitGain_ = 1.0;
    std::uint32_t size_ = 0;
    std::uint32_t hop_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t hopCounter_ = 0;
    std::uint32_t warmUp_ = 0;
    std::uint32_t captureFill_ = 0;
    std::uint32_t capturedFrames_ = 0;
    int rampLength_ = 0;
    double sampleRate_ = 0.0;
    double riseCoefficient_ = 0.0;  // 5 ms: a gain rising back (less reduction)
    double fallCoefficient_ = 0.0;  // 24 ms: a gain falling (more reduction)
    int channels_ = 0;
    bool prepared_ = false;
    bool settingsValid_ = false;
    bool profileLoaded_ = false;
    bool capturing_ = false;
    bool energySeen_ = false;
};

}  // namespace detail
}  // namespace tavro::dsp
