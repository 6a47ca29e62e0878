#include "tavro/dsp/clip_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp::clip {

const double kHalfbandCoefficients[32] = {
    -3.825774739812414e-06,  1.1177964390691182e-05, -2.3985927172852215e-05, 4.454592912813675e-05,
    -7.571966462655243e-05,  0.00012099676092948663, -0.0001845536281468938,  0.00027130844547839083,
    -0.0003869731634927222,  0.0005381049224794662,  -0.0007321613636799996,  0.0009775671352431578,
    -0.0012838027727896085,  0.0016615325619527164,  -0.0021227957921737275,  0.0026812973846759036,
    -0.003352851639571798,   0.004156061079553443,   -0.005113358876930526,   0.006252622849239426,
    -0.007609710316529687,   0.00923252527519306,    -0.011187739795030694,   0.013572342655599581,
    -0.0165345011766723,     0.020313738561585745,   -0.025324973601104788,   0.032354605189199595,
    -0.043092668418814754,   0.06194197708931595,    -0.1050633908428992,     0.3179626089504112,
};

namespace {

constexpr double kInputLimit = 0x1p60;
constexpr double kLargestDouble = std::numeric_limits<double>::max();

double limitInput(double x) noexcept {
    if (!std::isfinite(x)) return 0.0;
    return std::clamp(x, -kInputLimit, kInputLimit);
}

double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

double framePeakOf(const StereoFrame& f, bool stereo) noexcept {
    const double l = std::fabs(finiteOrZero(f.left));
    return stereo ? std::fmax(l, std::fabs(finiteOrZero(f.right))) : l;
}

double dbToGain(double db) noexcept { return std::pow(10.0, db / 20.0); }

}  // namespace

// ---- Settings -----------------------------------------------------------------------------

bool ClipSettings::isValid() const noexcept {
    return driveDb >= 0.0 && driveDb <= 36.0 && thresholdDb >= -36.0 && thresholdDb <= 0.0 && mix >= 0.0 &&
           mix <= 1.0 && shape >= 0 && shape < 2 && inputTrimDb >= -24.0 && inputTrimDb <= 24.0 &&
           outputTrimDb >= -24.0 && outputTrimDb <= 12.0;
}

ClipSettings readClipSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    ClipSettings s;
    s.driveDb = plainValue(v, kClipDrive);
    s.thresholdDb = plainValue(v, kClipThreshold);
    s.mix = plainValue(v, kClipMix) / 100.0;
    s.shape = static_cast<int>(plainValue(v, kClipShape));
    s.enabled = switchOn(v, kClipEnable);
    s.inputTrimDb = plainValue(v, kClipInputTrim);
    s.outputTrimDb = plainValue(v, kClipOutputTrim);
    return s;
}

bool readClipOversampled(const ParameterValues& v) noexcept { return switchOn(v, stage_ids::kClipQuality); }

// ---- Curve ------------------------------------------------------------------------------------

void ClipCurve::setKnee(double f, double z) noexcept {
    ceiling = f;
    const double h = z * f;
    if (h > 0.0 && f - h < f && f < f + h) {
        halfWidth = h;
        kneeStart = f - h;
        kneeEnd = f + h;
        halfOverWidth = 0.5 / h;
    } else {
        halfWidth = 0.0;
        kneeStart = f;
        kneeEnd = f;
        halfOverWidth = 0.0;
    }
}

double ClipCurve::kneeAverage(double a, double b) const noexcept {
    const double mid = (a + b) / 2.0;
    const double c = (mid - kneeStart) * halfOverWidth;
    const double w = (b - a) / 2.0 * halfOverWidth;
    const double d = w * w;
    return mid - halfWidth * (c * c * c * (2.0 - c) + 2.0 * c * (1.0 - c) * d - 0.2 * d * d);
}

