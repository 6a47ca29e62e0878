#include "tavro/dsp/dynamic_eq.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tavro/dsp/section_chain.h"

namespace tavro::dsp {

namespace {

constexpr double kQButterworth = 0.7071067811865476;
const float kNanF = std::numeric_limits<float>::quiet_NaN();

bool isShelf(int shape) noexcept { return shape == 1 || shape == 2; }

double slot(const ParameterValues& v, int band, int s) noexcept { return bandPlainValue(v, band, s); }

}  // namespace

// ---- Cascade --------------------------------------------------------------------------------

void BandCascade::clearStates() noexcept {
    for (auto& channel : sectionStates)
        for (auto& s : channel) s = SectionState{};
    for (auto& channel : firstOrderStates)
        for (double& s : channel) s = 0.0;
}

StereoFrame BandCascade::processFrame(StereoFrame y, bool stereo) noexcept {
    const BandDesign& d = design;
    if (!hasWork() || !(stereo || d.route == 0)) return y;
    if (d.isBell && d.sectionCount > 0 && d.sections[0].cbp == 0.0) return y;
    switch (d.route) {
    case 1: y.left = processChannel(y.left, 0); break;
    case 2: y.right = processChannel(y.right, 1); break;
    case 3:
    case 4: {
        const double s = d.route == 3 ? 1.0 : -1.0;
        const double l = sanitizeSample(y.left);
        const double r = sanitizeSample(y.right);
        const double m = (l + s * r) / 2.0;
        const double mp = processChannel(m, 0);
        y.left = l + (mp - m);
        y.right = r + s * (mp - m);
        break;
    }
    default:
        y.left = processChannel(y.left, 0);
        if (stereo) y.right = processChannel(y.right, 1);
        break;
    }
    return y;
}

SectionOutputs BandCascade::tickBell(double x, int ch) noexcept {
    return design.sections[0].tick(sectionStates[ch][0], x);
}

// ---- Design sets ------------------------------------------------------------------------------

bool EqBandDesignSet::sameAs(const EqBandDesignSet& o) const noexcept {
    if (!a.sameDesign(o.a) || shelfScale != o.shelfScale) return false;
    if (shelfScale == 0.0) return true;
    return isHighShelf == o.isHighShelf && crossover.sameDesign(o.crossover) && b.sameDesign(o.b);
}

EqBandDesignSet designEqBandSet(const ParameterValues& values, int band, double fs, bool dynamicActive) noexcept {
    EqBandDesignSet set;
    set.a = designBand(values, band, fs, dynamicActive, false, 0.0);
    const int shape = static_cast<int>(slot(values, band, band_slot::kShape));
    if (dynamicActive && isShelf(shape)) {
        const double off = slot(values, band, band_slot::kDynamicRange) < 0.0 ? -12.0 : 12.0;
        set.b = designBand(values, band, fs, false, false, off);
        const bool high = shape == 2;
        const double ratio =
            std::clamp(slot(values, band, band_slot::kFrequency) / fs, kMinFrequencyRatio, kMaxFrequencyRatio);
        set.crossover = designSvfSection(high ? BandShape::LowCut : BandShape::HighCut, ratio, 0.0, kQButterworth);
        set.isHighShelf = high;
        set.shelfScale = 1.0 / (std::pow(10.0, off / 20.0) - 1.0);
    }
    return set;
}

// ---- Band processor ----------------------------------------------------------------------------

void EqBandProcessor::install(const EqBandDesignSet& set) noexcept {
    a.design = set.a;
    b.design = set.b;
    crossover = set.crossover;
    shelfScale = set.shelfScale;
    isHighShelf = set.isHighShelf;
    a.clearStates();
    b.clearStates();
    clearDetectorStates();
}

void EqBandProcessor::clearDetectorStates() noexcept {
    detector[0] = detector[1] = SectionState{};
    for (auto& channel : keyFilterStates) channel[0] = channel[1] = SectionState{};
}

void EqBandProcessor::carryStates(const EqBandProcessor& from) noexcept {
    auto carry = [](BandCascade& to, const BandCascade& src) {
        if (to.design.route != src.design.route) return false;
        if (to.design.sectionCount == src.design.sectionCount &&
            to.design.blendSectionStart == src.design.blendSectionStart)
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < kMaxSections; ++i) to.sectionStates[ch][i] = src.sectionStates[ch][i];
        if (to.design.firstOrderCount == src.design.firstOrderCount &&
            to.design.blendFirstOrderStart == src.design.blendFirstOrderStart)
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < kMaxFirstOrderSections; ++i)
                    to.firstOrderStates[ch][i] = src.firstOrderStates[ch][i];
        return true;
    };
    if (carry(a, from.a)) {
        for (int ch = 0; ch < 2; ++ch) {
            keyFilterStates[ch][0] = from.keyFilterStates[ch][0];
            keyFilterStates[ch][1] = from.keyFilterStates[ch][1];
        }
        if (a.design.sectionCount == from.a.design.sectionCount &&
            a.design.blendSectionStart == from.a.design.blendSectionStart && a.design.isBell == from.a.design.isBell &&
            isHighShelf == from.isHighShelf) {
            detector[0] = from.detector[0];
            detector[1] = from.detector[1];
        }
    }
    carry(b, from.b);
}

