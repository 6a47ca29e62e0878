/*
 * Tests the linear-phase EQ design at 48 kHz. Parameter values go through collectLinearBands to
 * per-band designs. Per-bin magnitude matrices come from those designs. A windowed inverse
 * transform turns them into a four-row LinearFirMatrix: rows 0 and 3 are the direct paths and rows
 * 1 and 2 the cross terms. buildLinearFilters then splits the rows into 128-tap partitions of a
 * FilterSet. The tests also cover the per-resolution sizes, the shared design contexts, refusal of
 * bad input, route algebra and brickwall magnitudes.
 */
#include "tavro/dsp/linear_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <memory>
#include <numbers>

#include "test_values.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;

// Every design call here uses this rate. The brickwall frequency 100 x 48000 / 2048 = 2343.75 Hz
// depends on it.
constexpr double kRateLinearDesign = 48000.0;

// Defaults with EQ Stage switched on, so that bands and trim take effect.
ParameterValues eqOn() {
    ParameterValues v = params::defaultValues();
    setPlain(v, params::ids::kEqStage, 1.0);
    return v;
}

// When ok is null, a refused design fails the test. Otherwise the result is handed back, so a
// caller can check refusals itself.
std::unique_ptr<LinearFirMatrix> design(const ParameterValues& v, int resolution, unsigned channels = 2,
                                        bool* ok = nullptr) {
    auto m = std::make_unique<LinearFirMatrix>();
    const bool result = designLinearEqMagnitudes(v, kRateLinearDesign, channels, *m, resolution);
    if (ok != nullptr) *ok = result;
    else EXPECT_TRUE(result);
    return m;
}

// Exact comparison: true only for a pure delay of centre taps scaled by height, that is a flat
// magnitude of that height.
bool isUnitImpulse(const double* row, std::size_t taps, std::size_t centre, double height) {
    for (std::size_t t = 0; t < taps; ++t)
        if (row[t] != (t == centre ? height : 0.0)) return false;
    return true;
}

bool isZero(const double* row, std::size_t taps) {
    for (std::size_t t = 0; t < taps; ++t)
        if (row[t] != 0.0) return false;
    return true;
}

TEST(LinearDesign, ResolutionSizesAndLatencies) {
    struct Case {
        int resolution;
        std::size_t grid, half, taps, partitions, latency;
    };
    // Taps are 2 x half + 1, partitions (taps - 1) / 128 + 1, and latency half + 128. For
    // resolution 1: 4097 taps, 33 partitions, latency 2176. Half is grid/4 at resolutions 0 and 1
    // and grid/2 at resolution 2. Resolution 7 gets resolution 1's sizes.
    const Case cases[] = {{0, 2048, 512, 1025, 9, 640},
                          {1, 8192, 2048, 4097, 33, 2176},
                          {2, 8192, 4096, 8193, 65, 4224},
                          {7, 8192, 2048, 4097, 33, 2176}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        const auto s = linearResolutionSizes(c.resolution);
        EXPECT_EQ(s.gridSize, c.grid);
        EXPECT_EQ(s.halfLength, c.half);
        EXPECT_EQ(s.taps, c.taps);
        EXPECT_EQ(s.partitions, c.partitions);
        EXPECT_EQ(s.latency, c.latency);
        EXPECT_EQ(s.taps, 128 * (s.partitions - 1) + 1);  // the last partition holds one tap
        const LinearDesignContext& ctx = linearDesignContext(c.resolution);
        EXPECT_EQ(ctx.halfLength, c.half);
        EXPECT_EQ(ctx.lastBin, c.grid / 2);
        EXPECT_EQ(ctx.plan.size(), c.grid);
        EXPECT_EQ(ctx.prewarp[0], 0.0);
        EXPECT_DOUBLE_EQ(ctx.prewarp[c.grid / 4], 1.0);  // tan(pi/4)
        EXPECT_GT(ctx.prewarp[c.grid / 2], 1e15);         // tan(pi/2) as computed
        EXPECT_DOUBLE_EQ(ctx.window[c.half / 2], 0.42 + 0.08 * -1.0);  // cos(pi/2) = 0, cos(pi) = -1
    }
    // Resolution 5 resolves to the very same context object as resolution 1, not to a rebuilt
    // copy.
    EXPECT_EQ(&linearDesignContext(5), &linearDesignContext(1));
}

