#include "tavro/dsp/dynamics_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {

using numeric::kLargestFloat;
using numeric::kSmallestNormalFloat;

// A level for a smoother: clamped to the largest float.
float smootherInput(double level) noexcept { return static_cast<float>(std::fmin(level, kLargestFloat)); }

// The same with levels below the smallest normal float counting as 0.
float smootherInputNoSubnormal(double level) noexcept {
    if (!(level >= kSmallestNormalFloat)) return 0.0f;
    return smootherInput(level);
}



}  // namespace

// ---- Gate -------------------------------------------------------------------------

bool Gate::prepare(double sampleRate, int rampLength, const GateSettings& settings) noexcept {
    if (!(sampleRate > 0.0 && sampleRate <= 384000.0) || !settings.isValid()) return false;
    settings_ = settings;
    sampleRate_ = sampleRate;
    rampLength_ = std::max(rampLength, 0);
    configured_ = false;
    configure();
    active_ = settings.enabled;
    crossfade_.snap(1.0f);
    crossfadeStart_ = 1.0;
    lastGain_ = 1.0;
    reset();
    return true;
}

bool Gate::setSettings(const GateSettings& settings) noexcept {
    if (!settings.isValid()) return false;
    settings_ = settings;
    dirty_ = true;
    return true;
}

void Gate::configure() noexcept {
    const GateSettings& s = settings_;
    const GateSettings& c = configuredSettings_;
    const bool all = !configured_;
    if (all || s.thresholdDb != c.thresholdDb || s.hysteresisDb != c.hysteresisDb) {
        openLevel_ = std::pow(10.0, s.thresholdDb / 20.0);
        closeLevel_ = std::pow(10.0, (s.thresholdDb - s.hysteresisDb) / 20.0);
    }
    if (all || s.holdMs != c.holdMs) holdLength_ = std::lround(s.holdMs * sampleRate_ * 0.001);
    if (all || s.rangeDb != c.rangeDb) floorGain_ = static_cast<float>(std::pow(10.0, -s.rangeDb / 20.0));
    if (all || s.attackMs != c.attackMs || s.releaseMs != c.releaseMs)
        smoother_.configure(sampleRate_, s.attackMs, s.releaseMs);
    configuredSettings_ = s;
    configured_ = true;
    dirty_ = false;
}

double Gate::closedGain(double x) const noexcept {
    if (!settings_.expand) return floorGain_;
    if (floorGain_ == 1.0f || settings_.ratio == 1.0f || x >= closeLevel_) return 1.0;
    if (x == 0.0) return floorGain_;
    return std::fmax(floorGain_, std::pow(x / closeLevel_, static_cast<double>(settings_.ratio) - 1.0));
}

void Gate::reset() noexcept {
    open_ = false;
    detectorLevel_ = std::nan("");
    holdCounter_ = 0;
    smoother_.setState(std::fabs(closedGain(0.0)));
}

double Gate::gain(double left, double right, bool stereo) noexcept {
    if (sampleRate_ == 0.0) return 1.0;
    if (settings_.enabled != active_) {
        active_ = settings_.enabled;
        crossfadeStart_ = lastGain_;
        restartCrossfade(crossfade_, rampLength_);
        if (active_) {
            configure();
            reset();
        }
    }
    double g = 1.0;
    if (active_) {
        if (dirty_) configure();
        const double level = framePeak(left, right, stereo);
        detectorLevel_ = level;
        double target = 1.0;
        if (level >= openLevel_) {
            open_ = true;
            holdCounter_ = 0;
        } else if (open_) {
            if (level >= closeLevel_) {
                holdCounter_ = 0;
            } else if (holdCounter_ < holdLength_) {
                ++holdCounter_;
            } else {
                open_ = false;
                target = closedGain(level);
            }
        } else {
            target = closedGain(level);
        }
        g = smoother_.step(static_cast<float>(target));
    } else if (lastGain_ == 1.0) {
        return 1.0;
    }
    const double c = crossfade_.advance();
    lastGain_ = std::lerp(crossfadeStart_, g, c);
    return lastGain_;
}

