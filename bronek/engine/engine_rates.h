#pragma once
// Everything of BRONEK's effect engine that depends only on the sample
// rate: one-pole coefficients, envelope coefficients, riser lengths and the
// sine and Spiral tables. Computed when the engine is prepared, shared by
// the MASS section and every LIFT section.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "bronek/engine/dsp_helpers.h"

namespace vask::bronek060::detail {

struct SpiralEntry {
    float lowerCoefficient, upperCoefficient, weight;
};

struct EngineRates {
    float inverseRate = 1.0f / 48000.0f;
    float radiansPerHz = 0.0f;
    float frequencyCap = 9600.0f;  // every filter frequency is limited to 0.2 x rate
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    std::int32_t riserHoldLength = 1, riserReleaseLength = 1, riserAttackLength = 1;
    std::array<float, 513> sineTable{};
    // One entry more than the 257 points, so that four floats can be loaded
    // from the last point.
    std::array<SpiralEntry, 258> spiralTable{};

    // The contrast Spiral's phaser coefficient a = (T - 1) / (T + 1) with
    // T = tan(pi min(cap, fp) / rate) and fp = 150 x 30^(0.5 sin(2 pi u) + 0.5)
    // for the Spiral phase u: a cubic per step of 1/2048 of the phase through
    // the exact values (computed in double precision as
    // tan(pi fp / rate - pi / 4), without the cap) at the four points around
    // it, then limited to its value at the cap. Read this way it is within
    // about one float rounding step of the exact value (closer than the same
    // formula evaluated in float with the library's pow, sin and tan), for a
    // fraction of their cost.
    static constexpr int kPhaserSteps = 2048;
    std::array<std::array<double, 4>, kPhaserSteps> phaserCubics{};
    float phaserAtCap = 1.0f;

    void prepare(double sampleRate);

    // Coefficient of a one-pole low-pass at `f` Hz.
    float onePole(float f) const { return dsp::onePoleFromOmega(std::min(f, frequencyCap) * radiansPerHz); }
    // sin(2 pi u) for u in 0..1 from the table, linearly interpolated.
    float sine(float u) const;
    // The phaser coefficient at Spiral phase u in 0..1.
    float phaserCoefficient(float u) const;
    // The same coefficient by the formula, evaluated in float (for tests).
    float phaserCoefficientByFormula(float u) const;
};

// First-order antiderivative anti-aliasing of the cubic soft clipper's
// residual clip(u) - u between two successive clipper inputs. Inline: it
// runs for every sample of MASS and Surge.
inline float antialiasedResidual(float u0, float u1) {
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

// The excess of a magnitude over a threshold, bounded so that its square
// cannot overflow for absurdly large finite input (identical results below
// the bound).
inline float boundedExcess(float magnitude, float threshold) {
    return std::min(std::max(magnitude - threshold, 0.0f), 1.0e15f);
}

// Soft limiter of the LIFT modes: x2 scales how much of the excess above
// 0.85 is taken away.
inline float liftLimiter(float o, float x2) {
    const float n = boundedExcess(std::fabs(o), 0.85f);
    return o - std::copysign(x2 * (n * n) / (n + 0.35f), o);
}

}  // namespace vask::bronek060::detail
