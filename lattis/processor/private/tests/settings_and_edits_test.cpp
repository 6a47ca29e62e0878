// The private settings rules and the band curve edits: every refusal leaves
// the record exactly as it was.
#include "lattis/processor/private/curve_edits.h"
#include "lattis/processor/private/settings.h"

#include "lattis/processor/engine/multipoint_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace lattis_private;

namespace {

// Quiet NaN, used to show that the rules and the edits refuse a non-finite value, even in a slot
// beyond the point count.
constexpr float kNaNSettingsAndEdits = std::numeric_limits<float>::quiet_NaN();

// Writable references into the flat curve array: point index i is mapped through curveTime,
// curveCut or curveSegment to its slot, then cast to a size_t subscript.
float& timeAt(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveTime(i))]; }
float& cutAt(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveCut(i))]; }
float& segmentAt(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveSegment(i))]; }

// Starts from the default curve and cuts the count to 2, with point 1 moved to 100, so the used
// points sit at 0 and 100. Slots 2..11 keep their default values and count as lying beyond the
// count.
BandCurve twoPoints() {
    BandCurve c = defaultBandCurve();
    c[kCurveCount] = 2;
    timeAt(c, 1) = 100;
    return c;
}

// SYNC bands; the mid band holds the default curve.
Settings syncWithMidCurve() {
    Settings s;
    s.mode = kSyncBands;
    // Band 1 is engaged with the default curve. Band 0 keeps its default slot, which the create
    // and insert cases on band 0 treat as empty.
    s.sync.curve[1] = {true, defaultBandCurve()};
    return s;
}

}  // namespace

TEST(PrivateSettings, DefaultsAndTheDefaultCurve) {
    const Settings s;
    EXPECT_TRUE(validSettings(s));
    // Per-band depth defaults: sync depths 6/12/18 and live depths 0/50/100.
    EXPECT_EQ(s.sync.depth, (std::array<float, 3>{6, 12, 18}));
    EXPECT_EQ(s.liveDepth, (std::array<float, 3>{0, 50, 100}));
    BandCurve c = defaultBandCurve();
    EXPECT_EQ(c[kCurveEnabled], 1.0f);
    EXPECT_EQ(c[kCurveCount], 10.0f);
    // The ten used points pair up two apart in time (0/2, 23/27, 48/52, 73/77, 98/100), with cuts
    // alternating 0 and 100 up to point 7. Slots 10 and 11 lie beyond count 10 and still hold time
    // 100, cut 0 and segment 1.
    const float times[12] = {0, 2, 23, 27, 48, 52, 73, 77, 98, 100, 100, 100};
    const float cuts[12] = {0, 100, 0, 100, 0, 100, 0, 100, 0, 0, 0, 0};
    const float segments[12] = {0, 2, 0, 2, 0, 2, 0, 2, 1, 1, 1, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(timeAt(c, i), times[i]) << i;
        EXPECT_EQ(cutAt(c, i), cuts[i]) << i;
        EXPECT_EQ(segmentAt(c, i), segments[i]) << i;
    }
    EXPECT_TRUE(validBandCurve(c));
}

