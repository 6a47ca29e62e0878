// Loudness, loudness range and true peak against generated signals in the
// manner of EBU Tech 3341 (minimum requirements: momentary, short-term and
// integrated loudness within +-0.1 LU, true peak within +0.2/-0.4 dB) and
// Tech 3342 (loudness range within +-1 LU), and the meter's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "tavro/processor/audio/k_weighting.h"
#include "tavro/processor/audio/tests/loudness_signals.h"
#include "tavro/processor/audio/true_peak_meter.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

using testing::Segment;
using testing::Stereo;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::unique_ptr<TruePeakMeter> enabledMeter(double rate, int channels = 2) {
    auto m = std::make_unique<TruePeakMeter>();
    EXPECT_TRUE(m->prepare(rate, channels));
    m->reset(true);
    return m;
}

void feed(TruePeakMeter& m, const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    for (std::size_t i = from; i < to; ++i) {
        m.addLoudness(s.left[i], s.right[i]);
        m.addTruePeak(0, s.left[i]);
        if (m.channels() == 2) m.addTruePeak(1, s.right[i]);
    }
}

LoudnessReading read(TruePeakMeter& m) {
    m.publishBlock(7);
    LoudnessReading r;
    EXPECT_TRUE(m.readLoudness(r));
    return r;
}

// ---- interpolator ---------------------------------------------------------

TEST(TruePeakInterpolator, TableHasTheStatedNearestAndFarthestRows) {
    const auto& t = truePeakTable();
    const double nearest[7] = {0.556474504, 0.599517673, 0.626472081, 0.635649786,
                               -0.418055104, -0.300620704, -0.157181275};
    const double farthest[7] = {-0.000243091, -0.000443944, -0.000575947, -0.000621924,
                                0.000066301, 0.000081572, 0.000053251};
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(t[17][c], nearest[c], 1e-9) << c;
        EXPECT_NEAR(t[0][c], farthest[c], 1e-9) << c;
    }
}

TEST(TruePeakInterpolator, PhaseZeroIsTheDelayedSampleAndEveryPhaseHasUnitGain) {
    for (int k = 0; k < kTruePeakPhases; ++k) {
        double sum = 0.0;
        for (int age = 0; age < kTruePeakTaps; ++age) sum += truePeakCoefficient(k, age);
        EXPECT_NEAR(sum, 1.0, 1e-14) << k;
    }
    for (int age = 0; age < kTruePeakTaps; ++age) EXPECT_EQ(truePeakCoefficient(0, age), age == 18 ? 1.0 : 0.0);
    // the folded table gives the same outputs as the unfolded taps
    TruePeakInterpolatorState state;
    double out[8];
    double history[kTruePeakTaps] = {};
    for (int n = 0; n < 100; ++n) {
        const double x = std::sin(0.37 * n) + 0.25 * std::cos(2.1 * n);
        for (int a = kTruePeakTaps - 1; a > 0; --a) history[a] = history[a - 1];
        history[0] = x;
        interpolateTruePeak(state, x, out);
        for (int k = 0; k < kTruePeakPhases; ++k) {
            double direct = 0.0;
            for (int a = 0; a < kTruePeakTaps; ++a) direct += truePeakCoefficient(k, a) * history[a];
            ASSERT_NEAR(out[k], direct, 1e-12);
        }
    }
}

TEST(TruePeakInterpolator, InterpolatesABandLimitedSineBetweenItsSamples) {
    // 5 kHz at 48 kHz: output k lies k/8 of a sample after the sample 18 back
    const double w = 2.0 * std::numbers::pi * 5000.0 / 48000.0;
    TruePeakInterpolatorState state;
    double out[8];
    for (int n = 0; n < 200; ++n) {
        interpolateTruePeak(state, std::sin(w * n), out);
        if (n < 40) continue;
        for (int k = 0; k < 8; ++k) ASSERT_NEAR(out[k], std::sin(w * (n - 18 + k / 8.0)), 2e-4) << n << " " << k;
    }
}

// ---- K-weighting ----------------------------------------------------------