double EqBandProcessor::detectorSample(double x, int ch, const SvfSection* filter) noexcept {
    x = sanitizeSample(x);
    if (filter != nullptr) {
        const double high = filter[0].output(keyFilterStates[ch][0], x);
        return std::fabs(filter[1].output(keyFilterStates[ch][1], high));
    }
    if (shelfScale != 0.0) return std::fabs(crossover.output(detector[ch], x));
    const SvfSection& s = a.design.sections[0];
    return std::fabs(s.designK * s.tick(detector[ch], x).bp);
}

double EqBandProcessor::detectorLevel(StereoFrame y, bool stereo, const KeyFrame* key,
                                      const SvfSection* filter) noexcept {
    if (key != nullptr) {
        y = key->present ? StereoFrame{key->left, key->right} : StereoFrame{0.0, 0.0};
        stereo = key->channels > 1;
    }
    if (!stereo) return detectorSample(y.left, 0, filter);
    switch (a.design.route) {
    case 1: return detectorSample(y.left, 0, filter);
    case 2: return detectorSample(y.right, 1, filter);
    case 3: return detectorSample((y.right + y.left) / 2.0, 0, filter);
    case 4: return detectorSample((y.left - y.right) / 2.0, 0, filter);
    default: {
        const double r = detectorSample(y.right, 1, filter);
        const double l = detectorSample(y.left, 0, filter);
        return std::fmax(r, l);
    }
    }
}

BandResult EqBandProcessor::process(StereoFrame y, bool stereo, const KeyFrame* key,
                                    const SvfSection* filter) noexcept {
    BandResult r;
    const int route = a.design.route;
    if (shelfScale != 0.0 && (stereo || route == 0)) {
        const StereoFrame fa = a.processFrame(y, stereo);
        const StereoFrame fb = b.processFrame(y, stereo);
        r.left = fa.left;
        r.right = fa.right;
        r.deltaLeft = (sanitizeSample(fb.left) - sanitizeSample(fa.left)) * shelfScale;
        r.deltaRight = stereo ? (sanitizeSample(fb.right) - sanitizeSample(fa.right)) * shelfScale : 0.0;
        r.level = detectorLevel(y, stereo, key, filter);
        r.hasDynamics = true;
        return r;
    }
    if (!a.design.isBell || a.design.sectionCount == 0 || (!stereo && route != 0)) {
        const StereoFrame fa = a.processFrame(y, stereo);
        r.left = fa.left;
        r.right = fa.right;
        return r;
    }
    const SvfSection& s0 = a.design.sections[0];
    const double e = s0.cbp / s0.designK + 1.0;
    const bool unity = s0.cbp == 0.0;
    double level = 0.0;
    auto bellChannel = [&](double x, int ch, double& delta) {
        const double xs = sanitizeSample(x);
        const SectionOutputs o = a.tickBell(xs, ch);
        const double c = o.bp * s0.designK;
        delta = c * e;
        level = std::fmax(level, std::fabs(c));
        if (unity) return x;
        return s0.cx * xs + s0.clp * o.lp + s0.cbp * o.bp + s0.chp * o.hp;
    };
    r.left = y.left;
    r.right = y.right;
    switch (route) {
    case 1: r.left = bellChannel(y.left, 0, r.deltaLeft); break;
    case 2: r.right = bellChannel(y.right, 1, r.deltaRight); break;
    case 3:
    case 4: {
        const double s = route == 3 ? 1.0 : -1.0;
        const double l = sanitizeSample(y.left);
        const double rr = sanitizeSample(y.right);
        const double m = (l + s * rr) / 2.0;
        const double mp = bellChannel(m, 0, r.deltaLeft);
        r.deltaRight = s * r.deltaLeft;
        if (!unity) {  // a 0 dB bell leaves the frame as it came
            r.left = l + (mp - m);
            r.right = rr + s * (mp - m);
        }
        break;
    }
    default:
        r.left = bellChannel(y.left, 0, r.deltaLeft);
        if (stereo) r.right = bellChannel(y.right, 1, r.deltaRight);
        break;
    }
    r.level = (key != nullptr || filter != nullptr) ? detectorLevel(y, stereo, key, filter) : level;
    r.hasDynamics = true;
    return r;
}