double ClipCurve::average(double a, double b) const noexcept {
    if (b <= kneeStart) return (a + b) / 2.0;
    if (a >= kneeEnd) return ceiling;
    if (a >= kneeStart && b <= kneeEnd) return kneeAverage(a, b);
    const double lo = std::fmax(a, kneeStart);
    const double hi = std::fmin(b, kneeEnd);
    double sum = ((lo + a) / 2.0) * (lo - a);
    if (hi > lo) sum += kneeAverage(lo, hi) * (hi - lo);
    sum += (b - hi) * ceiling;
    return sum / (b - a);
}

float ClipCurve::evaluate(float x) noexcept {
    const double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
    const double lo = std::fmin(v, previous);
    const double hi = std::fmax(v, previous);
    previous = v;
    double e;
    if (lo >= -kneeStart && hi <= kneeStart) {
        e = (lo + hi) / 2.0;
    } else if (lo >= 0.0) {
        e = average(lo, hi);
    } else if (hi <= 0.0) {
        e = -average(-hi, -lo);
    } else {
        if (lo + hi == 0.0) return 0.0f;
        e = (hi + lo) / (hi - lo) * average(std::fmin(hi, -lo), std::fmax(hi, -lo));
    }
    return static_cast<float>(std::clamp(e, -ceiling, ceiling));
}

// ---- Half-band filters -------------------------------------------------------------------------

void HalfbandHistory::push(float value) noexcept {
    index = (index + 63) & 63;
    const bool odd = value != 0.0f && !std::isnormal(value);
    floats[index] = value;
    floats[index + 64] = value;
    const double d = odd ? 0.0 : static_cast<double>(value);
    doubles[index] = d;
    doubles[index + 64] = d;
    oddMask = (oddMask << 1) | (odd ? 1u : 0u);
}

double HalfbandHistory::fir() const noexcept {
    double sum = 0.0;
    if (oddMask != 0) {
        const float* h = floats + index;
        for (int i = 0; i < 32; ++i)
            sum += kHalfbandCoefficients[i] * (static_cast<double>(h[i]) + static_cast<double>(h[63 - i]));
        return sum;
    }
    const double* h = doubles + index;
    for (int i = 0; i < 32; ++i) sum += kHalfbandCoefficients[i] * (h[i] + h[63 - i]);
    return sum;
}

void HalfbandHistory::clear() noexcept { *this = HalfbandHistory{}; }

double HalfbandDecimator::step(double a, double b) noexcept {
    first.push(static_cast<float>(a));
    const double late = delayed[delayIndex];
    delayed[delayIndex] = b;
    delayIndex = (delayIndex + 1) & 31;
    return 0.5 * late + first.fir();
}

void HalfbandDecimator::clear() noexcept {
    first.clear();
    for (double& d : delayed) d = 0.0;
    delayIndex = 0;
}

// ---- Channel ---------------------------------------------------------------------------------------

void ClipChannel::configure(float p, float f, float z) noexcept {
    if ((f != ceiling || z != shape) && std::isfinite(f)) {
        if (f > 0.0f && z >= 0.0f && z <= 1.0f) curve.setKnee(f, z);
    }
    if (p != preGain) curve.previous = static_cast<double>(p) * static_cast<double>(lastOversampled);
    preGain = p;
    ceiling = f;
    shape = z;
}

double ClipChannel::process(double x) noexcept {
    interpolate1.push(static_cast<float>(x));
    const double u1 = 2.0 * interpolate1.fir();
    const double u2 = interpolate1.newest(31);
    double q[4];
    interpolate2.push(static_cast<float>(u1));
    q[0] = 2.0 * interpolate2.fir();
    q[1] = interpolate2.newest(31);
    interpolate2.push(static_cast<float>(u2));
    q[2] = 2.0 * interpolate2.fir();
    q[3] = interpolate2.newest(31);
    double shaped[4];
    for (int i = 0; i < 4; ++i) {
        lastOversampled = static_cast<float>(q[i]);
        float s = static_cast<float>(static_cast<double>(preGain) * q[i]);
        if (!std::isfinite(s)) s = 0.0f;
        const float h = curve.evaluate(s);
        shaped[i] = 0.625 * (static_cast<double>(post[0]) + post[1]) - 0.125 * (static_cast<double>(post[2]) + h);
        post[2] = post[1];
        post[1] = post[0];
        post[0] = h;
    }
    const double d1 = decimate1.step(shaped[0], shaped[1]);
    const double d2 = decimate1.step(shaped[2], shaped[3]);
    return static_cast<float>(decimate2.step(d1, d2));
}

