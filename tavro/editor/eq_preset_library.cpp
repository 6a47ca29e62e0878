/*
 * Lists the EQ presets of one folder, filters them by a search over names and tags, rewrites a
 * file's tags, and runs the modal library dialog that returns the chosen file's path.
 * scanPresetFolder builds the entries first. showPresetLibrary hands them to a
 * PresetLibraryDialog, which owns them for the dialog's life. Each list row carries its entry's
 * index as item data, so rows and entries stay linked however the search filters the list. Every
 * change to the list or its selection ends in updatePresetButtons, which keeps the Load, Save tags
 * and tags controls in step with the selected entry.
 */
#include "tavro/editor/eq_preset_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/vst_strings.h"
#include "platform/dialog.h"
#include "platform/window_system.h"
#include "tavro/controller/eq_presets/eq_preset_files.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"
#include "tavro/editor/dialog_units.h"
#include "tavro/editor/text_match.h"

namespace tavro::ui {

namespace vp = vask::platform;
namespace fs = std::filesystem;

namespace {

// Nine units long; scanPresetFolder cuts exactly this many units off a file name to form the
// entry's name.
constexpr std::u16string_view kPresetSuffix = u".tavro-eq";

// The UTF-16 form of a UTF-8 path, or none when it is not valid UTF-8.
std::optional<std::u16string> presetWidePath(std::string_view utf8) {
    std::u16string wide;
    // Every path is converted here before any shape check or use; a failed conversion always
    // rejects the path.
    if (!vask::core::fromUtf8(utf8, wide)) return std::nullopt;
    return wide;
}

// A path a preset may have: 10..32,000 units, no NUL, ".tavro-eq" at the end in any case.
bool presetPathShape(const std::u16string& wide) noexcept {
    // The minimum of 10 is the nine-unit suffix plus at least one unit: "a.tavro-eq" passes,
    // ".tavro-eq" alone does not.
    return wide.size() >= 10 && wide.size() <= kMaxPresetPathUnits && wide.find(u'\0') == std::u16string::npos &&
           endsWithIgnoringCase(wide, kPresetSuffix);
}

// A regular file itself (no link), of at most the preset size.
bool plainPresetFile(const fs::path& path, bool checkSize) {
    std::error_code error;
    // symlink_status judges a link itself rather than its target, so a link is never a regular
    // file here and is refused.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    // savePresetTags passes false and leaves the size to the reader; the scan passes true.
    if (!checkSize) return true;
    const std::uintmax_t size = fs::file_size(path, error);
    // A size that cannot be read counts as too big: 65,536 bytes passes, 65,537 fails.
    return !error && size <= kMaxPresetFileBytes;
}

class PresetLibraryDialog final : public vp::DialogHandler {
public:
    // Indices into this vector are stored as list item data, so it must not be reordered while the
    // dialog runs.
    explicit PresetLibraryDialog(std::vector<PresetLibraryEntry> entries) : entries_(std::move(entries)) {}
    // Empty unless choose ended the dialog with OK.
    const std::u16string& chosen() const noexcept { return chosen_; }

    bool init(vp::Dialog& d) override {
        namespace ids = preset_library;
        const double s = d.system().contentScale();
        // Positions are in dialog units, turned into pixels with the window system's content
        // scale.
        const auto at = [s](int l, int t, int r, int b) { return dialogUnitRect(l, t, r, b, s); };
        vp::EditOptions edit;
        // Both edits share this limit of 160 units, the same cap dialogEditText reads with.
        edit.maxLength = kMaxPresetTextUnits;
        d.addStatic(ids::kSearchLabel, at(8, 9, 107, 20), ids::kSearchLabelText);
        bool ok = d.addEdit(ids::kSearchEdit, at(112, 7, 342, 21), edit);
        // The call comes before `&& ok` so every control is still created after one fails; the
        // statics' results are not checked.
        ok = d.addList(ids::kPresetList, at(8, 27, 342, 148)) && ok;
        // The label takes the width its text needs in the dialog font; the
        // tags edit starts after it.
        d.addStatic(ids::kTagsLabel, at(8, 159, 118, 171), ids::kTagsLabelText);
        ok = d.addEdit(ids::kTagsEdit, at(122, 156, 272, 172), edit) && ok;
        ok = d.addButton(ids::kSaveTagsButton, at(276, 156, 342, 172), "Save tags") && ok;
        d.addStatic(ids::kStatusText, at(8, 183, 195, 196), "");
        ok = d.addButton(ids::kLoadButton, at(198, 180, 283, 198), "Load EQ preset", true) && ok;
        ok = d.addButton(ids::kCancelButton, at(287, 180, 342, 198), "Cancel") && ok;
        if (!ok) return false;
        d.setDefaultButton(ids::kLoadButton);
        // -1 matches no entry, so the first listed preset is selected.
        fillPresetList(d, -1);
        d.setFocus(ids::kSearchEdit);
        return true;
    }

