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
    headroomWindow_.clear();
    peakWindow_.clear();
    counter_ = 0;
    writePosition_ = writePhase_ = outputPhase_ = 0;
    writeBlock_ = outputBlock_ = 0;
    lastComputedBlock_ = -1;
    previousGain_ = 1.0;
    previousDifference_[0] = previousDifference_[1] = 0.0;
    initialCeiling_ = kDefaultCeiling;
}

int FinishLimiter::positionBack(int back) const noexcept {
    const int p = writePosition_ - back;
    return p < 0 ? p + ringLength_ : p;
}

int FinishLimiter::phaseBack(int back) const noexcept {
    const int p = writePhase_ - back;
    if (p >= 0) return p;
    const int blocks = (blockLength_ - 1 - p) / blockLength_;
    return p + blocks * blockLength_;
}

std::int64_t FinishLimiter::blockBack(int back) const noexcept {
    const int p = writePhase_ - back;
    if (p >= 0) return writeBlock_;
    return writeBlock_ - (blockLength_ - 1 - p) / blockLength_;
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

double FinishLimiter::highFrequencyFactor(int position, double threshold) noexcept {
    // position: ring position of J - 3. The difference centred on J is the
    // one this limiter computed one sample ago (centred on that sample's
    // J + 1); only the one centred on J + 1 is new.
    double m = 0.0;
    for (int channel = 0; channel < (stereo_ ? 2 : 1); ++channel) {
        const double* x = (channel == 0 ? clampedL_ : clampedR_) + position;
        double d = 0.0;
        for (int k = 0; k < 9; ++k) d += kBinomial8[k] * x[k];
        m = std::max(m, std::max(std::fabs(previousDifference_[channel]), std::fabs(d)));
        previousDifference_[channel] = d;
    }
    const double amount = std::clamp((m / (threshold * 256.0) - 0.02) / 0.18, 0.0, 1.0);
    return 1.0 - kHighFrequencyReduction * amount;
}

void FinishLimiter::detect(const PeakDetector& d, double threshold, double headroomMax) noexcept {
    // No phase can pass `threshold` when even the sum of the absolute
    // coefficients times the window's largest sample stays below it.
    const double windowPeak = peakWindow_.maximum();
    if (screening_ && d.largestAbsSum * (windowPeak + headroomMax) * (1.0 + 0x1p-40) <= threshold) return;

    // the window runs from J - before to J + after, J = i - 64
    const int back = 64 + d.before;
    const int start = positionBack(back);
    const int firstSegment = blockLength_ - phaseBack(back);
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
    if (required < 1.0) lowerRequired(blockBack(back), blockBack(64 - d.after) + 1, required);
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
    if (i == 0) {
        initialCeiling_ = ceiling;
    } else {
        if (++writePosition_ == ringLength_) writePosition_ = 0;
        if (++writePhase_ == blockLength_) {
            writePhase_ = 0;
            ++writeBlock_;
        }
    }
    const int pos = writePosition_;
    const double w = weights_[writePhase_];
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

    headroomWindow_.expire(i - 127);
    if (headroom != 0.0) headroomWindow_.push(i, headroom);
    const double headroomMax = headroomWindow_.maximum();
    peakWindow_.expire(i - 127);
    peakWindow_.push(i, std::max(std::fabs(xL), std::fabs(xR)));

    // detection 64 samples behind the newest
    const double ceilingJ = i >= 64 ? ceilings_[positionBack(64)] : initialCeiling_;
    const double ceilingNext = i >= 63 ? ceilings_[positionBack(63)] : initialCeiling_;
    const double threshold = std::min(ceilingJ, ceilingNext) * kThresholdMargin;
    detect(detectors_[0], threshold, headroomMax);
    detect(detectors_[1], threshold, headroomMax);
    detect(detectors_[2], threshold * highFrequencyFactor(positionBack(64 + 3), threshold), headroomMax);

    // output position k = i - latency
    if (i < static_cast<std::int64_t>(latency_)) {
        out.ceiling = initialCeiling_;
        return out;
    }
    if (i > static_cast<std::int64_t>(latency_) && ++outputPhase_ == blockLength_) {
        outputPhase_ = 0;
        ++outputBlock_;
    }
    const std::int64_t block = outputBlock_;
    for (std::int64_t b = lastComputedBlock_ + 1; b <= block + 1; ++b) {
        GainRecord& r = gainRecord(b);
        const double factor = releases_[positionBack(static_cast<int>(i - b * blockLength_))];
        r.smoothed = std::min(previousGain_ * std::exp(factor * releaseCoefficient_), r.required);
        previousGain_ = r.smoothed;
        lastComputedBlock_ = b;
    }
    const double g0 = gains_[static_cast<std::uint64_t>(block) & (kGainRing - 1)].smoothed;
    const double g1 = gains_[static_cast<std::uint64_t>(block + 1) & (kGainRing - 1)].smoothed;
    const double g = g0 + (g1 - g0) * weights_[outputPhase_];

    const int outPos = writePosition_ + 1 == ringLength_ ? 0 : writePosition_ + 1;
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
