// The EQ page model headless: frequency view, handle geometry and hit tests,
// width handles, hints, the audition and dynamics rules, inspector placement
// and controls, selection, the note ruler, and the graph drags' values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavro/pages/eq_band_tools.h"
#include "tavro/pages/tests/eq_model_fixture.h"

using namespace tavro::ui;
using namespace tavro::ui::testing;
namespace params = tavro::params;

namespace {

// The EQ graph rectangle in page units, which every position check here is measured against. The
// drag cases below fit a graph 1118 units wide and 350 high.
constexpr RectF G = layout::eqGraph;
// Slot indices within one band's parameters, passed to eqBandParam. Tests that need another slot
// write its number directly, such as 19 and 20 further down.
constexpr std::uint32_t kSlotEnable = 0, kSlotShape = 1, kSlotRoute = 2, kSlotFrequency = 3, kSlotGain = 4,
                        kSlotQ = 5, kSlotDynamicEnable = 6, kSlotSlope = 11, kSlotFlatTilt = 12, kSlotKeyFilter = 17,
                        kSlotSkirt = 21;

// Normalised position of a frequency on the log axis from 20 Hz to 20 kHz, which spans three
// decades. For example, uOf(20) is 0, uOf(20000) is 1, and uOf(2000) is ln 100 / ln 1000, which is
// 2/3.
double uOf(double hz) { return std::log(hz / 20.0) / std::log(1000.0); }

}  // namespace

// Every case starts from the view 0.25/0.3, so each one is a real change. That is why exactly one
// view change and one refresh are expected before the repeat.
TEST(EqFrequencyView, ClampsSpanAndStartAndIgnoresARepeat) {
    struct Case {
        double start, span, wantStart, wantSpan;
    };
    // Case by case: a 0.02 span is raised to octaveSpan, then start 0.95 is pulled back so the
    // view ends at 1. A negative start becomes 0. Start 0.9 with span 0.5 is moved back to 0.5. A
    // span of 2 is cut to 1, which forces start 0.
    const Case cases[] = {
        {0.95, 0.02, 1.0 - layout::octaveSpan, layout::octaveSpan},
        {-0.2, 0.5, 0.0, 0.5},
        {0.9, 0.5, 0.5, 0.5},
        {0.3, 2.0, 0.0, 1.0},
        {std::nan(""), std::nan(""), 0.0, 1.0},  // not a view: the full range
    };
    for (const Case& c : cases) {
        EqFixture f;
        f.state.viewStart = 0.25;
        f.state.viewSpan = 0.3;
        // The model is made once, before the loop changes anything on the fixture. The later
        // checks read f.state and f.effects, so they rely on the model writing into those objects.
        auto m = f.model();
        m.setFrequencyView(c.start, c.span);
        EXPECT_NEAR(f.state.viewStart, c.wantStart, 1e-12) << c.start << " " << c.span;
        EXPECT_NEAR(f.state.viewSpan, c.wantSpan, 1e-12);
        EXPECT_EQ(f.effects.viewChanges, 1);
        EXPECT_EQ(f.effects.refreshes, 1);
        // A second call with the same arguments must not refresh again. The repaint count staying
        // at 1 shows the repeat also asks for no repaint.
        m.setFrequencyView(c.start, c.span);  // the same view again: nothing
        EXPECT_EQ(f.effects.refreshes, 1);
        EXPECT_EQ(f.effects.repaints, 1);
    }
    // Pins octaveSpan near 0.1003433, which is ln 2 / ln 1000: one octave of the three-decade
    // axis. That is also the smallest span the first case can reach.
    EXPECT_NEAR(1.0 - layout::octaveSpan, 0.8996567, 1e-7);
}

// Each zoom step multiplies the span by 0.72. Two steps give 0.72², which is 0.5184. The start is
// then chosen so the frequency under x keeps its place.
TEST(EqFrequencyView, ZoomKeepsTheFrequencyUnderThePointer) {
    EqFixture f;
    auto m = f.model();
    // At the graph's left edge the frequency under the pointer is the view start. The start
    // therefore stays 0 while the span shrinks from 1 to 0.72.
    m.zoomFrequencyView(G.x, 1);  // at the left edge
    EXPECT_EQ(f.state.viewStart, 0.0);
    EXPECT_NEAR(f.state.viewSpan, 0.72, 1e-12);

    const double x = 700.0;
    const double before = m.frequencyAtX(x);
    m.zoomFrequencyView(x, 2);
    EXPECT_NEAR(f.state.viewSpan, 0.72 * 0.5184, 1e-12);
    EXPECT_NEAR(m.frequencyAtX(x), before, before * 1e-9);

    EqFixture full;
    auto whole = full.model();
    // A full view cannot widen further. Negative steps leave span 1, and since nothing changed no
    // refresh is asked for.
    whole.zoomFrequencyView(500.0, -3);  // out from the full range: unchanged
    EXPECT_EQ(full.state.viewSpan, 1.0);
    EXPECT_EQ(full.effects.refreshes, 0);
}

