// Curve editor gestures: each produces exactly the host calls of the edit,
// every step inside one change gesture.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;
using testing::HostCalls;
using testing::mouseAt;

struct CurveRig {
    EditorRig rig;
    OrblenEditorProbe probe = rig.probe();
    OrblenEditor::Curve& curve = probe.curve();
    CurveRig() { probe.setView(1); }
    // Local position of step i at value v.
    juce::Point<float> at(int i, float v) const {
        const auto p = curve.plot();
        return {p.xOf(i), p.bottom - v * p.ph};
    }
    void down(juce::Point<float> q) { curve.mouseDown(mouseAt(curve, q.x, q.y)); }
    void drag(juce::Point<float> q) { curve.mouseDrag(mouseAt(curve, q.x, q.y)); }
    void up(juce::Point<float> q) { curve.mouseUp(mouseAt(curve, q.x, q.y, false)); }
    float step(int n) { return rig.get("step_" + juce::String(n)); }
};

using Calls = std::vector<std::string>;

// A click on the grid sets the step under it (snapped to the nearest step)
// in one gesture that ends on release.
TEST(CurveEditor, ClickSetsTheNearestStepInOneGesture) {
    CurveRig c;
    HostCalls host(*c.rig.processor);
    const auto p = c.curve.plot();
    c.down({p.left + 4.6f * p.pw / 16.0f, p.bottom - 0.25f * p.ph});  // nearer step index 5 than 4
    EXPECT_EQ(c.curve.selectedPoint, 5);
    EXPECT_EQ(host.calls, (Calls{"begin 6", "set 6"}));
    c.up({0, 0});
    EXPECT_EQ(host.calls, (Calls{"begin 6", "set 6", "end 6"}));
    EXPECT_NEAR(c.step(6), 0.25f, 0.0005f);
}

