#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/dynamic_eq.h"
#include "test_values.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;

constexpr double kRate = 48000.0;

ParameterValues defaults() { return params::defaultValues(); }

BandDesign design(const ParameterValues& v, bool keepZeroGainBell = false, bool linear = false) {
    return designBand(v, 0, kRate, keepZeroGainBell, linear, 0.0);
}

TEST(BandDesign, ButterworthSectionQs) {
    const double q = 0.70710678;
    EXPECT_NEAR(butterworthSectionQ(0, 4, q), 0.5412, 1e-4);
    EXPECT_NEAR(butterworthSectionQ(1, 4, q), 1.3066, 1e-4);
    EXPECT_NEAR(butterworthSectionQ(0, 2, q), 0.70710678 * q * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(butterworthSectionQ(0, 3, q), 1.0, 1e-6);  // odd order: the pair of a third-order Butterworth
    EXPECT_EQ(butterworthSectionQ(7, 16, 8.0), 8.0);       // the last pair is clamped
}

TEST(BandDesign, CutCascadeShapes) {
    const struct {
        double slope;
        unsigned sections;
        unsigned firstOrder;
    } cases[] = {{12, 1, 0}, {24, 2, 0}, {18, 1, 1}, {15, 1, 8}, {0, 0, 0}, {96, 8, 0}, {90, 7, 1}, {93, 7, 9}};
    for (const auto& c : cases) {
        ParameterValues v = defaults();
        setBandShape(v, 0, 3, 100.0, 0.0, 0.70710678);
        setBand(v, 0, band_slot::kSlope, c.slope);
        const BandDesign d = design(v);
        EXPECT_EQ(d.sectionCount, c.sections) << c.slope;
        EXPECT_EQ(d.firstOrderCount, c.firstOrder) << c.slope;
        EXPECT_EQ(d.blend, 0.0);
    }
    ParameterValues v = defaults();
    setBandShape(v, 0, 3, 100.0, 0.0, 2.0);
    const BandDesign twelve = design(v);
    ASSERT_EQ(twelve.sectionCount, 1u);
    EXPECT_DOUBLE_EQ(twelve.sections[0].designK, 0.5);  // the band Q as is
    setBand(v, 0, band_slot::kSlope, 24);
    setBand(v, 0, band_slot::kQ, 0.70710678);
    const BandDesign four = design(v);
    EXPECT_NEAR(1.0 / four.sections[0].designK, 0.5412, 1e-4);
    EXPECT_NEAR(1.0 / four.sections[1].designK, 1.3066, 1e-4);
}

TEST(BandDesign, ShelfCascadeShapes) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 1, 300.0, 6.0, 0.70710678);
    setBand(v, 0, band_slot::kSlope, 9);
    const BandDesign nine = design(v);
    EXPECT_EQ(nine.blend, 0.5);
    EXPECT_EQ(nine.blendSectionStart, 0u);
    EXPECT_EQ(nine.blendFirstOrderStart, 1u);
    EXPECT_EQ(nine.firstOrderCount, 1u);  // cascade A: order 1
    EXPECT_EQ(nine.sectionCount, 1u);     // cascade B: order 2

    for (double gain : {-9.0, 3.0, 12.0}) {
        setBand(v, 0, band_slot::kGain, gain);
        setBand(v, 0, band_slot::kSlope, 12);
        const BandDesign twelve = design(v);
        ASSERT_EQ(twelve.sectionCount, 1u);
        const double ratio = bandPlainValue(v, 0, band_slot::kFrequency) / kRate;
        EXPECT_TRUE(twelve.sections[0].sameDesign(designSvfSection(BandShape::LowShelf, ratio,
                                                                   bandPlainValue(v, 0, band_slot::kGain), 0.70710678)));
    }
}

