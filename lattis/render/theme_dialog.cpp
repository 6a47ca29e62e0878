/*
 * Runs the modal theme editor. The constructor seeds a recipe editor: `saved` is the plain recipe
 * built from creamPalette, and `current` is the caller's recipe when it is valid. init builds the
 * controls, and refresh writes `current` into them and pushes a live preview. command routes each
 * control notification to a handler that edits `current` and then refreshes or previews;
 * `refreshing_` stops programmatic control writes from being read back as edits. A photo preview
 * runs through a worker pair polled by timer, and Apply is disabled while a photo loads or shows;
 * show ends both previews after the modal loop, whatever the outcome.
 */
#include "lattis/render/theme_dialog.h"

#include <cstdio>
#include <vector>

#include "lattis/render/appearance_files.h"
#include "platform/window_system.h"

namespace vask::appearance::themedialog {

namespace {

// Client area in pixels. The bottom buttons end at x 362 (268 + 94) and y 321 (289 + 32), inside
// 378 by 337.
constexpr platform::ISize clientSize{378, 337};
constexpr int comboHeight = 24;

// A meter list's selection index is used directly as the meter's style number 0..3, in both
// refresh and readFields, so this order is the style order.
const std::vector<std::string> meterStyles = {"Segmented", "Water", "Solid", "Peak Line"};

// The colour at role list position p: 0..17 the palette, 18 and 19 the
// input and output meter colours.
Colour roleColour(const recipe::Data& data, int p) {
    if (p >= 0 && p < static_cast<int>(Palette::roleCount)) return data.palette.role(static_cast<std::size_t>(p));
    if (p == 18) return data.input_meter.colour;
    if (p == 19) return data.output_meter.colour;
    // Any other position falls back to the palette background, including -1 from a role list with
    // no selection.
    return data.palette.background;
}

// Writes the counterpart of roleColour; positions outside 0..19 leave `data` unchanged.
void setRoleColour(recipe::Data& data, int p, Colour colour) {
    if (p >= 0 && p < static_cast<int>(Palette::roleCount)) data.palette.role(static_cast<std::size_t>(p)) = colour;
    else if (p == 18) data.input_meter.colour = colour;
    else if (p == 19) data.output_meter.colour = colour;
}

// A whole unsigned decimal number (no sign, no other characters).
bool unsignedNumber(const std::string& text, std::uint32_t& out) {
    // At most nine digits, so the value stays below 10^9 and the uint32 accumulation cannot
    // overflow. Empty text is rejected. For example "075" yields 75 and "7a" fails.
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out = value;
    return true;
}

// An error box owned by the dialog's own window, under the shared caption.
void errorBox(platform::Dialog& d, const char* message) {
    d.system().messageBox(&d.window(), message, caption, platform::MessageIcon::Error);
}

}  // namespace

bool contrastOk(const Palette& p) noexcept {
    // The muted colour is held to the same 4.5 as body text. All seven pairs must pass for the
    // fine status.
    return contrast(p.text, p.surface) >= 4.5 && contrast(p.text, p.canvas) >= 4.5 &&
           contrast(p.selected_text, p.target) >= 4.5 && contrast(p.muted, p.surface) >= 4.5 &&
           contrast(p.muted, p.canvas) >= 4.5 && contrast(p.focus, p.surface) >= 3.0 &&
           contrast(p.focus, p.canvas) >= 3.0;
}

Dialog::Dialog(const recipe::Data& initial, RecipePreview previewRecipe, PhotoPreview previewPhoto, bool photoShown)
    : path_(files::settingsPath(false, 3)),
      photoShown_(photoShown),
      previewPhoto_(std::move(previewPhoto)),
      previewRecipe_(std::move(previewRecipe)) {
    // `saved` is both the Reset target and what Cancel restores. An invalid initial recipe is
    // replaced by it, so `current` always starts valid.
    editor_.saved = recipe::plain(creamPalette);
    editor_.current = recipe::valid(initial) ? initial : editor_.saved;
    // `editing` stays true until Apply succeeds or Cancel runs. Reset and presets replace
    // `current` only while it holds.
    editor_.editing = true;
}

// Ends any pending photo job; show also calls closePhoto before it clears the previews.
Dialog::~Dialog() { closePhoto(); }

void Dialog::closePhoto() noexcept {
    if (photo_) photo_->close();
}

// With no recipe callback, previewing counts as success. Otherwise the callback's false, meaning
// the editor can no longer show anything, is passed on to the caller.
bool Dialog::preview(const recipe::Data* data) const { return !previewRecipe_ || previewRecipe_(data); }

// The role list starts at position 0, while the preset, backdrop and meter lists start with no
// selection. The closing refresh(d, true) then selects backdrop, meters and opacity from
// `current`; the preset list stays empty until the user picks one.
bool Dialog::init(platform::Dialog& d) {
    d.setTitle(title);
    std::vector<std::string> roles(editorRoleLabels.begin(), editorRoleLabels.end());
    d.addStatic(-1, {16, 14, 110, 22}, "Color role");
    d.addComboBox(roleList, {16, 40, 220, comboHeight}, roles, 0);
    d.addStatic(colourText, {252, 43, 110, 22}, "", platform::HAlign::Centre);
    d.addButton(chooseColour, {16, 82, 150, 32}, "Choose color...");
    d.addButton(previewPhotoButton, {180, 82, 182, 32}, "Preview photo...");
    d.addStatic(-1, {16, 133, 120, 22}, "Theme preset");
    d.addComboBox(presetList, {150, 130, 212, comboHeight}, {presetNames[0], presetNames[1], presetNames[2]}, -1);
    d.addStatic(-1, {16, 174, 120, 22}, "Graph backdrop");
    d.addComboBox(backdropList, {150, 170, 130, comboHeight}, {"None", "Coastline", "Beach painting"}, -1);
    platform::EditOptions opacity;
    // Three digits are enough for 100, but 101..999 can still be typed, so readFields range-checks
    // the value.
    opacity.maxLength = 3;
    opacity.digitsOnly = true;
    d.addEdit(opacityEdit, {290, 171, 49, 24}, opacity);
    d.addStatic(-1, {344, 174, 18, 22}, "%");
    d.addStatic(-1, {16, 208, 90, 22}, "In meter");
    d.addComboBox(inputMeterList, {104, 205, 112, comboHeight}, meterStyles, -1);
    d.addStatic(-1, {224, 208, 35, 22}, "Out");
    d.addComboBox(outputMeterList, {261, 205, 101, comboHeight}, meterStyles, -1);
    d.addStatic(statusLine, {16, 239, 350, 42}, "");
    d.addButton(resetTheme, {16, 289, 105, 32}, "Reset theme");
    d.addButton(applyButton, {160, 289, 94, 32}, "Apply", true);
    d.addButton(cancelButton, {268, 289, 94, 32}, "Cancel");
    // Apply starts disabled when the caller reports that a photo already shows.
    enableApply(d);
    refresh(d, true);
    return true;
}

void Dialog::refresh(platform::Dialog& d, bool full) {
    // Set before any control write, so the selection and text notifications those writes raise are
    // ignored by command instead of becoming edits.
    refreshing_ = true;
    const recipe::Data& current = editor_.current;
    char hex[16];
    // Shows the selected role's colour as six hex digits with the alpha byte dropped; for example
    // 0xFF1A2B3C shows as #1A2B3C.
    std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(roleColour(current, d.selection(roleList)) & 0xFFFFFFu));
    d.setText(colourText, hex);
    if (full) {
        d.setSelection(backdropList, static_cast<int>(current.backdrop));
        d.setText(opacityEdit, std::to_string(current.opacity));
        d.setSelection(inputMeterList, static_cast<int>(current.input_meter.style));
        d.setSelection(outputMeterList, static_cast<int>(current.output_meter.style));
    }
    d.setText(statusLine, contrastOk(current.palette) ? text::contrastFine : text::contrastLow);
    refreshing_ = false;
    // Runs after `refreshing_` is cleared; the result is not checked here.
    preview(&editor_.current);
}

