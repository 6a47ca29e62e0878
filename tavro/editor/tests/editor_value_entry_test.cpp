// The editor's value entry in a headless window: the box's start text and
// place, Enter / Esc / focus loss, untouched and refused texts, the Gate
// close threshold, the reference position, and the closes that discard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/editor/value_entry.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;

// Formats the line the fake host is expected to log for one parameter write, with %g, so a typed
// value's normalized form can be compared as text; for example, perform(803, 1.0) gives "perform
// 803 1".
std::string perform(std::uint32_t id, double normalized) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "perform %u %g", id, normalized);
    return buffer;
}

// Builds a bare knob Control for the entry calls. pageSpace is passed through as given: the Gate
// close knob below sets it, and the advanced-row knobs leave it false.
Control knobAt(std::uint32_t id, RectF bounds, bool pageSpace) {
    Control c;
    c.kind = ControlKind::knob;
    c.parameterId = id;
    c.bounds = bounds;
    c.pageSpace = pageSpace;
    return c;
}

// Each test starts with the editor open at 1680x1020, which is 1.5 times the 1120x680 design size,
// so there are no letterbox offsets. The host log is emptied, so only the test's own writes are
// seen.
class TavroEditorValueEntry : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        // openEditor's own assertions only return from the helper, so this stops SetUp from going
        // on with no editor.
        ASSERT_NO_FATAL_FAILURE(openEditor({1680, 1020}));
        host.log.clear();
    }
    vp::Window& box() { return editor->valueEntryBox()->window(); }
    std::string boxText() { return editor->valueEntryBox()->text(); }
    // Types over the selected start text.
    void type(std::string_view text) { system.typeText(box(), text); }
    // Keeps only the lines starting with begin, perform, end or transport; rfind(prefix, 0) == 0
    // is a starts-with test. Every other host line is dropped, so checks see only writes and
    // seeks.
    Log edits() {
        Log out;
        for (const std::string& line : host.log)
            if (line.rfind("begin", 0) == 0 || line.rfind("perform", 0) == 0 || line.rfind("end", 0) == 0 ||
                line.rfind("transport", 0) == 0)
                out.push_back(line);
        return out;
    }

};

TEST_F(TavroEditorValueEntry, EnterAppliesTheTypedValueOnceAndReturnsTheFocus) {
    host.setPlain(801, -20);  // Track Comp Threshold
    const Control knob = knobAt(801, {1, 497, 223, 138}, false);
    // Opening the entry shows the host's plain value as text and moves the keyboard focus into the
    // box.
    editor->beginValueEntry(knob);
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(boxText(), "-20");
    EXPECT_EQ(system.focusWindow(), &box());
    // The advanced row's short box, in client pixels at scale 1.5.
    const vp::ISize size = box().size();
    EXPECT_EQ(size.width, 189);
    EXPECT_EQ(size.height, 46);

    type("-12.5");
    // Cleared after typing, so the check below sees only what Return causes.
    host.log.clear();
    system.keyDown(box(), vp::Key::Return);
    EXPECT_FALSE(editor->valueEntryOpen());
    // One gesture: begin, a single perform carrying the normalized form of -12.5, then end.
    EXPECT_EQ(edits(), (Log{"begin 801", perform(801, params::toNormalized(801, -12.5)), "end 801"}));
    // Closing hands the focus back to the editor window and shows its focus cue.
    EXPECT_EQ(system.focusWindow(), window.get());
    EXPECT_TRUE(editor->focusCueShown());
}

TEST_F(TavroEditorValueEntry, UntouchedRefusedAndEscapedTextsApplyNothing) {
    host.setPlain(801, -20);
    const Control knob = knobAt(801, {1, 497, 223, 138}, false);
    // typed == nullptr means nothing is typed at all; an empty string means Backspace over the
    // selected start text, which leaves the box empty.
    const struct { const char* typed; vp::Key key; } cases[] = {
        {nullptr, vp::Key::Return},   // untouched: the shown value is not written back
        {"12 dB", vp::Key::Return},   // a unit after the number
        {"", vp::Key::Return},        // typed over with nothing: empty
        {"1e999", vp::Key::Enter},    // not finite
        {"-3", vp::Key::Escape},      // Esc discards
    };
    for (const auto& c : cases) {
        editor->beginValueEntry(knob);
        ASSERT_TRUE(editor->valueEntryOpen());
        if (c.typed) {
            // *c.typed is false only for the empty string, which takes the Backspace branch.
            if (*c.typed) type(c.typed);
            else system.keyDown(box(), vp::Key::Backspace);
        }
        host.log.clear();
        system.keyDown(box(), c.key);
        // Every case closes the box and writes nothing; the streamed text names the failing case.
        EXPECT_FALSE(editor->valueEntryOpen()) << (c.typed ? c.typed : "untouched");
        EXPECT_TRUE(edits().empty()) << (c.typed ? c.typed : "untouched");
    }
}

