// The Multiband and Clip pages under the pointer, headless: every control
// and graph handle of the two pages, pressed and dragged where the frame
// draws it, and exactly the edits it sends to the Host (one gesture each,
// the values its mapping gives).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using MbLog = std::vector<std::string>;

class TavroMultibandClipInput : public testing::HeadlessEditorTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openEditor()); }
    // The window-space centre of the first control of `kind` (and `parameter` unless 0, `argument` unless -1).
    vp::PointF centreOf(ControlKind kind, std::uint32_t parameter, std::int32_t argument = -1) {
        return centreOfControl(
            [&](const Control& c) {
                return c.kind == kind && (parameter == 0 || c.parameterId == parameter) && (argument < 0 || c.argument == argument);
            },
            "no control of kind " + std::to_string(static_cast<int>(kind)) + " for " + std::to_string(parameter));
    }
    // Press at `from`, move to `to`, release there: what the Host was sent.
    MbLog drag(vp::PointF from, vp::PointF to) {
        host.log.clear();
        dragPointer(from, to);
        return host.log;
    }
    MbLog click(vp::PointF at) { return drag(at, at); }
    // The ids a log edits, in order, without repeats of one gesture's moves.
    static MbLog gestureIds(const MbLog& log) {
        MbLog out;
        for (const std::string& line : log) {
            if (line.rfind("perform", 0) == 0) continue;
            out.push_back(line);
        }
        return out;
    }
    static vp::PointF windowOfPage(float x, float y) { return testing::windowPointOfPage({x, y}); }
};

std::string mbId(std::uint32_t id) { return std::to_string(id); }

// ---- Multiband ------------------------------------------------------------------------------

TEST_F(TavroMultibandClipInput, BandTilesSelectWhichBandTheSideControlsAndLanesEdit) {
    show(PageKind::Multiband);
    for (std::int32_t band : {2, 0, 1}) {
        SCOPED_TRACE(band);
        EXPECT_EQ(click(centreOf(ControlKind::selectMultibandBand, 0, band)), MbLog{});  // a selection, no edit
        ASSERT_EQ(editor->state().selectedMultibandBand, band);
        const std::uint32_t base = 880 + 8 * static_cast<std::uint32_t>(band);
        // Each side: the Threshold and Ratio knobs (right or up, 192 units for the range) ...
        for (std::uint32_t side = 0; side < 2; ++side) {
            for (std::uint32_t id : {base + 3 * side + 1, base + 3 * side + 2}) {
                host.values[id] = 0.25;
                const vp::PointF p = centreOf(ControlKind::knob, id);
                EXPECT_EQ(gestureIds(drag(p, {p.x + 48, p.y})), (MbLog{"begin " + mbId(id), "end " + mbId(id)}));
                EXPECT_NEAR(host.values[id], 0.5, 1e-9);
            }
            // ... and the lane's threshold handle: beside it the value jumps to the pointer,
            const std::uint32_t threshold = base + 3 * side + 1;
            const RectF lane = side == 0 ? layout::multibandBelowLane : layout::multibandAboveLane;
            host.values[threshold] = 0.5;
            const vp::PointF beside = windowOfPage(lane.x + 0.2f * lane.width, lane.y + 20);
            EXPECT_EQ(gestureIds(drag(beside, beside)), (MbLog{"begin " + mbId(threshold), "end " + mbId(threshold)}));
            EXPECT_NEAR(host.values[threshold], 0.2, 1e-5);
            // on it the value moves by the pointer's travel over the lane's width.
            const vp::PointF on = windowOfPage(lane.x + 0.2f * lane.width + 6, lane.y + 20);
            const vp::PointF moved{on.x + 0.3f * lane.width * layout::pageScaleX, on.y + 9};
            drag(on, moved);
            EXPECT_NEAR(host.values[threshold], 0.5, 1e-5);
        }
    }
}

TEST_F(TavroMultibandClipInput, LaneHandlesNeedAnActiveSideAndStayInTheirLane) {
    show(PageKind::Multiband);
    const RectF below = layout::multibandBelowLane;
    // Below mode Off: its threshold is not applicable, the lane takes no press.
    host.setPlain(880, 0);
    const vp::PointF p = windowOfPage(below.x + 100, below.y + 20);
    EXPECT_EQ(click(p), MbLog{});
    // Above the lane's top edge and below the Above lane's bottom: nothing either.
    host.setPlain(880, 1);
    EXPECT_EQ(click(windowOfPage(below.x + 100, below.y - 1)), MbLog{});
    EXPECT_EQ(click(windowOfPage(below.x + 100, layout::multibandAboveLane.bottom() + 1)), MbLog{});
    EXPECT_EQ(gestureIds(click(p)), (MbLog{"begin 881", "end 881"}));
    // A drag past the lane's ends clamps to the threshold's range.
    drag(windowOfPage(below.x + 100, below.y + 20), windowOfPage(below.x - 300, below.y + 20));
    EXPECT_DOUBLE_EQ(host.values[881], 0.0);
}

