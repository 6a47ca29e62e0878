#include "tavro/dsp/linear_eq_dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {

namespace {

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// Non-finite as 0, clamped to +-2^80: what the analysis rings hold.
double sanitizeAnalysisSample(double x) noexcept {
    constexpr double kLimit = 0x1p80;
    if (!std::isfinite(x)) return 0.0;
    return std::clamp(x, -kLimit, kLimit);
}

double towards(double current, double target, double coefficient) noexcept {
    return lerpExact(current, target, coefficient);
}

double gainTarget(double level, double threshold, double rangeDb) noexcept {
    if (!(level > threshold)) return 0.0;
    return std::copysign(std::min(10.0 * std::log10(level / threshold), std::abs(rangeDb)), rangeDb);
}

bool routed(const EqBandSettings& s, int channels) noexcept {
    return channels == 2 || s.route == static_cast<std::int32_t>(BandRoute::Stereo);
}

// Bin i of a packed spectrum as (re, im): bins 0 and n/2 are the real
// elements 0 and 1.
void binOf(const double* spectrum, std::size_t bin, std::size_t half, double& re, double& im) noexcept {
    if (bin == 0) {
        re = spectrum[0];
        im = 0.0;
    } else if (bin == half) {
        re = spectrum[1];
        im = 0.0;
    } else {
        re = spectrum[2 * bin];
        im = spectrum[2 * bin + 1];
    }
}

double binPower(const double* spectrum, std::size_t bin, std::size_t half) noexcept {
    double re = 0.0, im = 0.0;
    binOf(spectrum, bin, half, re, im);
    return re * re + im * im;
}

}  // namespace

EqBandSettings readEqBandSettings(const ParameterValues& values, int b) noexcept {
    EqBandSettings s;
    if (!switchOn(values, params::ids::kEqStage) || switchOn(values, params::ids::kChainBypass)) return s;
    if (bandPlainValue(values, b, band_slot::kEnable) == 0.0) return s;
    const int shape = static_cast<int>(bandPlainValue(values, b, band_slot::kShape));
    double dynamicSwitch = 0.0;
    if (shape == static_cast<int>(BandShape::Bell)) dynamicSwitch = bandPlainValue(values, b, band_slot::kDynamicEnable);
    else if (shape == static_cast<int>(BandShape::LowShelf) || shape == static_cast<int>(BandShape::HighShelf))
        dynamicSwitch = bandPlainValue(values, b, band_slot::kDynamicShelfEnable);
    if (dynamicSwitch == 0.0) return s;
    const double spectral = bandNormalizedValue(values, b, band_slot::kSpectral);
    s.mode = (spectral != 0.0 || std::isnan(spectral)) ? 2 : 1;
    s.shape = shape;
    s.route = static_cast<std::int32_t>(bandPlainValue(values, b, band_slot::kRoute));
    s.frequency = bandPlainValue(values, b, band_slot::kFrequency);
    s.q = bandPlainValue(values, b, band_slot::kQ);
    s.thresholdDb = bandPlainValue(values, b, band_slot::kDynamicThreshold);
    s.rangeDb = bandPlainValue(values, b, band_slot::kDynamicRange);
    s.attackMs = bandPlainValue(values, b, band_slot::kDynamicAttack);
    s.releaseMs = bandPlainValue(values, b, band_slot::kDynamicRelease);
    s.key = bandPlainValue(values, b, band_slot::kDynamicKey) != 0.0;
    s.autoThreshold = bandPlainValue(values, b, band_slot::kDynamicAutoThreshold) != 0.0;
    if (bandPlainValue(values, b, band_slot::kDynamicKeyFilter) != 0.0) {
        s.keyLowCut = bandPlainValue(values, b, band_slot::kDynamicKeyLowCut);
        s.keyHighCut = std::max(bandPlainValue(values, b, band_slot::kDynamicKeyHighCut), s.keyLowCut);
    }
    return s;
}

