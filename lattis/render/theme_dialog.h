#pragma once
// The theme dialog ("LATTIS — Theme"): a modal dialog over the editor that
// edits the whole appearance recipe (any of the 18 palette colours and the
// two meter colours through the colour picker, a theme preset, the graph
// backdrop and its opacity, both meter styles). Every change is shown live
// in the editor through the `previewRecipe` callback; a contrast rule warns
// about hard-to-read combinations; a photo from disk can be previewed as
// the graph backdrop (never saved; Apply is unavailable while one shows);
// Apply stores the recipe file under the appearance write lock. Cancel and
// closing the window write nothing, and whatever the outcome the previews
// end when the dialog does. UI thread only; built from platform dialogs.
#include <functional>
#include <memory>
#include <string>

#include "lattis/render/photo_draft.h"
#include "lattis/render/recipe.h"
#include "platform/dialog.h"

namespace vask::platform {
class Window;
class WindowSystem;
}  // namespace vask::platform

namespace vask::appearance::themedialog {

// Control ids (Apply and Cancel are the standard 1 and 2).
enum Control : int {
    roleList = 100,
    chooseColour = 101,
    colourText = 102,
    resetTheme = 103,
    presetList = 104,
    statusLine = 105,
    backdropList = 106,
    opacityEdit = 107,
    inputMeterList = 108,
    outputMeterList = 109,
    previewPhotoButton = 110,
    applyButton = platform::kIdOk,
    cancelButton = platform::kIdCancel,
};
// The photo preview's poll timer.
inline constexpr int photoTimer = 92;
inline constexpr int photoPollMs = 30;

inline constexpr const char* title = "LATTIS \xE2\x80\x94 Theme";
inline constexpr const char* caption = "LATTIS";
namespace text {
inline constexpr const char* contrastFine = "Appearance only. Audio presets are unchanged.";
inline constexpr const char* contrastLow = "Low text, help or focus contrast. You can still apply.";
inline constexpr const char* photoLoading = "Loading private photo preview. Cancel restores theme.";
inline constexpr const char* photoShown = "Photo preview only. Cancel restores theme; saving is unavailable.";
inline constexpr const char* photoNotPreviewed = "Photo could not be previewed. Existing theme retained.";
inline constexpr const char* photoFailed = "Photo preview failed. Existing theme retained; retry or Cancel.";
inline constexpr const char* cannotOpen = "Color settings could not be opened.";
// The desktop's picker program (zenity, kdialog) is what cannot be started here.
inline constexpr const char* pickerUnavailable = "Desktop color picker could not be opened.";
inline constexpr const char* badOpacity = "Backdrop opacity must be a whole number from 0 to 100.";
inline constexpr const char* noFolder = "Your per-user settings folder is unavailable. No colors were saved.";
inline constexpr const char* saveFailed = "Colors could not be saved. Your changes are still here; retry Apply or Cancel.";
}  // namespace text

// The editor's live previews. A null recipe ends the recipe preview; a
// null photo removes the photo. Both return false when the editor can no
// longer show anything (its window went); neither may throw.
using RecipePreview = std::function<bool(const recipe::Data*)>;
using PhotoPreview = std::function<bool(const photo_draft::SharedPixels&)>;

// The contrast rule: text and secondary text at least 4.5 against panels
// and graph, selected text at least 4.5 against the target colour, focus at
// least 3 against panels and graph.
bool contrastOk(const Palette& palette) noexcept;

// Runs the dialog modally over `owner`. True when Apply stored a recipe,
// which is then copied to `out`. `photoShown`: a photo preview already
// shows behind the dialog (Apply starts unavailable).
bool show(platform::WindowSystem& system, platform::Window* owner, const recipe::Data& initial, recipe::Data& out,
          RecipePreview previewRecipe, PhotoPreview previewPhoto, bool photoShown);

// The dialog procedure (public for tests that look at its state).
class Dialog final : public platform::DialogHandler {
public:
    Dialog(const recipe::Data& initial, RecipePreview previewRecipe, PhotoPreview previewPhoto, bool photoShown);
    ~Dialog() override;

    bool init(platform::Dialog& d) override;
    void command(platform::Dialog& d, int id, platform::Notification code) override;
    void timer(platform::Dialog& d, int id) override;

    // Controls written from `current` (all of them when `full`), the
    // status line from the contrast rule, then the live preview.
    void refresh(platform::Dialog& d, bool full);
    // A failure inside the photo preview: the pending job made stale.
    void photoFailure(platform::Dialog& d);

    const recipe::Editor& editor() const noexcept { return editor_; }
    bool applied() const noexcept { return applied_; }
    const recipe::Data& result() const noexcept { return result_; }
    bool photoLoading() const noexcept { return photoLoading_; }
    bool photoShown() const noexcept { return photoShown_; }
    // Ends the pending photo job, if any (after the dialog has ended).
    void closePhoto() noexcept;

private:
    void choosePreset(platform::Dialog& d);
    void chooseColourFor(platform::Dialog& d);
    void editFields(platform::Dialog& d);
    void startPhoto(platform::Dialog& d);
    void applyRecipe(platform::Dialog& d);
    void cancel(platform::Dialog& d);
    void enableApply(platform::Dialog& d);
    bool preview(const recipe::Data* data) const;
    bool readFields(platform::Dialog& d, recipe::Data& out, bool& opacityValid) const;

    recipe::Editor editor_;
    std::string path_;
    recipe::Data result_{};
    bool applied_ = false;
    bool refreshing_ = false;
    bool photoLoading_ = false;
    bool photoShown_ = false;
    std::unique_ptr<photo_draft::WorkerBridge> worker_;
    std::unique_ptr<photo_draft::ModalPreview> photo_;
    PhotoPreview previewPhoto_;
    RecipePreview previewRecipe_;
};

}  // namespace vask::appearance::themedialog
