// The SYNC curve and the multipoint pattern: known amounts, repairs and the
// shape guarantees the editor relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lattis/processor/engine/ducking_engine.h"

namespace {

using vask::DuckingEngine;
using vask::MultipointEnvelope;
// Non-finite values fed into customTiming, pattern points and syncCurve to check their fallbacks.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One expectation: preset shape index, phase in the cycle, expected amount, and tolerance (0 means
// exact).
struct CurvePoint {
    int shape;
    double phase;
    float amount;
    float tolerance;
};

TEST(SyncCurve, PresetShapesGiveKnownAmounts) {
    // Shape 0 is 0 at phase 0, fully ducked by 0.0014 and back to 0 at its returnAt of 0.44.
    // Shapes 1 and 2 return at 0.72 and 0.96.
    const CurvePoint cases[] = {
        {0, 0.0, 0.0f, 0.0f},      {0, 0.0014, 1.0f, 0.0f},  {0, 0.02, 1.0f, 0.0f},
        {0, 0.2, 0.659f, 0.001f},  {0, 0.44, 0.0f, 0.0f},    {0, 0.9, 0.0f, 0.0f},
        {1, 0.07, 1.0f, 0.0f},     {1, 0.4, 0.488f, 0.001f}, {1, 0.72, 0.0f, 0.0f},
        {1, 0.99, 0.0f, 0.0f},     {2, 0.125, 1.0f, 0.0f},   {2, 0.96, 0.0f, 0.0f},
        {7, 0.4, 0.488f, 0.001f},  // unknown shapes behave as smooth
    };
    for (const auto& c : cases) {
        const auto timing = DuckingEngine::presetTiming(c.shape);
        EXPECT_NEAR(DuckingEngine::syncCurve(timing, c.phase), c.amount, c.tolerance)
            << "shape " << c.shape << " phase " << c.phase;
    }
}

TEST(SyncCurve, PresetTimingsAndDefaults) {
    const auto tight = DuckingEngine::presetTiming(0);
    EXPECT_DOUBLE_EQ(tight.hold, 0.045);
    EXPECT_DOUBLE_EQ(tight.returnAt, 0.44);
    const auto longer = DuckingEngine::presetTiming(2);
    EXPECT_DOUBLE_EQ(longer.hold, 0.125);
    EXPECT_DOUBLE_EQ(longer.returnAt, 0.96);
    // A negative shape gets the same timing as shape 1 (hold 0.07, return 0.72), with the node off
    // and the default pattern.
    const auto smooth = DuckingEngine::presetTiming(-3);
    EXPECT_DOUBLE_EQ(smooth.hold, 0.07);
    EXPECT_DOUBLE_EQ(smooth.returnAt, 0.72);
    EXPECT_FALSE(smooth.nodeEnabled);
    EXPECT_EQ(smooth.nodeDepth, 0.5f);
    EXPECT_FALSE(smooth.invert);
    EXPECT_EQ(smooth.pattern, MultipointEnvelope::defaultPattern());
}

TEST(SyncCurve, NonFinitePhaseIsNeutral) {
    const auto timing = DuckingEngine::presetTiming(1);
    // A NaN or infinite phase gives 0, no duck.
    EXPECT_EQ(DuckingEngine::syncCurve(timing, std::nan("")), 0.0f);
    EXPECT_EQ(DuckingEngine::syncCurve(timing, INFINITY), 0.0f);
}

TEST(SyncCurve, InvertedCurveFallsOverSixThousandthsAndReturnsSlowly) {
    // Percentages become cycle fractions: hold 7 % is 0.07 and return 72 % is 0.72. Inverted, the
    // curve starts at 1, dips to 0, is at 0.5 midway at 0.395, and is back at 1 after the return.
    auto timing = DuckingEngine::customTiming(7.0f, 72.0f, false, 50.0f, 50.0f, true);
    EXPECT_EQ(DuckingEngine::syncCurve(timing, 0.0), 1.0f);
    EXPECT_GT(DuckingEngine::syncCurve(timing, 0.005), 0.0f);
    EXPECT_EQ(DuckingEngine::syncCurve(timing, 0.006), 0.0f);
    EXPECT_EQ(DuckingEngine::syncCurve(timing, 0.05), 0.0f);
    EXPECT_NEAR(DuckingEngine::syncCurve(timing, 0.395), 0.5f, 1e-6f);
    EXPECT_EQ(DuckingEngine::syncCurve(timing, 0.8), 1.0f);
    // The fall is a smoothstep over the hold clamped to 0.0014..0.006.
    auto fall = [](double s) { return static_cast<float>(1.0 - s * s * (3.0 - 2.0 * s)); };
    // The hold of 0.07 clamps to 0.006, so s = phase / 0.006: 0.003 gives 0.5 and 0.0057 gives
    // 0.95.
    EXPECT_NEAR(DuckingEngine::syncCurve(timing, 0.003), fall(0.5), 1e-6f);
    EXPECT_NEAR(DuckingEngine::syncCurve(timing, 0.0057), fall(0.95), 1e-6f);
    const auto shortHold = DuckingEngine::customTiming(0.2f, 72.0f, false, 50.0f, 50.0f, true);
    // A hold of 0.2 % is 0.002, which is inside the clamp, so phase 0.001 is s = 0.5.
    EXPECT_NEAR(DuckingEngine::syncCurve(shortHold, 0.001), fall(0.5), 1e-6f);  // hold 0.002
}

TEST(CustomTiming, ClampsAndFallsBack) {
    struct Case {
        float hold, ret;
        double wantHold, wantReturn;
    };
    // From these cases: hold is at least 0.002 and at most 0.985; return is at least hold + 0.01
    // and at most 0.995 (0.1 % gives 0.012, and 50/40 gives 0.51). A non-finite value falls back
    // to 0.07 and 0.72.
    const Case cases[] = {
        {0.1f, 1.0f, 0.002, 0.012},   {50.0f, 40.0f, 0.5, 0.51},      {kNaN, kNaN, 0.07, 0.72},
        {kInf, -kInf, 0.07, 0.72},    {120.0f, 120.0f, 0.985, 0.995}, {98.5f, 10.0f, 0.985, 0.995},
        {7.0f, 120.0f, 0.07, 0.995},  {-5.0f, -5.0f, 0.002, 0.012},
    };
    for (const auto& c : cases) {
        const auto t = DuckingEngine::customTiming(c.hold, c.ret, false, 50.0f, 50.0f, false);
        EXPECT_NEAR(t.hold, c.wantHold, 1e-7) << c.hold << " " << c.ret;
        EXPECT_NEAR(t.returnAt, c.wantReturn, 1e-7) << c.hold << " " << c.ret;
        EXPECT_FALSE(t.nodeEnabled);
    }
}

// The node's position (5..95 % of the way from hold to return) and depth
// (0..100 %) are clamped, and its slope is the smaller of the smooth
// return's slope there and three times the steeper side's average.
TEST(CustomTiming, NodeClampsAndSlopeClosedForm) {
    struct Case {
        float position, depth;
        double o, d;
    };
    const Case cases[] = {{2.0f, 30.0f, 0.05, 0.3}, {99.0f, 30.0f, 0.95, 0.3}, {40.0f, -10.0f, 0.4, 0.0},
                          {40.0f, 150.0f, 0.4, 1.0}, {60.0f, 80.0f, 0.6, 0.8}, {25.0f, 20.0f, 0.25, 0.2}};
    // Match the 10 % and 70 % passed to customTiming below.
    const double hold = 0.1, ret = 0.7;
    for (const auto& c : cases) {
        const auto t = DuckingEngine::customTiming(10.0f, 70.0f, true, c.position, c.depth, false);
        // Worked example: o = 0.6 puts the node at 0.1 + 0.6 x 0.6 = 0.46.
        const double node = hold + c.o * (ret - hold);
        EXPECT_NEAR(t.nodePosition, node, 1e-7) << c.position;
        EXPECT_NEAR(t.nodeDepth, c.d, 1e-7) << c.depth;
        // Worked example with d = 0.8 and node 0.46: the sides give 0.8 / 0.24 = 3.33 and 0.2 /
        // 0.36 = 0.556, so 3 x 0.556 = 1.67. The smooth slope is 6 x 0.6 x 0.4 / 0.6 = 2.4. The
        // slope is -1.67.
        const double slope = -std::min(3.0 * std::min(c.d / (ret - node), (1.0 - c.d) / (node - hold)),
                                       6.0 * c.o * (1.0 - c.o) / (ret - hold));
        EXPECT_NEAR(t.nodeSlope, slope, 1e-6) << c.position << " " << c.depth;
    }
}

// The node's point lies on the curve: the amount at the node's position is
// its depth, and 1 - depth when inverted; the return ends at 0 (1 inverted).
TEST(CustomTiming, TheCurvePassesThroughTheNode) {
    for (const bool invert : {false, true}) {
        for (const float depth : {30.0f, 60.0f}) {
            const auto t = DuckingEngine::customTiming(10.0f, 70.0f, true, 50.0f, depth, invert);
            const double expected = invert ? 1.0 - t.nodeDepth : t.nodeDepth;
            EXPECT_NEAR(DuckingEngine::syncCurve(t, t.nodePosition), expected, 1e-6) << invert << " " << depth;
            // Just before returnAt, the curve should have reached its end value.
            EXPECT_NEAR(DuckingEngine::syncCurve(t, t.returnAt - 1e-9), invert ? 1.0 : 0.0, 1e-6) << invert;
        }
    }
}

// Past both attacks, inverting a curve with a node mirrors it: every amount
// is 1 minus the plain curve's, so the node's slope turns over with it.
TEST(CustomTiming, AnInvertedNodeCurveMirrorsThePlainOne) {
    for (const auto& [position, depth] : {std::pair{30.0f, 40.0f}, std::pair{70.0f, 80.0f}}) {
        const auto plain = DuckingEngine::customTiming(10.0f, 70.0f, true, position, depth, false);
        const auto inverted = DuckingEngine::customTiming(10.0f, 70.0f, true, position, depth, true);
        for (int i = 0; i <= 60; ++i) {
            // x runs from 0.10 to 0.70, the span from hold to return, past both attacks.
            const double x = 0.1 + 0.01 * i;
            EXPECT_NEAR(DuckingEngine::syncCurve(inverted, x), 1.0f - DuckingEngine::syncCurve(plain, x), 1e-6f)
                << position << " " << depth << " " << x;
        }
    }
}

TEST(CustomTiming, NodeSplitsTheReturnMonotonically) {
    // A node at 50 % with full depth keeps the full duck up to the node.
    const auto full = DuckingEngine::customTiming(10.0f, 70.0f, true, 50.0f, 100.0f, false);
    EXPECT_NEAR(full.nodePosition, 0.4, 1e-7);
    EXPECT_EQ(full.nodeDepth, 1.0f);
    // With full depth, (1 - d) is 0, so the slope is zero. EXPECT_EQ treats -0.0 and 0 as equal,
    // so the sign is not checked.
    EXPECT_EQ(full.nodeSlope, -0.0);
    for (double x = 0.1; x < 0.4; x += 0.01) EXPECT_FLOAT_EQ(DuckingEngine::syncCurve(full, x), 1.0f) << x;
    EXPECT_LT(DuckingEngine::syncCurve(full, 0.55), 1.0f);
    EXPECT_EQ(DuckingEngine::syncCurve(full, 0.7), 0.0f);

    // Never rising along the return, over a sweep of node settings.
    for (float position : {5.0f, 20.0f, 50.0f, 80.0f, 95.0f, kNaN}) {
        for (float depth : {0.0f, 10.0f, 50.0f, 90.0f, 100.0f, kNaN}) {
            for (bool invert : {false, true}) {
                const auto t = DuckingEngine::customTiming(5.0f, 80.0f, true, position, depth, invert);
                EXPECT_LE(t.nodeSlope, 0.0);
                float previous = DuckingEngine::syncCurve(t, t.hold);
                for (int i = 1; i <= 2000; ++i) {
                    const double x = t.hold + (t.returnAt - t.hold) * i / 2000.0;
                    const float a = DuckingEngine::syncCurve(t, x);
                    if (invert) {
                        EXPECT_GE(a, previous - 1e-6f) << position << " " << depth << " " << x;
                    } else {
                        EXPECT_LE(a, previous + 1e-6f) << position << " " << depth << " " << x;
                    }
                    previous = a;
                }
            }
        }
    }
    const auto fallback = DuckingEngine::customTiming(7.0f, 72.0f, true, kNaN, kNaN, false);
    // NaN node settings fall back to 50 % position and 50 % depth: 0.07 + 0.5 x (0.72 - 0.07) =
    // 0.395.
    EXPECT_NEAR(fallback.nodePosition, 0.395, 1e-7);
    EXPECT_EQ(fallback.nodeDepth, 0.5f);
    EXPECT_NEAR(DuckingEngine::syncCurve(fallback, fallback.nodePosition), 0.5f, 1e-6f);
}

TEST(MultipointPattern, DefaultPatternIsFourPumps) {
    auto p = MultipointEnvelope::defaultPattern();
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.count, 10);
    // A disabled pattern gives 0 at any phase.
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.1), 0.0f);  // disabled
    p.enabled = true;
    // Each pump jumps to full duck and returns smoothly over 0.21 of the
    // cycle; nothing is ducked in the 0.04 before the next pump.
    for (double start : {0.02f, 0.27f, 0.52f, 0.77f}) {
        EXPECT_EQ(MultipointEnvelope::amount(p, start), 1.0f) << start;
        EXPECT_NEAR(MultipointEnvelope::amount(p, start + 0.105), 0.5f, 1e-5f) << start;
        EXPECT_NEAR(MultipointEnvelope::amount(p, start + 0.21), 0.0f, 1e-6f) << start;
        EXPECT_EQ(MultipointEnvelope::amount(p, start - 0.01), 0.0f) << start;
    }
    // Phase 0 and phase 0.99 both fall in the gap before a pump.
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.0), 0.0f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.99), 0.0f);
    // Normalizing an already valid pattern changes nothing.
    EXPECT_EQ(MultipointEnvelope::normalized(p), p);  // already valid
}

