// The theme dialog driven headlessly as a user would: every control, the
// live previews it hands the editor, Apply storing the recipe file under the
// write lock (and its failures), Cancel and the close button leaving
// everything as it was, and the photo preview on its timer.
#include "lattis/render/theme_dialog.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "lattis/render/appearance_files.h"
#include "platform/headless_window_system.h"
#include "platform/tests/image_fixtures.h"

namespace vask::appearance::themedialog {
namespace {

namespace fs = std::filesystem;
using platform::Dialog;
using platform::HeadlessWindowSystem;

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
public:
    // Keeps the old value, if there is one, and then sets the new value, overwriting; a null value
    // unsets the variable instead.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Puts the old value back, or unsets the variable if it had none.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// What the dialog asked the editor to show, in order (nullopt / null: ended).
struct Previews {
    // Each recipe hand-over is recorded in order. A null recipe pointer is stored as nullopt,
    // marking the end of the live preview. Photos are kept as given, and null means the photo was
    // removed.
    std::vector<std::optional<recipe::Data>> recipes;
    std::vector<photo_draft::SharedPixels> photos;
    bool editorAlive = true;
    RecipePreview recipe() {
        return [this](const recipe::Data* r) {
            recipes.push_back(r ? std::optional<recipe::Data>(*r) : std::nullopt);
            // Both callbacks answer editorAlive, so setting it false makes every later hand-over
            // report that the editor can no longer preview.
            return editorAlive;
        };
    }
    PhotoPreview photo() {
        return [this](const photo_draft::SharedPixels& p) {
            photos.push_back(p);
            return editorAlive;
        };
    }
};

class ThemeDialog : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME and XDG_RUNTIME_DIR at folders inside a fresh temp folder, so whatever
    // the dialog reads and writes through them stays under root_; every message box is answered
    // Ok.
    void SetUp() override {
        char pattern[] = "/tmp/vask-theme-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/data");
        fs::create_directories(root_ + "/run");
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ + "/data").c_str());
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (root_ + "/run").c_str());
        owner = system.createChild(HeadlessWindowSystem::kHostWindow, {1120, 776}, &listener);
        system.messageBoxResponder = [](const platform::MessageBoxRequest&) { return platform::MessageResult::Ok; };
    }
    void TearDown() override {
        // Waits for any photo job first, then restores the environment before deleting the folders
        // the variables pointed to.
        photo_draft::WorkerBridge::waitModuleIdle();
        data_.reset();
        runtime_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Runs the dialog with `script` playing the user; the result of show.
    bool run(const std::function<void(HeadlessWindowSystem&, Dialog&)>& script,
             const recipe::Data& initial = presetRecipe(0), bool photoShown = false) {
        // modalScript runs while the dialog is modal and plays the user against the active dialog;
        // a failed ASSERT returns only from this lambda.
        system.modalScript = [&](HeadlessWindowSystem& s) {
            Dialog* d = s.activeDialog();
            ASSERT_NE(d, nullptr);
            script(s, *d);
        };
        // show fills out on a successful Apply and returns whether Apply succeeded; photoShown
        // says a photo preview is already on the editor.
        return show(system, owner.get(), initial, out, previews.recipe(), previews.photo(), photoShown);
    }
    std::string recipePath() const { return files::settingsPath(false, 3); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string file(const std::string& name, const platform::fixtures::Bytes& bytes) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& b : system.messageBoxes) texts.push_back(b.text);
        return texts;
    }
    // Fires the dialog's timers until its status line reads `status`.
    static bool tickUntilStatus(HeadlessWindowSystem& s, Dialog& d, const std::string& status) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each step advances the headless clock by one photo poll interval, which fires the
        // dialog's timer. It also sleeps 1 ms of real time so the worker thread can progress.
        // After 20 seconds without the wanted status it returns false.
        while (d.text(statusLine) != status) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            s.advance(photoPollMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string root_;
    std::unique_ptr<ScopedEnv> data_, runtime_;
    HeadlessWindowSystem system;
    platform::WindowListener listener;
    std::unique_ptr<platform::Window> owner;
    Previews previews;
    recipe::Data out{};
};