TEST(PrivateSettings, BandCurveRule) {
    struct Case {
        const char* what;
        std::function<void(BandCurve&)> change;
        bool valid;
    };
    // Together the cases give the rule. The first point must sit at 0 and the last exactly at 100.
    // The curve must be enabled, with a whole count no larger than 12, cuts no higher than 100 and
    // strictly rising times. Beyond the count, a fractional segment passes but a NaN fails.
    const Case cases[] = {
        {"two points 0 and 100", [](BandCurve&) {}, true},
        {"last point at 99.99", [](BandCurve& c) { timeAt(c, 1) = 99.99f; }, false},
        {"point 12 with segment 1.5 (beyond count)", [](BandCurve& c) { segmentAt(c, 11) = 1.5f; }, true},
        {"segment 1.5 below count", [](BandCurve& c) { segmentAt(c, 1) = 1.5f; }, false},
        {"first point not at 0", [](BandCurve& c) { timeAt(c, 0) = 0.01f; }, false},
        {"disabled", [](BandCurve& c) { c[kCurveEnabled] = 0; }, false},
        {"count 2.5", [](BandCurve& c) { c[kCurveCount] = 2.5f; }, false},
        {"count 13 (out of range)", [](BandCurve& c) { c[kCurveCount] = 13; }, false},
        {"cut 100.5", [](BandCurve& c) { cutAt(c, 5) = 100.5f; }, false},
        {"NaN beyond count", [](BandCurve& c) { cutAt(c, 11) = kNaNSettingsAndEdits; }, false},
        {"times not rising",
         [](BandCurve& c) {
             // Times 0, 50, 50, 100: equal neighbours are refused, so the times must strictly
             // rise.
             c[kCurveCount] = 4;
             timeAt(c, 1) = 50;
             timeAt(c, 2) = 50;
             timeAt(c, 3) = 100;
         },
         false},
    };
    for (const auto& c : cases) {
        // A fresh two-point curve for each case, so one change never carries into the next.
        BandCurve curve = twoPoints();
        c.change(curve);
        EXPECT_EQ(validBandCurve(curve), c.valid) << c.what;
    }
}

TEST(PrivateSettings, RecordRule) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        bool valid;
    };
    // A mode of 3 passes but 4 and -1 fail. A sync depth of exactly 36 passes and 36.0001 fails,
    // so the bound is inclusive. A NaN depth or a live depth above 100 fails. A disengaged slot
    // may hold an invalid curve; an engaged one may not.
    const Case cases[] = {
        {"mode 3", [](Settings& s) { s.mode = 3; }, true},
        {"mode 4", [](Settings& s) { s.mode = 4; }, false},
        {"mode -1", [](Settings& s) { s.mode = -1; }, false},
        {"sync depth 36", [](Settings& s) { s.sync.depth[1] = 36; }, true},
        {"sync depth 36.0001 in full band", [](Settings& s) { s.sync.depth[1] = 36.0001f; }, false},
        {"kick depth NaN", [](Settings& s) { s.kick.depth[0] = kNaNSettingsAndEdits; }, false},
        {"live depth 100.1", [](Settings& s) { s.liveDepth[2] = 100.1f; }, false},
        {"invalid kick curve", [](Settings& s) { s.kick.curve[2] = {true, BandCurve{}}; }, false},
        {"empty curve holding anything", [](Settings& s) { s.kick.curve[2] = {false, BandCurve{}}; }, true},
    };
    for (const auto& c : cases) {
        Settings s;
        c.change(s);
        EXPECT_EQ(validSettings(s), c.valid) << c.what;
    }
}

