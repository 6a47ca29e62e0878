#pragma once
// An editor window for the view's tests while the TAVRO editor does not
// exist: a child window that paints a plain panel and records what the view
// asks of it (its creation arguments, cancels, wheel turns, destruction).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/window.h"
#include "platform/window_system.h"
#include "tavro/controller/editor_window_services.h"

namespace tavro::vst3::testing {

struct StandInEditor final : ui::EditorWindowServices {
    // The editor's window procedure: owned by the window, gone with it.
    struct Listener final : vask::platform::WindowListener {
        explicit Listener(StandInEditor& e) : editor(e) {}
        void paint(vask::platform::Window& w, vask::platform::Canvas& canvas, const vask::platform::IRect&) override {
            const auto size = w.size();
            canvas.clear(0xFF1E2A36);
            canvas.fillRect({8.0f, 8.0f, size.width - 16.0f, size.height - 16.0f}, vask::platform::Brush(0xFF2E5A7A));
        }
        void destroyed(vask::platform::Window&) override {
            ++editor.destroyedWindows;
            delete this;
        }
        StandInEditor& editor;
    };

    std::unique_ptr<vask::platform::Window> createEditorWindow(vask::platform::WindowSystem& system,
                                                               vask::platform::NativeParent parent,
                                                               vask::platform::ISize size, ui::Host* givenHost,
                                                               std::u16string_view givenVersion,
                                                               const ui::ViewCallbacks& givenCallbacks) noexcept override {
        host = givenHost;
        version = std::u16string(givenVersion);
        callbacks = givenCallbacks;
        if (refuse) return nullptr;
        auto* listener = new Listener(*this);
        auto window = system.createChild(parent, size, listener);
        if (!window) delete listener;
        return window;
    }
    void sendCancelInteraction(vask::platform::Window&) noexcept override { ++cancels; }
    bool sendWheelToEditor(vask::platform::Window&, std::int16_t delta) noexcept override {
        wheels.push_back(delta);
        return handlesWheel;
    }
    // The editor's requests, as its size menu and fullscreen command make them.
    bool resize(int w, int h) { return callbacks.resize(callbacks.view, w, h); }
    bool toggleFullscreen() { return callbacks.toggleFullscreen(callbacks.view); }

    ui::Host* host = nullptr;
    std::u16string version;
    ui::ViewCallbacks callbacks;
    bool refuse = false;
    bool handlesWheel = true;
    int cancels = 0;
    int destroyedWindows = 0;
    std::vector<std::int16_t> wheels;
};

}  // namespace tavro::vst3::testing