TEST(LinearDesign, FlatCasesAndTheirFilterSets) {
    struct Case {
        const char* name;
        bool eqStage;
        double trimDb;
        bool withBand;
        bool flat;
        double centre;
    };
    // Flat means the response is unity. A +6 dB trim alone gives 10^(6/20) = 1.99526, which is
    // still a plain impulse but not flat. EQ Stage off ignores both band and trim.
    const Case cases[] = {
        {"no band, trim 0", true, 0.0, false, true, 1.0},
        {"no band, trim +6", true, 6.0, false, false, 1.9952623149688795},
        {"EQ Stage off with a band and trim", false, 6.0, true, true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = params::defaultValues();
        setPlain(v, params::ids::kEqStage, c.eqStage ? 1.0 : 0.0);
        setPlain(v, params::ids::kEqTrim, c.trimDb);
        if (c.withBand) setBandShape(v, 3, 0, 1000.0, 9.0, 1.0);
        auto m = design(v, 1);
        // the trim's plain value goes through its normalized form: compare the
        // heights with the gain of that plain value, and that with the figure
        const double height =
            c.eqStage ? std::pow(10.0, plainValue(v, params::ids::kEqTrim) * 0.05) : 1.0;
        EXPECT_NEAR(height, c.centre, 1e-12);
        EXPECT_EQ(m->flat, c.flat);
        EXPECT_EQ(m->resolution, 1);
        // At resolution 1 the centre is tap 2048. The direct rows carry only the trim height
        // there, and the cross rows stay empty.
        EXPECT_TRUE(isUnitImpulse(m->rows[0], 4097, 2048, height));
        EXPECT_TRUE(isUnitImpulse(m->rows[3], 4097, 2048, height));
        EXPECT_TRUE(isZero(m->rows[1], 4097));
        EXPECT_TRUE(isZero(m->rows[2], 4097));

        auto set = std::make_unique<FilterSet>();
        ASSERT_TRUE(buildLinearFilters(*m, *set));
        EXPECT_EQ(set->passThrough, c.flat);
        if (!c.flat) {
            // 2048 / 128 = 16. Only partition 16, in the direct paths k 0 and 3, is marked
            // non-zero.
            for (std::size_t p = 0; p < 33; ++p)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(set->nonZero[p][k], p == 16 && (k == 0 || k == 3) ? 1 : 0) << p << " " << k;
            // tap 2048 is tap 0 of partition 16: a flat spectrum of that height
            // (stored times 2/256)
            double spectrum[256];
            set->readSpectrum(16, 0, spectrum);
            // For +6 dB this is 1.99526 x 2 / 256, about 0.015588, in every real slot. Slot [1]
            // also holds the Nyquist value, which is why bin 0's odd entry equals it.
            const double stored = height * 2.0 / 256.0;
            for (std::size_t b = 0; b < 128; ++b) {
                EXPECT_FLOAT_EQ(static_cast<float>(spectrum[2 * b]), static_cast<float>(stored));
                EXPECT_NEAR(spectrum[2 * b + 1], b == 0 ? stored : 0.0, 1e-9);  // [1]: Nyquist
            }
        }
    }
}

TEST(LinearDesign, RefusesBadInputWithoutWriting) {
    struct Case {
        const char* name;
        double rate;
        unsigned channels;
        bool badValue;
    };
    // Rates just outside 8000 to 384000 Hz, channel counts outside 1 to 2, and a parameter value
    // just past 1.
    const Case cases[] = {{"rate below", 7999.0, 2, false}, {"rate above", 384001.0, 2, false},
                          {"channels 0", kRateLinearDesign, 0, false},  {"channels 3", kRateLinearDesign, 3, false},
                          {"value 1.0000001", kRateLinearDesign, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = eqOn();
        if (c.badValue) v[100] = 1.0000001;
        auto m = std::make_unique<LinearFirMatrix>();
        // Sentinels: a refused design must leave both the tap and the resolution as they were.
        m->rows[0][0] = 42.0;
        m->resolution = 0;
        EXPECT_FALSE(designLinearEqMagnitudes(v, c.rate, c.channels, *m, 1));
        EXPECT_EQ(m->rows[0][0], 42.0);
        EXPECT_EQ(m->resolution, 0);
    }
    ParameterValues v = eqOn();
    // A NaN value is refused as well. The matrix contents are not checked in this case.
    v[5] = std::nan("");
    auto m = std::make_unique<LinearFirMatrix>();
    EXPECT_FALSE(designLinearEqMagnitudes(v, kRateLinearDesign, 2, *m, 1));
}

TEST(LinearDesign, StereoBellLeavesCrossTermsEmptyAndSkipsTheirPartitions) {
    ParameterValues v = eqOn();
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    auto m = design(v, 1);
    EXPECT_FALSE(m->flat);
    EXPECT_TRUE(isZero(m->rows[1], 4097));
    EXPECT_TRUE(isZero(m->rows[2], 4097));
    // Exact equality: a Stereo band gives both direct paths identical taps.
    for (std::size_t t = 0; t < 4097; ++t) ASSERT_EQ(m->rows[0][t], m->rows[3][t]);
    auto set = std::make_unique<FilterSet>();
    ASSERT_TRUE(buildLinearFilters(*m, *set));
    EXPECT_FALSE(set->passThrough);
    for (std::size_t p = 0; p < 33; ++p) {
        EXPECT_EQ(set->nonZero[p][1], 0);
        EXPECT_EQ(set->nonZero[p][2], 0);
    }
    // The bell's centre tap 2048 falls in partition 16.
    EXPECT_EQ(set->nonZero[16][0], 1);
}

TEST(LinearDesign, RouteMatricesOnMagnitudes) {
    struct Case {
        BandRoute route;
        double o;
        double expected[4];
    };
    // r is a row-major 2x2 matrix starting at identity. For Mid, o 3 gives {2,1,1,2}, i.e. u =
    // (o+1)/2 = 2 and v = (o-1)/2 = 1. Mid with o 0 gives u 0.5 and v -0.5. Side with o 0 gives v
    // +0.5.
    const Case cases[] = {
        {BandRoute::Stereo, 2.0, {2, 0, 0, 2}},   {BandRoute::Left, 2.0, {2, 0, 0, 1}},
        {BandRoute::Right, 2.0, {1, 0, 0, 2}},    {BandRoute::Mid, 1.0, {1, 0, 0, 1}},
        {BandRoute::Side, 0.0, {0.5, 0.5, 0.5, 0.5}}, {BandRoute::Mid, 0.0, {0.5, -0.5, -0.5, 0.5}},
        {BandRoute::Mid, 3.0, {2, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.route));
        double r[4] = {1, 0, 0, 1};
        applyRouteMagnitude(c.route, c.o, r);
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r[i], c.expected[i]) << i;
    }
    // a band acts on the outputs of the bands before it: Left x2 then Mid x3
    double r[4] = {1, 0, 0, 1};
    applyRouteMagnitude(BandRoute::Left, 2.0, r);
    applyRouteMagnitude(BandRoute::Mid, 3.0, r);
    EXPECT_DOUBLE_EQ(r[0], 2.0 * 2 + 1.0 * 0);  // u r0 + v r2 with u 2, v 1
    EXPECT_DOUBLE_EQ(r[1], 2.0 * 0 + 1.0 * 1);
    EXPECT_DOUBLE_EQ(r[2], 2.0 * 0 + 1.0 * 2);
    EXPECT_DOUBLE_EQ(r[3], 2.0 * 1 + 1.0 * 0);
}

TEST(LinearDesign, MonoIgnoresRoutedBandsAndAllPassIsLeftOut) {
    ParameterValues v = eqOn();
    setBandShape(v, 2, 0, 500.0, 6.0, 1.0);
    setBand(v, 2, band_slot::kRoute, 1.0);  // Left
    setBandShape(v, 5, static_cast<int>(BandShape::AllPass), 500.0, 0.0, 1.0);
    // In mono the Left-routed band 2 is ignored, and the all-pass band 5 changes no magnitude, so
    // the design is flat.
    auto mono = design(v, 0, 1);
    EXPECT_TRUE(mono->flat);
    auto stereo = design(v, 0, 2);
    EXPECT_FALSE(stereo->flat);
    // The Left band leaves the right direct path a unit impulse at the centre tap 512.
    EXPECT_TRUE(isUnitImpulse(stereo->rows[3], 1025, 512, 1.0));
    EXPECT_FALSE(isUnitImpulse(stereo->rows[0], 1025, 512, 1.0));
}

TEST(LinearDesign, BrickwallMagnitudeAtItsCornerIsOneHalf) {
    const LinearDesignContext& ctx = linearDesignContext(0);
    BandDesign d;
    d.brickwallMode = 2;  // ideal high cut
    // The corner sits exactly on prewarp bin 100. The magnitude is 1 below it, 0.5 on it and 0
    // above, and it flips for the low cut.
    d.brickwallG = ctx.prewarp[100];
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[99]), 1.0);
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[100]), 0.5);
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[101]), 0.0);
    d.brickwallMode = 1;  // ideal low cut
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[99]), 0.0);
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[100]), 0.5);
    EXPECT_EQ(bandMagnitude(d, ctx.prewarp[101]), 1.0);
    // through the design: a High Cut with Brickwall exactly at grid bin 100
    ParameterValues v = eqOn();
    // 100 x 48000 / 2048 places the High Cut on grid bin 100 of resolution 0.
    setBandShape(v, 0, static_cast<int>(BandShape::HighCut), 100.0 * kRateLinearDesign / 2048.0, 0.0, 0.7071);
    setBand(v, 0, band_slot::kBrickwall, 1.0);
    BandDesign designs[24];
    collectLinearBands(v, designs, kRateLinearDesign, 2);
    EXPECT_EQ(designs[0].brickwallMode, 2);
    // A brickwall band carries its corner in brickwallG and uses no biquad sections.
    EXPECT_EQ(designs[0].sectionCount, 0u);
    EXPECT_NEAR(designs[0].brickwallG, ctx.prewarp[100], 1e-9);
}

