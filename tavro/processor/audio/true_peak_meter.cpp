#include "tavro/processor/audio/true_peak_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro::vst3 {
namespace {

constexpr double kTinySample = 1e-100;
constexpr double kHugeSample = 1e100;
constexpr double kLargestFloat = 3.4028234663852886e38;

// Neumaier-compensated mean of `count` values read through `load` (0 for none).
template <class Load>
double compensatedMean(std::size_t count, Load load) noexcept {
    if (count == 0) return 0.0;
    double sum = 0.0;
    double compensation = 0.0;
    for (std::size_t i = 0; i < count; ++i) neumaierAdd(sum, compensation, load(i));
    return (sum + compensation) / static_cast<double>(count);
}

// The relative gate of the integrated loudness over block powers read
// through `load`: -1 when none is stored or none passes.
template <class Load>
double gatedMean(std::size_t count, Load load) noexcept {
    if (count == 0) return -1.0;
    const double gate = compensatedMean(count, load) * 0.1;
    double sum = 0.0;
    double compensation = 0.0;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = load(i);
        if (p > gate) {
            neumaierAdd(sum, compensation, p);
            ++passed;
        }
    }
    if (passed == 0) return -1.0;
    return (sum + compensation) / static_cast<double>(passed);
}

}  // namespace

