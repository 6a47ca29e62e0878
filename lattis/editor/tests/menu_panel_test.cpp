// Context menus, curve node edits and the choice panels of the editor view
// on the headless window system against a real controller and processor:
// the entry lists and the node rule as tables, menus answered by a scripted
// user (the editor's own popup where the host has no parameter menu, the
// host's menu through a scripted Delegate), commands refused once anything
// changed while the menu was open, and panels opening with their captured
// context, taking presses and keys, and applying a choice only while that
// context holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lattis/editor/context_menus.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/tests/fake_delegate.h"
#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/render/midi_kick_panel.h"

namespace {

using namespace lattis_editor_test;
using vask::lattiseditor::PanelKind;
using vask::platform::Menu;
using vask::platform::MouseButton;
namespace lc = vask::lattiscontext;
namespace vk = vask::lattiseditor::vk;

float plainOfInMenuPanel(const vask::lattiseditor::ParameterValues& v, int index) {
    return Parameters::plain(index, v[static_cast<std::size_t>(index)]);
}
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.text + (item.enabled ? "" : " (greyed)"));
    return out;
}
// The id of the item with this title (0 when absent).
int idOf(const Menu& menu, const std::string& title) {
    for (const auto& item : menu.items)
        if (item.text == title) return item.id;
    return 0;
}

// ------------------------------------------------------------- entry lists

TEST(ContextEntries, Lists) {
    EXPECT_EQ(lc::primaryLabel(3, 2), "Choose LIVE detector...");
    EXPECT_EQ(lc::primaryLabel(3, 0), "Use editable KICK curve");
    EXPECT_EQ(lc::primaryLabel(6, 1), "Envelope options...");
    EXPECT_EQ(lc::primaryLabel(99, 0), "Show control help...");
    const auto knob = lc::knob("Depth", "24.0 dB", false);
    ASSERT_EQ(knob.size(), 6u);
    EXPECT_EQ(knob[0], (lc::Item{"Reset Depth to default", lc::resetKnob, true}));
    EXPECT_EQ(knob[5], (lc::Item{"Depth: 24.0 dB (current)", lc::help, false}));
    EXPECT_EQ(lc::knob("Amount", "50 %", true).size(), 8u);

    struct Case {
        bool multi;
        int node, count;
        bool recovery;
        std::vector<std::pair<int, bool>> commands;  // command, enabled
    } cases[] = {
        {true, -1, 11, false, {{lc::insertNode, true}, {lc::help, true}}},
        {true, -1, 12, false, {{lc::insertNode, false}, {lc::help, true}}},
        {true, 0, 10, false, {{5, true}, {6, true}, {7, true}, {lc::removeNode, false}, {lc::help, true}}},
        {true, 4, 10, false, {{5, true}, {6, true}, {7, true}, {lc::removeNode, true}, {lc::help, true}}},
        {true, 9, 10, false, {{5, false}, {6, false}, {7, false}, {lc::removeNode, false}, {lc::help, true}}},
        {false, 2, 0, true, {{lc::removeNode, true}, {lc::help, false}, {lc::help, true}}},
        {false, -1, 0, false, {{lc::insertNode, true}, {lc::help, false}, {lc::help, true}}},
        {false, -1, 0, true, {{lc::insertNode, false}, {lc::help, false}, {lc::help, true}}},
    };
    for (const Case& c : cases) {
        const auto items = lc::curve(c.multi, c.node, c.count, c.recovery);
        std::vector<std::pair<int, bool>> got;
        for (const auto& i : items) got.emplace_back(i.command, i.enabled);
        EXPECT_EQ(got, c.commands) << c.multi << " node " << c.node << " count " << c.count;
    }
    EXPECT_FALSE(lc::history(false)[0].enabled);
    EXPECT_EQ(lc::history(true)[2].title, "About recorded history...");
}

// ------------------------------------------------------------- node rule

struct NodeRule : ViewTest {};