void ClipChannel::clear() noexcept {
    interpolate1.clear();
    interpolate2.clear();
    decimate1.clear();
    decimate2.clear();
    post[0] = post[1] = post[2] = 0.0f;
    lastOversampled = 0.0f;
}

// ---- Stage -------------------------------------------------------------------------------------------

template <typename T, int N>
T ClipStage::Delay<T, N>::push(const T& v) noexcept {
    if (length <= 0) return v;
    T out{};
    if (fill >= length) out = values[position];
    values[position] = v;
    position = (position + 1) % length;
    if (fill < length) ++fill;
    return out;
}

ClipStage::ClipStage() noexcept {
    settings_ = ClipSettings{};
    drive_.snap(1.0f);
    trim_.snap(1.0f);
    ceiling_.snap(static_cast<float>(dbToGain(-1.0)));
    shape_.snap(0.0f);
    wet_.snap(0.0f);
    output_.snap(1.0f);
}

bool ClipStage::prepare(double sampleRate, int channels, int rampLength, const ClipSettings& settings,
                        bool oversampled) noexcept {
    if ((channels != 1 && channels != 2) || !(sampleRate >= 8000.0 && sampleRate <= 384000.0) || rampLength < 0 ||
        !settings.isValid())
        return false;
    settings_ = settings;
    channels_ = channels;
    rampLength_ = rampLength;
    oversampled_ = oversampled;
    dry_.length = oversampled ? kOversampledLatency : 0;
    params_.length = 47;
    wetOut_.length = kOversampledLatency;
    reset();
    return true;
}

bool ClipStage::setSettings(const ClipSettings& s) noexcept {
    if (channels_ == 0 || !s.isValid()) return false;
    const auto n = rampSamples(rampLength_);
    if (s.driveDb != settings_.driveDb) drive_.setTarget(static_cast<float>(dbToGain(s.driveDb)), n);
    if (s.inputTrimDb != settings_.inputTrimDb) trim_.setTarget(static_cast<float>(dbToGain(s.inputTrimDb)), n);
    if (s.thresholdDb != settings_.thresholdDb) ceiling_.setTarget(static_cast<float>(dbToGain(s.thresholdDb)), n);
    if (s.shape != settings_.shape) shape_.setTarget(s.shape == 1 ? static_cast<float>(kRoundedShape) : 0.0f, n);
    wet_.setTarget(s.enabled ? static_cast<float>(s.mix) : 0.0f, n);
    if (s.enabled != settings_.enabled || s.outputTrimDb != settings_.outputTrimDb)
        output_.setTarget(s.enabled ? static_cast<float>(dbToGain(s.outputTrimDb)) : 1.0f, n);
    settings_ = s;
    return true;
}

void ClipStage::reset() noexcept {
    const ClipSettings& s = settings_;
    drive_.snap(static_cast<float>(dbToGain(s.driveDb)));
    trim_.snap(static_cast<float>(dbToGain(s.inputTrimDb)));
    ceiling_.snap(static_cast<float>(dbToGain(s.thresholdDb)));
    shape_.snap(s.shape == 1 ? static_cast<float>(kRoundedShape) : 0.0f);
    wet_.snap(s.enabled ? static_cast<float>(s.mix) : 0.0f);
    output_.snap(s.enabled ? static_cast<float>(dbToGain(s.outputTrimDb)) : 1.0f);
    current_.preGain = static_cast<double>(trim_.current) * drive_.current;
    current_.ceiling = ceiling_.current;
    current_.shape = shape_.current;
    wetAmount_ = wet_.current;
    outputGain_ = output_.current;
    dry_.clear();
    params_.clear();
    wetOut_.clear();
    inputPeak_ = 0.0;
    outputPeak_ = 0.0;
    for (ClipChannel& c : channel_) {
        c.clear();
        c.curve = ClipCurve{};
        if (std::isfinite(current_.ceiling) && current_.ceiling > 0.0 && current_.shape >= 0.0 && current_.shape <= 1.0)
            c.curve.setKnee(static_cast<float>(current_.ceiling), static_cast<float>(current_.shape));
        c.preGain = static_cast<float>(current_.preGain);
        c.ceiling = static_cast<float>(current_.ceiling);
        c.shape = static_cast<float>(current_.shape);
        c.curve.previous = 0.0;
    }
}

