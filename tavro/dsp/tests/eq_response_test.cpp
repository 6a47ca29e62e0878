#include "tavro/dsp/eq_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "test_values.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;

constexpr double kResponseRate = 48000.0;

ParameterValues responseEqOn() {
    ParameterValues v = params::defaultValues();
    setPlain(v, params::ids::kEqStage, 1.0);
    return v;
}

std::vector<double> logGrid(std::size_t n = 64) {
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / (n - 1));
    return f;
}

struct Curves {
    std::vector<float> left, right;
};

Curves minimumPhase(const ParameterValues& v, const std::vector<double>& f, int channels = 2) {
    Curves c{std::vector<float>(f.size()), std::vector<float>(f.size())};
    EXPECT_TRUE(computeEqResponse(v, kResponseRate, f, c.left, c.right, channels));
    return c;
}

Curves linearPhase(LinearEqResponseState& state, const ParameterValues& v, const std::vector<double>& f,
                   int resolution = 1, int channels = 2) {
    Curves c{std::vector<float>(f.size()), std::vector<float>(f.size())};
    EXPECT_TRUE(computeLinearEqResponse(state, v, kResponseRate, channels, f, c.left, c.right, resolution));
    return c;
}

TEST(EqResponse, AllBandsOffReadTheTrimInBothPhases) {
    ParameterValues v = responseEqOn();
    setPlain(v, params::ids::kEqTrim, 3.0);
    const auto f = logGrid();
    const Curves mp = minimumPhase(v, f);
    auto state = std::make_unique<LinearEqResponseState>();
    const Curves lp = linearPhase(*state, v, f);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(mp.left[i], 3.0f, 1e-4f);
        EXPECT_NEAR(mp.right[i], 3.0f, 1e-4f);
        EXPECT_EQ(lp.left[i], mp.left[i]);
        EXPECT_EQ(lp.right[i], mp.right[i]);
    }
    EXPECT_FALSE(state->matrix.flat);
}

TEST(EqResponse, EqStageOffOrChainBypassReadsZero) {
    const auto f = logGrid();
    struct Case {
        const char* name;
        bool stage;
        bool bypass;
    };
    for (const Case& c : {Case{"stage off", false, false}, Case{"chain bypass", true, true}}) {
        SCOPED_TRACE(c.name);
        ParameterValues v = params::defaultValues();
        setPlain(v, params::ids::kEqStage, c.stage ? 1.0 : 0.0);
        setPlain(v, params::ids::kChainBypass, c.bypass ? 1.0 : 0.0);
        setBandShape(v, 0, 0, 1000.0, 9.0, 1.0);
        setPlain(v, params::ids::kEqTrim, 4.0);
        const Curves mp = minimumPhase(v, f);
        for (float db : mp.left) EXPECT_EQ(db, 0.0f);
        for (float db : mp.right) EXPECT_EQ(db, 0.0f);
        if (!c.stage) {  // the linear display follows EQ Stage only (Chain Bypass is not consulted)
            auto state = std::make_unique<LinearEqResponseState>();
            const Curves lp = linearPhase(*state, v, f);
            EXPECT_TRUE(state->matrix.flat);
            for (float db : lp.left) EXPECT_EQ(db, 0.0f);
            for (float db : lp.right) EXPECT_EQ(db, 0.0f);
        }
    }
}

