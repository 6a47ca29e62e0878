// The theme dialog on the view's side: opening it over the editor, its two
// live previews (a recipe drawn in place of the applied one, a photo as the
// graph backdrop), and what stays once it ends: the applied recipe when
// Apply stored one, else the appearance the editor had before.
#include <limits>
#include <new>

#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/theme_dialog.h"

namespace vask::lattiseditor {

namespace themedialog = appearance::themedialog;

// Returns true only when the dialog ended with Apply. It refuses with false when there is no
// window, while closing, when a dialog is already open, or when there is no window system, so
// nothing started during the dialog's own loop can stack a second dialog.
bool RackWindowsView::openCustomColors() {
    if (!hwnd_ || closing_ || theme_.dialogOpen || !windowSystem()) return false;
    endMaterialPreview(false);
    paint_.frameValid = false;
    SelfLease lease(*this);
    // Every preview callback and every step after show() tests this ticket with alive() before
    // touching the view's state.
    const Ticket opened = ticket();
    // Everything the previews can change is saved here. restoreBefore puts it back on Apply, on
    // Cancel and on an exception alike, so no preview outlives the dialog.
    const std::shared_ptr<const photo_cache::Asset> photoBefore = theme_.photoAsset;
    const bool previewBefore = theme_.preview;
    const appearance::recipe::Data previewRecipeBefore = theme_.previewRecipe;
    // The dialog starts from what is on screen: a running preview recipe first, then the applied
    // recipe, and otherwise preset 0.
    const appearance::recipe::Data initial = theme_.preview       ? theme_.previewRecipe
                                             : appearance_.loaded ? appearance_.recipe
                                                                  : appearance::presetRecipe(0);
    // Puts back the photo and preview the editor showed before the dialog.
    const auto restoreBefore = [&] {
        if (!alive(opened)) return;
        resources_.photo.clear();
        theme_.photoAsset = photoBefore;
        theme_.previewRecipe = previewRecipeBefore;
        theme_.preview = previewBefore;
        paint_.frameValid = false;
        invalidate();
    };
    theme_.dialogOpen = true;
    appearance::recipe::Data result;
    bool applied = false;
    try {
        applied = themedialog::show(
            *windowSystem(), hwnd_, initial, result,
            [this, opened](const appearance::recipe::Data* recipe) { return previewRecipe(opened, recipe); },
            [this, opened](const photo_draft::SharedPixels& pixels) { return previewPhoto(opened, pixels); },
            theme_.photoAsset != nullptr);
    } catch (...) {
        // The flags are cleared and the state is restored before rethrowing, so dialogOpen cannot
        // stay true and refuse every later opening.
        theme_.preview = false;
        resetWaterVisual();
        if (alive(opened)) invalidate();
        theme_.dialogOpen = false;
        restoreBefore();
        throw;
    }
    theme_.dialogOpen = false;
    restoreBefore();
    // The result is stored only after restoreBefore has undone the previews. With preview false,
    // composeAppearance then draws appearance_.recipe, which is now the applied one.
    if (applied && alive(opened)) {
        appearance_.recipe = result;
        appearance_.palette = result.palette;
        appearance_.loaded = true;
        resetWaterVisual();
        paint_.frameValid = false;
        invalidate();
    }
    return applied;
}

// Called for each live change in the dialog. A null recipe ends the recipe preview. An invalid
// recipe is refused with false, and the preview shown before stays.
bool RackWindowsView::previewRecipe(const Ticket& opened, const appearance::recipe::Data* recipe) {
    if (!alive(opened)) return false;
    if (!recipe) {
        theme_.preview = false;
    } else {
        if (!appearance::recipe::valid(*recipe)) return false;
        theme_.previewRecipe = *recipe;
        theme_.preview = true;
    }
    resetWaterVisual();
    paint_.frameValid = false;
    invalidate();
    return true;
}

bool RackWindowsView::previewPhoto(const Ticket& opened, const photo_draft::SharedPixels& pixels) {
    if (!alive(opened)) return false;
    std::shared_ptr<const photo_cache::Asset> asset;
    // Null pixels clear the photo preview. Otherwise the preview is refused with false when the
    // pixels are unusable, when the serial would wrap, or when allocation fails, and each refusal
    // leaves the current photo as it was.
    if (pixels) {
        if (!photo_draft::usable(pixels.get()) || theme_.photoSerial == std::numeric_limits<std::uint64_t>::max())
            return false;
        try {
            auto made = std::make_shared<photo_cache::Asset>();
            made->serial = theme_.photoSerial + 1;
            made->width = pixels->width;
            made->height = pixels->height;
            made->pixels = pixels->bytes;
            asset = std::move(made);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // The serial advances only after the asset is fully built, so a failed allocation uses up
        // no serial. For example, serial 7 gives the new asset serial 8, and photoSerial then
        // becomes 8.
        ++theme_.photoSerial;
    }
    resources_.photo.clear();
    theme_.photoAsset = std::move(asset);
    paint_.frameValid = false;
    invalidate();
    return true;
}

// Precedence is the settings panel's trial theme, then the dialog's preview, then the applied
// recipe. With a trial shown and a dialog preview set, tried is true and dialog is false, so the
// trial's recipe and palette are used.
void RackWindowsView::composeAppearance(lattisrender::Snapshot& s) const {
    const bool tried = settingsThemeShown();
    const bool dialog = !tried && theme_.preview;
    const appearance::recipe::Data& source = tried    ? settingsPanel_.trialRecipe
                                             : dialog ? theme_.previewRecipe
                                                      : appearance_.recipe;
    s.palette = tried || dialog ? source.palette : appliedPalette();
    s.customPalette = tried || dialog || appearance_.loaded;
    if (s.customPalette) s.recipe = source;
    // While a trial theme is shown the photo is ignored, the same as in photoForFrame.
    if (theme_.photoAsset && !tried) {
        // The photo takes the beach painting's place, at 42 % when the recipe has no opacity.
        s.recipe.backdrop = appearance::recipe::beachPainting;
        s.recipe.opacity = source.opacity != 0 ? source.opacity : 42;
    }
}

bool RackWindowsView::settingsThemeShown() const noexcept {
    return panels_.open == PanelKind::settings && settingsPanel_.themePage && settingsPanel_.themeTrial;
}

std::shared_ptr<const photo_cache::Asset> RackWindowsView::photoForFrame() const {
    return settingsThemeShown() ? nullptr : theme_.photoAsset;
}

// Clears both previews without touching the applied appearance or dialogOpen.
void RackWindowsView::dropThemePreviews() noexcept {
    resources_.photo.clear();
    theme_.photoAsset.reset();
    theme_.preview = false;
}

}  // namespace vask::lattiseditor
