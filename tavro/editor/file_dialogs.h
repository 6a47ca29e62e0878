#pragma once
// The one way the editor asks the user for a file or a folder: a WAV file
// for the reference player, an EQ preset to load, a file name to save one
// to, and the folder of the EQ preset library.
//
// The pickers of our window system run the desktop's file chooser as a
// separate program while the calling UI thread keeps pumping the editor's
// own events, so there is no apartment to set up and no dialog thread: the
// answer is returned by value to the caller on the UI thread. The owner
// window is followed through its lifetime token, never through a pointer
// that may dangle: when it is destroyed or deleted while the picker is
// open the picker is ended and the call answers `cancelled`, whatever the
// user chose.
//
// Callers guard against re-entry themselves (the editor's
// file-dialog-open flag), because the UI thread keeps dispatching events
// while a picker is shown. UI thread only.
#include <cstddef>
#include <string>

#include "platform/window_system.h"

namespace tavro::ui {

enum class FileDialogKind : int {
    wavOpen = 0,       // "Open WAV reference"
    presetOpen = 1,    // "Load TAVRO EQ preset"
    presetSave = 2,    // "Save TAVRO EQ preset", proposes "TAVRO EQ", appends "tavro-eq"
    presetFolder = 3,  // "Choose TAVRO EQ preset folder"
};

enum class FileDialogStatus : int { ok = 0, cancelled = 1, failed = 2 };

struct FileDialogResult {
    FileDialogStatus status = FileDialogStatus::failed;
    // Set only with `ok`: an absolute file-system path of 1..32767 UTF-16 units.
    std::u16string path;
};

inline constexpr std::size_t kMaxFileDialogPathUnits = 32767;

// What the picker of a kind is asked for (title, filter, save proposals).
vask::platform::PickKind fileDialogPickKind(FileDialogKind kind) noexcept;
vask::platform::FilePickOptions fileDialogOptions(FileDialogKind kind);

// Shows the picker of `kind` above `owner` and waits for it. `failed` for a
// null owner, an unknown kind, no installed picker program, a picker that
// failed, or an answer that is not a usable path; `cancelled` when the user
// cancelled or the owner went away (before or during the picker).
FileDialogResult runFileDialogInApartment(vask::platform::Window* owner, FileDialogKind kind);
// The same with FileDialogKind::presetFolder.
FileDialogResult pickPresetFolder(vask::platform::Window* owner);

// The answer of a picker as the editor's result: the path checked and
// converted to UTF-16.
FileDialogResult fileDialogResultOf(const vask::platform::PickResult& picked);

}  // namespace tavro::ui