TEST_F(NodeRule, InsertAndRemove) {
    // Multi-point: ten points at 0, 2, 23, 27, 48, 52, 73, 77, 98, 100 %.
    setValue(model::kPatternEnabled, 1);
    const auto multi = values();
    struct Case {
        const char* what;
        bool existing;
        int node;
        double phase;
        bool changed;
        int selected;
        int count;
    } cases[] = {
        {"remove an interior point", true, 3, 0, true, 3, 9},
        {"an endpoint stays", true, 0, 0, false, -1, 10},
        {"the last point stays", true, 9, 0, false, -1, 10},
        {"insert between 27 and 48 %", false, -1, 0.4, true, 4, 11},
        {"insert within 0.11 % of a point", false, -1, 0.2705, false, -1, 10},
        {"a phase that is not finite", false, -1, std::nan(""), false, -1, 10},
    };
    for (const Case& c : cases) {
        const auto r = vask::lattisnodes::edit(multi, c.existing, c.node, c.phase);
        EXPECT_EQ(r.changed, c.changed) << c.what;
        EXPECT_EQ(r.selected, c.selected) << c.what;
        EXPECT_EQ(plainOfInMenuPanel(r.values, model::kPatternCount), static_cast<float>(c.count)) << c.what;
    }
    const auto inserted = vask::lattisnodes::edit(multi, false, -1, 0.4);
    EXPECT_NEAR(plainOfInMenuPanel(inserted.values, 17 + 3 * 4), 40.0f, 0.01f);
    EXPECT_EQ(plainOfInMenuPanel(inserted.values, 19 + 3 * 4), 2.0f) << "a smooth segment";
    EXPECT_NEAR(plainOfInMenuPanel(inserted.values, 17 + 3 * 5), 48.0f, 0.01f) << "later points move up";
    const auto removed = vask::lattisnodes::edit(multi, true, 3, 0);
    EXPECT_NEAR(plainOfInMenuPanel(removed.values, 17 + 3 * 3), 48.0f, 0.01f) << "later points move down";

    // Single envelope (hold 7 %, return 72 %): a recovery node only 5..95 % of the way.
    setValue(model::kPatternEnabled, 0);
    const auto single = values();
    const double hold = 0.07, ret = 0.72;
    auto at = [&](double r) { return hold + r * (ret - hold); };
    EXPECT_FALSE(vask::lattisnodes::edit(single, false, -1, at(0.04)).changed);
    EXPECT_FALSE(vask::lattisnodes::edit(single, false, -1, at(0.96)).changed);
    const auto node = vask::lattisnodes::edit(single, false, -1, at(0.5));
    ASSERT_TRUE(node.changed);
    EXPECT_EQ(node.selected, 2);
    EXPECT_EQ(plainOfInMenuPanel(node.values, model::kCustomShape), 1.0f);
    EXPECT_EQ(plainOfInMenuPanel(node.values, model::kSyncNodeEnabled), 1.0f);
    EXPECT_NEAR(plainOfInMenuPanel(node.values, model::kSyncNodePosition), 50.0f, 0.1f);
    EXPECT_FALSE(vask::lattisnodes::edit(node.values, false, -1, at(0.3)).changed) << "one recovery node";
    EXPECT_TRUE(vask::lattisnodes::edit(node.values, true, 2, 0).changed);
    EXPECT_FALSE(vask::lattisnodes::edit(single, true, 2, 0).changed) << "no node to remove";
    // Nothing in LIVE or KICK Follow.
    setValue(model::kLiveDucking, 1);
    EXPECT_FALSE(vask::lattisnodes::edit(values(), false, -1, at(0.5)).changed);
}

// ---------------------------------------------------------------- menus

struct Menus : ViewTest {
    void SetUp() override {
        view = make();
        attach();
        sys().advance(700);
    }
    // Answers the next menu with the item of this title (after `meanwhile`).
    void answer(const std::string& title, std::function<void()> meanwhile = {}) {
        sys().menuResponder = [title, meanwhile](const Menu& menu, vask::platform::Window&) {
            if (meanwhile) meanwhile();
            return idOf(menu, title);
        };
    }
    void rightClick(float x, float y) {
        sys().advance(700);
        sys().click(win(), x, y, MouseButton::Right);
    }
    float graphX(float phase) { return 6 + 1108 * phase; }
    float graphY(float cut) { return 138 + 478 * cut; }
};