// The FIR against an independent computation: the zero-phase inverse DFT of
// the magnitudes by its defining cosine sum, Blackman-windowed.
TEST(LinearDesign, FirIsTheWindowedInverseOfTheMagnitudes) {
    ParameterValues v = eqOn();
    setBandShape(v, 0, 0, 300.0, 9.0, 2.0);
    setBandShape(v, 1, static_cast<int>(BandShape::HighShelf), 6000.0, -4.0, 0.7);
    setPlain(v, params::ids::kEqTrim, -2.0);
    auto m = design(v, 0);
    // Resolution 0: a 2048-point grid and a half length of 512, so the centre is tap 512.
    const std::size_t grid = 2048, n = 512;
    const LinearDesignContext& ctx = linearDesignContext(0);
    BandDesign designs[24];
    const double gain = collectLinearBands(v, designs, kRateLinearDesign, 2);
    // A -2 dB trim comes back as the overall gain 10^(-0.1), about 0.7943.
    EXPECT_DOUBLE_EQ(gain, std::pow(10.0, -2.0 / 20.0));
    const BandDesign* kept[] = {&designs[0], &designs[1]};
    std::vector<double> mag(grid / 2 + 1);
    for (std::size_t k = 0; k <= grid / 2; ++k) {
        double r[4];
        // r[0] is the left direct magnitude at bin k, gain included.
        linearMagnitudeMatrix(kept, 2, ctx.prewarp[k], gain, r);
        mag[k] = r[0];
    }
    for (std::size_t j : {0u, 1u, 2u, 17u, 100u, 255u, 511u}) {
        // The DC term, plus the Nyquist term with sign (-1)^j, since cos(pi j) alternates.
        long double x = mag[0] + (j % 2 == 0 ? 1.0L : -1.0L) * mag[grid / 2];
        for (std::size_t k = 1; k < grid / 2; ++k)
            x += 2.0L * mag[k] * std::cos(2.0L * std::numbers::pi_v<long double> * (k * j % grid) / grid);
        x /= grid;
        const double t = std::numbers::pi * static_cast<double>(j) / n;
        // The Blackman window is 1 at j 0 and falls to 0.42 - 0.5 + 0.08 = 0 at j = n. That is why
        // the outermost taps are checked for exact zero below.
        const double window = j == 0 ? 1.0 : 0.42 + 0.5 * std::cos(t) + 0.08 * std::cos(2.0 * t);
        const double expected = static_cast<double>(x) * window;
        EXPECT_NEAR(m->rows[0][n + j], expected, 1e-13) << j;
        // Mirror symmetry around tap n is what makes the filter linear-phase.
        EXPECT_EQ(m->rows[0][n - j], m->rows[0][n + j]) << j;
    }
    EXPECT_EQ(m->rows[0][0], 0.0);
    EXPECT_EQ(m->rows[0][2 * n], 0.0);
}

TEST(LinearDesign, ResolutionZeroHasNinePartitionsTheLastHoldingTapZero) {
    ParameterValues v = eqOn();
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    auto m = design(v, 0);
    EXPECT_EQ(m->rows[0][1024], 0.0);
    auto set = std::make_unique<FilterSet>();
    ASSERT_TRUE(buildLinearFilters(*m, *set));
    // With 1025 taps, partition 8 holds only tap 1024, which the window zeroes, so the partition
    // is marked empty.
    EXPECT_EQ(set->nonZero[8][0], 0);  // tap 1024 alone, and it is 0
    for (std::size_t p = 0; p < 8; ++p) EXPECT_EQ(set->nonZero[p][0], 1) << p;
}

TEST(LinearDesign, NonFiniteTapFailsTheBuild) {
    auto m = std::make_unique<LinearFirMatrix>();
    m->resolution = 0;
    m->rows[2][700] = std::numeric_limits<double>::infinity();
    auto set = std::make_unique<FilterSet>();
    // Set in advance so that the check after the failed build shows the set was left untouched.
    set->passThrough = true;
    EXPECT_FALSE(buildLinearFilters(*m, *set));
    EXPECT_TRUE(set->passThrough);
}

}  // namespace
}  // namespace tavro::dsp
