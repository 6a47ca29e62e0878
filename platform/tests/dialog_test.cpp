#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"

#include <filesystem>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace vask::platform {
namespace {

enum Id { kOpacity = 107, kPreset = 104, kList = 202, kCheck = 303, kDisabledButton = 110 };

// A dialog procedure in the manner of the editors' dialogs.
struct ThemeLike : DialogHandler {
    std::vector<std::string> log;
    bool refreshing = false;
    bool initResult = true;
    bool init(Dialog& d) override {
        d.addStatic(-1, {16, 14, 120, 22}, "Theme preset");
        d.addComboBox(kPreset, {150, 10, 150, 24}, {"Cream", "Graphite", "Beach"}, 0);
        d.addEdit(kOpacity, {150, 44, 50, 24}, EditOptions{"42", 3, true, "", HAlign::Near});
        d.addCheckBox(kCheck, {16, 80, 160, 22}, "Pinned only");
        d.addButton(kDisabledButton, {16, 110, 100, 28}, "Preview photo...");
        d.setEnabled(kDisabledButton, false);
        d.addList(kList, {16, 150, 280, 80});
        d.addItem(kList, "alpha", 100);
        d.addItem(kList, "beta", 200);
        d.addButton(kIdOk, {120, 250, 80, 28}, "Apply", true);
        d.addButton(kIdCancel, {210, 250, 80, 28}, "Cancel");
        refreshing = true;
        d.setText(kOpacity, "42");  // raises TextChanged, as WM_SETTEXT does
        refreshing = false;
        return initResult;
    }
    void command(Dialog& d, int id, Notification code) override {
        log.push_back(std::to_string(id) + ":" + std::to_string(static_cast<int>(code)) + (refreshing ? " (refreshing)" : ""));
        if ((id == kIdOk || id == kIdCancel) && code == Notification::Clicked) d.end(id);
    }
    bool saw(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

std::string entry(int id, Notification n) { return std::to_string(id) + ":" + std::to_string(static_cast<int>(n)); }

struct Editor : WindowListener {
    int timers = 0, downs = 0;
    void timer(Window&, int) override { ++timers; }
    void pointerDown(Window&, const PointerEvent&) override { ++downs; }
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { owner = system.createChild(HeadlessWindowSystem::kHostWindow, {600, 400}, &editor); }
    HeadlessWindowSystem system;
    Editor editor;
    std::unique_ptr<Window> owner;
    DialogSpec spec{"LATTIS \xE2\x80\x94 Theme", {320, 290}};
};

TEST_F(DialogTest, EditFiltersDigitsKeepsItsLimitAndEnterClicksTheDefaultButton) {
    ThemeLike handler;
    std::string typed;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        EXPECT_TRUE(handler.saw(entry(kOpacity, Notification::TextChanged) + " (refreshing)"));
        s.clickControl(d, kOpacity);
        s.keyDown(d.window(), Key::Character, U'a', Modifiers{false, true, false, false});  // Ctrl+A selects all
        s.typeText(d.window(), "1x2y34");
        typed = d.text(kOpacity);
        s.keyDown(d.window(), Key::Return);
    };
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), kIdOk);
    EXPECT_EQ(typed, "123");
    EXPECT_EQ(std::count(handler.log.begin(), handler.log.end(), entry(kOpacity, Notification::TextChanged)), 3);
}

TEST_F(DialogTest, ComboListAndCheckBoxNotifyLikeWin32) {
    ThemeLike handler;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        s.chooseComboItem(d, kPreset, 2);
        EXPECT_EQ(d.selection(kPreset), 2);
        EXPECT_EQ(d.text(kPreset), "Beach");
        d.setSelection(kPreset, 1);  // from code: no notification
        const IRect list = d.controlBounds(kList);
        s.click(d.window(), list.x + 20, list.y + 30);  // the second row
        EXPECT_EQ(d.selection(kList), 1);
        EXPECT_EQ(d.itemData(kList, d.selection(kList)), 200);
        s.click(d.window(), list.x + 20, list.y + 30);  // a double click
        s.clickControl(d, kCheck);
        EXPECT_TRUE(d.checked(kCheck));
        s.clickControl(d, kDisabledButton);  // greyed: nothing
        s.closeFromOutside(d.window());  // the close button: IDCANCEL
    };
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), kIdCancel);
    EXPECT_EQ(std::count(handler.log.begin(), handler.log.end(), entry(kPreset, Notification::SelectionChanged)), 1);
    EXPECT_TRUE(handler.saw(entry(kList, Notification::SelectionChanged)));
    EXPECT_TRUE(handler.saw(entry(kList, Notification::DoubleClicked)));
    EXPECT_TRUE(handler.saw(entry(kCheck, Notification::Clicked)));
    EXPECT_FALSE(handler.saw(entry(kDisabledButton, Notification::Clicked)));
}

