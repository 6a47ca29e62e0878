// The parameter context menu in a headless editor window: the knob menu's
// commands (typed value, reset, MIDI learn, forget), the band handle menu,
// the EQ graph's tool items, and a menu whose editor closed or whose
// overlay changed while it was open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/context_menus.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;

using testing::windowPointOfPage;

class TavroEditorContextMenu : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openEditor());
        // Stands in for the platform popup: records each menu shown and returns the item id chosen
        // by answer, or 0 (no item) when none is set.
        system.menuResponder = [this](const vp::Menu& m, vp::Window&) {
            shown.push_back(m);
            return answer ? answer() : 0;
        };
        host.log.clear();
    }
    // The first enabled knob of the page list and a point on it.
    Control firstKnob(vp::PointF& at) {
        for (const Control& c : editor->currentControls())
            if (c.kind == ControlKind::knob && hasArea(c.bounds) && editor->isControlEnabled(c)) {
                // The centre of the knob's display rectangle, which is where right clicks and
                // menus in these tests are aimed.
                const RectF r = controlDisplayRect(c, false);
                at = {r.x + r.width / 2, r.y + r.height / 2};
                return c;
            }
        // Reports the failure but returns an empty control, so the test continues and its later
        // checks fail.
        ADD_FAILURE() << "no knob on the page";
        return {};
    }
    std::vector<std::string> texts(const vp::Menu& m) {
        std::vector<std::string> out;
        for (const vp::MenuItem& item : m.items)
            out.push_back(item.separator ? "-" : std::to_string(item.id) + (item.checked ? "*" : "") + ":" + item.text);
        return out;
    }
    Log edits(std::uint32_t id) {
        Log out;
        for (const std::string& line : host.log)
            if (line.find(" " + std::to_string(id)) != std::string::npos) out.push_back(line);
        return out;
    }

    std::vector<vp::Menu> shown;
    std::function<int()> answer;
};

TEST_F(TavroEditorContextMenu, KnobMenuResetsEntersAndLearnsMidi) {
    vp::PointF at;
    const Control knob = firstKnob(at);
    const std::uint32_t id = knob.parameterId;
    // The value is put at the end of the range away from the default, so a reset must send an
    // edit.
    host.values[id] = params::defaultNormalized(id) > 0.5 ? 0.0 : 1.0;
    host.midiLearnable = true;
    // An existing assignment on CC 74 makes the menu offer item 9 to forget it. Channel 0 is shown
    // as "Ch 1".
    host.assignment = {0, 74, true};

    answer = [] { return kMenuResetToDefault; };
    editor->showParameterMenu(at);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(texts(shown[0]), (std::vector<std::string>{"1:Enter value\xE2\x80\xA6", "2:Reset to default", "-",
                                                         "7:Learn MIDI CC\xE2\x80\xA6",
                                                         "9:Forget MIDI Ch 1 \xC2\xB7 CC 74"}));
    char perform[64];
    // Built with %g, like the "perform" lines that num produces in the actions tests.
    std::snprintf(perform, sizeof perform, "perform %u %g", id, params::defaultNormalized(id));
    EXPECT_EQ(edits(id), (Log{"begin " + std::to_string(id), perform, "end " + std::to_string(id)}));

    // Learn: the status box shows at once (the tick ran), and the next menu offers to cancel.
    host.log.clear();
    answer = [] { return kMenuLearnMidi; };
    editor->showParameterMenu(at);
    EXPECT_EQ(edits(id), (Log{"learnMidi " + std::to_string(id)}));
    // The learning status is set as soon as the menu command runs.
    EXPECT_EQ(editor->midiLearnStatus().state, MidiLearnStatus::kLearning);
    answer = [] { return kMenuCancelMidiLearn; };
    const int cancelsBefore = host.midiLearnCancels;
    editor->showParameterMenu(at);
    // While learning, item 3 becomes Cancel (id 8) in place of Learn (id 7).
    EXPECT_EQ(texts(shown.back())[3], "8:Cancel MIDI Learn");
    EXPECT_EQ(host.midiLearnCancels, cancelsBefore + 1);
    EXPECT_EQ(editor->midiLearnStatus().state, MidiLearnStatus::kIdle);

    host.log.clear();
    answer = [] { return kMenuForgetMidi; };
    editor->showParameterMenu(at);
    EXPECT_EQ(edits(id), (Log{"forgetMidi " + std::to_string(id)}));

    answer = [] { return kMenuEnterValue; };
    editor->showParameterMenu(at);
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(editor->valueEntryParameter(), id);
    editor->commitValueEntry(false);
}

