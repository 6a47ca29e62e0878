// Pointer input headless: knob drags map travel to values (192 units for
// the range, Shift one fifth, Gate Hysteresis reversed, a 2-unit dead
// zone), graph handles jump to the pointer or move relative to the press,
// a click activates the control still under the pointer, and rack tiles
// select on a click and move on a drag.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/pages/rack_strip_painting.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;


class TavroEditorPointer : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openEditor());
    }
    // The middle of the page control that edits `id`, in window space.
    vp::PointF controlCentre(std::uint32_t id, ControlKind kind) {
        for (const Control& c : editor->currentControls())
            if (c.parameterId == id && c.kind == kind) {
                const RectF r = controlDisplayRect(c, editor->overlay() != OverlayMode::None);
                return {r.x + r.width / 2, r.y + r.height / 2};
            }
        ADD_FAILURE() << "no control for " << id;
        return {};
    }
    void activateControlPage(PageKind page) {
        editor->showStage(page, false);
        ASSERT_EQ(editor->page(), page);
    }
    std::size_t performs() const {
        std::size_t n = 0;
        for (const std::string& s : host.log) n += s.rfind("perform", 0) == 0;
        return n;
    }

};

TEST_F(TavroEditorPointer, KnobDragsMapTravelToValues) {
    struct Case {
        const char* what;
        std::uint32_t id;
        float dx, dy;
        bool shift;
        double delta;  // expected change of the normalized value
    };
    const Case cases[] = {
        {"96 right: half the range", 818, 96, 0, false, 0.5},
        {"48 up: a quarter", 818, 0, -48, false, 0.25},
        {"96 right and 96 up: the whole range", 818, 96, -96, false, 1.0},
        {"Shift: a fifth as far", 818, 96, 0, true, 0.1},
        {"96 left: down by half", 818, -96, 0, false, -0.5},
        {"Gate Hysteresis moves the other way", 824, 48, 0, false, -0.25},
        {"a 2-unit jitter writes nothing", 818, 2, -2, false, 0.0},
    };
    activateControlPage(PageKind::Gate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.values.clear();
        host.values[c.id] = 0.5 - (c.delta > 0.6 ? 0.5 : 0.0);
        const double start = host.values[c.id];
        const vp::PointF p = controlCentre(c.id, ControlKind::knob);
        host.log.clear();
        system.manualClock().advanceMs(600);  // not the second press of a double-click
        system.pointerDown(*window, p.x, p.y);
        ASSERT_TRUE(window->hasCapture());
        vp::Modifiers mods;
        mods.shift = c.shift;
        system.pointerMove(*window, p.x + c.dx / 2, p.y + c.dy / 2, mods);
        system.pointerMove(*window, p.x + c.dx, p.y + c.dy, mods);
        system.pointerUp(*window, p.x + c.dx, p.y + c.dy, vp::MouseButton::Left, mods);
        EXPECT_FALSE(window->hasCapture());
        EXPECT_NEAR(host.values[c.id], std::clamp(start + c.delta, 0.0, 1.0), 1e-9);
        ASSERT_FALSE(host.log.empty());
        EXPECT_EQ(host.log.front(), "begin " + std::to_string(c.id));
        EXPECT_EQ(host.log.back(), "end " + std::to_string(c.id));
        EXPECT_EQ(performs(), c.delta == 0.0 ? 0u : 2u);
    }
}

