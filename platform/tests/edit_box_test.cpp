#include "platform/edit_box.h"
#include "platform/headless_window_system.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

struct FocusCountingEditor : WindowListener {
    int focusLost = 0;
    void focusChanged(Window&, bool f) override {
        if (!f) ++focusLost;
    }
};

class EditBoxTest : public ::testing::Test {
protected:
    void SetUp() override { editor = system.createChild(HeadlessWindowSystem::kHostWindow, {400, 300}, &listener); }
    HeadlessWindowSystem system;
    FocusCountingEditor listener;
    std::unique_ptr<Window> editor;
};

TEST_F(EditBoxTest, TypedTextKeepsItsLimitAndUntouchedTextIsNotModified) {
    EditBoxStyle style;
    style.maxLength = 30;
    style.align = HAlign::Centre;
    auto box = EditBox::create(*editor, {100, 100, 126, 31}, style, "-46");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->window().hasFocus());
    EXPECT_FALSE(box->modified());  // Enter on an untouched box applies nothing
    box->selectAll();
    int changes = 0;
    box->onChanged = [&] { ++changes; };
    system.typeText(box->window(), "-44 dB and then some more text");
    EXPECT_EQ(box->text().size(), 30u);
    EXPECT_TRUE(box->modified());
    EXPECT_EQ(changes, 30);
    system.keyDown(box->window(), Key::Home);
    system.keyDown(box->window(), Key::Delete);
    EXPECT_EQ(box->text().substr(0, 3), "44 ");
}

TEST_F(EditBoxTest, EnterEscAndFocusLossReachTheOwnerWhoMayDeleteTheBox) {
    auto box = EditBox::create(*editor, {10, 10, 100, 30}, EditBoxStyle{}, "1.5");
    std::string committed;
    box->onEnter = [&] {
        committed = box->text();
        box.reset();  // the owner closes the entry inside the callback
    };
    system.keyDown(box->window(), Key::Return);
    EXPECT_EQ(committed, "1.5");
    EXPECT_FALSE(box);
    auto second = EditBox::create(*editor, {10, 10, 100, 30}, EditBoxStyle{}, "7");
    int lost = 0;
    second->onFocusLost = [&] { ++lost; };
    editor->setFocus();  // clicking elsewhere: EN_KILLFOCUS
    EXPECT_EQ(lost, 1);
    bool escaped = false;
    second->onEscape = [&] { escaped = true; };
    second->window().setFocus();
    system.keyDown(*editor, Key::Escape);  // keys sent to the editor reach the focused box
    EXPECT_TRUE(escaped);
}

TEST_F(EditBoxTest, DigitsOnlyAndClipboard) {
    EditBoxStyle style;
    style.digitsOnly = true;
    style.maxLength = 3;
    auto box = EditBox::create(*editor, {10, 10, 60, 24}, style, "");
    system.typeText(box->window(), "4a2");
    EXPECT_EQ(box->text(), "42");
    const Modifiers ctrl{false, true, false, false};
    system.keyDown(box->window(), Key::Character, U'a', ctrl);
    system.keyDown(box->window(), Key::Character, U'c', ctrl);
    system.keyDown(box->window(), Key::End);
    system.keyDown(box->window(), Key::Character, U'v', ctrl);
    EXPECT_EQ(box->text(), "424");  // pasted, cut to the limit
    system.paintPending();
    EXPECT_FALSE(testing::boundsDifferingFrom(box->window().backBuffer(), 0xFF262422).empty());
}

}  // namespace
}  // namespace vask::platform