TEST_F(Menus, KnobMenuInTheEditorsPopupWhereTheHostHasNone) {
    answer("Increase Depth");
    rightClick(56, 688);
    ASSERT_EQ(sys().menus.size(), 1u);
    EXPECT_EQ(titles(sys().menus[0]),
              (std::vector<std::string>{"Reset Depth to default", "Decrease Depth", "Increase Depth", "Fine decrease",
                                        "Fine increase", "Depth: 24.0 dB (current) (greyed)"}));
    // One step up (0.36 dB on the table's 0.1 dB grid), then a fine step.
    const float step = vask::lattiseditor::parameterStep(model::kDepth, false);
    const float fine = vask::lattiseditor::parameterStep(model::kDepth, true);
    EXPECT_NEAR(step, 0.36f, 1e-6f);
    EXPECT_NEAR(fine, 0.1f, 1e-6f);
    EXPECT_NEAR(plainOfInMenuPanel(values(), model::kDepth), 24.4f, 0.001f);
    answer("Fine increase");
    rightClick(56, 688);
    EXPECT_NEAR(plainOfInMenuPanel(values(), model::kDepth), 24.5f, 0.001f);
    EXPECT_EQ(view->undoList().size(), 2u);
    EXPECT_FALSE(view->menuOpen());
    // A change while the menu was open cancels the command.
    answer("Reset Depth to default", [&] { setValue(model::kDepth, 30); });
    rightClick(56, 688);
    EXPECT_NEAR(plainOfInMenuPanel(values(), model::kDepth), 30.0f, 0.001f);
}

TEST_F(Menus, CurveMenuInsertsAndRemovesPoints) {
    setValue(model::kPatternEnabled, 1);
    view->refresh();
    // On the first point: segment kinds, removal greyed.
    answer("Segment: Step");
    rightClick(graphX(0), graphY(0));
    EXPECT_EQ(titles(sys().menus.back()),
              (std::vector<std::string>{"Segment: Step", "Segment: Linear", "Segment: Smooth", "Remove this point (greyed)",
                                        "About envelope editing..."}));
    EXPECT_EQ(plainOfInMenuPanel(values(), 19), 0.0f);
    EXPECT_EQ(view->selectedPoint(), 0);
    // Between points: insert one, then remove it again.
    answer("Insert point on curve here");
    const float cut = vask::lattiseditor::EditorModel::cutAt(values(), 0.4);
    rightClick(graphX(0.4f), graphY(cut) + 40);
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kPatternCount), 11.0f);
    EXPECT_EQ(view->selectedPoint(), 4);
    answer("Remove this point");
    rightClick(graphX(0.4f), graphY(cut));
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kPatternCount), 10.0f);
    // About: the help text in a message box.
    answer("About envelope editing...");
    rightClick(graphX(0.6f), graphY(0.9f));
    ASSERT_EQ(sys().messageBoxes.size(), 1u);
    EXPECT_EQ(sys().messageBoxes[0].caption, "LATTIS control help");
    EXPECT_EQ(sys().messageBoxes[0].text, lc::curveHelp);
}

TEST_F(Menus, DoubleClicksInsertAndRemove) {
    setValue(model::kPatternEnabled, 1);
    view->refresh();
    const float cut = vask::lattiseditor::EditorModel::cutAt(values(), 0.6);
    sys().advance(700);
    sys().click(win(), graphX(0.6f), graphY(cut) + 40);
    sys().click(win(), graphX(0.6f), graphY(cut) + 40);
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kPatternCount), 11.0f);
    EXPECT_EQ(view->selectedPoint(), 6);
    sys().advance(700);
    sys().click(win(), graphX(0.6f), graphY(cut));
    sys().click(win(), graphX(0.6f), graphY(cut));
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kPatternCount), 10.0f);
    EXPECT_EQ(view->selectedPoint(), 6) << "the following point moves there";
}

