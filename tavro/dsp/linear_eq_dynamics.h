#pragma once
// The dynamic bands of the linear-phase EQ ("EQ Linear Dynamics"): a short-
// time Fourier analysis with 75 % overlap (sine windows, size n from
// noiseFftSize, hop n/4). Each hop it measures a detector spectrum (the EQ's
// own input, or the side-chain key), computes a gain per band (or per bin in
// "Spectral" mode), applies it to a copy of the spectrum of the statically
// equalized signal, and overlap-adds the inverse transform of the difference
// to the static output, which it delays by n + n/4 so the correction lines
// up. Where no band acts the correction is exactly zero.
//
// One hop's work (6 forward transforms and the 24 bands) is spread over 30
// sample calls; only the call that ends a hop runs the inverse transforms.
// Audio thread only; nothing allocates after construction.
#include <atomic>
#include <cstdint>

#include "tavro/dsp/fft_plan.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

// The dynamic settings of one band.
struct EqBandSettings {
    std::int32_t mode = 0;   // 0 off, 1 dynamic (one gain), 2 spectral (one gain per bin)
    std::int32_t shape = 0;  // BandShape: 0 Bell, 1 Low Shelf, 2 High Shelf
    std::int32_t route = 0;  // BandRoute
    double frequency = 1000.0;
    double q = 0.70710678;
    double thresholdDb = -24.0;
    double rangeDb = -6.0;  // sign: direction (negative cuts above threshold); magnitude: limit
    double attackMs = 10.0;
    double releaseMs = 100.0;
    double keyLowCut = 0.0;   // Hz; 0 = no key filter
    double keyHighCut = 0.0;  // Hz; 0 = no key filter
    bool key = false;
    bool autoThreshold = false;

    // Every field compared; doubles with ==, so a NaN never compares equal.
    bool operator==(const EqBandSettings&) const = default;
};

// The settings of band `band` from the EQ's values (default when the band
// or its dynamics are off).
EqBandSettings readEqBandSettings(const ParameterValues& values, int band) noexcept;

inline constexpr std::size_t kDynamicsMaxSize = 4096;
inline constexpr std::size_t kDynamicsMaxBins = kDynamicsMaxSize / 2 + 1;
inline constexpr std::size_t kDynamicsMaxDelay = 5120;  // n + n/4 at n = 4096

// One band's state.
struct DynamicBandState {
    EqBandSettings settings;
    double shapeWeight[kDynamicsMaxBins];     // how much bin i belongs to the band
    double detectorWeight[kDynamicsMaxBins];  // the detector's weight of bin i
    double binGainDb[kDynamicsMaxBins];       // spectral mode gain state
    double binEnvelope[kDynamicsMaxBins];     // spectral mode auto-threshold envelope
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double thresholdLinear = 0.0;
    double gainDb = 0.0;    // dynamic mode gain state
    double envelope = 0.0;  // dynamic mode auto-threshold envelope
};

class LinearEqDynamics {
public:
    static constexpr int kBands = static_cast<int>(params::kBandCount);
    static constexpr int kWorkSteps = 30;

    LinearEqDynamics();

    // n = noiseFftSize(rate), hop n/4, windows; then reset. False for a rate
    // outside 8000..384000 Hz, channels other than 1 or 2, or a size the
    // plan refuses.
    bool prepare(double sampleRate, int channels) noexcept;
    void reset() noexcept;

    // The requested settings of every band from the values; a band whose
    // settings change bumps the settings generation and clears the meters.
    void updateSettings(const ParameterValues& values) noexcept;

    // One frame: the static output `wet` (delayed by n + n/4) plus the
    // correction; `reference` is the EQ's input aligned with `wet`.
    StereoFrame process(StereoFrame wet, StereoFrame reference, const KeyFrame& key) noexcept;