// The vertical position maps gain linearly over ±displayRange dB, with +range at G.y. It is
// clamped to the graph's top and bottom edges. The horizontal position is kept 15 units inside
// each side.
TEST(EqBandHandles, PositionFollowsShapeGainAndTheEdges) {
    struct Case {
        const char* what;
        double hz, db;
        std::int32_t shape, range;
        double wantX, wantY;
    };
    // x of 1 kHz on the full view: G.x + G.width · log(50)/log(1000), about 0.566 of the width.
    const double x1k = G.x + G.width * uOf(1000.0);
    const Case cases[] = {
        {"low cut ignores its gain", 1000.0, 10.0, kEqShapeLowCut, 12, x1k, G.y + G.height / 2},
        {"bell above the range sits on the top edge", 1000.0, 24.0, kEqShapeBell, 12, x1k, G.y},
        {"bell -6 dB of +-12", 1000.0, -6.0, kEqShapeBell, 12, x1k, G.y + G.height * 18.0 / 24.0},
        {"band at 20 Hz stays inside", 20.0, 0.0, kEqShapeBell, 12, G.x + 15, G.y + G.height / 2},
        {"band at 20 kHz stays inside", 20000.0, 3.0, kEqShapeHighShelf, 6, G.x + G.width - 15,
         G.y + G.height * 3.0 / 12.0},
    };
    // Worked cases: -6 dB at ±12 sits (12+6)/24 = 18/24 down. +3 dB at ±6 sits (6-3)/12 = 3/12
    // down. +24 dB at ±12 is held at the top edge. The low cut sits mid-height whatever its gain.
    for (const Case& c : cases) {
        EqFixture f;
        f.state.displayRange = c.range;
        putBand(f.host, 4, c.hz, c.db, c.shape);
        const PointF h = f.model().bandHandlePosition(4);
        EXPECT_NEAR(h.x, c.wantX, 1e-3) << c.what;
        EXPECT_NEAR(h.y, c.wantY, 1e-3) << c.what;
    }
    // Outside the zoomed window the handle is not clamped (callers treat it as off-screen).
    EqFixture f;
    // View 0.5..1.0 with a band at u = 0. Its x is G.x + G.width·(0-0.5)/0.5, which is G.x -
    // G.width. That lies more than 1000 units left of the graph.
    putBand(f.host, 4, 20.0, 0.0);
    f.state.viewStart = 0.5;
    f.state.viewSpan = 0.5;
    auto m = f.model();
    EXPECT_LT(m.bandHandlePosition(4).x, G.x - 1000);
    EXPECT_FALSE(m.inGraphXRange(m.bandHandlePosition(4).x));
}

// The hit radius lies between 16 and 18 page units (see the lone-band checks). With several
// handles in reach, the selected band wins, then the lower index.
TEST(EqBandHandles, HitTestPrefersTheSelectedBandThenTheLowerIndex) {
    // Bands 3 and 5 at 1 kHz, equally near above and below the pointer;
    // band 7 18 units to the right.
    // 7 page units (9.7 window units) above and below: exact in float.
    const float dyPage = 7.0f;
    // dB per page unit at the ±12 display range. Multiplying by it turns a vertical distance into
    // a gain that puts a handle exactly that far from 0 dB.
    const double dbPerUnit = 24.0 / G.height;  // range 12
    struct Case {
        std::int32_t selected, want;
    };
    // Selected 7 has no effect because band 7, 18 units away, is outside the hit radius. So does
    // no selection (-1). In both cases the tie between 3 and 5 goes to the lower index, 3.
    for (const Case c : {Case{5, 5}, Case{3, 3}, Case{-1, 3}, Case{7, 3}}) {
        EqFixture f;
        putBand(f.host, 3, 1000.0, dyPage * dbPerUnit);
        putBand(f.host, 5, 1000.0, -dyPage * dbPerUnit);
        auto m = f.model();
        const double x7 = m.bandHandlePosition(3).x + 18.0;
        putBand(f.host, 7, m.frequencyAtX(x7), 0.0);
        f.state.selectedBand = c.selected;
        // The pointer sits on band 3's x at the graph's vertical centre, which is 0 dB: 7 units
        // below band 3 and 7 above band 5.
        const PointF pointer{m.bandHandlePosition(3).x, static_cast<float>(G.y + G.height / 2)};
        EXPECT_EQ(m.bandHandleAt(pageToWindow(pointer)), c.want) << c.selected;
    }
    // Alone, the handle 18 units away is never found; nor is any handle under an overlay or on another page.
    EqFixture f;
    putBand(f.host, 7, 1000.0, 0.0);
    auto m = f.model();
    const PointF h = m.bandHandlePosition(7);
    // bandHandleAt takes window coordinates, so page points go through pageToWindow first. At 18
    // units there is no hit; at 16 there is.
    EXPECT_EQ(m.bandHandleAt(pageToWindow({h.x - 18.0f, h.y})), -1);
    EXPECT_EQ(m.bandHandleAt(pageToWindow({h.x - 16.0f, h.y})), 7);
    // m was built before this change, so the test relies on the model seeing later edits to
    // f.context. An overlay, or a page other than the EQ page, hides every handle from the hit
    // test.
    f.context.overlay = OverlayMode::Rack;
    EXPECT_EQ(m.bandHandleAt(pageToWindow(h)), -1);
    f.context.overlay = OverlayMode::None;
    f.context.page = PageKind::Gate;
    EXPECT_EQ(m.bandHandleAt(pageToWindow(h)), -1);
}

// The two width handles mark the bell's edges in ln frequency, e = asinh(1/(2Q)) on each side of
// the centre. For Q 2, e is asinh(0.25), about 0.2475, which gives about 781 Hz and 1281 Hz.
TEST(EqBandHandles, WidthHandlesSitAtTheBellEdgesOfTheSelectedBand) {
    EqFixture f;
    putBand(f.host, 2, 1000.0, 0.0, kEqShapeBell, 2.0);
    f.state.selectedBand = 2;
    auto m = f.model();
    const EqWidthHandles w = m.bandWidthHandles();
    ASSERT_TRUE(w.valid);
    const double e = std::asinh(1.0 / 4.0);
    EXPECT_NEAR(w.left.x, m.xForFrequency(1000.0 * std::exp(-e)), 1e-3);
    EXPECT_NEAR(w.right.x, m.xForFrequency(1000.0 * std::exp(e)), 1e-3);
    // The width handles sit 18 page units below the band handle.
    EXPECT_NEAR(w.left.y, m.bandHandlePosition(2).y + 18.0f, 1e-4);
    // Hit boxes: 9 units across, 11 window units up and down.
    EXPECT_TRUE(m.hitBandWidthHandle({w.left.x + 8.5f, w.left.y}));
    // The horizontal reach is under 9 page units: 8.5 hits and 9 misses. The vertical reach is 11
    // window units, so the offsets are divided by pageScaleY to turn them into page units.
    EXPECT_FALSE(m.hitBandWidthHandle({w.left.x + 9.0f, w.left.y}));
    EXPECT_TRUE(m.hitBandWidthHandle({w.right.x, w.right.y + 10.5f / layout::pageScaleY}));
    EXPECT_FALSE(m.hitBandWidthHandle({w.right.x, w.right.y + 11.2f / layout::pageScaleY}));

    // Near the bottom of the graph the handles go above.
    putBand(f.host, 2, 1000.0, -12.0, kEqShapeBell, 2.0);
    // At -12 dB on ±12 the band handle is on the bottom edge. There is no room 18 units below it,
    // so the width handles move 18 units above instead.
    EXPECT_NEAR(m.bandWidthHandles().left.y, G.bottom() - 18.0f, 1e-3);
    // Not for an inactive band, nor for an All Pass band while linear phase runs (its Q is not applicable).
    f.host.setPlain(eqBandParam(2, kSlotShape), kEqShapeAllPass);
    // An All Pass band has width handles in minimum phase but none while linear phase is in
    // effect. A disabled band has none at all.
    f.telemetry.phaseEffective = 1;
    EXPECT_FALSE(m.bandWidthHandles().valid);
    f.telemetry.phaseEffective = 0;
    EXPECT_TRUE(m.bandWidthHandles().valid);
    f.host.setPlain(eqBandParam(2, kSlotEnable), 0.0);
    EXPECT_FALSE(m.bandWidthHandles().valid);
}

