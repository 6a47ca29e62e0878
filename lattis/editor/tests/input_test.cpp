// Pointer input, knob gestures, undo and the keyboard focus rail of the
// editor view on the headless window system: the exact Delegate calls of
// knob drags, fine drags, double clicks, the wheel and the arrow keys (a
// scripted Delegate); curve node drags, undo and redo, the Tab order, hit
// tests and rail presses against a real controller and processor; and undo
// steps seen by the host as one begin/perform/end gesture each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosting/component_handler.h"
#include "hosting/memory_stream.h"
#include "lattis/controller/factory_presets.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/tests/fake_delegate.h"
#include "lattis/editor/tests/view_fixture.h"

namespace {

using namespace lattis_editor_test;
using vask::platform::Key;
using vask::platform::Modifiers;
using vask::platform::MouseButton;
using Edit = FakeDelegate::Edit;
using Kind = vask::hosting::ComponentHandler::Kind;

float n(int index, float plain) { return Parameters::normalized(index, plain); }
// The value an edit to a plain value stores (snapped to the table's grid).
float stored(int index, float plain) { return Parameters::clean(index, n(index, plain)); }
float plainOf(const vask::lattiseditor::ParameterValues& v, int index) { return Parameters::plain(index, v[static_cast<std::size_t>(index)]); }
std::uint32_t idOf(int index) { return vask::lattislab::HostParameters::ids[static_cast<std::size_t>(index)]; }
constexpr Modifiers shift{true, false, false, false};

// ------------------------------------------------------ exact Delegate calls

struct ScriptedInput : ::testing::Test {
    FakeDelegate fake;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;

    void SetUp() override {
        view = new RackWindowsView(fake, provider);
        ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
    }
    void TearDown() override {
        view->removed();
        view->release();
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    // A pause between gestures, so that two presses never make a double click.
    void pause() { sys().advance(700); }
};

TEST_F(ScriptedInput, KnobGesturesAreExactDelegateCalls) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> plain;
        std::function<void(ScriptedInput&)> act;
        std::function<std::vector<Edit>(RackWindowsView&, const vask::lattiseditor::ParameterValues&)> expected;
        std::size_t undo;
    } cases[] = {
        {"drag Depth up 36 units",
         {},
         [](ScriptedInput& t) {
             t.sys().pointerDown(t.win(), 56, 688);
             t.sys().pointerMove(t.win(), 56, 652);
             t.sys().pointerUp(t.win(), 56, 652);
         },
         [](RackWindowsView& v, const auto& values) {
             const float to = v.knobValue(values, model::kDepth, values[model::kDepth] + 36.0f / 180.0f);
             return std::vector<Edit>{{'b', 3, 0}, {'c', 3, to}, {'e', 3, 0}};
         },
         1},
        {"fine drag with Shift",
         {},
         [](ScriptedInput& t) {
             t.sys().pointerDown(t.win(), 56, 688);
             t.sys().pointerMove(t.win(), 56, 652, shift);
             t.sys().pointerUp(t.win(), 56, 652);
         },
         [](RackWindowsView& v, const auto& values) {
             const float to = v.knobValue(values, model::kDepth, values[model::kDepth] + 0.15f * 36.0f / 180.0f);
             return std::vector<Edit>{{'b', 3, 0}, {'c', 3, to}, {'e', 3, 0}};
         },
         1},
        {"a press without a move records nothing",
         {},
         [](ScriptedInput& t) { t.sys().click(t.win(), 56, 700); },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'e', 3, 0}}; },
         0},
        {"double click sets the table default",
         {{model::kDepth, 30}},
         [](ScriptedInput& t) {
             t.sys().click(t.win(), 56, 688);
             t.sys().click(t.win(), 56, 688);
         },
         [](RackWindowsView&, const auto&) {
             return std::vector<Edit>{{'b', 3, 0}, {'e', 3, 0}, {'b', 3, 0}, {'c', 3, stored(3, 24)}, {'e', 3, 0}};
         },
         1},
        {"three notches are one edit of three steps",
         {},
         [](ScriptedInput& t) { t.sys().wheel(t.win(), 56, 688, 360); },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'c', 3, stored(3, 25.2f)}, {'e', 3, 0}}; },
         1},
        {"two half notches on the same knob make one step",
         {},
         [](ScriptedInput& t) {
             t.sys().wheel(t.win(), 56, 688, 60);
             t.sys().wheel(t.win(), 60, 690, 60);
         },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'c', 3, stored(3, 24.4f)}, {'e', 3, 0}}; },
         1},
        {"a half notch, a leave, a half notch: nothing",
         {},
         [](ScriptedInput& t) {
             t.sys().pointerMove(t.win(), 56, 688);
             t.sys().wheel(t.win(), 56, 688, 60);
             t.sys().pointerLeave(t.win());
             t.sys().wheel(t.win(), 56, 688, 60);
         },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{}; },
         0},
        {"fine notch down with Shift",
         {},
         [](ScriptedInput& t) { t.sys().wheel(t.win(), 56, 688, -120, shift); },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'c', 3, stored(3, 23.9f)}, {'e', 3, 0}}; },
         1},
        {"Up on the focused Depth knob",
         {},
         [](ScriptedInput& t) {
             t.view->setRailFocus(103);
             t.sys().keyDown(t.win(), Key::Up);
         },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'c', 3, stored(3, 24.4f)}, {'e', 3, 0}}; },
         1},
        {"Shift+Down on the focused Depth knob",
         {},
         [](ScriptedInput& t) {
             t.view->setRailFocus(103);
             t.sys().keyDown(t.win(), Key::Down, 0, shift);
         },
         [](RackWindowsView&, const auto&) { return std::vector<Edit>{{'b', 3, 0}, {'c', 3, stored(3, 23.9f)}, {'e', 3, 0}}; },
         1},
        {"KICK Curve Hold switches the custom shape on first",
         {{model::kMode, 1}, {model::kKickBehavior, 1}},
         [](ScriptedInput& t) { t.sys().click(t.win(), 274, 688); },
         [](RackWindowsView&, const auto&) {
             return std::vector<Edit>{{'b', 6, 0}, {'c', 6, 1.0f}, {'e', 6, 0}, {'b', 7, 0}, {'e', 7, 0}};
         },
         1},
    };
    for (const Case& c : cases) {
        fake.values = Parameters::defaults();
        for (auto [index, plain] : c.plain) fake.values[static_cast<std::size_t>(index)] = n(index, plain);
        // A fresh view each time: no undo records, no wheel remainder.
        TearDown();
        SetUp();
        pause();
        const auto before = fake.values;
        fake.edits.clear();
        c.act(*this);
        EXPECT_EQ(fake.edits, c.expected(*view, before)) << c.what;
        EXPECT_EQ(view->undoList().size(), c.undo) << c.what;
        EXPECT_FALSE(view->gestureActive()) << c.what;
    }
}