TEST_F(DialogTest, TabSkipsDisabledControlsAndEditFocusLossIsReported) {
    ThemeLike handler;
    std::vector<int> order;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        for (int i = 0; i < 7; ++i) {
            order.push_back(d.focusedControl());
            s.keyDown(d.window(), Key::Tab);
        }
        s.keyDown(d.window(), Key::Escape);
    };
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), kIdCancel);
    EXPECT_EQ(order, (std::vector<int>{kPreset, kOpacity, kCheck, kList, kIdOk, kIdCancel, kPreset}));
    EXPECT_TRUE(handler.saw(entry(kOpacity, Notification::FocusLost)));
}

TEST_F(DialogTest, EditorTimersRunBehindTheDialogButItsInputIsBlocked) {
    ThemeLike handler;
    editor.timers = 0;
    owner->setTimer(1, 33);
    system.modalScript = [&](HeadlessWindowSystem& s) {
        s.advance(100);
        s.pointerDown(*owner, 10, 10);
        s.clickControl(*s.activeDialog(), kIdOk);
    };
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), kIdOk);
    EXPECT_EQ(editor.timers, 3);
    EXPECT_EQ(editor.downs, 0);
    system.pointerDown(*owner, 10, 10);
    EXPECT_EQ(editor.downs, 1);
}

TEST_F(DialogTest, RefusedInitFailsAndAVanishedOwnerEndsTheDialogAsCancelled) {
    ThemeLike refusing;
    refusing.initResult = false;
    EXPECT_EQ(system.runModal(owner.get(), spec, refusing), -1);
    ThemeLike handler;
    system.modalScript = [&](HeadlessWindowSystem& s) { s.destroyFromOutside(*owner); };
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), kIdCancel);
    EXPECT_EQ(system.runModal(owner.get(), spec, handler), -1);  // the owner is gone
}

TEST_F(DialogTest, ModelessDialogsCloseWithEndAndWithTheirOwner) {
    ThemeLike handler;
    auto modeless = system.openModeless(owner.get(), spec, handler);
    ASSERT_TRUE(modeless);
    EXPECT_TRUE(modeless->isOpen());
    EXPECT_FALSE(system.inModalLoop());
    system.clickControl(modeless->dialog(), kIdCancel);
    EXPECT_FALSE(modeless->isOpen());
    auto second = system.openModeless(owner.get(), spec, handler);
    ASSERT_TRUE(second);
    owner->destroy();
    EXPECT_FALSE(second->isOpen());
}

TEST_F(DialogTest, MessageBoxesAreRecordedAndAnsweredOrShown) {
    system.messageBoxResponder = [](const MessageBoxRequest&) { return MessageResult::Ok; };
    EXPECT_EQ(system.messageBox(owner.get(), "Colors could not be saved.", "LATTIS", MessageIcon::Error), MessageResult::Ok);
    ASSERT_EQ(system.messageBoxes.size(), 1u);
    EXPECT_EQ(system.messageBoxes[0].caption, "LATTIS");
    EXPECT_EQ(system.messageBoxes[0].icon, MessageIcon::Error);
    system.messageBoxResponder = nullptr;
    Image shown;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        s.paintPending();
        shown = copyImage(d.window().backBuffer().view());
        s.keyDown(d.window(), Key::Character, U'y');
        s.clickControl(d, 7);  // No
    };
    EXPECT_EQ(system.messageBox(owner.get(), "Your per-user settings folder is unavailable. No colors were saved.", "LATTIS",
                                MessageIcon::Warning, MessageButtons::YesNo),
              MessageResult::No);
    ASSERT_TRUE(shown.valid());
    testing::KeepImageOnFailure keep(shown, "message-box");
    EXPECT_FALSE(testing::boundsDifferingFrom(shown, 0xFF26272A).empty());
    if (const char* keepAll = std::getenv("VASK_KEEP_IMAGES"); keepAll && *keepAll) {
        std::filesystem::create_directories(testing::artifactFolder());
        savePng(shown.view(), testing::artifactFolder() + "/message-box.png");
    }
}

