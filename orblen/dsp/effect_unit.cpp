#include "orblen/dsp/effect_unit.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265358979323846f;

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

std::uint32_t xorshift(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
}  // namespace

float waveshape(float x, int mode) {
    switch (mode) {
        case 1:
            return clampf(x, -1.0f, 1.0f);
        case 2: {
            const float m = std::abs(x);
            if (m <= 1.0f) return x;
            if (!std::isfinite(m)) return 0.0f;
            const float folded = 1.0f - std::abs(std::fmod(m + 1.0f, 4.0f) - 2.0f);
            return x < 0.0f ? -folded : folded;
        }
        default:
            return std::tanh(x);
    }
}

void EffectUnit::prepare(double sampleRate) {
    sampleRate_ = std::isfinite(sampleRate) && sampleRate >= 1000.0 ? sampleRate : 48000.0;
    inverseRate_ = static_cast<float>(1.0 / sampleRate_);
    modLine_.allocate(static_cast<std::size_t>(std::ceil(0.055 * sampleRate_)) + 4);
    pinkCoefficient_ = {onePoleForFrequency(25.0, sampleRate_), onePoleForFrequency(180.0, sampleRate_),
                        onePoleForFrequency(1250.0, sampleRate_)};
    attack_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.002 * sampleRate_)));
    release_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.075 * sampleRate_)));
    driveCoefficient_ = onePoleForFrequency(1500.0, sampleRate_);
    resetAll();
}

void EffectUnit::resetAll() {
    for (int type : {effect_type::kWidth, effect_type::kFilter, effect_type::kMod, effect_type::kDrive,
                     effect_type::kCrush, effect_type::kNoise, effect_type::kCompressor})
        reset(type);
}

void EffectUnit::reset(int type) {
    switch (type) {
        case effect_type::kWidth:
            sideLow_ = 0.0f;
            break;
        case effect_type::kFilter:
            filterLeft_ = {};
            filterRight_ = {};
            break;
        case effect_type::kMod:
            modLine_.clear();
            lfoPhase_ = 0.0f;
            allpassLeft_ = {};
            allpassRight_ = {};
            phaserFeedbackLeft_ = phaserFeedbackRight_ = 0.0f;
            break;
        case effect_type::kDrive:
            driveLowLeft_ = driveLowRight_ = 0.0f;
            break;
        case effect_type::kCrush:
            crushPhase_ = 1.0f;
            heldLeft_ = heldRight_ = 0.0f;
            break;
        case effect_type::kNoise:
            noiseStateLeft_ = 0x729a301du;
            noiseStateRight_ = 0xf5aeb531u;
            pinkLeft_ = {};
            pinkRight_ = {};
            noiseToneLeft_ = noiseToneRight_ = 0.0f;
            envelope_ = 0.0f;
            break;
        case effect_type::kCompressor:
            gainReduction_ = 0.0f;
            break;
        default:
            break;
    }
}

Stereo EffectUnit::process(int type, Stereo x, float a, float b, float c, float d, int mode, float m) {
    switch (type) {
        case effect_type::kWidth:
            return width(x, a, b, m);
        case effect_type::kPan: {
            const float p = clampf((a + 100.0f * m) / 100.0f, -1.0f, 1.0f);
            if (mode == 1) {
                const float theta = std::abs(p) * (kPiF * 0.5f);
                const float s = std::sin(theta);
                const float cs = std::max(0.0f, std::cos(theta));
                const float n = 1.0f / (1.0f + 0.41421357f * s);
                if (p < 0.0f) return {(x.left + x.right * s) * n, x.right * cs};
                return {x.left * cs, (x.right + x.left * s) * n};
            }
            return {x.left * (1.0f - std::max(p, 0.0f)), x.right * (1.0f + std::min(p, 0.0f))};
        }
        case effect_type::kVolume: {
            const float g = clampf(a + m * (m < 0.0f ? 48.0f : 12.0f), -96.0f, 12.0f);
            return x * dbToGain(g);
        }
        case effect_type::kFilter:
            return filter(x, a, b, c, mode, m);
        case effect_type::kMod:
            return mod(x, a, b, c, d, mode, m);
        case effect_type::kDrive:
            return drive(x, a, b, c, mode, m);
        case effect_type::kCrush:
            return crush(x, a, b, c, m);
        case effect_type::kNoise:
            return noise(x, a, b, c, mode, m);
        case effect_type::kCompressor:
            return compressor(x, a, b, c, d, m);
        default:
            return x;
    }
}