// ---- Band state ------------------------------------------------------------------------------------

void EqBandState::refreshFlags(const ParameterValues& v, int band) noexcept {
    const bool enabled = slot(v, band, band_slot::kEnable) != 0.0;
    const int shape = static_cast<int>(slot(v, band, band_slot::kShape));
    bool dynamic = false;
    if (enabled) {
        if (shape == 0) dynamic = slot(v, band, band_slot::kDynamicEnable) != 0.0;
        else if (isShelf(shape))
            dynamic = slot(v, band, band_slot::kSlope) > 0.0 && slot(v, band, band_slot::kDynamicShelfEnable) != 0.0;
    }
    dynamicActive = dynamic;
    routeIsStereo = slot(v, band, band_slot::kRoute) == 0.0;
}

void EqBandState::resetGainComputer() noexcept { gainComputer.clear(); }

void EqBandState::installDesign(const EqBandDesignSet& set) noexcept {
    current.install(set);
    next.install(EqBandDesignSet{});
    pending = set;
    crossfadeRemaining = 0;
    pendingDesign = false;
    configured = false;
    resetGainComputer();
}

void EqBandState::beginCrossfade(std::uint32_t length) noexcept {
    if (crossfadeRemaining != 0 || !pendingDesign) return;
    pendingDesign = false;
    if (length == 0) {
        EqBandProcessor fresh = current;
        current.install(pending);
        current.carryStates(fresh);
        return;
    }
    next.install(pending);
    next.carryStates(current);
    crossfadeRemaining = length;
}

void EqBandState::configureKeyFilter(double fs, bool external, bool filterOn, double lowCut,
                                     double highCut) noexcept {
    if (external != externalKey || filterOn != keyFilterOn) {
        current.clearDetectorStates();
        next.clearDetectorStates();
        gainComputer.runningAverage = 0.0;
    }
    externalKey = external;
    keyFilterOn = filterOn;
    if (filterOn) {
        const double hi = std::clamp(highCut / fs, 2.6486577358982384e-05, 0.495);
        const double lo = std::clamp(std::fmin(lowCut / fs, hi / 1.0594630943592953), 2.5e-5, 0.495);
        keyFilter[0] = designSvfSection(BandShape::LowCut, lo, 0.0, kQButterworth);
        keyFilter[1] = designSvfSection(BandShape::HighCut, hi, 0.0, kQButterworth);
    }
}

