#include "tavro/dsp/noise_reduction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

namespace {

constexpr double kSpectralInputBound = 0x1p80;
constexpr double kPowerFloor = 0x1p-90;
constexpr double kSubtraction = 2.65;
constexpr std::uint32_t kMaxCapturedFrames = 8192;

// Non-finite as 0, finite limited to +-2^80.
double limitSample(double x) noexcept {
    if (!std::isfinite(x)) return 0.0;
    return std::clamp(x, -kSpectralInputBound, kSpectralInputBound);
}

bool amountAndLimitValid(double amount, double limitDb) noexcept {
    return amount >= 0.0 && amount <= 1.0 && limitDb >= 0.0 && limitDb <= 48.0;
}

}  // namespace

bool NoiseProfile::isConsistent() const noexcept {
    const std::uint32_t n = noiseFftSize(sampleRate);
    return n != 0 && n == fftSize && !std::isnan(sampleRate) && channels >= 1 && channels <= 2 &&
           hop == fftSize / 4 && binCount == fftSize / 2 + 1;
}

bool NoiseProfile::levelsValid() const noexcept {
    if (binCount == 0 || binCount > kMaxNoiseBins) return false;
    const double root = static_cast<double>(fftSize) * kSpectralInputBound;
    const auto bound = std::bit_cast<std::uint64_t>(4.0 * root * root);
    bool nonZero = false;
    for (std::uint32_t k = 0; k < binCount; ++k) {
        const auto bits = std::bit_cast<std::uint64_t>(levels[k]);
        if (bits > bound) return false;  // negative, NaN, infinite or too large
        nonZero = nonZero || bits != 0;
    }
    return nonZero;
}