TEST_F(TavroEditorPointer, GateHandlesJumpToThePointerOrMoveFromThePress) {
    activateControlPage(PageKind::Gate);
    host.setPlain(818, -45);
    host.setPlain(824, 4);
    const float handleX = static_cast<float>((-45.0 + 104) / 104 * 986 + 67);
    // Beside the handle: the threshold jumps to the level under the pointer.
    const float x = 67 + 986 * 0.75f;  // -26 dB
    vp::PointF p = testing::windowPointOfPage({x, 175});
    system.pointerDown(*window, p.x, p.y);
    EXPECT_NEAR(params::toPlain(818, host.values[818]), -26, 1e-3);
    system.pointerUp(*window, p.x, p.y);
    // On the handle: it moves by the pointer's travel.
    host.setPlain(818, -45);
    p = testing::windowPointOfPage({handleX + 3, 175});
    system.pointerDown(*window, p.x, p.y);
    EXPECT_NEAR(params::toPlain(818, host.values[818]), -45, 1e-3);  // the press alone writes nothing
    const vp::PointF moved = testing::windowPointOfPage({handleX + 3 + 98.6f, 175});
    system.pointerMove(*window, moved.x, moved.y);
    system.pointerUp(*window, moved.x, moved.y);
    EXPECT_NEAR(params::toPlain(818, host.values[818]), -34.6, 0.05);
}

TEST_F(TavroEditorPointer, AClickActivatesTheControlStillUnderThePointer) {
    activateControlPage(PageKind::Gate);
    const vp::PointF p = controlCentre(817, ControlKind::choiceButton);
    host.setPlain(817, 1);
    host.log.clear();
    system.click(*window, p.x, p.y);
    EXPECT_EQ(host.log, (Log{"begin 817", "perform 817 0", "end 817"}));
    // Pressed here, released elsewhere: nothing.
    host.setPlain(817, 1);
    host.log.clear();
    system.pointerDown(*window, p.x, p.y);
    system.pointerUp(*window, p.x, p.y + 200);
    EXPECT_EQ(host.log, Log{});
}

TEST_F(TavroEditorPointer, RackTilesSelectOnAClickAndMoveOnADrag) {
    host.rackConnected = true;
    host.rack = {{1, 20, 1, 0, 0}, {2, 816, 1, 0, 0}, {3, 800, 1, 0, 0}};
    editor->setOverlayMode(OverlayMode::Rack);
    std::vector<Control> tiles;
    for (const Control& c : editor->currentControls())
        if (c.kind == ControlKind::selectModule && c.nodeId != 0) tiles.push_back(c);
    ASSERT_EQ(tiles.size(), 3u);
    auto centre = [](const Control& c) {
        const RectF r = controlDisplayRect(c, true);
        return vp::PointF{r.x + r.width / 2, r.y + r.height / 2};
    };
    // A click (under 5 units of movement) selects the module.
    vp::PointF p = centre(tiles[1]);
    host.log.clear();
    system.pointerDown(*window, p.x, p.y);
    EXPECT_TRUE(editor->rackDrag().held);
    system.pointerMove(*window, p.x + 4, p.y);
    system.pointerUp(*window, p.x + 4, p.y);
    EXPECT_EQ(host.log, (Log{"select 2"}));
    EXPECT_EQ(editor->page(), PageKind::Gate);
    // Dragging the first tile right of the third one's centre moves it to the end.
    editor->setOverlayMode(OverlayMode::Rack);
    p = centre(tiles[0]);
    const vp::PointF last = centre(tiles[2]);
    host.log.clear();
    system.pointerMove(*window, p.x, p.y);  // hovered first, as a user reaches the tile
    system.pointerDown(*window, p.x, p.y);
    system.pointerMove(*window, last.x + 30, last.y);
    system.pointerUp(*window, last.x + 30, last.y);
    EXPECT_EQ(host.log, (Log{"move 1 0"}));
    EXPECT_FALSE(editor->rackDrag().held);
    // The drop reordered the tiles under the pointer: the hover is the tile there now (the moved one, last),
    // not the one that took the dragged tile's old slot.
    ASSERT_EQ(host.rack.back().nodeId, 1);
    const std::int32_t hovered = editor->hoveredControl();
    ASSERT_GE(hovered, 0);
    EXPECT_EQ(editor->currentControls()[static_cast<std::size_t>(hovered)].nodeId, 1u);
    // Dropping the first tile just before its own successor changes nothing.
    host.rack = {{1, 20, 1, 0, 0}, {2, 816, 1, 0, 0}, {3, 800, 1, 0, 0}};
    host.log.clear();
    system.pointerDown(*window, p.x, p.y);
    system.pointerMove(*window, p.x + 20, p.y);
    system.pointerUp(*window, p.x + 20, p.y);
    EXPECT_EQ(host.log, Log{});
}