TEST(KWeighting, FortyEightKilohertzIsTheStandardsFilterAndOtherRatesFollowIt) {
    const KWeighting k48 = kWeightingFor(48000.0);
    EXPECT_EQ(k48.shelf.b0, kShelf48k.b0);
    EXPECT_EQ(k48.highPass.a2, kHighPass48k.a2);
    EXPECT_FALSE(k48.shelfFitted);
    for (double rate : {8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 88200.0, 96000.0, 192000.0, 384000.0}) {
        const KWeighting k = kWeightingFor(rate);
        EXPECT_EQ(k.shelfFitted, rate < 48000.0) << rate;
        for (double hz : {20.0, 50.0, 100.0, 500.0, 997.0, 2000.0, 5000.0, 10000.0, 15000.0}) {
            if (hz > 0.4 * rate) continue;
            const double db = [&](const KWeighting& w, double r) {
                return 10.0 * std::log10(magnitudeSquared(w.shelf, hz, r) * magnitudeSquared(w.highPass, hz, r));
            }(k, rate);
            const double db48 = 10.0 * std::log10(magnitudeSquared(kShelf48k, hz, 48000.0) *
                                                  magnitudeSquared(kHighPass48k, hz, 48000.0));
            EXPECT_NEAR(db, db48, hz <= 5000.0 ? 0.05 : 0.25) << rate << " Hz " << hz;
        }
        // exact at the fit's and the warp's anchor
        EXPECT_NEAR(magnitudeSquared(k.shelf, 997.0, rate), magnitudeSquared(kShelf48k, 997.0, 48000.0), 1e-9);
    }
}

TEST(KWeighting, AFullScaleSineInOneChannelReadsMinusThreePointZeroOne) {
    auto m = enabledMeter(48000.0);
    Stereo s = testing::steppedSine(48000.0, {{1.0, 0.0}}, 997.0);
    for (auto& r : s.right) r = 0.0;
    feed(*m, s);
    EXPECT_NEAR(lufsOfPower(m->momentaryPower()), -3.01, 0.005);
}

// ---- loudness -----------------------------------------------------------

struct LoudnessCase {
    const char* name;
    std::vector<Segment> segments;
    double expectedIntegrated;
    double expectedMomentaryAtEnd;  // NaN: not checked
    double expectedShortTermAtEnd;
};

class EbuLoudness : public ::testing::TestWithParam<double> {};

TEST_P(EbuLoudness, IntegratedMomentaryAndShortTermOfSteppedSines) {
    const double rate = GetParam();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LoudnessCase cases[] = {
        {"-23 dBFS, 20 s", {{20.0, -23.0}}, -23.0, -23.0, -23.0},
        {"-33 dBFS, 20 s", {{20.0, -33.0}}, -33.0, -33.0, -33.0},
        {"-36/-23/-36", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0, -36.0, -36.0},
        {"-72/-36/-23/-36/-72", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
         -23.0, -72.0, -72.0},
        {"-26/-20/-26", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0, nan, nan},
        {"silence then -23", {{5.0, -kInf}, {20.0, -23.0}}, -23.0, nan, nan},
    };
    for (const LoudnessCase& c : cases) {
        auto m = enabledMeter(rate);
        feed(*m, testing::steppedSine(rate, c.segments));
        const LoudnessReading r = read(*m);
        EXPECT_NEAR(r.integratedLufs, c.expectedIntegrated, 0.1) << c.name << " at " << rate;
        if (!std::isnan(c.expectedMomentaryAtEnd)) {
            EXPECT_NEAR(r.momentaryLufs, c.expectedMomentaryAtEnd, 0.1) << c.name;
            EXPECT_NEAR(r.shortTermLufs, c.expectedShortTermAtEnd, 0.1) << c.name;
        }
    }
}

TEST_P(EbuLoudness, ShortTermIsConstantOverAPeriodOfThreeSeconds) {
    // 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, repeated: every 3 s window
    // holds the same energy, -23 LUFS
    const double rate = GetParam();
    std::vector<Segment> segments;
    for (int i = 0; i < 10; ++i) {
        segments.push_back({1.34, -20.0});
        segments.push_back({1.66, -30.0});
    }
    const Stereo s = testing::steppedSine(rate, segments);
    auto m = enabledMeter(rate);
    double low = kInf, high = -kInf;
    for (std::size_t i = 0; i < s.size(); ++i) {
        m->addLoudness(s.left[i], s.right[i]);
        if (i >= static_cast<std::size_t>(3.1 * rate) && i % 480 == 0) {
            const double st = lufsOfPower(m->shortTermPower());
            low = std::min(low, st);
            high = std::max(high, st);
        }
    }
    EXPECT_NEAR(low, -23.0, 0.1);
    EXPECT_NEAR(high, -23.0, 0.1);
}

