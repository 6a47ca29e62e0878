#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

struct Owner : WindowListener {
    int lost = 0;
    int downs = 0;
    void captureLost(Window&) override { ++lost; }
    void pointerDown(Window&, const PointerEvent&) override { ++downs; }
};

Menu sampleMenu() {
    Menu match;
    match.add(20, "Match to reference").add(21, "Clear match", false);
    Menu m;
    m.add(1, "Enter value\xE2\x80\xA6").add(2, "Reset to default").addSeparator().add(3, "Disabled", false).add(
        4, "Undo EQ edit\tCtrl+Z", true, true);
    m.addSubmenu("Match", std::move(match));
    return m;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = system.createChild(HeadlessWindowSystem::kHostWindow, {400, 300}, &owner);
        ASSERT_TRUE(editor);
    }
    HeadlessWindowSystem system;
    Owner owner;
    std::unique_ptr<Window> editor;
};

TEST_F(MenuTest, AResponderChoosesOnlyEnabledItemsAndTheOwnerLosesCapture) {
    editor->setCapture();
    system.menuResponder = [](const Menu&, Window&) { return 4; };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {10, 10}), 4);
    EXPECT_EQ(owner.lost, 1);  // as WM_CAPTURECHANGED when TrackPopupMenu starts
    system.menuResponder = [](const Menu&, Window&) { return 3; };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {10, 10}), 0);  // greyed
    system.menuResponder = [](const Menu&, Window&) { return 21; };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {10, 10}), 0);
    system.menuResponder = [](const Menu&, Window&) { return 20; };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {10, 10}), 20);
    EXPECT_EQ(system.menus.size(), 4u);
}

TEST_F(MenuTest, KeyboardSkipsSeparatorsAndGreyedItemsAndOpensSubmenus) {
    int step = 0;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        MenuSession* menu = s.activeMenu();
        ASSERT_NE(menu, nullptr);
        Window& root = *menu->levelWindow(0);
        s.keyDown(root, Key::Down);  // Enter value
        s.keyDown(root, Key::Down);  // Reset to default
        s.keyDown(root, Key::Down);  // skips the separator and "Disabled"
        EXPECT_EQ(menu->hoveredIndex(0), 4);
        s.keyDown(root, Key::Down);  // Match
        s.keyDown(root, Key::Right);
        ASSERT_EQ(menu->levelCount(), 2u);
        ++step;
        s.keyDown(root, Key::Return);  // the first item of the submenu
    };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {20, 20}), 20);
    EXPECT_EQ(step, 1);
}

TEST_F(MenuTest, ClickChoosesEscAndOutsidePressesDismiss) {
    system.modalScript = [&](HeadlessWindowSystem& s) {
        MenuSession* menu = s.activeMenu();
        ASSERT_NE(menu, nullptr);
        s.clickMenuItem(*menu, 0, 1);
    };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {20, 20}), 2);
    system.modalScript = [&](HeadlessWindowSystem& s) {
        MenuSession* menu = s.activeMenu();
        s.clickMenuItem(*menu, 0, 3);  // greyed: stays open
        EXPECT_EQ(s.activeMenu(), menu);
        s.keyDown(*menu->levelWindow(0), Key::Escape);
    };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {20, 20}), 0);
    system.modalScript = [&](HeadlessWindowSystem& s) { s.pointerDown(*editor, 390, 290); };
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {20, 20}), 0);
    EXPECT_EQ(owner.downs, 0);  // the press that dismissed the menu never reached the editor
    system.modalScript = nullptr;
    EXPECT_EQ(system.showMenu(*editor, sampleMenu(), {20, 20}), 0);  // nobody there: dismissed
}

TEST_F(MenuTest, AnchorsPlaceTheMenuAndItIsDrawn) {
    Image drawn;
    IPoint bottomRight;
    system.modalScript = [&](HeadlessWindowSystem& s) {
        MenuSession* menu = s.activeMenu();
        Window& root = *menu->levelWindow(0);
        s.paintPending();
        drawn = copyImage(root.backBuffer().view());
        bottomRight = root.clientToScreen({root.size().width, root.size().height});
        s.keyDown(root, Key::Escape);
    };
    system.showMenu(*editor, sampleMenu(), {300, 250}, MenuAnchor::BottomRight);
    EXPECT_EQ(bottomRight, editor->clientToScreen({300, 250}));
    ASSERT_TRUE(drawn.valid());
    testing::KeepImageOnFailure keep(drawn, "menu");
    const IRect ink = testing::boundsDifferingFrom(drawn, 0xFF2B2C30, 60);
    EXPECT_GT(ink.width, drawn.width() / 3);  // texts and the check mark
    if (const char* keepAll = std::getenv("VASK_KEEP_IMAGES"); keepAll && *keepAll) {
        std::filesystem::create_directories(testing::artifactFolder());
        savePng(drawn.view(), testing::artifactFolder() + "/menu.png");
    }
}

}  // namespace
}  // namespace vask::platform