LinearEqDynamics::LinearEqDynamics() {
    std::fill(std::begin(wetDelay_), std::end(wetDelay_), StereoFrame{});
    std::fill(std::begin(overlapAdd_), std::end(overlapAdd_), StereoFrame{});
    for (Channels* c : {&referenceRing_, &wetRing_, &keyRing_, &referenceFrames_, &wetFrames_, &keyFrames_,
                        &modifiedSpectra_})
        std::memset(c->data, 0, sizeof c->data);
    for (DynamicBandState& b : bands_) {
        std::fill(std::begin(b.shapeWeight), std::end(b.shapeWeight), 0.0);
        std::fill(std::begin(b.detectorWeight), std::end(b.detectorWeight), 0.0);
        std::fill(std::begin(b.binGainDb), std::end(b.binGainDb), 0.0);
        std::fill(std::begin(b.binEnvelope), std::end(b.binEnvelope), 0.0);
    }
    clearMeters();
}

bool LinearEqDynamics::prepare(double sampleRate, int channels) noexcept {
    const std::uint32_t n = noiseFftSize(sampleRate);
    if (n == 0 || (channels != 1 && channels != 2)) return false;
    if (!plan_.configure(n)) return false;
    const std::uint64_t delay = linearDynamicsLatency(sampleRate);
    if (delay > kDynamicsMaxDelay) return false;
    wetDelayLength_ = delay;
    sampleRate_ = sampleRate;
    channels_ = channels;
    n_ = n;
    hop_ = n / 4;
    mask_ = n - 1;
    autoThresholdCoefficient_ =
        1.0 - std::exp(static_cast<double>(hop_) * -1000.0 / (sampleRate * 750.0));
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        window_[i] = std::sin((static_cast<double>(i) + 0.5) * std::numbers::pi / static_cast<double>(n));
        sum += window_[i];
    }
    windowNorm_ = 2.0 / sum;
    reset();
    return true;
}

void LinearEqDynamics::clearMeters() noexcept {
    std::fill(std::begin(publishedGain_), std::end(publishedGain_), kNoValue);
    std::fill(std::begin(publishedLevel_), std::end(publishedLevel_), kNoValue);
}

// The bands' curves and gain states are not cleared here: a band leaves
// mode 0 only through configureBand, which recomputes its curves and zeroes
// its gain states on that change, so stale contents are never read.
void LinearEqDynamics::reset() noexcept {
    wetDelayWrite_ = 0;
    wetDelayFill_ = 0;
    std::fill(std::begin(wetDelay_), std::end(wetDelay_), StereoFrame{});
    for (Channels* c : {&referenceRing_, &wetRing_, &keyRing_}) std::memset(c->data, 0, sizeof c->data);
    std::fill(std::begin(overlapAdd_), std::end(overlapAdd_), StereoFrame{});
    for (DynamicBandState& b : bands_) {
        b.settings = EqBandSettings{};
        b.attackCoefficient = b.releaseCoefficient = b.thresholdLinear = b.gainDb = b.envelope = 0.0;
    }
    ringIndex_ = 0;
    hopCounter_ = 0;
    keyCount_ = 0;
    warmup_ = n_ + n_ / 4;
    for (int b = 0; b < kBands; ++b) {
        requested_[b] = EqBandSettings{};
        active_[b] = EqBandSettings{};
    }
    std::fill(std::begin(stagedGain_), std::end(stagedGain_), 0.0f);
    std::fill(std::begin(stagedLevel_), std::end(stagedLevel_), 0.0f);
    snapshotGeneration_ = 0;
    subStep_ = 0;
    keyChannelsThisHop_ = 0;
    hopActive_ = anyInternal_ = anySpectral_ = correctionPending_ = false;
    settingsGeneration_ = 0;
    keyChannels_ = 0;
    spectrumValid_.store(false, std::memory_order_release);
    clearMeters();
}

