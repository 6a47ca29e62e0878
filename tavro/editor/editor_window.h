#pragma once
// TAVRO's editor window: one EditorWindow per window, the window's listener
// (its window procedure). It owns the view transform (the 1120 x 680 design
// surface letterboxed into the client area), the font cache and layer
// bitmaps, the resize grip, the size menu and the fullscreen key, and it
// outlives its window until the outermost event in progress on it returns.
//
// It reaches the controller only through tavro::ui::Host and the view only
// through tavro::ui::ViewCallbacks. UI thread only.
//
// The editor state the control rules and lists read lives in one
// `ControlState`; `model()` gives the control model over it, the Host and
// the telemetry copy. Member functions of the tick, the control actions and
// the pointer input are defined in editor_tick.cpp, editor_actions.cpp and
// editor_pointer.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/status_line.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/control_painting.h"
#include "tavro/pages/rack_strip_painting.h"

namespace tavro::ui {

namespace session_browser {
class Browser;
}

// The design surface.
inline constexpr float kDesignWidth = 1120.0f;
inline constexpr float kDesignHeight = 680.0f;
// The colour of the letterbox bands beside the design surface.
inline constexpr Argb kLetterboxColour = 0xFF0C0D0C;
// The tick timer.
inline constexpr int kTickTimerId = 1;
inline constexpr int kTickPeriodMs = 33;
// The size menu's fullscreen command (the others are their percentages).
inline constexpr int kFullscreenCommand = 300;

// Design units to client pixels: client = design x scale + offset.
struct ViewTransform {
    float scale = 1.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;

    vask::platform::PointF toDesign(vask::platform::PointF client) const noexcept {
        return {(client.x - offsetX) / scale, (client.y - offsetY) / scale};
    }
    vask::platform::PointF toClient(vask::platform::PointF design) const noexcept {
        return {design.x * scale + offsetX, design.y * scale + offsetY};
    }
};

// The uniform scale (at least 0.01) and centring offsets of the design
// surface in a client area of `width` x `height` pixels.
ViewTransform letterboxTransform(int width, int height) noexcept;

// Width limits at `dpi` (96 when not positive): 840..1680 pixels at 96 dpi.
int minimumEditorWidth(int dpi) noexcept;
int maximumEditorWidth(int dpi) noexcept;
// A width within the limits; the height that keeps 1120:680.
int clampEditorWidth(int width, int dpi) noexcept;
int heightForWidth(int width) noexcept;
// The width of `percent` % at `dpi`: 100 % at 96 dpi is 1120 pixels.
int widthForPercent(int percent, int dpi) noexcept;

class EditorWindow final : public vask::platform::WindowListener {
public:
    EditorWindow(Host* host, std::u16string_view version, const ViewCallbacks& callbacks);
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The create step once the window exists: transform, first tick, timer.
    void attach(vask::platform::Window& window);
    // Frees an editor whose window could not be made.
    void abandon() noexcept;
    // The editor of a window (also when the view wrapped its listener).
    static EditorWindow* of(const vask::platform::Window& window) noexcept;

    // ---- window procedure ----
    void paint(vask::platform::Window&, vask::platform::Canvas&, const vask::platform::IRect&) override;
    void timer(vask::platform::Window&, int id) override;
    void pointerDown(vask::platform::Window&, const vask::platform::PointerEvent&) override;
    void pointerUp(vask::platform::Window&, const vask::platform::PointerEvent&) override;
    void pointerMove(vask::platform::Window&, const vask::platform::PointerEvent&) override;
    void pointerLeave(vask::platform::Window&) override;
    bool wheel(vask::platform::Window&, const vask::platform::WheelEvent&) override;
    bool keyDown(vask::platform::Window&, const vask::platform::KeyEvent&) override;
    void focusChanged(vask::platform::Window&, bool focused) override;
    void captureLost(vask::platform::Window&) override;
    void resized(vask::platform::Window&, vask::platform::ISize) override;
    void visibilityChanged(vask::platform::Window&, bool visible) override;
    void destroyed(vask::platform::Window&) override;

    // What the view sends: end every interaction; a host wheel step.
    void cancelInteraction();
    bool hostWheel(std::int16_t delta);

    // ---- frame and size ----
    void updateViewTransform();
    // Composes one frame on a canvas whose device is the client area.
    void paintEditor(vask::platform::Canvas& target);
    // The whole design surface in design units.
    void paintAll(Canvas& canvas);
    void resizeToWidth(int width);
    int widthForPercent(int percent) const noexcept;
    void showFullscreenMenu();
    // The size menu's items as shown now (for the menu and its tests).
    vask::platform::Menu sizeMenu() const;

