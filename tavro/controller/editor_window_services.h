#pragma once
// What the module shell and the plug-in view need of the TAVRO editor window.
// The editor window library provides these; until it exists, a stand-in in
// editor_window_absent.cpp makes no window (and the controller makes no view).
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/window.h"
#include "platform/window_system.h"

namespace tavro::ui {

class Host;

// What the editor window may ask of the view that holds it: a new size
// (physical pixels; the view keeps the editor's proportions), and entering
// or leaving the fullscreen window.
struct ViewCallbacks {
    void* view = nullptr;
    bool (*resize)(void* view, int width, int height) = nullptr;
    bool (*toggleFullscreen)(void* view) = nullptr;
    bool (*isFullscreen)(void* view) = nullptr;
};

class EditorWindowServices {
public:
    virtual ~EditorWindowServices() = default;
    // A new editor window: a child at (0, 0) of the host's window, of the
    // given size, keeping the host interface, the version text and the
    // callbacks for its life. Its listener (the editor's window procedure)
    // belongs to the editor and stays valid until the window's destroyed()
    // event. Null when the window cannot be made.
    virtual std::unique_ptr<vask::platform::Window> createEditorWindow(vask::platform::WindowSystem& system,
                                                                       vask::platform::NativeParent parent,
                                                                       vask::platform::ISize size, Host* host,
                                                                       std::u16string_view version,
                                                                       const ViewCallbacks& callbacks) noexcept = 0;
    // Ends every drag, parameter gesture and value entry in progress.
    virtual void sendCancelInteraction(vask::platform::Window& editor) noexcept = 0;
    // A wheel turn (120 per notch); true when the editor handled it.
    virtual bool sendWheelToEditor(vask::platform::Window& editor, std::int16_t delta) noexcept = 0;
};

// The module's editor window; null when the module is built without one.
EditorWindowServices* editorWindowServices() noexcept;

// Unregisters the editor's window class. True when it was unregistered or was
// never registered; false when it could not be (a window still open).
bool unregisterEditorWindowClass() noexcept;

}  // namespace tavro::ui
