// The Transient, Smooth and Utility pages in a headless editor: every
// handle and control of the three pages sends exactly its edits to the
// Host. The Transient pad opens one gesture over Attack and Sustain in a
// host group, jumps to the pointer beside the handle and moves relative to
// the press on it, and Esc reverts both; the knobs drag, the buttons toggle
// or choose; a parameter that is not applicable (a mono stream, a missing
// pad parameter) takes no edit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using StageLog = std::vector<std::string>;

constexpr std::uint32_t kEditAttack = 849, kEditSustain = 850;

class TavroStagePageEdits : public testing::HeadlessEditorTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openEditor()); }
    // The middle of the page control of `kind` that edits `id` (with `argument`), window space.
    vp::PointF centreOf(std::uint32_t id, ControlKind kind, std::int32_t argument = 0) {
        return centreOfControl([&](const Control& c) { return c.parameterId == id && c.kind == kind && c.argument == argument; },
                               "no control for " + std::to_string(id) + " argument " + std::to_string(argument));
    }
    // The host log without the written values ("perform 849"), and the values apart.
    StageLog verbs() const {
        StageLog out;
        for (const std::string& line : host.log) {
            const std::size_t second = line.find(' ', line.find(' ') + 1);
            out.push_back(line.substr(0, second));
        }
        return out;
    }
    static vp::PointF padPoint(double sustain, double attack) {
        const RectF g = layout::transientGraph;
        return testing::windowPointOfPage(
            {static_cast<float>(g.x + sustain * g.width), static_cast<float>(g.y + g.height - attack * g.height)});
    }
};

TEST_F(TavroStagePageEdits, ThePadJumpsToThePointerBesideTheHandleInOneGroupedGesture) {
    show(PageKind::Transient);
    host.values[kEditAttack] = 0.5;
    host.values[kEditSustain] = 0.5;
    host.log.clear();
    const vp::PointF p = padPoint(0.8, 0.3);
    press(p);
    EXPECT_NEAR(host.values[kEditAttack], 0.3, 1e-4);
    EXPECT_NEAR(host.values[kEditSustain], 0.8, 1e-4);
    const vp::PointF q = padPoint(0.1, 0.95);
    system.pointerMove(*window, q.x, q.y);
    EXPECT_NEAR(host.values[kEditAttack], 0.95, 1e-4);
    EXPECT_NEAR(host.values[kEditSustain], 0.1, 1e-4);
    // Beyond the pad the values stop at its edges.
    const vp::PointF out = padPoint(1.3, -0.2);
    system.pointerMove(*window, out.x, out.y);
    system.pointerUp(*window, out.x, out.y);
    EXPECT_EQ(host.values[kEditAttack], 0.0);
    EXPECT_EQ(host.values[kEditSustain], 1.0);
    EXPECT_EQ(verbs(), (StageLog{"beginGroup", "begin 849", "begin 850", "perform 849", "perform 850", "perform 849",
                                 "perform 850", "perform 849", "perform 850", "end 849", "end 850", "endGroup"}));
    EXPECT_FALSE(window->hasCapture());
}

TEST_F(TavroStagePageEdits, OnTheHandleThePadMovesByTheTravelAndEscRevertsBoth) {
    show(PageKind::Transient);
    host.values[kEditAttack] = 0.5;
    host.values[kEditSustain] = 0.5;
    host.telemetry.transientGainDb = 2.5f;
    editor->onTick();
    EXPECT_EQ(editor->telemetry().transientGainDb, 2.5f);
    host.log.clear();
    // 3 and 4 units off the handle's centre: on the handle, the press alone writes nothing.
    const RectF g = layout::transientGraph;
    const vp::PointF handle{g.x + g.width / 2 + 3, g.y + g.height / 2 + 4};
    press(testing::windowPointOfPage(handle));
    EXPECT_EQ(verbs(), (StageLog{"beginGroup", "begin 849", "begin 850"}));
    // 87.5 right and 23.8 up: a tenth of the pad each way.
    const vp::PointF moved = testing::windowPointOfPage({handle.x + 87.5f, handle.y - 23.8f});
    system.pointerMove(*window, moved.x, moved.y);
    EXPECT_NEAR(host.values[kEditAttack], 0.6, 1e-4);
    EXPECT_NEAR(host.values[kEditSustain], 0.6, 1e-4);
    // The changed setting blanks the applied gain reading until the next frame.
    EXPECT_TRUE(std::isnan(editor->telemetry().transientGainDb));
    host.log.clear();
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(host.log, (StageLog{"perform 849 0.5", "perform 850 0.5", "end 849", "end 850", "endGroup"}));
    EXPECT_FALSE(window->hasCapture());
    host.log.clear();
    system.pointerUp(*window, moved.x, moved.y);  // the release after Esc does nothing more
    EXPECT_EQ(host.log, StageLog{});
}

TEST_F(TavroStagePageEdits, WithoutBothPadParametersThePadTakesNoPress) {
    show(PageKind::Transient);
    host.missing.insert(kEditSustain);
    host.log.clear();
    pressRelease(padPoint(0.8, 0.3));
    EXPECT_EQ(host.log, StageLog{});
}