TEST(BandDesign, NotchBandPassTiltAndAllPass) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 5, 1000.0, 0.0, 2.0);
    setBand(v, 0, band_slot::kSkirtSteepness, 18);
    BandDesign d = design(v);
    EXPECT_EQ(d.blendSectionStart, 1u);
    EXPECT_EQ(d.sectionCount, 3u);
    EXPECT_EQ(d.blend, 0.5);
    setBand(v, 0, band_slot::kSkirtSteepness, 0);
    EXPECT_EQ(design(v).sectionCount, 0u);

    v = defaults();
    setBandShape(v, 0, 8, 1000.0, 0.0, 1.0);
    setBand(v, 0, band_slot::kAllPassSections, 8);
    d = design(v);
    EXPECT_EQ(d.sectionCount, 8u);
    for (unsigned i = 1; i < 8; ++i) EXPECT_TRUE(d.sections[i].sameDesign(d.sections[0]));

    v = defaults();
    setBandShape(v, 0, 7, 1000.0, 6.0, 0.70710678);
    setBand(v, 0, band_slot::kSkirtSteepness, 24);
    d = design(v);
    ASSERT_EQ(d.sectionCount, 4u);
    const double ratio = bandPlainValue(v, 0, band_slot::kFrequency) / kRate;
    EXPECT_TRUE(d.sections[0].sameDesign(designSvfSection(BandShape::LowShelf, ratio, -1.5, 0.70710678)));
    EXPECT_TRUE(d.sections[1].sameDesign(designSvfSection(BandShape::HighShelf, ratio, 1.5, 0.70710678)));
}

TEST(BandDesign, IdentitiesAndClamps) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    setBand(v, 0, band_slot::kEnable, 0);
    EXPECT_TRUE(design(v).isIdentity());

    setBandShape(v, 0, 0, 1000.0, 0.0, 1.0);
    EXPECT_TRUE(design(v).isIdentity());
    const BandDesign kept = design(v, true);
    ASSERT_EQ(kept.sectionCount, 1u);
    EXPECT_EQ(kept.sections[0].cbp, 0.0);

    setBandShape(v, 0, 2, 1000.0, 6.0, 1.0);
    setPlain(v, params::ids::kEqGainScale, 0.0);
    EXPECT_TRUE(design(v).isIdentity());

    v = defaults();
    setBandShape(v, 0, 0, 20000.0, 6.0, 1.0);
    const BandDesign clamped = designBand(v, 0, 32000.0, false, false, 0.0);
    EXPECT_DOUBLE_EQ(clamped.sections[0].designG, std::tan(std::numbers::pi * 0.495));

    v = defaults();
    setBandShape(v, 0, 3, 100.0, 0.0, 0.70710678);
    setBand(v, 0, band_slot::kBrickwall, 1);
    const BandDesign linear = design(v, false, true);
    EXPECT_EQ(linear.brickwallMode, 1);
    EXPECT_EQ(linear.sectionCount, 0u);
    EXPECT_EQ(design(v).brickwallMode, 0);  // minimum phase ignores it
}

// The running coefficients of every second-order section are the ones its
// design names (g = tan(pi f'), k = 1/Q, a1 = 1/(1 + g(g + k))), with Q at
// the edges of its range: steep shelves and cuts whose last pole pair is
// clamped to 8, a Q of 8 and a Q value outside its range (read as 0, so 0.5).
TEST(BandDesign, RunningCoefficientsFollowTheDesignAtTheEdgesOfQ) {
    const struct {
        int shape;
        double slope;
        double q;
        double lastK;  // 1/Q of the last pole pair
    } cases[] = {
        {1, 24.0, 8.0, 0.125},  // 1.85 x 8 clamped to 8
        {2, 48.0, 8.0, 0.125},
        {1, 18.0, 0.5, 1.0 / (0.5 * std::numbers::sqrt2)},
        {3, 48.0, 4.0, 0.125},  // 2.56 x 4 x 1.41 clamped to 8
        {0, 12.0, 8.0, 0.125},
        {0, 12.0, -1.0, 2.0},   // an out-of-range Q value reads as 0: the design takes 0.5
        {3, 15.0, -1.0, 2.0},
    };
    for (const auto& c : cases) {
        ParameterValues v = defaults();
        setBandShape(v, 0, c.shape, 2000.0, 6.0, 1.0);
        setBand(v, 0, band_slot::kSlope, c.slope);
        if (c.q > 0.0) setBand(v, 0, band_slot::kQ, c.q);
        else v[static_cast<std::size_t>(params::indexOf(static_cast<params::ParameterId>(
                   params::bandParameterId(0, band_slot::kQ))))] = c.q;
        const BandDesign d = design(v);
        ASSERT_GT(d.sectionCount, 0u) << c.shape << " " << c.slope;
        EXPECT_NEAR(d.sections[d.sectionCount - 1].designK, c.lastK, 1e-12) << c.shape << " " << c.slope;
        for (std::uint32_t i = 0; i < d.sectionCount; ++i) {
            const SvfSection& s = d.sections[i];
            EXPECT_EQ(s.g, s.designG) << c.shape << " " << c.slope << " section " << i;
            EXPECT_EQ(s.k, s.designK) << c.shape << " " << c.slope << " section " << i;
            EXPECT_NEAR(s.a1, 1.0 / ((s.k + s.g) * s.g + 1.0), 1e-15) << c.shape << " " << c.slope << " section " << i;
        }
    }
    // The last pair's scaled Q is clamped to 0.5..8 for any Q given.
    EXPECT_EQ(butterworthSectionQ(0, 2, 0.3), 0.5);
    EXPECT_EQ(butterworthSectionQ(3, 8, 20.0), 8.0);
}

