// The design surface's rectangles and the two rectangle functions, as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "tavro/editor/layout.h"

namespace tavro::ui {
namespace {

// Pairs a layout rectangle with the values it must equal; the name is streamed into each failure
// so the failing table row can be identified.
struct NamedRect {
    const char* name;
    RectF actual;
    RectF expected;
};

// Each field is compared with EXPECT_FLOAT_EQ, which allows a few units in the last place, so
// rectangles built with float arithmetic still match the table's round numbers.
void expectRect(const RectF& actual, const RectF& expected, const char* what) {
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.width, expected.width) << what;
    EXPECT_FLOAT_EQ(actual.height, expected.height) << what;
}

TEST(EditorLayout, DerivedRectanglesFollowTheirSources) {
    using namespace layout;
    // The rows are fixed numbers. Moving a source rectangle in the layout shifts the rectangles
    // built from it, so these rows must then be updated with it.
    const NamedRect cases[] = {
        {"pageSpace", pageSpace, {1, 96, 1118, 412}},
        {"outputMeter", outputMeter, {1043, 62, 76, 573}},
        {"deHumHarmonicStrip", deHumHarmonicStrip, {74, 248, 978, 39}},
        {"eqGraph", eqGraph, {1, 120, 1118, 350}},
        {"pianoRuler", pianoRuler, {3, 473, 1114, 16}},
        {"eqAxisStrip", eqAxisStrip, {1, 478, 1118, 19}},
        {"ceilingBarHit", ceilingBarHit, {37, 242, 736, 56}},
        {"referenceWaveform", referenceWaveform, {48, 286, 1024, 136}},
    };
    // EXPECT rather than ASSERT is used, so every row is checked even after one fails.
    for (const auto& c : cases) expectRect(c.actual, c.expected, c.name);
}

TEST(EditorLayout, ScaleFactorsMapPageSpaceOntoThePageArea) {
    EXPECT_NEAR(layout::pageScaleX, 0.9320215, 1e-6);
    EXPECT_NEAR(layout::pageScaleY, 1.3907767, 1e-6);
    // One octave as a share of a span covering a factor of 1000.
    EXPECT_NEAR(layout::octaveSpan, std::log(2.0) / std::log(1000.0), 1e-15);
    // pageSpace lands on {1, 62} .. the output meter's left edge and the bottom bar.
    Control page;
    page.bounds = layout::pageSpace;
    page.pageSpace = true;
    const RectF shown = controlDisplayRect(page, false);
    expectRect(shown, {1, 62, 1042, 573}, "page space on screen");
    // 1 + 1042 = 1043 is the meter's x, and 62 + 573 = 635 is the bar's y, so the scaled page
    // fills the gap between them exactly.
    EXPECT_FLOAT_EQ(shown.right(), layout::outputMeter.x);
    EXPECT_FLOAT_EQ(shown.bottom(), layout::bottomBar.y);
}

TEST(EditorLayout, DisplayRectByControlSpaceAndOverlay) {
    // The bounds sit 100 units right of and below pageSpace's origin (1, 96). Page-space controls
    // map to (1 + 100·sx, 62 + 100·sy) and scale both sizes. A window control with the overlay
    // open scales only x and width, keeping y 196 and height 20. Closed, it is left as is.
    const RectF b{101, 196, 50, 20};
    struct Case {
        bool pageSpace;
        bool overlayOpen;
        RectF expected;
    } cases[] = {
        {true, false, {1 + 100 * layout::pageScaleX, 62 + 100 * layout::pageScaleY, 50 * layout::pageScaleX,
                       20 * layout::pageScaleY}},
        {true, true, {1 + 100 * layout::pageScaleX, 62 + 100 * layout::pageScaleY, 50 * layout::pageScaleX,
                      20 * layout::pageScaleY}},
        {false, true, {1 + 100 * layout::pageScaleX, 196, 50 * layout::pageScaleX, 20}},
        {false, false, b},
    };
    for (const auto& c : cases) {
        Control control;
        control.bounds = b;
        control.pageSpace = c.pageSpace;
        expectRect(controlDisplayRect(control, c.overlayOpen), c.expected,
                   c.pageSpace ? (c.overlayOpen ? "page, overlay" : "page") : (c.overlayOpen ? "overlay" : "window"));
    }
}

TEST(EditorLayout, ValueBoxByStyleAndParameter) {
    // An open inspector overrides style. Style 0 chooses by parameter id and page-space flag. In
    // the last row, x 167 + 224 gives a right edge of 391, and y is 200 + 80·0.54 − 2 = 241.2.
    const RectF b{100, 200, 300, 80};
    struct Case {
        const char* what;
        std::uint32_t style;
        std::uint32_t parameter;
        bool pageSpace;
        bool inspector;
        RectF expected;
    } cases[] = {
        {"inspector wins over style", 1, 977, true, true, {108, 214, 284, 64}},
        {"style 1", 1, 962, true, false, {288, 209, 102, 31}},
        {"style 3", 3, 0, false, false, b},
        {"style 5", 5, 914, true, false, {109, 218, 282, 25}},
        {"style 4", 4, 913, true, false, {110, 235, 280, 31}},
        {"style 6", 6, 769, true, false, {195, 233, 195, 30}},
        {"style 2 width", 2, 950, true, false, {106, 239, 288, 31}},
        {"style 2 balance", 2, 945, true, false, {106, 239, 288, 31}},
        {"style 2 other", 2, 930, true, false, {105, 226.5f, 132, 27}},
        {"noise amount", 0, 977, true, false, {226, 240, 165, 31}},
        {"smooth threshold", 0, 785, true, false, {226, 240, 165, 31}},
        {"smooth max cut", 0, 786, true, false, {226, 240, 165, 31}},
        {"transient attack on the page", 0, 849, true, false, {106, 253, 288, 25}},
        {"transient sustain on the page", 0, 850, true, false, {106, 253, 288, 25}},
        {"transient attack off the page", 0, 849, false, false, {167, 200 + 80 * 0.54f - 2, 224, 31}},
        {"any other", 0, 17, false, false, {167, 200 + 80 * 0.54f - 2, 224, 31}},
    };
    for (const auto& c : cases) {
        Control control;
        control.bounds = b;
        control.parameterId = c.parameter;
        control.pageSpace = c.pageSpace;
        control.inspector = c.inspector;
        control.style = c.style;
        expectRect(controlValueRect(control), c.expected, c.what);
    }
}

TEST(EditorLayout, WideValueBoxesAreTheRowKnobsAndSmooth) {
    const std::uint32_t wide[] = {769, 770, 785, 786, 801, 802, 806, 807, 820, 835, 837};
    int count = 0;
    // Scanning every id below 1100 and counting 11 proves that no id outside the list has a wide
    // box.
    for (std::uint32_t id = 0; id < 1100; ++id) count += hasWideValueBox(id) ? 1 : 0;
    EXPECT_EQ(count, 11);
    for (auto id : wide) EXPECT_TRUE(hasWideValueBox(id)) << id;
}

TEST(EditorLayout, StageTableFindsKindsFromEnableIds) {
    // Each enable id must map back to its own stage index. Ids that are not enable ids, such as 0
    // and 944, give −1.
    for (std::int32_t k = 0; k < kStagePageCount; ++k)
        EXPECT_EQ(stageKindOfEnableId(kStageEnableIds[static_cast<std::size_t>(k)]), k);
    EXPECT_EQ(stageKindOfEnableId(0), -1);
    EXPECT_EQ(stageKindOfEnableId(944), -1);
    EXPECT_EQ(kStageNames[1], u"Noise Reduction");
    EXPECT_EQ(kPageTitles[1], u"Noise");
    EXPECT_EQ(kPageTitles[4], u"Track");
}

}  // namespace
}  // namespace tavro::ui
