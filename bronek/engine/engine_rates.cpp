#include "bronek/engine/engine_rates.h"

#include <cmath>
#include <numbers>

namespace vask::bronek060::detail {


void EngineRates::prepare(double sampleRate) {
    const float f = static_cast<float>(sampleRate);
    radiansPerHz = 2.0f * std::numbers::pi_v<float> / f;
    inverseRate = 1.0f / f;
    frequencyCap = static_cast<float>(0.2 * sampleRate);
    attackCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.009 * sampleRate)));
    releaseCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.085 * sampleRate)));
    riserHoldLength = static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate)));
    riserReleaseLength = static_cast<std::int32_t>(std::max(1L, std::lround(0.35 * sampleRate)));
    riserAttackLength = static_cast<std::int32_t>(std::max(1L, std::lround(0.018 * sampleRate)));
    for (int j = 0; j < 512; ++j)
        sineTable[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * j / 512.0));
    sineTable[0] = 0.0f;
    sineTable[512] = sineTable[0];
    // Spiral bands: 145 Hz to 4640 Hz, each passing 0.55 fc to 1.85 fc,
    // weighted to fade in and out over the sweep.
    for (int i = 0; i <= 256; ++i) {
        const float t = static_cast<float>(i) / 256.0f;
        const float fc = 145.0f * std::exp2(5.0f * t);
        const float s = std::sin(std::numbers::pi_v<float> * t);
        spiralTable[static_cast<std::size_t>(i)] = {onePole(0.55f * fc), onePole(1.85f * fc), s * s};
    }
    spiralTable[256].weight = 0.0f;
}

float EngineRates::sine(float u) const {
    const float w = 512.0f * u;
    const int j = std::min(dsp::floorNonNegative(w), 511);
    return dsp::lerp(sineTable[static_cast<std::size_t>(j)], sineTable[static_cast<std::size_t>(j) + 1],
                     w - static_cast<float>(j));
}

float antialiasedResidual(float u0, float u1) {
    const float a0 = std::fabs(u0), a1 = std::fabs(u1);
    if (a0 <= 1.0f && a1 <= 1.0f) return -(u0 * u0 + u1 * u1) * (u0 + u1) / 12.0f;
    if ((u0 >= 1.0f && u1 >= 1.0f) || (u0 <= -1.0f && u1 <= -1.0f))
        return std::copysign(2.0f / 3.0f, u0) - (u0 + u1) / 2.0f;
    if (std::fabs(u0 - u1) < 0.0005f) {
        const float m = (u0 + u1) / 2.0f;
        const float q = std::clamp(m, -1.0f, 1.0f);
        return q - q * q * q / 3.0f - m;
    }
    auto F = [](float u) {
        const float a = std::fabs(u);
        if (a <= 1.0f) return -(u * u * u * u) / 12.0f;
        return 2.0f * a / 3.0f - u * u / 2.0f - 0.25f;
    };
    return (F(u0) - F(u1)) / (u0 - u1);
}

float boundedExcess(float magnitude, float threshold) {
    return std::min(std::max(magnitude - threshold, 0.0f), 1.0e15f);
}

float liftLimiter(float o, float x2) {
    const float n = boundedExcess(std::fabs(o), 0.85f);
    return o - std::copysign(x2 * (n * n) / (n + 0.35f), o);
}

}  // namespace vask::bronek060::detail