// A flat tilt's twelve first-order corners lie evenly on a log scale from
// 10 Hz to 0.49 of the rate, at most 40 kHz (so at 96 kHz they stop short of
// 0.49 x 96 kHz).
TEST(BandDesign, FlatTiltCornersSpanTenHertzToFortyKilohertzAtMost) {
    for (const auto& [rate, top] : {std::pair{48000.0, 0.49 * 48000.0}, std::pair{96000.0, 40000.0},
                                    std::pair{192000.0, 40000.0}}) {
        ParameterValues v = defaults();
        setBandShape(v, 0, 7, 1000.0, 6.0, 0.70710678);
        setBand(v, 0, band_slot::kFlatTilt, 1);
        const BandDesign d = designBand(v, 0, rate, false, false, 0.0);
        ASSERT_EQ(d.firstOrderCount, 12u) << rate;
        // each corner is raised by half the step's gain, (top/10)^(h/1440)
        const double lift = std::pow(top / 10.0, bandPlainValue(v, 0, band_slot::kGain) / 1440.0);
        for (int i : {0, 11}) {
            const double corner = 10.0 * std::pow(top / 10.0, (i + 0.5) / 12.0);
            EXPECT_NEAR(d.firstOrder[i].g, lift * std::tan(std::numbers::pi * corner / rate),
                        1e-12 * d.firstOrder[i].g)
                << rate << " " << i;
        }
    }
}

// ---- Natural phase --------------------------------------------------------------

TEST(NaturalPhase, BellFitMatchesTheAnalogPrototypeAtItsFrequency) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    EXPECT_FALSE(design(v).sections[0].naturalValid);
    setPlain(v, params::ids::kEqNaturalPhase, 1.0);
    const BandDesign d = design(v);
    const SvfSection& s = d.sections[0];
    ASSERT_TRUE(s.naturalValid);
    EXPECT_FALSE(s.allpass);
    // the digital response at 1 kHz equals the analog bell at 1 kHz
    const double f = bandPlainValue(v, 0, band_slot::kFrequency);
    const std::complex<double> h = evaluateBandResponse(d, std::tan(std::numbers::pi * f / kRate));
    EXPECT_NEAR(std::abs(h), std::pow(10.0, 6.0 / 20.0), 1e-9);
    EXPECT_NEAR(std::arg(h), 0.0, 1e-9);
}

TEST(NaturalPhase, AllPassStaysAllPassAndFirstOrderCornersWarp) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 8, 3000.0, 0.0, 1.0);
    setPlain(v, params::ids::kEqNaturalPhase, 1.0);
    const BandDesign ap = design(v);
    ASSERT_TRUE(ap.sections[0].naturalValid);
    EXPECT_TRUE(ap.sections[0].allpass);
    for (double hz : {100.0, 3000.0, 15000.0})
        EXPECT_NEAR(std::abs(evaluateBandResponse(ap, std::tan(std::numbers::pi * hz / kRate))), 1.0, 1e-12);

    v = defaults();
    setBandShape(v, 0, 3, 10000.0, 0.0, 0.70710678);
    setBand(v, 0, band_slot::kSlope, 6);
    setPlain(v, params::ids::kEqNaturalPhase, 1.0);
    const BandDesign cut = design(v);
    ASSERT_EQ(cut.firstOrderCount, 1u);
    const double f = bandPlainValue(v, 0, band_slot::kFrequency);
    EXPECT_NEAR(cut.firstOrder[0].g, std::tanh(std::numbers::pi * f / kRate), 1e-12);
}