StereoFrame EqBandState::process(StereoFrame y, bool stereo, bool dyn, int rampLength, float& gainOut,
                                 const KeyFrame* key) noexcept {
    const auto n = static_cast<std::uint32_t>(std::max(rampLength, 0));
    beginCrossfade(n);
    const SvfSection* filter = keyFilterOn ? keyFilter : nullptr;
    BandResult r;
    if (crossfadeRemaining > 0) {
        const BandResult fresh = next.process(y, stereo, key, filter);
        --crossfadeRemaining;
        if (crossfadeRemaining == 0) {
            current = next;
            r = fresh;
        } else {
            const BandResult old = current.process(y, stereo, key, filter);
            const double tau = 1.0 - static_cast<double>(crossfadeRemaining) / static_cast<double>(n);
            r.left = std::lerp(old.left, fresh.left, tau);
            r.right = stereo ? std::lerp(old.right, fresh.right, tau) : old.right;
            r.deltaLeft = std::lerp(old.deltaLeft, fresh.deltaLeft, tau);
            r.deltaRight = std::lerp(old.deltaRight, fresh.deltaRight, tau);
            r.level = std::lerp(old.level, fresh.level, tau);
            r.hasDynamics = old.hasDynamics || fresh.hasDynamics;
        }
    } else {
        r = current.process(y, stereo, key, filter);
    }
    if (r.hasDynamics) {
        const float m = gainComputer.gain(r.level, dyn, rampLength);
        gainOut = m;
        if (std::isfinite(m) && m != 1.0f) {
            if (r.deltaLeft != 0.0) r.left = sanitizeSample(r.left) + r.deltaLeft * (m - 1.0);
            if (r.deltaRight != 0.0) r.right = sanitizeSample(r.right) + r.deltaRight * (m - 1.0);
        }
    } else {
        if (gainComputer.initialized()) resetGainComputer();
        gainOut = kNanF;
    }
    return {r.left, r.right};
}

// ---- The EQ ------------------------------------------------------------------------------------------

MinimumPhaseEq::MinimumPhaseEq() noexcept {
    clearMeters();
    stageMix_.snap(1.0f);
    trimGain_.snap(1.0f);
    autoGain_.snap(1.0f);  // unity until prepared
}

void MinimumPhaseEq::clearMeters() noexcept {
    for (int b = 0; b < kEqBandCount; ++b) bandGainMeters_[b] = bandDetectorMeters_[b] = kNanF;
}

bool MinimumPhaseEq::prepare(double sampleRate, const ParameterValues& values) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return false;
    sampleRate_ = sampleRate;
    rampLength_ = static_cast<int>(std::lround(sampleRate * 0.005));
    update(values);
    return true;
}

void MinimumPhaseEq::update(const ParameterValues& v) noexcept {
    if (sampleRate_ == 0.0) return;
    activeBands_ = redesignBands_ = dynamicRefreshBands_ = 0;
    refreshCounter_ = 0;
    clearMeters();
    for (int b = 0; b < kEqBandCount; ++b) {
        EqBandState& band = bands_[b];
        band.refreshFlags(v, b);
        const EqBandDesignSet set = designEqBandSet(v, b, sampleRate_, band.dynamicActive);
        band.installDesign(set);
        if (!set.isIdentity()) activeBands_ |= 1u << b;
    }
    stageMix_.snap(static_cast<float>(plainValue(v, params::ids::kEqStage)));
    trimGain_.snap(static_cast<float>(std::pow(10.0, 0.05 * plainValue(v, params::ids::kEqTrim))));
    powerCoefficient_ = 1.0 - std::exp(-1.0 / (0.3 * sampleRate_));
    period_ = static_cast<int>(std::lround(0.01 * sampleRate_));
    autoRampLength_ = static_cast<int>(std::lround(0.04 * sampleRate_));
    autoGain_.snap(1.0f);
    inputPower_ = outputPower_ = 0.0;  // set again when auto gain starts
    counter_ = 0;
    running_ = false;
    character_.prepare(sampleRate_);
    characterType_ = static_cast<int>(plainValue(v, params::ids::kEqCharacter));
    autoGainOn_ = plainValue(v, params::ids::kEqAutoGain) != 0.0;
    chainBypass_ = plainValue(v, params::ids::kChainBypass) != 0.0;
}