void Dialog::enableApply(platform::Dialog& d) { d.setEnabled(applyButton, !photoLoading_ && !photoShown_); }

void Dialog::command(platform::Dialog& d, int id, platform::Notification code) {
    using platform::Notification;
    try {
        // Each control acts only on the notification that means a user action; any other
        // notification from it does nothing.
        switch (id) {
            case roleList:
                if (code == Notification::SelectionChanged) refresh(d, false);
                break;
            case presetList:
                if (code == Notification::SelectionChanged) choosePreset(d);
                break;
            case resetTheme:
                if (code != Notification::Clicked) break;
                // Reset replaces `current` only while editing. It always clears the preset
                // selection and rewrites every control.
                if (editor_.editing) editor_.current = recipe::plain(creamPalette);
                d.setSelection(presetList, -1);
                refresh(d, true);
                break;
            case chooseColour:
                if (code == Notification::Clicked) chooseColourFor(d);
                break;
            case backdropList:
            case inputMeterList:
            case outputMeterList:
                if (code == Notification::SelectionChanged && !refreshing_) editFields(d);
                break;
            case opacityEdit:
                if (code == Notification::TextChanged && !refreshing_) editFields(d);
                break;
            case previewPhotoButton:
                if (code == Notification::Clicked) startPhoto(d);
                break;
            case applyButton:
                // Checked again here, and not only through the button's enabled state, so Apply
                // cannot run while a photo loads or shows.
                if (code == Notification::Clicked && !photoLoading_ && !photoShown_) applyRecipe(d);
                break;
            case cancelButton:
                if (code == Notification::Clicked) cancel(d);
                break;
            default: break;
        }
    } catch (...) {
        // A command that failed changes nothing more; the dialog stays.
    }
}