// Dragging from step 2 at 0.2 to step 6 at 0.6 in one event writes 0.2 ..
// 0.6 on a straight line, each step in its own gesture, all ended on release.
TEST(CurveEditor, DragWritesEveryStepItPassesOnAStraightLine) {
    CurveRig c;
    HostCalls host(*c.rig.processor);
    c.down(c.at(2, 0.2f));
    c.drag(c.at(6, 0.6f));
    EXPECT_EQ(c.curve.selectedPoint, 6);
    EXPECT_EQ(host.calls, (Calls{"begin 3", "set 3", "set 3", "begin 4", "set 4", "begin 5", "set 5", "begin 6", "set 6",
                                 "begin 7", "set 7"}));
    const float want[] = {0.2f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    ASSERT_EQ(host.values.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(host.values[i], want[i], 1e-5f) << i;
    c.up(c.at(6, 0.6f));
    EXPECT_EQ(Calls(host.calls.end() - 5, host.calls.end()), (Calls{"end 3", "end 4", "end 5", "end 6", "end 7"}));
    EXPECT_EQ(c.curve.dragIndex, -1);
    // Back over the same steps in the same stroke: no second gesture.
    HostCalls again(*c.rig.processor);
    c.down(c.at(6, 0.6f));
    c.drag(c.at(4, 0.0f));
    c.drag(c.at(6, 1.0f));
    c.up({});
    int begins = 0;
    for (const auto& call : again.calls) begins += call.rfind("begin", 0) == 0 ? 1 : 0;
    EXPECT_EQ(begins, 3);
    EXPECT_NEAR(c.step(5), 0.0f, 0.0005f);  // index 4 at 0 on the way back
    EXPECT_NEAR(c.step(7), 1.0f, 0.0005f);
}

// Positions snap: the right edge is step 16 (index 15), never a 17th point;
// values clamp to 0..1 above and below the plot; the plot grown by 8 on
// every side takes clicks, outside it nothing happens.
TEST(CurveEditor, PositionsSnapToStepsAndValuesClamp) {
    CurveRig c;
    const auto p = c.curve.plot();
    EXPECT_EQ(c.curve.indexAtX(p.right), 15);
    EXPECT_EQ(c.curve.indexAtX(p.right + 7.0f), 15);
    EXPECT_EQ(c.curve.indexAtX(p.left - 7.0f), 0);
    EXPECT_FLOAT_EQ(c.curve.valueAtY(p.top - 7.0f), 1.0f);
    EXPECT_FLOAT_EQ(c.curve.valueAtY(p.bottom + 7.0f), 0.0f);
    HostCalls host(*c.rig.processor);
    c.down({p.right + 7.0f, p.top - 7.0f});
    c.up({});
    EXPECT_EQ(host.calls, (Calls{"begin 16", "set 16", "end 16"}));
    EXPECT_NEAR(c.step(16), 1.0f, 0.0005f);
    HostCalls outside(*c.rig.processor);
    c.down({p.right + 9.0f, p.top});
    c.down({p.left, p.bottom + 8.5f});
    c.curve.mouseDown(mouseAt(c.curve, p.left + 50.0f, p.top + 20.0f, false));  // not the left button
    c.drag({p.left + 100.0f, p.top});
    c.up({});
    EXPECT_TRUE(outside.calls.empty());
}

// Arrow keys: left and right select (wrapping), up and down change the
// selected step by 0.01 (0.1 with Shift) in one complete gesture, clamped.
TEST(CurveEditor, ArrowKeysSelectAndAdjust) {
    CurveRig c;
    c.rig.set("step_16", 0.95f);
    HostCalls host(*c.rig.processor);
    EXPECT_TRUE(c.curve.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_EQ(c.curve.selectedPoint, 15);
    EXPECT_TRUE(c.curve.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(host.calls, (Calls{"begin 16", "set 16", "end 16"}));
    EXPECT_NEAR(c.step(16), 1.0f, 0.0005f);
    EXPECT_TRUE(c.curve.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_EQ(c.curve.selectedPoint, 0);
    const float before = c.step(1);
    EXPECT_TRUE(c.curve.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_NEAR(c.step(1), before - 0.01f, 0.0005f);
    c.rig.set("step_1", 0.02f);
    EXPECT_TRUE(c.curve.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(c.step(1), 0.0f, 0.0005f);
    const auto count = host.calls.size();
    EXPECT_FALSE(c.curve.keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(host.calls.size(), count);
}

// A curve shape sends sixteen complete gestures, one per step.
TEST(CurveEditor, ShapesSendOneGesturePerStep) {
    const struct {
        int id;
        const char* name;
        std::array<float, 16> values;
    } shapes[] = {
        {1, "Flat", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
        {2, "Sine", {0.0f, 0.0381f, 0.1464f, 0.3087f, 0.5f, 0.6913f, 0.8536f, 0.9619f, 1.0f, 0.9619f, 0.8536f, 0.6913f,
                     0.5f, 0.3087f, 0.1464f, 0.0381f}},
        {3, "Ramp", {0.0f, 0.0625f, 0.125f, 0.1875f, 0.25f, 0.3125f, 0.375f, 0.4375f, 0.5f, 0.5625f, 0.625f, 0.6875f,
                     0.75f, 0.8125f, 0.875f, 0.9375f}},
        {4, "Gate", {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, "Ducking", {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        CurveRig c;
        c.rig.set("step_1", 0.77f);  // every step differs from the shape before
        HostCalls host(*c.rig.processor);
        c.probe.curveShapeBox().setSelectedId(shape.id, juce::sendNotificationSync);
        EXPECT_EQ(c.probe.curveShapeBox().getSelectedId(), 0);
        // Each step lands on its 0.001 grid: within half a step (and a
        // float's rounding) of the shape.
        for (int n = 1; n <= 16; ++n)
            EXPECT_NEAR(c.step(n), shape.values[static_cast<std::size_t>(n - 1)], 0.0005f + 1e-6f) << n;
        ASSERT_EQ(host.calls.size(), 48u);
        for (int n = 1; n <= 16; ++n) {
            const auto at = static_cast<std::size_t>(3 * (n - 1));
            EXPECT_EQ(host.calls[at], "begin " + std::to_string(n));
            EXPECT_EQ(host.calls[at + 1], "set " + std::to_string(n));
            EXPECT_EQ(host.calls[at + 2], "end " + std::to_string(n));
        }
    }
}

// Missing steps are skipped and read as 0.5; rebinding ends open gestures.
TEST(CurveEditor, RebindingEndsOpenGesturesAndMissingStepsAreSkipped) {
    CurveRig c;
    HostCalls host(*c.rig.processor);
    c.down(c.at(3, 0.9f));
    c.rig.set("reverb_curve", 1);  // "Custom": the curve now edits reverb_step_N
    EXPECT_TRUE(c.probe.customCurve());
    EXPECT_EQ(host.calls, (Calls{"begin 4", "set 4", "end 4", "set reverb_curve"}));
    EXPECT_EQ(c.curve.selectedPoint, 0);
    EXPECT_EQ(c.curve.ids[0], "reverb_step_1");
    c.curve.params[2] = nullptr;
    c.curve.values[2] = nullptr;
    EXPECT_FLOAT_EQ(c.curve.value(2), 0.5f);
    HostCalls custom(*c.rig.processor);
    c.down(c.at(1, 0.5f));
    c.drag(c.at(3, 0.5f));
    c.up({});
    EXPECT_EQ(custom.calls, (Calls{"begin reverb_step_2", "set reverb_step_2", "set reverb_step_2",
                                   "begin reverb_step_4", "set reverb_step_4", "end reverb_step_2", "end reverb_step_4"}));
}

// The 30 Hz refresh repaints only what moved: the playhead's old and new
// strips, the trace columns added to the same capture; anything else
// repaints the whole curve, and nothing changed repaints nothing.
TEST(CurveEditor, RefreshRepaintsOnlyWhatMoved) {
    CurveRig c;
    c.curve.traceFrame = nullptr;
    auto paintWhole = [&] { (void)c.curve.createComponentSnapshot(c.curve.getLocalBounds()); };
    auto area = [](const juce::RectangleList<int>& list) {
        int sum = 0;
        for (const auto& r : list) sum += r.getWidth() * r.getHeight();
        return sum;
    };
    const auto whole = c.curve.getLocalBounds();
    const auto p = c.curve.plot();

    c.rig.process(10);
    paintWhole();
    EXPECT_TRUE(c.curve.refresh().isEmpty());

    c.rig.process(30);  // the clock moved on
    const float phase = c.rig.processor->getLaneStatus(0, -1).phase;
    ASSERT_GT(phase, 0.0f);
    const auto moved = c.curve.refresh();
    EXPECT_EQ(moved.getNumRectangles(), 2);
    for (const auto& r : moved) EXPECT_EQ(r.getWidth(), 11);
    EXPECT_TRUE(moved.containsPoint(juce::Point<int>(juce::roundToInt(p.left + p.pw * phase), juce::roundToInt(p.top))));
    EXPECT_TRUE(c.curve.refresh().isEmpty());

    // A trace that grows by 20 columns: the columns from the last drawn one on.
    ScopeFrame frame;
    frame.cycleAligned = true;
    frame.columns = 384;
    frame.count = 100;
    for (int j = 0; j < 120; ++j) frame.points[static_cast<std::size_t>(j)] = {-0.1f * (j % 7), 0.1f * (j % 5)};
    c.curve.traceFrame = &frame;
    paintWhole();
    frame.count = 120;
    const auto grown = c.curve.refresh();
    ASSERT_EQ(grown.getNumRectangles(), 1);
    const float cw = p.pw / 384.0f;
    EXPECT_LE(grown.getBounds().getX(), juce::roundToInt(p.left + 99.0f * cw));
    EXPECT_GE(grown.getBounds().getRight(), juce::roundToInt(p.left + 120.0f * cw));
    EXPECT_LT(grown.getBounds().getWidth(), juce::roundToInt(24.0f * cw) + 6);

    // A column already drawn changed (a new capture): the whole curve.
    frame.points[10].inMax = 0.9f;
    EXPECT_EQ(area(c.curve.refresh()), whole.getWidth() * whole.getHeight());
    // A step changed: the whole curve.
    c.rig.set("step_3", 0.1f);
    EXPECT_EQ(area(c.curve.refresh()), whole.getWidth() * whole.getHeight());
    EXPECT_TRUE(c.curve.refresh().isEmpty());
}

}  // namespace
}  // namespace vask::orblen
