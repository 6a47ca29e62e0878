#include "tavro/dsp/multiband.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/numeric_bounds.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVRO_MULTIBAND_X86 1
#include <immintrin.h>
#endif

namespace tavro::dsp {

namespace {

using numeric::kLargestFloat;

bool within(double x, double lo, double hi) noexcept { return x >= lo && x <= hi; }

bool validSet(const MultibandThresholdSet& s) noexcept {
    return within(s.thresholdDb, -80.0, 0.0) && within(s.ratio, 1.0, 20.0) && static_cast<unsigned>(s.mode) <= 2u;
}

bool canAct(const MultibandThresholdSet& s, bool belowSet, double maxLift, double maxCut) noexcept {
    if (s.mode == 0 || s.ratio == 1.0) return false;
    // Compress lifts below and cuts above; Expand does the opposite.
    const bool lifts = (s.mode == 1) == belowSet;
    return lifts ? maxLift != 0.0 : maxCut != 0.0;
}

// acc += x * h on packed spectra of n doubles: elements 0 and 1 (DC and
// Nyquist) element-wise, every other pair as complex numbers.
void multiplyAccumulatePlain(double* acc, const double* x, const double* h, std::size_t n) noexcept {
    acc[0] += x[0] * h[0];
    acc[1] += x[1] * h[1];
    for (std::size_t k = 2; k < n; k += 2) {
        acc[k] += x[k] * h[k] - x[k + 1] * h[k + 1];
        acc[k + 1] += x[k] * h[k + 1] + x[k + 1] * h[k];
    }
}

#if TAVRO_MULTIBAND_X86
// The same two complex bins at a time, with separate multiplies and adds in
// the plain loop's order, so both give the same bits.
__attribute__((target("avx2"))) void multiplyAccumulateAvx2(double* acc, const double* x, const double* h,
                                                            std::size_t n) noexcept {
    acc[0] += x[0] * h[0];
    acc[1] += x[1] * h[1];
    std::size_t k = 2;
    for (; k + 4 <= n; k += 4) {
        const __m256d xv = _mm256_loadu_pd(x + k);  // xr0 xi0 xr1 xi1
        const __m256d hv = _mm256_loadu_pd(h + k);
        const __m256d real = _mm256_mul_pd(xv, _mm256_movedup_pd(hv));                          // xr hr, xi hr
        const __m256d cross = _mm256_mul_pd(_mm256_permute_pd(xv, 0x5), _mm256_permute_pd(hv, 0xF));  // xi hi, xr hi
        _mm256_storeu_pd(acc + k, _mm256_add_pd(_mm256_loadu_pd(acc + k), _mm256_addsub_pd(real, cross)));
    }
    for (; k < n; k += 2) {
        acc[k] += x[k] * h[k] - x[k + 1] * h[k + 1];
        acc[k + 1] += x[k] * h[k + 1] + x[k + 1] * h[k];
    }
}
#endif

void multiplyAccumulate(double* acc, const double* x, const double* h, std::size_t n) noexcept {
#if TAVRO_MULTIBAND_X86
    if (cpuFeatures().avx2) {
        multiplyAccumulateAvx2(acc, x, h, n);
        return;
    }
#endif
    multiplyAccumulatePlain(acc, x, h, n);
}

}  // namespace

bool MultibandSettings::isValid() const noexcept {
    for (const MultibandBandSettings& b : bands)
        if (!validSet(b.below) || !validSet(b.above)) return false;
    return within(amount, 0.0, 1.0) && within(attackMs, 0.0, 100.0) && within(releaseMs, 0.0, 1000.0) &&
           within(maxLiftDb, 0.0, 24.0) && within(maxCutDb, 0.0, 48.0);
}

MultibandSettings readMultibandSettings(const ParameterValues& values) noexcept {
    using namespace multiband_ids;
    MultibandSettings s;
    for (int b = 0; b < 3; ++b) {
        const ParameterId base = kBandBase + 8 * static_cast<ParameterId>(b);
        MultibandBandSettings& band = s.bands[b];
        band.below.mode = static_cast<int>(plainValue(values, base));
        band.below.thresholdDb = plainValue(values, base + 1);
        band.below.ratio = plainValue(values, base + 2);
        band.above.mode = static_cast<int>(plainValue(values, base + 3));
        band.above.thresholdDb = plainValue(values, base + 4);
        band.above.ratio = plainValue(values, base + 5);
    }
    s.amount = plainValue(values, kAmount) / 100.0;
    s.attackMs = plainValue(values, kAttack);
    s.releaseMs = plainValue(values, kRelease);
    s.maxLiftDb = plainValue(values, kMaxLift);
    s.maxCutDb = plainValue(values, kMaxCut);
    return s;
}

namespace detail {

// ---- one band ------------------------------------------------------------------------

void MultibandBand::refreshActive() noexcept {
    active = canAct(below, true, maxLiftDb, maxCutDb) || canAct(above, false, maxLiftDb, maxCutDb);
}

void MultibandBand::clearGain() noexcept {
    smoothedDb = 0.0;
    outputDb = 0.0;
    crossfadeStartDb = 0.0;
    crossfade.snap(1.0f);
    crossfading = false;
    needsSeeding = true;
}

double MultibandBand::gain(double left, double right, bool stereo, double a, double r) noexcept {
    if (!active && outputDb == 0.0) return 1.0;
    if (active) {
        const double level = std::fmin(framePeak(left, right, stereo), kLargestFloat);
        if (needsSeeding) {
            detector.setState(level);
            needsSeeding = false;
        }
        const double v = detector.step(static_cast<float>(level));
        const double l = 20.0 * std::log10(std::fmax(v, 1e-8));
        const bool useBelow = l < below.thresholdDb;
        const MultibandThresholdSet& set = useBelow ? below : above;
        double target = 0.0;
        if (set.mode != 0 && set.ratio != 1.0 && (useBelow || l > above.thresholdDb)) {
            const double over = l - set.thresholdDb;
            target = set.mode == 1 ? over * (1.0 / set.ratio - 1.0) : over * (set.ratio - 1.0);
            target = std::clamp(target, -maxCutDb, maxLiftDb);
            // A quiet band is lifted only from -105 dB up, fully from -85 dB.
            if (useBelow && target > 0.0) target *= std::clamp((l + 105.0) / 20.0, 0.0, 1.0);
        }
        const double previous = smoothedDb;
        const bool sameSign = previous == 0.0 || target == 0.0 || (previous > 0.0) == (target > 0.0);
        const double c = sameSign && std::fabs(target) > std::fabs(previous) ? a : r;
        smoothedDb = previous + (target - previous) * c;
        if (target == 0.0 && std::fabs(smoothedDb) < 1e-8) smoothedDb = 0.0;
    } else {
        smoothedDb = 0.0;
        needsSeeding = true;
    }
    outputDb = smoothedDb;
    if (crossfading) {
        const double c = crossfade.advance();
        outputDb = std::lerp(crossfadeStartDb, smoothedDb, c);
        if (c >= 1.0) crossfading = false;
    }
    return outputDb == 0.0 ? 1.0 : std::pow(10.0, outputDb / 20.0);
}

// ---- the stage ----------------------------------------------------------------------------

Multiband::Multiband() noexcept {
    for (auto& c : crossovers_)
        for (auto& p : c)
            for (double& v : p) v = 0.0;
    for (auto& slot : inputRing_)
        for (auto& ch : slot)
            for (double& v : ch) v = 0.0;
    for (auto& w : windows_)
        for (double& v : w) v = 0.0;
    for (auto& a : accumulator_)
        for (double& v : a) v = 0.0;
    for (auto& f : outputBlock_)
        for (double& v : f) v = 0.0;
    for (StereoFrame& f : dry_) f = {};
    amountRamp_.snap(1.0f);
    for (MultibandBand& b : bands_) {
        b.crossfade.snap(1.0f);
        b.maxLiftDb = settings_.maxLiftDb;
        b.maxCutDb = settings_.maxCutDb;
        b.below = settings_.bands[0].below;
        b.above = settings_.bands[0].above;
        b.refreshActive();
    }
}

double Multiband::timeCoefficient(double ms) const noexcept {
    if (ms == 0.0) return 1.0;
    return 1.0 - std::exp(-1000.0 / (ms * sampleRate_));
}

void Multiband::designCrossover(int index, double x) noexcept {
    // Windowed sinc at offsets -2047..2047 in taps 1..4095 (tap 0 stays 0),
    // Blackman window, normalised to unity gain at DC; each 128-tap partition
    // is written straight into its zero-padded transform buffer.
    constexpr int kHalf = 2048;
    constexpr std::size_t kTaps = kPartitions * kBlock;
    static_assert(kTaps == 2 * kHalf);
    auto tap = [x](std::size_t n) {
        if (n == 0) return 0.0;
        const int i = static_cast<int>(n) - kHalf;
        if (i == 0) return 2.0 * x;
        const double t = static_cast<double>(i);
        const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * t / kHalf) +
                         0.08 * std::cos(2.0 * std::numbers::pi * t / kHalf);
        return w * std::sin(2.0 * std::numbers::pi * x * t) / (std::numbers::pi * t);
    };
    double sum = 0.0;
    for (std::size_t n = 0; n < kTaps; ++n) sum += tap(n);
    for (std::size_t p = 0; p < kPartitions; ++p) {
        double* spectrum = crossovers_[index][p];
        for (std::size_t i = 0; i < kBlock; ++i) spectrum[i] = tap(p * kBlock + i) / sum;
        for (std::size_t i = kBlock; i < kFftSize; ++i) spectrum[i] = 0.0;
        plan_.forwardReal(spectrum, scratch_);
    }
}

void Multiband::storeSettings(const MultibandSettings& s) noexcept {
    settings_ = s;
    for (MultibandBandSettings& b : settings_.bands)
        b.below.thresholdDb = std::min(b.below.thresholdDb, b.above.thresholdDb);
}

bool Multiband::prepare(double sampleRate, int channels, int rampLength, const MultibandSettings& s) noexcept {
    if (!s.isValid() || rampLength < 0 || !(sampleRate >= 8000.0 && sampleRate <= 384000.0) ||
        (channels != 1 && channels != 2))
        return false;
    if (!plan_.configure(kFftSize)) return false;
    designCrossover(0, 220.0 / sampleRate);
    designCrossover(1, 2600.0 / sampleRate);
    channels_ = channels;
    stereo_ = channels == 2;
    rampLength_ = rampLength;
    sampleRate_ = sampleRate;
    storeSettings(s);
    attackCoefficient_ = timeCoefficient(settings_.attackMs);
    releaseCoefficient_ = timeCoefficient(settings_.releaseMs);
    for (MultibandBand& b : bands_) b.detector.configure(sampleRate, 0.5, 24.0);
    reset();
    return true;
}

void Multiband::reset() noexcept {
    for (auto& w : windows_)
        for (double& v : w) v = 0.0;
    for (auto& f : outputBlock_)
        for (double& v : f) v = 0.0;
    position_ = slotIndex_ = validSlots_ = 0;
    dryWrite_ = dryFill_ = 0;
    blockReady_ = true;
    amountStart_ = amount_ = amountTarget_ = settings_.amount;
    amountRamp_.snap(1.0f);
    for (int i = 0; i < 3; ++i) {
        MultibandBand& b = bands_[i];
        bandGains_[i] = 1.0;
        lastBands_[i] = {};
        b.smoothedDb = b.outputDb = b.crossfadeStartDb = 0.0;
        b.crossfade.snap(1.0f);
        b.crossfading = false;
        b.below = settings_.bands[i].below;
        b.above = settings_.bands[i].above;
        b.maxLiftDb = settings_.maxLiftDb;
        b.maxCutDb = settings_.maxCutDb;
        b.refreshActive();
        b.detector.clear();
        b.needsSeeding = !b.active;
    }
    idle_ = false;
}

bool Multiband::setSettings(const MultibandSettings& s) noexcept {
    if (sampleRate_ == 0.0 || !s.isValid()) return false;
    if (s.amount != settings_.amount) {
        amountStart_ = amount_;
        amountTarget_ = s.amount;
        restartCrossfade(amountRamp_, rampLength_);
    }
    if (s.attackMs != settings_.attackMs) attackCoefficient_ = timeCoefficient(s.attackMs);
    if (s.releaseMs != settings_.releaseMs) releaseCoefficient_ = timeCoefficient(s.releaseMs);
    storeSettings(s);
    for (int i = 0; i < 3; ++i) {
        MultibandBand& b = bands_[i];
        const bool modesChanged =
            b.below.mode != settings_.bands[i].below.mode || b.above.mode != settings_.bands[i].above.mode;
        const bool wasActive = b.active;
        b.below = settings_.bands[i].below;
        b.above = settings_.bands[i].above;
        b.maxLiftDb = settings_.maxLiftDb;
        b.maxCutDb = settings_.maxCutDb;
        b.refreshActive();
        if (modesChanged || wasActive != b.active) {
            b.crossfadeStartDb = b.outputDb;
            restartCrossfade(b.crossfade, rampLength_);
            b.crossfading = true;
        }
    }
    return true;
}

void Multiband::convolveBlock() noexcept {
    for (int ch = 0; ch < channels_; ++ch) {
        for (auto& a : accumulator_)
            for (double& v : a) v = 0.0;
        const std::size_t newest = (slotIndex_ + kPartitions - 1) % kPartitions;
        for (std::size_t j = 0; j < validSlots_; ++j) {
            const double* x = inputRing_[(newest + kPartitions - j) % kPartitions][ch];
            for (int c = 0; c < 2; ++c) multiplyAccumulate(accumulator_[c], x, crossovers_[c][j], kFftSize);
        }
        for (int c = 0; c < 2; ++c) {
            double* acc = accumulator_[c];
            plan_.inverseReal(acc, scratch_);
            // overlap-save: the second half is this block's output
            for (std::size_t i = 0; i < kBlock; ++i) outputBlock_[i][2 * c + ch] = acc[kBlock + i];
        }
    }
    blockReady_ = true;
}

void Multiband::process(double& left, double& right) noexcept {
    if (sampleRate_ == 0.0) return;
    if (amount_ != amountTarget_) amount_ = std::lerp(amountStart_, amountTarget_, amountRamp_.advance());
    bool needed = false;
    if (amount_ != 0.0)
        for (const MultibandBand& b : bands_) needed = needed || b.active || b.outputDb != 0.0;

    // Split: the dry line always runs, the band signals only when needed.
    const StereoFrame dry = dryFill_ >= kLatency ? dry_[dryWrite_] : StereoFrame{};
    dry_[dryWrite_] = {left, right};
    dryWrite_ = (dryWrite_ + 1) % kLatency;
    if (dryFill_ < kLatency) ++dryFill_;
    const double dryLeft = sanitizeSample(dry.left);
    const double dryRight = sanitizeSample(dry.right);
    StereoFrame low{};
    StereoFrame mid{};
    StereoFrame high{};
    if (needed) {
        if (!blockReady_) convolveBlock();
        const double* o = outputBlock_[position_];
        low = {o[0], o[1]};
        mid = {o[2] - o[0], o[3] - o[1]};
        high = {dryLeft - o[2], stereo_ ? dryRight - o[3] : 0.0};
    }
    windows_[0][kBlock + position_] = sanitizeSample(left);
    if (stereo_) windows_[1][kBlock + position_] = sanitizeSample(right);
    if (++position_ == kBlock) {
        position_ = 0;
        for (int ch = 0; ch < channels_; ++ch) {
            double* slot = inputRing_[slotIndex_][ch];
            std::copy(windows_[ch], windows_[ch] + kFftSize, slot);
            plan_.forwardReal(slot, scratch_);
            std::copy(windows_[ch] + kBlock, windows_[ch] + kFftSize, windows_[ch]);
        }
        if (validSlots_ < kPartitions) ++validSlots_;
        slotIndex_ = (slotIndex_ + 1) % kPartitions;
        blockReady_ = false;
    }

    left = dry.left;
    right = dry.right;
    if (!needed) {
        if (!idle_) {
            for (int i = 0; i < 3; ++i) {
                bands_[i].clearGain();
                bandGains_[i] = 1.0;
                lastBands_[i] = {};
            }
            idle_ = true;
        }
        return;
    }
    idle_ = false;
    lastBands_[0] = low;
    lastBands_[1] = mid;
    lastBands_[2] = high;
    const StereoFrame* split = lastBands_;
    for (int i = 0; i < 3; ++i) {
        const double g = bands_[i].gain(split[i].left, split[i].right, stereo_, attackCoefficient_,
                                        releaseCoefficient_);
        bandGains_[i] = 1.0 + (g - 1.0) * amount_;
    }
    const double mL = bandGains_[0];
    const double mM = bandGains_[1];
    const double mH = bandGains_[2];
    if (mL == 1.0 && mM == 1.0 && mH == 1.0) return;
    auto mix = [&](double d, double l, double m, double h) {
        if (mL == mM && mM == mH) return mL * d;
        return (mL - 1.0) * l + d + (mM - 1.0) * m + (mH - 1.0) * h;
    };
    left = mix(dryLeft, low.left, mid.left, high.left);
    if (stereo_) right = mix(dryRight, low.right, mid.right, high.right);
}

}  // namespace detail
}  // namespace tavro::dsp