TEST(CurveEdits, EditSyncCurve) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> prepare;
        int band;
        CurveEdit edit;
        int point;
        float time;
        bool ok;
    };
    const auto none = [](Settings&) {};
    // The insert cases show the spacing rule: a new point 0.1 or less from the point at 48 is
    // refused, while 0.12 away is accepted. Times 0, 100 and NaN are refused. Removal may not take
    // the first point, the last point, a point beyond the count, or a point from a two-point
    // curve. Only SYNC mode, bands 0..2 and known edit kinds are accepted.
    const Case cases[] = {
        {"create on an empty band", none, 0, kCreateCurve, 0, 0, true},
        {"create on a band with a curve", none, 1, kCreateCurve, 0, 0, false},
        {"insert on an empty band", none, 0, kInsertPoint, 0, 50, false},
        {"remove on an empty band", none, 0, kRemovePoint, 3, 0, false},
        {"insert at 50", none, 1, kInsertPoint, 0, 50, true},
        {"insert 0.05 after a point", none, 1, kInsertPoint, 0, 48.05f, false},
        {"insert 0.1 before a point", none, 1, kInsertPoint, 0, 47.9f, false},
        {"insert 0.12 after a point", none, 1, kInsertPoint, 0, 48.12f, true},
        {"insert near the first point", none, 1, kInsertPoint, 0, 1.0f, true},
        {"insert into the last segment", none, 1, kInsertPoint, 0, 99.5f, true},
        {"insert at 0", none, 1, kInsertPoint, 0, 0, false},
        {"insert at 100", none, 1, kInsertPoint, 0, 100, false},
        {"insert NaN", none, 1, kInsertPoint, 0, kNaNSettingsAndEdits, false},
        {"insert into twelve points",
         [](Settings& s) {
             BandCurve& c = s.sync.curve[1].values;
             c[kCurveCount] = 12;
             // Twelve points at 0, 8, ..., 80 and 100: there is room at 95, but the count is
             // already at its maximum, so the insert is refused.
             for (int i = 0; i < 12; ++i) timeAt(c, i) = i == 11 ? 100.0f : 8.0f * static_cast<float>(i);
         },
         1, kInsertPoint, 0, 95, false},
        {"remove point 3", none, 1, kRemovePoint, 3, 0, true},
        {"remove the first point", none, 1, kRemovePoint, 0, 0, false},
        {"remove the last point", none, 1, kRemovePoint, 9, 0, false},
        {"remove beyond count", none, 1, kRemovePoint, 10, 0, false},
        {"remove from two points", [](Settings& s) { s.sync.curve[1].values = twoPoints(); }, 1, kRemovePoint, 1, 0,
         false},
        {"edit of an invalid curve", [](Settings& s) { timeAt(s.sync.curve[1].values, 0) = 1; }, 1, kRemovePoint, 3,
         0, false},
        {"full band mode", [](Settings& s) { s.mode = kFullBand; }, 0, kCreateCurve, 0, 0, false},
        {"KICK bands mode", [](Settings& s) { s.mode = kKickBands; }, 0, kCreateCurve, 0, 0, false},
        {"band 3", none, 3, kCreateCurve, 0, 0, false},
        {"band -1", none, -1, kCreateCurve, 0, 0, false},
        {"unknown edit", none, 1, static_cast<CurveEdit>(7), 3, 50, false},
    };
    for (const auto& c : cases) {
        Settings s = syncWithMidCurve();
        c.prepare(s);
        // A copy taken before the call, used to prove that every refusal leaves the whole record
        // equal to it.
        const Settings before = s;
        EXPECT_EQ(editSyncCurve(s, c.band, c.edit, c.point, c.time), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(s == before) << c.what;
        } else {
            // Any accepted edit must still leave the record valid.
            EXPECT_TRUE(validSettings(s)) << c.what;
        }
    }
}

