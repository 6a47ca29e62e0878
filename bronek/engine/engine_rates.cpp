/*
 * Computes every sample-rate constant and table in prepare(), which must run before sine() or
 * phaserCoefficient() is used, because both only read what prepare() stored. sine() interpolates
 * the 513-entry table linearly. phaserCoefficient() evaluates the cubic fitted in prepare() for
 * its step by Horner's rule and then limits it to phaserAtCap.
 */
#include "bronek/engine/engine_rates.h"

#include <cmath>
#include <numbers>

namespace vask::bronek060::detail {


void EngineRates::prepare(double sampleRate) {
    const float f = static_cast<float>(sampleRate);
    radiansPerHz = 2.0f * std::numbers::pi_v<float> / f;
    inverseRate = 1.0f / f;
    frequencyCap = static_cast<float>(0.2 * sampleRate);
    // One-pole coefficients for a 9 ms attack and an 85 ms release. At 48000 Hz the attack spans
    // 432 samples, giving 1 - exp(-1/432), about 0.0023.
    attackCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.009 * sampleRate)));
    releaseCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.085 * sampleRate)));
    // Riser lengths in samples: one second of hold, 0.35 s of release and 18 ms of attack. Each is
    // kept at one sample or more.
    riserHoldLength = static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate)));
    riserReleaseLength = static_cast<std::int32_t>(std::max(1L, std::lround(0.35 * sampleRate)));
    riserAttackLength = static_cast<std::int32_t>(std::max(1L, std::lround(0.018 * sampleRate)));
    for (int j = 0; j < 512; ++j)
        sineTable[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * j / 512.0));
    sineTable[0] = 0.0f;
    // The extra wrap entry lets interpolation between entries 511 and 512 finish a full period
    // without an index check.
    sineTable[512] = sineTable[0];
    // Spiral bands: 145 Hz to 4640 Hz, each passing 0.55 fc to 1.85 fc,
    // weighted to fade in and out over the sweep.
    for (int i = 0; i <= 256; ++i) {
        const float t = static_cast<float>(i) / 256.0f;
        const float fc = 145.0f * std::exp2(5.0f * t);
        const float s = std::sin(std::numbers::pi_v<float> * t);
        spiralTable[static_cast<std::size_t>(i)] = {onePole(0.55f * fc), onePole(1.85f * fc), s * s};
    }
    // In float, sin(pi) squared is not exactly zero, so the last band's weight is set to zero
    // explicitly.
    spiralTable[256].weight = 0.0f;
    spiralTable[257] = spiralTable[256];

    // Because tan(a - pi/4) = (tan a - 1)/(tan a + 1), this is the coefficient without the cap.
    // The sin term makes it periodic in i, so the points at -1 and 2049 need no wrapping.
    auto exact = [&](int i) {
        const double u = static_cast<double>(i) / kPhaserSteps;
        const double fp = 150.0 * std::pow(30.0, 0.5 * std::sin(2.0 * std::numbers::pi * u) + 0.5);
        return std::tan(std::numbers::pi * fp / sampleRate - 0.25 * std::numbers::pi);
    };
    for (int j = 0; j < kPhaserSteps; ++j) {
        // The cubic through the points j - 1 .. j + 2, in powers of the
        // position t between j and j + 1.
        const double p0 = exact(j - 1), p1 = exact(j), p2 = exact(j + 1), p3 = exact(j + 2);
        const double cubic = (p3 - p0 + 3.0 * (p1 - p2)) / 6.0;
        // At t = 0 this cubic gives p1 and at t = 1 it gives p2, so neighbouring steps meet
        // without a jump.
        phaserCubics[static_cast<std::size_t>(j)] = {p1, 0.5 * (p2 - p0) - cubic, 0.5 * (p0 + p2) - p1, cubic};
    }
    const float T = std::tan(0.5f * radiansPerHz * frequencyCap);
    phaserAtCap = (T - 1.0f) / (T + 1.0f);
}

float EngineRates::phaserCoefficient(float u) const {
    const double w = static_cast<double>(u) * kPhaserSteps;
    // For u = 1 the step is clamped to 2047 with t = 1, which lands on exact(2048), the same value
    // as exact(0).
    const int j = std::clamp(static_cast<int>(w), 0, kPhaserSteps - 1);
    const double t = w - j;
    const auto& c = phaserCubics[static_cast<std::size_t>(j)];
    const double a = c[0] + t * (c[1] + t * (c[2] + t * c[3]));
    // Below the cap the exact value rises with fp, so the min holds it at the cap. fp reaches at
    // most 4500 Hz, so the cap only matters where 0.2 x rate is lower, e.g. at 22050 Hz, where the
    // cap is 4410 Hz.
    return std::min(static_cast<float>(a), phaserAtCap);
}

float EngineRates::phaserCoefficientByFormula(float u) const {
    const float fp = 150.0f * std::pow(30.0f, 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * u) + 0.5f);
    const float T = std::tan(0.5f * radiansPerHz * std::min(frequencyCap, fp));
    return (T - 1.0f) / (T + 1.0f);
}

float EngineRates::sine(float u) const {
    const float w = 512.0f * u;
    // For u = 1, w is 512, so j clamps to 511 with fraction 1 and the result is sineTable[512],
    // which is 0.
    const int j = std::min(dsp::floorNonNegative(w), 511);
    return dsp::lerpOfTableValues(sineTable[static_cast<std::size_t>(j)], sineTable[static_cast<std::size_t>(j) + 1],
                                  w - static_cast<float>(j));
}

}  // namespace vask::bronek060::detail
