/*
 * Tests for the three-band crossover and its limit function. clampCrossovers is checked against
 * known answers, including NaN, zero and out-of-range inputs. A prepared Crossover is checked
 * twice: its low, mid and high bands must add back to the input even when a crossover moves, and
 * each band must pass a sine from its own region.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "orblen/dsp/crossover.h"

namespace vask::orblen {
namespace {

TEST(ClampCrossovers, KnownAnswers) {
    struct Case {
        double rate;
        float low, high, wantLow, wantHigh;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The wanted pairs show the limits: the high crossover is capped at 0.45 x rate (21600 at 48
    // kHz), the high sits at least 1.05 x the low (1020 becomes 1050), and NaN falls back to 180
    // and 3200.
    for (const Case c : {Case{48000, 0, 0, 20, 21}, Case{48000, 30000, 40000, 20571.43f, 21600},
                         Case{48000, nan, nan, 180, 3200}, Case{48000, 180, 3200, 180, 3200},
                         Case{48000, 1000, 1020, 1000, 1050}, Case{40, 5, 5, 20, 21}, Case{48000, 500, 30000, 500, 21600},
                         // a rate so low that 0.45 x rate is under the 25 Hz top
                         Case{40, 30, 30, 23.81f, 25}}) {
        const auto [lo, hi] = clampCrossovers(c.rate, c.low, c.high);
        EXPECT_NEAR(lo, c.wantLow, 0.01) << c.low;
        EXPECT_NEAR(hi, c.wantHigh, 0.01) << c.high;
    }
}

TEST(Crossover, BandsSumBackToTheInput) {
    // A fixed seed makes every run use the same noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const auto& [low, high] : {std::pair{180.0f, 3200.0f}, std::pair{40.0f, 1000.0f}, std::pair{900.0f, 16000.0f}}) {
        Crossover x;
        x.prepare(48000.0);
        double worst = 0.0;
        for (int n = 0; n < 48000; ++n) {
            // Move the crossovers half way through: the smoothed
            // coefficients must keep the sum flat too.
            const float lo = n < 24000 ? low : low * 1.7f;
            const Stereo in{dist(rng), dist(rng)};
            const BandSplit b = x.process(in, lo, high);
            // The largest error of the three-band sum, checked per channel.
            worst = std::max(worst, static_cast<double>(std::abs(b.low.left + b.mid.left + b.high.left - in.left)));
            worst = std::max(worst, static_cast<double>(std::abs(b.low.right + b.mid.right + b.high.right - in.right)));
        }
        EXPECT_LT(worst, 1e-6) << low << " " << high;
    }
}

// Steady-state gain of each band at a frequency, from a sine.
double bandGain(float hz, int which) {
    Crossover x;
    x.prepare(48000.0);
    double peak = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const float s = static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * n / 48000.0));
        const BandSplit b = x.process({s, s}, 180.0f, 3200.0f);
        const float v = which == 0 ? b.low.left : which == 1 ? b.mid.left : b.high.left;
        // Only the second half-second is measured, so the start-up transient is left out.
        if (n > 24000) peak = std::max(peak, static_cast<double>(std::abs(v)));
    }
    return peak;
}

TEST(Crossover, EachBandPassesItsRegion) {
    EXPECT_GT(bandGain(40.0f, 0), 0.95);
    EXPECT_LT(bandGain(40.0f, 2), 0.05);
    EXPECT_GT(bandGain(15000.0f, 2), 0.9);
    EXPECT_LT(bandGain(15000.0f, 0), 0.05);
    // 760 Hz is near the geometric mean of 180 and 3200 (about 759 Hz), the middle of the mid
    // band.
    EXPECT_GT(bandGain(760.0f, 1), 0.6);
}

}  // namespace
}  // namespace vask::orblen