void LinearEqDynamics::updateSettings(const ParameterValues& values) noexcept {
    for (int b = 0; b < kBands; ++b) {
        const EqBandSettings s = readEqBandSettings(values, b);
        if (s == requested_[b]) continue;
        requested_[b] = s;
        ++settingsGeneration_;
        spectrumValid_.store(false, std::memory_order_release);
        clearMeters();
    }
}

StereoFrame LinearEqDynamics::process(StereoFrame wet, StereoFrame reference, const KeyFrame& key) noexcept {
    // 1. the static output, delayed
    StereoFrame d{};
    if (wetDelayLength_ == 0) {
        d = wet;
    } else {
        if (wetDelayFill_ >= wetDelayLength_) d = wetDelay_[wetDelayWrite_];
        wetDelay_[wetDelayWrite_] = wet;
        if (++wetDelayWrite_ == wetDelayLength_) wetDelayWrite_ = 0;
        if (wetDelayFill_ < wetDelayLength_) ++wetDelayFill_;
    }
    if (n_ == 0) return d;

    const StereoFrame c = overlapAdd_[ringIndex_];
    overlapAdd_[ringIndex_] = StereoFrame{};

    if (subStep_ < kWorkSteps &&
        hopCounter_ == static_cast<std::uint64_t>(subStep_) * hop_ / static_cast<std::uint64_t>(kWorkSteps)) {
        const int step = subStep_++;
        workStep(step);
    }

    referenceRing_.data[0][ringIndex_] = sanitizeAnalysisSample(reference.left);
    wetRing_.data[0][ringIndex_] = sanitizeAnalysisSample(wet.left);
    if (key.present) {
        keyRing_.data[0][ringIndex_] = sanitizeAnalysisSample(key.left);
        keyRing_.data[1][ringIndex_] = sanitizeAnalysisSample(key.channels == 2 ? key.right : key.left);
    } else {
        keyRing_.data[0][ringIndex_] = 0.0;
        keyRing_.data[1][ringIndex_] = 0.0;
    }
    if (channels_ == 2) {
        referenceRing_.data[1][ringIndex_] = sanitizeAnalysisSample(reference.right);
        wetRing_.data[1][ringIndex_] = sanitizeAnalysisSample(wet.right);
    }
    if (key.present) {
        keyCount_ = std::min(keyCount_ + 1, n_);
        keyChannels_ = key.channels;
    } else {
        keyCount_ = 0;
        keyChannels_ = 0;
    }

    ++hopCounter_;
    ringIndex_ = (ringIndex_ + 1) & mask_;
    if (hopCounter_ == hop_) {
        hopCounter_ = 0;
        finishHop();
        startHop();
    }

    if (warmup_ > 0) {
        --warmup_;
        return d;
    }
    if (c.left != 0.0) d.left += c.left;
    if (c.right != 0.0) d.right += c.right;
    return d;
}

void LinearEqDynamics::workStep(int s) noexcept {
    if (s >= 6) {
        const int b = s - 6;
        configureBand(b, active_[b]);
        if (active_[b].mode != 0 && routed(active_[b], channels_)) correctionPending_ |= processBand(bands_[b], b);
        return;
    }
    if (!hopActive_) return;
    const int e = s % 2;
    if (s < 2) {
        if (anyInternal_ && e < channels_) transformFrame(referenceFrames_.data[e], n_);
    } else if (s < 4) {
        if (e < keyChannelsThisHop_) transformFrame(keyFrames_.data[e], n_);
    } else if (e < channels_) {
        if (transformFrame(wetFrames_.data[e], n_))
            std::memcpy(modifiedSpectra_.data[e], wetFrames_.data[e], n_ * sizeof(double));
    }
}

bool LinearEqDynamics::transformFrame(double* frame, std::uint64_t size) noexcept {
    if (frame == nullptr || plan_.size() != size) return false;
    plan_.forwardReal(frame, fftScratch_);
    return true;
}