TEST_F(DialogTest, DrawsItsControls) {
    ThemeLike handler;
    Image shown;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        s.clickControl(d, kOpacity);
        s.paintPending();
        shown = copyImage(d.window().backBuffer().view());
        d.end(kIdCancel);
    };
    system.runModal(owner.get(), spec, handler);
    ASSERT_TRUE(shown.valid());
    testing::KeepImageOnFailure keep(shown, "dialog");
    const IRect ink = testing::boundsDifferingFrom(shown, 0xFF26272A);
    EXPECT_LE(ink.x, 20);
    EXPECT_GE(ink.bottom(), 270);
    if (const char* keepAll = std::getenv("VASK_KEEP_IMAGES"); keepAll && *keepAll) {
        std::filesystem::create_directories(testing::artifactFolder());
        savePng(shown.view(), testing::artifactFolder() + "/dialog.png");
    }
}

TEST_F(DialogTest, SettingTheTextAControlShowsAsksForNoRepaint) {
    ThemeLike handler;
    int afterSame = -1, afterNew = -1, before = -1;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        s.paintPending();
        before = s.paintCount(d.window());
        d.setText(kDisabledButton, "Preview photo...");
        d.setText(kCheck, "Pinned only");
        s.paintPending();
        afterSame = s.paintCount(d.window());
        d.setText(kCheck, "Pinned");
        s.paintPending();
        afterNew = s.paintCount(d.window());
        d.end(kIdCancel);
    };
    system.runModal(owner.get(), spec, handler);
    EXPECT_EQ(afterSame, before);
    EXPECT_EQ(afterNew, before + 1);
}

// A new text in a static text or an edit repaints that control's box alone
// (dialogs set their status lines on timers), and a repaint paints only the
// controls it reaches: the window then holds what a whole repaint draws.
TEST_F(DialogTest, ANewStaticOrEditTextRepaintsOnlyItsBoxAndTheWindowEqualsAWholeRepaint) {
    ThemeLike handler;
    const IRect status{16, 236, 120, 12};
    std::vector<IRect> shownAreas;
    Image partial, whole;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        d.addStatic(77, status, "Waiting");
        s.paintPending();
        for (const auto& [id, text] : {std::pair{77, "Possible overlap near 320 Hz"}, std::pair{int{kOpacity}, "7"},
                                       std::pair{77, "Waiting"}}) {
            d.setText(id, text);
            s.paintPending();
            shownAreas.push_back(s.lastPresentedArea(d.window()));
        }
        partial = copyImage(d.window().backBuffer().view());
        d.window().invalidate();
        s.paintPending();
        whole = copyImage(d.window().backBuffer().view());
        d.end(kIdCancel);
    };
    system.runModal(owner.get(), spec, handler);
    ASSERT_EQ(shownAreas.size(), 3u);
    EXPECT_EQ(shownAreas[0], status);
    EXPECT_EQ(shownAreas[1], (IRect{150, 44, 50, 24}));
    EXPECT_EQ(shownAreas[2], status);
    ASSERT_TRUE(partial.valid() && whole.valid());
    testing::KeepImageOnFailure keep(partial, "dialog-partial");
    long differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) differing += partial.pixel(x, y) != whole.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(DialogTest, PickersAreUnavailableWithoutAnAnswerAndRecorded) {
    EXPECT_EQ(system.pickOpenFile(owner.get(), {}).status, PickStatus::Unavailable);
    system.pickerResponder = [](const PickRequest& r) {
        if (r.kind == PickKind::Colour) return PickResult{PickStatus::Ok, {}, 0xFF336699};
        return PickResult{PickStatus::Ok, "/home/me/photo.png", 0};
    };
    FilePickOptions options;
    options.title = "Open WAV reference";
    options.filters = {{"WAV audio (*.wav)", {"*.wav"}}};
    EXPECT_EQ(system.pickOpenFile(owner.get(), options).path, "/home/me/photo.png");
    EXPECT_EQ(system.pickColour(owner.get(), 0xFF000000, "Color").colour, 0xFF336699u);
    ASSERT_EQ(system.picks.size(), 3u);
    EXPECT_EQ(system.picks[1].options.title, "Open WAV reference");
    EXPECT_EQ(system.picks[2].kind, PickKind::Colour);
}

}  // namespace
}  // namespace vask::platform