TEST_F(ThemeDialog, OpensFromTheInitialRecipeAndCancelWritesNothingAndEndsThePreviews) {
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        // Twenty roles with the first selected, no preset selected even though the initial recipe
        // is Cream's, and the opacity field reads 0.
        EXPECT_EQ(d.itemCount(roleList), 20);
        EXPECT_EQ(d.itemText(roleList, 19), "Output meter color");
        EXPECT_EQ(d.selection(roleList), 0);
        EXPECT_EQ(d.text(colourText), "#F5EFE7");  // Cream's window background
        EXPECT_EQ(d.selection(presetList), -1);
        EXPECT_EQ(d.selection(backdropList), 0);
        EXPECT_EQ(d.text(opacityEdit), "0");
        EXPECT_EQ(d.selection(inputMeterList), 0);
        EXPECT_EQ(d.selection(outputMeterList), 0);
        EXPECT_EQ(d.text(statusLine), text::contrastFine);
        EXPECT_TRUE(d.enabled(applyButton));
        s.chooseComboItem(d, roleList, 8);
        EXPECT_EQ(d.text(colourText), "#D77A21");  // accent
        // Choosing a preset hands its whole recipe to the editor at once and refreshes the colour
        // field for the selected role.
        s.chooseComboItem(d, presetList, 1);  // Graphite, shown live
        ASSERT_TRUE(previews.recipes.back());
        EXPECT_EQ(*previews.recipes.back(), presetRecipe(1));
        EXPECT_EQ(d.text(colourText), "#FFB654");
        s.clickControl(d, cancelButton);
    });
    EXPECT_FALSE(applied);
    // The first hand-over is the initial recipe. After Cancel, the last recipe is nullopt, the
    // last photo is null, and no file was written.
    ASSERT_EQ(previews.recipes.front(), std::optional<recipe::Data>(presetRecipe(0)));
    EXPECT_FALSE(previews.recipes.back());  // the live preview ended
    ASSERT_FALSE(previews.photos.empty());
    EXPECT_EQ(previews.photos.back(), nullptr);
    EXPECT_FALSE(fs::exists(recipePath()));
}

TEST_F(ThemeDialog, TheCloseButtonIsCancel) {
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.chooseComboItem(d, presetList, 2);
        s.closeFromOutside(d.window());
    });
    EXPECT_FALSE(applied);
    EXPECT_FALSE(fs::exists(recipePath()));
}

