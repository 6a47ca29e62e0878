// The anti-aliased saturation curves in closed form: each returns the mean
// of its static curve between the previous and the current input, which is
// checked here against a numerical integral of the static curve itself.
//  - the EQ Character's residual r(v) = f(v) - v of the quintic clipper
//    f(v) = v - 2v^3/(3s^2) + v^5/(5s^4), saturating at 8/15 s beyond s,
//    with its own scale on each side of 0;
//  - the clip stage's curve: unity below the knee, the ceiling above it,
//    and x - h c^3 (2 - c) across the knee (c = (|x| - start) / 2h).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/eq_character.h"

namespace tavro::dsp {
namespace {

// Mean of f over [a, b] by Simpson's rule (the point value when a == b).
double meanOf(const std::function<double(double)>& f, double a, double b) {
    if (a == b) return f(a);
    const int n = 20000;
    const double h = (b - a) / n;
    double sum = f(a) + f(b);
    for (int i = 1; i < n; ++i) sum += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
    return sum * h / 3.0 / (b - a);
}

double quinticResidual(double v, double s) {
    const double u = std::fabs(v) / s;
    if (u >= 1.0) return std::copysign(8.0 * s / 15.0, v) - v;
    return -2.0 * v * v * v / (3.0 * s * s) + v * v * v * v * v / (5.0 * s * s * s * s);
}

TEST(SaturationClosedForms, CharacterResidualIsTheMeanOfTheQuinticClipper) {
    const double sp = 0.72, sn = 1.15;  // "Warm": its own scale on each side
    auto r = [&](double v) { return quinticResidual(v, v >= 0.0 ? sp : sn); };
    const double pairs[][2] = {{0.1, 0.3},  {0.5, 0.9},   {-0.4, 0.6}, {-2.0, -0.5}, {1.5, 3.0},
                               {-3.5, 2.5}, {0.7, 0.70005}, {-1.3, -1.30002}, {0.0, 4.0}};
    for (const auto& [p, e] : pairs) {
        EXPECT_NEAR(adaaResidual(p, e, sp, sn), meanOf(r, p, e), 1e-6) << p << " " << e;
        EXPECT_NEAR(adaaResidual(e, p, sp, sn), meanOf(r, p, e), 1e-6) << e << " " << p;
    }
    auto subtle = [](double v) { return quinticResidual(v, 1.25); };
    EXPECT_NEAR(adaaResidual(-3.0, 3.0, 1.25, 1.25), meanOf(subtle, -3.0, 3.0), 1e-9);
    EXPECT_NEAR(adaaResidual(2.0, 3.5, 1.25, 1.25), meanOf(subtle, 2.0, 3.5), 1e-6);
}

TEST(SaturationClosedForms, ClipCurveIsTheMeanOfItsKneedStaticCurve) {
    for (const auto& knee : {std::pair{1.0, 0.375}, std::pair{0.5, 0.2}, std::pair{0.8, 0.0}}) {
        const double ceiling = knee.first, shape = knee.second;  // plain names: the lambda below captures them
        clip::ClipCurve curve;
        curve.setKnee(ceiling, shape);
        const double h = ceiling * shape, start = ceiling - h, end = ceiling + h;
        auto clipped = [&](double x) {
            const double m = std::fabs(x);
            if (m <= start) return x;
            if (m >= end) return std::copysign(ceiling, x);
            const double c = (m - start) / (2.0 * h);
            return std::copysign(m - h * c * c * c * (2.0 - c), x);
        };
        const float pairs[][2] = {{0.1f, 0.3f},  {-0.3f, -0.1f}, {0.5f, 1.2f},  {-1.2f, -0.5f}, {-0.9f, 0.4f},
                                  {0.9f, -1.6f}, {1.5f, 2.5f},   {-2.5f, -1.5f}, {0.7f, 0.75f},  {-0.75f, 1.1f}};
        for (const auto& [a, b] : pairs) {
            curve.previous = a;
            EXPECT_NEAR(curve.evaluate(b), meanOf(clipped, a, b), 2e-6) << ceiling << " " << a << " " << b;
        }
        // A non-finite input counts as 0.
        curve.previous = 0.9;
        EXPECT_NEAR(curve.evaluate(std::nanf("")), meanOf(clipped, 0.0, 0.9), 2e-6);
        EXPECT_EQ(curve.previous, 0.0);
    }
}

}  // namespace
}  // namespace tavro::dsp