// Hints are tried in a fixed order, and the first area containing the point gives the text. A
// point in no area gives an empty string.
TEST(EqHoverHints, FirstMatchingAreaGivesTheHint) {
    EqFixture f;
    putBand(f.host, 0, 1000.0, 6.0, kEqShapeBell, 1.0);
    f.state.selectedBand = 0;
    f.state.pianoRulerShown = true;
    auto m = f.model();
    const PointF handle = m.bandHandlePosition(0);
    const EqWidthHandles w = m.bandWidthHandles();
    struct Case {
        PointF page;
        std::u16string_view hint;
    };
    const Case cases[] = {
        {{300, 480}, u"Click a note to tune the selected band or add a band"},
        {{800, 100}, u"Click a spectrum label to show or hide its trace"},
        {{300, 492}, u"Drag the ruler to pan · double-click to reset zoom"},
        {w.left, u"Drag the handle to change bandwidth"},
        {handle, u"Drag to move the band · scroll for Q · Shift for fine changes"},
        {{100, 200}, u"Double-click to add a band · scroll to zoom"},
        {{100, 100}, u""},
    };
    // Points are given in page units and converted, because eqHoverHint takes window coordinates
    // like the hit tests.
    for (const Case& c : cases) EXPECT_EQ(m.eqHoverHint(pageToWindow(c.page)), c.hint) << c.page.x << "," << c.page.y;

    // Once placed, the inspector's own area gives its hint, so a point just inside its corner is
    // used.
    f.state.inspectorShown = true;
    const RectF r = m.placeBandInspector();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(m.eqHoverHint(pageToWindow({r.x + 5, r.y + 5})),
              u"Double-click a value for exact entry · Hold Solo and scroll for Q");
    // With the note ruler hidden, the same point gives the pan hint, so the note hint depends on
    // pianoRulerShown.
    f.state.pianoRulerShown = false;
    EXPECT_EQ(m.eqHoverHint(pageToWindow({300, 480})), u"Drag the ruler to pan · double-click to reset zoom");
}

// By the case names, host parameter 16 is the chain bypass and 20 is the EQ stage switch. A
// missing stage parameter does not block audition; a stage set to 0 does.
TEST(EqBandRules, AuditionNeedsAnActiveAudibleBand) {
    struct Case {
        const char* what;
        void (*setup)(EqFixture&);
        bool want;
    };
    const Case cases[] = {
        {"an active bell", [](EqFixture&) {}, true},
        {"band off", [](EqFixture& f) { f.host.setPlain(eqBandParam(1, kSlotEnable), 0.0); }, false},
        {"chain bypassed", [](EqFixture& f) { f.host.setPlain(16, 1.0); }, false},
        {"EQ stage off", [](EqFixture& f) { f.host.setPlain(20, 0.0); }, false},
        {"EQ stage absent", [](EqFixture& f) { f.host.missing.insert(20); }, true},
        {"all pass in linear phase",
         [](EqFixture& f) {
             f.host.setPlain(eqBandParam(1, kSlotShape), kEqShapeAllPass);
             f.telemetry.phaseEffective = 1;
         },
         false},
        {"all pass in minimum phase",
         [](EqFixture& f) { f.host.setPlain(eqBandParam(1, kSlotShape), kEqShapeAllPass); }, true},
        {"mono, routed left",
         [](EqFixture& f) {
             // Route 1 is the left placement. It blocks audition on a mono signal but not on
             // stereo.
             f.telemetry.channels = 1;
             f.host.setPlain(eqBandParam(1, kSlotRoute), 1);
         },
         false},
        {"stereo, routed left",
         [](EqFixture& f) {
             f.telemetry.channels = 2;
             f.host.setPlain(eqBandParam(1, kSlotRoute), 1);
         },
         true},
        {"another page", [](EqFixture& f) { f.context.page = PageKind::Output; }, false},
    };
    for (const Case& c : cases) {
        EqFixture f;
        putBand(f.host, 1, 800.0, 3.0);
        // The EQ stage is switched on before each setup, so a case only fails by the condition it
        // changes.
        f.host.setPlain(20, 1.0);
        f.state.selectedBand = 1;
        c.setup(f);
        EXPECT_EQ(f.model().canAuditionSelectedBand(), c.want) << c.what;
    }
}