// A Mid band of +6 dB in stereo reads 20 log10((H + 1)/2) = 3.51 dB at its
// centre on both sides; routed bands vanish in mono.
TEST(EqResponse, RoutesShapeTheDirectTermsAndMonoDropsRoutedBands) {
    const std::vector<double> centre = {1000.0};
    const double h = std::pow(10.0, 6.0 / 20.0);
    struct Case {
        BandRoute route;
        double stereoLeft, stereoRight;
    };
    const double mid = 20.0 * std::log10((h + 1.0) / 2.0);
    const Case cases[] = {{BandRoute::Stereo, 6.0, 6.0},
                          {BandRoute::Left, 6.0, 0.0},
                          {BandRoute::Right, 0.0, 6.0},
                          {BandRoute::Mid, mid, mid},
                          {BandRoute::Side, mid, mid}};
    EXPECT_NEAR(mid, 3.51, 0.005);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.route));
        ParameterValues v = responseEqOn();
        setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
        setBand(v, 0, band_slot::kRoute, static_cast<double>(c.route));
        const double gain = bandPlainValue(v, 0, band_slot::kGain);  // 6 dB through its normalized form
        const double scale = gain / 6.0;
        const Curves stereo = minimumPhase(v, centre, 2);
        const double exactMid = 20.0 * std::log10((std::pow(10.0, gain / 20.0) + 1.0) / 2.0);
        const double expectL = c.stereoLeft == mid ? exactMid : c.stereoLeft * scale;
        const double expectR = c.stereoRight == mid ? exactMid : c.stereoRight * scale;
        EXPECT_NEAR(stereo.left[0], expectL, 1e-4);
        EXPECT_NEAR(stereo.right[0], expectR, 1e-4);
        const Curves mono = minimumPhase(v, centre, 1);
        EXPECT_NEAR(mono.left[0], c.route == BandRoute::Stereo ? 6.0 * scale : 0.0, 1e-4);
    }
}

TEST(EqResponse, BandResponseKnownValues) {
    ParameterValues v = responseEqOn();
    // band 0: linear-phase High Cut with Brickwall at 1 kHz
    setBandShape(v, 0, static_cast<int>(BandShape::HighCut), 1000.0, 0.0, 0.7071);
    setBand(v, 0, band_slot::kBrickwall, 1.0);
    const double corner = bandPlainValue(v, 0, band_slot::kFrequency);
    EXPECT_NEAR(corner, 1000.0, 0.01);
    const std::vector<double> f = {0.0, 500.0, corner * 0.999, corner, corner * 1.001, 5000.0};
    std::vector<float> out(f.size());
    ASSERT_TRUE(computeBandResponse(v, 0, kResponseRate, f, out, true));
    const float expected[] = {0.0f, 0.0f, 0.0f, static_cast<float>(20.0 * std::log10(0.5)), -160.0f, -160.0f};
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(out[i], expected[i]) << f[i];
    EXPECT_NEAR(out[3], -6.02f, 0.001f);
    // in minimum phase the brickwall is ignored: the 12 dB/oct cut reads about -3 dB at its corner
    ASSERT_TRUE(computeBandResponse(v, 0, kResponseRate, f, out, false));
    EXPECT_NEAR(out[3], -3.01f, 0.05f);

    // band 1: All Pass reads 0 dB in both phases
    setBandShape(v, 1, static_cast<int>(BandShape::AllPass), 700.0, 0.0, 2.0);
    for (bool linear : {true, false}) {
        ASSERT_TRUE(computeBandResponse(v, 1, kResponseRate, f, out, linear));
        for (float db : out) EXPECT_NEAR(db, 0.0f, 1e-6f);
    }

    // frequency 0: a Low Cut's magnitude is 0 (-160 dB), a Bell's 0 dB
    setBandShape(v, 2, static_cast<int>(BandShape::LowCut), 100.0, 0.0, 0.7071);
    setBandShape(v, 3, 0, 100.0, 6.0, 1.0);
    const std::vector<double> zero = {0.0};
    std::vector<float> one(1);
    ASSERT_TRUE(computeBandResponse(v, 2, kResponseRate, zero, one, false));
    EXPECT_EQ(one[0], -160.0f);
    ASSERT_TRUE(computeBandResponse(v, 3, kResponseRate, zero, one, false));
    EXPECT_EQ(one[0], 0.0f);
    // a disabled band reads 0 dB
    setBand(v, 3, band_slot::kEnable, 0.0);
    const std::vector<double> at100 = {100.0};
    ASSERT_TRUE(computeBandResponse(v, 3, kResponseRate, at100, one, false));
    EXPECT_EQ(one[0], 0.0f);
}