TEST_F(TavroMultibandClipInput, ModeMenusAmountAndLoadOtt) {
    show(PageKind::Multiband);
    ASSERT_EQ(click(centreOf(ControlKind::selectMultibandBand, 0, 1)), MbLog{});
    int answer = 0;
    std::vector<std::string> items;
    system.menuResponder = [&](const vp::Menu& m, vp::Window&) {
        items.clear();
        for (const auto& item : m.items) items.push_back(item.text);
        return answer;
    };
    struct Case { const char* what; std::uint32_t id; int answer; double plain; };
    for (const Case c : {Case{"Below mode: Expand", 888, 3, 2}, {"Below mode: Off", 888, 1, 0},
                         {"Above mode: Expand", 891, 3, 2}, {"Above mode: Compress", 891, 2, 1}}) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        const MbLog log = click(centreOf(ControlKind::multibandModeMenu, c.id));
        EXPECT_EQ(items, (std::vector<std::string>{"Off", "Compress", "Expand"}));
        EXPECT_EQ(gestureIds(log), (MbLog{"begin " + mbId(c.id), "end " + mbId(c.id)}));
        EXPECT_DOUBLE_EQ(params::toPlain(c.id, host.values[c.id]), c.plain);
    }
    answer = 0;  // dismissed: nothing
    EXPECT_EQ(click(centreOf(ControlKind::multibandModeMenu, 891)), MbLog{});

    // "Amount" in the bottom bar is a knob; "Load OTT" writes the preset.
    host.setPlain(865, 50);
    const vp::PointF amount = centreOf(ControlKind::knob, 865);
    EXPECT_EQ(gestureIds(drag(amount, {amount.x, amount.y - 96})), (MbLog{"begin 865", "end 865"}));
    EXPECT_NEAR(params::toPlain(865, host.values[865]), 100, 1e-9);
    click(centreOf(ControlKind::loadOttPreset, 0));
    EXPECT_DOUBLE_EQ(params::toPlain(865, host.values[865]), 65);
    EXPECT_DOUBLE_EQ(params::toPlain(889, host.values[889]), -42);
    EXPECT_DOUBLE_EQ(params::toPlain(901, host.values[901]), 8);
}

// ---- Clip -----------------------------------------------------------------------------------

TEST_F(TavroMultibandClipInput, ClipKnobsChoiceButtonsAndQualityMenu) {
    show(PageKind::Clip);
    for (std::uint32_t id : {913u, 919u}) {  // "Drive", "Output trim"
        host.values[id] = 0.5;
        const vp::PointF p = centreOf(ControlKind::knob, id);
        EXPECT_EQ(gestureIds(drag(p, {p.x - 48, p.y})), (MbLog{"begin " + mbId(id), "end " + mbId(id)}));
        EXPECT_NEAR(host.values[id], 0.25, 1e-9);
    }
    // "Hard" / "Rounded" set Clip Shape; the one already set sends nothing.
    host.setPlain(915, 0);
    EXPECT_EQ(click(centreOf(ControlKind::choiceButton, 915, 0)), MbLog{});
    EXPECT_EQ(click(centreOf(ControlKind::choiceButton, 915, 1)), (MbLog{"begin 915", "perform 915 1", "end 915"}));
    EXPECT_EQ(click(centreOf(ControlKind::choiceButton, 915, 0)), (MbLog{"begin 915", "perform 915 0", "end 915"}));
    // "Quality": Direct / 4x.
    system.menuResponder = [](const vp::Menu&, vp::Window&) { return 2; };
    EXPECT_EQ(click(centreOf(ControlKind::clipQualityMenu, 917)), (MbLog{"begin 917", "perform 917 1", "end 917"}));
}

TEST_F(TavroMultibandClipInput, TheThresholdBoxSitsBesideTheOperatingPointAndDrags) {
    show(PageKind::Clip);
    struct Case { const char* what; double threshold, drive, trim; bool left, below; };
    for (const Case c : {Case{"right and above", -12, 0, 0, false, false}, {"left: near the right edge", -20, 0, -24, true, false},
                         {"below: near the top", 0, 36, 0, false, true}}) {
        SCOPED_TRACE(c.what);
        host.setPlain(914, c.threshold);
        host.setPlain(913, c.drive);
        host.setPlain(918, c.trim);
        system.advance(40);  // the tick publishes the point the list places the box by
        const vp::PointF point = editor->clipOperatingPoint();
        const RectF box = editor->model().clipThresholdKnobRect();
        EXPECT_FLOAT_EQ(box.x, c.left ? point.x - 142 : point.x + 18);
        EXPECT_FLOAT_EQ(box.y, c.below ? point.y + 15 : point.y - 56);
        // The box is a knob for Clip Threshold: 96 units right is half the range.
        host.values[914] = 0.25;
        const vp::PointF p = centreOf(ControlKind::knob, 914);
        EXPECT_EQ(gestureIds(drag(p, {p.x + 96, p.y})), (MbLog{"begin 914", "end 914"}));
        EXPECT_NEAR(host.values[914], 0.75, 1e-9);
    }
}