// Only the first failing rule's text is returned. The "linear without linear dynamics" case also
// turns the band off, yet it gets the linear text, so the phase check comes before the band-enable
// check.
TEST(EqBandRules, DynamicsReasonInOrder) {
    struct Case {
        const char* what;
        void (*setup)(EqFixture&);
        std::u16string_view want;
    };
    const Case cases[] = {
        {"bell, stereo", [](EqFixture&) {}, u""},
        {"no enable slot", [](EqFixture& f) { f.host.missing.insert(eqBandParam(1, kSlotDynamicEnable)); },
         u"Dynamics unavailable"},
        {"shelf uses the shelf enable",
         [](EqFixture& f) {
             // A shelf gets its dynamics switch from elsewhere. The missing bell enable slot
             // therefore yields no reason for it.
             f.host.setPlain(eqBandParam(1, kSlotShape), kEqShapeLowShelf);
             f.host.missing.insert(eqBandParam(1, kSlotDynamicEnable));
         },
         u""},
        {"linear without linear dynamics",
         [](EqFixture& f) {
             f.telemetry.phaseEffective = 1;
             f.host.setPlain(eqBandParam(1, kSlotEnable), 0.0);
         },
         u"Enable Linear Dynamics"},
        {"band off", [](EqFixture& f) { f.host.setPlain(eqBandParam(1, kSlotEnable), 0.0); }, u"Enable the band"},
        {"notch", [](EqFixture& f) { f.host.setPlain(eqBandParam(1, kSlotShape), kEqShapeNotch); },
         u"Select Bell or a shelf"},
        {"flat shelf",
         [](EqFixture& f) {
             f.host.setPlain(eqBandParam(1, kSlotShape), kEqShapeHighShelf);
             f.host.setPlain(eqBandParam(1, kSlotSlope), 0.0);
         },
         u"Set a shelf slope"},
        {"mono, routed left",
         [](EqFixture& f) {
             f.telemetry.channels = 1;
             f.host.setPlain(eqBandParam(1, kSlotRoute), 1);
         },
         u"Select Stereo placement for mono"},
        {"layout unknown, routed mid",
         [](EqFixture& f) {
             // With channels 0 the layout is treated as unknown, which blocks a band routed to
             // placement 3.
             f.telemetry.channels = 0;
             f.host.setPlain(eqBandParam(1, kSlotRoute), 3);
         },
         u"Waiting for channel layout"},
    };
    for (const Case& c : cases) {
        EqFixture f;
        putBand(f.host, 1, 800.0, 3.0);
        f.telemetry.channels = 2;
        c.setup(f);
        EXPECT_EQ(f.model().dynamicsUnavailableReason(1), c.want) << c.what;
    }
}

// The collapsed inspector is 336 by 66. On the right it starts 22 units past the handle. On the
// left its right edge ends 22 units before it: hx - 336 - 22 = hx - 358, and never past 736.
TEST(EqBandInspector, SitsRightOfTheHandleUnlessItDoesNotFit) {
    // A band without dynamics: the inspector reserves 66 units and finds a free place at once.
    struct Case {
        double hz;
        bool right;
    };
    for (const Case c : {Case{60.0, true}, Case{300.0, true}, Case{8000.0, false}, Case{15000.0, false}}) {
        EqFixture f;
        putBand(f.host, 6, c.hz, 0.0);
        // Removing the dynamic enable slot leaves the band without dynamics. Only the 66-unit
        // collapsed height is then reserved.
        f.host.missing.insert(eqBandParam(6, kSlotDynamicEnable));
        f.state.selectedBand = 6;
        f.state.inspectorShown = true;
        auto m = f.model();
        const float hx = m.bandHandlePosition(6).x;
        const RectF r = m.placeBandInspector();
        ASSERT_FALSE(r.empty()) << c.hz;
        EXPECT_EQ(r.width, 336.0f);
        EXPECT_EQ(r.height, 66.0f);
        if (c.right) {
            EXPECT_LT(hx, 369.0f + 100.0f);
            EXPECT_EQ(r.x, hx + 22.0f) << c.hz;
        } else {
            EXPECT_GT(hx, 714.0f);
            EXPECT_EQ(r.x, std::min(736.0f, hx - 358.0f)) << c.hz;
        }
        // The inspector keeps at least 10 units below the graph's top edge.
        EXPECT_GE(r.y, G.y + 10.0f);
        const EqWidthHandles w = m.bandWidthHandles();
        for (PointF p : {m.bandHandlePosition(6), w.left, w.right}) EXPECT_FALSE(r.contains(p.x, p.y)) << c.hz;
    }
}

// With the slot present the reserved height is 218. The placement is anchored 10 units above the
// graph's bottom edge, so expanding later fills the same box without moving it.
TEST(EqBandInspector, ATallInspectorStepsAsideOfTheWidthHandles) {
    // With dynamics the inspector reserves 218 units: every first candidate covers the
    // handles' box, so the second pass moves it just beyond the width handle on its side.
    for (const double hz : {300.0, 8000.0}) {
        EqFixture f;
        putBand(f.host, 6, hz, 0.0);
        f.state.selectedBand = 6;
        f.state.inspectorShown = true;
        auto m = f.model();
        const EqWidthHandles w = m.bandWidthHandles();
        ASSERT_TRUE(w.valid);
        const RectF r = m.placeBandInspector();
        // The inspector's near edge is kept 11 units beyond the width handle on the band's side.
        // It goes right of the right handle below 1 kHz, and left of the left handle otherwise.
        EXPECT_EQ(r.x, hz < 1000.0 ? w.right.x + 11.0f : w.left.x - 11.0f - 336.0f) << hz;
        EXPECT_EQ(r.y, G.bottom() - 10.0f - 218.0f) << hz;
        EXPECT_EQ(r.height, 66.0f);  // collapsed; the place stays when it expands
        f.state.inspectorExpanded = true;
        EXPECT_EQ(m.placeBandInspector().x, r.x);
        EXPECT_EQ(m.placeBandInspector().height, 218.0f);
    }
}