    // ---- dialogs (editor_file_commands.cpp) ----
    // The "Session" button: opens the session browser or brings it forward.
    void openSessionBrowser();
    // The session browser once made (it lives with the editor), or null.
    session_browser::Browser* sessionBrowser() const noexcept { return sessionBrowser_.get(); }
    // A file dialog of the editor is open (commands that open another wait).
    bool fileDialogOpen() const noexcept { return fileDialogOpen_; }
    // The EQ preset commands: load (false, false), save (true, false), the
    // library (false, true). Act on the EQ named by the Host's preset context
    // and refuse when it changed while a dialog was open.
    void runPresetCommand(bool save, bool viaLibrary);

    // ---- read-outs ----
    const ViewTransform& viewTransform() const noexcept { return transform_; }
    bool closing() const noexcept { return closing_; }
    bool gripDragging() const noexcept { return gripDrag_; }
    PageKind page() const noexcept { return state_.page; }
    OverlayMode overlay() const noexcept { return state_.overlay; }
    // The selected EQ band (-1 none) and the 24-bit band selection mask.
    int selectedBand() const noexcept { return state_.selectedBand; }
    std::uint32_t bandSelectionMask() const noexcept { return bandSelectionMask_; }
    // The editor state the rules and lists read.
    const ControlState& state() const noexcept { return state_; }
    // The editor's copy of the controller's telemetry (of the last tick).
    const TelemetrySnapshot& telemetry() const noexcept { return telemetry_; }
    // The controller (a host that has nothing when the editor was made without one).
    Host& host() const noexcept;
    // The control model over the Host, the telemetry copy and the state; build one per use.
    ControlModel model() const noexcept { return ControlModel(host(), telemetry_, state_); }
    // The control list of the open overlay, built afresh.
    std::vector<Control> currentControls() const { return model().currentControls(); }
    // The EQ page's status text with its expiry.
    const StatusLine& statusLine() const noexcept { return statusLine_; }
    // Sets the status text, expiring kStatusLineLifetimeMs from now; repaints.
    void setStatusText(std::u16string_view text);
    // Hovered, pressed and focused control (indexes into currentControls, -1 none).
    std::int32_t hoveredControl() const noexcept { return hoveredControl_; }
    std::int32_t pressedControl() const noexcept { return pressedControl_; }
    std::int32_t focusedControl() const noexcept { return focusedControl_; }
    bool focusCueShown() const noexcept { return focusCueShown_; }
    // The MIDI learn status copy of the tick and the tick at which an outcome stops showing (0 none).
    const MidiLearnStatus& midiLearnStatus() const noexcept { return midiLearnStatus_; }
    std::uint64_t midiLearnExpiryMs() const noexcept { return midiLearnExpiryMs_; }
    // The selected rack node (0: the home stage) and the rack tile held by the pointer.
    std::uint32_t selectedRackNode() const noexcept { return selectedRackNode_; }
    const RackTileDrag& rackDrag() const noexcept { return rackDrag_; }
    // The window system's millisecond tick (the system clock without a window).
    std::uint64_t nowMs() const noexcept;
    const FontCache& fontCache() const noexcept { return fontCache_; }
    bool headerLayerBuilt() const noexcept { return headerLayer_ != nullptr; }
    std::uint64_t framesPainted() const noexcept { return framesPainted_; }
    vask::platform::Window* window() const noexcept { return window_; }

private:
    ~EditorWindow() override;
    class Held;

    void repaint();
    bool inGrip(vask::platform::PointF design) const noexcept;
    void startGripDrag(const vask::platform::PointerEvent& e);
    void updateGripDrag(vask::platform::PointF client);
    void endGripDrag(bool releaseCapture);
    void onTick();
    void selectFirstBand();
    void paintHeader(Canvas& canvas);
    void paintStatusReadout(Canvas& canvas);
    ControlPaintContext paintContext() const;
    RackPaintContext rackPaintContext() const;
    int dpi() const noexcept;

    Host* host_;
    std::u16string version_;
    ViewCallbacks callbacks_;
    vask::platform::Window* window_ = nullptr;
    int depth_ = 0;
    bool closing_ = false;

    ViewTransform transform_;
    ControlState state_;
    std::uint32_t bandSelectionMask_ = 0;
    StatusLine statusLine_;
    std::int32_t hoveredControl_ = -1;
    std::int32_t pressedControl_ = -1;
    std::int32_t focusedControl_ = -1;
    bool focusCueShown_ = false;
    MidiLearnStatus midiLearnStatus_{};
    std::uint64_t midiLearnExpiryMs_ = 0;
    std::uint32_t selectedRackNode_ = 0;
    RackTileDrag rackDrag_;

    // resize grip
    bool gripDrag_ = false;
    vask::platform::IPoint gripAnchor_;
    int gripStartWidth_ = 0;
    int gripLastWidth_ = 0;
    bool menuOpen_ = false;

    FontCache fontCache_;
    LayerBitmap headerLayer_;
    LayerBitmap eqGridLayer_;

    TelemetrySnapshot telemetry_;

    // dialogs
    bool fileDialogOpen_ = false;
    std::shared_ptr<session_browser::Browser> sessionBrowser_;
    std::uint64_t framesPainted_ = 0;
};

}  // namespace tavro::ui