void MinimumPhaseEq::setParameter(std::size_t index, double previous, const ParameterValues& v) noexcept {
    if (sampleRate_ == 0.0 || index >= v.size()) return;
    const params::ParameterId id = params::idAt(index);
    const auto length = static_cast<std::uint32_t>(std::max(rampLength_, 0));
    const params::BandSlot s = params::bandSlotOf(id);
    if (s < params::kNoBandSlot) {
        const int b = params::bandOf(id);
        const std::uint32_t bit = 1u << b;
        EqBandState& band = bands_[b];
        switch (s) {
        case band_slot::kDynamicKey:
        case band_slot::kDynamicAutoThreshold:
        case band_slot::kDynamicKeyFilter:
            dynamicRefreshBands_ |= bit;
            band.configured = false;
            break;
        case band_slot::kDynamicThreshold:
        case band_slot::kDynamicAttack:
        case band_slot::kDynamicRelease:
        case band_slot::kDynamicKeyLowCut:
        case band_slot::kDynamicKeyHighCut: dynamicRefreshBands_ |= bit; break;
        case band_slot::kDynamicRange: {
            dynamicRefreshBands_ |= bit;
            const bool crossed = (previous < 0.5) != (v[index] < 0.5);
            if (crossed && band.dynamicActive && isShelf(static_cast<int>(slot(v, b, band_slot::kShape)))) {
                activeBands_ |= bit;
                redesignBands_ |= bit;
            }
            break;
        }
        case band_slot::kEnable:
        case band_slot::kShape:
        case band_slot::kRoute:
        case band_slot::kDynamicEnable:
        case band_slot::kSlope:
        case band_slot::kDynamicShelfEnable:
            band.refreshFlags(v, b);
            activeBands_ |= bit;
            redesignBands_ |= bit;
            break;
        default:  // Frequency, Gain, Q, Flat Tilt, Brickwall, Spectral, Skirt Steepness, All Pass Sections
            activeBands_ |= bit;
            redesignBands_ |= bit;
            break;
        }
        return;
    }
    switch (id) {
    case params::ids::kChainBypass: chainBypass_ = plainValue(v, id) != 0.0; break;
    case params::ids::kEqTrim:
        trimGain_.setTarget(static_cast<float>(std::pow(10.0, 0.05 * plainValue(v, id))), length);
        break;
    case params::ids::kEqStage: stageMix_.setTarget(static_cast<float>(plainValue(v, id)), length); break;
    case params::ids::kEqGainScale:
        for (int b = 0; b < kEqBandCount; ++b) {
            const int shape = static_cast<int>(slot(v, b, band_slot::kShape));
            if (slot(v, b, band_slot::kEnable) != 0.0 && (shape <= 2 || shape == 7)) redesignBands_ |= 1u << b;
        }
        activeBands_ |= redesignBands_;
        break;
    case params::ids::kEqAutoGain: autoGainOn_ = plainValue(v, id) != 0.0; break;
    case params::ids::kEqCharacter: characterType_ = static_cast<int>(plainValue(v, id)); break;
    case params::ids::kEqNaturalPhase:
        for (int b = 0; b < kEqBandCount; ++b)
            if (slot(v, b, band_slot::kEnable) != 0.0) redesignBands_ |= 1u << b;
        activeBands_ |= redesignBands_;
        break;
    default: break;
    }
}