TEST_F(Menus, TargetAndHistoryMenus) {
    // The Undo control's About entry (after an edit to undo).
    answer("Increase Depth");
    rightClick(56, 688);
    answer("About Undo...");
    const auto targets = view->conceptTargets(values());
    const auto undo = std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t.id == vask::concept04::undo; });
    ASSERT_NE(undo, targets.end());
    rightClick(undo->box.x + 4, undo->box.y + 4);
    EXPECT_EQ(titles(sys().menus.back())[0], "Undo last edit");
    ASSERT_EQ(sys().messageBoxes.size(), 1u);
    EXPECT_EQ(sys().messageBoxes[0].text, "Undo the last editor change");
    // The target's own action: "Use LIVE level-following mode".
    const auto live = std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t.id == vask::concept04::live; });
    answer("Use LIVE level-following mode");
    rightClick(live->box.x + 4, live->box.y + 4);
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kLiveDucking), 1.0f);
    // The recorded history in LIVE: the history panel.
    answer("History display...");
    rightClick(500, 400);
    EXPECT_EQ(titles(sys().menus.back()), (std::vector<std::string>{"History display...", "About recorded history..."}));
    EXPECT_EQ(view->openPanel(), PanelKind::history);
    // The context-menu key on the focused target.
    sys().keyDown(win(), vask::platform::Key::Escape);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    view->setRailFocus(vask::concept04::undo);
    answer("");
    view->keyDown(vk::apps, false);
    EXPECT_EQ(titles(sys().menus.back())[0], "Undo last edit");
}

TEST(HostMenu, KnobMenuGoesToTheHost) {
    FakeDelegate fake;
    fake.hostMenu = {true, 1};
    auto provider = std::make_shared<HeadlessViewProvider>();
    auto* view = new RackWindowsView(fake, provider);
    ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
    provider->last->advance(700);
    provider->last->click(*view->windowHandle(), 56, 688, MouseButton::Right);
    EXPECT_EQ(fake.hostMenuParameter, model::kDepth);
    ASSERT_EQ(fake.hostMenuTitles.size(), 6u);
    EXPECT_EQ(fake.hostMenuTitles[1], "Decrease Depth");
    EXPECT_TRUE(provider->last->menus.empty()) << "no popup of the editor's own";
    ASSERT_FALSE(fake.edits.empty());
    EXPECT_EQ(fake.edits.back().kind, 'e');
    view->removed();
    view->release();
}

// ---------------------------------------------------------------- panels

struct Panels : Menus {
    void pressRail(int id) {
        const auto targets = view->conceptTargets(values());
        const auto t = std::find_if(targets.begin(), targets.end(), [&](const auto& f) { return f.id == id; });
        ASSERT_NE(t, targets.end()) << id;
        sys().advance(700);
        sys().click(win(), t->box.x + t->box.width / 2, t->box.y + t->box.height / 2);
    }
    void press(const vask::lattisrender::Rect& r, MouseButton button = MouseButton::Left) {
        sys().advance(700);
        sys().click(win(), r.x + r.width / 2, r.y + r.height / 2, button);
    }
};