TEST_F(TavroMultibandClipInput, TheOperatingPointDotFollowsThePointerOnTheGraphScale) {
    show(PageKind::Clip);
    host.setPlain(914, -20);
    host.setPlain(913, 6);
    system.advance(40);
    const vp::PointF dot = editor->clipOperatingPoint();
    EXPECT_FLOAT_EQ(dot.x, clipGraphX(-26));
    EXPECT_FLOAT_EQ(dot.y, clipGraphY(-20));
    // Dragged 30 page units up (11.2 dB on the graph) from 10 units off its centre.
    const vp::PointF from = windowOfPage(dot.x + 11, dot.y + 9);
    const vp::PointF to{from.x + 40, from.y - 30 * layout::pageScaleY};
    const MbLog log = drag(from, to);
    EXPECT_EQ(gestureIds(log), (MbLog{"begin 914", "end 914"}));
    EXPECT_NEAR(params::toPlain(914, host.values[914]), -20 + 30.0 * 96 / 257, 1e-3);
    // The marker moved with it: the operating point's y is the pointer's again.
    system.advance(40);
    EXPECT_NEAR(editor->clipOperatingPoint().y, dot.y - 30, 1e-3);
    // Off the dot (13 units aside), the graph takes no press.
    EXPECT_EQ(click(windowOfPage(editor->clipOperatingPoint().x + 13, editor->clipOperatingPoint().y)), MbLog{});
    // Without Clip Threshold the dot is gone.
    host.missing.insert(914);
    system.advance(40);
    EXPECT_EQ(click(windowOfPage(dot.x, dot.y)), MbLog{});
}

TEST_F(TavroMultibandClipInput, StageSwitchAndAdvancedRowKnobs) {
    struct Case { PageKind page; std::uint32_t enable; std::vector<std::uint32_t> row; };
    for (const Case& c : {Case{PageKind::Multiband, 864, {866, 867, 868, 869}}, Case{PageKind::Clip, 912, {918, 916}}}) {
        SCOPED_TRACE(static_cast<int>(c.page));
        show(c.page);
        // The bar's stage switch turns the stage on and keeps it in the rack.
        host.setPlain(c.enable, 0);
        const MbLog on = click(centreOf(ControlKind::toggleParameter, c.enable));
        EXPECT_EQ(on, (MbLog{"begin " + mbId(c.enable), "perform " + mbId(c.enable) + " 1", "end " + mbId(c.enable),
                             "inRack " + mbId(c.enable) + " 1"}));
        // The advanced row: one knob per setting, in order, each a knob drag.
        click({layout::advancedTab.x + 10, 30});
        ASSERT_EQ(editor->overlay(), OverlayMode::Advanced);
        std::vector<std::uint32_t> row;
        for (const Control& k : editor->currentControls())
            if (k.kind == ControlKind::knob) row.push_back(k.parameterId);
        EXPECT_EQ(row, c.row);
        for (std::uint32_t id : c.row) {
            host.values[id] = 0.5;
            const vp::PointF p = centreOf(ControlKind::knob, id);
            EXPECT_EQ(gestureIds(drag(p, {p.x + 48, p.y})), (MbLog{"begin " + mbId(id), "end " + mbId(id)}));
            EXPECT_NEAR(host.values[id], 0.75, 1e-6) << id;  // float window points
        }
        click({layout::advancedTab.x + 10, 30});
        ASSERT_EQ(editor->overlay(), OverlayMode::None);
    }
}

TEST_F(TavroMultibandClipInput, EscRevertsAGraphHandleDragAndTheReleaseSendsNothingMore) {
    struct Case { const char* what; PageKind page; std::uint32_t id; };
    for (const Case c : {Case{"Below lane", PageKind::Multiband, 881}, {"Above lane", PageKind::Multiband, 884},
                         {"clip dot", PageKind::Clip, 914}}) {
        SCOPED_TRACE(c.what);
        show(c.page);
        host.setPlain(c.id, -20);
        const double start = host.values[c.id];
        system.advance(40);
        vp::PointF from;
        if (c.page == PageKind::Clip) {
            from = windowOfPage(editor->clipOperatingPoint().x, editor->clipOperatingPoint().y);
        } else {
            const RectF lane = c.id == 881 ? layout::multibandBelowLane : layout::multibandAboveLane;
            from = windowOfPage(lane.x + static_cast<float>(start) * lane.width, lane.y + 20);
        }
        system.manualClock().advanceMs(600);
        host.log.clear();
        system.pointerDown(*window, from.x, from.y);
        system.pointerMove(*window, from.x + 60, from.y - 40);
        ASSERT_NE(host.values[c.id], start);
        host.log.clear();
        system.keyDown(*window, vp::Key::Escape);
        char revert[64];
        std::snprintf(revert, sizeof revert, "perform %u %g", c.id, start);
        EXPECT_EQ(host.log, (MbLog{revert, "end " + mbId(c.id)}));
        host.log.clear();
        system.pointerUp(*window, from.x + 60, from.y - 40);
        EXPECT_EQ(host.log, MbLog{});
        EXPECT_EQ(host.values[c.id], start);
    }
}

}  // namespace
}  // namespace tavro::ui