// ---- Track Comp ----------------------------------------------------------------------

int TrackComp::keyStateFor(bool keyPresent) const noexcept {
    if (!settings_.enabled) return -1;
    if (!settings_.externalKey) return 0;
    return keyPresent ? 1 : 2;
}

void TrackComp::configure(double sampleRate, int rampLength, const TrackCompSettings& s) noexcept {
    settings_ = s;
    rampLength_ = rampLength;
    sampleRate_ = sampleRate;
    if (std::isfinite(s.thresholdDb)) threshold_.snap(s.thresholdDb);
    if (std::isfinite(s.ratio)) ratio_.snap(s.ratio);
    if (std::isfinite(s.kneeDb)) knee_.snap(s.kneeDb);
    if (std::isfinite(s.mix)) mix_.snap(s.mix);
    if (std::isfinite(s.makeupDb)) makeup_.snap(static_cast<float>(std::pow(10.0, 0.05 * s.makeupDb)));
    crossfade_.snap(1.0f);
    program_.clear();
    key_.clear();
    program_.configure(sampleRate, s.attackMs, s.releaseMs);
    key_.configure(sampleRate, s.attackMs, s.releaseMs);
    givenAttack_ = s.attackMs;
    givenRelease_ = s.releaseMs;
    const float t = threshold_.advance();
    const float r = ratio_.advance();
    const float k = knee_.advance();
    if (t != curveThreshold_ || r != curveRatio_ || k != curveKnee_) {
        computer_.configure(t, r, k);
        curveThreshold_ = t;
        curveRatio_ = r;
        curveKnee_ = k;
    }
    recordedMakeup_ = s.makeupDb;
    startWith_ = startWithout_ = lastWith_ = lastWithout_ = 1.0;
    refreshCounter_ = 0;
    keyWasPresent_ = false;
    started_ = false;
    keyState_ = !s.enabled ? -1 : (s.externalKey ? 2 : 0);
}

void TrackComp::setSettings(const TrackCompSettings& s) noexcept {
    settings_ = s;
    const auto length = rampSamples(rampLength_);
    threshold_.setTarget(s.thresholdDb, length);
    ratio_.setTarget(s.ratio, length);
    knee_.setTarget(s.kneeDb, length);
    mix_.setTarget(s.mix, length);
}

void TrackComp::refreshTimes() noexcept {
    if (settings_.attackMs != givenAttack_ || settings_.releaseMs != givenRelease_) {
        program_.configure(sampleRate_, settings_.attackMs, settings_.releaseMs);
        key_.configure(sampleRate_, settings_.attackMs, settings_.releaseMs);
        givenAttack_ = settings_.attackMs;
        givenRelease_ = settings_.releaseMs;
    }
    if (settings_.makeupDb != recordedMakeup_) {
        recordedMakeup_ = settings_.makeupDb;
        makeup_.setTarget(static_cast<float>(std::pow(10.0, 0.05 * settings_.makeupDb)), rampSamples(rampLength_));
    }
}

void TrackComp::advanceCurve(float& makeup, float& mix) noexcept {
    const float t = threshold_.advance();
    const float r = ratio_.advance();
    const float k = knee_.advance();
    if (t != curveThreshold_ || r != curveRatio_ || k != curveKnee_) {
        computer_.configure(t, r, k);
        curveThreshold_ = t;
        curveRatio_ = r;
        curveKnee_ = k;
    }
    makeup = makeup_.advance();
    mix = mix_.advance();
}

