// The De-Hum and Noise Reduction pages in a headless editor: every handle
// and control of the two pages sends exactly its edits to the Host. A notch
// of the notch graph drags the shared depth (relative to the press, clamped,
// Esc reverts); presses beside the notches or on unconfigured harmonics take
// nothing; the harmonic markers set the harmonic count, the line buttons
// choose 50 or 60 Hz, the knobs drag; the learn buttons send their learn
// commands (only while the processor can take them), the refusal shows on
// the page, "Guide" toggles the guide line, "Clear profile" clears.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using RepairLog = std::vector<std::string>;

constexpr std::uint32_t kRepairLine = 961, kRepairHarmonics = 962, kRepairDepth = 963;
constexpr std::uint32_t kRepairNoiseEnable = 976, kRepairAmount = 977, kRepairLimit = 978;

class TavroRestorationEdits : public testing::HeadlessEditorTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openEditor()); }
    // The middle of the control of `kind` with `parameter` and `argument` in the open list, window space.
    vp::PointF centreOf(ControlKind kind, std::uint32_t parameter, std::int32_t argument = 0) {
        return centreOfControl(
            [&](const Control& c) { return c.parameterId == parameter && c.kind == kind && c.argument == argument; },
            "no control " + std::to_string(static_cast<int>(kind)) + " for " + std::to_string(parameter) + " argument " +
                std::to_string(argument));
    }
    void click(vp::PointF p) {
        system.manualClock().advanceMs(600);
        system.click(*window, p.x, p.y);
    }
    // The processor can learn: the stage on and applied, no profile yet.
    void noiseCanLearn(std::int32_t profileState = 0) {
        host.setPlain(kRepairNoiseEnable, 1);
        host.telemetry.noiseOption.effective = 1;
        host.telemetry.noise.profileState = profileState;
        host.telemetry.noise.canLearn = true;
        editor->onTick();
    }
    // The drawing calls of one frame.
    std::vector<std::string> frameLog() {
        vp::RecordingCanvas rec({1120, 680});
        editor->paintEditor(rec);
        return rec.log();
    }
    static bool logHas(const std::vector<std::string>& log, const std::string& text) {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Window point of notch k's handle at the current depth (page-space offsets dx, dy).
    vp::PointF notchPoint(int k, double lineHz, float dx = 0, float dy = 0) {
        const float x = static_cast<float>(k * lineHz * 978 / 720 + 74);
        const float y = static_cast<float>(290 + host.values[kRepairDepth] * 133);
        return testing::windowPointOfPage({x + dx, y + dy});
    }
};

TEST_F(TavroRestorationEdits, ANotchDragsTheSharedDepthFromThePressAndEscReverts) {
    show(PageKind::DeHum);
    host.setPlain(kRepairLine, 60);  // normalized 1: 60 Hz
    host.values[kRepairLine] = 1;
    host.setPlain(kRepairHarmonics, 6);
    host.values[kRepairDepth] = 0.5;
    host.log.clear();
    // 10 units beside the fourth notch and 8 below the line: on the handle; the press writes nothing.
    const vp::PointF p = notchPoint(4, 60, 10, 8);
    press(p);
    EXPECT_EQ(host.log, RepairLog{"begin 963"});
    // 26.6 units down: a fifth of the graph deeper.
    const vp::PointF q = notchPoint(4, 60, 10, 8 + 26.6f);
    system.pointerMove(*window, q.x, q.y);
    EXPECT_NEAR(host.values[kRepairDepth], 0.7, 1e-4);
    // Far above the graph: 0 dB, not less.
    const vp::PointF top = notchPoint(4, 60, 10, -300);
    system.pointerMove(*window, top.x, top.y);
    EXPECT_EQ(host.values[kRepairDepth], 0.0);
    system.pointerUp(*window, top.x, top.y);
    ASSERT_EQ(host.log.size(), 4u);
    EXPECT_EQ(host.log.back(), "end 963");
    EXPECT_FALSE(window->hasCapture());

    // Esc during the drag puts the depth back and closes the gesture.
    host.values[kRepairDepth] = 0.5;
    host.log.clear();
    press(notchPoint(1, 60));
    const vp::PointF down = notchPoint(1, 60, 0, 40);
    system.pointerMove(*window, down.x, down.y);
    host.log.clear();
    system.keyDown(*window, vp::Key::Escape);
    EXPECT_EQ(host.log, (RepairLog{"perform 963 0.5", "end 963"}));
    EXPECT_FALSE(window->hasCapture());
    system.pointerUp(*window, down.x, down.y);
}