TEST(MultipointPattern, NormalizedRepairs) {
    MultipointEnvelope::Pattern p{};
    p.count = 20;
    // The count is clamped to 2..12.
    EXPECT_EQ(MultipointEnvelope::normalized(p).count, 12);
    p.count = -4;
    EXPECT_EQ(MultipointEnvelope::normalized(p).count, 2);

    MultipointEnvelope::Pattern three{};
    // With every time at 0.5, normalizing pins the first point to 0 and the last to 1 and keeps
    // the middle one.
    three.count = 3;
    for (int i = 0; i < 3; ++i) three.points[static_cast<std::size_t>(i)].time = 0.5f;
    const auto n3 = MultipointEnvelope::normalized(three);
    EXPECT_EQ(n3.points[0].time, 0.0f);
    EXPECT_EQ(n3.points[1].time, 0.5f);
    EXPECT_EQ(n3.points[2].time, 1.0f);

    MultipointEnvelope::Pattern four{};
    four.count = 4;
    four.points[1].time = 0.3f;
    four.points[2].time = 0.3f;
    four.points[3].time = 0.3f;
    // Repeated times are pushed apart to a gap of at least 0.001, so point 2 moves to 0.301.
    const auto n4 = MultipointEnvelope::normalized(four);
    EXPECT_EQ(n4.points[0].time, 0.0f);
    EXPECT_EQ(n4.points[1].time, 0.3f);
    EXPECT_NEAR(n4.points[2].time, 0.301f, 1e-7f);
    EXPECT_GE(n4.points[2].time - n4.points[1].time, 0.001f);
    EXPECT_EQ(n4.points[3].time, 1.0f);

    // Non-finite values, out-of-range cuts and segments.
    MultipointEnvelope::Pattern bad{};
    bad.count = 5;
    for (auto& pt : bad.points) pt = {kNaN, kNaN, 7};
    bad.points[2].cut = 3.0f;
    bad.points[3].cut = -1.0f;
    // NaN times become even spacing k / (count - 1). A NaN cut becomes 0, cuts are clamped to
    // 0..1, an unknown segment becomes linear, and points past the count get time 1.
    const auto nb = MultipointEnvelope::normalized(bad);
    const float expectedTimes[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(nb.points[static_cast<std::size_t>(i)].time, expectedTimes[i]);
    for (int i = 5; i < 12; ++i) EXPECT_EQ(nb.points[static_cast<std::size_t>(i)].time, 1.0f);
    EXPECT_EQ(nb.points[0].cut, 0.0f);
    EXPECT_EQ(nb.points[2].cut, 1.0f);
    EXPECT_EQ(nb.points[3].cut, 0.0f);
    for (const auto& pt : nb.points) EXPECT_EQ(pt.segment, MultipointEnvelope::kLinear);

    // Twelve points crowded at the end keep 0.001 spacing below 1.
    MultipointEnvelope::Pattern crowded{};
    crowded.count = 12;
    for (auto& pt : crowded.points) pt.time = 1.0f;
    const auto nc = MultipointEnvelope::normalized(crowded);
    for (int k = 1; k < 12; ++k) {
        // 0.00099 leaves room for float rounding of the 0.001 gap.
        EXPECT_GE(nc.points[static_cast<std::size_t>(k)].time - nc.points[static_cast<std::size_t>(k - 1)].time,
                  0.00099f)
            << k;
    }
    EXPECT_EQ(nc.points[11].time, 1.0f);
    for (int k = 1; k < 11; ++k) {
        // Backing off from 1 in steps of 0.001, point k sits at 1 - 0.001 x (11 - k); for example,
        // point 1 is at 0.990.
        EXPECT_NEAR(nc.points[static_cast<std::size_t>(k)].time, 1.0 - 0.001 * (11 - k), 1e-6) << k;
    }
}

// A pattern read without normalizing: a cut that is not a finite number
// counts as no duck, a time that is not one sits at its even spacing.
TEST(MultipointPattern, AmountReadsNonFiniteValuesSafely) {
    MultipointEnvelope::Pattern p{};
    p.enabled = true;
    p.count = 3;
    p.points[0] = {0.0f, kNaN, MultipointEnvelope::kLinear};
    p.points[1] = {kNaN, 1.0f, MultipointEnvelope::kLinear};
    p.points[2] = {1.0f, 0.0f, MultipointEnvelope::kLinear};
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.0), 0.0f);
    // Point 1's NaN time is read as 0.5 and point 0's NaN cut as 0, so phase 0.25 is halfway
    // between 0 and 1.
    EXPECT_NEAR(MultipointEnvelope::amount(p, 0.25), 0.5f, 1e-6f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.5), 1.0f);
}