void LinearEqDynamics::captureFrames(Channels& ring, Channels& frames, int channelCount) noexcept {
    for (int ch = 0; ch < channelCount; ++ch)
        for (std::uint64_t j = 0; j < n_; ++j)
            frames.data[ch][j] = ring.data[ch][(j + ringIndex_) & mask_] * window_[j];
}

void LinearEqDynamics::startHop() noexcept {
    std::copy(std::begin(requested_), std::end(requested_), std::begin(active_));
    std::fill(std::begin(stagedGain_), std::end(stagedGain_), kNoValue);
    std::fill(std::begin(stagedLevel_), std::end(stagedLevel_), kNoValue);
    snapshotGeneration_ = settingsGeneration_;
    subStep_ = 0;
    keyChannelsThisHop_ = 0;
    hopActive_ = anyInternal_ = anySpectral_ = correctionPending_ = false;
    for (const EqBandSettings& s : active_) {
        if (s.mode == 0 || !routed(s, channels_)) continue;
        hopActive_ = true;
        anyInternal_ |= !s.key;
        anySpectral_ |= s.mode == 2;
        if (s.key && keyCount_ == n_) keyChannelsThisHop_ = keyChannels_;
    }
    if (!hopActive_) return;
    if (anyInternal_) captureFrames(referenceRing_, referenceFrames_, channels_);
    captureFrames(keyRing_, keyFrames_, keyChannelsThisHop_);
    captureFrames(wetRing_, wetFrames_, channels_);
}

void LinearEqDynamics::finishHop() noexcept {
    const std::size_t half = static_cast<std::size_t>(n_ / 2);
    bool spectrum = false;
    if (hopActive_ && snapshotGeneration_ == settingsGeneration_) {
        std::copy(std::begin(stagedGain_), std::end(stagedGain_), std::begin(publishedGain_));
        std::copy(std::begin(stagedLevel_), std::end(stagedLevel_), std::begin(publishedLevel_));
        if (warmup_ == 0 && anySpectral_) {
            const double floor = 1e-5 / windowNorm_;
            for (std::size_t i = 0; i <= half; ++i) {
                double p = 0.0, q = 0.0;
                for (int ch = 0; ch < channels_; ++ch) {
                    p += binPower(wetFrames_.data[ch], i, half);
                    q += binPower(modifiedSpectra_.data[ch], i, half);
                }
                if (p < floor * floor) gainSpectrum_[i] = kNoValue;
                else if (p == q) gainSpectrum_[i] = 0.0f;
                else gainSpectrum_[i] = static_cast<float>(10.0 * std::log10(std::max(q / p, 1e-8)));
            }
            spectrum = true;
        }
    }
    spectrumValid_.store(spectrum, std::memory_order_release);

    if (!correctionPending_) return;
    for (int ch = 0; ch < channels_; ++ch) {
        double* difference = modifiedSpectra_.data[ch];
        const double* analysed = wetFrames_.data[ch];
        for (std::uint64_t j = 0; j < n_; ++j) difference[j] -= analysed[j];
        if (plan_.size() == n_) plan_.inverseReal(difference, fftScratch_);
        for (std::uint64_t j = 0; j < n_; ++j) {
            const double v = window_[j] * 0.5 * difference[j];
            StereoFrame& o = overlapAdd_[(j + ringIndex_) & mask_];
            if (ch == 0) o.left += v;
            else o.right += v;
        }
    }
}