TEST_F(TavroRestorationEdits, PressesOffTheNotchesTakeNoDepth) {
    show(PageKind::DeHum);
    host.values[kRepairLine] = 0;  // 50 Hz
    host.setPlain(kRepairHarmonics, 3);
    host.values[kRepairDepth] = 0.5;
    struct Case {
        const char* what;
        vp::PointF p;
    };
    const Case cases[] = {
        {"15 units beside the second notch", notchPoint(2, 50, 15, 0)},
        {"10 units above the line (14 window units)", notchPoint(2, 50, 0, -10)},
        {"on the fourth harmonic, not configured", notchPoint(4, 50)},
        {"on the 60 Hz place of the second notch", notchPoint(2, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.log.clear();
        pressRelease(c.p);
        EXPECT_EQ(host.log, RepairLog{});
    }
    // Without the line parameter the graph has no notches to drag.
    host.missing.insert(kRepairLine);
    host.log.clear();
    pressRelease(notchPoint(1, 50));
    EXPECT_EQ(host.log, RepairLog{});
}

// The depth line's reach (13 window units) takes a press before the
// harmonic marker above it: at 0 dB the line sits on the strip's bottom
// edge and a press on the marker's lower part is a press on the notch.
TEST_F(TavroRestorationEdits, TheDepthLineNearZeroDbTakesThePressBeforeTheMarkerAboveIt) {
    show(PageKind::DeHum);
    host.values[kRepairLine] = 1;  // 60 Hz
    struct Case {
        const char* what;
        double depth;
        float dy;  // page units from the line; the strip ends 3 units above 0 dB
        bool depthDrag;
    };
    const Case cases[] = {
        {"0 dB, 5 units up, inside the marker", 0.0, -5, true},
        {"0 dB, 9 units up (12.5 window units)", 0.0, -9, true},
        {"0 dB, 10 units up (13.9 window units): the marker", 0.0, -10, false},
        {"-1.2 dB, 6 units up: inside the marker", 0.02, -6, true},
    };
    for (const Case& c : cases) {
        for (int k : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", notch " << k);
            host.setPlain(kRepairHarmonics, 6);
            host.values[kRepairDepth] = c.depth;
            const vp::PointF p = notchPoint(k, 60, 0, c.dy);
            ASSERT_GE(editor->controlAt(p), 0);  // the marker is under the pointer
            host.log.clear();
            pressRelease(p);
            if (c.depthDrag) {
                EXPECT_EQ(host.log, (RepairLog{"begin 963", "end 963"}));
                EXPECT_EQ(host.values[kRepairDepth], c.depth);
                EXPECT_EQ(std::lround(params::toPlain(kRepairHarmonics, host.values[kRepairHarmonics])), 6);
            } else {
                ASSERT_FALSE(host.log.empty());
                EXPECT_EQ(host.log.front(), "begin 962");
            }
        }
    }
}

TEST_F(TavroRestorationEdits, MarkersLineButtonsAndKnobsOfTheDeHumPage) {
    show(PageKind::DeHum);
    for (const double line : {0.0, 1.0}) {
        host.values[kRepairLine] = line;
        for (int k = 1; k <= 12; ++k) {
            SCOPED_TRACE(k);
            host.setPlain(kRepairHarmonics, k == 6 ? 1 : 6);
            host.log.clear();
            click(centreOf(ControlKind::setHarmonics, kRepairHarmonics, k));
            char perform[48];
            std::snprintf(perform, sizeof perform, "perform 962 %g", params::toNormalized(kRepairHarmonics, k));
            EXPECT_EQ(host.log, (RepairLog{"begin 962", perform, "end 962"}));
            EXPECT_EQ(std::lround(params::toPlain(kRepairHarmonics, host.values[kRepairHarmonics])), k);
        }
    }
    // The line buttons choose; the chosen one again writes nothing.
    host.values[kRepairLine] = 1;
    host.log.clear();
    click(centreOf(ControlKind::choiceButton, kRepairLine, 0));
    EXPECT_EQ(host.log, (RepairLog{"begin 961", "perform 961 0", "end 961"}));
    host.log.clear();
    click(centreOf(ControlKind::choiceButton, kRepairLine, 0));
    EXPECT_EQ(host.log, RepairLog{});
    click(centreOf(ControlKind::choiceButton, kRepairLine, 1));
    EXPECT_EQ(host.log, (RepairLog{"begin 961", "perform 961 1", "end 961"}));

    // Depth drags freely; Harmonics lands on whole harmonics.
    host.values[kRepairDepth] = 0.25;
    vp::PointF p = centreOf(ControlKind::knob, kRepairDepth);
    host.log.clear();
    press(p);
    system.pointerMove(*window, p.x + 96, p.y);
    system.pointerUp(*window, p.x + 96, p.y);
    EXPECT_NEAR(host.values[kRepairDepth], 0.75, 1e-6);
    EXPECT_EQ(host.log.front(), "begin 963");
    EXPECT_EQ(host.log.back(), "end 963");
    host.setPlain(kRepairHarmonics, 1);
    p = centreOf(ControlKind::knob, kRepairHarmonics);
    host.log.clear();
    press(p);
    system.pointerMove(*window, p.x + 50, p.y);  // 0.26 of the range: 1 + 2.86 harmonics
    system.pointerUp(*window, p.x + 50, p.y);
    EXPECT_EQ(host.values[kRepairHarmonics], params::toNormalized(kRepairHarmonics, 4));
    EXPECT_EQ(host.log.front(), "begin 962");
    EXPECT_EQ(host.log.back(), "end 962");
}

TEST_F(TavroRestorationEdits, LearnButtonsSendTheirCommandsOnlyWhenTheProcessorCanTakeThem) {
    show(PageKind::NoiseReduction);
    // Not in effect yet: "Learn" is there but takes nothing.
    host.telemetry.noise.profileState = 0;
    host.telemetry.noise.canLearn = true;
    host.telemetry.noiseOption.effective = 0;
    editor->onTick();
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 0));
    EXPECT_EQ(host.log, RepairLog{});

    // Ready: "Learn" starts a capture, the page says so at once.
    noiseCanLearn();
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 0));
    EXPECT_EQ(host.log, RepairLog{"learnNoise 0"});
    EXPECT_EQ(editor->noiseLearnRequest().action, 0);
    EXPECT_TRUE(editor->noiseLearnRequest().outstanding);
    EXPECT_TRUE(logHas(frameLog(), "drawText \"Starting capture\""));
    // A second press while the command is pending takes nothing.
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 0));
    EXPECT_EQ(host.log, RepairLog{});

    // Capturing: "Finish" only once the capture may finish; "Cancel" at any time.
    host.telemetry.noise.actionPending = false;
    host.telemetry.noise.profileState = 1;
    editor->onTick();
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 1));
    EXPECT_EQ(host.log, RepairLog{});
    host.telemetry.noise.captureReady = true;
    editor->onTick();
    EXPECT_TRUE(logHas(frameLog(), "drawText \"Ready to finish\""));
    click(centreOf(ControlKind::noiseLearn, 0, 1));
    EXPECT_EQ(host.log, RepairLog{"learnNoise 1"});
    EXPECT_TRUE(logHas(frameLog(), "drawText \"Saving profile\""));
    host.telemetry.noise.actionPending = false;
    editor->onTick();
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 2));
    EXPECT_EQ(host.log, RepairLog{"learnNoise 2"});

    // A saved profile: "Clear profile" in the advanced row clears it.
    host.telemetry.noise.actionPending = false;
    host.telemetry.noise.profileState = 2;
    editor->onTick();
    editor->setOverlayMode(OverlayMode::Advanced);
    ASSERT_EQ(editor->overlay(), OverlayMode::Advanced);
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 3));
    EXPECT_EQ(host.log, RepairLog{"learnNoise 3"});
}