TEST(NaturalPhase, FlatTiltIsZeroDbAtTheBandFrequency) {
    for (bool natural : {false, true}) {
        ParameterValues v = defaults();
        setBandShape(v, 0, 7, 1500.0, 5.0, 1.0);
        setBand(v, 0, band_slot::kFlatTilt, 1);
        setPlain(v, params::ids::kEqNaturalPhase, natural ? 1.0 : 0.0);
        const BandDesign d = design(v);
        EXPECT_EQ(d.firstOrderCount, 12u);
        const double f = bandPlainValue(v, 0, band_slot::kFrequency);
        EXPECT_NEAR(std::abs(evaluateBandResponse(d, std::tan(std::numbers::pi * f / kRate))), 1.0, 1e-9) << natural;
    }
}

// ---- What each shape does to the sound ----------------------------------------------

double responseDb(const BandDesign& d, double hz, double rate = kRate) {
    return testing::dbOf(std::abs(evaluateBandResponse(d, std::tan(std::numbers::pi * hz / rate))));
}

// A frequency as a band stores it (through its normalized value).
double storedHz(double hz) {
    ParameterValues v = defaults();
    setBand(v, 0, band_slot::kFrequency, hz);
    return bandPlainValue(v, 0, band_slot::kFrequency);
}

BandDesign shaped(int shape, double hz, double gainDb, double q, double slope = 12.0, double skirt = 12.0) {
    ParameterValues v = defaults();
    setBandShape(v, 0, shape, hz, gainDb, q);
    setBand(v, 0, band_slot::kSlope, slope);
    setBand(v, 0, band_slot::kSkirtSteepness, skirt);
    return design(v);
}

TEST(BandDesign, BellsAndShelvesReachTheirGains) {
    // A bell has exactly its gain at its centre, whatever the Q.
    for (double q : {0.5, 1.0, 4.0, 8.0})
        for (double gain : {-18.0, -3.0, 6.0, 24.0}) {
            const double hz = storedHz(2000.0);
            EXPECT_NEAR(responseDb(shaped(0, hz, gain, q), hz), gain, 1e-6) << q << " " << gain;
        }
    // Shelves: the full gain on their side, none on the other, half of it at
    // the corner, for every slope (fractional slopes blend two orders).
    for (double slope : {6.0, 9.0, 12.0, 18.0, 24.0, 30.0, 96.0})
        for (double gain : {-12.0, 6.0}) {
            const BandDesign low = shaped(1, 1000.0, gain, 0.70710678, slope);
            const BandDesign high = shaped(2, 1000.0, gain, 0.70710678, slope);
            const double corner = storedHz(1000.0);
            EXPECT_NEAR(responseDb(low, 10.0), gain, 0.02) << slope;
            EXPECT_NEAR(responseDb(low, 20000.0), 0.0, 0.02) << slope;
            EXPECT_NEAR(responseDb(high, 20.0), 0.0, 0.02) << slope;
            EXPECT_NEAR(responseDb(high, 23000.0), gain, 0.02) << slope;
            EXPECT_NEAR(responseDb(low, corner), gain / 2.0, 0.1) << slope;
            EXPECT_NEAR(responseDb(high, corner), gain / 2.0, 0.1) << slope;
        }
}

TEST(BandDesign, CutsFallAtTheirSlope) {
    const struct {
        double slope;
        double atCorner;  // dB at the corner frequency
    } cases[] = {{6, -3.01}, {12, -3.01}, {15, -4.45}, {18, -3.01}, {24, -3.01}, {45, -4.45}, {48, -3.01}, {96, -3.01}};
    for (const auto& c : cases) {
        // Low Cut at 1 kHz: the stop band falls by the slope per octave.
        const BandDesign low = shaped(3, 1000.0, 0.0, 0.70710678, c.slope);
        const double f = storedHz(1000.0);
        EXPECT_NEAR(responseDb(low, f), c.atCorner, 0.01) << c.slope;
        EXPECT_NEAR(responseDb(low, f / 8.0) - responseDb(low, f / 16.0), c.slope, 0.02 * c.slope) << c.slope;
        EXPECT_GT(responseDb(low, 8.0 * f), -0.1) << c.slope;  // a first-order cut is still -0.07 dB there
        // High Cut at 200 Hz, far enough from Nyquist for the same law.
        const BandDesign high = shaped(4, 200.0, 0.0, 0.70710678, c.slope);
        const double g = storedHz(200.0);
        EXPECT_NEAR(responseDb(high, g), c.atCorner, 0.01) << c.slope;
        EXPECT_NEAR(responseDb(high, 8.0 * g) - responseDb(high, 16.0 * g), c.slope, 0.04 * c.slope) << c.slope;
        EXPECT_GT(responseDb(high, g / 8.0), -0.1) << c.slope;
    }
}