// Placement also avoids other bands' handles. A frozen inspector keeps its stored rectangle. A
// running band drag, a pan, or an open overlay gives an empty rectangle.
TEST(EqBandInspector, AvoidsOtherHandlesAndRespectsFreezeAndDrags) {
    EqFixture f;
    putBand(f.host, 6, 300.0, 0.0);
    f.state.selectedBand = 6;
    f.state.inspectorShown = true;
    auto m = f.model();
    const RectF first = m.placeBandInspector();
    // A band inside the first choice pushes the inspector elsewhere.
    putBand(f.host, 9, m.frequencyAtX(first.x + 100), 12.0 - 24.0 * (first.y + 20 - G.y) / G.height);
    // Band 9's gain inverts y = G.y + G.height·(12 - dB)/24 at the ±12 range. This puts its handle
    // 20 units below the first choice's top, 100 units in.
    const RectF second = m.placeBandInspector();
    EXPECT_FALSE(second.x == first.x && second.y == first.y);
    const PointF other = m.bandHandlePosition(9);
    EXPECT_FALSE(second.contains(other.x, other.y));

    // While frozen, frozenInspectorRect is returned as given, not recomputed.
    f.state.inspectorFrozen = true;
    f.state.frozenInspectorRect = {40, 150, 336, 66};
    EXPECT_EQ(m.placeBandInspector().x, 40.0f);
    f.state.inspectorFrozen = false;
    f.effects.bandDrag = true;
    EXPECT_TRUE(m.placeBandInspector().empty());
    f.effects.bandDrag = false;
    f.effects.pan = true;
    EXPECT_TRUE(m.placeBandInspector().empty());
    f.effects.pan = false;
    f.context.overlay = OverlayMode::Advanced;
    EXPECT_TRUE(m.placeBandInspector().empty());
}

// Eight controls always come first, with the Dynamics toggle at index 7. Its argument is 1 while
// collapsed and 0 while expanded.
TEST(EqBandInspector, ControlsFollowShapeAndExpansion) {
    struct Case {
        const char* what;
        std::int32_t shape;
        double flatTilt;
        bool expanded;
        std::vector<std::pair<std::u16string_view, float>> tail;  // labels and widths after the band row
    };
    // The single-row tails each add up to 336, the inspector's width: 110+110+116, 168+168,
    // 150+186, and 336.
    const Case cases[] = {
        {"tilt, flat off", kEqShapeTiltShelf, 0.0, false, {{u"Tilt Shelf", 110}, {u"Flat Tilt", 110}, {u"Steepness", 116}}},
        {"tilt, flat on", kEqShapeTiltShelf, 1.0, false, {{u"Tilt Shelf", 168}, {u"Flat Tilt", 168}}},
        {"low cut", kEqShapeLowCut, 0.0, false, {{u"Cut slope", 150}, {u"Brickwall · Linear only", 186}}},
        {"notch", kEqShapeNotch, 0.0, false, {{u"Steepness", 336}}},
        {"bell", kEqShapeBell, 0.0, false, {}},
        {"bell expanded", kEqShapeBell, 0.0, true,
         {{u"Threshold", 94}, {u"Range", 83}, {u"Attack", 78}, {u"Release", 81}, {u"Dynamic", 112},
          {u"Internal", 89}, {u"External key", 89}, {u"Auto threshold", 158}, {u"Key filter · Follow band", 336}}},
    };
    for (const Case& c : cases) {
        EqFixture f;
        putBand(f.host, 6, 300.0, 0.0, c.shape);
        f.host.setPlain(eqBandParam(6, kSlotFlatTilt), c.flatTilt);
        f.state.selectedBand = 6;
        f.state.inspectorShown = true;
        f.state.inspectorExpanded = c.expanded;
        std::vector<Control> list;
        auto m = f.model();
        m.layoutBandInspector(list);
        // The eight-control head is followed exactly by the shape's tail. A bell's collapsed tail
        // is empty.
        ASSERT_EQ(list.size(), 8u + c.tail.size()) << c.what;
        const RectF r = m.placeBandInspector();
        EXPECT_EQ(list[7].label, u"Dynamics");
        EXPECT_EQ(list[7].argument, c.expanded ? 0 : 1);
        for (std::size_t i = 0; i < c.tail.size(); ++i) {
            EXPECT_EQ(list[8 + i].label, c.tail[i].first) << c.what;
            EXPECT_EQ(list[8 + i].bounds.width, c.tail[i].second) << c.what;
        }
        // Every control is marked as an inspector control in page space, and lies inside the
        // placed rectangle. The 1e-3 allows for float rounding at the bottom edge.
        for (const Control& k : list) {
            EXPECT_TRUE(k.inspector && k.pageSpace);
            EXPECT_GE(k.bounds.y, r.y);
            EXPECT_LE(k.bounds.bottom(), r.bottom() + 1e-3f) << c.what;
        }
        // One extra row lifts the collapsed height from 66 to 100.
        if (c.shape == kEqShapeTiltShelf || c.shape == kEqShapeLowCut || c.shape == kEqShapeNotch) {
            EXPECT_EQ(r.height, 100.0f) << c.what;
        }
    }
    // A free key filter shows its two cut knobs.
    EqFixture f;
    // Key filter mode 1 ends the expanded list with the high cut knob, tied to slot 19. The
    // expanded height stays 218.
    putBand(f.host, 6, 300.0, 0.0);
    f.host.setPlain(eqBandParam(6, kSlotKeyFilter), 1.0);
    f.state.selectedBand = 6;
    f.state.inspectorShown = f.state.inspectorExpanded = true;
    std::vector<Control> list;
    f.model().layoutBandInspector(list);
    EXPECT_EQ(list.back().label, u"Key high cut");
    EXPECT_EQ(f.model().placeBandInspector().height, 218.0f);
    EXPECT_EQ(list.back().parameterId, eqBandParam(6, 19));
}

