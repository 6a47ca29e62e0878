/*
 * Asks the user for a file or folder through the window system's pickers. A kind selects the
 * picker type and its options; runFileDialogInApartment runs the picker, discards the answer if
 * the owner window died meanwhile, and passes it to fileDialogResultOf. That function checks the
 * returned path and converts it to UTF-16, so every ok result carries a usable absolute path.
 */
#include "tavro/editor/file_dialogs.h"

#include <memory>

#include "foundation/vst_strings.h"
#include "platform/window.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

constexpr const char* kPresetFilterName = "TAVRO EQ preset (*.tavro-eq)";
constexpr const char* kPresetPattern = "*.tavro-eq";

bool knownFileDialogKind(FileDialogKind kind) noexcept {
    const int k = static_cast<int>(kind);
    // The four enumerators are 0..3; any other value cast into the enum is refused.
    return k >= 0 && k <= 3;
}

}  // namespace

vp::PickKind fileDialogPickKind(FileDialogKind kind) noexcept {
    switch (kind) {
        case FileDialogKind::presetSave: return vp::PickKind::SaveFile;
        case FileDialogKind::presetFolder: return vp::PickKind::Folder;
        // wavOpen, presetOpen and any other kind use the open-file picker.
        default: return vp::PickKind::OpenFile;
    }
}

vp::FilePickOptions fileDialogOptions(FileDialogKind kind) {
    vp::FilePickOptions o;
    // A kind outside the four cases returns the defaults.
    switch (kind) {
        case FileDialogKind::wavOpen:
            o.title = "Open WAV reference";
            o.filters.push_back({"WAV audio (*.wav)", {"*.wav"}});
            break;
        case FileDialogKind::presetOpen:
            o.title = "Load TAVRO EQ preset";
            o.filters.push_back({kPresetFilterName, {kPresetPattern}});
            break;
        case FileDialogKind::presetSave:
            o.title = "Save TAVRO EQ preset";
            o.filters.push_back({kPresetFilterName, {kPresetPattern}});
            o.initialName = "TAVRO EQ";
            o.defaultExtension = "tavro-eq";
            o.confirmOverwrite = true;
            break;
        case FileDialogKind::presetFolder:
            o.title = "Choose TAVRO EQ preset folder";
            break;
    }
    return o;
}

FileDialogResult fileDialogResultOf(const vp::PickResult& picked) {
    switch (picked.status) {
        case vp::PickStatus::Cancelled: return {FileDialogStatus::cancelled, {}};
        case vp::PickStatus::Unavailable:
        case vp::PickStatus::Failed: return {FileDialogStatus::failed, {}};
        case vp::PickStatus::Ok: break;
    }
    const std::string& path = picked.path;
    // An absolute file-system path: no NUL, valid UTF-8, 1..32767 UTF-16 units.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return {FileDialogStatus::failed, {}};
    // No UTF-8 sequence spends more than four bytes per UTF-16 unit, so more than 131,068 bytes
    // cannot fit in 32,767 units and is refused before converting.
    if (path.size() > 4 * kMaxFileDialogPathUnits) return {FileDialogStatus::failed, {}};
    FileDialogResult result{FileDialogStatus::ok, {}};
    if (!vask::core::fromUtf8(path, result.path) || result.path.empty() ||
        result.path.size() > kMaxFileDialogPathUnits)
        return {FileDialogStatus::failed, {}};
    return result;
}

FileDialogResult runFileDialogInApartment(vp::Window* owner, FileDialogKind kind) {
    if (!owner || !knownFileDialogKind(kind)) return {FileDialogStatus::failed, {}};
    // The owner is watched through its token: the picker loop below may
    // see it destroyed, and the view may delete it, before the answer.
    const std::weak_ptr<const bool> ownerToken = owner->lifetimeToken();
    // A dead owner before the picker answers cancelled, not failed.
    if (!owner->alive()) return {FileDialogStatus::cancelled, {}};
    vp::WindowSystem& system = owner->system();
    const vp::FilePickOptions options = fileDialogOptions(kind);
    vp::PickResult picked;
    try {
        switch (fileDialogPickKind(kind)) {
            case vp::PickKind::SaveFile: picked = system.pickSaveFile(owner, options); break;
            case vp::PickKind::Folder: picked = system.pickFolder(owner, options); break;
            default: picked = system.pickOpenFile(owner, options); break;
        }
    } catch (...) {
        return {FileDialogStatus::failed, {}};
    }
    // Either an expired token or a dead owner makes the user's choice void.
    if (ownerToken.expired() || !owner->alive()) return {FileDialogStatus::cancelled, {}};
    try {
        // Conversion can throw, for example when allocation fails; that answers failed.
        return fileDialogResultOf(picked);
    } catch (...) {
        return {FileDialogStatus::failed, {}};
    }
}

FileDialogResult pickPresetFolder(vp::Window* owner) {
    return runFileDialogInApartment(owner, FileDialogKind::presetFolder);
}

}  // namespace tavro::ui