TEST_F(ThemeDialog, EveryFieldPreviewsLiveAndApplyStoresTheRecipeFile) {
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        // Choosing Beach fills every field from its recipe: backdrop 2, opacity 42 and both meter
        // styles 1.
        s.chooseComboItem(d, presetList, 2);  // Beach
        EXPECT_EQ(d.selection(backdropList), 2);
        EXPECT_EQ(d.text(opacityEdit), "42");
        EXPECT_EQ(d.selection(inputMeterList), 1);
        EXPECT_EQ(d.selection(outputMeterList), 1);
        EXPECT_EQ(*previews.recipes.back(), presetRecipe(2));
        EXPECT_EQ(d.selection(presetList), 2);

        // 150 is no opacity: nothing new is previewed, and Apply says why and stays.
        const std::size_t before = previews.recipes.size();
        // Any edit clears the preset selection. An opacity of 150 is refused without a new
        // preview, and Apply shows badOpacity in an error box and leaves the dialog open.
        d.setText(opacityEdit, "150");
        EXPECT_EQ(previews.recipes.size(), before);
        EXPECT_EQ(d.selection(presetList), -1);  // any edit leaves the preset
        s.clickControl(d, applyButton);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(boxes(), (std::vector<std::string>{text::badOpacity}));
        EXPECT_EQ(system.messageBoxes.back().caption, caption);
        EXPECT_EQ(system.messageBoxes.back().icon, platform::MessageIcon::Error);

        const struct {
            int control;
            int choice;  // -1: the opacity text "30"
        } edits[] = {{opacityEdit, -1}, {backdropList, 1}, {inputMeterList, 2}, {outputMeterList, 3}};
        for (const auto& e : edits) {
            // Each valid edit, starting with a valid opacity of 30, hands over exactly one new
            // recipe.
            const std::size_t n = previews.recipes.size();
            if (e.choice < 0) d.setText(opacityEdit, "30");
            else s.chooseComboItem(d, e.control, e.choice);
            EXPECT_EQ(previews.recipes.size(), n + 1) << e.control;
        }
        const recipe::Data& shown = *previews.recipes.back();
        EXPECT_EQ(shown.opacity, 30u);
        EXPECT_EQ(shown.backdrop, recipe::coastline);
        EXPECT_EQ(shown.input_meter.style, recipe::solid);
        EXPECT_EQ(shown.output_meter.style, recipe::peakLine);
        s.clickControl(d, applyButton);
        EXPECT_TRUE(d.ended());
    });
    ASSERT_TRUE(applied);
    recipe::Data expected = presetRecipe(2);
    expected.opacity = 30;
    expected.backdrop = recipe::coastline;
    expected.input_meter.style = recipe::solid;
    expected.output_meter.style = recipe::peakLine;
    EXPECT_EQ(out, expected);
    // Apply writes exactly the encoded recipe, leaves no .pending file beside it, and files::load
    // reads the same values back.
    EXPECT_EQ(read(recipePath()), recipe::encode(expected));
    EXPECT_FALSE(fs::exists(recipePath() + ".pending"));
    recipe::Data loaded;
    ASSERT_TRUE(files::load(loaded));
    EXPECT_EQ(loaded, expected);
}

TEST_F(ThemeDialog, TheColourPickerChangesOnlyTheChosenRoleOpaque) {
    std::vector<platform::PickStatus> answers = {platform::PickStatus::Cancelled, platform::PickStatus::Ok,
                                                 platform::PickStatus::Unavailable};
    // Answers are used in order: Cancelled, then Ok, then Unavailable. The Ok colour has a zero
    // alpha byte, yet the stored colour comes out as 0xFF123456, so the picked colour is made
    // opaque.
    system.pickerResponder = [&](const platform::PickRequest&) {
        const platform::PickStatus status = answers.front();
        answers.erase(answers.begin());
        return platform::PickResult{status, "", 0x00123456};
    };
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.chooseComboItem(d, presetList, 2);
        s.chooseComboItem(d, roleList, 19);  // "Output meter color"
        EXPECT_EQ(d.text(colourText), "#138F99");
        s.clickControl(d, chooseColour);  // cancelled: nothing changes
        EXPECT_EQ(d.selection(presetList), 2);
        s.clickControl(d, chooseColour);
        EXPECT_EQ(d.text(colourText), "#123456");
        EXPECT_EQ(d.selection(presetList), -1);
        s.clickControl(d, chooseColour);  // no picker on this system
        EXPECT_EQ(boxes(), (std::vector<std::string>{text::pickerUnavailable}));
        // It names the picker of this platform's desktop, not Windows'.
        EXPECT_EQ(std::string(text::pickerUnavailable), "Desktop color picker could not be opened.");
        s.clickControl(d, applyButton);
    });
    ASSERT_TRUE(applied);
    ASSERT_EQ(system.picks.size(), 3u);
    EXPECT_EQ(system.picks[0].kind, platform::PickKind::Colour);
    // The picker starts from the shown colour #138F99 with full alpha.
    EXPECT_EQ(system.picks[0].initialColour, 0xFF138F99u);
    recipe::Data expected = presetRecipe(2);
    expected.output_meter.colour = 0xFF123456u;
    EXPECT_EQ(out, expected);
}