TEST_F(TavroEditorContextMenu, AClosedEditorOrAChangedOverlayDropsTheCommand) {
    vp::PointF at;
    const Control knob = firstKnob(at);
    host.values[knob.parameterId] = params::defaultNormalized(knob.parameterId) > 0.5 ? 0.0 : 1.0;
    answer = [this] {
        // The overlay changes while the menu is open. The reset chosen in that menu is then
        // dropped, though the menu was shown.
        editor->setOverlayMode(OverlayMode::Advanced);
        return kMenuResetToDefault;
    };
    editor->showParameterMenu(at);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(edits(knob.parameterId).empty());

    editor->setOverlayMode(OverlayMode::None);
    answer = [this] {
        window->destroy();  // the host closes the editor while the menu is open
        return kMenuResetToDefault;
    };
    editor->showParameterMenu(at);
    ASSERT_EQ(shown.size(), 2u);
    // The menu was shown, but the editor was gone when the answer came, so no edit reached the
    // host.
    EXPECT_TRUE(edits(knob.parameterId).empty());
}

TEST_F(TavroEditorContextMenu, BandHandleAndGraphMenus) {
    const auto bandId = [](std::int32_t band, std::uint32_t slot) {
        return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
    };
    // Band 0 is switched on so its handle is placed. Its frequency at 2500 differs from the
    // default, so Reset frequency must send an edit.
    host.values[bandId(0, 0)] = 1.0;  // band 0 on
    host.setPlain(bandId(0, 3), 2500);
    // A tick lets the EQ page pick up the new values before the handle position is read.
    editor->onTick();
    const vp::PointF handle = windowPointOfPage(editor->eqPage().bandHandlePosition(0));
    ASSERT_EQ(editor->eqPage().bandHandleAt(handle), 0);

    answer = [] { return kMenuResetFrequency; };
    editor->showParameterMenu(handle);
    ASSERT_EQ(shown.size(), 1u);
    const auto items = texts(shown[0]);
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[0], "3:Disable band");
    EXPECT_EQ(items[1], "4:Reset frequency");
    EXPECT_EQ(items[4], "-");
    char perform[64];
    std::snprintf(perform, sizeof perform, "perform %u %g", bandId(0, 3), params::defaultNormalized(bandId(0, 3)));
    EXPECT_EQ(edits(bandId(0, 3)),
              (Log{"begin " + std::to_string(bandId(0, 3)), perform, "end " + std::to_string(bandId(0, 3))}));

    // Empty graph: the graph items only; "Smart placement" toggles the tool.
    const vp::PointF empty = windowPointOfPage({300, 440});
    ASSERT_LT(editor->eqPage().bandHandleAt(empty), 0);
    answer = [] { return kMenuSmartPlacement; };
    editor->showParameterMenu(empty);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(texts(shown[1]).front(), "105:Undo EQ edit\tCtrl+Z");
    // Choosing Smart placement sets the tool mode to 1, and the next graph menu shows it checked.
    EXPECT_EQ(editor->eqPageState().eqToolMode, 1);
    answer = [] { return 0; };
    editor->showParameterMenu(empty);
    EXPECT_EQ(texts(shown[2]).back(), "104:Sketch correction\tK");
    EXPECT_EQ(texts(shown[2])[texts(shown[2]).size() - 2], "103*:Smart placement\tG");

    // Outside the graph, on no knob: no menu at all.
    editor->showParameterMenu({600, 30});
    // The count stays at 3, so no menu was shown.
    EXPECT_EQ(shown.size(), 3u);
}


TEST_F(TavroEditorContextMenu, RightClickAndTheMenuKeyOpenTheMenuButNotOverTheRackStrip) {
    vp::PointF at;
    const Control knob = firstKnob(at);
    // A right click on the knob (client = design at 1120 x 680).
    system.pointerDown(*window, at.x, at.y, vp::MouseButton::Right);
    system.pointerUp(*window, at.x, at.y, vp::MouseButton::Right);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(texts(shown[0]).front(), "1:Enter value\xE2\x80\xA6");
    // The context-menu key: the focused control's menu; nothing without a focused control.
    const std::vector<Control> list = editor->currentControls();
    system.keyDown(*window, vp::Key::ContextMenu);
    // Taken after the first key press, so the later checks do not depend on what that press did.
    const std::size_t afterKey = shown.size();
    editor->moveControlFocus(1);
    // Focus steps forward until it reaches the knob. The loop stops if focus wraps around or does
    // not advance, so it cannot spin forever.
    while (editor->focusedControl() >= 0 &&
           list[static_cast<std::size_t>(editor->focusedControl())].parameterId != knob.parameterId) {
        const std::int32_t before = editor->focusedControl();
        editor->moveControlFocus(1);
        if (editor->focusedControl() <= before) break;
    }
    ASSERT_EQ(list[static_cast<std::size_t>(editor->focusedControl())].parameterId, knob.parameterId);
    system.keyDown(*window, vp::Key::ContextMenu);
    ASSERT_EQ(shown.size(), afterKey + 1);
    EXPECT_EQ(texts(shown.back()).front(), "1:Enter value\xE2\x80\xA6");
    // With the rack strip open: no menu.
    editor->setOverlayMode(OverlayMode::Rack);
    // A right click in the rack strip area opens nothing, so the count stays the same.
    system.pointerDown(*window, 500, 580, vp::MouseButton::Right);
    system.pointerUp(*window, 500, 580, vp::MouseButton::Right);
    EXPECT_EQ(shown.size(), afterKey + 1);
}

}  // namespace
}  // namespace tavro::ui
