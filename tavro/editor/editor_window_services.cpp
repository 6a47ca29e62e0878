// The editor-window services the module shell and the plug-in view call:
// making the editor window, ending its interactions and passing the host's
// wheel steps on.
#include <new>

#include "platform/window_system.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/editor/editor_window.h"

namespace tavro::ui {

namespace {

class Services final : public EditorWindowServices {
public:
    std::unique_ptr<vask::platform::Window> createEditorWindow(vask::platform::WindowSystem& system,
                                                               vask::platform::NativeParent parent,
                                                               vask::platform::ISize size, Host* host,
                                                               std::u16string_view version,
                                                               const ViewCallbacks& callbacks) noexcept override {
        if (!parent) return nullptr;
        EditorWindow* editor = nullptr;
        try {
            editor = new EditorWindow(host, version, callbacks);
            std::unique_ptr<vask::platform::Window> window = system.createChild(parent, size, editor);
            if (!window || !window->alive()) {
                editor->abandon();
                return nullptr;
            }
            editor->attach(*window);
            return window;
        } catch (...) {
            if (editor && !editor->window()) editor->abandon();
            return nullptr;
        }
    }

    void sendCancelInteraction(vask::platform::Window& editor) noexcept override {
        if (EditorWindow* e = EditorWindow::of(editor)) e->cancelInteraction();
    }

    bool sendWheelToEditor(vask::platform::Window& editor, std::int16_t delta) noexcept override {
        EditorWindow* e = EditorWindow::of(editor);
        return e && e->hostWheel(delta);
    }
};

}  // namespace

EditorWindowServices* editorWindowServices() noexcept {
    static Services services;
    return &services;
}

// Our window systems have no window classes to register: nothing to undo.
bool unregisterEditorWindowClass() noexcept { return true; }

}  // namespace tavro::ui