TEST_F(ScriptedInput, RefusedBeginsLeaveNoGesture) {
    fake.acceptBegin = false;
    sys().pointerDown(win(), 56, 688);
    EXPECT_FALSE(view->gestureActive());
    EXPECT_FALSE(win().hasCapture());
    sys().pointerUp(win(), 56, 688);
    // A refused second parameter ends the first: a multi-point interior node.
    fake.acceptBegin = true;
    fake.values[model::kPatternEnabled] = 1;
    fake.onBegin = [&](int index) { fake.acceptBegin = index != 24; };
    fake.edits.clear();
    pause();
    const float x = 6 + 1108 * 0.23f, y = 138;  // point 2: time 23 %, cut 0
    sys().pointerDown(win(), x, y);
    EXPECT_FALSE(view->gestureActive());
    EXPECT_EQ(fake.edits, (std::vector<Edit>{{'b', 23, 0}, {'b', 24, 0}, {'e', 23, 0}}));
}

// ------------------------------------------------- against the real controller

struct InputTest : ViewTest {
    void SetUp() override {
        view = make();
        attach();
        sys().advance(700);
    }
    void setGrid(int envelope, int multiPoint) {
        auto settings = view->settings();
        settings.snap = envelope;
        settings.patternSnap = multiPoint;
        ASSERT_EQ(view->sessionAccess()->editorSettings(&settings, view->sessionRevision()), kResultOk);
        view->refresh();
    }
    void drag(float x1, float y1, float x2, float y2) {
        sys().advance(700);
        sys().pointerDown(win(), x1, y1);
        sys().pointerMove(win(), x2, y2);
        sys().pointerUp(win(), x2, y2);
    }
    float graphX(float phase) { return 6 + 1108 * phase; }
    float graphY(float cut, float scale = 1) { return 138 + 478 * cut * scale; }
};