TEST(BandDesign, NotchBandPassTiltAndAllPassResponses) {
    const double f = storedHz(1000.0);
    for (double skirt : {12.0, 18.0, 36.0}) {
        EXPECT_LT(responseDb(shaped(5, 1000.0, 0.0, 2.0, 12.0, skirt), f), -100.0) << skirt;     // notch: nothing at f
        EXPECT_NEAR(responseDb(shaped(5, 1000.0, 0.0, 2.0, 12.0, skirt), 100.0), 0.0, 0.1);     // far away: untouched
        EXPECT_NEAR(responseDb(shaped(6, 1000.0, 0.0, 2.0, 12.0, skirt), f), 0.0, 1e-9);         // band pass: unity at f
        EXPECT_LT(responseDb(shaped(6, 1000.0, 0.0, 2.0, 12.0, skirt), 100.0), -20.0);
    }
    // Tilt Shelf: half the tilt down at the bottom, half up at the top, 0 dB
    // at the pivot; a skirt below 12 scales the tilt down.
    for (const auto& [skirt, total] : {std::pair{24.0, 8.0}, std::pair{12.0, 8.0}, std::pair{6.0, 4.0}}) {
        const BandDesign tilt = shaped(7, 1000.0, 8.0, 0.70710678, 12.0, skirt);
        EXPECT_NEAR(responseDb(tilt, 15.0), -total / 2.0, 0.05) << skirt;
        EXPECT_NEAR(responseDb(tilt, 22000.0), total / 2.0, 0.05) << skirt;
        EXPECT_NEAR(responseDb(tilt, f), 0.0, 1e-9) << skirt;
    }
    ParameterValues v = defaults();
    setBandShape(v, 0, 8, 1000.0, 0.0, 3.0);
    setBand(v, 0, band_slot::kAllPassSections, 5);
    const BandDesign allPass = design(v);
    for (double hz : {20.0, 500.0, 1000.0, 5000.0, 20000.0}) EXPECT_NEAR(responseDb(allPass, hz), 0.0, 1e-9) << hz;
}

TEST(BandDesign, GainScaleScalesEveryGain) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 0, 1000.0, 12.0, 1.0);
    const double f = bandPlainValue(v, 0, band_slot::kFrequency);
    for (const auto& [scale, expected] : {std::pair{50.0, 6.0}, std::pair{200.0, 24.0}, std::pair{100.0, 12.0}}) {
        setPlain(v, params::ids::kEqGainScale, scale);
        EXPECT_NEAR(responseDb(design(v), f), expected, 1e-6) << scale;
    }
}

TEST(NaturalPhase, HighBellsKeepTheirAnalogShapeNearNyquist) {
    // The analog bell (s^2 + k e s + 1)/(s^2 + k s + 1) at s = j f/f0, against the
    // digital bell with and without natural phase: near Nyquist the plain
    // (bilinear) bell is squeezed; the natural-phase fit stays closer.
    const double q = 1.0;
    const double gain = 6.0;
    for (double hz : {8000.0, 12000.0, 16000.0}) {
        ParameterValues v = defaults();
        setBandShape(v, 0, 0, hz, gain, q);
        const double f0 = bandPlainValue(v, 0, band_slot::kFrequency);
        const BandDesign plain = design(v);
        setPlain(v, params::ids::kEqNaturalPhase, 1.0);
        const BandDesign natural = design(v);
        double plainError = 0.0;
        double naturalError = 0.0;
        for (double ratio : {0.5, 0.7, 0.85, 1.0, 1.2, 1.35}) {
            const double f = f0 * ratio;
            if (f >= 0.49 * kRate) continue;
            const std::complex<double> s(0.0, ratio);
            const double e = std::pow(10.0, gain / 20.0);
            const double analog = testing::dbOf(std::abs((s * s + s * (e / q) + 1.0) / (s * s + s / q + 1.0)));
            plainError = std::max(plainError, std::fabs(responseDb(plain, f) - analog));
            naturalError = std::max(naturalError, std::fabs(responseDb(natural, f) - analog));
        }
        // measured: 0.31 against 0.53 dB at 8 kHz, 0.71 against 1.61 at 12 kHz, 1.44 against 4.08 at 16 kHz
        EXPECT_LT(naturalError, 0.6 * plainError) << hz;
    }
}

