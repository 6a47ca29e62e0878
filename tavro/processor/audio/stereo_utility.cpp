#include "tavro/processor/audio/stereo_utility.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::vst3 {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kSideBound = 0x1p980;

double clampFinite(double x) noexcept { return std::clamp(x, -kLargest, kLargest); }

// g x with exact results for the gains 1 and 0.
double applyGain(double x, double g) noexcept {
    if (g == 1.0) return x;
    if (g == 0.0) return 0.0;
    return g * x;
}

// The bass-mono side filter: a Butterworth state-variable section.
bool designSide(tavro::dsp::SvfCoefficients& c, double hz, double rate) noexcept {
    const double ratio = hz / rate;
    if (!(ratio >= 2.5e-5 && ratio <= 0.495)) return false;
    c.g = std::tan(std::numbers::pi * ratio);
    c.k = std::numbers::sqrt2;
    c.a1 = 1.0 / ((c.g + std::numbers::sqrt2) * c.g + 1.0);
    return true;
}

// a x + b y for one matrix row: exact for the coefficients 0 and 1 and as
// the midpoint of x and +-y for the pairs (0.5, +-0.5).
double matrixRow(double a, double b, double x, double y) noexcept {
    if (a == 0.5 && (b == 0.5 || b == -0.5)) return clampFinite(0.5 * x + 0.5 * (b > 0.0 ? y : -y));
    double r = 0.0;
    if (a == 1.0) r = x;
    else if (a != 0.0) r = a * x;
    if (b == 1.0) r += y;
    else if (b != 0.0) r += b * y;
    return clampFinite(r);
}

}  // namespace

bool InputTrim::prepare(std::uint32_t rampLength, double trimDb) noexcept {
    if (!(trimDb >= -24.0 && trimDb <= 24.0)) return false;
    rampLength_ = rampLength;
    trimDb_ = trimDb;
    ramp_.snap(static_cast<float>(std::pow(10.0, trimDb / 20.0)));
    return true;
}

void InputTrim::update(double trimDb) noexcept {
    if (!(trimDb >= -24.0 && trimDb <= 24.0) || trimDb == trimDb_) return;
    trimDb_ = trimDb;
    ramp_.setTarget(static_cast<float>(std::pow(10.0, trimDb / 20.0)), rampLength_);
}

void InputTrim::process(double& left, double& right, bool stereo) noexcept {
    const double g = ramp_.advance();
    if (g == 1.0) return;
    left = clampFinite(left * g);
    if (stereo) right = clampFinite(right * g);
}

bool StereoUtilitySettings::neutral() const noexcept {
    return balance == 0.0f && width == 1.0f && !invertLeft && !invertRight && !swap && !mono && !bassMono;
}

bool StereoUtilitySettings::valid() const noexcept {
    return balance >= -1.0f && balance <= 1.0f && width >= 0.0f && width <= 2.0f && bassMonoFrequency >= 20.0 &&
           bassMonoFrequency <= 500.0 && audition <= 4;
}

StereoUtilitySettings readStereoUtilitySettings(const params::ParameterValues& values) noexcept {
    using tavro::dsp::plainValue;
    StereoUtilitySettings s;
    s.balance = static_cast<float>(plainValue(values, 945) / 100.0);
    s.width = static_cast<float>(plainValue(values, 950) / 100.0);
    s.bassMonoFrequency = plainValue(values, 952);
    const double audition = std::trunc(plainValue(values, 953));
    s.audition = audition >= 0.0 && audition <= 255.0 ? static_cast<std::uint8_t>(audition) : 255;
    s.invertLeft = plainValue(values, 946) != 0.0;
    s.invertRight = plainValue(values, 947) != 0.0;
    s.swap = plainValue(values, 948) != 0.0;
    s.mono = plainValue(values, 949) != 0.0;
    s.bassMono = plainValue(values, 951) != 0.0;
    return s;
}

float StereoUtilityStage::target(Ramp which, const StereoUtilitySettings& s) const noexcept {
    static constexpr float kMatrix[5][4] = {
        {1, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f, -0.5f}};
    const int mode = s.audition <= 4 ? s.audition : 0;
    switch (which) {
    case InvertLeft: return s.invertLeft ? -1.0f : 1.0f;
    case InvertRight: return s.invertRight ? -1.0f : 1.0f;
    case Swap: return s.swap ? 1.0f : 0.0f;
    case Width: return s.mono ? 0.0f : s.width;
    case BassMono: return s.bassMono ? 1.0f : 0.0f;
    case BalanceLeft: return 1.0f - std::fmax(s.balance, 0.0f);
    case BalanceRight: return 1.0f + std::fmin(s.balance, 0.0f);
    case A: return kMatrix[mode][0];
    case B: return kMatrix[mode][1];
    case C: return kMatrix[mode][2];
    case D: return kMatrix[mode][3];
    case RampCount: break;
    }
    return 0.0f;
}

bool StereoUtilityStage::prepare(double sampleRate, std::uint32_t rampLength,
                                 const StereoUtilitySettings& settings) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0) || !settings.valid()) return false;
    sampleRate_ = sampleRate;
    rampLength_ = rampLength;
    settings_ = settings;
    reset();
    return true;
}