void LinearEqDynamics::configureBand(int b, const EqBandSettings& next) noexcept {
    DynamicBandState& band = bands_[b];
    const EqBandSettings& old = band.settings;
    if (next == old) return;
    if (next.mode != old.mode || next.key != old.key || next.autoThreshold != old.autoThreshold ||
        next.route != old.route || next.keyLowCut != old.keyLowCut || next.keyHighCut != old.keyHighCut) {
        std::fill(std::begin(band.binGainDb), std::end(band.binGainDb), 0.0);
        std::fill(std::begin(band.binEnvelope), std::end(band.binEnvelope), 0.0);
        band.gainDb = 0.0;
        band.envelope = 0.0;
    }
    const bool recompute = next.mode != 0 && (old.mode == 0 || next.frequency != old.frequency || next.q != old.q ||
                                              next.shape != old.shape || next.keyLowCut != old.keyLowCut ||
                                              next.keyHighCut != old.keyHighCut);
    band.settings = next;
    const double hop = static_cast<double>(hop_);
    band.attackCoefficient = 1.0 - std::exp(hop * -1000.0 / (std::max(0.01, next.attackMs) * sampleRate_));
    band.releaseCoefficient = 1.0 - std::exp(hop * -1000.0 / (std::max(0.01, next.releaseMs) * sampleRate_));
    band.thresholdLinear = std::pow(10.0, next.thresholdDb / 20.0);
    if (!recompute) return;
    const double fc = std::clamp(next.frequency, 20.0, 0.495 * sampleRate_);
    const bool keyFilter = next.keyLowCut > 0.0 || next.keyHighCut > 0.0;
    for (std::size_t i = 0; i <= n_ / 2; ++i) {
        const double f = static_cast<double>(i) * sampleRate_ / static_cast<double>(n_);
        const double g = f / fc;
        const double h = f == 0.0 ? 1e12 : 1.0 / g;
        double w = 0.0;
        switch (static_cast<BandShape>(next.shape)) {
            case BandShape::Bell: {
                const double x = (g - h) * next.q;
                w = 1.0 / (x * x + 1.0);
                break;
            }
            case BandShape::LowShelf: w = 1.0 / (g * g * g * g + 1.0); break;
            case BandShape::HighShelf: w = 1.0 / (h * h * h * h + 1.0); break;
            default: w = 0.0; break;
        }
        band.shapeWeight[i] = w;
        double j = w;
        if (keyFilter) {
            const double k = next.keyLowCut == 0.0 ? 0.0 : next.keyLowCut / std::max(0.001, f);
            const double m = next.keyHighCut == 0.0 ? 0.0 : f / next.keyHighCut;
            j = 1.0 / ((k * k * k * k + 1.0) * (m * m * m * m + 1.0));
        }
        band.detectorWeight[i] = std::sqrt(j);
    }
}

double LinearEqDynamics::detectorMagnitude(const DynamicBandState& band, std::size_t bin) const noexcept {
    const bool useKey = band.settings.key;
    const Channels& frames = useKey ? keyFrames_ : referenceFrames_;
    const int count = useKey ? keyChannelsThisHop_ : channels_;
    const std::size_t half = static_cast<std::size_t>(n_ / 2);
    double lr = 0.0, li = 0.0;
    binOf(frames.data[0], bin, half, lr, li);
    if (count != 2) return std::hypot(lr, li);
    double rr = 0.0, ri = 0.0;
    binOf(frames.data[1], bin, half, rr, ri);
    switch (static_cast<BandRoute>(band.settings.route)) {
        case BandRoute::Left: return std::hypot(lr, li);
        case BandRoute::Right: return std::hypot(rr, ri);
        case BandRoute::Mid: return std::hypot((lr + rr) * 0.5, (li + ri) * 0.5);
        case BandRoute::Side: return std::hypot((lr - rr) * 0.5, (li - ri) * 0.5);
        case BandRoute::Stereo:
        default: return std::max(std::hypot(lr, li), std::hypot(rr, ri));
    }
}

