#include "tavro/processor/audio/finish_limiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/parameter_access.h"
#include "tavro/processor/params/settings_hash.h"

namespace tavro::vst3 {
namespace {

constexpr double kSmallestCeiling = 0x1p-8;
constexpr double kLargestHeadroom = 0x1p-12;
constexpr double kLargestInput = 1048576.0;
constexpr double kThresholdMargin = 0.9999990463256836;  // 1 - 2^-20
constexpr double kReleaseScale = 115.1292546497023;      // 50 ln 10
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
    batchLimit_ = std::min(n, kMaxBatch);
    stereo_ = channels == 2;
    for (int i = 0; i < n; ++i) weights_[i] = 0.5 - 0.5 * std::cos(std::numbers::pi * i / n);
    releaseCoefficient_ = n * kReleaseScale / sampleRate;
    if (!buildBs1770Detector(detectors_[0]) || !buildMeterDetector(detectors_[1]) ||
        !buildSincDetector(detectors_[2], sampleRate))
        return false;
    for (int k = 0; k < 3; ++k) {
        const int back = 64 + detectors_[k].before;
        const int tail = 64 - detectors_[k].after;
        geometry_[k] = {back, back / n, back % n, tail / n, tail % n};
        gainTest_.backBlocks[k] = back / n;
        gainTest_.backPhases[k] = back % n;
        gainTest_.tailBlocks[k] = tail / n;
        gainTest_.tailPhases[k] = tail % n;
    }
    gainTest_.blockLength = n;
    kernel_ = selectDetectorKernel();
    highFrequencyKernel_ = selectHighFrequencyKernel();
    shareKernel_ = selectSampleShareKernel();
    screenKernel_ = selectScreenKernel();
    // the 16-point screens' single-precision critical gains: the headroom
    // takes at most half of the smallest threshold (less than a bit lost to
    // cancellation in the allowed peaks)
    acrossFits_ = true;
    for (const PeakDetector& d : detectors_)
        acrossFits_ = acrossFits_ && d.largestAbsSum * kLargestHeadroom <=
                                         0.5 * kSmallestCeiling * kThresholdMargin * (1.0 - kHighFrequencyReduction);
    acrossSignals_.configure(n);
    const auto& cpu = tavro::dsp::cpuFeatures();
    AcrossScreen across = AcrossScreen::none;
    if (cpu.avx512bf16) {
        across = AcrossScreen::bfloat16;
        if (acrossScreenFits()) {
            // timed once, at the first preparation that can run both
            static const AcrossScreen faster = fasterAcrossScreen();
            across = faster;
        }
    } else if (cpu.avx512) {
        across = AcrossScreen::single;
    }
    setAcrossScreen(across);
    reset();
    ready_ = true;
    return true;
}

bool FinishLimiter::acrossScreenFits() const noexcept {
    // the three windows nest in one lane group each, and blocks hold 16 points
    if (!acrossFits_ || blockLength_ < kAcrossPoints || acrossSignals_.blockLength() != blockLength_) return false;
    for (const PeakDetector& d : detectors_)
        if (d.groups != 1 || d.before > detectors_[2].before || d.after > detectors_[2].after) return false;
    return true;
}

void FinishLimiter::setAcrossScreen(AcrossScreen screen) noexcept {
    const auto& cpu = tavro::dsp::cpuFeatures();
    if ((screen == AcrossScreen::bfloat16 && !cpu.avx512bf16) || (screen == AcrossScreen::single && !cpu.avx512))
        screen = AcrossScreen::none;
    // the bfloat16 records are written for the bfloat16 screens, else the
    // float pairs
    bf16Screen_ = screen == AcrossScreen::bfloat16 || (screen == AcrossScreen::none && cpu.avx512bf16);
    nestedScreen_ = bf16Screen_ && nestedScreenFits(detectors_[2], detectors_[0]) &&
                    nestedScreenFits(detectors_[2], detectors_[1]);
    if (!acrossScreenFits() || (screen == AcrossScreen::bfloat16 && !nestedScreen_)) screen = AcrossScreen::none;
    acrossScreen_ = screen;
    // the single-precision 16-point screen takes every point of a batch
    floatPairs_ = !bf16Screen_ && screen == AcrossScreen::none;
}

FinishLimiter::AcrossScreen FinishLimiter::fasterAcrossScreen() noexcept {
    // Both 16-point screens over four runs of 16 points of this rate's block
    // layout (silence: their cost does not depend on the samples), in turn,
    // five times; the shorter of each one's times counts.
    using Clock = std::chrono::steady_clock;
    constexpr int kGroups = 4;
    constexpr int kSpan = kAcrossPoints * kGroups + 127;
    const int first = std::max(1, blockLength_ / 2);
    Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
    float sum = 0.0f;
    for (int round = 0; round < 5; ++round) {
        for (int kind = 0; kind < 2; ++kind) {
            alignas(64) float bounds[3][kDetectorLanes][kAcrossPoints];
            const Clock::time_point start = Clock::now();
            if (kind == 0) {
                if (!buildAcrossShares(recordsA_, recordsB_, first, blockLength_, kSpan + 17, across_))
                    return AcrossScreen::single;
                for (int g = 0; g < kGroups; ++g) {
                    screenBf16NestedAcross(detectors_[2], detectors_[0], detectors_[1], across_, kAcrossPoints * g,
                                           true, bounds);
                    sum += bounds[2][0][0];
                }
            } else {
                AcrossFloatShares view;
                if (!viewAcrossSignals(acrossSignals_, 0, first, kSpan, view)) return AcrossScreen::bfloat16;
                for (int g = 0; g < kGroups; ++g) {
                    screenFloatNestedAcross(detectors_[2], detectors_[0], detectors_[1], view, kAcrossPoints * g,
                                            true, bounds);
                    sum += bounds[2][0][0];
                }
            }
            best[kind] = std::min(best[kind], Clock::now() - start);
        }
    }
    volatile float keep = sum;  // (the bounds are used)
    (void)keep;
    return best[1] <= best[0] ? AcrossScreen::single : AcrossScreen::bfloat16;
}

void FinishLimiter::reset() noexcept {
    std::fill(std::begin(clamped_), std::end(clamped_), 0.0);
    std::fill(std::begin(shareAL_), std::end(shareAL_), 0.0);
    std::fill(std::begin(shareBL_), std::end(shareBL_), 0.0);
    std::fill(std::begin(shareAR_), std::end(shareAR_), 0.0);
    std::fill(std::begin(shareBR_), std::end(shareBR_), 0.0);
    std::fill(std::begin(screenA_), std::end(screenA_), 0.0f);
    std::fill(std::begin(screenB_), std::end(screenB_), 0.0f);
    std::fill(std::begin(recordsA_), std::end(recordsA_), std::uint16_t{0});
    std::fill(std::begin(recordsB_), std::end(recordsB_), std::uint16_t{0});
    std::fill(std::begin(dryL_), std::end(dryL_), 0.0);
    std::fill(std::begin(dryR_), std::end(dryR_), 0.0);
    std::fill(std::begin(ceilings_), std::end(ceilings_), kDefaultCeiling);
    std::fill(std::begin(releases_), std::end(releases_), kDefaultReleaseFactor);
    std::fill(std::begin(flags_), std::end(flags_), 0u);
    std::fill(std::begin(headrooms_), std::end(headrooms_), 0.0);
    std::fill(std::begin(magnitudes_), std::end(magnitudes_), 0.0);
    acrossSignals_.clear();
    for (auto& g : gains_) g = {kNoBlock, 1.0, 1.0};
    counter_ = 0;
    pending_ = 0;
    writePosition_ = writePhase_ = outputPhase_ = 0;
    writeBlock_ = outputBlock_ = 0;
    lastComputedBlock_ = -1;
    ++gainsVersion_;
    previousGain_ = 1.0;
    lastHeadroom_ = 0.0;  // (the cleared ring's)
    headroomChangedAt_ = ceilingChangedAt_ = std::numeric_limits<std::int64_t>::min();
    lastCeiling_ = kDefaultCeiling;
    previousDifference_[0] = previousDifference_[1] = 0.0;
    initialCeiling_ = kDefaultCeiling;
}

int FinishLimiter::positionBack(int position, int back) const noexcept {
    const int p = position - back;
    return p < 0 ? p + ringLength_ : p;
}

FinishLimiter::GainRecord& FinishLimiter::gainRecord(std::int64_t block) noexcept {
    GainRecord& r = gains_[static_cast<std::uint64_t>(block) & (kGainRing - 1)];
    if (r.block < block) r = {block, 1.0, 1.0};
    return r;
}

void FinishLimiter::lowerRequired(std::int64_t firstBlock, std::int64_t lastBlock, double gain) noexcept {
    ++gainsVersion_;
    for (std::int64_t b = firstBlock; b <= lastBlock; ++b) {
        GainRecord& r = gainRecord(b);
        r.required = std::min(r.required, gain);
    }
}

void FinishLimiter::highFrequencyFactors(int position, int count, const double* thresholds,
                                         double* factors) noexcept {
    // position: ring position of the first point's J - 3
    highFrequencyKernel_(clamped_ + 2 * position, count, stereo_, thresholds, previousDifference_, factors);
}

double FinishLimiter::highestRequired(std::int64_t firstBlock, std::int64_t lastBlock) const noexcept {
    // (a block not yet written counts as 1)
    double highest = 0.0;
    for (std::int64_t b = firstBlock; b <= lastBlock && highest < 1.0; ++b) {
        const GainRecord& r = gains_[static_cast<std::uint64_t>(b) & (kGainRing - 1)];
        highest = std::max(highest, r.block < b ? 1.0 : r.required);
    }
    return highest;
}

bool FinishLimiter::screenClears(const PeakDetector& d, const Detection& x, const double* screened, double highest,
                                 double headroomMax, double windowPeak) const noexcept {
    // the exact bound lies within this margin of the screened one (lanes past
    // the last phase have bound 0 and sum 0: never over)
    const double margin = kScreenRelativeError * windowPeak;
    bool over = false;
    for (int p = 0; p < d.groups * kDetectorLanes; ++p)
        over |= (screened[p] + margin * d.absSum[p] + 1e-30) * highest > x.threshold - headroomMax * d.absSum[p];
    return !over;
}

void FinishLimiter::detectExactly(const PeakDetector& d, const Detection& x, double headroomMax) noexcept {
    double peaks[kMaxDetectorGroups * kDetectorLanes];
    kernel_(d, shareAL_ + x.start, shareBL_ + x.start, shareAR_ + x.start, shareBR_ + x.start, stereo_,
            x.firstSegment, blockLength_, peaks);
    double required = 1.0;
    const double identityAllowed = x.threshold - headroomMax;
    if (identityAllowed < x.identityPeak) required = identityAllowed / x.identityPeak;
    for (int p = 0; p < d.phases - 1; ++p) {
        const double allowed = x.threshold - headroomMax * d.absSum[p];
        if (allowed < peaks[p]) required = std::min(required, allowed / peaks[p]);
    }
    if (required < 1.0) lowerRequired(x.firstBlock, x.lastBlock, required);
}

void FinishLimiter::locate(const Point& at, int k, Detection& x) const noexcept {
    // the window runs from J - before to J + after, J = i - 64
    const WindowGeometry& g = geometry_[k];
    x.start = positionBack(at.position, g.back);
    int phase = at.phase - g.backPhases;
    x.firstBlock = at.block - g.backBlocks;
    if (phase < 0) phase += blockLength_, --x.firstBlock;
    x.firstSegment = blockLength_ - phase;
    x.lastBlock = at.block - g.tailBlocks + 1;
    if (at.phase < g.tailPhases) --x.lastBlock;
}

unsigned FinishLimiter::activeDetectors(const double (&thresholds)[3], double headroomMax,
                                        double windowPeak) const noexcept {
    // No phase can pass the threshold when even the sum of the absolute
    // coefficients times the window's largest sample stays below it.
    unsigned active = 0;
    for (int k = 0; k < 3; ++k)
        if (!(screening_ && detectors_[k].largestAbsSum * (windowPeak + headroomMax) * (1.0 + 0x1p-40) <= thresholds[k]))
            active |= 1u << k;
    return active;
}

unsigned FinishLimiter::screenNested(const Point& at, const double (&thresholds)[3], double headroomMax,
                                     double windowPeak, NestedScreenNeeds& needs) const noexcept {
    // The three bounds in one pass (they do not depend on the gains),
    // tested as if every gain were 1: a detection that passes then passes
    // against any gains.
    const unsigned active = activeDetectors(thresholds, headroomMax, windowPeak);
    if ((active & 4u) == 0) return active;
    Detection outer;
    locate(at, 2, outer);
    const NestedScreenTest test{
        kScreenBf16RelativeError * windowPeak, headroomMax, {thresholds[0], thresholds[1], thresholds[2]}};
    const unsigned over = screenBf16NestedOver(detectors_[2], detectors_[0], detectors_[1], recordsA_ + 4 * outer.start,
                                               recordsB_ + 4 * outer.start, outer.firstSegment, blockLength_, test,
                                               needs);
    return active | kScreened | over << 4;
}

void FinishLimiter::testNested(const Point& at, const double (&thresholds)[3], double headroomMax, unsigned screened,
                               const NestedScreenNeeds& needs) noexcept {
    // Detections that failed the screen's test at 1 are tested against the
    // highest required gain of the blocks each window touches: a detection
    // lowers block b only when its required gain r falls below b's, so
    // nothing changes while r stays at or above the highest of them. Those
    // gains are read before the tests; a detection that runs exactly may
    // lower them for the ones after it, which (passing against the higher
    // gains or, failing, running exactly too) still change only what the
    // exact bounds require.
    const double identityPeak = magnitudes_[positionBack(at.position, 64)];
    const unsigned overAtOne = (screened >> 4) & 7u;
    const bool identityOver =
        identityPeak > thresholds[0] - headroomMax || identityPeak > thresholds[2] - headroomMax;
    if (overAtOne == 0 && !identityOver) return;
    // the blocks each window touches (the windows nest, and so do their blocks)
    std::int64_t first[3], last[3];
    for (int k = 0; k < 3; ++k) {
        const WindowGeometry& g = geometry_[k];
        first[k] = at.block - g.backBlocks - (at.phase < g.backPhases ? 1 : 0);
        last[k] = at.block - g.tailBlocks + 1 - (at.phase < g.tailPhases ? 1 : 0);
    }
    // (the same block ranges and no gain lowered since: the last point's;
    // a stale value could only be higher, as required gains only fall)
    HighestCache& c = highestCache_;
    if (c.version != gainsVersion_ || c.first[0] != first[0] || c.first[1] != first[1] || c.first[2] != first[2] ||
        c.last[0] != last[0] || c.last[1] != last[1] || c.last[2] != last[2]) {
        double highest[3] = {0.0, 0.0, 0.0};
        for (std::int64_t b = first[2]; b <= last[2]; ++b) {
            const GainRecord& r = gains_[static_cast<std::uint64_t>(b) & (kGainRing - 1)];
            const double required = r.block < b ? 1.0 : r.required;
            highest[2] = std::max(highest[2], required);
            highest[1] = std::max(highest[1], b >= first[1] && b <= last[1] ? required : 0.0);
            highest[0] = std::max(highest[0], b >= first[0] && b <= last[0] ? required : 0.0);
        }
        for (int k = 0; k < 3; ++k) c.first[k] = first[k], c.last[k] = last[k], c.highest[k] = highest[k];
        c.version = gainsVersion_;
    }
    const double (&highest)[3] = c.highest;
    // the detectors to run exactly: those whose identity phase or screened
    // bounds may need less gain than the highest required one (without
    // branches: on loud material the outcome is hard to predict)
    unsigned run = 0;
    for (int k = 0; k < 3; ++k) {
        const bool identityFails = identityPeak * highest[k] > thresholds[k] - headroomMax;
        bool screenFails = ((overAtOne >> k) & 1u) != 0;
        if (screenFails) {
            // need x highest against allowed, two phases a step
            typedef double PhasePair __attribute__((vector_size(16)));
            typedef std::int64_t PhaseMask __attribute__((vector_size(16)));
            PhaseMask phaseOver = {0, 0};
            for (int p = 0; p < kDetectorLanes; p += 2) {
                PhasePair need, allowed;
                __builtin_memcpy(&need, needs.need[k] + p, sizeof need);
                __builtin_memcpy(&allowed, needs.allowed[k] + p, sizeof allowed);
                phaseOver |= need * highest[k] > allowed;
            }
            screenFails = (phaseOver[0] | phaseOver[1]) != 0;
        }
        run |= static_cast<unsigned>(identityFails | screenFails) << k;
    }
    run &= screened & 7u;
    if (run == 0) return;
    for (int k = 0; k < 3; ++k) {
        if ((run & (1u << k)) == 0) continue;
        Detection x;
        locate(at, k, x);
        x.threshold = thresholds[k];
        x.identityPeak = identityPeak;
        detectExactly(detectors_[k], x, headroomMax);
    }
}

void FinishLimiter::detectAll(const Point& at, const double (&thresholds)[3], double headroomMax,
                              double windowPeak) noexcept {
    // the identity phase of every detector: the larger magnitude at J
    const double identityPeak = magnitudes_[positionBack(at.position, 64)];
    const unsigned activeBits = activeDetectors(thresholds, headroomMax, windowPeak);
    const bool active[3] = {(activeBits & 1u) != 0, (activeBits & 2u) != 0, (activeBits & 4u) != 0};
    for (int k = 0; k < 3; ++k) {
        if (!active[k]) continue;
        const PeakDetector& d = detectors_[k];
        Detection x;
        locate(at, k, x);
        x.threshold = thresholds[k];
        x.identityPeak = identityPeak;
        if (screening_) {
            const double highest = highestRequired(x.firstBlock, x.lastBlock);
            if (x.identityPeak * highest <= x.threshold - headroomMax) {
                if (bf16Screen_) {
                    const ScreenTest test{highest, kScreenBf16RelativeError * windowPeak, x.threshold, headroomMax};
                    if (!screenBf16Over(d, recordsA_ + 4 * x.start, recordsB_ + 4 * x.start, x.firstSegment,
                                        blockLength_, test))
                        continue;
                } else if (floatPairs_) {
                    double screened[kMaxDetectorGroups * kDetectorLanes];
                    screenKernel_(d, screenA_ + 2 * x.start, screenB_ + 2 * x.start, x.firstSegment, blockLength_,
                                  screened);
                    if (screenClears(d, x, screened, highest, headroomMax, windowPeak)) continue;
                }
            }
        }
        detectExactly(d, x, headroomMax);
    }
}

void FinishLimiter::writeShares(int position, int phase, std::int64_t block, int count) noexcept {
    const bool signals = acrossScreen_ == AcrossScreen::single;
    AcrossFloatSignals::Writer writer = acrossSignals_.writer(block);
    const int channelStride = acrossSignals_.channelStride();
    if (!bf16Screen_ && !floatPairs_) {
        // runs within one gain block and one ring turn at a time
        int pos = position;
        while (count > 0) {
            const int run = std::min({count, blockLength_ - phase, ringLength_ - pos});
            const SampleShareTargets to{shareAL_ + pos,
                                        shareBL_ + pos,
                                        shareAR_ + pos,
                                        shareBR_ + pos,
                                        magnitudes_ + pos,
                                        ringLength_,
                                        signals ? writer.first + phase : nullptr,
                                        signals ? writer.second + phase : nullptr,
                                        channelStride};
            shareKernel_(clamped_ + 2 * pos, weights_ + phase, run, to);
            count -= run;
            if ((pos += run) == ringLength_) pos = 0;
            if ((phase += run) == blockLength_) {
                phase = 0;
                if (signals) writer = acrossSignals_.writer(++block);
            }
        }
        return;
    }
    // bfloat16 records as 64-bit words {left, next left, right, next right}:
    // each sample completes the record before it
    std::uint64_t previousA = 0, previousB = 0;
    int before = position == 0 ? ringLength_ - 1 : position - 1;
    if (bf16Screen_) {
        __builtin_memcpy(&previousA, recordsA_ + 4 * before, sizeof previousA);
        __builtin_memcpy(&previousB, recordsB_ + 4 * before, sizeof previousB);
        previousA &= 0x0000FFFF0000FFFFull;
        previousB &= 0x0000FFFF0000FFFFull;
    }
    int pos = position;
    for (int k = 0; k < count; ++k) {
        const double xL = clamped_[2 * pos], xR = clamped_[2 * pos + 1];
        const double w = weights_[phase];
        const double aL = (1.0 - w) * xL, bL = w * xL, aR = (1.0 - w) * xR, bR = w * xR;
        const double magnitude = std::max(std::fabs(xL), std::fabs(xR));
        for (int copy : {pos, pos + ringLength_}) {
            shareAL_[copy] = aL;
            shareBL_[copy] = bL;
            shareAR_[copy] = aR;
            shareBR_[copy] = bR;
            magnitudes_[copy] = magnitude;
        }
        if (signals)
            writer.write(phase, static_cast<float>(aL), static_cast<float>(bL), static_cast<float>(aR),
                         static_cast<float>(bR), channelStride);
        if (bf16Screen_) {
            const std::uint64_t a = toBfloat16(static_cast<float>(aL)) |
                                    std::uint64_t{toBfloat16(static_cast<float>(aR))} << 32;
            const std::uint64_t b = toBfloat16(static_cast<float>(bL)) |
                                    std::uint64_t{toBfloat16(static_cast<float>(bR))} << 32;
            const std::uint64_t completeA = previousA | a << 16, completeB = previousB | b << 16;
            for (int copy : {before, before + ringLength_}) {
                __builtin_memcpy(recordsA_ + 4 * copy, &completeA, sizeof completeA);
                __builtin_memcpy(recordsB_ + 4 * copy, &completeB, sizeof completeB);
            }
            previousA = a;
            previousB = b;
        } else if (floatPairs_) {
            for (int copy : {pos, pos + ringLength_}) {
                screenA_[2 * copy] = static_cast<float>(aL);
                screenA_[2 * copy + 1] = static_cast<float>(aR);
                screenB_[2 * copy] = static_cast<float>(bL);
                screenB_[2 * copy + 1] = static_cast<float>(bR);
            }
        }
        before = pos;
        if (++pos == ringLength_) pos = 0;
        if (++phase == blockLength_) {
            phase = 0;
            if (signals) writer = acrossSignals_.writer(++block);
        }
    }
    if (bf16Screen_) {
        // the newest sample's record waits for the next sample
        for (int copy : {before, before + ringLength_}) {
            __builtin_memcpy(recordsA_ + 4 * copy, &previousA, sizeof previousA);
            __builtin_memcpy(recordsB_ + 4 * copy, &previousB, sizeof previousB);
        }
    }
}

namespace {

// The largest of `window` values ending at each of `count` consecutive
// points: values[0 .. window + count - 2] holds them from the first window's
// first value on (count <= window). The windows share their middle; each
// adds a tail of the values before it and a head of the values after it.
void windowMaxima(const double* values, int window, int count, double* maxima) noexcept {
    double middle = 0.0;
    for (int k = count - 1; k < window; ++k) middle = std::max(middle, values[k]);
    // point j: values[j .. count - 2] before the middle, values[window .. window + j - 1] after it
    double before = 0.0;
    for (int j = count - 1; j >= 0; --j) {
        maxima[j] = std::max(middle, before);
        if (j > 0) before = std::max(before, values[j - 1]);
    }
    double after = 0.0;
    for (int j = 0; j < count; ++j) {
        maxima[j] = std::max(maxima[j], after);
        after = std::max(after, values[window + j]);
    }
}

// An upper bound of the largest of `window` values ending at each of `count`
// consecutive points (values[0 .. window + count - 2] as windowMaxima reads
// them): the largest over the windows of each run of 16 points, from the
// maxima of 16 values at a time. Cheaper than the exact maxima, whose
// running scans wait on each other, and enough where the peak only widens
// a screen's margin or tells that a window is too quiet to detect.
void runMaxima(const double* values, int window, int count, double* maxima) noexcept {
    typedef double Pair __attribute__((vector_size(16)));
    constexpr int kRun = kAcrossPoints;
    const int total = window + count - 1;
    const int chunks = (total + kRun - 1) / kRun;
    double chunkMax[(kMaxDetectorTaps + FinishLimiter::kMaxBatch) / kRun + 2];
    for (int c = 0; c < chunks; ++c) {
        const int from = c * kRun, to = std::min(from + kRun, total);
        Pair m0 = {0.0, 0.0}, m1 = m0;
        int t = from;
        for (; t + 4 <= to; t += 4) {
            Pair a, b;
            __builtin_memcpy(&a, values + t, sizeof a);
            __builtin_memcpy(&b, values + t + 2, sizeof b);
            m0 = a > m0 ? a : m0;
            m1 = b > m1 ? b : m1;
        }
        double m = std::max(std::max(m0[0], m0[1]), std::max(m1[0], m1[1]));
        for (; t < to; ++t) m = std::max(m, values[t]);
        chunkMax[c] = m;
    }
    // run g's windows cover values [16 g, 16 g + 15 + window - 1]
    for (int g = 0; g * kRun < count; ++g) {
        const int last = std::min(chunks - 1, (g * kRun + kRun - 1 + window - 1) / kRun);
        double m = 0.0;
        for (int c = g; c <= last; ++c) m = std::max(m, chunkMax[c]);
        for (int j = g * kRun; j < std::min(count, g * kRun + kRun); ++j) maxima[j] = m;
    }
}

}  // namespace

bool FinishLimiter::detectAcross(const Point& at, int count, const double* threshold, const double* factor,
                                 const double* headroomMax, const double* windowPeak) noexcept {
    // runs of 16 points (the last one's lanes past the batch read older
    // samples of the ring, and their bounds are not used)
    const int groups = (count + kAcrossPoints - 1) / kAcrossPoints;
    if (acrossScreen_ == AcrossScreen::none || groups == 0) return false;
    const bool single = acrossScreen_ == AcrossScreen::single;
    const int n = blockLength_;
    // t = 0: the first point's long window's first sample
    const int origin = positionBack(at.position, 127);
    int phase = at.phase - 127 % n;
    std::int64_t block = at.block - 127 / n;
    if (phase < 0) phase += n, --block;
    AcrossFloatShares view;
    if (single ? !viewAcrossSignals(acrossSignals_, block, n - phase, kAcrossPoints * groups + 127, view)
               : !buildAcrossShares(recordsA_ + 4 * origin, recordsB_ + 4 * origin, n - phase, n,
                                    kAcrossPoints * groups + 144, across_))
        return false;
    const double relativeError = single ? kScreenRelativeError : kScreenBf16RelativeError;
    Point start = at;  // the run's first point
    for (int g = 0; g < groups; ++g) {
        const int j0 = kAcrossPoints * g;
        const int valid = std::min(kAcrossPoints, count - j0);
        // Which detections are loud enough to need one: for the run as a
        // whole first (its loudest window, largest headroom and lowest
        // thresholds); a detector active there counts as active at every
        // point (the screen then decides), one quiet there at none.
        std::uint32_t activeLanes[3] = {0, 0, 0}, oneAtATime = 0;
        double runThresholds[3] = {threshold[j0], threshold[j0], threshold[j0] * factor[j0]};
        double runHeadroom = headroomMax[j0], runPeak = windowPeak[j0];
        for (int j = j0 + 1; j < j0 + valid; ++j) {
            runThresholds[0] = std::min(runThresholds[0], threshold[j]);
            runThresholds[2] = std::min(runThresholds[2], threshold[j] * factor[j]);
            runHeadroom = std::max(runHeadroom, headroomMax[j]);
            runPeak = std::max(runPeak, windowPeak[j]);
        }
        runThresholds[1] = runThresholds[0];
        const unsigned runActive = activeDetectors(runThresholds, runHeadroom, runPeak);
        const std::uint32_t validLanes = (1u << valid) - 1u;
        if ((runActive & 4u) != 0) {
            for (int k = 0; k < 3; ++k) activeLanes[k] = ((runActive >> k) & 1u) != 0 ? validLanes : 0u;
        } else if (runActive != 0) {
            // (a point whose long window is too quiet to detect tests its
            // short ones one at a time)
            for (int l = 0; l < valid; ++l) {
                const int j = j0 + l;
                const double thresholds[3] = {threshold[j], threshold[j], threshold[j] * factor[j]};
                if (activeDetectors(thresholds, headroomMax[j], windowPeak[j]) != 0) oneAtATime |= 1u << l;
            }
        }
        AcrossGainTest& test = gainTest_;
        std::uint32_t fails[3] = {0, 0, 0};
        int blocks = 0;
        double required[kMaxAcrossBlocks];
        const auto readGains = [&] {
            for (int b = 0; b < blocks; ++b) {
                const std::int64_t index = start.block + test.low + b;
                const GainRecord& r = gains_[static_cast<std::uint64_t>(index) & (kGainRing - 1)];
                required[b] = r.block < index ? 1.0 : r.required;
            }
        };
        if (activeLanes[2] != 0) {
            alignas(64) float bounds[3][kDetectorLanes][kAcrossPoints];
            if (single)
                screenFloatNestedAcross(detectors_[2], detectors_[0], detectors_[1], view, j0, stereo_, bounds);
            else
                screenBf16NestedAcross(detectors_[2], detectors_[0], detectors_[1], across_, j0, stereo_, bounds);
            // the nested screen's test as a critical gain per detector, and
            // the lanes that fail at gain 1
            AcrossTests tests;
            const AcrossRunPoints points{threshold + j0, factor + j0, headroomMax + j0, windowPeak + j0,
                                         magnitudes_ + positionBack(start.position, 64), valid, relativeError};
            std::uint32_t needsGains = prepareAcrossRun(points, tests, test);
            acrossCriticalGains(detectors_[2], detectors_[0], detectors_[1], bounds, tests, test.critical);
            needsGains |= acrossLanesBelowOne(test.critical);
            for (int k = 0; k < 3; ++k) test.active[k] = activeLanes[k];
            if ((needsGains & (activeLanes[0] | activeLanes[1] | activeLanes[2])) != 0) {
                // (every lane passes at gain 1 otherwise: at any gain)
                test.startPhase = start.phase;
                int lowest, highest;
                test.low = 0;
                acrossGainBlocks(test, lowest, highest);
                test.low = lowest;
                blocks = highest - lowest + 1;
                readGains();
                acrossGainFailures(test, required, blocks, 0, fails);
            }
        }
        // the failing points in order: their exact detections (those of a
        // point read the gains as they were before its first), then the
        // points after one that lowered a gain are tested again
        std::uint32_t pending = fails[0] | fails[1] | fails[2] | oneAtATime;
        while (pending != 0) {
            const int l = __builtin_ctz(pending);
            Point p = start;
            p.position = start.position + l >= ringLength_ ? start.position + l - ringLength_ : start.position + l;
            p.phase = start.phase + l >= n ? start.phase + l - n : start.phase + l;
            p.block = start.block + (start.phase + l >= n ? 1 : 0);
            const int j = j0 + l;
            const double thresholds[3] = {threshold[j], threshold[j], threshold[j] * factor[j]};
            const std::uint64_t version = gainsVersion_;
            if (((oneAtATime >> l) & 1u) != 0) {
                detectAll(p, thresholds, headroomMax[j], windowPeak[j]);
            } else {
                for (int k = 0; k < 3; ++k) {
                    if (((fails[k] >> l) & 1u) == 0) continue;
                    Detection x;
                    locate(p, k, x);
                    x.threshold = thresholds[k];
                    x.identityPeak = test.identity[l];
                    detectExactly(detectors_[k], x, headroomMax[j]);
                }
            }
            pending &= ~((2u << l) - 1u);
            if (gainsVersion_ != version && blocks > 0 && l + 1 < kAcrossPoints) {
                readGains();
                acrossGainFailures(test, required, blocks, l + 1, fails);
                pending = fails[0] | fails[1] | fails[2] | (oneAtATime & ~((2u << l) - 1u));
            }
        }
        for (int step = 0; step < kAcrossPoints; ++step) {
            if (++start.position == ringLength_) start.position = 0;
            if (++start.phase == n) start.phase = 0, ++start.block;
        }
    }
    return true;
}

void FinishLimiter::detectPending() noexcept {
    const int count = pending_;
    pending_ = 0;
    if (count == 0) return;
    ++gainsVersion_;  // (process may have started new gain records)
    // the oldest pending sample
    const std::int64_t first = counter_ - count;
    Point at{positionBack(writePosition_, count - 1), writePhase_ - (count - 1), writeBlock_};
    while (at.phase < 0) at.phase += blockLength_, --at.block;
    writeShares(at.position, at.phase, at.block, count);

    // the largest headroom and sample of the 128 samples up to each point
    // (stored twice in a row: the windows run on without wrapping)
    double headroomMax[kMaxBatch], windowPeak[kMaxBatch];
    const int windowStart = positionBack(at.position, 127);
    // (the headroom enters the exact bounds: exact maxima, one value while
    // it has not changed within the windows)
    if (headroomChangedAt_ < first - 127)
        std::fill(headroomMax, headroomMax + count, lastHeadroom_);
    else
        windowMaxima(headrooms_ + windowStart, 128, count, headroomMax);
    runMaxima(magnitudes_ + windowStart, 128, count, windowPeak);

    // detection 64 samples behind the newest: the thresholds (one value
    // while the ceiling has not changed since the first of them)
    double threshold[kMaxBatch];
    if (ceilingChangedAt_ <= first - 64) {
        std::fill(threshold, threshold + count, lastCeiling_ * kThresholdMargin);
    } else {
        for (int j = 0, p = at.position; j < count; ++j, p = p + 1 == ringLength_ ? 0 : p + 1) {
            const std::int64_t i = first + j;
            const double ceilingJ = i >= 64 ? ceilings_[positionBack(p, 64)] : initialCeiling_;
            const double ceilingNext = i >= 63 ? ceilings_[positionBack(p, 63)] : initialCeiling_;
            threshold[j] = std::min(ceilingJ, ceilingNext) * kThresholdMargin;
        }
    }
    double factor[kMaxBatch];
    highFrequencyFactors(positionBack(at.position, 64 + 3), count, threshold, factor);
    if (screening_ && (nestedScreen_ || acrossScreen_ != AcrossScreen::none)) {
        // runs of 16 points: their screens, then their tests and exact
        // detections in order
        if (detectAcross(at, count, threshold, factor, headroomMax, windowPeak)) return;
        // else every point's screen first (they do not depend on the gains
        // and overlap), then the tests and exact detections in order
        unsigned screened[kMaxBatch];
        Point p = at;
        for (int j = 0; j < count && !nestedScreen_; ++j) screened[j] = 0;  // one detector at a time
        for (int j = 0; j < count && nestedScreen_;) {
            const double thresholds[3] = {threshold[j], threshold[j], threshold[j] * factor[j]};
            if (j + 1 < count) {
                // two neighbouring points in one pass when both need it
                const double next[3] = {threshold[j + 1], threshold[j + 1], threshold[j + 1] * factor[j + 1]};
                const unsigned active = activeDetectors(thresholds, headroomMax[j], windowPeak[j]);
                const unsigned activeNext = activeDetectors(next, headroomMax[j + 1], windowPeak[j + 1]);
                if ((active & activeNext & 4u) != 0) {
                    Detection outer;
                    locate(p, 2, outer);
                    const NestedScreenTest tests[2] = {
                        {kScreenBf16RelativeError * windowPeak[j], headroomMax[j], {thresholds[0], thresholds[1], thresholds[2]}},
                        {kScreenBf16RelativeError * windowPeak[j + 1], headroomMax[j + 1], {next[0], next[1], next[2]}}};
                    const unsigned over = screenBf16NestedPairOver(
                        detectors_[2], detectors_[0], detectors_[1], recordsA_ + 4 * outer.start,
                        recordsB_ + 4 * outer.start, outer.firstSegment, blockLength_, tests, needs_ + j);
                    screened[j] = active | kScreened | (over & 15u) << 4;
                    screened[j + 1] = activeNext | kScreened | (over >> 4) << 4;
                    for (int step = 0; step < 2; ++step) {
                        if (++p.position == ringLength_) p.position = 0;
                        if (++p.phase == blockLength_) p.phase = 0, ++p.block;
                    }
                    j += 2;
                    continue;
                }
            }
            screened[j] = screenNested(p, thresholds, headroomMax[j], windowPeak[j], needs_[j]);
            if (++p.position == ringLength_) p.position = 0;
            if (++p.phase == blockLength_) p.phase = 0, ++p.block;
            ++j;
        }
        for (int j = 0; j < count; ++j) {
            const double thresholds[3] = {threshold[j], threshold[j], threshold[j] * factor[j]};
            if ((screened[j] & kScreened) != 0)
                testNested(at, thresholds, headroomMax[j], screened[j], needs_[j]);
            else
                detectAll(at, thresholds, headroomMax[j], windowPeak[j]);
            if (++at.position == ringLength_) at.position = 0;
            if (++at.phase == blockLength_) at.phase = 0, ++at.block;
        }
        return;
    }
    for (int j = 0; j < count; ++j) {
        const double thresholds[3] = {threshold[j], threshold[j], threshold[j] * factor[j]};
        detectAll(at, thresholds, headroomMax[j], windowPeak[j]);
        if (++at.position == ringLength_) at.position = 0;
        if (++at.phase == blockLength_) at.phase = 0, ++at.block;
    }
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
        initialCeiling_ = lastCeiling_ = ceiling;
    } else {
        if (++writePosition_ == ringLength_) writePosition_ = 0;
        if (++writePhase_ == blockLength_) {
            writePhase_ = 0;
            ++writeBlock_;
        }
    }
    const int pos = writePosition_;
    for (int copy : {pos, pos + ringLength_}) {
        clamped_[2 * copy] = xL;
        clamped_[2 * copy + 1] = xR;
        headrooms_[copy] = headroom != 0.0 ? headroom : 0.0;
    }
    if (headroom != lastHeadroom_) {
        lastHeadroom_ = headroom != 0.0 ? headroom : 0.0;
        headroomChangedAt_ = i;
    }
    if (ceiling != lastCeiling_) {
        lastCeiling_ = ceiling;
        ceilingChangedAt_ = i;
    }
    dryL_[pos] = inL;
    dryR_[pos] = inR;
    ceilings_[pos] = ceiling;
    releases_[pos] = release;
    flags_[pos] = flags;
    ++pending_;