void Dialog::choosePreset(platform::Dialog& d) {
    const int index = d.selection(presetList);
    // -1 appears when another handler clears the preset selection after an edit; that must not
    // reload a preset.
    if (index < 0) return;
    if (editor_.editing) editor_.current = presetRecipe(index);
    refresh(d, true);
}

void Dialog::chooseColourFor(platform::Dialog& d) {
    const int p = d.selection(roleList);
    // Only the 20 role positions have a colour to pick.
    if (p < 0 || p > 19) return;
    const platform::PickResult picked = d.system().pickColour(&d.window(), roleColour(editor_.current, p), "Color");
    // A picker that could not start or that failed gets an error box. Any other status that is not
    // Ok returns silently.
    if (picked.status == platform::PickStatus::Unavailable || picked.status == platform::PickStatus::Failed) {
        errorBox(d, text::pickerUnavailable);
        return;
    }
    if (picked.status != platform::PickStatus::Ok) return;
    recipe::Data edited = editor_.current;
    // The picked colour is forced opaque by setting the top byte; for example 0x001A2B3C becomes
    // 0xFF1A2B3C.
    setRoleColour(edited, p, picked.colour | 0xFF000000u);
    // The edit is handed to editor_.edit on a copy. refresh(false) updates only the hex text, the
    // status and the preview, and the preset selection is cleared because the recipe was
    // hand-edited.
    editor_.edit(edited);
    refresh(d, false);
    d.setSelection(presetList, -1);
}

// Reads the four field controls into a copy of `current`. `opacityValid` reports the opacity check
// on its own, so applyRecipe can tell a bad opacity from an unselected list. Accepted ranges are
// opacity 0..100 in plain digits, backdrop 0..2 and meter styles 0..3. On any failure `out` is
// left untouched.
bool Dialog::readFields(platform::Dialog& d, recipe::Data& out, bool& opacityValid) const {
    std::uint32_t opacity = 0;
    opacityValid = unsignedNumber(d.text(opacityEdit), opacity) && opacity <= 100;
    const int backdrop = d.selection(backdropList);
    const int in = d.selection(inputMeterList), outStyle = d.selection(outputMeterList);
    if (!opacityValid || backdrop < 0 || backdrop > 2 || in < 0 || in > 3 || outStyle < 0 || outStyle > 3)
        return false;
    out = editor_.current;
    out.opacity = opacity;
    out.backdrop = static_cast<std::uint32_t>(backdrop);
    out.input_meter.style = static_cast<std::uint32_t>(in);
    out.output_meter.style = static_cast<std::uint32_t>(outStyle);
    return true;
}

void Dialog::editFields(platform::Dialog& d) {
    recipe::Data edited;
    bool opacityValid = false;
    // Invalid or rejected values are dropped silently while the user types; only Apply reports a
    // bad opacity. The preset selection is cleared in every case.
    if (readFields(d, edited, opacityValid) && editor_.edit(edited)) preview(&editor_.current);
    d.setSelection(presetList, -1);
}

// Previews only while the editor still accepts previews. It creates the worker and preview pair
// when needed and lets chooseIntoDraft pick a photo. A true result means a load is pending, so
// Apply is disabled and the poll timer starts; if the timer cannot be set, the job is cancelled
// through photoFailure.
void Dialog::startPhoto(platform::Dialog& d) {
    if (!previewPhoto_) return;
    try {
        if (!preview(&editor_.current)) return;
        photo_draft::ensurePair(worker_, photo_);
        photoLoading_ = photo_draft::chooseIntoDraft(d.system(), &d.window(), *photo_,
                                                     [this] { return preview(&editor_.current); });
        enableApply(d);
        if (photoLoading_) {
            d.setText(statusLine, text::photoLoading);
            if (!d.setTimer(photoTimer, photoPollMs)) photoFailure(d);
        }
    } catch (...) {
        photoFailure(d);
    }
}