void StereoUtilityStage::reset() noexcept {
    for (int r = 0; r < RampCount; ++r) ramps_[r].snap(target(static_cast<Ramp>(r), settings_));
    clearSideFilter();
    active_ = !settings_.neutral();
    countdown_ = 0;
}

void StereoUtilityStage::clearSideFilter() noexcept {
    state_.clear();
    nextState_.clear();
    crossfadeRemaining_ = 0;
    filterActive_ = false;
}

void StereoUtilityStage::applySettings(const StereoUtilitySettings& s, std::uint32_t rampLength) noexcept {
    for (int r = 0; r < RampCount; ++r) ramps_[r].setTarget(target(static_cast<Ramp>(r), s), rampLength);
}

bool StereoUtilityStage::update(const StereoUtilitySettings& s) noexcept {
    if (!prepared() || !s.valid() || s == settings_) return false;
    const bool wasNeutral = settings_.neutral();
    settings_ = s;
    applySettings(s, rampLength_);
    if (!s.neutral()) {
        countdown_ = rampLength_;
        active_ = true;
    } else {
        active_ = false;
        if (!wasNeutral) countdown_ = rampLength_;
        if (countdown_ == 0) clearSideFilter();
    }
    return true;
}

double StereoUtilityStage::sideHighPass(double side) noexcept {
    if (!filterActive_) {
        if (!designSide(filter_, settings_.bassMonoFrequency, sampleRate_)) return side;
        filterFrequency_ = settings_.bassMonoFrequency;
        state_.clear();
        crossfadeRemaining_ = 0;
        filterActive_ = true;
    } else if (settings_.bassMonoFrequency != filterFrequency_ && crossfadeRemaining_ == 0) {
        if (rampLength_ != 0) {
            if (designSide(nextFilter_, settings_.bassMonoFrequency, sampleRate_)) {
                nextState_ = state_;
                crossfadeRemaining_ = rampLength_;
                filterFrequency_ = settings_.bassMonoFrequency;
            }
        } else if (designSide(filter_, settings_.bassMonoFrequency, sampleRate_)) {
            filterFrequency_ = settings_.bassMonoFrequency;
        }
    }
    const double h = state_.tick(side, filter_).high;
    if (crossfadeRemaining_ == 0) return h;
    const double hNew = nextState_.tick(side, nextFilter_).high;
    --crossfadeRemaining_;
    const double t = 1.0 - static_cast<double>(crossfadeRemaining_) / static_cast<double>(rampLength_);
    const double mixed = tavro::dsp::lerpExact(h, hNew, t);
    if (crossfadeRemaining_ == 0) {
        filter_ = nextFilter_;
        state_ = nextState_;
    }
    return mixed;
}

void StereoUtilityStage::processChain(double& left, double& right, bool stereo) noexcept {
    if (!stereo) {
        left = clampFinite(applyGain(left, ramps_[InvertLeft].advance()));
        return;
    }
    if (!active_ && countdown_ == 0) return;
    const double invertLeft = ramps_[InvertLeft].advance();
    const double invertRight = ramps_[InvertRight].advance();
    const double swap = ramps_[Swap].advance();
    const double width = ramps_[Width].advance();
    const double bassMono = ramps_[BassMono].advance();
    const double balanceLeft = ramps_[BalanceLeft].advance();
    const double balanceRight = ramps_[BalanceRight].advance();
    if (!active_) {
        if (--countdown_ == 0) {
            clearSideFilter();
            return;
        }
    }

    double l = applyGain(left, invertLeft);
    double r = applyGain(right, invertRight);

    if (swap == 1.0) {
        std::swap(l, r);
    } else if (swap != 0.0) {
        const double l0 = l;
        l = tavro::dsp::lerpExact(l0, r, swap);
        r = tavro::dsp::lerpExact(r, l0, swap);
    }

    if (!(width == 1.0 && bassMono == 0.0)) {
        if (bassMono == 0.0 && filterActive_) clearSideFilter();
        const double side = 0.5 * l - 0.5 * r;  // midpoint of left and -right
        double highPassed = 0.0;
        if (bassMono != 0.0) {
            const double input = std::isfinite(side) ? std::clamp(side, -kSideBound, kSideBound) : 0.0;
            highPassed = sideHighPass(input);
        }
        if (width != 0.0) {
            double e = (width - 1.0) * side;
            if (bassMono != 0.0) e += width * bassMono * (highPassed - side);
            if (e != 0.0) {
                l += e;
                r -= e;
            }
        } else {
            l = r = 0.5 * l + 0.5 * r;
        }
    }

    left = clampFinite(applyGain(l, balanceLeft));
    right = clampFinite(applyGain(r, balanceRight));
}

void StereoUtilityStage::processAudition(double& left, double& right, bool stereo, bool telemetryEnabled) noexcept {
    const double a = ramps_[A].advance();
    const double b = ramps_[B].advance();
    const double c = ramps_[C].advance();
    const double d = ramps_[D].advance();
    if (!stereo || !telemetryEnabled) return;
    if (a == 1.0 && b == 0.0 && c == 0.0 && d == 1.0) return;
    const double l = left;
    const double r = right;
    left = matrixRow(a, b, l, r);
    right = matrixRow(c, d, l, r);
}

}  // namespace tavro::vst3