double TrackComp::gain(double left, double right, bool stereo, double keyLevel, bool keyPresent) noexcept {
    const int state = keyStateFor(keyPresent);
    const bool changed = state != keyState_;
    if (changed) {
        if (started_) {
            startWith_ = lastWith_;
            startWithout_ = lastWithout_;
            restartCrossfade(crossfade_, rampLength_);
        }
        if (state == -1) {
            program_.clear();
            key_.clear();
            keyWasPresent_ = false;
        }
    }
    keyState_ = state;
    started_ = true;

    double targetWith = 1.0;
    double targetWithout = 1.0;
    if (state == -1) {
        if (lastWith_ == 1.0 && lastWithout_ == 1.0) return 1.0;
    } else {
        if (refreshCounter_ == 0 || changed) refreshTimes();
        refreshCounter_ = (refreshCounter_ + 1) % 16;
        float makeup = 1.0f;
        float mix = 1.0f;
        advanceCurve(makeup, mix);
        const float u = program_.step(smootherInputNoSubnormal(framePeak(left, right, stereo)));
        float k = 0.0f;
        if (keyPresent) {
            keyWasPresent_ = true;
            const double level = std::isfinite(keyLevel) ? std::fabs(keyLevel) : 0.0;
            k = key_.step(smootherInputNoSubnormal(level));
        } else if (keyWasPresent_) {
            key_.clear();
            keyWasPresent_ = false;
        }
        const float d = settings_.externalKey ? k : u;
        detectorLevel_ = d;
        if (state != 2 && mix != 0.0f) {
            double g = 1.0;
            if (curveRatio_ != 1.0f && d != 0.0f) {
                const double r = computer_.evaluate(20.0f * std::log10(d));
                g = r == 0.0 ? 1.0 : std::pow(10.0, 0.05 * r);
            }
            targetWithout = std::lerp(1.0, g, static_cast<double>(mix));
            targetWith = std::lerp(1.0, g * makeup, static_cast<double>(mix));
        }
    }
    const double c = crossfade_.advance();
    lastWith_ = std::lerp(startWith_, targetWith, c);
    lastWithout_ = std::lerp(startWithout_, targetWithout, c);
    return lastWith_;
}

// ---- De-esser ----------------------------------------------------------------------

DeEsser::DeEsser() noexcept {
    // 6000 Hz, -24 dB, ratio 4, range 8 dB, attack 1 ms, release 60 ms, disabled, Split
    settings_ = DeEsserSettings{};
}

void DeEsser::design(Section& section, double ratio) noexcept {
    SvfCoefficients c;
    if (c.designNarrow(ratio, 0.7071067811865476)) section.coefficients = c;
    section.ratio = ratio;
}

bool DeEsser::configure(double fs, int rampLength, const DeEsserSettings& s) noexcept {
    if (!(fs >= 8000.0 && fs <= 384000.0) || rampLength < 0 || !s.isValid()) return false;
    const double ratio = std::fmin(0.49, static_cast<double>(s.frequencyHz) / fs);
    SvfCoefficients c;
    if (!c.designNarrow(ratio, 0.7071067811865476)) return false;
    AttackRelease detector = detector_;
    if (!detector.configure(fs, s.attackMs, s.releaseMs)) return false;
    settings_ = s;
    sampleRate_ = fs;
    frequencyRatio_ = ratio;
    a_ = Section{};
    a_.coefficients = c;
    a_.ratio = ratio;
    detector_ = detector;
    detector_.clear();
    enable_.snap(s.enabled ? 1.0f : 0.0f);
    split_.snap(s.split ? 1.0f : 0.0f);
    thresholdLevel_ = std::pow(10.0, s.thresholdDb / 20.0);
    exponent_ = 1.0 - 1.0 / s.ratio;
    floorGain_ = std::pow(10.0, -s.rangeDb / 20.0);
    lastGain_ = 1.0;
    crossfadeLength_ = rampLength;
    crossfadeCounter_ = 0;
    filterInitialized_ = false;
    return true;
}