TEST_F(TavroStagePageEdits, KnobsOfThePagesDragTheirParameters) {
    struct Case {
        PageKind page;
        std::uint32_t id;
    };
    // 96 units right is half the range (192 units for the whole).
    const Case cases[] = {{PageKind::Transient, kEditAttack}, {PageKind::Transient, kEditSustain},
                          {PageKind::Smooth, 785},           {PageKind::Smooth, 786},
                          {PageKind::Utility, 950},          {PageKind::Utility, 945},
                          {PageKind::Utility, 952}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        show(c.page);
        host.values[c.id] = 0.25;
        const vp::PointF p = centreOf(c.id, ControlKind::knob);
        host.log.clear();
        press(p);
        system.pointerMove(*window, p.x + 48, p.y);
        system.pointerMove(*window, p.x + 96, p.y);
        system.pointerUp(*window, p.x + 96, p.y);
        EXPECT_NEAR(host.values[c.id], 0.75, 1e-6);  // page controls go through float window points
        const std::string id = std::to_string(c.id);
        EXPECT_EQ(verbs(), (StageLog{"begin " + id, "perform " + id, "perform " + id, "end " + id}));
    }
}

TEST_F(TavroStagePageEdits, AdvancedRowKnobsOfThePagesDragTheirParameters) {
    struct Case {
        PageKind page;
        std::uint32_t id;  // Transient Onset and Tail, Utility Input trim
    };
    for (const Case c : {Case{PageKind::Transient, 851}, {PageKind::Transient, 852}, {PageKind::Utility, 944}}) {
        SCOPED_TRACE(c.id);
        show(c.page);
        editor->setOverlayMode(OverlayMode::Advanced);
        ASSERT_EQ(editor->overlay(), OverlayMode::Advanced);
        host.values[c.id] = 0.6;
        const vp::PointF p = centreOf(c.id, ControlKind::knob);
        host.log.clear();
        press(p);
        system.pointerMove(*window, p.x, p.y + 48);  // 48 down: a quarter of the range
        system.pointerUp(*window, p.x, p.y + 48);
        EXPECT_NEAR(host.values[c.id], 0.35, 1e-6);
        const std::string id = std::to_string(c.id);
        EXPECT_EQ(verbs(), (StageLog{"begin " + id, "perform " + id, "end " + id}));
        editor->setOverlayMode(OverlayMode::None);
    }
    // The Smooth page has no advanced row.
    show(PageKind::Smooth);
    editor->setOverlayMode(OverlayMode::Advanced);
    EXPECT_EQ(editor->overlay(), OverlayMode::None);
}

TEST_F(TavroStagePageEdits, UtilityButtonsToggleAndChoose) {
    show(PageKind::Utility);
    struct Case {
        const char* what;
        std::uint32_t id;
        ControlKind kind;
        std::int32_t argument;
        double before;
        const char* edit;  // the perform line, "" none
    };
    const double mid = params::toNormalized(953, 3);
    const Case cases[] = {
        {"Bass Mono on", 951, ControlKind::toggleParameter, 0, 0, "perform 951 1"},
        {"Bass Mono off", 951, ControlKind::toggleParameter, 0, 1, "perform 951 0"},
        {"Invert left", 946, ControlKind::toggleParameter, 0, 0, "perform 946 1"},
        {"Invert right", 947, ControlKind::toggleParameter, 0, 0, "perform 947 1"},
        {"Swap L/R", 948, ControlKind::toggleParameter, 0, 0, "perform 948 1"},
        {"Mono fold", 949, ControlKind::toggleParameter, 0, 1, "perform 949 0"},
        {"Left", 953, ControlKind::choiceButton, 1, 0, "perform 953 0.25"},
        {"Right", 953, ControlKind::choiceButton, 2, 0, "perform 953 0.5"},
        {"Mid", 953, ControlKind::choiceButton, 3, 0, "perform 953 0.75"},
        {"Side", 953, ControlKind::choiceButton, 4, mid, "perform 953 1"},
        {"Stereo", 953, ControlKind::choiceButton, 0, mid, "perform 953 0"},
        {"Stereo again: no edit", 953, ControlKind::choiceButton, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.values[c.id] = c.before;
        const vp::PointF p = centreOf(c.id, c.kind, c.argument);
        host.log.clear();
        system.manualClock().advanceMs(600);
        system.click(*window, p.x, p.y);
        const std::string id = std::to_string(c.id);
        if (*c.edit) EXPECT_EQ(host.log, (StageLog{"begin " + id, c.edit, "end " + id}));
        else EXPECT_EQ(host.log, StageLog{});
    }
}

TEST_F(TavroStagePageEdits, AMonoStreamLeavesOnlyTheLeftPolarityEditable) {
    host.telemetry.channels = 1;
    editor->onTick();
    show(PageKind::Utility);
    // Width, Balance, Bass Mono and the audition row mean nothing on one channel.
    host.values[950] = 0.25;
    const vp::PointF knob = centreOf(950, ControlKind::knob);
    host.log.clear();
    press(knob);
    system.pointerMove(*window, knob.x + 96, knob.y);
    system.pointerUp(*window, knob.x + 96, knob.y);
    for (const std::uint32_t id : {951u, 948u, 949u}) {
        const vp::PointF p = centreOf(id, ControlKind::toggleParameter);
        system.manualClock().advanceMs(600);
        system.click(*window, p.x, p.y);
    }
    EXPECT_EQ(host.log, StageLog{});
    EXPECT_EQ(host.values[950], 0.25);
    const vp::PointF invert = centreOf(946, ControlKind::toggleParameter);
    system.manualClock().advanceMs(600);
    system.click(*window, invert.x, invert.y);
    EXPECT_EQ(host.log, (StageLog{"begin 946", "perform 946 1", "end 946"}));
}

}  // namespace
}  // namespace tavro::ui
