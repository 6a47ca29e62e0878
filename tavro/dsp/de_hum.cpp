#include "tavro/dsp/de_hum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {

using numeric::kFlushBound;
constexpr double kUsableBound = 0x1p200;

bool usable(double x) noexcept { return std::fabs(x) <= kUsableBound; }

}  // namespace

bool DeHumSettings::isValid() const noexcept {
    return (line == 0 || line == 1) && harmonics >= 1 && harmonics <= kHumHarmonics && depthDb >= 0.0f &&
           depthDb <= 60.0f;
}

DeHumSettings readDeHumSettings(const ParameterValues& values) noexcept {
    DeHumSettings s;
    s.line = static_cast<int>(plainValue(values, de_hum_ids::kLine));
    s.harmonics = static_cast<int>(plainValue(values, de_hum_ids::kHarmonics));
    s.depthDb = static_cast<float>(plainValue(values, de_hum_ids::kDepth));
    s.enabled = switchOn(values, de_hum_ids::kEnable);
    return s;
}

namespace detail {

double NotchState::step(double x, const SvfCoefficients& c, double feedbackGain) noexcept {
    if (!initialized) {
        svf.s2 = x;
        svf.s1 = 0.0;
        initialized = true;
    }
    double& s1 = svf.s1;
    double& s2 = svf.s2;
    if (x == 0.0 && std::fabs(s1) <= kFlushBound && std::fabs(s2) <= kFlushBound) {
        s1 = s2 = 0.0;  // a settled section at silence: as Svf::tick flushes it
        return 0.0;
    }
    // The band output c the section would give for x is fed back: one
    // state-variable step on x + h c. Its band output is linear in the
    // input, so it equals c (1 + g a1 h) = c x feedbackGain; computed that
    // way the step waits on one multiply instead of a second filter pass.
    const double band = ((x - s2) * c.g + s1) * c.a1 * feedbackGain;
    const double low = s2 + c.g * band;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    return band;
}

void HumNotchBank::process(double& left, double& right, const double* weights, int count, bool stereo) noexcept {
    for (int i = 0; i < count; ++i) {
        NotchSection& s = sections[i];
        const double w = weights[i];
        const double amount = w * s.effectiveDamping;
        if (w != 0.0 && usable(left)) left -= s.left.step(left, s.coefficients, s.feedbackGain) * amount;
        else s.left.initialized = false;
        if (!stereo) continue;
        if (w != 0.0 && usable(right))
            right -= s.right.step(right, s.coefficients, s.feedbackGain) * amount;
        else s.right.initialized = false;
    }
    used = true;
}

void HumNotchBank::clear() noexcept {
    for (NotchSection& s : sections) {
        s.left.initialized = false;
        s.right.initialized = false;
    }
    used = false;
}

bool DeHum::designNotches(HumNotchBank& bank, double fs, double lineHz) noexcept {
    HumNotchBank designed = bank;
    for (int n = 1; n <= kHumHarmonics; ++n) {
        NotchSection& s = designed.sections[n - 1];
        const double ratio = n * lineHz / fs;
        if (!s.coefficients.designNarrow(ratio, 8.0)) return false;
        const double g = std::tan(std::numbers::pi * ratio);
        // The damping that gives every notch the width set by 2.5 Hz.
        const double kE = std::tan(std::numbers::pi * 2.5 / fs) * (g * g + 1.0) / g;
        const double h = (0.125 - kE) / (1.0 - (g / ((g + 0.125) * g + 1.0)) * (0.125 - kE));
        if (!(kE > 0.0 && kE <= 0.125) || !std::isfinite(h)) return false;
        s.effectiveDamping = kE;
        s.feedback = h;
        s.feedbackGain = 1.0 + s.coefficients.g * s.coefficients.a1 * h;
    }
    designed.used = false;
    bank = designed;
    return true;
}

DeHum::DeHum() noexcept {
    depthWeight_.snap(0.0f);
    line_.snap(1.0f);
    for (int i = 0; i < kHumHarmonics; ++i) harmonicRamps_[i].snap(i < settings_.harmonics ? 1.0f : 0.0f);
}

float DeHum::depthTarget() const noexcept {
    return settings_.enabled ? static_cast<float>(1.0 - std::pow(10.0, -settings_.depthDb / 20.0)) : 0.0f;
}

void DeHum::snapLineAndHarmonics() noexcept {
    line_.snap(settings_.line == 1 ? 1.0f : 0.0f);
    for (int i = 0; i < kHumHarmonics; ++i) harmonicRamps_[i].snap(i < settings_.harmonics ? 1.0f : 0.0f);
}

bool DeHum::prepare(double sampleRate, int channels, int rampLength, const DeHumSettings& settings) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0) || rampLength < 0 || !settings.isValid()) return false;
    HumNotchBank b50;
    HumNotchBank b60;
    if (!designNotches(b50, sampleRate, 50.0) || !designNotches(b60, sampleRate, 60.0)) return false;
    bank50_ = b50;
    bank60_ = b60;
    settings_ = settings;
    settings_.enabled = true;
    rampLength_ = rampLength;
    channels_ = channels;
    processed_ = settings_.harmonics;
    prepared_ = true;
    reset();
    return true;
}