// The fitted pole frequency and damping of the first section of natural-phase
// bands, from the low mids to near Nyquist and shelves, as recorded from the
// fit: the fit weighs bilinear against matched poles, so every figure of it
// (the poles' places, the test frequencies, the weights) moves these.
TEST(NaturalPhase, FittedPolesOfATableOfBands) {
    struct Row {
        int shape;
        double hz, gainDb, q;
        double naturalG, naturalK;
        double rate = kRate;
    };
    const Row rows[] = {
        {0, 400.0, 6.0, 1.0, 0.026182929046751801, 1.0003427298206364},
        {0, 8000.0, -6.0, 0.7, 0.51961307024335024, 1.5494590162012263},
        {0, 12000.0, 6.0, 2.0, 0.95477488904402774, 0.7481700000966871},
        {0, 16000.0, 9.0, 4.0, 1.6643927502111326, 0.5798440824261939},
        {0, 19000.0, -9.0, 1.0, 1.6308885599189842, 1.509524835800732},
        {2, 11000.0, 4.0, 0.7071, 0.78238833437914601, 1.6797875417133652},
        {1, 14000.0, -5.0, 1.2, 1.2833006696637119, 1.4588458434495712},
        {0, 4000.0, 6.0, 0.3, 0.25897964659030875, 1.9996031246729544},
        {0, 12000.0, 6.0, 0.7, 0.81831099832328735, 1.5992502101355646},
        {0, 18000.0, 6.0, 1.0, 1.5184691607845469, 1.4803568328733148},
        {0, 20000.0, 6.0, 3.0, 3.0063690625866366, 1.0402565030651085},
        {1, 8000.0, 6.0, 0.3, 0.4282952629935422, 1.9967699109450565},
        {0, 2000.0, 6.0, 8.0, 0.13164652856682255, 0.12643364940787027},          // the highest Q
        {8, 3000.0, 0.0, 2.0, 0.19858209390071591, 0.51222990071512953},          // an all-pass section
        {0, 20000.0, 6.0, 1.0, 1.9088954132006193, 1.5214081418089673, 44100.0},  // 0.454 of the rate
        {0, 3900.0, 6.0, 4.0, 7.6943692535799046, 1.2590616919615292, 8000.0},    // fitted at 0.459 of the rate
        {8, 3500.0, 0.0, 4.0, 4.3017135524395433, 0.78190669081068076, 8000.0},   // all-pass sections near Nyquist
        {8, 3000.0, 0.0, 8.0, 2.36325663807383, 0.40739083427205186, 8000.0},
    };
    for (const Row& r : rows) {
        ParameterValues v = defaults();
        setBandShape(v, 0, r.shape, r.hz, r.gainDb, r.q);
        setPlain(v, params::ids::kEqNaturalPhase, 1.0);
        const SvfSection& s = designBand(v, 0, r.rate, false, false, 0.0).sections[0];
        ASSERT_TRUE(s.naturalValid) << r.hz;
        EXPECT_NEAR(s.naturalG, r.naturalG, 1e-12 * r.naturalG) << r.hz;
        EXPECT_NEAR(s.naturalK, r.naturalK, 1e-12 * r.naturalK) << r.hz;
    }
}

// A section whose analog target cannot be evaluated (a non-finite output
// weight) gives no candidate a finite error: the fit keeps the bilinear
// poles, tan of the design frequency and the design damping, and passes the
// lowpass and bandpass outputs through unchanged.
TEST(NaturalPhase, ASectionNoCandidateFitsKeepsItsBilinearPolesAndOutputs) {
    ParameterValues v = defaults();
    setBandShape(v, 0, 0, 3000.0, 6.0, 2.0);
    setPlain(v, params::ids::kEqNaturalPhase, 1.0);
    const SvfSection designed = design(v).sections[0];
    const double x = bandPlainValue(v, 0, band_slot::kFrequency) / kRate;
    for (const int weight : {0, 1, 2}) {
        SvfSection s = designed;
        double& c = weight == 0 ? s.cx : (weight == 1 ? s.clp : s.cbp);
        c = weight == 1 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        const NaturalFit fit = fitNaturalSection(s, x);
        EXPECT_EQ(fit.naturalG, std::tan(s.designG)) << weight;
        EXPECT_EQ(fit.naturalK, s.designK) << weight;
        EXPECT_EQ(fit.lpFromBp, 0.0) << weight;
        EXPECT_EQ(fit.lpFromHp, 0.0) << weight;
        EXPECT_EQ(fit.bpFromBp, 1.0) << weight;
        EXPECT_EQ(fit.bpFromHp, 0.0) << weight;
        EXPECT_TRUE(fit.naturalValid) << weight;
        EXPECT_FALSE(fit.allpass) << weight;
    }
    // The same section with finite weights is refitted.
    const NaturalFit fitted = fitNaturalSection(designed, x);
    EXPECT_NE(fitted.naturalG, std::tan(designed.designG));
    EXPECT_NE(fitted.bpFromBp, 1.0);
}

