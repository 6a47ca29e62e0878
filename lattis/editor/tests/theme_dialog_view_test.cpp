// The theme dialog opened over the editor: its live preview drawn in the
// frame behind it, a second dialog refused, an applied theme adopted, and
// Cancel (also after a previewed photo) or a removed window leaving the
// editor's appearance as it was. Pictures in <build>/lattis-editor-shots/.
#include <chrono>
#include <thread>

#include "lattis/editor/tests/view_fixture.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/settings_panel.h"
#include "lattis/render/theme_dialog.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"
#include "testsupport/test_paths.h"

namespace lattis_editor_test {
namespace {

namespace themedialog = vask::appearance::themedialog;
using vask::platform::Dialog;

fs::path themeShots() {
    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    return shots;
}

// Reads the editor window's back buffer, not the dialog's, so the sampled pixel shows what the
// editor itself drew behind the modal dialog.
std::uint32_t framePixel(ViewTest& t, int x, int y) {
    return vask::platform::testing::colourAt(t.win().backBuffer(), x, y);
}

TEST_F(ViewTest, TheThemeDialogPreviewsLiveBehindItAndAnAppliedThemeIsAdopted) {
    view = make();
    attach();
    sys().advance(40);
    // The header colour under the starting theme, sampled before any dialog opens, so the final
    // check can prove that applying Graphite changed it.
    const std::uint32_t creamHeader = framePixel(*this, 1100, 5);
    bool secondRefused = false;
    // The script runs inside the modal loop of openCustomColors below, so every check in it sees
    // the editor while the dialog is still up. The nested openCustomColors call must fail because
    // a dialog is already open.
    sys().modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        EXPECT_TRUE(view->themeDialogOpen());
        secondRefused = !view->openCustomColors();
        s.chooseComboItem(d, themedialog::presetList, 1);  // Graphite
        EXPECT_TRUE(view->dialogPreview());
        s.advance(40);  // the editor's refresh goes on behind the dialog
        // Within a tolerance of 6 of the Graphite surface colour, which proves the preview reached
        // the editor's frame while the dialog still holds the modal loop.
        EXPECT_TRUE(vask::platform::testing::near(framePixel(*this, 1100, 5), vask::appearance::graphitePalette.surface, 6));
        vask::platform::savePng(d.window().backBuffer().view(), (themeShots() / "theme-dialog.png").c_str());
        vask::platform::savePng(win().backBuffer().view(), (themeShots() / "theme-dialog-preview.png").c_str());
        s.clickControl(d, themedialog::applyButton);
    };
    // Returns only after the script has clicked Apply, and returns true for an applied theme.
    EXPECT_TRUE(view->openCustomColors());
    EXPECT_TRUE(secondRefused);
    EXPECT_FALSE(view->themeDialogOpen());
    EXPECT_FALSE(view->dialogPreview());
    EXPECT_TRUE(view->appearanceLoaded());
    EXPECT_EQ(view->appliedRecipe(), vask::appearance::presetRecipe(1));
    sys().advance(40);
    EXPECT_NE(framePixel(*this, 1100, 5), creamHeader);
    // Reloading from disk shows that Apply also saved the recipe, not just switched the live
    // appearance.
    vask::appearance::recipe::Data stored;
    ASSERT_TRUE(vask::appearance::files::load(stored));
    EXPECT_EQ(stored, vask::appearance::presetRecipe(1));
}

TEST_F(ViewTest, APreviewedPhotoIsTheGraphBackdropUntilCancelRestoresTheEditor) {
    // A photo of two halves, green and magenta, so the backdrop shows in the plot.
    vask::platform::Image picture = vask::platform::Image::create(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) picture.setPixel(x, y, x < 100 ? 0xFF00C000u : 0xFFC000C0u);
    const std::string photo = (data.path / "photo.png").string();
    ASSERT_TRUE(vask::platform::savePng(picture.view(), photo));
    view = make();
    attach();
    // Stands in for the file picker: each request returns Ok with the photo written above.
    sys().pickerResponder = [&](const vask::platform::PickRequest&) {
        return vask::platform::PickResult{vask::platform::PickStatus::Ok, photo, 0};
    };
    sys().advance(40);
    const std::uint32_t plainPlot = framePixel(*this, 150, 200);
    sys().modalScript = [&](HeadlessWindowSystem& s) {
        Dialog& d = *s.activeDialog();
        s.clickControl(d, themedialog::previewPhotoButton);
        // The photo appears in a later refresh, so this polls at the dialog's interval until the
        // status line reports it shown. The 20 s deadline bounds the wait, and if it passes, the
        // photoAsset assertion below fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (d.text(themedialog::statusLine) != themedialog::text::photoShown &&
               std::chrono::steady_clock::now() < deadline) {
            s.advance(themedialog::photoPollMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(view->photoAsset(), nullptr);
        EXPECT_EQ(view->photoAsset()->width, 200u);
        s.advance(40);
        const std::uint32_t withPhoto = framePixel(*this, 150, 200);
        EXPECT_NE(withPhoto, plainPlot);
        // Bits 8–15 must exceed bits 16–23 of the sampled pixel.
        EXPECT_GT((withPhoto >> 8) & 0xFF, (withPhoto >> 16) & 0xFF) << std::hex << withPhoto;  // green shows through
        vask::platform::savePng(win().backBuffer().view(), (themeShots() / "theme-dialog-photo.png").c_str());
        s.clickControl(d, themedialog::cancelButton);
    };
    // Cancel makes the call return false, and the preview photo, the dialog preview and any loaded
    // appearance are all dropped.
    EXPECT_FALSE(view->openCustomColors());
    EXPECT_EQ(view->photoAsset(), nullptr);
    EXPECT_FALSE(view->dialogPreview());
    EXPECT_FALSE(view->appearanceLoaded());
    sys().advance(40);
    // An exact match: after Cancel the plot is drawn as it was before the dialog opened.
    EXPECT_EQ(framePixel(*this, 150, 200), plainPlot);
    EXPECT_FALSE(fs::exists(vask::appearance::files::settingsPath(false, 3)));
}

TEST_F(ViewTest, AdvancedColorsOnTheSettingsThemePageOpensTheDialogAndComesBackToThePage) {
    namespace sp = vask::settingspanel;
    view = make();
    attach();
    // Waiting 700 ms before each click keeps consecutive presses from being read as a double
    // click; the click lands in the rectangle's centre.
    const auto press = [&](const vask::lattisrender::Rect& r) {
        sys().advance(700);  // no double click
        sys().click(win(), r.x + r.width / 2, r.y + r.height / 2);
    };
    press({1014, 0, 106, 70});  // the header's settings button
    ASSERT_EQ(view->openPanel(), vask::lattiseditor::PanelKind::settings);
    press(sp::row(sp::theme));
    bool opened = false;
    // Must be set before the press that opens the dialog, since that press blocks in the modal
    // loop until this script clicks Cancel.
    sys().modalScript = [&](HeadlessWindowSystem& s) {
        Dialog* d = s.activeDialog();
        ASSERT_NE(d, nullptr);
        opened = true;
        EXPECT_EQ(d->selection(themedialog::backdropList), 0);  // it starts from the applied (Cream) theme
        s.clickControl(*d, themedialog::cancelButton);
    };
    press(sp::row(sp::advancedColors));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(view->themeDialogOpen());
    // After Cancel the settings panel is still open, and focus is back on the row that opened the
    // dialog.
    EXPECT_EQ(view->openPanel(), vask::lattiseditor::PanelKind::settings);
    EXPECT_EQ(view->panelFocus(), sp::advancedColors);
}

// Removing the view from inside the modal loop, after a preset was chosen, must end the dialog as
// a cancel: nothing is applied and nothing is saved.
TEST_F(ViewTest, TheEditorRemovedWhileTheThemeDialogRunsEndsItAsCancelled) {
    view = make();
    attach();
    sys().modalScript = [&](HeadlessWindowSystem& s) {
        s.chooseComboItem(*s.activeDialog(), themedialog::presetList, 2);
        view->removed();
    };
    EXPECT_FALSE(view->openCustomColors());
    EXPECT_FALSE(view->themeDialogOpen());
    EXPECT_FALSE(view->dialogPreview());
    EXPECT_FALSE(view->appearanceLoaded());
    EXPECT_FALSE(fs::exists(vask::appearance::files::settingsPath(false, 3)));
    // With the window gone, a new dialog cannot open.
    EXPECT_FALSE(view->openCustomColors());  // no window, no dialog
}

}  // namespace
}  // namespace lattis_editor_test
