#include "tavro/processor/audio/finish_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/parameter_access.h"
#include "tavro/processor/params/settings_hash.h"

namespace tavro::vst3 {
namespace {

constexpr double kSmallestCeiling = 0x1p-8;
constexpr double kLargestHeadroom = 0x1p-12;
constexpr double kLargestInput = 1048576.0;
constexpr double kThresholdMargin = 0.9999990463256836;  // 1 - 2^-20
constexpr double kReleaseScale = 115.1292546497023;      // 50 ln 10
constexpr double kHighFrequencyReduction = 0.03949418161326923;  // 0.35 dB
constexpr double kBinomial8[9] = {1, -8, 28, -56, 70, -56, 28, -8, 1};
constexpr std::int64_t kNoBlock = std::numeric_limits<std::int64_t>::min();

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

int blockLengthFor(double rate) noexcept { return static_cast<int>(std::lround(rate * 64.0 / 48000.0)); }

double sanitizeInput(double x, std::uint32_t& flags) noexcept {
    if (!std::isfinite(x)) {
        flags |= kFinishSampleClamped;
        return 0.0;
    }
    if (x > kLargestInput || x < -kLargestInput) {
        flags |= kFinishSampleClamped;
        return std::clamp(x, -kLargestInput, kLargestInput);
    }
    return x;
}

double sanitizeSetting(double v, double fallback, double low, double high, std::uint32_t& flags) noexcept {
    if (!std::isfinite(v)) {
        flags |= kFinishSettingClamped;
        return fallback;
    }
    if (v < low || v > high) {
        flags |= kFinishSettingClamped;
        return std::clamp(v, low, high);
    }
    return v;
}

}  // namespace

std::uint32_t finishLimiterLatency(double sampleRate) noexcept {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return 0;
    return static_cast<std::uint32_t>(2 * blockLengthFor(sampleRate) + 126);
}

FinishSettings readFinishSettings(const params::ParameterValues& values) noexcept {
    using tavro::dsp::plainValue;
    FinishSettings s;
    s.ceilingGain = std::pow(10.0, plainValue(values, 930) * 0.05);
    s.releaseFactor = 20.0 / plainValue(values, 931);
    s.ditherChoice = static_cast<int>(std::trunc(plainValue(values, 932)));
    s.hash = params::settingsHash(values, params::hash_ids::kOutputLimiter);
    return s;
}

double finishHeadroom(int ditherChoice, bool floatOutput) noexcept {
    if (ditherChoice == 1) return 1.5 * 0x1p-15;
    if (ditherChoice == 2) return 1.5 * 0x1p-23;
    return floatOutput ? 0x1p-24 : 0.0;
}

FinishLimiter::FinishLimiter() noexcept { reset(); }

bool FinishLimiter::prepare(double sampleRate, int channels) noexcept {
    ready_ = false;
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return false;
    if (channels != 1 && channels != 2) return false;
    const int n = blockLengthFor(sampleRate);
    if (n < 11 || n > kMaxBlockLength) return false;
    blockLength_ = n;
    latency_ = static_cast<std::uint32_t>(2 * n + 126);
    ringLength_ = 2 * n + 127;
    stereo_ = channels == 2;
    for (int i = 0; i < n; ++i) weights_[i] = 0.5 - 0.5 * std::cos(std::numbers::pi * i / n);
    releaseCoefficient_ = n * kReleaseScale / sampleRate;
    if (!buildBs1770Detector(detectors_[0]) || !buildMeterDetector(detectors_[1]) ||
        !buildSincDetector(detectors_[2], sampleRate))
        return false;
    kernel_ = selectDetectorKernel();
    reset();
    ready_ = true;
    return true;
}

void FinishLimiter::reset() noexcept {
    std::fill(std::begin(clampedL_), std::end(clampedL_), 0.0);
    std::fill(std::begin(clampedR_), std::end(clampedR_), 0.0);
    std::fill(std::begin(shareAL_), std::end(shareAL_), 0.0);
    std::fill(std::begin(shareBL_), std::end(shareBL_), 0.0);
    std::fill(std::begin(shareAR_), std::end(shareAR_), 0.0);
    std::fill(std::begin(shareBR_), std::end(shareBR_), 0.0);
    std::fill(std::begin(dryL_), std::end(dryL_), 0.0);
    std::fill(std::begin(dryR_), std::end(dryR_), 0.0);
    std::fill(std::begin(ceilings_), std::end(ceilings_), kDefaultCeiling);
    std::fill(std::begin(releases_), std::end(releases_), kDefaultReleaseFactor);
    std::fill(std::begin(flags_), std::end(flags_), 0u);
    for (auto& g : gains_) g = {kNoBlock, 1.0, 1.0};
    headroomFront_ = headroomCount_ = 0;
    peakFront_ = peakCount_ = 0;
    counter_ = 0;
    lastComputedBlock_ = -1;
    previousGain_ = 1.0;
    initialCeiling_ = kDefaultCeiling;
}

int FinishLimiter::ringPosition(std::int64_t index) const noexcept {
    return static_cast<int>(floorMod(index, ringLength_));
}

FinishLimiter::GainRecord& FinishLimiter::gainRecord(std::int64_t block) noexcept {
    GainRecord& r = gains_[static_cast<std::uint64_t>(block) & (kGainRing - 1)];
    if (r.block < block) r = {block, 1.0, 1.0};
    return r;
}

void FinishLimiter::lowerRequired(std::int64_t firstBlock, std::int64_t lastBlock, double gain) noexcept {
    for (std::int64_t b = firstBlock; b <= lastBlock; ++b) {
        GainRecord& r = gainRecord(b);
        r.required = std::min(r.required, gain);
    }
}

double FinishLimiter::highFrequencyFactor(int position, double threshold) const noexcept {
    // position: ring position of J - 4; the two differences centre on J and J + 1
    double m = 0.0;
    for (int channel = 0; channel < (stereo_ ? 2 : 1); ++channel) {
        const double* x = (channel == 0 ? clampedL_ : clampedR_) + position;
        for (int offset = 0; offset < 2; ++offset) {
            double d = 0.0;
            for (int k = 0; k < 9; ++k) d += kBinomial8[k] * x[offset + k];
            m = std::max(m, std::fabs(d));
        }
    }
    const double amount = std::clamp((m / (threshold * 256.0) - 0.02) / 0.18, 0.0, 1.0);
    return 1.0 - kHighFrequencyReduction * amount;
}

void FinishLimiter::detect(const PeakDetector& d, std::int64_t j, double threshold, double headroomMax) noexcept {
    // No phase can pass `threshold` when even the sum of the absolute
    // coefficients times the window's largest sample stays below it.
    const double windowPeak = peakCount_ > 0 ? peakWindow_[peakFront_].peak : 0.0;
    if (screening_ && d.largestAbsSum * (windowPeak + headroomMax) * (1.0 + 0x1p-40) <= threshold) return;

    const std::int64_t first = j - d.before;
    const int start = ringPosition(first);
    const int firstSegment = blockLength_ - static_cast<int>(floorMod(first, blockLength_));
    double peaks[kMaxDetectorGroups * kDetectorLanes];
    kernel_(d, shareAL_ + start, shareBL_ + start, shareAR_ + start, shareBR_ + start, stereo_, firstSegment,
            blockLength_, peaks);

    double required = 1.0;
    const int centre = start + d.before;
    const double identityPeak =
        std::max(std::fabs(clampedL_[centre]), stereo_ ? std::fabs(clampedR_[centre]) : 0.0);
    const double identityAllowed = threshold - headroomMax;
    if (identityAllowed < identityPeak) required = identityAllowed / identityPeak;
    for (int p = 0; p < d.phases - 1; ++p) {
        const double allowed = threshold - headroomMax * d.absSum[p];
        if (allowed < peaks[p]) required = std::min(required, allowed / peaks[p]);
    }
    if (required < 1.0) lowerRequired(floorDiv(first, blockLength_), floorDiv(j + d.after, blockLength_) + 1, required);
}

FinishLimiterOutput FinishLimiter::process(const StereoFrame& frame, const FinishLimiterSettings& s) noexcept {
    FinishLimiterOutput out;
    if (!ready_) return out;

    std::uint32_t flags = 0;
    const double ceiling = sanitizeSetting(s.ceiling, kDefaultCeiling, kSmallestCeiling, 1.0, flags);
    const double release = sanitizeSetting(s.releaseFactor, kDefaultReleaseFactor, 0.0, 12.0, flags);
    const double headroom = sanitizeSetting(s.headroom, 0.0, 0.0, kLargestHeadroom, flags);
    const double inL = frame.left;
    const double inR = stereo_ ? frame.right : 0.0;
    const double xL = sanitizeInput(inL, flags);
    const double xR = stereo_ ? sanitizeInput(inR, flags) : 0.0;

    const std::int64_t i = counter_++;
    if (i == 0) initialCeiling_ = ceiling;
    const int pos = ringPosition(i);
    const double w = weights_[floorMod(i, blockLength_)];
    for (int copy : {pos, pos + ringLength_}) {
        clampedL_[copy] = xL;
        clampedR_[copy] = xR;
        shareAL_[copy] = (1.0 - w) * xL;
        shareBL_[copy] = w * xL;
        shareAR_[copy] = (1.0 - w) * xR;
        shareBR_[copy] = w * xR;
    }
    dryL_[pos] = inL;
    dryR_[pos] = inR;
    ceilings_[pos] = ceiling;
    releases_[pos] = release;
    flags_[pos] = flags;

    // the largest headroom of the last 128 samples
    while (headroomCount_ > 0 && headroomWindow_[headroomFront_].index < i - 127) {
        headroomFront_ = (headroomFront_ + 1) & 127;
        --headroomCount_;
    }
    if (headroom != 0.0) {
        while (headroomCount_ > 0 && headroomWindow_[(headroomFront_ + headroomCount_ - 1) & 127].headroom <= headroom)
            --headroomCount_;
        headroomWindow_[(headroomFront_ + headroomCount_) & 127] = {i, headroom};
        ++headroomCount_;
    }
    const double headroomMax = headroomCount_ > 0 ? headroomWindow_[headroomFront_].headroom : 0.0;

    // the largest sample of the last 128 (every detection window lies inside)
    const double peak = std::max(std::fabs(xL), std::fabs(xR));
    while (peakCount_ > 0 && peakWindow_[peakFront_].index < i - 127) {
        peakFront_ = (peakFront_ + 1) & 127;
        --peakCount_;
    }
    while (peakCount_ > 0 && peakWindow_[(peakFront_ + peakCount_ - 1) & 127].peak <= peak) --peakCount_;
    peakWindow_[(peakFront_ + peakCount_) & 127] = {i, peak};
    ++peakCount_;

    // detection 64 samples behind the newest
    const std::int64_t j = i - 64;
    const double ceilingJ = j >= 0 ? ceilings_[ringPosition(j)] : initialCeiling_;
    const double ceilingNext = j + 1 >= 0 ? ceilings_[ringPosition(j + 1)] : initialCeiling_;
    const double threshold = std::min(ceilingJ, ceilingNext) * kThresholdMargin;
    detect(detectors_[0], j, threshold, headroomMax);
    detect(detectors_[1], j, threshold, headroomMax);
    detect(detectors_[2], j, threshold * highFrequencyFactor(ringPosition(j - 4), threshold), headroomMax);

    const std::int64_t k = i - static_cast<std::int64_t>(latency_);
    if (k < 0) {
        out.ceiling = initialCeiling_;
        return out;
    }
    const std::int64_t block = k / blockLength_;
    for (std::int64_t b = lastComputedBlock_ + 1; b <= block + 1; ++b) {
        GainRecord& r = gainRecord(b);
        const double factor = releases_[ringPosition(b * blockLength_)];
        r.smoothed = std::min(previousGain_ * std::exp(factor * releaseCoefficient_), r.required);
        previousGain_ = r.smoothed;
        lastComputedBlock_ = b;
    }
    const double g0 = gains_[static_cast<std::uint64_t>(block) & (kGainRing - 1)].smoothed;
    const double g1 = gains_[static_cast<std::uint64_t>(block + 1) & (kGainRing - 1)].smoothed;
    const double g = g0 + (g1 - g0) * weights_[k % blockLength_];

    const int outPos = ringPosition(k);
    out.output.left = g == 1.0 ? clampedL_[outPos] : clampedL_[outPos] * g;
    out.output.right = g == 1.0 ? clampedR_[outPos] : clampedR_[outPos] * g;
    out.dry = {dryL_[outPos], dryR_[outPos]};
    out.gain = g;
    out.ceiling = ceilings_[outPos];
    out.releaseFactor = releases_[outPos];
    out.flags = flags_[outPos];
    out.valid = true;
    return out;
}

}  // namespace tavro::vst3