TEST_F(TavroEditorPointer, APressOutsideAnOverlayClosesItAndGoesNoFurther) {
    editor->setOverlayMode(OverlayMode::Rack);
    host.log.clear();
    system.click(*window, 600, 300);
    EXPECT_EQ(editor->overlay(), OverlayMode::None);
    EXPECT_EQ(host.log, Log{});
    // The Advanced tab switches the rack to the advanced row.
    editor->setOverlayMode(OverlayMode::Rack);
    system.click(*window, layout::advancedTab.x + 10, 30);
    EXPECT_EQ(editor->overlay(), OverlayMode::Advanced);
}

TEST_F(TavroEditorPointer, TheReferenceScrubSeeksOnReleaseUnlessTheReferenceChanged) {
    PlaybackStatusRecord& p = host.telemetry.playback;
    p.monitor = {true, false, true, true};  // compare on, B is the WAV reference
    p.flags[3] = true;
    p.duration = 10;
    p.referenceRevision = 4;
    system.advance(40);
    activateControlPage(PageKind::Output);
    editor->activateControl(
        [] {
            Control c;
            c.bounds = {1, 1, 10, 10};
            c.kind = ControlKind::selectMeterView;
            c.argument = kMeterCompare;
            return c;
        }(),
        false);
    const auto strip = [](float seconds) { return testing::windowPointOfPage({48 + 1024 * seconds / 10, 354}); };
    host.log.clear();
    vp::PointF a = strip(2.5f), b = strip(5.0f);
    system.pointerDown(*window, a.x, a.y);
    EXPECT_TRUE(editor->referenceScrubActive());
    EXPECT_NEAR(editor->referenceScrubSeconds(), 2.5, 0.01);
    system.pointerMove(*window, b.x, b.y);
    system.pointerUp(*window, b.x, b.y);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].substr(0, 12), "transport 3 ");
    EXPECT_NEAR(std::stod(host.log[0].substr(12)), 5.0, 0.01);
    EXPECT_FALSE(editor->referenceScrubActive());
    // Another reference arrives during the scrub: it ends without a seek.
    system.advance(200);
    system.manualClock().advanceMs(400);  // not the second press of a double-click
    host.log.clear();
    system.pointerDown(*window, a.x, a.y);
    ASSERT_TRUE(editor->referenceScrubActive());
    p.referenceRevision = 5;
    system.advance(40);
    EXPECT_FALSE(editor->referenceScrubActive());
    system.pointerUp(*window, b.x, b.y);
    EXPECT_EQ(host.log, Log{});
}

TEST_F(TavroEditorPointer, TheClipDotGrabsTheThresholdKnob) {
    activateControlPage(PageKind::Clip);
    host.setPlain(914, -18);
    const double start = host.values[914];
    const vp::PointF p = testing::windowPointOfPage(editor->clipOperatingPoint());
    host.log.clear();
    system.pointerDown(*window, p.x, p.y);
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.front(), "begin 914");
    // A graph handle, not a knob drag: the threshold follows the pointer on
    // the graph's dB scale (96 dB over its 257 units of height).
    system.pointerMove(*window, p.x, p.y - 48);
    system.pointerUp(*window, p.x, p.y - 48);
    const double dB = 48 / layout::pageScaleY * 96 / 257;
    EXPECT_NEAR(host.values[914], params::toNormalized(914, params::toPlain(914, start) + dB), 1e-6);
    EXPECT_EQ(host.log.back(), "end 914");
    const std::vector<Control> list = editor->currentControls();  // the "Threshold" box has the focus
    ASSERT_GE(editor->focusedControl(), 0);
    EXPECT_EQ(list[static_cast<std::size_t>(editor->focusedControl())].parameterId, 914u);
}

}  // namespace
}  // namespace tavro::ui