TEST_F(Panels, SegmentPanelChoosesWhileItsContextHolds) {
    setValue(model::kPatternEnabled, 1);
    view->setSelectedPoint(2);
    view->refresh();
    pressRail(vask::concept04::segment);
    ASSERT_EQ(view->openPanel(), PanelKind::segment);
    EXPECT_EQ(view->panelFocus(), static_cast<int>(plainOfInMenuPanel(values(), 19 + 3 * 2))) << "the point's segment kind";
    // A right press inside keeps it open; a left press on a row chooses.
    press(vask::segmentpanel::row(1), MouseButton::Right);
    EXPECT_EQ(view->openPanel(), PanelKind::segment);
    const float kindBefore = plainOfInMenuPanel(values(), 19 + 3 * 2);
    const int chosen = kindBefore == 1.0f ? 0 : 1;
    press(vask::segmentpanel::row(chosen));
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(plainOfInMenuPanel(values(), 19 + 3 * 2), static_cast<float>(chosen));
    // Automation while it is open: the next choice does nothing.
    pressRail(vask::concept04::segment);
    setValue(model::kDepth, 30);
    press(vask::segmentpanel::row(2));
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(plainOfInMenuPanel(values(), 19 + 3 * 2), static_cast<float>(chosen));
    // The last point offers only the close box; keys land on it.
    view->setSelectedPoint(9);
    pressRail(vask::concept04::segment);
    EXPECT_EQ(view->panelFocus(), vask::segmentpanel::closeIndex);
    view->keyDown(vk::home, false);
    EXPECT_EQ(view->panelFocus(), vask::segmentpanel::closeIndex);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    // A press outside closes without a choice.
    view->setSelectedPoint(2);
    pressRail(vask::concept04::segment);
    press({100, 200, 10, 10});
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

TEST_F(Panels, EnvelopeGridDetectorAndDivision) {
    // Envelope: single to multi-point through the keys.
    pressRail(vask::concept04::points);
    ASSERT_EQ(view->openPanel(), PanelKind::envelope);
    EXPECT_EQ(view->panelFocus(), 0);
    view->keyDown(vk::down, false);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kPatternEnabled), 1.0f);
    // Grid of the multi-point curve: 1/16.
    pressRail(vask::concept04::grid);
    ASSERT_EQ(view->openPanel(), PanelKind::grid);
    press(vask::gridpanel::row(2));
    EXPECT_EQ(view->settings().patternSnap, 16);
    // A session change (A/B switch) makes a choice do nothing.
    pressRail(vask::concept04::grid);
    view->selectSlot(1);
    press(vask::gridpanel::row(3));
    EXPECT_EQ(view->settings().patternSnap, 16);
    // Detector: only in LIVE; a refresh outside LIVE closes it.
    setValue(model::kLiveDucking, 1);
    view->refresh();
    view->openDetectorPanel();
    ASSERT_EQ(view->openPanel(), PanelKind::detector);
    press(vask::detectorpanel::row(2));
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kKeyDetector), 2.0f);
    view->openDetectorPanel();
    setValue(model::kLiveDucking, 0);
    view->refresh();
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    EXPECT_EQ(view->railFocus(), vask::concept04::sync);
    // Division: a stale context keeps the panel open and chooses nothing.
    view->openDivisionPanel();
    ASSERT_EQ(view->openPanel(), PanelKind::division);
    setValue(model::kDepth, 20);
    press(vask::divisionpanel::row(3));
    EXPECT_EQ(view->openPanel(), PanelKind::division);
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kDivision), 1.0f);
    view->keyDown(vk::down, false);
    EXPECT_EQ(view->panelFocus(), vask::divisionpanel::closeIndex);
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
    view->openDivisionPanel();
    press(vask::divisionpanel::row(3));
    EXPECT_EQ(plainOfInMenuPanel(values(), model::kDivision), 3.0f);
}

TEST_F(Panels, HistoryPanelSpanAndFreeze) {
    setValue(model::kLiveDucking, 1);
    view->refresh();
    view->openHistoryPanel(false, false);
    ASSERT_EQ(view->openPanel(), PanelKind::history);
    EXPECT_EQ(view->panelFocus(), 2) << "2 s";
    EXPECT_FALSE(view->historyPanelState().canFreeze) << "no history held";
    view->keyDown(vk::up, false);
    EXPECT_EQ(view->panelFocus(), 1);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->settings().scopeMs, 1000);
    // The routing guide: tabs by keys, Escape closes.
    view->openInputRoutingGuide();
    ASSERT_EQ(view->openPanel(), PanelKind::routing);
    view->keyDown(vk::right, false);
    view->keyDown(vk::enter, false);
    EXPECT_EQ(view->routingTab(), 1);
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

}  // namespace

// ------------------------------------------------------- SYNC band editing