TEST_F(InputTest, CurveNodeDrags) {
    setValue(model::kPatternEnabled, 1);  // ten points at 0, 2, 23, 27, 48, 52, 73, 77, 98, 100 %
    // An interior point cannot pass its neighbours (0.11 % margin).
    drag(graphX(0.23f), graphY(0), graphX(0.5f), graphY(0.25f));
    EXPECT_NEAR(plainOf(values(), 23), 26.89f, 0.006f);
    EXPECT_NEAR(plainOf(values(), 24), 25.0f, 0.06f);
    EXPECT_EQ(view->selectedPoint(), 2);
    // With the multi-point grid at 16 a point lands on a multiple of 6.25 %.
    setGrid(0, 16);
    drag(graphX(0.48f), graphY(0), graphX(0.40f), graphY(0));
    EXPECT_NEAR(plainOf(values(), 29), 37.5f, 0.006f);
    // The first and the last point move only their cut.
    drag(graphX(0), graphY(0), graphX(0.3f), graphY(0.5f));
    EXPECT_EQ(plainOf(values(), 17), 0.0f);
    EXPECT_NEAR(plainOf(values(), 18), 50.0f, 0.06f);
    drag(graphX(1), graphY(0), graphX(0.7f), graphY(1));
    EXPECT_EQ(plainOf(values(), 44), 100.0f);
    EXPECT_NEAR(plainOf(values(), 45), 100.0f, 0.06f);
    EXPECT_EQ(view->undoList().size(), 4u);
    EXPECT_EQ(linked.handler().protocolErrors(), std::vector<std::string>{});
}

TEST_F(InputTest, GrabbingAPresetShapeMakesItCustomFirst) {
    setValue(model::kCustomShape, 0);
    const auto before = values();
    const auto timing = vask::lattiseditor::EditorModel::timing(before);
    const float scale = plainOf(before, model::kDepth) / 36.0f;
    drag(graphX(static_cast<float>(timing.returnAt)), graphY(0, scale), graphX(0.8f), graphY(0, scale));
    const auto after = values();
    EXPECT_EQ(after[model::kCustomShape], 1.0f);
    EXPECT_NEAR(plainOf(after, model::kSyncHold), 100 * timing.hold, 0.051);
    EXPECT_NEAR(plainOf(after, model::kSyncReturn), 80.0f, 0.051f);
    ASSERT_EQ(view->undoList().size(), 2u) << "the conversion and the drag";
    EXPECT_EQ(view->undoList()[0], before);
    // Undo twice: the preset shape again.
    view->undoStep();
    view->undoStep();
    EXPECT_EQ(values(), before);
    EXPECT_EQ(view->redoList().size(), 2u);
}

TEST_F(InputTest, AChangedCurveEndsTheDragWithoutARecord) {
    setValue(model::kPatternEnabled, 1);
    sys().pointerDown(win(), graphX(0.23f), graphY(0));
    ASSERT_TRUE(view->gestureActive());
    setValue(model::kPatternCount, 6);  // the host changes the curve under the drag
    sys().pointerMove(win(), graphX(0.25f), graphY(0.5f));
    EXPECT_FALSE(view->gestureActive());
    sys().pointerUp(win(), graphX(0.25f), graphY(0.5f));
    EXPECT_TRUE(view->undoList().empty());
    // The engine switched under a knob drag: the same.
    sys().advance(700);
    sys().pointerDown(win(), 56, 688);
    ASSERT_TRUE(view->gestureActive());
    setValue(model::kLiveDucking, 1);
    sys().pointerMove(win(), 56, 600);
    EXPECT_FALSE(view->gestureActive());
    EXPECT_TRUE(view->undoList().empty());
}

TEST_F(InputTest, UndoAndRedoRestoreValues) {
    view->setRailFocus(100 + model::kDepth);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sys().keyDown(win(), Key::Up));
    EXPECT_NEAR(plainOf(values(), model::kDepth), 25.2f, 0.001f);
    ASSERT_EQ(view->undoList().size(), 3u);
    for (const float expected : {24.8f, 24.4f, 24.0f}) {
        view->undoStep();
        EXPECT_NEAR(plainOf(values(), model::kDepth), expected, 0.001f);
    }
    view->undoStep();  // nothing left
    EXPECT_EQ(view->redoList().size(), 3u);
    view->redoStep();
    view->redoStep();
    EXPECT_NEAR(plainOf(values(), model::kDepth), 24.8f, 0.001f);
    // A new edit empties the redo list.
    ASSERT_TRUE(sys().keyDown(win(), Key::Down));
    EXPECT_TRUE(view->redoList().empty());
    // Sixty-five edits keep the newest sixty-four.
    for (int i = 0; i < 65; ++i) ASSERT_TRUE(sys().keyDown(win(), i % 2 ? Key::Up : Key::Down));
    EXPECT_EQ(view->undoList().size(), 64u);
    // A restored state (a new session revision) empties both lists.
    view->undoStep();
    ASSERT_FALSE(view->redoList().empty());
    auto stream = vask::hosting::MemoryStream::create();
    ASSERT_EQ(controller().getState(stream.get()), kResultOk);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller().setState(stream.get()), kResultOk);
    view->refresh();
    EXPECT_TRUE(view->undoList().empty());
    EXPECT_TRUE(view->redoList().empty());
}