// Each photoTimer tick polls the worker and the preview in order. Delivered means previewPhoto_
// took the pixels, and from then on Apply stays disabled. Idle while still loading means the job
// ended without delivering anything.
void Dialog::timer(platform::Dialog& d, int id) {
    if (id != photoTimer || !photo_ || !worker_) return;
    try {
        // Pixels count as accepted only if the recipe preview still works and the photo callback
        // takes them.
        const auto accept = [this](const photo_draft::SharedPixels& pixels) {
            return preview(&editor_.current) && previewPhoto_ && previewPhoto_(pixels);
        };
        const photo_draft::PollResult result =
            photo_draft::pollInOrder([this] { return worker_->busy(); }, [&] { return photo_->poll(accept); });
        if (result == photo_draft::PollResult::Delivered) {
            photoLoading_ = false;
            photoShown_ = true;
            enableApply(d);
            d.setText(statusLine, text::photoShown);
        } else if (result == photo_draft::PollResult::Idle && photoLoading_) {
            photoLoading_ = false;
            enableApply(d);
            d.setText(statusLine, text::photoNotPreviewed);
        }
    } catch (...) {
        photoFailure(d);
    }
}

// Cancels the pending job and clears loading. Apply is re-enabled only if no photo was already
// shown, because `photoShown_` is left as it was.
void Dialog::photoFailure(platform::Dialog& d) {
    if (photo_) photo_->cancel();
    photoLoading_ = false;
    enableApply(d);
    d.setText(statusLine, text::photoFailed);
}

void Dialog::applyRecipe(platform::Dialog& d) {
    // An editor that can no longer preview turns Apply into Cancel.
    if (!preview(&editor_.current)) {
        cancel(d);
        return;
    }
    recipe::Data edited;
    bool opacityValid = false;
    // The fields are read again, so an opacity typed but never accepted is still validated here
    // and reported in an error box.
    const bool read = readFields(d, edited, opacityValid);
    if (!opacityValid) {
        errorBox(d, text::badOpacity);
        return;
    }
    // An unselected list, or an edit the editor rejects, returns without a message.
    if (!read || !editor_.edit(edited)) return;
    // On a missing folder or a failed store, the recipe preview is ended with nullptr and the
    // dialog stays open with the edits in `current`.
    if (path_.empty()) {
        preview(nullptr);
        errorBox(d, text::noFolder);
        return;
    }
    // The appearance write lock, the folders and the atomic replacement.
    if (files::storeWithStatus(editor_.current) != files::StoreStatus::Stored) {
        preview(nullptr);
        errorBox(d, text::saveFailed);
        return;
    }
    // Only after a successful store do `saved` and the result take `current` and the dialog end
    // with OK.
    editor_.saved = editor_.current;
    editor_.editing = false;
    result_ = editor_.saved;
    applied_ = true;
    d.end(platform::kIdOk);
}

void Dialog::cancel(platform::Dialog& d) {
    // Puts the saved recipe back into `current`; nothing is written to disk.
    editor_.current = editor_.saved;
    editor_.editing = false;
    d.end(platform::kIdCancel);
}

bool show(platform::WindowSystem& system, platform::Window* owner, const recipe::Data& initial, recipe::Data& out,
          RecipePreview previewRecipe, PhotoPreview previewPhoto, bool photoShown) {
    Dialog dialog(initial, previewRecipe, previewPhoto, photoShown);
    const int result = system.runModal(owner, platform::DialogSpec{title, clientSize}, dialog);
    // -1 from runModal is reported as a failure to open. The cleanup below still runs.
    if (result == -1) system.messageBox(owner, text::cannotOpen, caption, platform::MessageIcon::Error);
    // In every outcome the photo job is closed and both previews are ended with null. `out` is
    // written only when Apply stored the recipe.
    dialog.closePhoto();
    if (previewPhoto) previewPhoto(nullptr);
    if (previewRecipe) previewRecipe(nullptr);
    if (dialog.applied()) out = dialog.result();
    return dialog.applied();
}

}  // namespace vask::appearance::themedialog