TEST_F(ThemeDialog, LowContrastWarnsButStillAppliesAndResetReturnsToCream) {
    system.pickerResponder = [](const platform::PickRequest&) {
        return platform::PickResult{platform::PickStatus::Ok, "", 0xFFF8F2EA};  // near Cream's panels
    };
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.chooseComboItem(d, presetList, 1);
        // Reset shows Cream's recipe and clears the preset selection, even though Graphite was
        // chosen just before.
        s.clickControl(d, resetTheme);
        EXPECT_EQ(*previews.recipes.back(), presetRecipe(0));
        EXPECT_EQ(d.selection(presetList), -1);
        s.chooseComboItem(d, roleList, 4);  // "Secondary text"
        s.clickControl(d, chooseColour);
        // A too-light secondary text only sets the status to contrastLow. Apply still saves it,
        // and contrastOk agrees that the stored palette fails while Cream's passes.
        EXPECT_EQ(d.text(statusLine), text::contrastLow);
        s.clickControl(d, applyButton);
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(out.palette.muted, 0xFFF8F2EAu);
    EXPECT_FALSE(contrastOk(out.palette));
    EXPECT_TRUE(contrastOk(presetRecipe(0).palette));
    EXPECT_TRUE(fs::exists(recipePath()));
}

TEST_F(ThemeDialog, ASaveThatFailsKeepsTheDialogItsValuesAndTheOldFile) {
    recipe::Data old = presetRecipe(1);
    // Graphite is stored first so the file's bytes can be compared after the failed save.
    ASSERT_EQ(files::storeWithStatus(old), files::StoreStatus::Stored);
    const std::string before = read(recipePath());
    std::optional<files::WriteLock> otherWriter;
    // A second WriteLock held by the test blocks the dialog's save until it is reset.
    otherWriter.emplace(std::chrono::milliseconds(100), std::string());
    ASSERT_TRUE(otherWriter->held());
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.chooseComboItem(d, presetList, 2);
        s.clickControl(d, applyButton);  // the lock stays taken past 1500 ms
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(boxes(), (std::vector<std::string>{text::saveFailed}));
        // A failed save ends the live preview, keeps the old file byte for byte, leaves no
        // .pending file, and keeps the edited values. Releasing the lock then lets the second
        // Apply store Beach.
        EXPECT_FALSE(previews.recipes.back());  // the live preview ended
        EXPECT_EQ(read(recipePath()), before);
        EXPECT_FALSE(fs::exists(recipePath() + ".pending"));
        EXPECT_EQ(d.selection(backdropList), 2);  // the edited values are still here
        otherWriter.reset();
        s.clickControl(d, applyButton);
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(read(recipePath()), recipe::encode(presetRecipe(2)));
}

TEST_F(ThemeDialog, WithoutASettingsFolderApplySaysSoAndStays) {
    // With neither XDG_DATA_HOME nor HOME set there is no settings folder; both variables are put
    // back when the test ends.
    ScopedEnv noData("XDG_DATA_HOME", nullptr), noHome("HOME", nullptr);
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.clickControl(d, applyButton);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(boxes(), (std::vector<std::string>{text::noFolder}));
        s.clickControl(d, cancelButton);
    });
    EXPECT_FALSE(applied);
}

TEST_F(ThemeDialog, ApplyWhenTheEditorCanNoLongerPreviewEndsAsCancelled) {
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        // An editor that refuses the hand-over makes Apply end the dialog, yet show returns false
        // and no file is written.
        previews.editorAlive = false;
        s.clickControl(d, applyButton);
        EXPECT_TRUE(d.ended());
    });
    EXPECT_FALSE(applied);
    EXPECT_FALSE(fs::exists(recipePath()));
}