// bandSelection is a bitmask with bit b for band b. selectedBand is the primary band, the one the
// inspector shows.
TEST(EqSelection, SelectBandScrollsAndSelectActiveBandsKeepsThePrimary) {
    EqFixture f;
    for (int b : {2, 4, 9}) putBand(f.host, b, 200.0 * (b + 1), 0.0);
    f.state.viewStart = 0.0;
    f.state.viewSpan = 0.2;
    auto m = f.model();
    // The view keeps its 0.2 span but is re-centred on band 9 at 2000 Hz. uOf(2000) is 2/3, so the
    // start becomes about 0.567.
    m.selectBand(9, true, false);
    EXPECT_EQ(f.state.selectedBand, 9);
    EXPECT_EQ(f.state.bandSelection, 1u << 9);
    EXPECT_TRUE(f.state.inspectorShown);
    EXPECT_NEAR(f.state.viewStart + f.state.viewSpan / 2, uOf(2000.0), 1e-12);  // centred
    // This call adds band 4 to the existing bit for 9 and makes 4 the primary. The inspector is
    // hidden.
    m.selectBand(4, false, true);
    EXPECT_EQ(f.state.bandSelection, (1u << 9) | (1u << 4));
    EXPECT_FALSE(f.state.inspectorShown);  // another primary band clears the hover

    f.state.inspectorShown = true;
    f.effects.audition = true;
    const int stops = f.effects.auditionStops;
    // All active bands are selected: 2, 4 and 9. The primary 4 is kept because it is among them.
    // The inspector is hidden and the running audition is stopped once.
    m.selectActiveBands();
    EXPECT_EQ(f.state.bandSelection, (1u << 2) | (1u << 4) | (1u << 9));
    EXPECT_EQ(f.state.selectedBand, 4);
    EXPECT_FALSE(f.state.inspectorShown);
    EXPECT_EQ(f.effects.auditionStops, stops + 1);

    // Clearing the hover does something only while the inspector is up or a band is auditioned.
    f.effects.audition = false;
    const int clears = f.effects.hoverClears, repaints = f.effects.repaints;
    m.clearHover();
    EXPECT_EQ(f.effects.hoverClears, clears);
    EXPECT_EQ(f.effects.repaints, repaints);
    // With the inspector hidden and no audition, clearHover does nothing. A frozen inspector is
    // enough to make it act: it unfreezes, clears the hover and stops audition.
    f.state.inspectorFrozen = true;
    m.clearHover();
    EXPECT_FALSE(f.state.inspectorFrozen);
    EXPECT_EQ(f.effects.hoverClears, clears + 1);
    EXPECT_EQ(f.effects.auditionStops, stops + 2);

    m.selectBand(23, false, false);  // inactive but existing: selectable
    // A band counts as existing when its Frequency parameter exists, even if it is disabled. Band
    // 22 without one is refused and the selection stays at 23.
    EXPECT_EQ(f.state.selectedBand, 23);
    f.host.missing.insert(eqBandParam(22, kSlotFrequency));
    m.selectBand(22, false, false);  // no Frequency: no band
    EXPECT_EQ(f.state.selectedBand, 23);
    m.selectActiveBands();
    // When the primary band is not active, selectActiveBands falls back to the lowest active band.
    EXPECT_EQ(f.state.selectedBand, 2);  // the primary was not active: the lowest band
}

// Notes use MIDI numbering, with 69 at 440 Hz and C4 as 60. Both 20 Hz and 0 Hz give 16, the
// lowest note at or above 20 Hz (about 20.6 Hz), so lower input is held there.
TEST(EqNoteRuler, NotesNamesAndNyquist) {
    struct Case {
        double hz;
        std::int32_t note;
    };
    for (const Case c : {Case{20.0, 16}, Case{440.0, 69}, Case{20000.0, 135}, Case{261.63, 60}, Case{0.0, 16}})
        EXPECT_EQ(noteForFrequency(c.hz), c.note) << c.hz;
    // The note names mark sharps with ♯ and put the octave number last.
    EXPECT_EQ(noteName(69), u"A4");
    EXPECT_EQ(noteName(60), u"C4");
    EXPECT_EQ(noteName(61), u"C♯4");
    EXPECT_EQ(noteName(16), u"E0");

    EqFixture f;
    f.state.pianoRulerShown = true;
    auto m = f.model();
    const float y = layout::pianoRuler.y + 4;
    const float x440 = static_cast<float>(m.xForFrequency(440.0));
    EXPECT_EQ(m.noteAtPoint({x440, y}), 69);
    const float x21k = static_cast<float>(m.xForFrequency(19000.0));
    EXPECT_EQ(m.noteAtPoint({x21k, y}), noteForFrequency(19000.0));
    // At 32 kHz notes above 16 kHz are hidden.
    f.telemetry.rate = 32000.0;
    // At a 32 kHz rate the ruler stops at 16 kHz: 15 kHz still gives note 130 (about 14.9 kHz),
    // while 19 kHz gives -1. A hidden ruler gives -1 everywhere.
    EXPECT_EQ(m.noteAtPoint({x440, y}), 69);
    EXPECT_EQ(m.noteAtPoint({x21k, y}), -1);
    EXPECT_EQ(m.noteAtPoint({static_cast<float>(m.xForFrequency(15000.0)), y}), 130);
    f.state.pianoRulerShown = false;
    EXPECT_EQ(m.noteAtPoint({x440, y}), -1);

    // A key spans half a semitone either side of its note on the log axis. Note 16's key is
    // clipped to the ruler's left edge.
    const RectF key = m.noteKeyRect(69);
    EXPECT_NEAR(key.x, m.xForFrequency(noteFrequency(68.5)), 1e-3);
    EXPECT_NEAR(key.right(), m.xForFrequency(noteFrequency(69.5)), 1e-3);
    EXPECT_EQ(m.noteKeyRect(16).x, layout::pianoRuler.x);  // clipped at the ruler
}