void MinimumPhaseEq::processBand(int b, StereoFrame& y, bool stereo, bool ignoreChainBypass, float l,
                                 const KeyFrame& key, const ParameterValues& values) noexcept {
    EqBandState& band = bands_[b];
    const std::uint32_t bit = 1u << b;
    const auto n = static_cast<std::uint32_t>(std::max(rampLength_, 0));
    if ((redesignBands_ & bit) != 0 && band.crossfadeRemaining == 0) {
        band.pending = designEqBandSet(values, b, sampleRate_, band.dynamicActive);
        EqBandDesignSet now;
        now.a = band.current.a.design;
        now.b = band.current.b.design;
        now.crossover = band.current.crossover;
        now.shelfScale = band.current.shelfScale;
        now.isHighShelf = band.current.isHighShelf;
        band.pendingDesign = !band.pending.sameAs(now);
        redesignBands_ &= ~bit;
    }
    const bool dyn = band.dynamicActive && (stereo || band.routeIsStereo);
    const bool staticPath =
        (!dyn && !band.gainComputer.initialized()) || l == 0.0f || (chainBypass_ && !ignoreChainBypass);
    if (staticPath) {
        if (band.gainComputer.initialized()) band.resetGainComputer();
        band.beginCrossfade(n);
        if (band.crossfadeRemaining > 0) {
            const StereoFrame fresh = band.next.a.processFrame(y, stereo);
            --band.crossfadeRemaining;
            if (band.crossfadeRemaining == 0) {
                band.current = band.next;
                y = fresh;
            } else {
                const StereoFrame old = band.current.a.processFrame(y, stereo);
                const double tau = 1.0 - static_cast<double>(band.crossfadeRemaining) / static_cast<double>(n);
                y.left = std::lerp(sanitizeSample(old.left), sanitizeSample(fresh.left), tau);
                y.right = stereo ? std::lerp(sanitizeSample(old.right), sanitizeSample(fresh.right), tau) : old.right;
            }
        } else {
            y = band.current.a.processFrame(y, stereo);
        }
        bandGainMeters_[b] = bandDetectorMeters_[b] = kNanF;
    } else {
        const bool refreshTurn = (b + static_cast<int>(refreshCounter_)) % 16 == 0;
        if (!band.configured ||
            (dyn && (dynamicRefreshBands_ & bit) != 0 && (refreshTurn || !band.gainComputer.initialized()))) {
            band.configureKeyFilter(sampleRate_, slot(values, b, band_slot::kDynamicKey) != 0.0,
                                    slot(values, b, band_slot::kDynamicKeyFilter) != 0.0,
                                    slot(values, b, band_slot::kDynamicKeyLowCut),
                                    slot(values, b, band_slot::kDynamicKeyHighCut));
            DynamicBandGain& gc = band.gainComputer;
            const double range = slot(values, b, band_slot::kDynamicRange);
            gc.thresholdLevel = std::pow(10.0, slot(values, b, band_slot::kDynamicThreshold) / 20.0);
            gc.rangeLimit = std::pow(10.0, range / 20.0);
            gc.cutMode = range < 0.0;
            const bool autoThreshold = slot(values, b, band_slot::kDynamicAutoThreshold) != 0.0;
            if (autoThreshold != band.autoThresholdFlag || !band.configured) {
                gc.runningAverage = 0.0;
                gc.averageCoefficient = 1.0 - std::exp(-1.0 / (0.75 * sampleRate_));
            }
            band.autoThresholdFlag = autoThreshold;
            gc.autoThreshold = autoThreshold;
            const double attack = slot(values, b, band_slot::kDynamicAttack);
            const double release = slot(values, b, band_slot::kDynamicRelease);
            if (!band.configured || attack != band.appliedAttackMs || release != band.appliedReleaseMs) {
                gc.follower.configure(sampleRate_, attack, release);
                band.appliedAttackMs = attack;
                band.appliedReleaseMs = release;
            }
            band.configured = true;
            dynamicRefreshBands_ &= ~bit;
        }
        y = band.process(y, stereo, dyn, rampLength_, bandGainMeters_[b], band.externalKey ? &key : nullptr);
        const bool keyOk = !band.externalKey || key.present;
        if (!keyOk) bandGainMeters_[b] = kNanF;
        bandDetectorMeters_[b] = (dyn && !chainBypass_ && keyOk) ? band.gainComputer.lastLevel() : kNanF;
    }
    if (band.current.a.design.isIdentity() && band.current.shelfScale == 0.0 && band.crossfadeRemaining == 0 &&
        !band.pendingDesign && (redesignBands_ & bit) == 0)
        activeBands_ &= ~bit;
}

