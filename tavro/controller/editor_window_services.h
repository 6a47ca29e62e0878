#pragma once
// What the module shell and the plug-in view need of the TAVRO editor window.
// The editor window library provides these; until it exists, a stand-in in
// editor_window_absent.cpp makes no window.
namespace tavro::ui {

// Unregisters the editor's window class. True when it was unregistered or was
// never registered; false when it could not be (a window still open).
bool unregisterEditorWindowClass() noexcept;

}  // namespace tavro::ui