TEST_F(InputTest, EachUndoStepIsOneHostGesturePerParameter) {
    // A preset recall changes many parameters; its undo puts each back with
    // its own begin/perform/end, and never touches the bypass.
    setValue(model::kLabBypass, 1);
    const auto before = values();
    sys().click(win(), 814, 35);  // next preset
    const auto preset = values();
    ASSERT_NE(preset, before);
    EXPECT_EQ(preset[model::kLabBypass], before[model::kLabBypass]);
    auto& handler = linked.handler();
    for (const bool redo : {false, true}) {
        handler.clear();
        if (redo) view->redoStep();
        else view->undoStep();
        EXPECT_EQ(values(), redo ? preset : before);
        const auto& calls = handler.calls();
        std::size_t changed = 0;
        for (int i = 0; i < 59; ++i) changed += before[static_cast<std::size_t>(i)] != preset[static_cast<std::size_t>(i)];
        std::size_t edits = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != Kind::BeginEdit) continue;
            ASSERT_LT(i + 2, calls.size() + 0) << "begin, perform, end";
            EXPECT_EQ(calls[i + 1].kind, Kind::PerformEdit);
            EXPECT_EQ(calls[i + 1].id, calls[i].id);
            EXPECT_TRUE(calls[i + 1].gestureOpen);
            EXPECT_EQ(calls[i + 2].kind, Kind::EndEdit);
            EXPECT_EQ(calls[i + 2].id, calls[i].id);
            EXPECT_NE(calls[i].id, idOf(model::kLabBypass));
            ++edits;
        }
        EXPECT_EQ(edits, changed);
        EXPECT_EQ(handler.protocolErrors(), std::vector<std::string>{});
    }
}

TEST_F(InputTest, EscapeDuringADragPutsTheKnobBack) {
    const auto before = values();
    sys().pointerDown(win(), 56, 688);
    sys().pointerMove(win(), 56, 600);
    ASSERT_NE(values()[model::kDepth], before[model::kDepth]);
    EXPECT_EQ(view->onKeyDown(0, keys::kEscape, 0), kResultOk);
    EXPECT_FALSE(view->gestureActive());
    EXPECT_EQ(values(), before);
    EXPECT_EQ(view->undoList().size(), 2u) << "the drag and its reversal";
}

TEST_F(InputTest, PointsFromTheKeyboard) {
    setValue(model::kPatternEnabled, 1);
    view->setSelectedPoint(9);  // the last of ten
    view->pointCount(+1, -1);
    auto v = values();
    EXPECT_EQ(plainOf(v, model::kPatternCount), 11.0f);
    EXPECT_NEAR(plainOf(v, 17 + 3 * 9), 99.0f, 0.006f) << "inserted before the last point, halfway";
    EXPECT_EQ(plainOf(v, 17 + 3 * 10), 100.0f);
    EXPECT_EQ(plainOf(v, 19 + 3 * 9), 2.0f) << "a smooth segment";
    EXPECT_EQ(view->selectedPoint(), 9);
    // Delete removes the selected interior point; the first and the last stay.
    EXPECT_EQ(view->onKeyDown(0, keys::kDelete, 0), kResultOk);
    EXPECT_EQ(plainOf(values(), model::kPatternCount), 10.0f);
    view->setSelectedPoint(0);
    EXPECT_EQ(view->onKeyDown(0, keys::kDelete, 0), kResultOk);
    EXPECT_EQ(plainOf(values(), model::kPatternCount), 10.0f);
    EXPECT_EQ(view->undoList().size(), 2u);
    setValue(model::kPatternEnabled, 0);
    EXPECT_EQ(view->onKeyDown(0, keys::kDelete, 0), kResultFalse);
}