StereoFrame MinimumPhaseEq::finishFrame(const StereoFrame& in, StereoFrame y, bool stereo, float l,
                                        float t) noexcept {
    // auto gain
    const bool on = autoGainOn_ && l > 0.0f && !chainBypass_;
    if (on != running_) {
        running_ = on;
        inputPower_ = outputPower_ = 0.0;
        counter_ = 0;
        if (!on) autoGain_.setTarget(1.0f, static_cast<std::uint32_t>(std::max(autoRampLength_, 0)));
    }
    if (running_) {
        inputPower_ += (meanSquare(in.left, in.right, stereo) - inputPower_) * powerCoefficient_;
        outputPower_ += (meanSquare(y.left, y.right, stereo) - outputPower_) * powerCoefficient_;
        if (++counter_ >= period_) {
            double target = 1.0;
            if (std::fmin(inputPower_, outputPower_) >= 1e-7)
                target = std::clamp(std::sqrt(inputPower_ / outputPower_), 0.5011872336272724, 1.9952623149688795);
            autoGain_.setTarget(static_cast<float>(target), static_cast<std::uint32_t>(std::max(autoRampLength_, 0)));
            counter_ = 0;
        }
    }
    const double a = autoGain_.advance();
    if (a != 1.0) {
        y.left *= a;
        if (stereo) y.right *= a;
    }
    // character
    y = character_.process(y, stereo, (l > 0.0f && !chainBypass_) ? characterType_ : 0, 1.0);
    // trim
    if (t != 1.0f) {
        y.left = sanitizeSample(y.left) * t;
        if (stereo) y.right = sanitizeSample(y.right) * t;
    }
    // stage mix
    if (l == 0.0f) return in;
    if (l < 1.0f) {
        StereoFrame out;
        out.left = std::lerp(sanitizeSample(in.left), sanitizeSample(y.left), static_cast<double>(l));
        out.right = stereo ? std::lerp(sanitizeSample(in.right), sanitizeSample(y.right), static_cast<double>(l))
                           : in.right;
        return out;
    }
    return y;
}

StereoFrame MinimumPhaseEq::processFrame(const StereoFrame& in, bool stereo, bool ignoreChainBypass,
                                         const KeyFrame& key, const ParameterValues& values) noexcept {
    if (sampleRate_ == 0.0) return in;
    const float l = stageMix_.advance();
    const float t = trimGain_.advance();
    StereoFrame y = in;
    std::uint32_t mask = activeBands_;
    while (mask != 0) {
        const int b = std::countr_zero(mask);
        mask &= mask - 1;
        processBand(b, y, stereo, ignoreChainBypass, l, key, values);
    }
    refreshCounter_ = (refreshCounter_ + 1) % 16;
    return finishFrame(in, y, stereo, l, t);
}

bool MinimumPhaseEq::bandRestsStatic(const EqBandState& band, std::uint32_t bit, bool stereo, bool ignoreChainBypass,
                                     bool mixOffThroughout) const noexcept {
    if ((redesignBands_ & bit) != 0 || band.crossfadeRemaining != 0 || band.pendingDesign) return false;
    if (band.gainComputer.initialized()) return false;
    const bool dyn = band.dynamicActive && (stereo || band.routeIsStereo);
    return !dyn || mixOffThroughout || (chainBypass_ && !ignoreChainBypass);
}