namespace {

struct BandEditor : Menus {
    // Runs refresh ticks until `done` holds (at most 40).
    bool ticks(const std::function<bool()>& done) {
        for (int i = 0; i < 40; ++i) {
            if (done()) return true;
            sys().advance(34);
        }
        return done();
    }
    const lattis_private::Settings& processorSettings() { return linked.processor().privateSettings(); }
    float x(float time) { return 6 + 11.08f * time; }
    float y(float cut) { return 138 + 4.78f * cut; }
    // The band view turned on and the three default curves set up and confirmed.
    void setUp() {
        sys().advance(700);
        sys().click(win(), 1010, 100);
        ASSERT_TRUE(view->bandEditor().bandView);
        EXPECT_EQ(view->bandEditor().bandNotice, "Multiband view | Reading before setup/cancel request");
        ASSERT_TRUE(ticks([&] { return view->bandGraphEditable(); }));
        EXPECT_EQ(processorSettings().mode, lattis_private::kSyncBands);
        // The setup waits for the next activation; audio is paused.
        EXPECT_EQ(view->bandEditor().bandNotice, "SYNC next activation (toggle cancels) | last read: audio inactive");
    }
};

TEST_F(BandEditor, ToggleSetsUpBandsAndPointEditsReachTheProcessor) {
    setUp();
    EXPECT_EQ(view->bandGraphNodeCount(), 10);
    // Drag Low's third point (23 %, 0 %) to 25 %, 40 %: one node move. It
    // stops 0.111 short of the next point (27 %).
    sys().advance(700);
    sys().pointerDown(win(), x(23), y(0));
    sys().pointerMove(win(), x(30), y(20));
    EXPECT_NEAR(view->bandReadout().preview.time, 26.889f, 1e-3f);
    sys().pointerMove(win(), x(25), y(40));
    EXPECT_TRUE(view->bandReadout().preview.active);
    sys().pointerUp(win(), x(25), y(40));
    EXPECT_FALSE(view->bandReadout().preview.active);
    const auto& low = processorSettings().sync.curve[0].values;
    EXPECT_NEAR(low[lattis_private::curveTime(2)], 25.0f, 0.01f);
    EXPECT_NEAR(low[lattis_private::curveCut(2)], 40.0f, 0.01f);
    EXPECT_EQ(view->bandReadout().lastRequestNode, 2);
    // The first point keeps its time.
    ASSERT_TRUE(ticks([&] { return view->bandGraphEditable() && view->bandReadout().status.stage == 5; }));
    sys().advance(700);
    sys().pointerDown(win(), x(0), y(0));
    sys().pointerMove(win(), x(20), y(30));
    sys().pointerUp(win(), x(20), y(30));
    EXPECT_EQ(low[lattis_private::curveTime(0)], 0.0f);
    EXPECT_NEAR(low[lattis_private::curveCut(0)], 30.0f, 0.01f);
    // Double-click between points inserts; a right-click on it removes it.
    ASSERT_TRUE(ticks([&] { return view->bandGraphEditable() && view->bandReadout().status.stage == 5; }));
    const float cut = 100 * vask::MultipointEnvelope::amount(*vask::bandlayout::pattern(view->bandEditor().curves[0]), 0.6f);
    sys().advance(700);
    sys().click(win(), x(60), y(cut));
    sys().click(win(), x(60), y(cut));
    EXPECT_EQ(low[lattis_private::kCurveCount], 11.0f);
    ASSERT_TRUE(ticks([&] { return view->bandGraphEditable() && view->bandReadout().status.stage == 5; }));
    EXPECT_NEAR(low[lattis_private::curveTime(6)], 60.0f, 0.05f);
    // A right-click on the moved point (only Low passes there) removes it.
    rightClick(x(25), y(40));
    EXPECT_EQ(low[lattis_private::kCurveCount], 10.0f);
    EXPECT_NEAR(low[lattis_private::curveTime(2)], 27.0f, 0.01f);
    EXPECT_TRUE(sys().menus.empty()) << "the band editor took the right-click";
}

// A right-click outside the graph is taken and does nothing: on the
// "Multiband" toggle (with the view off or on) it neither switches the view
// nor asks the processor for a band setup, and no menu opens.
TEST_F(BandEditor, ARightClickOutsideTheGraphDoesNothing) {
    struct Case {
        const char* name;
        bool viewOn;
        float x, y;
    };
    const Case cases[] = {
        {"the toggle, view off", false, 1010, 100},
        {"the toggle, view on", true, 1010, 100},
        {"the toggle row", true, 500, 100},
        {"the band selector", true, 380, 700},
        {"the band strip", true, 700, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.viewOn && !view->bandEditor().bandView) {
            ASSERT_NO_FATAL_FAILURE(setUp());
        }
        const bool viewOn = view->bandEditor().bandView;
        const int band = view->bandReadout().selectedBand;
        const auto mode = processorSettings().mode;
        const std::size_t menus = sys().menus.size();
        rightClick(c.x, c.y);
        for (int i = 0; i < 5; ++i) sys().advance(34);
        EXPECT_EQ(view->bandEditor().bandView, viewOn);
        EXPECT_EQ(view->bandReadout().selectedBand, band);
        EXPECT_EQ(processorSettings().mode, mode);
        EXPECT_EQ(sys().menus.size(), menus);
    }
}

TEST_F(BandEditor, DepthKeysLegacyBlockAndReturnToFullBand) {
    setUp();
    // Tab from the toggle reaches the depth control; Up raises Low's desired depth by 1 dB, once per press.
    view->keyDown(vk::tab, false);
    EXPECT_EQ(view->bandEditor().focusTarget, 2);
    view->keyDown(vk::up, false);
    EXPECT_NEAR(processorSettings().sync.depth[0], 7.0f, 1e-4f);
    EXPECT_EQ(view->bandEditor().depthNotice, "Depth requested | Awaiting result");
    view->keyDown(vk::up, false);
    EXPECT_NEAR(processorSettings().sync.depth[0], 7.0f, 1e-4f) << "a held key acts once";
    sys().keyUp(win(), vask::platform::Key::Up);
    ASSERT_TRUE(ticks([&] { return view->bandGraphEditable() && view->bandReadout().status.stage == 5; }));
    view->keyDown(vk::end, false);
    EXPECT_NEAR(processorSettings().sync.depth[0], 36.0f, 1e-4f);
    // A global command is refused while the band view is on.
    sys().advance(700);
    sys().click(win(), 868, 30);
    EXPECT_EQ(view->comparisonSlot(), 0);
    EXPECT_TRUE(view->bandEditor().blockedNotice);
    // Turning the view off returns to FullBand.
    view->keyDown(vk::escape, false);
    sys().advance(700);
    sys().click(win(), 1010, 100);
    EXPECT_FALSE(view->bandEditor().bandView);
    ASSERT_TRUE(ticks([&] { return processorSettings().mode == lattis_private::kFullBand; }));
}

TEST_F(BandEditor, DepthDragShowsALocalPreviewAndRequestsOnRelease) {
    setUp();
    // Up 90 units: +18 dB (36 dB over 180 units), shown as a local preview.
    sys().advance(700);
    sys().pointerDown(win(), 56, 688);
    EXPECT_EQ(view->bandEditor().depthNotice, "Depth local preview | Release to request");
    sys().pointerMove(win(), 56, 598);
    auto snapshot = std::make_unique<vask::lattisrender::Snapshot>();
    view->composeSnapshot(*snapshot, values());
    ASSERT_EQ(snapshot->knobs.size(), 1u);
    EXPECT_EQ(snapshot->knobs[0].valueText, "24.0 dB*");
    EXPECT_NE(snapshot->notice.find(" | Depth local preview | Release to request"), std::string::npos) << snapshot->notice;
    EXPECT_NEAR(processorSettings().sync.depth[0], 6.0f, 1e-4f) << "nothing sent before the release";
    sys().pointerUp(win(), 56, 598);
    EXPECT_NEAR(processorSettings().sync.depth[0], 24.0f, 1e-3f);
    EXPECT_EQ(view->bandEditor().depthNotice, "Depth requested | Awaiting result");
    // Far beyond the top: 36 dB at most.
    ASSERT_TRUE(ticks([&] { return view->bandGraphEditable() && view->bandReadout().status.stage == 5; }));
    sys().advance(700);
    sys().pointerDown(win(), 56, 688);
    sys().pointerMove(win(), 56, 100);
    sys().pointerUp(win(), 56, 100);
    EXPECT_NEAR(processorSettings().sync.depth[0], 36.0f, 1e-3f);
}

TEST_F(BandEditor, RefusedRequestsStopEditsUntilTheViewIsToggled) {
    FakeDelegate fake;
    auto provider2 = std::make_shared<HeadlessViewProvider>();
    auto* scripted = new RackWindowsView(fake, provider2);
    ASSERT_EQ(scripted->attached(hostWindow(), kX11), kResultOk);
    provider2->last->advance(700);
    provider2->last->click(*scripted->windowHandle(), 1010, 100);
    // The fake controller sends nothing: the toggle's reread is unknown.
    EXPECT_TRUE(scripted->bandEditor().bandView);
    EXPECT_EQ(scripted->bandEditor().bandNotice, "Unknown | View changed only; toggle to reread");
    EXPECT_TRUE(scripted->bandReadout().resultUnknown);
    EXPECT_FALSE(scripted->bandGraphEditable());
    scripted->removed();
    scripted->release();
}

}  // namespace