Stereo EffectUnit::width(Stereo x, float a, float b, float m) {
    const float side = (x.left - x.right) * 0.5f;
    float hs = side;
    if (b > 0.0f) {
        sideLow_ += (side - sideLow_) * onePoleForFrequency(b, sampleRate_);
        hs = side - sideLow_;
    } else {
        sideLow_ = 0.0f;
    }
    const float w = clampf((a + 100.0f * m) / 100.0f, 0.0f, 2.0f);
    const float e = hs * w - side;
    return {x.left + e, x.right - e};
}

Stereo EffectUnit::filter(Stereo x, float a, float b, float c, int mode, float m) {
    const float f = a * std::exp2(4.0f * m);
    const float fn = clampf(f * inverseRate_, 0.00001f, 0.45f);
    const float g = std::tan(kPiF * fn);
    const float q = clampf(b, 0.5f, 8.0f);
    const float k = 1.0f / q;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    auto run = [&](float in, std::array<float, 2>& st) {
        const float u = in - st[1];
        const float bp = a1 * st[0] + a2 * u;
        const float lp = st[1] + a2 * st[0] + a3 * u;
        st[0] = 2.0f * bp - st[0];
        st[1] = 2.0f * lp - st[1];
        if (mode == 1) return in - k * bp - lp;
        if (mode == 2) return k * bp;
        return lp;
    };
    const Stereo wet{run(x.left, filterLeft_), run(x.right, filterRight_)};
    return lerp(x, wet, clampf(c / 100.0f, 0.0f, 1.0f));
}

Stereo EffectUnit::mod(Stereo x, float a, float b, float c, float d, int mode, float m) {
    const float depth = clampf((b + 50.0f * m) / 100.0f, 0.0f, 1.0f);
    const float feedback = clampf(c / 100.0f, 0.0f, 1.0f);
    const float mix = clampf(d / 100.0f, 0.0f, 1.0f);

    const float angle = 2.0f * kPiF * lfoPhase_;
    const float lL = 0.5f + 0.5f * std::sin(angle);
    const float lR = 0.5f + 0.5f * std::cos(angle);
    lfoPhase_ += clampf(a, 0.0f, 24.0f) * inverseRate_;
    if (lfoPhase_ >= 1.0f) lfoPhase_ -= 1.0f;
    const float fb = std::min(0.8f, feedback);

    Stereo wet;
    if (mode == 2) {
        auto phaser = [&](float in, float l, std::array<float, 4>& st, float& fbState) {
            const double sweep = 250.0 * std::exp2(4.0 * static_cast<double>(depth * l));
            const float fn = static_cast<float>(std::min(0.4, sweep / sampleRate_));
            const float t = std::tan(kPiF * fn);
            const float alpha = (t - 1.0f) / (t + 1.0f);
            float u = in + fb * fbState;
            float y = u;
            for (float& s : st) {
                y = alpha * u + s;
                s = u - alpha * y;
                u = y;
            }
            fbState = clampf(y, -8.0f, 8.0f);
            return y;
        };
        wet = {phaser(x.left, lL, allpassLeft_, phaserFeedbackLeft_),
               phaser(x.right, lR, allpassRight_, phaserFeedbackRight_)};
    } else {
        if (!modLine_.hasStorage()) return x;
        const float base = mode == 1 ? 0.0006f : 0.012f;
        const float sweep = mode == 1 ? 0.006f : 0.022f;
        const float rate = static_cast<float>(sampleRate_);
        const double delayL = std::max(1.0f, (depth * sweep * lL + base) * rate);
        const double delayR = std::max(1.0f, (depth * sweep * lR + base) * rate);
        wet = {modLine_.read(delayL).left, modLine_.read(delayR).right};
        modLine_.write({x.left + fb * wet.left, x.right + fb * wet.right});
    }
    return lerp(x, wet, mix * 0.5f);
}