bool DeEsser::setSettings(const DeEsserSettings& s) noexcept {
    if (sampleRate_ == 0.0 || !s.isValid()) return false;
    if (s.attackMs != settings_.attackMs || s.releaseMs != settings_.releaseMs) {
        if (!detector_.configure(sampleRate_, s.attackMs, s.releaseMs)) return false;
    }
    thresholdLevel_ = std::pow(10.0, s.thresholdDb / 20.0);
    exponent_ = 1.0 - 1.0 / s.ratio;
    floorGain_ = std::pow(10.0, -s.rangeDb / 20.0);
    frequencyRatio_ = std::fmin(0.49, static_cast<double>(s.frequencyHz) / sampleRate_);
    const auto length = rampSamples(crossfadeLength_);
    enable_.setTarget(s.enabled ? 1.0f : 0.0f, length);
    split_.setTarget(s.split ? 1.0f : 0.0f, length);
    settings_ = s;
    return true;
}

void DeEsser::runFilter(double xl, double xr, bool stereo, SvfOutputs& outL, SvfOutputs& outR) noexcept {
    if (crossfadeCounter_ > 0) {
        SvfOutputs bl = b_.left.tick(xl, b_.coefficients);
        SvfOutputs br = stereo ? b_.right.tick(xr, b_.coefficients) : SvfOutputs{};
        --crossfadeCounter_;
        if (crossfadeCounter_ == 0) {
            a_ = b_;
            outL = bl;
            outR = br;
            return;
        }
        const SvfOutputs al = a_.left.tick(xl, a_.coefficients);
        const SvfOutputs ar = stereo ? a_.right.tick(xr, a_.coefficients) : SvfOutputs{};
        const double t = 1.0 - static_cast<double>(crossfadeCounter_) / static_cast<double>(crossfadeLength_);
        outL.low = std::lerp(al.low, bl.low, t);
        outL.high = std::lerp(al.high, bl.high, t);
        outR.low = std::lerp(ar.low, br.low, t);
        outR.high = std::lerp(ar.high, br.high, t);
        return;
    }
    outL = a_.left.tick(xl, a_.coefficients);
    outR = stereo ? a_.right.tick(xr, a_.coefficients) : SvfOutputs{};
}

void DeEsser::process(double& left, double& right, bool stereo) noexcept {
    lastGain_ = 1.0;
    const double e = enable_.advance();
    const double s = split_.advance();
    if (sampleRate_ == 0.0 || e == 0.0) {
        if (filterInitialized_) {
            a_.left.clear();
            a_.right.clear();
            detector_.clear();
            crossfadeCounter_ = 0;
            filterInitialized_ = false;
        }
        return;
    }
    if (!filterInitialized_) {
        design(a_, frequencyRatio_);
        filterInitialized_ = true;
    }
    if (crossfadeCounter_ == 0 && frequencyRatio_ != a_.ratio) {
        if (crossfadeLength_ == 0) {
            design(a_, frequencyRatio_);
        } else {
            b_ = a_;
            design(b_, frequencyRatio_);
            crossfadeCounter_ = crossfadeLength_;
        }
    }
    const double xl = sanitizeSample(left);
    const double xr = stereo ? sanitizeSample(right) : 0.0;
    SvfOutputs fl;
    SvfOutputs fr;
    runFilter(xl, xr, stereo, fl, fr);
    const double v = detector_.step(smootherInput(std::fmax(std::fabs(fl.high), std::fabs(fr.high))));
    if (thresholdLevel_ >= v || exponent_ == 0.0 || floorGain_ == 1.0) return;
    const double g = std::lerp(1.0, std::fmax(std::pow(thresholdLevel_ / v, exponent_), floorGain_), e);
    lastGain_ = g;
    if (g == 1.0) return;
    left = xl * g;
    if (stereo) right = xr * g;
    if (s == 0.0) return;
    const double c = (1.0 - g) * s;
    left += fl.low * c;
    if (stereo) right += fr.low * c;
}

// ---- Glue ----------------------------------------------------------------------------

Glue::Glue() noexcept { sampleRate_ = 48000.0; }

