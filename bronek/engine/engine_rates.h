#pragma once
// Everything of BRONEK's effect engine that depends only on the sample
// rate: one-pole coefficients, envelope coefficients, riser lengths and the
// sine and Spiral tables. Computed when the engine is prepared, shared by
// the MASS section and every LIFT section.
#include <algorithm>
#include <array>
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
    std::array<SpiralEntry, 257> spiralTable{};

    void prepare(double sampleRate);

    // Coefficient of a one-pole low-pass at `f` Hz.
    float onePole(float f) const { return dsp::onePoleFromOmega(std::min(f, frequencyCap) * radiansPerHz); }
    // sin(2 pi u) for u in 0..1 from the table, linearly interpolated.
    float sine(float u) const;
};

// First-order antiderivative anti-aliasing of the cubic soft clipper's
// residual clip(u) - u between two successive clipper inputs.
float antialiasedResidual(float u0, float u1);

// Soft limiter of the LIFT modes: x2 scales how much of the excess above
// 0.85 is taken away. The excess is bounded so that the square cannot
// overflow for absurdly large finite input (identical results below it).
float liftLimiter(float o, float x2);
float boundedExcess(float magnitude, float threshold);

}  // namespace vask::bronek060::detail