// bandDragValues moves normalised values by pointer deltas in page units. Frequency moves by
// dx/1118 times the view span; gain moves by dy/350 times twice the display range in dB, over 48
// dB. Fine mode moves one fifth as far.
TEST(EqGraphDrags, BandHandleDragValues) {
    const std::uint32_t f1 = eqBandParam(1, kSlotFrequency), g1 = eqBandParam(1, kSlotGain);
    const std::uint32_t f2 = eqBandParam(2, kSlotFrequency), g2 = eqBandParam(2, kSlotGain);
    struct Case {
        const char* what;
        std::vector<EqDragParameter> parameters;
        bool multi;
        double dx, dy;
        bool fine;
        double viewStart, viewSpan;
        std::int32_t range;
        std::vector<double> want;
    };
    // Example: fine, dx 559 at span 1 moves frequency 0.5/5 = 0.1, from 0.2 to 0.3. dy -175 at ±12
    // is 12 dB, 0.25, and a fifth of that is 0.05. A single band stops at the window start 0.4. A
    // group's shift is cut so no member leaves 0..1: frequency +0.1, gain -0.2.
    const Case cases[] = {
        {"full graph height at +-12 dB is 24 dB", {{f1, 0.5}, {g1, 0.5}}, false, 0, -350, false, 0, 1, 12, {0.5, 1.0}},
        {"down a quarter at +-24 dB", {{f1, 0.5}, {g1, 0.5}}, false, 0, 87.5, false, 0, 1, 24, {0.5, 0.25}},
        {"right 1118 units of a half window", {{f1, 0.2}, {g1, 0.5}}, false, 559, 0, false, 0.1, 0.5, 12, {0.45, 0.5}},
        {"fine moves a fifth", {{f1, 0.2}, {g1, 0.5}}, false, 559, -175, true, 0, 1, 12, {0.3, 0.55}},
        {"one band stops at the window's edge", {{f1, 0.5}}, false, -1118, 0, false, 0.4, 0.2, 12, {0.4}},
        {"a group stops as a whole", {{f1, 0.9}, {g1, 0.5}, {f2, 0.6}, {g2, 0.2}}, true, 559, 350, false, 0, 1, 12,
         {1.0, 0.3, 0.7, 0.0}},
        {"a group moves rigidly left", {{f1, 0.15}, {f2, 0.6}}, true, -559, 0, false, 0.1, 1, 12, {0.0, 0.45}},
    };
    // The outputs are filled with -1 first, so any value bandDragValues leaves unwritten fails the
    // comparison.
    for (const Case& c : cases) {
        std::vector<double> out(c.parameters.size(), -1.0);
        bandDragValues(c.parameters, c.multi, c.dx, c.dy, c.fine, c.viewStart, c.viewSpan, c.range, out);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-12) << c.what << " #" << i;
    }
}

// widthDragValue turns dx into a change of the half bandwidth w in ln frequency; side is +1 for
// the right handle and -1 for the left. Q then comes from 0.5/sinh(w) and is stored normalised.
TEST(EqGraphDrags, WidthHandleDragFollowsThePointerOnTheLogAxis) {
    const std::uint32_t q = eqBandParam(3, kSlotQ);
    const double s = params::toNormalized(q, 2.0);
    // No movement gives back the start value unchanged.
    EXPECT_EQ(widthDragValue(s, q, 0.0, 1.0, 1.0), s);
    // Dragging the right handle right by 1118 units of a one-octave view widens by one octave's ln.
    const double w0 = std::asinh(0.25);
    const double want = params::toNormalized(q, 0.5 / std::sinh(w0 + std::log(2.0)));
    // 1118 units across a one-octave view is ln 2. w goes from 0.2475 to 0.9406 and sinh(w) to
    // about 1.086, so Q drops from 2 to about 0.46.
    EXPECT_NEAR(widthDragValue(s, q, 1118.0, +1.0, layout::octaveSpan), want, 1e-9);
    // The left handle dragged left widens the same way; dragged right it narrows (Q grows).
    EXPECT_NEAR(widthDragValue(s, q, -1118.0, -1.0, layout::octaveSpan), want, 1e-9);
    // Dragging the left handle right shrinks w, which raises Q. The normalised value rises above
    // the start.
    EXPECT_GT(widthDragValue(s, q, 50.0, -1.0, 1.0), s);
    // Far past the centre the half bandwidth stops at 0.0001: the largest Q.
    EXPECT_EQ(widthDragValue(s, q, -5000.0, 1.0, 1.0), 1.0);

    // The parameters: the active selection plus the primary band.
    EqFixture f;
    // Band 3 is the primary and comes first. Band 8 follows from the selection. Band 12 is dropped
    // because it is not active.
    putBand(f.host, 3, 500.0, 0.0, kEqShapeBell, 2.0);
    putBand(f.host, 8, 900.0, 0.0);
    f.state.selectedBand = 3;
    f.state.bandSelection = (1u << 8) | (1u << 12);  // 12 is inactive
    const auto parameters = f.model().widthDragParameters();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].id, q);
    EXPECT_NEAR(parameters[0].start, s, 1e-12);
    EXPECT_EQ(parameters[1].id, eqBandParam(8, kSlotQ));
}