// ------------------------------------------------------- KICK MIDI source

namespace {

struct MidiKick : Menus {
    bool ticks(const std::function<bool()>& done) {
        for (int i = 0; i < 20; ++i) {
            if (done()) return true;
            sys().advance(34);
        }
        return done();
    }
    void press(const vask::lattisrender::Rect& r) {
        sys().advance(700);
        sys().click(win(), r.x + r.width / 2, r.y + r.height / 2);
    }
};

TEST_F(MidiKick, ReadThenChooseMidiForTheCurve) {
    setValue(model::kMode, 1);
    setValue(model::kKickBehavior, 1);
    view->refresh();
    view->openInputRoutingGuide();
    ASSERT_TRUE(view->midiPanel());
    EXPECT_EQ(view->midiKick().status(), "Source unknown | Read explicitly");
    // "Audio key" and "MIDI Curve" wait for a read.
    press(vask::midikickui::button(2));
    EXPECT_FALSE(view->midiKick().pending);
    press(vask::midikickui::button(0));
    EXPECT_TRUE(view->midiKick().pending);
    ASSERT_TRUE(ticks([&] { return !view->midiKick().pending; }));
    EXPECT_EQ(view->midiKick().packet.status, lattis_midi_control::kReadAnswered);
    EXPECT_EQ(view->midiKick().status(), "Configured | Inactive at last read");
    EXPECT_EQ(view->midiKick().effective(), "Inactive at read | Stop is not reload");
    // MIDI for the Curve behaviour: the processor takes it.
    press(vask::midikickui::button(2));
    ASSERT_TRUE(ticks([&] { return !view->midiKick().pending; }));
    EXPECT_TRUE(linked.processor().midiSource().requestedEnabled);
    EXPECT_TRUE(view->midiKick().packet.requestedEnabled);
    // Keys: Tab over 7 positions on the first tab; a held Enter acts once.
    view->keyDown(vk::tab, true);
    EXPECT_EQ(view->panelFocus(), 5);
    view->keyDown(vk::enter, false);
    EXPECT_TRUE(view->midiKick().pending);
    ASSERT_TRUE(ticks([&] { return !view->midiKick().pending; }));
    view->keyDown(vk::enter, false);
    EXPECT_FALSE(view->midiKick().pending) << "the key's repeat";
    EXPECT_FALSE(linked.processor().midiSource().requestedEnabled) << "the audio key again";
    // Follow: MIDI is muted and a press on it does nothing.
    setValue(model::kKickBehavior, 0);
    view->refresh();
    EXPECT_FALSE(view->midiKick().enabled(2));
    press(vask::midikickui::button(2));
    EXPECT_FALSE(linked.processor().midiSource().requestedEnabled);
    // In SYNC the section hides and the guide takes the keys again.
    setValue(model::kMode, 0);
    EXPECT_FALSE(view->midiPanel());
    view->keyDown(vk::escape, false);
    EXPECT_EQ(view->openPanel(), PanelKind::none);
}

}  // namespace