bool Glue::valid(double fs, const GlueSettings& s, double shortMs, double longMs) noexcept {
    return fs >= 8000.0 && fs <= 384000.0 && s.thresholdDb >= -60.0f && s.thresholdDb <= 0.0f && s.ratio >= 1.0f &&
           s.ratio <= 20.0f && s.attackMs >= 0.0f && s.attackMs <= 250.0f && s.releaseMs >= 0.0f &&
           s.releaseMs <= 2000.0f && s.blend >= 0.0f && s.blend <= 1.0f && shortMs >= 0.0 && shortMs <= 2000.0 &&
           longMs >= 0.0 && longMs <= 2000.0;
}

bool Glue::configure(double fs, const GlueSettings& s, double shortMs, double longMs) noexcept {
    if (!valid(fs, s, shortMs, longMs)) return false;
    sampleRate_ = fs;
    shortRamp_ = static_cast<int>(std::lround(shortMs * 0.001 * fs));
    longRamp_ = static_cast<int>(std::lround(longMs * 0.001 * fs));
    prepared_ = true;
    settings_ = s;
    smoother_.clear();
    slopeTarget_ = 1.0f - 1.0f / s.ratio;
    enable_.snap(s.enabled ? 1.0f : 0.0f);
    blend_.snap(s.blend);
    threshold_.snap(s.thresholdDb);
    slope_.snap(slopeTarget_);
    attack_.snap(s.attackMs);
    release_.snap(s.releaseMs);
    curveThreshold_ = s.thresholdDb;
    curveRatio_ = s.ratio;
    givenAttack_ = s.attackMs;
    givenRelease_ = s.releaseMs;
    smoother_.configure(fs, s.attackMs, s.releaseMs);
    computer_.configure(s.thresholdDb, s.ratio, 0.0f);
    lastGain_ = 1.0;
    return true;
}

bool Glue::setSettings(const GlueSettings& s) noexcept {
    if (!prepared_ || !valid(sampleRate_, s, 5.0, 10.0)) return false;
    const auto shortLength = rampSamples(shortRamp_);
    const auto longLength = rampSamples(longRamp_);
    enable_.setTarget(s.enabled ? 1.0f : 0.0f, shortLength);
    blend_.setTarget(s.blend, shortLength);
    slopeTarget_ = 1.0f - 1.0f / s.ratio;
    threshold_.setTarget(s.thresholdDb, longLength);
    slope_.setTarget(slopeTarget_, longLength);
    attack_.setTarget(s.attackMs, longLength);
    release_.setTarget(s.releaseMs, longLength);
    settings_ = s;
    return true;
}

StereoFrame Glue::process(StereoFrame frame) noexcept {
    if (!prepared_) return frame;
    const float attack = attack_.advance();
    const float release = release_.advance();
    if (attack != givenAttack_ || release != givenRelease_) {
        smoother_.configure(sampleRate_, attack, release);
        givenAttack_ = attack;
        givenRelease_ = release;
    }
    const float t = threshold_.advance();
    const float m = slope_.advance();
    const float ratio = m == slopeTarget_ ? settings_.ratio : 1.0f / (1.0f - m);
    if (t != curveThreshold_ || ratio != curveRatio_) {
        computer_.configure(t, ratio, 0.0f);
        curveThreshold_ = t;
        curveRatio_ = ratio;
    }
    const float v = smoother_.step(smootherInputNoSubnormal(framePeak(frame.left, frame.right, true)));
    const double b = blend_.advance();
    const double e = enable_.advance();
    lastGain_ = 1.0;
    const double amount = e * b;
    if (amount != 0.0 && curveRatio_ != 1.0f && v != 0.0f) {
        const double r = computer_.evaluate(20.0f * std::log10(v));
        if (r != 0.0) {
            const double g = (std::pow(10.0, 0.05 * r) - 1.0) * amount + 1.0;
            lastGain_ = g;
            frame.left = sanitizeSample(frame.left) * g;
            frame.right = sanitizeSample(frame.right) * g;
        }
    }
    return frame;
}

float Glue::reductionDb() const noexcept {
    return static_cast<float>(std::fmax(0.0, -20.0 * std::log10(lastGain_)));
}

}  // namespace tavro::dsp