TEST_F(ThemeDialog, APreviewedPhotoArrivesOnItsTimerAndKeepsApplyUnavailableUntilCancel) {
    const std::string photo = file("photo.png", platform::fixtures::png(64, 32));
    system.pickerResponder = [&](const platform::PickRequest& r) {
        EXPECT_EQ(r.kind, platform::PickKind::OpenFile);
        return platform::PickResult{platform::PickStatus::Ok, photo, 0};
    };
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        s.chooseComboItem(d, presetList, 2);
        s.clickControl(d, previewPhotoButton);
        // While loading, Apply is disabled. Once the timer brings the photo, the recipe is handed
        // over again along with it. Apply stays disabled, so neither a click nor Return ends the
        // dialog.
        EXPECT_EQ(d.text(statusLine), text::photoLoading);
        EXPECT_FALSE(d.enabled(applyButton));
        ASSERT_TRUE(tickUntilStatus(s, d, text::photoShown));
        ASSERT_EQ(previews.photos.size(), 1u);
        ASSERT_NE(previews.photos[0], nullptr);
        EXPECT_EQ(previews.photos[0]->width, 64u);
        EXPECT_EQ(*previews.recipes.back(), presetRecipe(2));  // the recipe shown again with the photo
        EXPECT_FALSE(d.enabled(applyButton));
        s.clickControl(d, applyButton);  // saving is unavailable
        s.keyDown(d.window(), platform::Key::Return);
        EXPECT_FALSE(d.ended());
        s.clickControl(d, cancelButton);
    });
    EXPECT_FALSE(applied);
    // Cancel hands over a null photo and a null recipe, removing both previews.
    EXPECT_EQ(previews.photos.back(), nullptr);  // the photo removed
    EXPECT_FALSE(previews.recipes.back());
    EXPECT_FALSE(fs::exists(recipePath()));
}

TEST_F(ThemeDialog, APhotoThatIsRefusedIsReportedAndApplyComesBack) {
    // Both picks are refused, one by the decode (orientation 6) and one by the read (symbolic
    // link).
    const std::string rotated = file("rotated.jpg", platform::fixtures::jpeg(16, 8, {{0xE1, platform::fixtures::exifSegment(6)}}));
    fs::create_symlink(file("fine.png", platform::fixtures::png(8, 8)), root_ + "/link.png");
    std::vector<std::string> answers = {rotated, root_ + "/link.png"};
    system.pickerResponder = [&](const platform::PickRequest&) {
        const std::string path = answers.front();
        answers.erase(answers.begin());
        return platform::PickResult{platform::PickStatus::Ok, path, 0};
    };
    const bool applied = run([&](HeadlessWindowSystem& s, Dialog& d) {
        for (int i = 0; i < 2; ++i) {
            s.clickControl(d, previewPhotoButton);
            EXPECT_FALSE(d.enabled(applyButton));
            ASSERT_TRUE(tickUntilStatus(s, d, text::photoNotPreviewed)) << i;
            EXPECT_TRUE(d.enabled(applyButton));
            // Clearing the status keeps the next wait from matching the previous refusal's text.
            // Waiting for the module keeps the next choice from meeting a running job.
            d.setText(statusLine, "");
            photo_draft::WorkerBridge::waitModuleIdle();
        }
        s.clickControl(d, applyButton);
    });
    EXPECT_TRUE(applied);
    // Refused photos hand over nothing, or the record ends with a null photo.
    EXPECT_TRUE(previews.photos.empty() || previews.photos.back() == nullptr);
}

TEST_F(ThemeDialog, APhotoAlreadyShownMakesApplyUnavailableFromTheStart) {
    const bool applied = run(
        [&](HeadlessWindowSystem& s, Dialog& d) {
            // photoShown set to true disables Apply before any control is touched, and clicking it
            // does not end the dialog.
            EXPECT_FALSE(d.enabled(applyButton));
            s.clickControl(d, applyButton);
            EXPECT_FALSE(d.ended());
        },
        presetRecipe(2), true);
    EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace vask::appearance::themedialog