// ---- Designs measured by processing -------------------------------------------------

// The gain at f of the running cascade, from quadrature detection over whole
// periods after the filter has settled.
double measuredGain(const BandDesign& d, double f) {
    auto cascade = std::make_unique<BandCascade>();
    cascade->design = d;
    constexpr int kWindow = 8192;
    const double k = std::round(f * kWindow / kRate);
    const double w = 2.0 * std::numbers::pi * k / kWindow;
    double re = 0.0;
    double im = 0.0;
    for (int n = 0; n < 4 * kWindow; ++n) {
        const double y = cascade->processChannel(std::sin(w * n), 0);
        if (n >= 3 * kWindow) {
            re += y * std::sin(w * n);
            im += y * std::cos(w * n);
        }
    }
    return 2.0 * std::hypot(re, im) / kWindow;
}

TEST(BandDesign, ProcessedMagnitudeMatchesTheDesignWithin0_01Db) {
    struct Case {
        const char* name;
        int shape;
        double hz;
        double gain;
        double q;
        double slope;
        double skirt;
        bool flatTilt;
        bool natural;
    };
    const Case cases[] = {
        {"bell", 0, 1000, 6, 1, 12, 12, false, false},
        {"narrow cut bell", 0, 250, -12, 8, 12, 12, false, false},
        {"low shelf", 1, 200, 6, 0.7071, 12, 12, false, false},
        {"high shelf blend", 2, 5000, -6, 0.7071, 30, 12, false, false},
        {"low cut 24", 3, 100, 0, 0.7071, 24, 12, false, false},
        {"high cut 18", 4, 8000, 0, 0.7071, 18, 12, false, false},
        {"low cut ladder", 3, 300, 0, 0.7071, 15, 12, false, false},
        {"notch", 5, 1000, 0, 2, 12, 18, false, false},
        {"band pass", 6, 2000, 0, 1, 12, 24, false, false},
        {"tilt", 7, 1000, 6, 0.7071, 12, 24, false, false},
        {"flat tilt", 7, 1000, 4, 0.7071, 12, 12, true, false},
        {"all pass", 8, 1000, 0, 1, 12, 12, false, false},
        {"natural bell", 0, 12000, 6, 1, 12, 12, false, true},
        {"natural high shelf", 2, 9000, 4, 0.7071, 24, 12, false, true},
    };
    for (const Case& c : cases) {
        ParameterValues v = defaults();
        setBandShape(v, 0, c.shape, c.hz, c.gain, c.q);
        setBand(v, 0, band_slot::kSlope, c.slope);
        setBand(v, 0, band_slot::kSkirtSteepness, c.skirt);
        setBand(v, 0, band_slot::kFlatTilt, c.flatTilt ? 1 : 0);
        setPlain(v, params::ids::kEqNaturalPhase, c.natural ? 1 : 0);
        const BandDesign d = design(v);
        ASSERT_FALSE(d.isIdentity()) << c.name;
        for (double f : {60.0, 150.0, 400.0, 1000.0, 2500.0, 6000.0, 11000.0, 17000.0}) {
            const double k = std::round(f * 8192 / kRate);
            const double fk = k * kRate / 8192;
            const double expected = std::abs(evaluateBandResponse(d, std::tan(std::numbers::pi * fk / kRate)));
            const double got = measuredGain(d, fk);
            if (expected < 1e-3) {
                EXPECT_LT(got, 2e-3) << c.name << " at " << fk;  // deep stop band
                continue;
            }
            EXPECT_NEAR(testing::dbOf(got), testing::dbOf(expected), 0.01) << c.name << " at " << fk;
        }
    }
}

}  // namespace
}  // namespace tavro::dsp
