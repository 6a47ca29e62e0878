#pragma once
// TAVRO's plug-in view. It draws nothing: when the host attaches it, the
// editor window makes itself a child of the host's window, and the view
// keeps that window's size in step with the host, passes focus loss and
// wheel turns on, asks the host for the sizes the editor wants, and moves
// the editor into a fullscreen window and back. The editor holds a plain
// pointer to the controller's tavro::ui::Host, so the view keeps the
// controller alive for as long as the editor window exists.
//
// Sizes are physical pixels at the view's DPI (96 x the host's content
// scale). Every call comes on the UI thread; the view holds a reference on
// itself (and on the frame) across every call that can re-enter it.
#include <cstdint>
#include <memory>

#include "foundation/com_class.h"
#include "platform/plug_view.h"
#include "pluginterfaces/base/smartpointer.h"
#include "tavro/controller/editor_window_services.h"

namespace tavro::vst3 {

class Controller;

// The editor's size limits in logical units (96 dpi) and its proportions.
inline constexpr int kEditorMinimumWidth = 840;
inline constexpr int kEditorMinimumHeight = 510;
inline constexpr int kEditorMaximumRequestWidth = 1680;
inline constexpr int kEditorAspectWidth = 1120;
inline constexpr int kEditorAspectHeight = 680;
inline constexpr int kViewMaximumSide = 16384;  // pixels

// a * b / c rounded to the nearest integer, halves away from zero; 0 when
// c is 0.
int mulDiv(int a, int b, int c) noexcept;
// {0, 0, width, height} within the limits at `dpi`.
Steinberg::ViewRect constrainViewSize(const Steinberg::ViewRect& rect, int dpi) noexcept;
// The size the view asks the host for when the editor wants `width`.
Steinberg::ViewRect editorRequestSize(int width, int dpi) noexcept;

VASK_COM_CLASS_BEGIN
// On the platform's PlugViewBase: references, the frame and its run loop,
// the window system of each attachment (kept alive while one of its menu,
// dialog or picker loops still runs when the view's window goes) and the
// content scale come from there; the editor window, its sizes and the
// fullscreen window are TAVRO's own.
class View final : public vask::platform::PlugViewBase {
public:
    // Takes a reference on the controller; the size starts at the
    // controller's remembered editor size. `services` null: the module's.
    explicit View(Controller& controller,
                  std::shared_ptr<vask::platform::WindowSystemProvider> provider = vask::platform::x11Provider(),
                  ui::EditorWindowServices* services = nullptr);

    // FUnknown (a null interface ID is refused)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    // IPlugView
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    // Keys reach the editor window through the window system's focus.
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;

    // ---- what the editor window asks (its ViewCallbacks) ----
    bool requestEditorSize(int width, int height);
    bool toggleFullscreen();
    bool isFullscreen() const noexcept;

    // ---- read-outs ----
    vask::platform::Window* editorWindow() const noexcept;
    vask::platform::Window* fullscreenWindow() const noexcept;
    int dpi() const noexcept { return dpi_; }

protected:
    std::unique_ptr<vask::platform::Window> createWindow(vask::platform::WindowSystem& system,
                                                         vask::platform::NativeParent parent,
                                                         vask::platform::ISize size) override;
    bool onAttached(vask::platform::Window& window) override;
    void onDetaching(vask::platform::Window& window) override;
    void constrainSize(Steinberg::ViewRect& rect) override;

private:
    ~View() override;
    class LifetimeGuard;
    class FullscreenListener;
    friend class FullscreenListener;

    bool editorAlive() const noexcept;
    // The DPI of the host's window (the content scale it gave), or of the
    // editor window; `fallback` when unknown.
    int hostDpi(int fallback) const noexcept;
    void storeEditorSize() noexcept;
    bool fitEditor() noexcept;
    // Destroys the editor window (its destroyed event runs first), then the
    // fullscreen window; forgets the parent. The window system stays.
    void destroyEditor() noexcept;
    void destroyFullscreen() noexcept;
    bool enterFullscreen() noexcept;
    bool leaveFullscreen(bool forced) noexcept;
    void fullscreenDestroyed() noexcept;
    ui::ViewCallbacks callbacks() noexcept;

    ui::Host* host_;
    Steinberg::IPtr<Controller> controller_;
    ui::EditorWindowServices* services_;
    vask::platform::NativeParent parent_ = 0;
    vask::platform::NativeParent attachingParent_ = 0;
    std::unique_ptr<vask::platform::Window> fullscreen_;
    std::unique_ptr<FullscreenListener> fullscreenListener_;
    int dpi_ = 96;
    bool attaching_ = false;
    bool removed_ = false;
    bool destroying_ = false;
    bool resizing_ = false;
    bool sizedBeforeAttach_ = false;
    bool fullscreenTransition_ = false;
};
VASK_COM_CLASS_END

}  // namespace tavro::vst3