// A Bell reads exactly its gain at its centre (the response there is real,
// e = 10^(dB/20)) in both phases; a Mid and a Side band at the same centre
// combine through the cross terms: LL = u2 u1 - v2 v1 with u = (e + 1)/2,
// v = (e - 1)/2, so gains of 2 and 4 read 3 (9.54 dB).
TEST(EqResponse, BellCentresAndMidSideCombination) {
    ParameterValues v = responseEqOn();
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    const double centre = bandPlainValue(v, 0, band_slot::kFrequency);
    const double gain = bandPlainValue(v, 0, band_slot::kGain);
    const std::vector<double> f = {centre};
    std::vector<float> db(1);
    for (bool linear : {false, true}) {
        ASSERT_TRUE(computeBandResponse(v, 0, kResponseRate, f, db, linear));
        EXPECT_NEAR(db[0], gain, 1e-5);
    }
    setBand(v, 0, band_slot::kGain, 20.0 * std::log10(2.0));
    setBand(v, 0, band_slot::kRoute, static_cast<double>(BandRoute::Mid));
    setBandShape(v, 1, 0, 1000.0, 20.0 * std::log10(4.0), 1.0);
    setBand(v, 1, band_slot::kRoute, static_cast<double>(BandRoute::Side));
    const double e1 = std::pow(10.0, bandPlainValue(v, 0, band_slot::kGain) / 20.0);
    const double e2 = std::pow(10.0, bandPlainValue(v, 1, band_slot::kGain) / 20.0);
    const double expected = (e2 + 1.0) / 2.0 * (e1 + 1.0) / 2.0 - (e2 - 1.0) / 2.0 * (e1 - 1.0) / 2.0;
    EXPECT_NEAR(expected, 3.0, 1e-4);
    const Curves c = minimumPhase(v, {bandPlainValue(v, 0, band_slot::kFrequency)});
    EXPECT_NEAR(c.left[0], 20.0 * std::log10(expected), 1e-4);
    EXPECT_NEAR(c.right[0], 20.0 * std::log10(expected), 1e-4);
    // A Left or Right band after the Mid band scales only its own side's
    // direct term (e2 u1), leaving the other side at u1.
    for (BandRoute route : {BandRoute::Left, BandRoute::Right}) {
        SCOPED_TRACE(static_cast<int>(route));
        setBand(v, 1, band_slot::kRoute, static_cast<double>(route));
        const double own = 20.0 * std::log10(e2 * (e1 + 1.0) / 2.0);
        const double other = 20.0 * std::log10((e1 + 1.0) / 2.0);
        const Curves routed = minimumPhase(v, {bandPlainValue(v, 0, band_slot::kFrequency)});
        EXPECT_NEAR(routed.left[0], route == BandRoute::Left ? own : other, 1e-4);
        EXPECT_NEAR(routed.right[0], route == BandRoute::Right ? own : other, 1e-4);
    }
}