    void command(vp::Dialog& d, int id, vp::Notification code) override {
        namespace ids = preset_library;
        switch (id) {
            case ids::kSearchEdit:
                // The list is refilled on every edit, keeping the current preset selected when it
                // still matches.
                if (code == vp::Notification::TextChanged) fillPresetList(d, selectedPresetIndex(d));
                break;
            case ids::kPresetList:
                if (code == vp::Notification::SelectionChanged) updatePresetButtons(d);
                if (code == vp::Notification::DoubleClicked) choose(d);
                break;
            case ids::kLoadButton:
                if (code == vp::Notification::Clicked) choose(d);
                break;
            case ids::kSaveTagsButton:
                if (code == vp::Notification::Clicked) saveTags(d);
                break;
            case ids::kCancelButton:  // also the window's close button and Esc
                d.end(vp::kIdCancel);
                break;
            default:
                break;
        }
    }

private:
    // Turns the selected row into an index into entries_ through its item data; no selection or
    // data outside the vector gives -1.
    int selectedPresetIndex(const vp::Dialog& d) const {
        const int item = d.selection(preset_library::kPresetList);
        if (item < 0) return -1;
        const std::intptr_t index = d.itemData(preset_library::kPresetList, item);
        return index >= 0 && static_cast<std::size_t>(index) < entries_.size() ? static_cast<int>(index) : -1;
    }

    void fillPresetList(vp::Dialog& d, int keep) {
        namespace ids = preset_library;
        const std::u16string search = dialogEditText(d, ids::kSearchEdit, kMaxPresetTextUnits);
        d.clearItems(ids::kPresetList);
        int added = 0, keepItem = -1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!presetMatches(entries_[i], search)) continue;
            // The row stores the entry's index, not its row number: if only entries 0 and 2 match,
            // row 1 carries 2.
            const int item = d.addItem(ids::kPresetList, vask::core::toUtf8(entries_[i].name), static_cast<std::intptr_t>(i));
            // A row the list refused is neither counted nor selectable.
            if (item < 0) continue;
            ++added;
            if (static_cast<int>(i) == keep) keepItem = item;
        }
        // Falls back to the first row when the kept preset is filtered out; with no rows nothing
        // is selected.
        if (added > 0) d.setSelection(ids::kPresetList, keepItem >= 0 ? keepItem : 0);
        // This clears any earlier status, which is why saveTags writes its message after
        // refilling.
        d.setText(ids::kStatusText, added > 0 ? "" : ids::kNoMatchText);
        updatePresetButtons(d);
    }

    void updatePresetButtons(vp::Dialog& d) {
        namespace ids = preset_library;
        const int index = selectedPresetIndex(d);
        const bool selected = index >= 0;
        d.setEnabled(ids::kLoadButton, selected);
        d.setEnabled(ids::kSaveTagsButton, selected);
        d.setEnabled(ids::kTagsEdit, selected);
        // With no selection the tags edit is emptied as well as disabled.
        d.setText(ids::kTagsEdit, selected ? vask::core::toUtf8(entries_[static_cast<std::size_t>(index)].tags) : "");
    }

    void choose(vp::Dialog& d) {
        const int index = selectedPresetIndex(d);
        if (index < 0) return;
        const auto wide = presetWidePath(entries_[static_cast<std::size_t>(index)].path);
        // A path that is not valid UTF-8 leaves the dialog open with nothing chosen.
        if (!wide) return;
        chosen_ = *wide;
        d.end(vp::kIdOk);
    }

    void saveTags(vp::Dialog& d) {
        namespace ids = preset_library;
        const int index = selectedPresetIndex(d);
        if (index < 0) return;
        const std::u16string tags = dialogEditText(d, ids::kTagsEdit, kMaxPresetTextUnits);
        PresetLibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
        // The file is written first; the entry's tags change only after success, so the list never
        // shows tags the file lacks.
        if (!savePresetTags(entry.path, tags)) {
            d.setText(ids::kStatusText, ids::kTagsFailedText);
            return;
        }
        entry.tags = tags;
        // New tags can change whether the entry still matches the search, so the list is rebuilt
        // around it.
        fillPresetList(d, index);
        d.setText(ids::kStatusText, ids::kTagsSavedText);
    }

    std::vector<PresetLibraryEntry> entries_;
    std::u16string chosen_;
};

}  // namespace