TEST_F(TavroRestorationEdits, ARefusedLearnShowsOnThePageUntilTheStatusChanges) {
    show(PageKind::NoiseReduction);
    noiseCanLearn();
    host.accept = false;
    host.log.clear();
    click(centreOf(ControlKind::noiseLearn, 0, 0));
    EXPECT_EQ(host.log, RepairLog{"learnNoise 0"});
    EXPECT_TRUE(editor->noiseLearnRequest().refused);
    EXPECT_FALSE(editor->noiseLearnRequest().outstanding);
    auto log = frameLog();
    EXPECT_TRUE(logHas(log, "drawText \"Capture command declined\""));
    EXPECT_TRUE(logHas(log, "drawText \"Check playback and try again\""));
    // The processor's status moves on: the refusal is forgotten.
    host.telemetry.noise.profileState = 1;
    editor->onTick();
    EXPECT_FALSE(editor->noiseLearnRequest().refused);
    EXPECT_TRUE(logHas(frameLog(), "drawText \"Capturing noise\""));
}

TEST_F(TavroRestorationEdits, GuideAmountAndLimit) {
    show(PageKind::NoiseReduction);
    const std::string guide = "drawText \"Play noise only  \u2192  Learn or Retake  \u2192  Finish\"";
    EXPECT_FALSE(logHas(frameLog(), guide));
    host.log.clear();
    click(centreOf(ControlKind::toggleGuide, 0));
    EXPECT_TRUE(editor->noiseLearnRequest().guideShown);
    EXPECT_TRUE(logHas(frameLog(), guide));
    click(centreOf(ControlKind::toggleGuide, 0));
    EXPECT_FALSE(editor->noiseLearnRequest().guideShown);
    EXPECT_EQ(host.log, RepairLog{});  // the guide is the editor's own

    for (const std::uint32_t id : {kRepairAmount, kRepairLimit}) {
        SCOPED_TRACE(id);
        editor->setOverlayMode(id == kRepairLimit ? OverlayMode::Advanced : OverlayMode::None);
        host.values[id] = 0.25;
        const vp::PointF p = centreOf(ControlKind::knob, id);
        host.log.clear();
        press(p);
        system.pointerMove(*window, p.x, p.y - 96);
        system.pointerUp(*window, p.x, p.y - 96);
        EXPECT_NEAR(host.values[id], 0.75, 1e-6);
        EXPECT_EQ(host.log.front(), "begin " + std::to_string(id));
        EXPECT_EQ(host.log.back(), "end " + std::to_string(id));
    }
}

}  // namespace
}  // namespace tavro::ui
