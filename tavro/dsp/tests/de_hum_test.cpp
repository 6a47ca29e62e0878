/*
 * Unit tests for detail::DeHum, a bank of notches at the harmonics of a 50 Hz or 60 Hz line. The
 * stage is driven through prepare, setSettings, reset and process, which filters a left and right
 * sample in place, with a flag saying whether the right one is processed. Settings are read from
 * parameter values and checked for validity, then measured as steady-state sine gain at and
 * between harmonics. Further tests follow exposed state (bank use, line weight, harmonics
 * processed) across the 240-frame ramp, and check exact pass-through at zero depth, mono handling,
 * recovery from huge and NaN samples, and freedom from allocation.
 */
#include "tavro/dsp/de_hum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using detail::DeHum;

DeHumSettings settingsOf(int line, int harmonics, float depthDb) {
    DeHumSettings s;
    s.line = line;
    s.harmonics = harmonics;
    s.depthDb = depthDb;
    s.enabled = true;
    return s;
}

// The ramp is rate * 0.005 frames, which is 240 at 48 kHz and matches the 239/240-frame counts
// below. A refused prepare fails the test through EXPECT_TRUE, but the stage is still returned.
std::unique_ptr<DeHum> preparedDeHum(const DeHumSettings& s, double rate = 48000.0) {
    auto d = std::make_unique<DeHum>();
    EXPECT_TRUE(d->prepare(rate, 2, static_cast<int>(std::lround(rate * 0.005)), s));
    return d;
}

// Steady-state gain in dB of a sine at hz (peak over the last half second of two).
double sineGainDb(DeHum& d, double hz, double rate = 48000.0) {
    // Two seconds of a unit sine; only frames from 3n/4 onward (72000 of 96000 at 48 kHz) count,
    // so the notch has settled. With amplitude 1 the peak is the gain itself.
    const auto n = static_cast<std::size_t>(2.0 * rate);
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double l = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        double r = l;
        d.process(l, r, true);
        if (i >= 3 * n / 4) peak = std::fmax(peak, std::fabs(l));
    }
    return 20.0 * std::log10(peak);
}

TEST(DeHum, SettingsFromValuesAndValidity) {
    const DeHumSettings d = readDeHumSettings(params::defaultValues());
    EXPECT_EQ(d.line, 1);
    EXPECT_EQ(d.harmonics, 6);
    EXPECT_EQ(d.depthDb, 30.0f);
    EXPECT_FALSE(d.enabled);
    ParameterValues v = params::defaultValues();
    testing::setPlain(v, de_hum_ids::kLine, 0.0);
    testing::setPlain(v, de_hum_ids::kHarmonics, 12.0);
    testing::setPlain(v, de_hum_ids::kDepth, 45.0);
    const DeHumSettings s = readDeHumSettings(v);
    EXPECT_EQ(s.line, 0);
    EXPECT_EQ(s.harmonics, 12);
    EXPECT_EQ(s.depthDb, 45.0f);

    const struct {
        DeHumSettings settings;
        double rate;
        int ramp;
        bool accepted;
    } cases[] = {
        {settingsOf(1, 6, 30.0f), 48000.0, 240, true},   {settingsOf(1, 0, 30.0f), 48000.0, 240, false},
        {settingsOf(1, 13, 30.0f), 48000.0, 240, false}, {settingsOf(1, 6, 61.0f), 48000.0, 240, false},
        {settingsOf(1, 6, 60.0f), 48000.0, 240, true},   {settingsOf(2, 6, 30.0f), 48000.0, 240, false},
        {settingsOf(1, 6, 30.0f), 7999.0, 240, false},   {settingsOf(1, 6, 30.0f), 48000.0, -1, false},
        {settingsOf(1, 12, 30.0f), 8000.0, 40, true},    {settingsOf(0, 12, 30.0f), 384000.0, 1920, true},
    };
    for (const auto& c : cases) {
        DeHum stage;
        EXPECT_EQ(stage.prepare(c.rate, 2, c.ramp, c.settings), c.accepted)
            << c.settings.line << " " << c.settings.harmonics << " " << c.settings.depthDb << " " << c.rate;
        EXPECT_EQ(stage.prepared(), c.accepted);
    }
    // An unprepared stage refuses settings, and process leaves the samples untouched.
    DeHum unprepared;
    EXPECT_FALSE(unprepared.setSettings(settingsOf(1, 6, 30.0f)));
    double l = 0.5;
    double r = 0.25;
    unprepared.process(l, r, true);
    EXPECT_EQ(l, 0.5);
}

TEST(DeHum, PrepareForcesTheStageOnAndRefusedSettingsChangeNothing) {
    DeHumSettings off = settingsOf(0, 3, 20.0f);
    off.enabled = false;
    auto d = preparedDeHum(off);
    EXPECT_TRUE(d->settings().enabled);
    // Depth 20 dB leaves 10^(-20/20) = 0.1 of the harmonic, so the weight is 0.9, even though the
    // settings passed in were disabled.
    EXPECT_FLOAT_EQ(d->depthWeight(), static_cast<float>(1.0 - std::pow(10.0, -1.0)));
    EXPECT_FALSE(d->setSettings(settingsOf(0, 13, 20.0f)));
    EXPECT_EQ(d->settings().harmonics, 3);
}