    // output position k = i - latency
    if (i < static_cast<std::int64_t>(latency_)) {
        if (pending_ == batchLimit_) detectPending();
        out.ceiling = initialCeiling_;
        return out;
    }
    if (i > static_cast<std::int64_t>(latency_) && ++outputPhase_ == blockLength_) {
        outputPhase_ = 0;
        ++outputBlock_;
    }
    // the detections must have run before new gains are read
    if (pending_ == batchLimit_ || lastComputedBlock_ < outputBlock_ + 1) detectPending();
    const std::int64_t block = outputBlock_;
    for (std::int64_t b = lastComputedBlock_ + 1; b <= block + 1; ++b) {
        GainRecord& r = gainRecord(b);
        const double factor = releases_[positionBack(writePosition_, static_cast<int>(i - b * blockLength_))];
        r.smoothed = std::min(previousGain_ * std::exp(factor * releaseCoefficient_), r.required);
        previousGain_ = r.smoothed;
        lastComputedBlock_ = b;
    }
    const double g0 = gains_[static_cast<std::uint64_t>(block) & (kGainRing - 1)].smoothed;
    const double g1 = gains_[static_cast<std::uint64_t>(block + 1) & (kGainRing - 1)].smoothed;
    const double g = g0 + (g1 - g0) * weights_[outputPhase_];

    const int outPos = writePosition_ + 1 == ringLength_ ? 0 : writePosition_ + 1;
    out.output.left = g == 1.0 ? clamped_[2 * outPos] : clamped_[2 * outPos] * g;
    out.output.right = g == 1.0 ? clamped_[2 * outPos + 1] : clamped_[2 * outPos + 1] * g;
    out.dry = {dryL_[outPos], dryR_[outPos]};
    out.gain = g;
    out.ceiling = ceilings_[outPos];
    out.releaseFactor = releases_[outPos];
    out.flags = flags_[outPos];
    out.valid = true;
    return out;
}

}  // namespace tavro::vst3