TEST_F(InputTest, DiscreteKeepsPatternTimesInOrder) {
    setValue(model::kPatternEnabled, 1);
    struct Case {
        int point;
        float requested, stored;
    } cases[] = {{0, 40, 0}, {9, 10, 100}, {2, 90, 26.89f}, {2, 0, 2.11f}, {2, 10, 10}};
    for (const Case& c : cases) {
        view->discrete(17 + 3 * c.point, c.requested);
        EXPECT_NEAR(plainOf(values(), 17 + 3 * c.point), c.stored, 0.006f) << c.point << " " << c.requested;
    }
}

// -------------------------------------------------------------- focus rail

TEST_F(InputTest, TabWalksTheRailInOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> plain;
        std::vector<int> order;
    } cases[] = {
        {"SYNC", {}, {55, 50, 56, 51, 52, 53, 54, 0, 1, 2, 103, 6, 7, 14}},
        {"SYNC pattern, point 1", {{model::kPatternEnabled, 1}}, {55, 50, 56, 51, 52, 53, 54, 0, 1, 2, 103, 120, 121, 6, 7, 8, 14}},
        {"KICK Follow", {{model::kMode, 1}}, {55, 50, 56, 51, 52, 53, 54, 0, 1, 2, 3, 4, 103, 105, 104, 14}},
        {"LIVE", {{model::kLiveDucking, 1}}, {55, 50, 56, 51, 52, 53, 54, 0, 1, 2, 3, 158, 6, 14}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 59; ++i) setValue(i, Parameters::list[static_cast<std::size_t>(i)].defaultValue);
        for (auto [index, plain] : c.plain) setValue(index, plain);
        view->setRailFocus(-1);
        std::vector<int> walked;
        while (view->onKeyDown(0, keys::kTab, 0) == kResultOk) walked.push_back(view->railFocus());
        EXPECT_EQ(walked, c.order) << c.what;
        EXPECT_EQ(view->railFocus(), -1) << c.what << ": Tab leaves the editor after the last";
        ASSERT_EQ(view->onKeyDown(0, keys::kTab, keys::kShiftKey), kResultOk);
        EXPECT_EQ(view->railFocus(), c.order.back()) << c.what;
        ASSERT_EQ(view->onKeyDown(0, keys::kTab, keys::kShiftKey), kResultOk);
        EXPECT_EQ(view->railFocus(), c.order[c.order.size() - 2]) << c.what;
    }
    // LIVE names control 6 after the history span.
    const auto targets = view->conceptTargets(values());
    const auto six = std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t.id == 6; });
    ASSERT_NE(six, targets.end());
    EXPECT_EQ(six->label, "History span");
    // Undo joins the rail once there is something to undo.
    view->setRailFocus(158);
    ASSERT_EQ(view->onKeyDown(0, keys::kDown, 0), kResultOk);
    const auto withUndo = view->conceptTargets(values());
    EXPECT_TRUE(std::any_of(withUndo.begin(), withUndo.end(), [](const auto& t) { return t.id == 9; }));
    // The focus ring and the hint follow the focus.
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, values());
    EXPECT_TRUE(s.focusVisible);
    EXPECT_EQ(s.focusRect, (vask::lattisrender::Rect{13, 633, 86, 131}));
    EXPECT_EQ(s.notice, "Depth: 0% leaves audio unchanged; 100% applies full automatic ducking. Arrows adjust; Shift fine.");
}

TEST_F(InputTest, EnterAndSpaceActLikeClicks) {
    view->setRailFocus(1);  // KICK
    EXPECT_EQ(view->onKeyDown(0, keys::kReturn, 0), kResultOk);
    EXPECT_EQ(plainOf(values(), model::kMode), 1.0f);
    view->setRailFocus(3);  // Curve
    EXPECT_EQ(view->onKeyDown(' ', 0, 0), kResultOk);
    EXPECT_EQ(plainOf(values(), model::kKickBehavior), 1.0f);
    view->setRailFocus(56);  // Next preset: as a click on it
    EXPECT_EQ(view->onKeyDown(0, keys::kEnter, 0), kResultOk);
    auto preset0 = values();
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(0, preset0));
    EXPECT_EQ(values(), preset0);
    view->setRailFocus(103);  // a knob takes no Enter
    EXPECT_EQ(view->onKeyDown(0, keys::kReturn, 0), kResultFalse);
    view->setRailFocus(12);  // Zoom out never acts
    EXPECT_EQ(view->onKeyDown(0, keys::kReturn, 0), kResultFalse);
    view->setRailFocus(-1);
    EXPECT_EQ(view->onKeyDown(0, keys::kUp, 0), kResultFalse) << "no knob focused: the arrows do nothing";
}

