// The editor's dialog commands: the session browser (the "Session" button)
// and the EQ preset commands (load, save, the preset library).
#include <new>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/eq_preset_library.h"
#include "tavro/editor/file_dialogs.h"
#include "tavro/editor/session_browser.h"

namespace tavro::ui {

namespace {

constexpr std::u16string_view kLibraryFailedText = u"Could not open the EQ preset library";
constexpr std::u16string_view kPickerFailedText = u"Could not open the EQ preset picker";
constexpr std::u16string_view kEqChangedText = u"The selected EQ changed";
constexpr std::u16string_view kPresetSavedText = u"EQ preset saved";
constexpr std::u16string_view kPresetSaveFailedText = u"Could not save EQ preset";
constexpr std::u16string_view kPresetLoadedText = u"EQ preset loaded";
constexpr std::u16string_view kPresetLoadFailedText = u"Could not load EQ preset";

bool samePresetContext(const EqPresetContext& a, const EqPresetContext& b) noexcept {
    return a.node == b.node && a.stateGeneration == b.stateGeneration && a.historySerial == b.historySerial;
}

}  // namespace

// The commands may run outside of a window event (a test, a host call): each
// pins the editor as the events do (the depth count), so that a window
// destroyed inside one of its dialogs frees the editor only after the
// command has returned.

void EditorWindow::openSessionBrowser() {
    struct CommandPin {
        EditorWindow& e;
        explicit CommandPin(EditorWindow& w) : e(w) { ++e.depth_; }
        ~CommandPin() {
            if (--e.depth_ == 0 && !e.window_) delete &e;
        }
    } pin(*this);
    if (closing_ || !window_ || !host_) return;
    if (!host_->isSessionBrowserAvailable() || closing_ || !window_) return;
    if (!sessionBrowser_) {
        try {
            sessionBrowser_ = session_browser::Browser::create(*window_, *host_);
        } catch (const std::bad_alloc&) {
            return;  // out of memory: the command has no effect
        }
    }
    sessionBrowser_->open();
}

void EditorWindow::runPresetCommand(bool save, bool viaLibrary) {
    struct CommandPin {
        EditorWindow& e;
        explicit CommandPin(EditorWindow& w) : e(w) { ++e.depth_; }
        ~CommandPin() {
            if (--e.depth_ == 0 && !e.window_) delete &e;
        }
    } pin(*this);
    if (closing_ || !window_ || !host_ || fileDialogOpen_) return;
    Host& h = *host_;
    const EqPresetContext before = h.eqPresetContext();
    if (closing_ || !window_ || before.node == 0 || fileDialogOpen_) return;

    // The flag is held from the first dialog of the command to its end: the
    // UI thread keeps dispatching events meanwhile.
    fileDialogOpen_ = true;
    const bool wasModal = modal_;
    modal_ = true;
    FileDialogResult chosen;
    try {
        if (viaLibrary) {
            const FileDialogResult folder = pickPresetFolder(window_);
            chosen.status = folder.status;
            if (folder.status == FileDialogStatus::ok && !closing_ && window_) {
                const std::optional<std::u16string> path = showPresetLibrary(window_, folder.path);
                if (!path)
                    chosen = {FileDialogStatus::failed, {}};
                else if (path->empty())
                    chosen = {FileDialogStatus::cancelled, {}};
                else
                    chosen = {FileDialogStatus::ok, *path};
            }
        } else {
            chosen = runFileDialogInApartment(window_, save ? FileDialogKind::presetSave : FileDialogKind::presetOpen);
        }
    } catch (...) {
        chosen = {FileDialogStatus::failed, {}};
    }
    fileDialogOpen_ = false;
    modal_ = wasModal;

    // A dialog the editor outlived, a cancel, or a page left meanwhile: nothing to report.
    if (closing_ || !window_ || chosen.status == FileDialogStatus::cancelled || state_.page != PageKind::Eq) return;
    if (chosen.status != FileDialogStatus::ok) {
        setStatusText(viaLibrary ? kLibraryFailedText : kPickerFailedText);
        return;
    }
    const EqPresetContext now = h.eqPresetContext();
    if (closing_ || !window_) return;
    if (!samePresetContext(now, before)) {
        setStatusText(kEqChangedText);
        return;
    }
    if (save) {
        const bool saved = h.saveEqPreset(before, chosen.path);
        if (closing_ || !window_) return;
        setStatusText(saved ? kPresetSavedText : kPresetSaveFailedText);
    } else {
        // Without a selected rack node the preset goes to the context's EQ:
        // select it first when the rack holds it.
        if (selectedRackNode_ == 0) {
            std::vector<RackEntry> entries;
            if (readRackEntries(entries)) {
                for (const RackEntry& entry : entries)
                    if (entry.nodeId == before.node) {
                        selectModule(static_cast<std::uint32_t>(entry.nodeId), entry.enableId);
                        break;
                    }
            }
            if (closing_ || !window_) return;
        }
        const bool loaded = h.loadEqPreset(before, chosen.path);
        if (closing_ || !window_) return;
        setStatusText(loaded ? kPresetLoadedText : kPresetLoadFailedText);
        if (loaded) {
            clearHover();
            hoveredControl_ = -1;
            // The preset's active bands become the selection (the primary band
            // stays when it is one of them, else the lowest of them).
            eqPage().selectActiveBands();
            if (closing_ || !window_) return;
            eqResponseDirty_ = true;
            if (!closing_) onTick();
        }
    }
    repaint();
}

}  // namespace tavro::ui