void LinearEqDynamics::applyBinGain(std::size_t bin, double f, std::int32_t route) noexcept {
    const std::size_t half = static_cast<std::size_t>(n_ / 2);
    // element indices of bin `bin` (one real element for bins 0 and n/2)
    const std::size_t re = bin == 0 ? 0 : (bin == half ? 1 : 2 * bin);
    const bool complexBin = bin != 0 && bin != half;
    double* l = modifiedSpectra_.data[0];
    double* r = modifiedSpectra_.data[1];
    auto scale = [&](double* s) {
        s[re] *= f;
        if (complexBin) s[re + 1] *= f;
    };
    switch (static_cast<BandRoute>(route)) {
        case BandRoute::Left: scale(l); break;
        case BandRoute::Right: scale(r); break;
        case BandRoute::Mid:
        case BandRoute::Side: {
            const double t = (f - 1.0) * 0.5;
            const double sign = route == static_cast<std::int32_t>(BandRoute::Mid) ? 1.0 : -1.0;
            for (std::size_t e = re; e < re + (complexBin ? 2 : 1); ++e) {
                const double a = l[e], b = r[e];
                const double u = t * (a + sign * b);
                l[e] = a + u;
                r[e] = b + sign * u;
            }
            break;
        }
        case BandRoute::Stereo:
        default:
            scale(l);
            if (channels_ == 2) scale(r);
            break;
    }
}

double LinearEqDynamics::gainStep(DynamicBandState& band, double x) noexcept {
    const EqBandSettings& s = band.settings;
    double h = band.thresholdLinear;
    if (s.autoThreshold) {
        h = std::max(2.0 * band.envelope, 0.001);
        band.envelope = towards(band.envelope, x, autoThresholdCoefficient_);
    }
    const double target = gainTarget(x, h, s.rangeDb);
    const double coefficient =
        std::abs(target) > std::abs(band.gainDb) ? band.attackCoefficient : band.releaseCoefficient;
    band.gainDb = towards(band.gainDb, target, coefficient);
    if (std::abs(band.gainDb) < 1e-4) band.gainDb = 0.0;
    return band.gainDb;
}

bool LinearEqDynamics::processBand(DynamicBandState& band, int b) noexcept {
    const EqBandSettings& s = band.settings;
    const std::size_t half = static_cast<std::size_t>(n_ / 2);
    const bool det = !s.key || keyChannelsThisHop_ != 0;
    auto level = [&](std::size_t i, double weight) {
        const double edge = (i == 0 || i == half) ? 0.5 : 1.0;
        return detectorMagnitude(band, i) * windowNorm_ * edge * weight;
    };
    double a = 0.0;
    if (s.mode == 1) {
        if (det)
            for (std::size_t i = 0; i <= half; ++i)
                if (band.shapeWeight[i] > 1e-4) a = std::max(a, level(i, band.detectorWeight[i]));
        gainStep(band, a);
    }
    const bool keyFiltered = s.keyLowCut != 0.0 || s.keyHighCut != 0.0;
    double bmax = 0.0;
    for (std::size_t i = 0; i <= half; ++i) {
        double c = band.gainDb;  // dynamic mode: one gain for the band
        if (s.mode == 2) {
            const double g =
                det && band.shapeWeight[i] > 1e-4 ? level(i, keyFiltered ? band.detectorWeight[i] : 1.0) : 0.0;
            a = std::max(a, g);
            double h = band.thresholdLinear;
            if (s.autoThreshold) {
                h = std::max(2.0 * band.binEnvelope[i], 0.001);
                band.binEnvelope[i] = towards(band.binEnvelope[i], g, autoThresholdCoefficient_);
            }
            const double target = gainTarget(g, h, s.rangeDb);
            const double coefficient = std::abs(target) > std::abs(band.binGainDb[i]) ? band.attackCoefficient
                                                                                       : band.releaseCoefficient;
            double next = towards(band.binGainDb[i], target, coefficient);
            if (std::abs(next) < 1e-4) next = 0.0;
            band.binGainDb[i] = next;
            c = next;
        }
        c *= band.shapeWeight[i];
        if (std::abs(c) >= 1e-4) {
            if (std::abs(c) > std::abs(bmax)) bmax = c;
            applyBinGain(i, std::pow(10.0, c / 20.0), s.route);
        }
    }
    if (det) {
        stagedGain_[b] = static_cast<float>(std::pow(10.0, bmax / 20.0));
        stagedLevel_[b] = static_cast<float>(a);
    }
    return bmax != 0.0;
}

}  // namespace tavro::dsp