TEST_P(EbuLoudness, LargestMomentaryAndShortTermOfTonBursts) {
    const double rate = GetParam();
    auto m = enabledMeter(rate);
    const Stereo s = testing::steppedSine(
        rate, {{1.0, -kInf}, {0.4, -23.0}, {3.0, -kInf}, {3.0, -23.0}, {1.0, -kInf}, {0.4, -15.0}, {1.0, -kInf}});
    double maxMomentaryFirst = -kInf, maxShort = -kInf, maxMomentaryLast = -kInf;
    for (std::size_t i = 0; i < s.size(); ++i) {
        m->addLoudness(s.left[i], s.right[i]);
        const double t = static_cast<double>(i) / rate;
        if (t < 3.0) maxMomentaryFirst = std::max(maxMomentaryFirst, lufsOfPower(m->momentaryPower()));
        if (t > 4.5 && t < 8.0) maxShort = std::max(maxShort, lufsOfPower(m->shortTermPower()));
        if (t > 8.0) maxMomentaryLast = std::max(maxMomentaryLast, lufsOfPower(m->momentaryPower()));
    }
    EXPECT_NEAR(maxMomentaryFirst, -23.0, 0.1);
    EXPECT_NEAR(maxShort, -23.0, 0.1);
    EXPECT_NEAR(maxMomentaryLast, -15.0, 0.1);
}

TEST_P(EbuLoudness, WhiteNoiseOfKnownVariance) {
    // K-weighted power of white noise = variance x the filters' power gain
    const double rate = GetParam();
    const KWeighting k = kWeightingFor(rate);
    double s1a = 0, s1b = 0, s2a = 0, s2b = 0, gain = 0;
    for (int n = 0; n < 200000; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y1 = k.shelf.b0 * x + s1a;
        s1a = k.shelf.b1 * x - k.shelf.a1 * y1 + s1b;
        s1b = k.shelf.b2 * x - k.shelf.a2 * y1;
        const double y2 = k.highPass.b0 * y1 + s2a;
        s2a = k.highPass.b1 * y1 - k.highPass.a1 * y2 + s2b;
        s2b = k.highPass.b2 * y1 - k.highPass.a2 * y2;
        gain += y2 * y2;
    }
    const double amplitude = 0.2;
    const double expected = -0.691 + 10.0 * std::log10(2.0 * amplitude * amplitude / 3.0 * gain);
    auto m = enabledMeter(rate);
    feed(*m, testing::whiteNoise(rate, 20.0, amplitude, 12345));
    const LoudnessReading r = read(*m);
    EXPECT_NEAR(r.integratedLufs, expected, 0.1);
    EXPECT_NEAR(r.shortTermLufs, expected, 0.1);
    EXPECT_NEAR(r.momentaryLufs, expected, 0.1);
    EXPECT_LT(r.loudnessRangeLu, 0.5);
}