TEST(MultipointPattern, StepHoldsUntilTheNextPoint) {
    MultipointEnvelope::Pattern p{};
    p.enabled = true;
    p.count = 3;
    p.points[0] = {0.0f, 0.2f, MultipointEnvelope::kStep};
    p.points[1] = {0.5f, 0.8f, MultipointEnvelope::kLinear};
    p.points[2] = {1.0f, 0.0f, MultipointEnvelope::kLinear};
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.0), 0.2f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.25), 0.2f);
    // A step point holds its cut right up to the next point's time; 0.75 is then linear from 0.8
    // to 0, which gives 0.4.
    EXPECT_EQ(MultipointEnvelope::amount(p, std::nextafter(0.5, 0.0)), 0.2f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 0.5), 0.8f);
    EXPECT_NEAR(MultipointEnvelope::amount(p, 0.75), 0.4f, 1e-6f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 1.0), 0.0f);
    // Outside 0..1 the first or last point's cut applies, and a NaN phase gives 0.
    EXPECT_EQ(MultipointEnvelope::amount(p, -0.5), 0.2f);
    EXPECT_EQ(MultipointEnvelope::amount(p, 7.0), 0.0f);
    EXPECT_EQ(MultipointEnvelope::amount(p, std::nan("")), 0.0f);

    // The pattern replaces the hold/return curve when enabled.
    auto timing = DuckingEngine::presetTiming(1);
    // Once enabled, a pattern set on the timing decides the amount in place of the hold and return
    // shape.
    timing.pattern = p;
    EXPECT_EQ(DuckingEngine::syncCurve(timing, 0.25), 0.2f);
}

}  // namespace