TEST_F(TavroEditorValueEntry, FocusLossAndANewEntryApplyWhileResizeAndCloseDiscard) {
    host.setPlain(801, -20);
    host.setPlain(803, 6);
    const Control first = knobAt(801, {1, 497, 223, 138}, false);
    const Control second = knobAt(803, {224, 497, 223, 138}, false);
    editor->beginValueEntry(first);
    type("-30");
    host.log.clear();
    // Losing the focus applies the typed text just as Return does.
    system.focusOut(box());
    EXPECT_FALSE(editor->valueEntryOpen());
    EXPECT_EQ(edits(), (Log{"begin 801", perform(801, params::toNormalized(801, -30)), "end 801"}));

    // Opening another entry applies the open one first.
    editor->beginValueEntry(first);
    type("-40");
    host.log.clear();
    // The open entry for 801 is applied before the entry for 803 takes its place.
    editor->beginValueEntry(second);
    EXPECT_EQ(edits(), (Log{"begin 801", perform(801, params::toNormalized(801, -40)), "end 801"}));
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(editor->valueEntryParameter(), 803u);

    // A resize closes the entry without applying it.
    type("9");
    host.log.clear();
    // This is the only step between typing "9" and the check, so the resize itself closes the
    // entry unapplied.
    system.resizeFromOutside(*window, {1400, 850});
    EXPECT_FALSE(editor->valueEntryOpen());
    EXPECT_TRUE(edits().empty());

    // A typed value beyond the range is clamped, not refused.
    editor->beginValueEntry(second);
    type("1000");
    host.log.clear();
    system.keyDown(box(), vp::Key::Return);
    // 1000 lies above 803's range, so the write is clamped to the normalized top, 1.0.
    EXPECT_EQ(edits(), (Log{"begin 803", perform(803, 1.0), "end 803"}));

    // Closing the editor with an entry open discards it.
    editor->beginValueEntry(second);
    type("2");
    host.log.clear();
    // Destroying the window while the entry is open writes nothing, even though "2" was typed.
    window->destroy();
    EXPECT_TRUE(edits().empty());
}

// 818 is set to -40 and 824 to 6. The close knob shows -40 - 6 = -46, and typing -44 writes 824 as
// -40 - (-44) = 4, so a typed close threshold is turned back into a distance below 818.
TEST_F(TavroEditorValueEntry, GateCloseKnobShowsTheCloseThresholdAndSetsTheHysteresis) {
    host.setPlain(818, -40);
    host.setPlain(824, 6);
    const Control close = knobAt(kGateHysteresisId, {500, 420, 160, 60}, true);
    editor->beginValueEntry(close);
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_TRUE(editor->valueEntryShowsCloseThreshold());
    EXPECT_EQ(boxText(), "-46");
    type("-44");
    host.log.clear();
    system.keyDown(box(), vp::Key::Return);
    EXPECT_EQ(edits(), (Log{"begin 824", perform(824, params::toNormalized(824, 4)), "end 824"}));
}

TEST_F(TavroEditorValueEntry, GraphHandleEntrySitsAboveTheGraphOnTheHandle) {
    host.setPlain(818, -40);
    host.values[816] = 1;  // Gate on
    editor->showStage(PageKind::Gate, true);
    ASSERT_EQ(editor->page(), PageKind::Gate);
    // An id with no knob is refused, and no entry opens.
    EXPECT_FALSE(editor->beginGraphValueEntry(999999, layout::gateGraph, 500)) << "no such knob";
    ASSERT_TRUE(editor->beginGraphValueEntry(818, layout::gateGraph, 500));
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(boxText(), "-40");
    // {437, 181 - 42, 126, 31} in page space, through the page transform, at scale 1.5.
    const RectF design{1 + (437 - 1) * layout::pageScaleX, 62 + (181 - 42 - 96) * layout::pageScaleY,
                       126 * layout::pageScaleX, 31 * layout::pageScaleY};
    // The window is exactly 1.5 times the design size, so the scale is 1.5 with zero offsets.
    const vp::IRect expected = entryClientRect(design, 1.5f, 0, 0);
    EXPECT_EQ(box().position().x, expected.x);
    EXPECT_EQ(box().position().y, expected.y);
    EXPECT_EQ(box().size().width, expected.width);
    EXPECT_EQ(box().size().height, expected.height);
}

TEST_F(TavroEditorValueEntry, PositionEntryNeedsALoadedIdleReferenceAndSeeksWithinIt) {
    Control position;
    position.kind = ControlKind::positionSeconds;
    position.bounds = {700, 497, 272, 138};
    // With no playback telemetry yet, the position entry refuses to open.
    editor->beginPositionEntry(position);
    EXPECT_FALSE(editor->valueEntryOpen()) << "no reference loaded";

    // Flag 3 and a 120 s duration are set here. onTick must run before beginPositionEntry, because
    // the editor reads the telemetry there.
    host.telemetry.playback.flags[3] = true;
    host.telemetry.playback.duration = 120;
    host.telemetry.playback.seconds = 12.5;
    editor->onTick();
    editor->beginPositionEntry(position);
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_TRUE(editor->valueEntryIsPosition());
    EXPECT_EQ(boxText(), "12.5");
    type("500");
    host.log.clear();
    system.keyDown(box(), vp::Key::Return);
    ASSERT_EQ(edits().size(), 1u);
    // 500 s lies past the 120 s duration, so the seek lands on 120.
    EXPECT_EQ(edits()[0], "transport 3 120") << "beyond the end seeks to the end";

    // Playing (flag 0): no entry.
    host.telemetry.playback.flags[0] = true;
    // onTick again, so the playing flag reaches the editor before the next attempt.
    editor->onTick();
    editor->beginPositionEntry(position);
    EXPECT_FALSE(editor->valueEntryOpen());
}

}  // namespace
}  // namespace tavro::ui