TEST(EqResponse, BandEdges) {
    struct Case {
        BandShape shape;
        double hz, q;
        double lower, upper, tolerance;
    };
    const Case cases[] = {
        {BandShape::Bell, 1000.0, 1.0, 618.6, 1614.3, 0.05},
        {BandShape::Notch, 1000.0, 1.0, 618.6, 1614.3, 0.05},
        {BandShape::LowCut, 1000.0, 0.70710678, 0.0, 1000.0, 0.5},    // low-pass section: -3 dB at the corner
        {BandShape::HighShelf, 1000.0, 0.70710678, 1000.0, 24000.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        const BandEdges e = bandEdgeFrequencies(c.shape, c.hz, c.q, kResponseRate);
        EXPECT_NEAR(e.lowerHz, c.lower, c.tolerance);
        EXPECT_NEAR(e.upperHz, c.upper, c.tolerance);
    }
    // any positive frequency and Q have edges, however small
    EXPECT_GT(bandEdgeFrequencies(BandShape::Bell, 0.05, 1.0, kResponseRate).upperHz, 0.05);
    EXPECT_GT(bandEdgeFrequencies(BandShape::Bell, 1000.0, 0.05, kResponseRate).upperHz, 1000.0);
    EXPECT_EQ(bandEdgeFrequencies(BandShape::LowCut, 1000.0, 1.0, kResponseRate).lowerHz, 0.0);
    EXPECT_EQ(bandEdgeFrequencies(BandShape::HighCut, 1000.0, 1.0, kResponseRate).upperHz, kResponseRate / 2.0);
    for (const auto bad : {BandEdges{}, bandEdgeFrequencies(BandShape::Bell, 1000.0, 1.0, 7999.0),
                           bandEdgeFrequencies(BandShape::Bell, 0.0, 1.0, kResponseRate),
                           bandEdgeFrequencies(BandShape::Bell, 1000.0, -1.0, kResponseRate),
                           bandEdgeFrequencies(BandShape::Bell, std::nan(""), 1.0, kResponseRate)}) {
        EXPECT_EQ(bad.lowerHz, 0.0);
        EXPECT_EQ(bad.upperHz, 0.0);
    }
}

TEST(EqResponse, RefusesInvalidInputWithoutWriting) {
    const ParameterValues good = responseEqOn();
    ParameterValues bad = good;
    bad[40] = 1.5;
    const std::vector<double> f = {100.0, 1000.0};
    const std::vector<double> negative = {100.0, -1.0};
    const std::vector<double> notFinite = {100.0, std::numeric_limits<double>::infinity()};
    std::vector<float> l(2, 7.0f), r(2, 7.0f), shortOut(1, 7.0f);
    auto state = std::make_unique<LinearEqResponseState>();
    EXPECT_FALSE(computeEqResponse(good, 7999.0, f, l, r, 2));
    EXPECT_FALSE(computeEqResponse(good, kResponseRate, f, l, r, 3));
    EXPECT_FALSE(computeEqResponse(good, kResponseRate, f, shortOut, r, 2));
    EXPECT_FALSE(computeEqResponse(good, kResponseRate, negative, l, r, 2));
    EXPECT_FALSE(computeEqResponse(good, kResponseRate, notFinite, l, r, 2));
    EXPECT_FALSE(computeEqResponse(bad, kResponseRate, f, l, r, 2));
    EXPECT_FALSE(computeBandResponse(good, 24, kResponseRate, f, l, false));
    EXPECT_FALSE(computeBandResponse(good, -1, kResponseRate, f, l, false));
    EXPECT_FALSE(computeBandResponse(good, 0, 384001.0, f, l, false));
    EXPECT_FALSE(computeBandResponse(bad, 0, kResponseRate, f, l, true));
    EXPECT_FALSE(computeBandResponse(good, 0, kResponseRate, f, shortOut, true));
    EXPECT_FALSE(computeLinearEqResponse(*state, good, kResponseRate, 0, f, l, r, 1));
    EXPECT_FALSE(computeLinearEqResponse(*state, bad, kResponseRate, 2, f, l, r, 1));
    EXPECT_FALSE(computeLinearEqResponse(*state, good, kResponseRate, 2, negative, l, r, 1));
    EXPECT_FALSE(computeLinearEqResponse(*state, good, kResponseRate, 2, f, l, shortOut, 1));
    for (float x : l) EXPECT_EQ(x, 7.0f);
    for (float x : r) EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(shortOut[0], 7.0f);
    // above half the sample rate reads as at half the sample rate
    ParameterValues shelf = responseEqOn();
    setBandShape(shelf, 0, static_cast<int>(BandShape::HighShelf), 12000.0, 6.0, 0.7071);
    ASSERT_TRUE(designLinearEqResponse(*state, shelf, kResponseRate, 2, 0));
    float atNyquist[2], above[2], below[2];
    ASSERT_TRUE(evaluateFirResponse(state->matrix, kResponseRate, 24000.0, atNyquist[0], atNyquist[1]));
    ASSERT_TRUE(evaluateFirResponse(state->matrix, kResponseRate, 30000.0, above[0], above[1]));
    ASSERT_TRUE(evaluateFirResponse(state->matrix, kResponseRate, 23000.0, below[0], below[1]));
    EXPECT_EQ(above[0], atNyquist[0]);
    EXPECT_NE(below[0], atNyquist[0]);
    float a = 7.0f, b = 7.0f;
    EXPECT_FALSE(evaluateFirResponse(state->matrix, 7000.0, 100.0, a, b));
    EXPECT_FALSE(evaluateFirResponse(state->matrix, kResponseRate, -1.0, a, b));
    EXPECT_FALSE(evaluateFirResponse(state->matrix, kResponseRate, std::nan(""), a, b));
    EXPECT_EQ(a, 7.0f);
    // 0 Hz is read like any other frequency: the high shelf is flat there.
    ASSERT_TRUE(evaluateFirResponse(state->matrix, kResponseRate, 0.0, a, b));
    EXPECT_NEAR(a, 0.0f, 0.05f);
    EXPECT_EQ(a, b);
}

// The rates at both ends of 8000 .. 384000 Hz are drawn (a 0 dB trim-only
// EQ there reads its trim in both phases, and the band edges are given).
TEST(EqResponse, BothEndsOfTheRateRangeAreDrawn) {
    ParameterValues v = responseEqOn();
    setPlain(v, params::ids::kEqTrim, -6.0);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    setBand(v, 0, band_slot::kEnable, 0.0);
    const std::vector<double> f = {100.0, 3000.0};
    for (double rate : {8000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        std::vector<float> l(2, 7.0f), r(2, 7.0f), one(2, 7.0f);
        ASSERT_TRUE(computeEqResponse(v, rate, f, l, r, 2));
        EXPECT_NEAR(l[1], -6.0f, 1e-4f);
        ASSERT_TRUE(computeBandResponse(v, 0, rate, f, one, false));
        auto state = std::make_unique<LinearEqResponseState>();
        ASSERT_TRUE(computeLinearEqResponse(*state, v, rate, 2, f, l, r, 1));
        EXPECT_NEAR(r[0], -6.0f, 1e-4f);
        auto direct = std::make_unique<LinearFirMatrix>();
        EXPECT_TRUE(designLinearEqMagnitudes(v, rate, 2, *direct, 1));
        EXPECT_GT(bandEdgeFrequencies(BandShape::Bell, 1000.0, 1.0, rate).upperHz, 1000.0);
    }
}

// The linear display's first design happens whatever the gain: an EQ of
// trim alone at -20 dB (gain 0.1) on a fresh state reads -20 dB.
TEST(EqResponse, FreshLinearStateDesignsEveryGain) {
    for (double trim : {-20.0, 0.0, 6.0}) {
        SCOPED_TRACE(trim);
        ParameterValues v = responseEqOn();
        setPlain(v, params::ids::kEqTrim, trim);
        auto state = std::make_unique<LinearEqResponseState>();
        const Curves lp = linearPhase(*state, v, {1000.0});
        EXPECT_NEAR(lp.left[0], trim, 1e-4);
        EXPECT_NEAR(lp.right[0], trim, 1e-4);
    }
}

// Near and at half the rate: the realized FIR reads its zero-phase
// amplitude h[n] + 2 sum h[n + j] cos(j omega) (summed here directly), and
// the minimum-phase cascade's bell reads 0 dB at half the rate and above.
TEST(EqResponse, ResponsesNearAndAtHalfTheRate) {
    ParameterValues v = responseEqOn();
    setBandShape(v, 0, static_cast<int>(BandShape::HighShelf), 12000.0, 6.0, 0.7071);
    setBandShape(v, 1, 0, 21000.0, -5.0, 2.0);
    auto state = std::make_unique<LinearEqResponseState>();
    ASSERT_TRUE(designLinearEqResponse(*state, v, kResponseRate, 2, 0));
    const std::size_t n = linearResolutionSizes(0).halfLength;
    const double* h = state->matrix.rows[0] + n;
    for (double hz : {21000.0, 22500.0, 23500.0, 24000.0, 30000.0}) {
        SCOPED_TRACE(hz);
        const double omega = 2.0 * M_PI * std::min(hz, 24000.0) / kResponseRate;
        double amplitude = h[0];
        for (std::size_t j = 1; j <= n; ++j) amplitude += 2.0 * h[j] * std::cos(static_cast<double>(j) * omega);
        float l = 0.0f, r = 0.0f;
        ASSERT_TRUE(evaluateFirResponse(state->matrix, kResponseRate, hz, l, r));
        EXPECT_NEAR(l, 20.0 * std::log10(std::abs(amplitude)), 1e-4);
    }
    ParameterValues bell = responseEqOn();
    setBandShape(bell, 0, 0, 16000.0, 6.0, 1.0);
    const Curves mp = minimumPhase(bell, {21600.0, 24000.0, 30000.0});
    EXPECT_GT(mp.left[0], 0.01f);  // short of half the rate the bell still lifts
    EXPECT_NEAR(mp.left[1], 0.0f, 1e-4f);
    EXPECT_NEAR(mp.left[2], 0.0f, 1e-4f);
}

// The realized linear-phase response follows the bands' magnitudes (the
// minimum-phase response of the same bands) within the FIR's resolution:
// 100 Hz .. 20 kHz with bells from 250 Hz, measured worst 0.36, 0.026 and
// 0.0066 dB at resolutions 0, 1, 2.
TEST(EqResponse, LinearResponseFollowsTheBandMagnitudes) {
    ParameterValues v = responseEqOn();
    setBandShape(v, 0, 0, 250.0, 6.0, 1.0);
    setBandShape(v, 1, 0, 3000.0, -4.0, 2.0);
    setBandShape(v, 2, static_cast<int>(BandShape::HighShelf), 9000.0, 3.0, 0.7);
    setPlain(v, params::ids::kEqTrim, -1.5);
    std::vector<double> f;
    for (double hz = 100.0; hz < 20000.0; hz *= 1.1) f.push_back(hz);
    const Curves mp = minimumPhase(v, f);
    struct Case {
        int resolution;
        float tolerance;
    };
    for (const Case c : {Case{0, 0.5f}, Case{1, 0.05f}, Case{2, 0.01f}}) {
        SCOPED_TRACE(c.resolution);
        auto state = std::make_unique<LinearEqResponseState>();
        const Curves lp = linearPhase(*state, v, f, c.resolution);
        float worst = 0.0f;
        for (std::size_t i = 0; i < f.size(); ++i) {
            worst = std::max(worst, std::abs(lp.left[i] - mp.left[i]));
            EXPECT_EQ(lp.left[i], lp.right[i]);
        }
        EXPECT_LT(worst, c.tolerance);
    }
}

// The state reuses each band's magnitudes while its design is unchanged, and
// skips the design when nothing changed (shown by planting values in the
// caches and rows that a recomputation would overwrite).
TEST(EqResponse, LinearStateReusesUnchangedBands) {
    ParameterValues v = responseEqOn();
    setBandShape(v, 0, 0, 250.0, 6.0, 1.0);
    setBandShape(v, 1, 0, 3000.0, -4.0, 2.0);
    const std::vector<double> f = {1000.0};
    auto state = std::make_unique<LinearEqResponseState>();
    linearPhase(*state, v, f);
    ASSERT_TRUE(state->caches[0] && state->caches[1]);
    EXPECT_FALSE(state->caches[2]);

    const double centreTap = state->matrix.rows[0][2048];
    state->matrix.rows[0][2048] = 123.0;
    ASSERT_TRUE(designLinearEqResponse(*state, v, kResponseRate, 2, 1));
    EXPECT_EQ(state->matrix.rows[0][2048], 123.0);  // nothing changed: no design
    state->matrix.rows[0][2048] = centreTap;

    for (double& m : state->caches[0]->magnitudes) m = 1.0;  // band 0 planted flat
    setBand(v, 1, band_slot::kGain, -5.0);                    // only band 1 changes
    ASSERT_TRUE(designLinearEqResponse(*state, v, kResponseRate, 2, 1));
    EXPECT_EQ(state->caches[0]->magnitudes[100], 1.0);
    // the result is band 1 alone: compare with a fresh state without band 0
    ParameterValues onlyBand1 = v;
    setBand(onlyBand1, 0, band_slot::kEnable, 0.0);
    auto fresh = std::make_unique<LinearEqResponseState>();
    ASSERT_TRUE(designLinearEqResponse(*fresh, onlyBand1, kResponseRate, 2, 1));
    for (std::size_t t = 0; t < 4097; t += 97) EXPECT_EQ(state->matrix.rows[0][t], fresh->matrix.rows[0][t]) << t;
}

}  // namespace
}  // namespace tavro::dsp