Stereo EffectUnit::drive(Stereo x, float a, float b, float c, int mode, float m) {
    const float g = clampf(a + 18.0f * m, 0.0f, 42.0f);
    const float gain = dbToGain(g);
    const float tilt = std::exp2(2.0f * clampf(b / 100.0f, 0.0f, 1.0f) - 1.0f);
    const float yL = waveshape(x.left * gain, mode);
    const float yR = waveshape(x.right * gain, mode);
    driveLowLeft_ += (yL - driveLowLeft_) * driveCoefficient_;
    driveLowRight_ += (yR - driveLowRight_) * driveCoefficient_;
    const Stereo wet{driveLowLeft_ + (yL - driveLowLeft_) * tilt, driveLowRight_ + (yR - driveLowRight_) * tilt};
    return lerp(x, wet, clampf(c / 100.0f, 0.0f, 1.0f));
}

Stereo EffectUnit::crush(Stereo x, float a, float b, float c, float m) {
    const float step = clampf(std::exp2(3.0f * m) * b * 1000.0f * inverseRate_, 0.0f, 1.0f);
    crushPhase_ += step;
    if (crushPhase_ >= 1.0f) {
        crushPhase_ -= std::floor(crushPhase_);
        const float bits = clampf(std::round(a), 2.0f, 16.0f);
        const float q = std::exp2(bits - 1.0f);
        heldLeft_ = std::round(x.left * q) / q;
        heldRight_ = std::round(x.right * q) / q;
    }
    return lerp(x, Stereo{heldLeft_, heldRight_}, clampf(c / 100.0f, 0.0f, 1.0f));
}

Stereo EffectUnit::noise(Stereo x, float a, float b, float c, int mode, float m) {
    const float level = clampf(a + 18.0f * m, -80.0f, -6.0f);
    const float tone = clampf(b / 100.0f, 0.0f, 1.0f);
    const float mix = clampf(c / 100.0f, 0.0f, 1.0f);

    constexpr float kScale = 1.0f / 8388608.0f;  // 2^-23
    const float whiteL = static_cast<float>(xorshift(noiseStateLeft_) >> 8) * kScale - 1.0f;
    const float whiteR = static_cast<float>(xorshift(noiseStateRight_) >> 8) * kScale - 1.0f;
    float nL = whiteL;
    float nR = whiteR;
    if (mode == 1) {
        for (int i = 0; i < 3; ++i) {
            pinkLeft_[i] += (whiteL - pinkLeft_[i]) * pinkCoefficient_[i];
            pinkRight_[i] += (whiteR - pinkRight_[i]) * pinkCoefficient_[i];
        }
        nL = 0.1f * whiteL + 1.8f * pinkLeft_[0] + 0.9f * pinkLeft_[1] + 0.35f * pinkLeft_[2];
        nR = 0.1f * whiteR + 1.8f * pinkRight_[0] + 0.9f * pinkRight_[1] + 0.35f * pinkRight_[2];
    }
    const float toneCoefficient = onePoleForFrequency(250.0 * std::exp2(7.0 * static_cast<double>(tone)), sampleRate_);
    noiseToneLeft_ += (nL - noiseToneLeft_) * toneCoefficient;
    noiseToneRight_ += (nR - noiseToneRight_) * toneCoefficient;

    const float e = std::min(1.0f, std::max(std::abs(x.left), std::abs(x.right)));
    envelope_ += (e - envelope_) * (e > envelope_ ? attack_ : release_);
    const float g = dbToGain(level) * envelope_ * mix;
    return {x.left + noiseToneLeft_ * g, x.right + noiseToneRight_ * g};
}

Stereo EffectUnit::compressor(Stereo x, float a, float b, float c, float d, float m) {
    const float threshold = clampf(a + 18.0f * m, -66.0f, 0.0f);
    const float ratio = std::max(b, 1.0f);
    const float peak = std::max(std::abs(x.left), std::abs(x.right));
    const float level = 6.0206f * std::log2(std::max(1e-9f, peak));
    const float over = std::max(0.0f, level - threshold);
    const float target = (1.0f / ratio - 1.0f) * over;
    const float timeMs = gainReduction_ > target ? c : d;
    const float coefficient =
        static_cast<float>(1.0 - std::exp(-1000.0 / (sampleRate_ * std::max(static_cast<double>(timeMs), 0.1))));
    gainReduction_ += (target - gainReduction_) * coefficient;
    return x * dbToGain(gainReduction_);
}

}  // namespace vask::orblen