TEST(EqGraphDrags, BandDragParametersAndMarquee) {
    EqFixture f;
    putBand(f.host, 1, 100.0, 0.0, kEqShapeLowCut);
    putBand(f.host, 4, 1000.0, 6.0);
    putBand(f.host, 7, 5000.0, -6.0);
    f.state.bandSelection = (1u << 1) | (1u << 4);
    f.state.selectedBand = 4;
    auto m = f.model();
    auto ids = [](const std::vector<EqDragParameter>& list) {
        std::vector<std::uint32_t> out;
        for (const auto& p : list) out.push_back(p.id);
        return out;
    };
    // The selection moves together (a cut has no gain to drag); a band outside it moves alone.
    EXPECT_EQ(ids(m.bandDragParameters(4, false)),
              (std::vector<std::uint32_t>{eqBandParam(1, kSlotFrequency), eqBandParam(4, kSlotFrequency),
                                          eqBandParam(4, kSlotGain)}));
    // A band outside the selection drags alone. Inside it, every selected band drags, except that
    // band 1, a low cut, gives only its frequency.
    EXPECT_EQ(ids(m.bandDragParameters(7, false)),
              (std::vector<std::uint32_t>{eqBandParam(7, kSlotFrequency), eqBandParam(7, kSlotGain)}));
    // With the audition hold set, only band 4's frequency and gain are dragged.
    EXPECT_EQ(ids(m.bandDragParameters(4, true)).size(), 2u);  // an audition hold drags the held band only

    // Marquee around bands 4 and 7 only.
    const PointF h4 = m.bandHandlePosition(4), h7 = m.bandHandlePosition(7);
    // The box reaches 5 units beyond handles 4 and 7 and starts right of band 1 at 100 Hz. It
    // therefore covers only 4 and 7.
    const PointF start{h4.x - 5, std::min(h4.y, h7.y) - 5};
    const PointF end{h7.x + 5, std::max(h4.y, h7.y) + 5};
    // The last argument chooses whether the earlier mask (here band 1) is kept alongside the
    // marquee's bands or replaced by them.
    EXPECT_EQ(m.marqueeSelection(start, end, 1u << 1, false), (1u << 4) | (1u << 7));
    EXPECT_EQ(m.marqueeSelection(start, end, 1u << 1, true), (1u << 1) | (1u << 4) | (1u << 7));
    // A drag of 2.5 units each way gives nullopt, so it counts as no marquee at all.
    EXPECT_EQ(m.marqueeSelection(start, {start.x + 2.5f, start.y - 2.5f}, 0, false), std::nullopt);
    // The right/bottom edge excludes a handle exactly on it; the corner is clamped into the graph.
    EXPECT_EQ(m.marqueeSelection(start, {h7.x, end.y}, 0, false), 1u << 4);
    // A corner far outside the graph is clamped into it, so the box from the top-left corner takes
    // in all three bands.
    EXPECT_EQ(m.marqueeSelection({G.x + 1, G.y + 1}, {5000, 5000}, 0, false), (1u << 1) | (1u << 4) | (1u << 7));
    // Applying it: the selection follows, the primary stays when selected.
    m.setBandSelection(*m.marqueeSelection(start, end, 0, false), -1);
    // With -1 as the second argument the primary 4 stays because it is still selected.
    EXPECT_EQ(f.state.selectedBand, 4);
    EXPECT_EQ(f.state.bandSelection, (1u << 4) | (1u << 7));
}

// publish fills out with the model's flags and puts the inspector controls into storage.
// out.inspectorControls is expected to be the same size as storage.
TEST(EqPublish, ControlStateCarriesTheModel) {
    EqFixture f;
    putBand(f.host, 5, 700.0, 2.0, kEqShapeNotch);
    f.telemetry.channels = 2;
    f.state.selectedBand = 5;
    f.state.inspectorShown = true;
    f.state.viewStart = 0.3;
    f.state.viewSpan = 0.5;
    ControlState out;
    std::vector<Control> storage;
    f.model().publish(out, storage);
    EXPECT_EQ(out.selectedBand, 5);
    EXPECT_TRUE(out.frequencyViewZoomed);
    EXPECT_TRUE(out.canAuditionSelectedBand);
    EXPECT_FALSE(out.freeBandExists);  // the fake host has no free band
    // Bit b of bandDynamicsUnavailable flags band b. Band 5 is a notch, and band 6 was never
    // switched on.
    EXPECT_TRUE((out.bandDynamicsUnavailable >> 5) & 1u);   // a notch
    EXPECT_TRUE((out.bandDynamicsUnavailable >> 6) & 1u);   // off
    EXPECT_EQ(out.inspectorControls.size(), storage.size());
    ASSERT_FALSE(storage.empty());
    EXPECT_EQ(storage.front().label, u"Frequency");
    EXPECT_EQ(storage.back().label, u"Steepness");
    // For slot 3 the id is 256 + 16·band + slot, 339 for band 5. Slot 20 comes from a block at 736
    // indexed by band alone, so 741. With no selection the result is -1.
    EXPECT_EQ(f.model().selectedBandParameterId(3), 256 + 16 * 5 + 3);
    EXPECT_EQ(f.model().selectedBandParameterId(20), 736 + 5);
    f.state.selectedBand = -1;
    EXPECT_EQ(f.model().selectedBandParameterId(3), -1);
}

// By the calls below, the second argument is Ctrl and the fourth means a value entry is open. A
// shortcut is refused while an entry is open, an overlay is up, or another page is shown.
TEST(EqShortcuts, OnlyOnTheEqPageWithoutOverlayOrValueEntry) {
    EqFixture f;
    putBand(f.host, 2, 500.0, 1.0);
    putBand(f.host, 7, 900.0, 1.0);
    auto m = f.model();
    EXPECT_FALSE(m.handleShortcut('A', true, false, true));  // a value entry is open
    f.context.overlay = OverlayMode::Advanced;
    EXPECT_FALSE(m.handleShortcut('A', true, false, false));
    f.context.overlay = OverlayMode::None;
    f.context.page = PageKind::Glue;
    EXPECT_FALSE(m.handleShortcut('A', true, false, false));
    EXPECT_EQ(f.state.bandSelection, 0u);
    f.context.page = PageKind::Eq;
    // Ctrl+A selects every active band, here 2 and 7. It changed nothing while refused above.
    EXPECT_TRUE(m.handleShortcut('A', true, false, false));
    EXPECT_EQ(f.state.bandSelection, (1u << 2) | (1u << 7));
    EXPECT_FALSE(m.handleShortcut('B', true, false, false));
    EXPECT_FALSE(m.handleShortcut('A', false, false, false));  // A without Ctrl is no EQ shortcut
    // K and G switch the tool mode without Ctrl: sketch and smart placement.
    EXPECT_TRUE(m.handleShortcut('K', false, false, false));
    EXPECT_EQ(f.state.eqToolMode, kEqToolSketch);
    EXPECT_TRUE(m.handleShortcut('G', false, false, false));
    EXPECT_EQ(f.state.eqToolMode, kEqToolSmartPlacement);
    // Ctrl+Z is reported as handled even with no history step. With no step, no tick runs.
    EXPECT_TRUE(m.handleShortcut('Z', true, false, false));  // taken; without a history step nothing runs
    EXPECT_EQ(f.effects.ticks, 0);
}