double ClipStage::shapeDirect(double x, double p, double f, double z) noexcept {
    const double d = p * limitInput(x);
    const double e = std::fabs(d);
    const double h = z * f;
    if (e <= f - h) return d;
    if (e >= f + h) return std::copysign(f, d);
    const double u = (e - (f - h)) / (2.0 * h);
    return std::copysign(e - h * u * u * u * (2.0 - u), d);
}

StereoFrame ClipStage::mixDry(const StereoFrame& dry, const StereoFrame& wet, double amount) const noexcept {
    if (amount == 1.0) return wet;
    StereoFrame out;
    out.left = std::lerp(finiteOrZero(dry.left), wet.left, amount);
    out.right = std::lerp(finiteOrZero(dry.right), wet.right, amount);
    return out;
}

StereoFrame ClipStage::finishFrame(StereoFrame out, const StereoFrame& in, double g) noexcept {
    const bool stereo = channels_ == 2;
    if (g != 1.0) {
        out.left = std::clamp(out.left * g, -kLargestDouble, kLargestDouble);
        if (stereo) out.right = std::clamp(out.right * g, -kLargestDouble, kLargestDouble);
    }
    inputPeak_ = framePeakOf(in, stereo);
    outputPeak_ = framePeakOf(out, stereo);
    return out;
}

StereoFrame ClipStage::process(StereoFrame frame) noexcept {
    if (channels_ == 0) return frame;
    const bool stereo = channels_ == 2;
    const double p = static_cast<double>(trim_.advance()) * drive_.advance();
    const double f = ceiling_.advance();
    const double z = shape_.advance();
    const double w = wet_.advance();
    const double g = output_.advance();
    current_ = {p, f, z};
    wetAmount_ = w;
    outputGain_ = g;

    if (oversampled_) {
        const StereoFrame dry = dry_.push(frame);
        Params use = params_.push(current_);
        if (use.preGain == 0.0) use = current_;
        WetOut wo = wetOut_.push({w, g});
        if (wo.gain == 0.0) wo = {w, g};
        for (int c = 0; c < channels_; ++c)
            channel_[c].configure(static_cast<float>(use.preGain), static_cast<float>(use.ceiling),
                                  static_cast<float>(use.shape));
        StereoFrame wet;
        wet.left = channel_[0].process(limitInput(frame.left));
        wet.right = stereo ? channel_[1].process(limitInput(frame.right)) : dry.right;
        if (wo.wet == 0.0) {
            if (wo.gain == 1.0) {
                inputPeak_ = outputPeak_ = framePeakOf(dry, stereo);
                return dry;
            }
            return finishFrame(dry, dry, wo.gain);
        }
        StereoFrame out = mixDry(dry, wet, wo.wet);
        if (!stereo) out.right = dry.right;
        return finishFrame(out, dry, wo.gain);
    }

    if (w == 0.0) {
        if (g == 1.0) {
            inputPeak_ = outputPeak_ = framePeakOf(frame, stereo);
            return frame;
        }
        return finishFrame(frame, frame, g);
    }
    StereoFrame out = frame;
    const double l = shapeDirect(frame.left, p, f, z);
    out.left = w == 1.0 ? l : std::lerp(finiteOrZero(frame.left), l, w);
    if (stereo) {
        const double r = shapeDirect(frame.right, p, f, z);
        out.right = w == 1.0 ? r : std::lerp(finiteOrZero(frame.right), r, w);
    }
    return finishFrame(out, frame, g);
}

}  // namespace tavro::dsp::clip