TEST(CurveEdits, InsertTakesTheCutOfTheCurrentCurve) {
    Settings s = syncWithMidCurve();
    // The insert at 50 lands between 48 and 52 as index 5. Later points shift up one: the old
    // point at 52, with cut 100, becomes index 6, the count goes from 10 to 11, and the final 100
    // moves to index 10.
    ASSERT_TRUE(editSyncCurve(s, 1, kInsertPoint, 0, 50));
    BandCurve& c = s.sync.curve[1].values;
    EXPECT_EQ(c[kCurveCount], 11.0f);
    EXPECT_EQ(timeAt(c, 4), 48.0f);
    EXPECT_EQ(timeAt(c, 5), 50.0f);
    EXPECT_EQ(segmentAt(c, 5), 2.0f);
    EXPECT_EQ(timeAt(c, 6), 52.0f);
    EXPECT_EQ(cutAt(c, 6), 100.0f);
    EXPECT_EQ(timeAt(c, 10), 100.0f);

    // The new point's cut is the curve's own amount at its time (here on
    // the smooth fall from point 6 at 52 to point 7 at 73).
    Settings t = syncWithMidCurve();
    ASSERT_TRUE(editSyncCurve(t, 1, kInsertPoint, 0, 60));
    // Rebuilds the default curve as an envelope pattern: times and cuts are scaled from 0..100
    // down to 0..1 and segments become integers. The envelope's amount at 0.6, times 100, is then
    // the cut that an insert at 60 should take.
    vask::MultipointEnvelope::Pattern p;
    p.enabled = true;
    p.count = 10;
    const BandCurve d = defaultBandCurve();
    for (int i = 0; i < 12; ++i) {
        p.points[static_cast<std::size_t>(i)] = {d[static_cast<std::size_t>(curveTime(i))] / 100.0f,
                                                 d[static_cast<std::size_t>(curveCut(i))] / 100.0f,
                                                 static_cast<std::int32_t>(d[static_cast<std::size_t>(curveSegment(i))])};
    }
    const float expected = 100.0f * vask::MultipointEnvelope::amount(vask::MultipointEnvelope::normalized(p), 0.6);
    EXPECT_EQ(timeAt(t.sync.curve[1].values, 6), 60.0f);
    EXPECT_EQ(cutAt(t.sync.curve[1].values, 6), expected);
    // The expected cut lies strictly between 0 and 100, so the new point did not just copy a
    // neighbour's cut.
    EXPECT_GT(expected, 0.0f);
    EXPECT_LT(expected, 100.0f);

    // Removing it again gives the default curve's used points back.
    ASSERT_TRUE(editSyncCurve(s, 1, kRemovePoint, 5, 0));
    EXPECT_EQ(c[kCurveCount], 10.0f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(timeAt(c, i), d[static_cast<std::size_t>(curveTime(i))]) << i;
}

TEST(CurveEdits, MovePoint) {
    struct Case {
        const char* what;
        int band;
        int point;
        float time;
        float cut;
        bool ok;
    };
    // The first point may only change its cut at time 0, and the last point only at 100. An inner
    // point is refused 0.1 from either neighbour (2.1 against 2, 26.9 against 27). Moving point 2
    // to where it already is (23, cut 0) is refused. Indexes at or beyond the count, a cut above
    // 100, a NaN time and a band without a curve are all refused.
    const Case cases[] = {
        {"first point, new cut", 1, 0, 0, 50, true},
        {"first point off 0", 1, 0, 0.5f, 50, false},
        {"last point off 100", 1, 9, 99, 0, false},
        {"last point, new cut", 1, 9, 100, 20, true},
        {"inner point", 1, 2, 25, 10, true},
        {"inner point 0.1 before its neighbour", 1, 2, 26.9f, 10, false},
        {"inner point 0.1 after its neighbour", 1, 2, 2.1f, 10, false},
        {"nothing changes", 1, 2, 23, 0, false},
        {"point beyond count", 1, 10, 100, 0, false},
        {"point 12", 1, 12, 50, 0, false},
        {"cut above 100", 1, 2, 25, 100.5f, false},
        {"time NaN", 1, 2, kNaNSettingsAndEdits, 10, false},
        {"band without a curve", 0, 2, 25, 10, false},
        {"band 3", 3, 2, 25, 10, false},
    };
    for (const auto& c : cases) {
        Settings s = syncWithMidCurve();
        const Settings before = s;
        EXPECT_EQ(editStagedSyncCurve(s, c.band, kMovePoint, c.point, c.time, c.cut), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(s == before) << c.what;
            continue;
        }
        BandCurve& curve = s.sync.curve[static_cast<std::size_t>(c.band)].values;
        EXPECT_EQ(timeAt(curve, c.point), c.time) << c.what;
        EXPECT_EQ(cutAt(curve, c.point), c.cut) << c.what;
    }
    Settings full = syncWithMidCurve();
    full.mode = kFullBand;
    // A staged move is refused outside SYNC mode, even on a valid curve.
    EXPECT_FALSE(editStagedSyncCurve(full, 1, kMovePoint, 2, 25, 10));

    // Edits 0..2 are the plain curve edits.
    Settings s = syncWithMidCurve();
    // Staged kinds 0..2 act as create, insert and remove, and succeed even with a cut argument of
    // 99. Kind 4 is refused.
    EXPECT_TRUE(editStagedSyncCurve(s, 0, kStagedCreate, 0, 0, 99));
    EXPECT_TRUE(s.sync.curve[0].engaged);
    EXPECT_TRUE(editStagedSyncCurve(s, 1, kStagedInsert, 0, 50, 99));
    EXPECT_TRUE(editStagedSyncCurve(s, 1, kStagedRemove, 5, 0, 99));
    EXPECT_FALSE(editStagedSyncCurve(s, 1, static_cast<StagedCurveEdit>(4), 2, 25, 10));
}