TEST_P(EbuLoudness, LoudnessRangeOfSteppedSines) {
    const double rate = GetParam();
    const struct {
        std::vector<Segment> segments;
        double range;
    } cases[] = {
        {{{20.0, -20.0}, {20.0, -30.0}}, 10.0},
        {{{20.0, -20.0}, {20.0, -15.0}}, 5.0},
        {{{20.0, -40.0}, {20.0, -20.0}}, 20.0},
        {{{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, 15.0},
    };
    for (const auto& c : cases) {
        auto m = enabledMeter(rate);
        feed(*m, testing::steppedSine(rate, c.segments));
        EXPECT_NEAR(read(*m).loudnessRangeLu, c.range, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EbuLoudness, ::testing::Values(48000.0, 44100.0));

TEST(LoudnessGating, IntegratedUsesTheAbsoluteAndRelativeGates) {
    // blocks: 10 at 1e-2, 10 at 1e-4 (below a tenth of the mean), the gate
    // keeps the first ten
    std::vector<double> blocks(10, 1e-2);
    blocks.insert(blocks.end(), 10, 1e-4);
    EXPECT_DOUBLE_EQ(integratedPower(blocks.data(), blocks.size()), 1e-2);
    EXPECT_EQ(integratedPower(blocks.data(), 0), -1.0);
    // range: 20 LU relative gate, then nearest-rank 10th and 95th percentiles
    std::vector<double> sorted;
    for (int i = 0; i < 21; ++i) sorted.push_back(std::pow(10.0, (-40.0 + i) / 10.0));
    sorted.insert(sorted.begin(), 1e-9);  // below the relative gate
    EXPECT_NEAR(loudnessRange(sorted.data(), sorted.size()), 17.0, 1e-9);  // ranks 2 and 19 of 0..20
    EXPECT_TRUE(std::isnan(loudnessRange(sorted.data(), 0)));
}

// ---- true peak ------------------------------------------------------------

TEST(TruePeak, QuarterRateSinesWithPhaseOffsets) {
    const struct {
        double level, phase;
    } cases[] = {{-6.0, 0.0}, {-6.0, 45.0}, {-6.0, 60.0}, {-6.0, 67.5}, {3.0, 45.0}};
    for (double rate : {48000.0, 44100.0}) {
        for (const auto& c : cases) {
            auto m = enabledMeter(rate);
            feed(*m, testing::quarterRateSine(rate, 1.0, c.level, c.phase));
            const double tp = read(*m).truePeakDbtp;
            EXPECT_LE(tp, c.level + 0.2) << c.phase << " at " << rate;
            EXPECT_GE(tp, c.level - 0.4) << c.phase << " at " << rate;
        }
    }
    // at 45 degrees every sample is 3 dB below the true peak
    auto m = enabledMeter(48000.0);
    feed(*m, testing::quarterRateSine(48000.0, 1.0, 0.0, 45.0));
    EXPECT_GT(read(*m).truePeakDbtp, 20.0 * std::log10(std::sqrt(0.5)) + 2.5);
}

TEST(TruePeak, SkippingWindowsThatCannotRaiseTheMaximumChangesNothing) {
    // levels that fall and rise again: the meter skips the interpolation
    // while its window is too quiet to matter; the maximum stays the one of
    // every output of every sample
    const Stereo s = testing::whiteNoise(48000.0, 1.0, 1.0, 21);
    auto m = enabledMeter(48000.0);
    TruePeakInterpolatorState reference[2];
    double expected = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double level = i < 4800 ? 0.5 : (i < 24000 ? 0.05 : 0.05 + 0.6 * (i - 24000) / 24000.0);
        const double x[2] = {level * s.left[i], level * 0.7 * s.right[i]};
        for (int c = 0; c < 2; ++c) {
            m->addTruePeak(c, x[c]);
            expected = std::max({expected, interpolatedPeak(reference[c], x[c]), std::fabs(x[c])});
        }
        ASSERT_EQ(m->truePeak(), expected) << i;
    }
}

TEST(TruePeak, SilenceAndNothingMeasuredAreReportedApart) {
    auto m = enabledMeter(48000.0);
    EXPECT_TRUE(std::isnan(read(*m).truePeakDbtp));
    feed(*m, testing::steppedSine(48000.0, {{0.5, -kInf}}));
    EXPECT_EQ(read(*m).truePeakDbtp, -kInf);
}

TEST(TruePeak, FinishFlushesAPeakInTheLastSamples) {
    // a lone sample: the interpolator's phases around it come out only
    // after 18 more samples; finish feeds them
    auto m = enabledMeter(48000.0);
    for (int i = 0; i < 2; ++i) {
        m->addLoudness(0.5, 0.0);
        m->addTruePeak(0, 0.5);
    }
    const double before = m->truePeak();
    m->finish();
    EXPECT_GT(m->truePeak(), before);
    LoudnessReading r;
    EXPECT_TRUE(m->readLoudness(r));
    EXPECT_NEAR(r.truePeakDbtp, 20.0 * std::log10(m->truePeak()), 1e-12);
}

// ---- the meter's rules ------------------------------------------------------

TEST(TruePeakMeterRules, PrepareRefusesRatesAndChannelCountsOutsideItsRange) {
    TruePeakMeter m;
    EXPECT_FALSE(m.prepare(7999.0, 2));
    EXPECT_FALSE(m.prepare(384001.0, 2));
    EXPECT_FALSE(m.prepare(std::numeric_limits<double>::quiet_NaN(), 2));
    EXPECT_FALSE(m.prepare(48000.0, 3));
    EXPECT_EQ(m.sampleRate(), 0.0);
    LoudnessReading r;
    EXPECT_FALSE(m.readLoudness(r));
    EXPECT_TRUE(m.prepare(8000.0, 1));
    EXPECT_TRUE(m.prepare(384000.0, 2));
}

TEST(TruePeakMeterRules, SilenceAfterASignalReturnsTheMomentarySumToExactlyZero) {
    auto m = enabledMeter(48000.0);
    feed(*m, testing::whiteNoise(48000.0, 1.0, 0.5, 3));
    feed(*m, testing::steppedSine(48000.0, {{0.4, -kInf}}));
    // the K-weighting's tail is still ringing for a while: wait for it to
    // fall below the meter's floor, then 400 ms of zeros
    feed(*m, testing::steppedSine(48000.0, {{1.0, -kInf}}));
    EXPECT_EQ(m->momentaryPower(), 0.0);
}

TEST(TruePeakMeterRules, NothingIsMeasuredWhileDisabledAndEnablingResets) {
    auto m = std::make_unique<TruePeakMeter>();
    ASSERT_TRUE(m->prepare(48000.0, 2));
    feed(*m, testing::whiteNoise(48000.0, 0.5, 0.5, 1));
    EXPECT_EQ(m->samplesMeasured(), 0u);
    const auto status0 = m->status();
    m->control(true);  // enable changed: reset
    EXPECT_TRUE(m->enabled());
    EXPECT_EQ(m->status(), ((status0 >> 1) + 1) << 1 | 1u);
    feed(*m, testing::whiteNoise(48000.0, 0.5, 0.5, 1));
    EXPECT_EQ(m->samplesMeasured(), 24000u);
    m->control(true);  // nothing asked: keeps measuring
    EXPECT_EQ(m->samplesMeasured(), 24000u);
    m->requestReset();
    m->control(true);
    EXPECT_EQ(m->samplesMeasured(), 0u);
    EXPECT_EQ(m->truePeak(), 0.0);
}

TEST(TruePeakMeterRules, NonFiniteInputNeverEntersTheSums) {
    auto m = enabledMeter(48000.0);
    Stereo s = testing::steppedSine(48000.0, {{1.0, -23.0}});
    s.left[1000] = std::numeric_limits<double>::quiet_NaN();
    s.right[2000] = kInf;
    feed(*m, s);
    const LoudnessReading r = read(*m);
    EXPECT_TRUE(std::isfinite(r.momentaryLufs));
    EXPECT_TRUE(std::isfinite(r.truePeakDbtp));
    EXPECT_NEAR(r.momentaryLufs, -23.0, 0.1);
}

TEST(TruePeakMeterRules, GatingBlocksStartAt400MillisecondsAndFollowEvery100) {
    auto m = enabledMeter(48000.0);
    feed(*m, testing::steppedSine(48000.0, {{0.4, -20.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 1u);
    feed(*m, testing::steppedSine(48000.0, {{0.9, -20.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 10u);
    // a block below -70 LUFS is completed but not stored
    feed(*m, testing::steppedSine(48000.0, {{0.5, -80.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 14u);
}

TEST(TruePeakMeterRules, AudioThreadPathsDoNotAllocate) {
    auto m = enabledMeter(48000.0);
    const Stereo s = testing::whiteNoise(48000.0, 4.0, 0.3, 9);
    vask::testing::ScopedAllocationCounter counter;
    feed(*m, s);
    m->publishBlock(1);
    m->requestReset();
    m->control(true);
    m->control(false);
    m->finish();
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::vst3