void MinimumPhaseEq::processBlock(double* left, double* right, int frames, bool stereo, bool ignoreChainBypass,
                                  const KeyFrame* keys, const ParameterValues& values) noexcept {
    if (frames <= 0 || left == nullptr || (stereo && right == nullptr)) return;
    if (sampleRate_ == 0.0) return;
    const KeyFrame none{};
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kChainBlock);
        double* bl = left + done;
        double* br = stereo ? right + done : nullptr;
        const KeyFrame* bk = keys ? keys + done : nullptr;
        double inLeft[kChainBlock];
        double inRight[kChainBlock];
        for (int i = 0; i < n; ++i) {
            inLeft[i] = bl[i];
            inRight[i] = stereo ? br[i] : 0.0;
        }
        // The stage mix and trim of every frame, taken up front: the bands read
        // only the mix, and nothing in them moves either ramp.
        const bool rampsRest = !stageMix_.moving() && !trimGain_.moving();
        float mix[kChainBlock];
        float trim[kChainBlock];
        bool mixOffThroughout = true;
        for (int i = 0; i < n; ++i) {
            mix[i] = stageMix_.advance();
            trim[i] = trimGain_.advance();
            mixOffThroughout = mixOffThroughout && mix[i] == 0.0f;
        }

        // Band by band over the block, in band order. Each band's output
        // depends only on its own state and on the samples that reach it, so
        // running one band over all frames before the next gives exactly the
        // frames of processFrame. Bands that stay static for the whole block
        // join a chain of sections (vector kernel); the others (crossfades,
        // dynamics, pending designs) run frame by frame on their own.
        const std::uint32_t baseCounter = refreshCounter_;
        SectionChain chain(bl, br, n, stereo);
        std::uint32_t mask = activeBands_;
        while (mask != 0) {
            const int b = std::countr_zero(mask);
            mask &= mask - 1;
            const std::uint32_t bit = 1u << b;
            EqBandState& band = bands_[b];
            if (bandRestsStatic(band, bit, stereo, ignoreChainBypass, mixOffThroughout)) {
                BandCascade& cascade = band.current.a;
                bandGainMeters_[b] = bandDetectorMeters_[b] = kNanF;
                if (cascade.design.isIdentity() && band.current.shelfScale == 0.0) {
                    activeBands_ &= ~bit;
                    continue;
                }
                if (SectionChain::accepts(cascade)) {
                    chain.add(cascade);
                    continue;
                }
                chain.flush();
                for (int i = 0; i < n; ++i) {
                    const StereoFrame y = cascade.processFrame({bl[i], stereo ? br[i] : 0.0}, stereo);
                    bl[i] = y.left;
                    if (stereo) br[i] = y.right;
                }
                continue;
            }
            chain.flush();
            for (int i = 0; i < n && (activeBands_ & bit) != 0; ++i) {
                refreshCounter_ = (baseCounter + static_cast<std::uint32_t>(i)) % 16;
                StereoFrame y{bl[i], stereo ? br[i] : 0.0};
                processBand(b, y, stereo, ignoreChainBypass, mix[i], bk ? bk[i] : none, values);
                bl[i] = y.left;
                if (stereo) br[i] = y.right;
            }
        }
        chain.flush();
        refreshCounter_ = (baseCounter + static_cast<std::uint32_t>(n)) % 16;

        const float l = mix[n - 1];
        const float t = trim[n - 1];
        const bool mixOn = l > 0.0f;
        const bool autoIdle = !(autoGainOn_ && mixOn && !chainBypass_) && !running_ && !autoGain_.moving();
        const int type = (mixOn && !chainBypass_) ? characterType_ : 0;
        if (rampsRest && autoIdle && character_.restsClean(type)) {
            // auto gain, character and ramps at rest: what is left of the
            // frame's tail is a constant gain and the stage mix
            const double a = autoGain_.current;
            for (int i = 0; i < n; ++i) {
                double yl = bl[i];
                double yr = stereo ? br[i] : inRight[i];
                if (a != 1.0) {
                    yl *= a;
                    if (stereo) yr *= a;
                }
                if (i == n - 1) character_.restAfter(yl, yr, stereo, 1.0);
                if (t != 1.0f) {
                    yl = sanitizeSample(yl) * t;
                    if (stereo) yr = sanitizeSample(yr) * t;
                }
                if (l == 0.0f) {
                    yl = inLeft[i];
                    yr = inRight[i];
                } else if (l < 1.0f) {
                    yl = std::lerp(sanitizeSample(inLeft[i]), sanitizeSample(yl), static_cast<double>(l));
                    yr = std::lerp(sanitizeSample(inRight[i]), sanitizeSample(yr), static_cast<double>(l));
                }
                bl[i] = yl;
                if (stereo) br[i] = yr;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const StereoFrame in{inLeft[i], inRight[i]};
                const StereoFrame out =
                    finishFrame(in, StereoFrame{bl[i], stereo ? br[i] : inRight[i]}, stereo, mix[i], trim[i]);
                bl[i] = out.left;
                if (stereo) br[i] = out.right;
            }
        }
        done += n;
    }
}

}  // namespace tavro::dsp