    // True at the start of a hop (the owner hands over new values there).
    bool atHopStart() const noexcept { return hopCounter_ == 0; }
    std::uint64_t size() const noexcept { return n_; }
    std::uint64_t hop() const noexcept { return hop_; }
    std::uint64_t latency() const noexcept { return wetDelayLength_; }

    // Telemetry (audio thread): per band the applied gain of largest
    // magnitude (linear) and the detector level; NaN = no value.
    const float* publishedGain() const noexcept { return publishedGain_; }
    const float* publishedLevel() const noexcept { return publishedLevel_; }
    // The gain spectrum (dB of modified over analysed power) and its bin
    // count: n/2 + 1 while valid, else 0.
    const float* gainSpectrum() const noexcept { return gainSpectrum_; }
    std::size_t gainSpectrumBins() const noexcept {
        return spectrumValid_.load(std::memory_order_acquire) ? static_cast<std::size_t>(n_ / 2 + 1) : 0;
    }
    const EqBandSettings& requestedSettings(int band) const noexcept { return requested_[band]; }
    const DynamicBandState& band(int index) const noexcept { return bands_[index]; }
    std::uint64_t settingsGeneration() const noexcept { return settingsGeneration_; }

private:
    struct Channels {
        alignas(64) double data[2][kDynamicsMaxSize];
    };

    void startHop() noexcept;
    void finishHop() noexcept;
    void captureFrames(Channels& ring, Channels& frames, int channelCount) noexcept;
    bool transformFrame(double* frame, std::uint64_t size) noexcept;
    void workStep(int step) noexcept;

    // The per-band dynamics computations.
    void configureBand(int b, const EqBandSettings& settings) noexcept;
    bool processBand(DynamicBandState& band, int b) noexcept;
    double gainStep(DynamicBandState& band, double level) noexcept;
    double detectorMagnitude(const DynamicBandState& band, std::size_t bin) const noexcept;
    void applyBinGain(std::size_t bin, double factor, std::int32_t route) noexcept;
    void clearMeters() noexcept;

    FftPlan<kDynamicsMaxSize> plan_;
    FftScratch<kDynamicsMaxSize> fftScratch_;
    StereoFrame wetDelay_[kDynamicsMaxDelay];
    std::uint64_t wetDelayLength_ = 0;
    std::uint64_t wetDelayWrite_ = 0;
    std::uint64_t wetDelayFill_ = 0;
    Channels referenceRing_, wetRing_, keyRing_;
    Channels referenceFrames_, wetFrames_, keyFrames_;
    Channels modifiedSpectra_;
    double window_[kDynamicsMaxSize] = {};
    StereoFrame overlapAdd_[kDynamicsMaxSize];
    DynamicBandState bands_[kBands];
    float publishedGain_[kBands];
    float publishedLevel_[kBands];
    float gainSpectrum_[kDynamicsMaxBins] = {};
    EqBandSettings requested_[kBands];
    EqBandSettings active_[kBands];
    float stagedGain_[kBands] = {};
    float stagedLevel_[kBands] = {};
    std::uint64_t snapshotGeneration_ = 0;
    int subStep_ = 0;
    int keyChannelsThisHop_ = 0;
    bool hopActive_ = false;
    bool anyInternal_ = false;
    bool anySpectral_ = false;
    bool correctionPending_ = false;
    std::uint64_t settingsGeneration_ = 0;
    std::uint64_t n_ = 0;
    std::uint64_t hop_ = 0;
    std::uint64_t mask_ = 0;
    std::uint64_t ringIndex_ = 0;
    std::uint64_t hopCounter_ = 0;
    std::uint64_t keyCount_ = 0;
    std::uint64_t warmup_ = 0;
    double sampleRate_ = 0.0;
    double autoThresholdCoefficient_ = 0.0;
    double windowNorm_ = 0.0;
    int channels_ = 0;
    int keyChannels_ = 0;
    std::atomic<bool> spectrumValid_{false};
};

}  // namespace tavro::dsp
