#pragma once
// Shared set-up of the linear-phase EQ tests: values, prepared kernels and
// impulse responses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "tavro/dsp/linear_eq.h"
#include "test_values.h"

namespace tavro::dsp::testing {

inline void setNormalized(ParameterValues& v, ParameterId id, double normalized) {
    v[static_cast<std::size_t>(params::indexOf(id))] = normalized;
}

// EQ Stage on, the given resolution (normalized) and dynamics switch.
inline ParameterValues linearValues(double resolution = 0.5, bool dynamics = false) {
    ParameterValues v = params::defaultValues();
    setPlain(v, params::ids::kEqStage, 1.0);
    setNormalized(v, params::ids::kEqLinearResolution, resolution);
    setNormalized(v, params::ids::kEqLinearDynamics, dynamics ? 1.0 : 0.0);
    return v;
}

// A small EQ with every kind of routing: bells, a shelf, a Mid and a Side band.
inline ParameterValues mixedEq(double resolution = 0.5, bool dynamics = false) {
    ParameterValues v = linearValues(resolution, dynamics);
    setBandShape(v, 0, 0, 300.0, 6.0, 1.0);
    setBandShape(v, 1, 0, 2500.0, -5.0, 2.0);
    setBandShape(v, 2, static_cast<int>(BandShape::HighShelf), 8000.0, 3.0, 0.7071);
    setBandShape(v, 3, 0, 600.0, 4.0, 1.5);
    setBand(v, 3, band_slot::kRoute, static_cast<double>(BandRoute::Mid));
    setBandShape(v, 4, 0, 5000.0, -3.0, 1.0);
    setBand(v, 4, band_slot::kRoute, static_cast<double>(BandRoute::Side));
    return v;
}

inline std::unique_ptr<LinearEq> preparedEq(const ParameterValues& v, double rate = 48000.0, int channels = 2,
                                            bool offline = true) {
    auto eq = std::make_unique<LinearEq>();
    EXPECT_TRUE(eq->prepare(v, rate, channels, offline));
    return eq;
}

struct StereoResponse {
    std::vector<double> left, right;
};

// The wet output for `frames` frames after an impulse on the chosen inputs.
inline StereoResponse impulseResponse(LinearEq& eq, const ParameterValues& v, std::size_t frames, double left,
                                      double right) {
    StereoResponse r{std::vector<double>(frames), std::vector<double>(frames)};
    const KeyFrame key{};
    for (std::size_t t = 0; t < frames; ++t) {
        const StereoFrame in = t == 0 ? StereoFrame{left, right} : StereoFrame{};
        const StereoFrame out = eq.process(v, in, key).wet;
        r.left[t] = out.left;
        r.right[t] = out.right;
    }
    return r;
}

// |sum h[t] e^{-i w t}| in dB.
inline double magnitudeDb(const std::vector<double>& h, double hz, double rate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> rotation = 1.0;
    for (std::size_t t = 0; t < h.size(); ++t) {
        sum += h[t] * rotation;
        rotation *= step;
        if (t % 1024 == 0) rotation = std::polar(1.0, -w * static_cast<double>(t + 1));
    }
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-8));
}

}  // namespace tavro::dsp::testing