double lufsOfPower(double power) noexcept {
    if (!(power >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (power == 0.0) return -std::numeric_limits<double>::infinity();
    return -0.691 + 10.0 * std::log10(power);
}

double integratedPower(const double* powers, std::size_t count) noexcept {
    return gatedMean(count, [powers](std::size_t i) { return powers[i]; });
}

double loudnessRange(const double* sorted, std::size_t count) noexcept {
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    const double gate = compensatedMean(count, [sorted](std::size_t i) { return sorted[i]; }) * 0.01;
    const double* first = std::upper_bound(sorted, sorted + count, gate);
    const std::size_t n = static_cast<std::size_t>(sorted + count - first);
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto rank = [n](double p) { return static_cast<std::size_t>(std::lround(static_cast<double>(n - 1) * p)); };
    const double low = first[rank(0.10)];
    const double high = first[rank(0.95)];
    return 10.0 * std::log10(high / low);
}

TruePeakMeter::TruePeakMeter() : largestTapSum_(truePeakLargestAbsSum()) {}
TruePeakMeter::~TruePeakMeter() = default;

bool TruePeakMeter::prepare(double sampleRate, int channels) {
    std::lock_guard<std::mutex> lock(mutex_);
    periodicPublication_ = false;
    if (sampleRate == sampleRate_ && channels == channels_ && sampleRate_ != 0.0) return true;
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return false;
    if (channels != 1 && channels != 2) return false;

    historyLength_ = static_cast<std::uint32_t>(std::lround(3.0 * sampleRate));
    history_ = std::make_unique<double[]>(historyLength_);
    gatingBlocks_ = std::make_unique<std::atomic<double>[]>(kMaxGatingBlocks);
    rangeBlocks_ = std::make_unique<std::atomic<double>[]>(kMaxRangeBlocks);
    sortedRange_.clear();
    sortedRange_.reserve(kMaxRangeBlocks);
    sortedTaken_ = 0;
    sortedResetStamp_ = ~0ull;

    sampleRate_ = sampleRate;
    channels_ = channels;
    momentary_.length = static_cast<std::uint32_t>(std::lround(0.4 * sampleRate));
    shortTerm_.length = historyLength_;
    sampleLimit_ = static_cast<std::uint64_t>(std::llround(14400.0 * sampleRate));
    flushInterval_ = static_cast<std::uint32_t>(std::lround(0.01 * sampleRate));
    weighting_ = kWeightingFor(sampleRate);
    clearLoudness();
    reset(enabled_);
    lastHandledReset_.store(resetRequests_.load(std::memory_order_acquire), std::memory_order_release);
    return true;
}

void TruePeakMeter::clearLoudness() noexcept {
    for (int c = 0; c < 2; ++c) {
        stage1_[c] = {};
        stage2_[c] = {};
    }
    momentary_.clear();
    shortTerm_.clear();
    historyPosition_ = 0;
    momentaryLeavingPosition_ = historyLength_ - momentary_.length;
    samples_ = 0;
    blocksCompleted_ = 0;
    blocksStored_ = 0;
    nextBlockEnd_ = momentary_.length;
    rangeCompleted_ = 0;
    rangeStored_ = 0;
    nextRangeEnd_ = shortTerm_.length;
    nextFlush_ = flushInterval_;
}

void TruePeakMeter::reset(bool enabled) noexcept {
    std::uint64_t status = (status_.load(std::memory_order_relaxed) & ~1ull) + 2;
    status_.store(status, std::memory_order_release);
    resetSequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    if (sampleRate_ != 0.0) clearLoudness();
    for (auto& w : peakWindow_) std::fill(std::begin(w), std::end(w), 0.0);
    peakWaiting_[0] = peakWaiting_[1] = 0;
    truePeakMax_ = 0.0;
    publishedTruePeak_.store(0.0, std::memory_order_relaxed);
    publishedRequest_.store(0, std::memory_order_relaxed);
    enabled_ = enabled;
    storeValues();
    resetSequence_.fetch_add(1, std::memory_order_release);
    status_.store(status | (enabled ? 1u : 0u), std::memory_order_release);
}

void TruePeakMeter::control(bool loudnessEnable) noexcept {
    if (sampleRate_ == 0.0) return;
    const std::uint64_t requests = resetRequests_.load(std::memory_order_acquire);
    if (requests != lastHandledReset_.load(std::memory_order_relaxed)) {
        reset(loudnessEnable);
        lastHandledReset_.exchange(requests, std::memory_order_acq_rel);
    } else if (loudnessEnable != enabled_) {
        reset(loudnessEnable);
    }
}

double TruePeakMeter::filterChannel(int c, double x) noexcept {
    if (!std::isfinite(x) || std::fabs(x) < kTinySample) x = 0.0;
    else if (x > kHugeSample) x = kHugeSample;
    else if (x < -kHugeSample) x = -kHugeSample;
    const Biquad& q1 = weighting_.shelf;
    FilterState& f1 = stage1_[c];
    const double y1 = q1.b0 * x + f1.s1;
    f1.s1 = q1.b1 * x - q1.a1 * y1 + f1.s2;
    f1.s2 = q1.b2 * x - q1.a2 * y1;
    const Biquad& q2 = weighting_.highPass;
    FilterState& f2 = stage2_[c];
    const double y2 = q2.b0 * y1 + f2.s1;
    f2.s1 = q2.b1 * y1 - q2.a1 * y2 + f2.s2;
    f2.s2 = q2.b2 * y1 - q2.a2 * y2;
    return std::fabs(y2) >= kTinySample ? y2 * y2 : 0.0;
}

void TruePeakMeter::flushFilterStates() noexcept {
    for (int c = 0; c < 2; ++c) {
        for (double* s : {&stage1_[c].s1, &stage1_[c].s2, &stage2_[c].s1, &stage2_[c].s2})
            if (std::fabs(*s) < kTinySample) *s = 0.0;
    }
}

void TruePeakMeter::addLoudness(double left, double right) noexcept {
    if (!enabled_ || sampleRate_ == 0.0) return;
    double e = filterChannel(0, left);
    if (channels_ == 2) e += filterChannel(1, right);

    const double leavingMomentary = samples_ >= momentary_.length ? history_[momentaryLeavingPosition_] : 0.0;
    const double leavingShort = samples_ >= shortTerm_.length ? history_[historyPosition_] : 0.0;
    momentary_.update(e, leavingMomentary);
    shortTerm_.update(e, leavingShort);
    history_[historyPosition_] = e;
    if (++historyPosition_ == historyLength_) historyPosition_ = 0;
    if (++momentaryLeavingPosition_ == historyLength_) momentaryLeavingPosition_ = 0;

    ++samples_;
    if (samples_ == nextBlockEnd_ && samples_ <= sampleLimit_) {
        const double z = momentary_.mean();
        if (z > kAbsoluteGatePower && blocksStored_ < kMaxGatingBlocks)
            gatingBlocks_[blocksStored_++].store(z, std::memory_order_relaxed);
        // block k ends at lround(0.1 k rate) + 400 ms: 400 ms blocks every
        // 100 ms, positions from the count so they never drift
        ++blocksCompleted_;
        nextBlockEnd_ = static_cast<std::uint64_t>(std::llround(sampleRate_ * 0.1 * blocksCompleted_)) +
                        momentary_.length;
    }
    if (samples_ == nextRangeEnd_ && samples_ <= sampleLimit_) {
        const double z = shortTerm_.mean();
        if (z > kAbsoluteGatePower && rangeStored_ < kMaxRangeBlocks)
            rangeBlocks_[rangeStored_++].store(z, std::memory_order_relaxed);
        ++rangeCompleted_;
        nextRangeEnd_ =
            static_cast<std::uint64_t>(std::llround(sampleRate_ * (rangeCompleted_ + 0.0))) + shortTerm_.length;
    }
    if (samples_ == nextFlush_) {
        flushFilterStates();
        if (periodicPublication_) publishValues();
        nextFlush_ += flushInterval_;
    }
}

void TruePeakMeter::addTruePeak(int channel, double sample) noexcept {
    if (!enabled_ || channel < 0 || channel > 1) return;
    if (!std::isfinite(sample)) sample = 0.0;
    sample = std::clamp(sample, -kLargestFloat, kLargestFloat);
    const double own = std::fabs(sample);
    if (own > truePeakMax_) truePeakMax_ = own;
    peakWindow_[channel][kPeakHistory + peakWaiting_[channel]++] = sample;
    if (peakWaiting_[channel] == kPeakRun) interpolateRun(channel);
}

void TruePeakMeter::interpolateRun(int channel) noexcept {
    double* w = peakWindow_[channel];
    const int count = peakWaiting_[channel];
    if (count == 0) return;
    // an output is at most the largest tap sum times the largest sample of
    // its window: groups whose windows stay under this cannot raise the
    // maximum
    const double skipBelow = truePeakScreening_ ? truePeakMax_ / (largestTapSum_ * (1.0 + 0x1p-40)) : -1.0;
    truePeakMax_ = std::max(truePeakMax_, interpolatedRunPeak(w, count, skipBelow));
    std::copy(w + count, w + count + kPeakHistory, w);
    peakWaiting_[channel] = 0;
}

void TruePeakMeter::interpolatePending() noexcept {
    interpolateRun(0);
    interpolateRun(1);
}

double TruePeakMeter::momentaryPower() const noexcept {
    return sampleRate_ != 0.0 && samples_ >= momentary_.length ? momentary_.mean() : -1.0;
}

double TruePeakMeter::shortTermPower() const noexcept {
    return sampleRate_ != 0.0 && samples_ >= shortTerm_.length ? shortTerm_.mean() : -1.0;
}

void TruePeakMeter::storeValues() noexcept {
    publishedSamples_.store(samples_, std::memory_order_relaxed);
    publishedBlocks_.store(blocksStored_, std::memory_order_relaxed);
    publishedRangeBlocks_.store(rangeStored_, std::memory_order_relaxed);
    publishedMomentary_.store(momentaryPower(), std::memory_order_relaxed);
    publishedShortTerm_.store(shortTermPower(), std::memory_order_relaxed);
}

void TruePeakMeter::publishValues() noexcept {
    valuesSequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    storeValues();
    valuesSequence_.fetch_add(1, std::memory_order_release);
}

void TruePeakMeter::publishBlock(std::uint64_t telemetryRequest) noexcept {
    if (!enabled_) return;
    interpolatePending();
    blockSequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    publishValues();
    publishedTruePeak_.store(truePeakMax_, std::memory_order_relaxed);
    publishedRequest_.store(telemetryRequest, std::memory_order_relaxed);
    blockSequence_.fetch_add(1, std::memory_order_release);
}

void TruePeakMeter::finish() noexcept {
    if (!enabled_) return;
    // 35 zeros after the last sample bring out every phase around it
    interpolatePending();
    for (int c = 0; c < channels_; ++c) {
        std::fill(peakWindow_[c] + kPeakHistory, peakWindow_[c] + 2 * kPeakHistory, 0.0);
        peakWaiting_[c] = kPeakHistory;
        interpolateRun(c);
        std::fill(std::begin(peakWindow_[c]), std::end(peakWindow_[c]), 0.0);
    }
    valuesSequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    storeValues();
    publishedTruePeak_.exchange(truePeakMax_, std::memory_order_relaxed);
    valuesSequence_.fetch_add(1, std::memory_order_release);
}

bool TruePeakMeter::readLoudness(LoudnessReading& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!gatingBlocks_) return false;
    const std::uint64_t resetStamp = resetSequence_.load(std::memory_order_acquire);
    const std::uint64_t valuesStamp = valuesSequence_.load(std::memory_order_acquire);
    if ((resetStamp & 1) != 0 || (valuesStamp & 1) != 0) return false;
    const std::uint64_t samples = publishedSamples_.load(std::memory_order_relaxed);
    const std::uint32_t blocks = publishedBlocks_.load(std::memory_order_relaxed);
    const std::uint32_t rangeBlocks = publishedRangeBlocks_.load(std::memory_order_relaxed);
    const double momentary = publishedMomentary_.load(std::memory_order_relaxed);
    const double shortTerm = publishedShortTerm_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (valuesSequence_.load(std::memory_order_relaxed) != valuesStamp) return false;
    if (blocks > kMaxGatingBlocks || rangeBlocks > kMaxRangeBlocks) return false;

    const double integrated =
        gatedMean(blocks, [this](std::size_t i) { return gatingBlocks_[i].load(std::memory_order_relaxed); });

    // range blocks: kept sorted between readings
    if (sortedResetStamp_ != resetStamp || rangeBlocks < sortedTaken_) {
        sortedRange_.clear();
        sortedTaken_ = 0;
        sortedResetStamp_ = resetStamp;
    }
    for (; sortedTaken_ < rangeBlocks; ++sortedTaken_) {
        const double p = rangeBlocks_[sortedTaken_].load(std::memory_order_relaxed);
        sortedRange_.insert(std::upper_bound(sortedRange_.begin(), sortedRange_.end(), p), p);
    }
    const double range = loudnessRange(sortedRange_.data(), sortedRange_.size());

    const double peak = publishedTruePeak_.load(std::memory_order_relaxed);
    const std::uint64_t request = publishedRequest_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (resetSequence_.load(std::memory_order_relaxed) != resetStamp) {
        sortedResetStamp_ = ~0ull;
        return false;
    }

    out.momentaryLufs = momentary < 0.0 ? std::numeric_limits<double>::quiet_NaN() : lufsOfPower(momentary);
    out.shortTermLufs = shortTerm < 0.0 ? std::numeric_limits<double>::quiet_NaN() : lufsOfPower(shortTerm);
    out.integratedLufs = integrated < 0.0 ? std::numeric_limits<double>::quiet_NaN() : lufsOfPower(integrated);
    out.loudnessRangeLu = range;
    if (samples == 0) out.truePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    else if (peak == 0.0) out.truePeakDbtp = -std::numeric_limits<double>::infinity();
    else out.truePeakDbtp = 20.0 * std::log10(peak);
    out.seconds = static_cast<double>(samples) / sampleRate_;
    out.limitReached = samples >= sampleLimit_;
    out.observedRequest = request;
    return true;
}

}  // namespace tavro::vst3