namespace detail {

NoiseReduction::NoiseReduction() noexcept {
    std::memset(ring_, 0, sizeof ring_);
    std::memset(spectra_, 0, sizeof spectra_);
    std::memset(window_, 0, sizeof window_);
    std::memset(profile_, 0, sizeof profile_);
    std::memset(capture_, 0, sizeof capture_);
    std::memset(raw_, 0, sizeof raw_);
    std::fill(std::begin(smoothed_), std::end(smoothed_), 1.0);
}

double NoiseReduction::timeCoefficient(double seconds) const noexcept {
    return 1.0 - std::exp(-static_cast<double>(hop_) / (seconds * sampleRate_));
}

bool NoiseReduction::prepare(const ParameterValues& values, double sampleRate, int channels, int rampLength,
                             const RackStageSettings& settings) noexcept {
    const double amount = plainValue(values, noise_ids::kAmount) / 100.0;
    const double limitDb = plainValue(values, noise_ids::kLimit);
    const std::uint32_t n = noiseFftSize(sampleRate);
    if (n == 0 || n > kMaxNoiseFftSize || (channels != 1 && channels != 2) || !amountAndLimitValid(amount, limitDb) ||
        rampLength < 0)
        return false;
    const NoiseProfile* profile = settings.noiseProfile;
    if (profile != nullptr && (!profile->isConsistent() || !profile->levelsValid())) return false;
    if (!plan_.configure(n)) return false;

    if (sampleRate != sampleRate_ || channels != channels_) profileLoaded_ = false;
    size_ = n;
    hop_ = n / 4;
    mask_ = n - 1;
    limitDb_ = limitDb;
    amount_ = amount;
    channels_ = channels;
    rampLength_ = rampLength;
    prepared_ = true;
    settingsValid_ = true;
    sampleRate_ = sampleRate;
    limitGain_ = std::pow(10.0, -limitDb / 20.0);
    riseCoefficient_ = timeCoefficient(0.005);
    fallCoefficient_ = timeCoefficient(0.024);
    for (std::uint32_t i = 0; i < n; ++i)
        window_[i] = std::sin((static_cast<double>(i) + 0.5) * std::numbers::pi / static_cast<double>(n));
    reset();

    // A profile of this rate, size and channel count is taken; any other is ignored.
    if (profile != nullptr && !capturing_ && profile->sampleRate == sampleRate && profile->fftSize == n &&
        profile->hop == hop_ && profile->binCount == n / 2 + 1 && profile->channels == channels) {
        const bool differs =
            !profileLoaded_ || !std::equal(profile_, profile_ + profile->binCount, profile->levels.begin());
        if (differs) {
            loadProfile(*profile);
            updateReduction();
        }
        reset();
    }
    return true;
}

bool NoiseReduction::setParameters(const ParameterValues& values) noexcept {
    const double amount = plainValue(values, noise_ids::kAmount) / 100.0;
    const double limitDb = plainValue(values, noise_ids::kLimit);
    if (!prepared_ || !amountAndLimitValid(amount, limitDb)) return false;
    if (limitDb != limitDb_) limitGain_ = std::pow(10.0, -limitDb / 20.0);
    amount_ = amount;
    limitDb_ = limitDb;
    settingsValid_ = true;
    updateReduction();
    return true;
}

float NoiseReduction::reductionTarget() const noexcept {
    return prepared_ && profileLoaded_ && !capturing_ && limitGain_ < 1.0 ? static_cast<float>(amount_) : 0.0f;
}

void NoiseReduction::updateReduction() noexcept {
    appliedTarget_ = reductionTarget();
    applied_.setTarget(appliedTarget_, rampSamples(rampLength_));
}

void NoiseReduction::reset() noexcept {
    std::memset(ring_, 0, sizeof ring_);
    std::fill(std::begin(output_), std::end(output_), StereoFrame{});
    std::fill(std::begin(smoothed_), std::end(smoothed_), 1.0);
    dryWrite_ = dryFill_ = 0;
    warmUp_ = size_;
    hopCounter_ = position_ = 0;
    capturing_ = energySeen_ = false;
    capturedFrames_ = captureFill_ = 0;
    appliedTarget_ = reductionTarget();
    applied_.snap(appliedTarget_);
}

void NoiseReduction::loadProfile(const NoiseProfile& profile) noexcept {
    const std::size_t bins = std::min<std::size_t>(profile.binCount, kMaxNoiseBins);
    std::copy(profile.levels.begin(), profile.levels.begin() + static_cast<std::ptrdiff_t>(bins), profile_);
    std::fill(std::begin(smoothed_), std::end(smoothed_), 1.0);
    profileLoaded_ = true;
}

bool NoiseReduction::loadMatchingProfile(const NoiseProfile& profile) noexcept {
    if (capturing_ || !profile.isConsistent() || !profile.levelsValid()) return false;
    if (profile.sampleRate != sampleRate_ || profile.fftSize != size_ || profile.hop != hop_ ||
        profile.binCount != size_ / 2 + 1 || profile.channels != channels_)
        return false;
    if (!profileLoaded_ || !std::equal(profile_, profile_ + profile.binCount, profile.levels.begin()))
        loadProfile(profile);
    updateReduction();
    return true;
}

void NoiseReduction::clearProfile() noexcept {
    profileLoaded_ = false;
    updateReduction();
}

bool NoiseReduction::startCapture() noexcept {
    if (!prepared_ || size_ == 0 || capturing_) return false;
    std::fill(std::begin(capture_), std::end(capture_), 0.0);
    capturing_ = true;
    energySeen_ = false;
    capturedFrames_ = captureFill_ = 0;
    appliedTarget_ = 0.0f;
    applied_.setTarget(0.0f, rampSamples(rampLength_));
    return true;
}

void NoiseReduction::endCapture() noexcept {
    capturing_ = false;
    updateReduction();
}

bool NoiseReduction::captureProfile(NoiseProfile& out) const noexcept {
    if (!capturing_ || !energySeen_ || capturedFrames_ <= 7) return false;
    NoiseProfile p;
    p.sampleRate = sampleRate_;
    p.fftSize = size_;
    p.hop = hop_;
    p.binCount = size_ / 2 + 1;
    p.channels = static_cast<std::uint16_t>(channels_);
    for (std::uint32_t k = 0; k < p.binCount; ++k) p.levels[k] = capture_[k] / static_cast<double>(capturedFrames_);
    if (!p.isConsistent() || !p.levelsValid()) return false;
    out = p;
    return true;
}

void NoiseReduction::analyse(int channel) noexcept {
    double* x = spectra_[channel];
    const double* in = ring_[channel];
    for (std::uint32_t j = 0; j < size_; ++j) x[j] = in[(j + position_) & mask_] * window_[j];
    plan_.forwardReal(x, scratch_);
}

void NoiseReduction::processHop(bool apply) noexcept {
    const bool capture = capturing_ && captureFill_ == size_ && capturedFrames_ < kMaxCapturedFrames;
    if (!capture && !apply) return;
    for (int ch = 0; ch < channels_; ++ch) analyse(ch);
    const std::uint32_t half = size_ / 2;
    auto power = [&](int ch, std::uint32_t k) {
        const double* x = spectra_[ch];
        if (k == 0) return x[0] * x[0];
        if (k == half) return x[1] * x[1];
        return x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
    };
    for (std::uint32_t k = 0; k <= half; ++k) {
        const double p = channels_ == 2 ? (power(0, k) + power(1, k)) / 2.0 : power(0, k);
        if (capture) {
            capture_[k] += p;
            if (p > 0.0) energySeen_ = true;
        }
        if (apply) raw_[k] = std::max(limitGain_, 1.0 - kSubtraction * profile_[k] / std::max(p, kPowerFloor));
    }
    if (capture) ++capturedFrames_;
    if (!apply) return;

    // Smooth across frequency (a 3-tap kernel, ends repeated) and over time
    // (fast when the gain rises, slower when it falls).
    for (std::uint32_t k = 0; k <= half; ++k) {
        const double below = k == 0 ? raw_[k] : raw_[k - 1];
        const double above = k == half ? raw_[k] : raw_[k + 1];
        const double e = 0.75 * raw_[k] + 0.125 * (below + above);
        const double g = smoothed_[k];
        const double c = g <= e ? riseCoefficient_ : fallCoefficient_;
        smoothed_[k] = std::clamp(std::lerp(g, e, c), limitGain_, 1.0);
    }
    // Resynthesize (processed - dry) and overlap-add it.
    for (int ch = 0; ch < channels_; ++ch) {
        double* x = spectra_[ch];
        x[0] *= smoothed_[0] - 1.0;
        x[1] *= smoothed_[half] - 1.0;
        for (std::uint32_t k = 1; k < half; ++k) {
            const double d = smoothed_[k] - 1.0;
            x[2 * k] *= d;
            x[2 * k + 1] *= d;
        }
        plan_.inverseReal(x, scratch_);
        for (std::uint32_t j = 0; j < size_; ++j) {
            StereoFrame& o = output_[(j + position_) & mask_];
            (ch == 0 ? o.left : o.right) += 0.5 * window_[j] * x[j];
        }
    }
}

StereoFrame NoiseReduction::process(StereoFrame frame, StereoFrame* dryTap) noexcept {
    if (size_ == 0) return frame;
    const StereoFrame dry = dryFill_ >= size_ ? dry_[(dryWrite_ + kMaxNoiseFftSize - size_) % kMaxNoiseFftSize]
                                               : StereoFrame{};
    dry_[dryWrite_] = frame;
    dryWrite_ = (dryWrite_ + 1) % kMaxNoiseFftSize;
    if (dryFill_ < kMaxNoiseFftSize) ++dryFill_;
    if (dryTap != nullptr) *dryTap = dry;

    const StereoFrame o = output_[position_];
    output_[position_] = {};
    ring_[0][position_] = limitSample(frame.left);
    if (channels_ == 2) ring_[1][position_] = limitSample(frame.right);
    position_ = (position_ + 1) & mask_;
    if (capturing_ && captureFill_ < size_) ++captureFill_;

    const double t = applied_.advance();
    if (++hopCounter_ == hop_) {
        hopCounter_ = 0;
        processHop(profileLoaded_ && (t != 0.0 || appliedTarget_ != 0.0f));
    }

    if (warmUp_ > 0) {
        --warmUp_;
        return dry;
    }
    if (t == 0.0) return dry;
    StereoFrame out = dry;
    out.left = limitSample(dry.left) + o.left * t;
    if (channels_ == 2) out.right = limitSample(dry.right) + o.right * t;
    return out;
}

}  // namespace detail
}  // namespace tavro::dsp