std::vector<PresetLibraryEntry> scanPresetFolder(const std::string& folder) {
    std::vector<PresetLibraryEntry> out;
    const auto wideFolder = presetWidePath(folder);
    // The UTF-16 length is checked here; a NUL byte is refused in the UTF-8 form.
    if (folder.empty() || !wideFolder || wideFolder->size() > kMaxPresetPathUnits ||
        folder.find('\0') != std::string::npos)
        return out;
    try {
        std::size_t candidates = 0;
        std::error_code error;
        // The error_code overloads end the loop quietly when the folder cannot be opened or read
        // further, keeping the entries already found.
        for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            // The cheap name test comes before any file-system query.
            const auto fileName = presetWidePath(path.filename().string());
            if (!fileName || !endsWithIgnoringCase(*fileName, kPresetSuffix)) continue;
            // Directories, links and files above the preset size are not looked at.
            if (!plainPresetFile(path, true)) continue;
            const std::string full = path.string();
            const auto wideFull = presetWidePath(full);
            if (!wideFull || !presetPathShape(*wideFull)) continue;
            // Counts files that passed the checks so far, whether or not they turn out readable;
            // the 513th ends the scan.
            if (++candidates > kMaxPresetCandidates) break;
            const std::string text = vst3::readEqPresetFile(full);
            if (text.empty()) continue;
            vst3::EqPresetHeader header = vst3::parseEqPresetHeader(text);
            if (!header.ok) continue;
            PresetLibraryEntry entry;
            entry.path = full;
            // "Bright.TAVRO-EQ" becomes "Bright"; the name keeps its case while the suffix test
            // ignores it.
            entry.name = fileName->substr(0, fileName->size() - kPresetSuffix.size());
            entry.tags = std::move(header.tags);
            out.push_back(std::move(entry));
        }
    } catch (...) {
        // Any exception discards every entry found so far.
        return {};
    }
    // stable_sort keeps names equal apart from case in directory order.
    std::stable_sort(out.begin(), out.end(), [](const PresetLibraryEntry& a, const PresetLibraryEntry& b) {
        return compareIgnoringCase(a.name, b.name) < 0;
    });
    return out;
}

// Splits on spaces and tabs only: "vox  warm" gives "vox" and "warm", and an entry named "Warm
// Vox" matches because each token is found in the name.
bool presetMatches(const PresetLibraryEntry& entry, std::u16string_view search) {
    std::size_t i = 0;
    while (i < search.size()) {
        while (i < search.size() && (search[i] == u' ' || search[i] == u'\t')) ++i;
        std::size_t j = i;
        while (j < search.size() && search[j] != u' ' && search[j] != u'\t') ++j;
        // j equals i only after trailing blanks, so an empty or blank search skips every test and
        // returns true.
        if (j > i) {
            const std::u16string_view token = search.substr(i, j - i);
            if (!containsIgnoringCase(entry.name, token) && !containsIgnoringCase(entry.tags, token)) return false;
        }
        i = j;
    }
    return true;
}

bool savePresetTags(const std::string& path, std::u16string_view tags) {
    try {
        const auto wide = presetWidePath(path);
        // The path must also be absolute, starting with '/'.
        if (!wide || !presetPathShape(*wide) || path.empty() || path.front() != '/') return false;
        if (!plainPresetFile(fs::path(path), false)) return false;
        const std::string text = vst3::readEqPresetFile(path);
        // An empty read counts as a failed read.
        if (text.empty()) return false;
        const vst3::RetaggedPreset retagged = vst3::retagEqPreset(text, tags);
        if (!retagged.ok) return false;
        return vst3::writeEqPresetFile(path, retagged.text);
    } catch (...) {
        return false;
    }
}

std::optional<std::u16string> showPresetLibrary(vp::Window* owner, std::u16string_view folder) {
    // A null or dead owner gives no value, the same as a dialog that could not be shown.
    if (!owner || !owner->alive()) return std::nullopt;
    try {
        // The folder is scanned synchronously before the dialog appears.
        PresetLibraryDialog dialog(scanPresetFolder(vask::core::toUtf8(folder)));
        vp::WindowSystem& system = owner->system();
        // 350 x 207 dialog units, scaled the same way as the controls in init.
        const vp::DialogSpec spec{preset_library::kTitle, dialogUnitSize(350, 207, system.contentScale())};
        const int result = system.runModal(owner, spec, dialog);
        if (result == -1) return std::nullopt;
        // Any result other than OK, including Cancel, gives an empty string.
        return result == vp::kIdOk ? dialog.chosen() : std::u16string();
    } catch (...) {
        return std::nullopt;  // out of memory
    }
}

}  // namespace tavro::ui