bool DeHum::setSettings(const DeHumSettings& s) noexcept {
    if (!prepared_ || !s.isValid()) return false;
    const auto length = rampSamples(rampLength_);
    if (running_) {
        line_.setTarget(s.line == 1 ? 1.0f : 0.0f, length);
        const int larger = std::max(settings_.harmonics, s.harmonics);
        for (int i = 0; i < larger; ++i) harmonicRamps_[i].setTarget(i < s.harmonics ? 1.0f : 0.0f, length);
        processed_ = std::max(processed_, larger);
    } else if (s.line != settings_.line || s.harmonics != settings_.harmonics) {
        line_.snap(s.line == 1 ? 1.0f : 0.0f);
        for (int i = 0; i < kHumHarmonics; ++i) harmonicRamps_[i].snap(i < s.harmonics ? 1.0f : 0.0f);
        processed_ = s.harmonics;
    }
    const bool weightChanged = s.enabled != settings_.enabled || s.depthDb != settings_.depthDb;
    settings_ = s;
    if (weightChanged) depthWeight_.setTarget(depthTarget(), length);
    return true;
}

void DeHum::reset() noexcept {
    if (bank50_.used) bank50_.clear();
    if (bank60_.used) bank60_.clear();
    depthWeight_.snap(depthTarget());
    snapLineAndHarmonics();
    running_ = false;
}

void DeHum::process(double& left, double& right, bool stereo) noexcept {
    if (!prepared_) return;
    const double c = depthWeight_.advance();
    if (c == 0.0) {
        if (running_) {
            bank50_.clear();
            bank60_.clear();
            snapLineAndHarmonics();
            running_ = false;
        }
        return;
    }
    const double e = line_.advance();
    const int previous = std::max(processed_, settings_.harmonics);
    processed_ = settings_.harmonics;
    double weights[kHumHarmonics] = {};
    for (int i = 0; i < previous; ++i) {
        weights[i] = c * harmonicRamps_[i].advance();
        if (weights[i] != 0.0) processed_ = std::max(processed_, i + 1);
    }
    if (e == 0.0) {
        if (bank60_.used) bank60_.clear();
        bank50_.process(left, right, weights, processed_, stereo);
    } else if (e == 1.0) {
        if (bank50_.used) bank50_.clear();
        bank60_.process(left, right, weights, processed_, stereo);
    } else {
        double l50 = left;
        double r50 = right;
        const bool leftUsable = usable(left);
        const bool rightUsable = stereo && usable(right);
        bank50_.process(l50, r50, weights, processed_, stereo);
        bank60_.process(left, right, weights, processed_, stereo);
        if (leftUsable) left = std::lerp(l50, left, e);
        if (rightUsable) right = std::lerp(r50, right, e);
    }
    running_ = true;
}

}  // namespace detail
}  // namespace tavro::dsp
