// The finish limiter's ceiling as a property over hard material: several
// rates, mono and stereo, three ceilings, a moving ceiling and dither after
// it; no output sample and no interpolated peak (the meter's 8x, BS.1770's
// 4x and a 512-tap band-limited reconstruction) passes the ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "tavro/processor/audio/export_dither.h"
#include "tavro/processor/audio/tests/limiter_materials.h"
#include "tavro/processor/audio/tests/reference_peak.h"

namespace tavro::vst3 {
namespace {

using namespace tavro::vst3::testing;

class LimiterCeiling : public ::testing::TestWithParam<std::tuple<double, int>> {};

TEST_P(LimiterCeiling, NeverPassesTheCeilingInSamplesOrBetweenThem) {
    const auto [rate, channels] = GetParam();
    const std::size_t frames = static_cast<std::size_t>(0.2 * rate);
    for (const double ceilingDb : {-1.0, -0.1, -6.0}) {
        const double ceiling = std::pow(10.0, ceilingDb / 20.0);
        for (const NamedMaterial& m : hardMaterials()) {
            auto limiter = prepared(rate, channels);
            ASSERT_TRUE(limiter);
            const Render r = run(*limiter, frames, m.make, rate,
                                 [ceiling](std::size_t) { return FinishLimiterSettings{ceiling, 0.2, 0.0}; });
            for (int c = 0; c < channels; ++c) {
                const std::vector<double>& y = c == 0 ? r.left : r.right;
                double samplePeak = 0.0;
                for (double v : y) samplePeak = std::max(samplePeak, std::fabs(v));
                EXPECT_LE(samplePeak, ceiling) << m.name << " " << rate << " ch " << c;
                EXPECT_LE(detectorPeak(y), ceiling) << m.name << " " << rate << " ch " << c;
                const double ideal = testing::referencePeak(y.data(), y.size(), 0, y.size(), 16);
                EXPECT_LE(ideal, ceiling * 1.0005) << m.name << " " << rate << " ch " << c << " over by "
                                                    << 20.0 * std::log10(ideal / ceiling) << " dB";
            }
            if (channels == 1) {
                for (double v : r.right) ASSERT_EQ(v, 0.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, LimiterCeiling,
                         ::testing::Values(std::make_tuple(48000.0, 2), std::make_tuple(44100.0, 2),
                                           std::make_tuple(96000.0, 1), std::make_tuple(8000.0, 2)));

TEST(FinishLimiter, HoldsTheCeilingWhileTheCeilingMovesAndWithDitherAfterIt) {
    const double rate = 48000.0;
    const std::size_t frames = 9600;
    const auto ceilingAt = [](std::size_t n) { return n < 3000 ? 0.9 : (n < 6000 ? 0.5 : 0.99); };
    for (const NamedMaterial& m : hardMaterials()) {
        auto limiter = prepared(rate, 2);
        ASSERT_TRUE(limiter);
        ExportDither dither;
        dither.seed(17);
        dither.setBitDepth(16);
        const double q = finishHeadroom(1, false);
        std::vector<double> y;
        std::vector<double> ceilings;
        for (std::size_t n = 0; n < frames + limiter->latency(); ++n) {
            const StereoFrame in = n < frames ? m.make(n, rate) : StereoFrame{};
            const auto out = limiter->process(in, {ceilingAt(n), 0.4, q});
            if (!out.valid) continue;
            y.push_back(dither.quantize(out.output.left, 0));
            ceilings.push_back(out.ceiling);
        }
        TruePeakInterpolatorState state;
        double out8[8];
        for (std::size_t k = 0; k < y.size(); ++k) {
            ASSERT_LE(std::fabs(y[k]), ceilings[k]) << m.name << " at " << k;
            interpolateTruePeak(state, y[k], out8);
            // outputs 1..7 lie between samples k - 18 and k - 17
            if (k < 18) continue;
            const double bound = std::min(ceilings[k - 18], ceilings[k - 17]);
            for (int p = 1; p < 8; ++p) ASSERT_LE(std::fabs(out8[p]), bound) << m.name << " at " << k;
        }
    }
}

}  // namespace
}  // namespace tavro::vst3
