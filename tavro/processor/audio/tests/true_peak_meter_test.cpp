// The loudness and true-peak meter: its interpolator and K-weighting, the
// gates, true peak of quarter-rate sines in the manner of EBU Tech 3341
// (+0.2/-0.4 dB), and the meter's own rules. The long EBU-style loudness
// signals are in loudness_conformance_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "tavro/dsp/tests/feature_levels.h"
#include "tavro/processor/audio/k_weighting.h"
#include "tavro/processor/audio/tests/loudness_signals.h"
#include "tavro/processor/audio/tests/meter_feed.h"
#include "tavro/processor/audio/true_peak_meter.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

using namespace tavro::vst3::testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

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

TEST(TruePeakInterpolator, RunsGiveTheOneSamplePeaksBitForBitAtEveryInstructionSet) {
    // runs of every length against the one-sample interpolator, and a
    // skip level that leaves out only groups too quiet to matter
    std::vector<double> x(300);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 120 < 20 ? 0.9 : 0.05) * std::sin(0.37 * static_cast<double>(i * i % 997));
    dsp::testing::forEachFeatureLevel([&] {
        for (int count : {1, 5, 8, 13, 64}) {
            for (int start : {0, 7, 60, 100}) {
                TruePeakInterpolatorState state;
                for (int i = 0; i < start + 35; ++i) storeTruePeakSample(state, x[i]);
                double expected = 0.0;
                for (int k = 0; k < count; ++k) expected = std::max(expected, interpolatedPeak(state, x[start + 35 + k]));
                std::vector<double> window(x.begin() + start, x.begin() + start + 35 + count);
                window.resize(window.size() + kTruePeakRunPadding, 0.0);
                // output 0 (the sample 18 back) is a sample the meter counts as it arrives
                double own = 0.0;
                for (int k = 0; k < count; ++k) own = std::max(own, std::fabs(x[start + 17 + k]));
                const double full = interpolatedRunPeak(window.data(), count);
                EXPECT_EQ(std::max(own, full), expected) << count << " " << start;
                // a skipped group's outputs stay under the largest tap sum times the level
                const double skipped = interpolatedRunPeak(window.data(), count, 0.5);
                EXPECT_LE(skipped, full);
                EXPECT_GE(std::max(skipped, 0.5 * truePeakLargestAbsSum()), full) << count << " " << start;
            }
        }
    });
}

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
    Stereo s = steppedSine(48000.0, {{1.0, 0.0}}, 997.0);
    for (auto& r : s.right) r = 0.0;
    feed(*m, s);
    EXPECT_NEAR(lufsOfPower(m->momentaryPower()), -3.01, 0.005);
}

// ---- loudness -----------------------------------------------------------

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
            feed(*m, quarterRateSine(rate, 1.0, c.level, c.phase));
            const double tp = read(*m).truePeakDbtp;
            EXPECT_LE(tp, c.level + 0.2) << c.phase << " at " << rate;
            EXPECT_GE(tp, c.level - 0.4) << c.phase << " at " << rate;
        }
    }
    // at 45 degrees every sample is 3 dB below the true peak
    auto m = enabledMeter(48000.0);
    feed(*m, quarterRateSine(48000.0, 1.0, 0.0, 45.0));
    EXPECT_GT(read(*m).truePeakDbtp, 20.0 * std::log10(std::sqrt(0.5)) + 2.5);
}

TEST(TruePeak, SkippingWindowsThatCannotRaiseTheMaximumChangesNothing) {
    // levels that fall and rise again: the meter skips the interpolation
    // while its window is too quiet to matter; the maximum stays the one of
    // every output of every sample
    const Stereo s = whiteNoise(48000.0, 1.0, 1.0, 21);
    auto m = enabledMeter(48000.0);
    m->setTruePeakScreening(true);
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
    feed(*m, steppedSine(48000.0, {{0.5, -kInf}}));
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
    feed(*m, whiteNoise(48000.0, 1.0, 0.5, 3));
    feed(*m, steppedSine(48000.0, {{0.4, -kInf}}));
    // the K-weighting's tail is still ringing for a while: wait for it to
    // fall below the meter's floor, then 400 ms of zeros
    feed(*m, steppedSine(48000.0, {{1.0, -kInf}}));
    EXPECT_EQ(m->momentaryPower(), 0.0);
}

TEST(TruePeakMeterRules, NothingIsMeasuredWhileDisabledAndEnablingResets) {
    auto m = std::make_unique<TruePeakMeter>();
    ASSERT_TRUE(m->prepare(48000.0, 2));
    feed(*m, whiteNoise(48000.0, 0.5, 0.5, 1));
    EXPECT_EQ(m->samplesMeasured(), 0u);
    const auto status0 = m->status();
    m->control(true);  // enable changed: reset
    EXPECT_TRUE(m->enabled());
    EXPECT_EQ(m->status(), ((status0 >> 1) + 1) << 1 | 1u);
    feed(*m, whiteNoise(48000.0, 0.5, 0.5, 1));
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
    Stereo s = steppedSine(48000.0, {{1.0, -23.0}});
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
    feed(*m, steppedSine(48000.0, {{0.4, -20.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 1u);
    feed(*m, steppedSine(48000.0, {{0.9, -20.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 10u);
    // a block below -70 LUFS is completed but not stored
    feed(*m, steppedSine(48000.0, {{0.5, -80.0}}));
    EXPECT_EQ(m->gatingBlocksStored(), 14u);
}

TEST(TruePeakMeterRules, AudioThreadPathsDoNotAllocate) {
    auto m = enabledMeter(48000.0);
    const Stereo s = whiteNoise(48000.0, 4.0, 0.3, 9);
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