// The notch leaves 1 - w of the harmonic: "De-Hum Depth" of attenuation at
// every harmonic in use, nothing between them or above the last one.
TEST(DeHum, HarmonicsAreCutByTheDepth) {
    const struct {
        int line;
        int harmonics;
        float depth;
        double hz;
        double expectDb;
        double tolerance;
    } cases[] = {
        {1, 6, 30.0f, 60.0, -30.0, 0.3},   {1, 6, 30.0f, 360.0, -30.0, 0.3},  {1, 6, 30.0f, 420.0, 0.0, 0.02},
        {0, 12, 20.0f, 600.0, -20.0, 0.2}, {0, 12, 20.0f, 50.0, -20.0, 0.2},  {0, 12, 60.0f, 150.0, -60.0, 1.0},
        {1, 6, 30.0f, 90.0, 0.0, 0.02},    {0, 2, 40.0f, 75.0, 0.0, 0.05},    {1, 1, 30.0f, 50.0, -0.05, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.line << " " << c.harmonics << " " << c.depth << " " << c.hz);
        auto d = preparedDeHum(settingsOf(c.line, c.harmonics, c.depth));
        EXPECT_NEAR(sineGainDb(*d, c.hz), c.expectDb, c.tolerance);
    }
}

// The notch is 2.5 Hz wide (its -3 dB points of the removed part) at every harmonic.
TEST(DeHum, EveryNotchHasTheSameWidth) {
    for (const double centre : {60.0, 600.0}) {
        auto d = preparedDeHum(settingsOf(1, 12, 60.0f));
        // 1.25 Hz from the centre is half of the 2.5 Hz width, so a 60 dB notch must read -3 dB
        // there at both 60 and 600 Hz.
        const double at = sineGainDb(*d, centre + 1.25);
        EXPECT_NEAR(at, -3.0, 0.3) << centre;
    }
}

// With depth 0 the weight is 0, so every sample is bit-equal to the input and the stage reports
// that it is not running.
TEST(DeHum, DepthZeroIsExactlyTheInput) {
    auto d = preparedDeHum(settingsOf(1, 12, 0.0f));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 4800; ++i) {
        const double x = u(rng);
        const double y = u(rng);
        double l = x;
        double r = y;
        d->process(l, r, true);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, y);
    }
    EXPECT_FALSE(d->running());
}

TEST(DeHum, LineSwitchCrossfadesBothBanks) {
    auto d = preparedDeHum(settingsOf(1, 6, 30.0f));
    double l = 0.1;
    double r = 0.1;
    for (int i = 0; i < 100; ++i) d->process(l, r, true);
    EXPECT_TRUE(d->bank(1).used);
    EXPECT_FALSE(d->bank(0).used);
    ASSERT_TRUE(d->setSettings(settingsOf(0, 6, 30.0f)));
    for (int i = 0; i < 239; ++i) {
        d->process(l, r, true);
        ASSERT_TRUE(d->bank(0).used && d->bank(1).used) << i;
    }
    d->process(l, r, true);  // the 240th frame: the line ramp is at 50 Hz
    EXPECT_EQ(d->lineWeight(), 0.0f);
    EXPECT_TRUE(d->bank(0).used);
    EXPECT_FALSE(d->bank(1).used);
}

TEST(DeHum, FewerHarmonicsFadeOutThenStop) {
    auto d = preparedDeHum(settingsOf(1, 12, 30.0f));
    double l = 0.1;
    double r = 0.1;
    d->process(l, r, true);
    // Going from 12 harmonics to 1, all 12 keep running through the fade, and only one remains
    // once 241 frames have passed.
    ASSERT_TRUE(d->setSettings(settingsOf(1, 1, 30.0f)));
    for (int i = 0; i < 239; ++i) {
        d->process(l, r, true);
        ASSERT_EQ(d->harmonicsProcessed(), 12) << i;
    }
    d->process(l, r, true);
    d->process(l, r, true);
    EXPECT_EQ(d->harmonicsProcessed(), 1);
}

TEST(DeHum, MonoLeavesRightAndHugeSamplesPass) {
    auto d = preparedDeHum(settingsOf(1, 6, 30.0f));
    const double huge = 0x1p201;
    // With the flag false the right sample is never written. 2^201 and NaN must then pass
    // unchanged, and the 100 finite frames after them show that neither value is left in the
    // filter state.
    for (int i = 0; i < 2000; ++i) {
        double l = std::sin(0.01 * i);
        double r = 0.75;
        d->process(l, r, false);
        ASSERT_EQ(r, 0.75);
    }
    double l = huge;
    double r = std::numeric_limits<double>::quiet_NaN();
    d->process(l, r, true);
    EXPECT_EQ(l, huge);
    EXPECT_TRUE(std::isnan(r));
    for (int i = 0; i < 100; ++i) {
        l = 0.5;
        r = 0.5;
        d->process(l, r, true);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    }
}

TEST(DeHum, ProcessingDoesNotAllocate) {
    auto d = preparedDeHum(settingsOf(1, 12, 30.0f));
    vask::testing::ScopedAllocationCounter counter;
    double l = 0.1;
    double r = 0.2;
    for (int i = 0; i < 1000; ++i) {
        // The change at frame 500 alters line, harmonics and depth together and starts the ramps;
        // neither it nor reset may allocate.
        if (i == 500) d->setSettings(settingsOf(0, 3, 20.0f));
        d->process(l, r, true);
    }
    d->reset();
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::dsp
