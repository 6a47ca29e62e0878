#include "tavro/dsp/linear_eq_dynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "linear_eq_support.h"

namespace tavro::dsp {
namespace {

using testing::linearValues;
using testing::setBand;
using testing::setBandShape;
using testing::setNormalized;
using testing::setPlain;

constexpr double kDynamicsRateLinearEqDynamics = 48000.0;
// A sine on the centre of analysis bin 21 at 48 kHz (n = 1024).
constexpr double kBinCentreHz = 21.0 * kDynamicsRateLinearEqDynamics / 1024.0;

// A dynamic Bell at `hz`: threshold -24 dB, the given range.
ParameterValues dynamicBell(double hz, double rangeDb) {
    ParameterValues v = linearValues(0.0, true);
    setBandShape(v, 0, 0, hz, 0.0, 1.0);
    setBand(v, 0, band_slot::kDynamicEnable, 1.0);
    setBand(v, 0, band_slot::kDynamicThreshold, -24.0);
    setBand(v, 0, band_slot::kDynamicRange, rangeDb);
    setBand(v, 0, band_slot::kDynamicAttack, 5.0);
    setBand(v, 0, band_slot::kDynamicRelease, 50.0);
    return v;
}

std::unique_ptr<LinearEqDynamics> prepared(const ParameterValues& v, double rate = kDynamicsRateLinearEqDynamics, int channels = 2) {
    auto d = std::make_unique<LinearEqDynamics>();
    EXPECT_TRUE(d->prepare(rate, channels));
    d->updateSettings(v);
    return d;
}

double sineAt(double hz, std::size_t t, double amplitude = 1.0) {
    return amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / kDynamicsRateLinearEqDynamics);
}

TEST(LinearEqDynamics, SizesHopsAndDelays) {
    struct Case {
        double rate;
        std::uint64_t n, hop, delay;
    };
    for (const Case c : {Case{8000.0, 256, 64, 320}, Case{44100.0, 1024, 256, 1280}, Case{48000.0, 1024, 256, 1280},
                         Case{96000.0, 2048, 512, 2560}, Case{192000.0, 4096, 1024, 5120}}) {
        auto d = std::make_unique<LinearEqDynamics>();
        ASSERT_TRUE(d->prepare(c.rate, 2));
        EXPECT_EQ(d->size(), c.n);
        EXPECT_EQ(d->hop(), c.hop);
        EXPECT_EQ(d->latency(), c.delay);
    }
    auto d = std::make_unique<LinearEqDynamics>();
    EXPECT_FALSE(d->prepare(400000.0, 2));
    EXPECT_FALSE(d->prepare(kDynamicsRateLinearEqDynamics, 0));
}

TEST(LinearEqDynamics, SettingsFromTheValues) {
    struct Case {
        const char* name;
        int shape;
        int switchSlot;  // which dynamic switch is turned on (-1: none)
        bool spectral, stageOff, bypass, keyFilter;
        int expectedMode;
        bool bandOff = false;
    };
    const Case cases[] = {
        {"bell dynamic", 0, band_slot::kDynamicEnable, false, false, false, false, 1},
        {"bell spectral", 0, band_slot::kDynamicEnable, true, false, false, false, 2},
        {"bell, shelf switch", 0, band_slot::kDynamicShelfEnable, false, false, false, false, 0},
        {"low shelf", 1, band_slot::kDynamicShelfEnable, false, false, false, true, 1},
        {"high shelf, bell switch", 2, band_slot::kDynamicEnable, false, false, false, false, 0},
        {"notch", 5, band_slot::kDynamicEnable, false, false, false, false, 0},
        {"EQ Stage off", 0, band_slot::kDynamicEnable, false, true, false, false, 0},
        {"Chain Bypass", 0, band_slot::kDynamicEnable, false, false, true, false, 0},
        {"band off", 0, band_slot::kDynamicEnable, false, false, false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = linearValues(0.0, true);
        setBandShape(v, 4, c.shape, 2000.0, 3.0, 2.0);
        setBand(v, 4, band_slot::kRoute, static_cast<double>(BandRoute::Mid));
        setBand(v, 4, c.switchSlot, 1.0);
        setBand(v, 4, band_slot::kDynamicThreshold, -18.0);
        setBand(v, 4, band_slot::kDynamicRange, 4.0);
        setBand(v, 4, band_slot::kDynamicKey, 1.0);
        if (c.spectral) setBand(v, 4, band_slot::kSpectral, 1.0);
        if (c.stageOff) setPlain(v, params::ids::kEqStage, 0.0);
        if (c.bypass) setPlain(v, params::ids::kChainBypass, 1.0);
        if (c.bandOff) setBand(v, 4, band_slot::kEnable, 0.0);
        if (c.keyFilter) {
            setBand(v, 4, band_slot::kDynamicKeyFilter, 1.0);
            setBand(v, 4, band_slot::kDynamicKeyLowCut, 500.0);
            setBand(v, 4, band_slot::kDynamicKeyHighCut, 300.0);  // below the low cut: raised to it
        }
        const EqBandSettings s = readEqBandSettings(v, 4);
        EXPECT_EQ(s.mode, c.expectedMode);
        if (c.expectedMode == 0) {
            EXPECT_EQ(s, EqBandSettings{});
            continue;
        }
        EXPECT_EQ(s.shape, c.shape);
        EXPECT_EQ(s.route, static_cast<int>(BandRoute::Mid));
        EXPECT_NEAR(s.frequency, 2000.0, 0.01);
        EXPECT_NEAR(s.q, 2.0, 1e-6);
        EXPECT_NEAR(s.thresholdDb, -18.0, 1e-6);
        EXPECT_NEAR(s.rangeDb, 4.0, 1e-6);
        EXPECT_TRUE(s.key);
        EXPECT_FALSE(s.autoThreshold);
        EXPECT_NEAR(s.keyLowCut, c.keyFilter ? 500.0 : 0.0, 0.01);
        EXPECT_EQ(s.keyHighCut, s.keyLowCut);
    }
    EqBandSettings nan;
    nan.q = std::nan("");
    EXPECT_FALSE(nan == nan);
}

// Without an acting band the output is the static output delayed by
// n + n/4, exactly.
TEST(LinearEqDynamics, StaticBandsGiveTheDelayedStaticOutput) {
    ParameterValues v = linearValues(0.0, true);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);  // static
    ParameterValues keyed = dynamicBell(1000.0, -6.0);
    setBand(keyed, 0, band_slot::kDynamicKey, 1.0);  // keyed, and no key comes
    ParameterValues routed = dynamicBell(1000.0, -6.0);
    setBand(routed, 0, band_slot::kRoute, static_cast<double>(BandRoute::Side));
    struct Case {
        const char* name;
        const ParameterValues* values;
        int channels;
    };
    for (const Case& c : {Case{"static", &v, 2}, Case{"keyed, no key", &keyed, 2}, Case{"Side band in mono", &routed, 1}}) {
        SCOPED_TRACE(c.name);
        auto d = prepared(*c.values, kDynamicsRateLinearEqDynamics, c.channels);
        const std::size_t delay = d->latency();
        std::vector<StereoFrame> in(20000);
        for (std::size_t t = 0; t < in.size(); ++t) in[t] = {sineAt(1000.0, t, 0.9), sineAt(700.0, t, 0.5)};
        for (std::size_t t = 0; t < in.size(); ++t) {
            const StereoFrame y = d->process(in[t], in[t], KeyFrame{});
            const StereoFrame expected = t >= delay ? in[t - delay] : StereoFrame{};
            ASSERT_EQ(y.left, expected.left) << t;
            if (c.channels == 2) {
                ASSERT_EQ(y.right, expected.right) << t;
            }
        }
        EXPECT_TRUE(std::isnan(d->publishedGain()[0]));
        EXPECT_EQ(d->gainSpectrumBins(), 0u);
    }
}

// A Bell at the tone's frequency, threshold -24 dB, fed a sine of amplitude
// 1 on a bin centre: the detector reads 1, 10 log10(1 / 0.0631) = 12 dB is
// above the 6 dB range, so the gain settles at the range: -6 dB (or +6 dB).
TEST(LinearEqDynamics, DynamicBellSettlesAtItsRange) {
    for (double range : {-6.0, 6.0}) {
        SCOPED_TRACE(range);
        const ParameterValues v = dynamicBell(kBinCentreHz, range);
        auto d = prepared(v);
        double peak = 0.0;
        const std::size_t frames = 48000;
        for (std::size_t t = 0; t < frames; ++t) {
            const double x = sineAt(kBinCentreHz, t);
            const StereoFrame y = d->process({x, x}, {x, x}, KeyFrame{});
            if (t > frames - 2000) peak = std::max(peak, std::abs(y.left));
        }
        const double expected = std::pow(10.0, range / 20.0);
        EXPECT_NEAR(d->publishedGain()[0], expected, 1e-3);
        EXPECT_NEAR(d->publishedLevel()[0], 1.0, 2e-3);  // a sine on a bin centre reads its amplitude
        EXPECT_NEAR(peak, expected, 0.03 * expected);
        EXPECT_TRUE(std::isnan(d->publishedGain()[1]));
    }
}

// A Mid band hears (L + R)/2 and a Side band (L - R)/2 of every bin, real
// and imaginary parts alike: a tone on a bin centre, started at 45 degrees
// so that each analysed bin has both parts, reads its amplitude.
TEST(LinearEqDynamics, MidAndSideDetectorsReadTheirComponent) {
    for (BandRoute route : {BandRoute::Mid, BandRoute::Side}) {
        SCOPED_TRACE(static_cast<int>(route));
        ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
        setBand(v, 0, band_slot::kRoute, static_cast<double>(route));
        auto d = prepared(v);
        const double sign = route == BandRoute::Mid ? 1.0 : -1.0;
        for (std::size_t t = 0; t < 12000; ++t) {
            const double x = 0.5 * std::sin(2.0 * std::numbers::pi * kBinCentreHz * static_cast<double>(t) /
                                                 kDynamicsRateLinearEqDynamics + std::numbers::pi / 4.0);
            const StereoFrame in{x, sign * x};
            d->process(in, in, KeyFrame{});
        }
        EXPECT_NEAR(d->publishedLevel()[0], 0.5, 2e-3);
    }
}

// A non-finite sample is analysed as 0: the correction a NaN leaves on the
// other samples equals the one a 0 in its place leaves.
TEST(LinearEqDynamics, NonFiniteSamplesAreAnalysedAsSilence) {
    const ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    auto withNan = prepared(v);
    auto withZero = prepared(v);
    const std::size_t bad = 3000;
    std::size_t compared = 0;
    for (std::size_t t = 0; t < 9000; ++t) {
        const double x = sineAt(kBinCentreHz, t, 0.5);
        const double y = t == bad ? std::nan("") : x;
        const double z = t == bad ? 0.0 : x;
        const StereoFrame a = withNan->process({y, x}, {y, x}, KeyFrame{});
        const StereoFrame b = withZero->process({z, x}, {z, x}, KeyFrame{});
        if (t == bad + withNan->latency()) {
            EXPECT_TRUE(std::isnan(a.left));  // the static output carries it, delayed
            continue;
        }
        ASSERT_EQ(a.left, b.left) << t;
        ASSERT_EQ(a.right, b.right) << t;
        ++compared;
    }
    EXPECT_GT(compared, 8000u);
    EXPECT_LT(withNan->publishedGain()[0], 0.9f);  // the band acts
}

// Each route acts on its own component: a Mid band on L = R halves both
// sides and leaves L = -R alone, a Side band the reverse, a Left band only
// the left. A Low Shelf and a High Shelf at the same frequency weigh every
// bin 1/(G^4 + 1) and G^4/(G^4 + 1), which sum to 1: both at -6 dB halve
// the tone as one Bell would.
TEST(LinearEqDynamics, RoutesAndShelvesActOnTheirShare) {
    struct Case {
        const char* name;
        int shape;
        BandRoute route;
        double rightSign;  // the right input is rightSign x the left
        double expectLeft, expectRight;
    };
    const Case cases[] = {
        {"Mid on mid", 0, BandRoute::Mid, 1.0, 0.5, 0.5},    {"Mid on side", 0, BandRoute::Mid, -1.0, 1.0, 1.0},
        {"Side on side", 0, BandRoute::Side, -1.0, 0.5, 0.5}, {"Side on mid", 0, BandRoute::Side, 1.0, 1.0, 1.0},
        {"Left", 0, BandRoute::Left, 1.0, 0.5, 1.0},          {"Right", 0, BandRoute::Right, 1.0, 1.0, 0.5},
        {"two shelves", 1, BandRoute::Stereo, 1.0, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
        setBand(v, 0, band_slot::kRoute, static_cast<double>(c.route));
        if (c.shape == 1) {
            setBand(v, 0, band_slot::kShape, 1.0);  // Low Shelf
            setBand(v, 0, band_slot::kDynamicShelfEnable, 1.0);
            setBandShape(v, 1, 2, kBinCentreHz, 0.0, 1.0);  // High Shelf
            setBand(v, 1, band_slot::kDynamicShelfEnable, 1.0);
            setBand(v, 1, band_slot::kDynamicThreshold, -24.0);
            setBand(v, 1, band_slot::kDynamicRange, -6.0);
            setBand(v, 1, band_slot::kDynamicAttack, 5.0);
            setBand(v, 1, band_slot::kDynamicRelease, 50.0);
        }
        auto d = prepared(v);
        double peakL = 0.0, peakR = 0.0;
        const std::size_t frames = 48000;
        for (std::size_t t = 0; t < frames; ++t) {
            const double x = sineAt(kBinCentreHz, t);
            const StereoFrame in{x, c.rightSign * x};
            const StereoFrame y = d->process(in, in, KeyFrame{});
            if (t > frames - 2000) {
                peakL = std::max(peakL, std::abs(y.left));
                peakR = std::max(peakR, std::abs(y.right));
            }
        }
        EXPECT_NEAR(peakL, c.expectLeft, 0.015 * c.expectLeft);
        EXPECT_NEAR(peakR, c.expectRight, 0.015 * c.expectRight);
        // a detector on its own component reads the tone's amplitude
        if (c.expectLeft == 0.5 && c.expectRight == 0.5 && c.shape == 0) {
            EXPECT_NEAR(d->publishedLevel()[0], 1.0, 2e-3);
        }
    }
}

// Dynamic mode with auto threshold: while the threshold's envelope is
// small the threshold is its floor 0.001, so a tone of 0.0015 is 1.76 dB
// over it and the gain settles there at first (10 log10(1.5), 2:1).
TEST(LinearEqDynamics, AutoThresholdStartsAtItsFloor) {
    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    setBand(v, 0, band_slot::kDynamicAutoThreshold, 1.0);
    auto d = prepared(v);
    for (std::size_t t = 0; t < 6000; ++t) {
        const double x = sineAt(kBinCentreHz, t, 0.0015);
        d->process({x, x}, {x, x}, KeyFrame{});
    }
    EXPECT_NEAR(d->publishedGain()[0], std::pow(10.0, -10.0 * std::log10(1.5) / 20.0), 0.005);
}

// A key filter narrows the detector: with its low and high cut both at the
// tone, the tone's bin weighs 1/sqrt((1 + 1)(1 + 1)) = 0.5 and the level
// reads half the key's amplitude.
TEST(LinearEqDynamics, KeyFilterWeighsTheDetector) {
    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    setBand(v, 0, band_slot::kDynamicKey, 1.0);
    setBand(v, 0, band_slot::kDynamicKeyFilter, 1.0);
    setBand(v, 0, band_slot::kDynamicKeyLowCut, kBinCentreHz);
    setBand(v, 0, band_slot::kDynamicKeyHighCut, kBinCentreHz);
    auto d = prepared(v);
    for (std::size_t t = 0; t < 20000; ++t) {
        const double x = sineAt(kBinCentreHz, t);
        d->process({x, x}, {x, x}, makeKeyFrame(x, x, 2));
    }
    EXPECT_NEAR(d->publishedLevel()[0], 0.5, 0.005);
}

// The detector reads only the bins that belong to the band: those whose
// shape weight is above 1e-4 (-80 dB). A narrow Bell (Q 8) far above a tone
// on bin 21 is placed so that the tone's bin weighs just over, or just
// under, 1e-4. Over: the level is the tone's amplitude times the detector
// weight (sqrt(w) in Dynamic mode, 1 in Spectral mode without a key filter).
// Under: only the window's leakage into bin 22 (a third of the amplitude, on
// a weight just over 1e-4) is read. In Spectral mode the bins left out read
// 0: a quiet tone at the band's centre reads its own amplitude.
TEST(LinearEqDynamics, TheDetectorReadsOnlyBinsOfTheBand) {
    const auto bellWeighing = [](double weight, double q) {
        // the Bell weight 1/(((f/fc) - (fc/f)) q)^2 + 1) at the tone
        const double span = std::sqrt(1.0 / weight - 1.0) / q;
        const double g = (-span + std::sqrt(span * span + 4.0)) / 2.0;
        return kBinCentreHz / g;
    };
    for (const bool spectral : {false, true}) {
        for (const double target : {1.04e-4, 0.96e-4}) {
            SCOPED_TRACE(::testing::Message() << "spectral " << spectral << " weight " << target);
            ParameterValues v = dynamicBell(bellWeighing(target, 8.0), -6.0);
            setBand(v, 0, band_slot::kQ, 8.0);
            if (spectral) setBand(v, 0, band_slot::kSpectral, 1.0);
            auto d = prepared(v);
            for (std::size_t t = 0; t < 20000; ++t) {
                const double x = sineAt(kBinCentreHz, t);
                d->process({x, x}, {x, x}, KeyFrame{});
            }
            const double w = d->band(0).shapeWeight[21];
            ASSERT_NEAR(w, target, 0.01e-4);
            ASSERT_GT(d->band(0).shapeWeight[22], 1.04e-4);
            const double read = spectral ? 1.0 : std::sqrt(w);
            if (w > 1e-4)
                EXPECT_NEAR(d->publishedLevel()[0], read, 0.01 * read);
            else
                EXPECT_LT(d->publishedLevel()[0], 0.5 * read);
        }
    }

    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    setBand(v, 0, band_slot::kSpectral, 1.0);
    auto d = prepared(v);
    for (std::size_t t = 0; t < 20000; ++t) {
        const double x = sineAt(kBinCentreHz, t, 0.01);
        d->process({x, x}, {x, x}, KeyFrame{});
    }
    ASSERT_LE(d->band(0).shapeWeight[0], 1e-4);
    EXPECT_NEAR(d->publishedLevel()[0], 0.01, 1e-4);
    // Under the threshold nothing acts: the tone's bin shows 0 dB exactly.
    ASSERT_EQ(d->gainSpectrumBins(), 513u);
    EXPECT_EQ(d->gainSpectrum()[21], 0.0f);
}

// The edge bins (DC and n/2) are real: a dynamic Low Shelf weighs the DC bin
// fully, a High Shelf the n/2 bin, and a tone at -80 dBFS on bin 21 still
// reads its own amplitude times the detector weight, with nothing added at
// the edge.
TEST(LinearEqDynamics, EdgeBinsAreReadAsRealValues) {
    struct Case {
        BandShape shape;
        double hz;
        std::size_t edge;
    };
    for (const Case c : {Case{BandShape::LowShelf, 5000.0, 0}, Case{BandShape::HighShelf, 500.0, 512}}) {
        SCOPED_TRACE(c.edge);
        ParameterValues v = dynamicBell(c.hz, -6.0);
        setBand(v, 0, band_slot::kShape, static_cast<double>(c.shape));
        setBand(v, 0, band_slot::kDynamicShelfEnable, 1.0);
        setBand(v, 0, band_slot::kSlope, 12.0);
        auto d = prepared(v);
        for (std::size_t t = 0; t < 20000; ++t) {
            const double x = sineAt(kBinCentreHz, t, 1e-4);
            d->process({x, x}, {x, x}, KeyFrame{});
        }
        ASSERT_EQ(d->band(0).settings.mode, 1);
        ASSERT_GT(d->band(0).shapeWeight[c.edge], 0.99);
        const double read = 1e-4 * std::sqrt(d->band(0).shapeWeight[21]);
        EXPECT_NEAR(d->publishedLevel()[0], read, 0.01 * read);
    }
}

// A band's frequency above 0.495 of the rate weighs the bins as a band at
// exactly 0.495 x fs (8 kHz: 3960 Hz): the Bell weight
// 1/(((f/fc) - (fc/f)) q)^2 + 1).
TEST(LinearEqDynamics, BandFrequencyAboveTheLimitWeighsAsTheLimit) {
    auto d = prepared(dynamicBell(9000.0, -6.0), 8000.0);
    for (std::size_t t = 0; t < 2000; ++t) d->process({0.1, 0.1}, {0.1, 0.1}, KeyFrame{});
    const DynamicBandState& band = d->band(0);
    ASSERT_EQ(band.settings.mode, 1);
    for (std::size_t i = 1; i <= d->size() / 2; ++i) {
        const double g = static_cast<double>(i) * 8000.0 / static_cast<double>(d->size()) / 3960.0;
        const double x = (g - 1.0 / g) * band.settings.q;
        EXPECT_NEAR(band.shapeWeight[i], 1.0 / (x * x + 1.0), 1e-12) << i;
    }
}

// The lowest band frequency, 20 Hz, weighs the bins as a Bell at exactly
// 20 Hz.
TEST(LinearEqDynamics, TheLowestBandFrequencyWeighsAsItself) {
    auto d = prepared(dynamicBell(20.0, -6.0));
    for (std::size_t t = 0; t < 2000; ++t) d->process({0.1, 0.1}, {0.1, 0.1}, KeyFrame{});
    const DynamicBandState& band = d->band(0);
    ASSERT_EQ(band.settings.mode, 1);
    ASSERT_EQ(band.settings.frequency, 20.0);
    for (std::size_t i = 1; i <= 8; ++i) {
        const double g = static_cast<double>(i) * kDynamicsRateLinearEqDynamics / static_cast<double>(d->size()) / 20.0;
        const double x = (g - 1.0 / g) * band.settings.q;
        EXPECT_NEAR(band.shapeWeight[i], 1.0 / (x * x + 1.0), 1e-12) << i;
    }
}

// A steady tone on a bin centre reads its amplitude to within the window's
// leakage (the 2 / sum-of-window scaling), in both modes; over the spectrum
// floor (1e-5 of full scale, scaled by the same window) its bin's gain
// reads the band's gain in dB, and a tone under the floor leaves its bin
// without a value.
TEST(LinearEqDynamics, ABinCentreToneReadsItsAmplitudeAndItsGain) {
    const double hz = 100.0 * kDynamicsRateLinearEqDynamics / 1024.0;  // bin 100
    for (const bool spectral : {false, true}) {
        SCOPED_TRACE(spectral);
        ParameterValues v = dynamicBell(hz, -6.0);
        if (spectral) setBand(v, 0, band_slot::kSpectral, 1.0);
        auto d = prepared(v, kDynamicsRateLinearEqDynamics, 1);
        for (std::size_t t = 0; t < 30000; ++t) {
            const double x = sineAt(hz, t, 0.5);
            d->process({x, 0.0}, {x, 0.0}, KeyFrame{});
        }
        EXPECT_NEAR(d->publishedLevel()[0], 0.5, 1e-5);
        if (spectral) {
            ASSERT_EQ(d->gainSpectrumBins(), 513u);
            const double gainDb = 20.0 * std::log10(d->publishedGain()[0]);
            EXPECT_LT(gainDb, -1.0);
            EXPECT_NEAR(d->gainSpectrum()[100], gainDb, 1e-3);
        }
    }
    for (const double amplitude : {1.05e-5, 0.95e-5}) {
        SCOPED_TRACE(amplitude);
        ParameterValues v = dynamicBell(hz, -6.0);
        setBand(v, 0, band_slot::kSpectral, 1.0);
        auto d = prepared(v, kDynamicsRateLinearEqDynamics, 1);
        for (std::size_t t = 0; t < 20000; ++t) {
            const double x = sineAt(hz, t, amplitude);
            d->process({x, 0.0}, {x, 0.0}, KeyFrame{});
        }
        ASSERT_EQ(d->gainSpectrumBins(), 513u);
        EXPECT_EQ(std::isnan(d->gainSpectrum()[100]), amplitude < 1e-5);
        EXPECT_TRUE(std::isnan(d->gainSpectrum()[300]));
    }
}

// Hop by hop, a Dynamic band's gain takes one step from its last value
// towards the target min(10 log10(level / threshold), |range|) with the
// range's sign (0 at or under the threshold), at the attack rate while the
// target is the larger in size, else the release rate; a step that ends
// under 1e-4 dB ends at 0. With auto threshold the threshold is twice the
// band's level envelope before the step, at least 0.001. Checked over a
// tone's onset, hold and a long release into silence.
TEST(LinearEqDynamics, DynamicGainStepsFollowTheirRule) {
    for (const bool autoThreshold : {false, true}) {
        SCOPED_TRACE(autoThreshold);
        ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
        setBand(v, 0, band_slot::kDynamicRelease, 200.0);
        if (autoThreshold) setBand(v, 0, band_slot::kDynamicAutoThreshold, 1.0);
        auto d = prepared(v, kDynamicsRateLinearEqDynamics, 1);
        double gain = 0.0, envelope = 0.0;
        int steps = 0, snapped = 0;
        for (std::size_t t = 0; t < 4 * 48000; ++t) {
            const double x = t < 48000 ? sineAt(kBinCentreHz, t, 0.5) : 0.0;
            d->process({x, 0.0}, {x, 0.0}, KeyFrame{});
            if (!d->atHopStart()) continue;
            const DynamicBandState& band = d->band(0);
            const double level = d->publishedLevel()[0];
            if (std::isnan(level)) continue;
            const double h = autoThreshold ? std::max(2.0 * envelope, 0.001) : band.thresholdLinear;
            const double target = level > h ? -std::min(10.0 * std::log10(level / h), 6.0) : 0.0;
            const double k = std::abs(target) > std::abs(gain) ? band.attackCoefficient : band.releaseCoefficient;
            double expected = gain + (target - gain) * k;
            if (std::abs(expected) < 1e-4) expected = 0.0;
            if (expected == 0.0 && gain != 0.0) ++snapped;
            ASSERT_NEAR(band.gainDb, expected, 1e-6) << t;
            gain = band.gainDb;
            envelope = band.envelope;
            ++steps;
        }
        EXPECT_GT(steps, 700);
        EXPECT_EQ(snapped, 1);
        EXPECT_EQ(gain, 0.0);
    }
}

// Eight Spectral bands cutting 12 dB each on one tone take 96 dB from its
// bin; the gain spectrum reads such cuts as -80 dB, its floor.
TEST(LinearEqDynamics, TheGainSpectrumReadsCutsDownToEightyDecibels) {
    const double hz = 100.0 * kDynamicsRateLinearEqDynamics / 1024.0;  // bin 100
    ParameterValues v = linearValues(0.0, true);
    for (int b = 0; b < 8; ++b) {
        setBandShape(v, b, 0, hz, 0.0, 1.0);
        setBand(v, b, band_slot::kDynamicEnable, 1.0);
        setBand(v, b, band_slot::kSpectral, 1.0);
        setBand(v, b, band_slot::kDynamicThreshold, -60.0);
        setBand(v, b, band_slot::kDynamicRange, -12.0);
        setBand(v, b, band_slot::kDynamicAttack, 1.0);
    }
    auto d = prepared(v, kDynamicsRateLinearEqDynamics, 1);
    for (std::size_t t = 0; t < 12000; ++t) {
        const double x = sineAt(hz, t, 0.5);
        d->process({x, 0.0}, {x, 0.0}, KeyFrame{});
    }
    ASSERT_EQ(d->gainSpectrumBins(), 513u);
    EXPECT_NEAR(d->publishedGain()[7], std::pow(10.0, -12.0 / 20.0), 1e-3);
    EXPECT_NEAR(d->gainSpectrum()[100], -80.0f, 1e-4f);
}

TEST(LinearEqDynamics, AKeyMustBePresentForAWholeFrame) {
    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    setBand(v, 0, band_slot::kDynamicKey, 1.0);
    struct Case {
        const char* name;
        std::size_t keyOn, keyOff;  // key present keyOn samples, then absent keyOff, repeated
        bool acts;
    };
    for (const Case& c : {Case{"gaps every 1000 samples", 1000, 1, false}, Case{"steady key", 1, 0, true}}) {
        SCOPED_TRACE(c.name);
        auto d = prepared(v);
        double peak = 0.0;
        for (std::size_t t = 0; t < 30000; ++t) {
            const double x = sineAt(kBinCentreHz, t);
            const bool present = c.keyOff == 0 || t % (c.keyOn + c.keyOff) < c.keyOn;
            const KeyFrame key = present ? makeKeyFrame(x, x, 2) : KeyFrame{};
            const StereoFrame y = d->process({x, x}, {x, x}, key);
            if (t > 28000) peak = std::max(peak, std::abs(y.left));
        }
        if (c.acts) {
            EXPECT_NEAR(peak, 0.5, 0.03);
            EXPECT_NEAR(d->publishedGain()[0], 0.5012, 1e-3);
        } else {
            EXPECT_NEAR(peak, 1.0, 1e-9);
            EXPECT_TRUE(std::isnan(d->publishedGain()[0]));
        }
    }
}

// Spectral mode with auto threshold on a steady tone: the threshold follows
// twice the level's envelope, so the gain returns to 0 dB.
TEST(LinearEqDynamics, SpectralAutoThresholdReleasesOnASteadyTone) {
    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    setBand(v, 0, band_slot::kSpectral, 1.0);
    setBand(v, 0, band_slot::kDynamicAutoThreshold, 1.0);
    auto d = prepared(v);
    double early = 1.0;
    double peak = 0.0;
    for (std::size_t t = 0; t < 48000 * 8; ++t) {
        const double x = sineAt(kBinCentreHz, t);
        const StereoFrame y = d->process({x, x}, {x, x}, KeyFrame{});
        if (t == 4000) early = d->publishedGain()[0];
        if (t > 48000 * 8 - 2000) peak = std::max(peak, std::abs(y.left));
    }
    EXPECT_LT(early, 0.9);  // it acted at first
    EXPECT_NEAR(d->publishedGain()[0], 1.0, 1e-3);
    EXPECT_NEAR(peak, 1.0, 0.01);
    EXPECT_EQ(d->gainSpectrumBins(), 513u);
}

TEST(LinearEqDynamics, ASettingsChangeClearsTheMetersUntilTheNextWholeHop) {
    ParameterValues v = dynamicBell(kBinCentreHz, -6.0);
    auto d = prepared(v);
    std::size_t t = 0;
    auto run = [&](std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++t) {
            const double x = sineAt(kBinCentreHz, t);
            d->process({x, x}, {x, x}, KeyFrame{});
        }
    };
    run(10000);
    ASSERT_FALSE(std::isnan(d->publishedGain()[0]));
    run(100);  // inside a hop
    setBand(v, 0, band_slot::kDynamicRange, -3.0);
    d->updateSettings(v);
    EXPECT_TRUE(std::isnan(d->publishedGain()[0]));
    EXPECT_TRUE(std::isnan(d->publishedLevel()[0]));
    run(256 - 100 % 256);  // the hop the change fell into ends: still no value
    EXPECT_TRUE(std::isnan(d->publishedGain()[0]));
    run(256);  // a whole hop with the new settings
    EXPECT_FALSE(std::isnan(d->publishedGain()[0]));
}

}  // namespace
}  // namespace tavro::dsp