TEST_F(InputTest, HitTestsAtTheBoxes) {
    struct Point {
        float x, y;
        int hover;
    } points[] = {
        {378, 0, 55},     {425.9f, 69.9f, 55}, {426, 0, 50},  {789.9f, 35, 50}, {790, 35, 56},   {838, 35, 51},
        {898, 35, 52},    {958, 35, 53},       {1014, 35, 54}, {1119.9f, 0, 54}, {377.9f, 35, -1}, {0, 70, 0},
        {133.9f, 131.9f, 0}, {134, 70, 1},     {244, 100, 2}, {355, 100, -1},  {612, 100, -1},  {902, 100, -1},
        {13, 633, 103},   {98.9f, 763.9f, 103}, {99, 700, -1}, {436, 622, 6},   {532, 700, 7},   {628, 700, -1},
        {724, 700, -1},   {998, 700, 14},      {1119.9f, 775.9f, 14}, {868, 700, -1}, {300, 300, -1},
    };
    for (const Point& p : points) {
        sys().pointerMove(win(), p.x, p.y);
        EXPECT_EQ(view->hoverTarget(), p.hover) << p.x << ", " << p.y;
    }
    sys().pointerLeave(win());
    EXPECT_EQ(view->hoverTarget(), -1);
    // The dial and label strip of a knob centred at 56.
    struct Knob {
        float x, y;
        bool hit;
    } knobs[] = {{20, 652, true}, {91.9f, 723.9f, true}, {92, 700, false}, {56, 651.9f, false}, {56, 724, true},
                 {13, 721, true}, {98.9f, 741.9f, true},  {99, 730, false}, {56, 742, false},   {19.9f, 700, false}};
    for (const Knob& k : knobs) EXPECT_EQ(vask::concept04::knobHit(56, k.x, k.y), k.hit) << k.x << ", " << k.y;
}

TEST_F(InputTest, EngineRowAndRailPresses) {
    struct Press {
        float x, y;
        int index;
        float plain;
    } presses[] = {
        {150, 100, model::kMode, 1},         // KICK
        {400, 100, model::kKickBehavior, 1}, // Curve
        {500, 100, model::kKickBehavior, 0}, // Follow
        {300, 100, model::kLiveDucking, 1},  // LIVE
        {60, 100, model::kLiveDucking, 0},   // SYNC
        {60, 100, model::kMode, 0},
    };
    for (const Press& p : presses) {
        sys().advance(700);
        sys().click(win(), p.x, p.y);
        EXPECT_EQ(plainOf(values(), p.index), p.plain) << p.x;
    }
    // Undo on the rail takes the last step back; Redo does it again.
    sys().advance(700);
    sys().click(win(), 760, 700);
    EXPECT_EQ(plainOf(values(), model::kMode), 1.0f);
    EXPECT_EQ(plainOf(values(), model::kLiveDucking), 1.0f);
    sys().advance(700);
    sys().click(win(), 830, 700);
    EXPECT_EQ(plainOf(values(), model::kLiveDucking), 0.0f);
    // Actual gain explains itself until another control is pointed at.
    sys().advance(700);
    sys().click(win(), 1050, 700);
    EXPECT_EQ(view->railFocus(), 14);
    vask::lattisrender::Snapshot s;
    view->composeSnapshot(s, values());
    EXPECT_EQ(s.notice, "Measured gain reduction, not an editable target. Latest processed data; frozen plot may be older.");
    sys().pointerMove(win(), 60, 100);
    vask::lattisrender::Snapshot t;
    view->composeSnapshot(t, values());
    EXPECT_EQ(t.notice, "SYNC: Use host-cycle timing");
    EXPECT_TRUE(view->railExplanation().empty());
    // The header's A and B switch the comparison slot.
    sys().advance(700);
    sys().click(win(), 920, 35);
    EXPECT_EQ(view->comparisonSlot(), 1);
    sys().advance(700);
    sys().click(win(), 860, 35);
    EXPECT_EQ(view->comparisonSlot(), 0);
}

TEST_F(InputTest, PresetArrowsWalkTheFactoryPresets) {
    sys().click(win(), 400, 35);  // previous from "Modified": the last preset
    auto last = values();
    auto expected = last;
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(25, expected));
    EXPECT_EQ(last, expected);
    sys().advance(700);
    sys().click(win(), 814, 35);  // next after the last: the first
    expected = values();
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(0, expected));
    EXPECT_EQ(values(), expected);
    EXPECT_EQ(view->undoList().size(), 2u);
}

}  // namespace
