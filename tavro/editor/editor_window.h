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
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diff_painter.h"
#include "platform/edit_box.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/status_line.h"
#include "tavro/editor/tick_state.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/control_painting.h"
#include "tavro/pages/dynamics_page_painting.h"
#include "tavro/pages/eq_graph_painting.h"
#include "tavro/pages/eq_page_model.h"
#include "tavro/pages/glue_history_layer.h"
#include "tavro/pages/output_meter_painting.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/pages/rack_strip_painting.h"
#include "tavro/pages/restoration_page_painting.h"
#include "tavro/pages/spectrum_match.h"
#include "tavro/pages/still_base.h"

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
// The early EQ refresh (a one-shot timer in place of a posted message).
inline constexpr int kEqRefreshTimerId = 2;
// While the EQ response keeps failing with nothing changed (a rack node
// without status, a design that cannot be made), the tick tries it again
// this seldom instead of repainting on every tick.
inline constexpr std::uint64_t kEqResponseRetryMs = 1000;
// How long a MIDI learn result stays up; how long a monitoring change may
// take to show; the wait after an accepted WAV command or load.
inline constexpr std::uint64_t kMidiStatusLifetimeMs = 2800;
inline constexpr std::uint64_t kMonitoringWaitMs = 500;
inline constexpr std::uint64_t kWavWaitMs = 96;
// The most parameters one pointer gesture edits together.
inline constexpr std::size_t kMaxGestureParameters = 48;

// The open multi-parameter gesture of a pointer drag: the ids, their values
// at the press and the last values written; how many got a beginEdit.
struct ParameterDrag {
    std::int32_t owner = -1;  // control index, -1 none
    std::array<std::uint32_t, kMaxGestureParameters> ids{};
    std::array<double, kMaxGestureParameters> startValues{};
    std::array<double, kMaxGestureParameters> lastValues{};
    std::size_t count = 0;
    std::size_t begun = 0;
    std::int32_t pressedBand = -1;  // EQ band whose handle is dragged, -1 none
    bool groupOpened = false;
    bool commitAllowed = false;
    bool moved = false;
    vask::platform::PointF press{};  // window space for control drags, page space for the others
    std::int32_t kind = 0;           // 0 control or band, 1 graph handle, 2 transient plane, 3 De-Hum depth, 4 width
    bool onHandle = false;           // the press hit the handle: the drag moves relative to it
    bool multiBand = false;
};

// The Noise Reduction page's learn request.
struct NoiseLearnRequest {
    std::int32_t action = -1;
    bool outstanding = false;
    bool refused = false;
    bool guideShown = false;
};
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

class EditorWindow;

// What the EQ page model asks of its editor window (editor_eq_page.cpp).
class EditorEqEffects final : public EqPageEffects {
public:
    explicit EditorEqEffects(EditorWindow& window) noexcept : window_(window) {}
    void repaint() override;
    void requestEqRefresh() override;
    void frequencyViewChanged() override;
    void markEqResponseDirty() override;
    void clearHover() override;
    void stopBandAudition() override;
    void runTick() override;
    bool captureMouse() override;
    void releaseCapture() override;
    bool closing() const override;
    bool auditionRunning() const override;
    bool bandDragRunning() const override;
    void cancelSpectrumGrab() override;  // an EQ tool turned on ends a running grab

private:
    EditorWindow& window_;
};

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
    // paintEditor without sampling the EQ response first.
    void paintFrame(vask::platform::Canvas& target);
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
    std::uint32_t bandSelectionMask() const noexcept { return eqPage_.bandSelection; }
    // The EQ page: its state, and its model over the Host, the telemetry copy and the state (build one per use).
    const EqPageState& eqPageState() const noexcept { return eqPage_; }
    EqPageModel eqPage() noexcept { return EqPageModel(host(), *telemetry_, state_, eqPage_, eqEffects_); }
    // Copies the EQ page's selection, zoom, audition, free band and inspector controls into the control state.
    void publishEqPage();
    // The EQ page's band availability, worked out again only when the Host's
    // parameter revision or the telemetry fields it reads changed.
    EqBandAvailability eqBandAvailability();
    // The editor state the rules and lists read.
    const ControlState& state() const noexcept { return state_; }
    // The editor's copy of the controller's telemetry (of the last tick).
    const TelemetrySnapshot& telemetry() const noexcept { return *telemetry_; }
    // The controller (a host that has nothing when the editor was made without one).
    Host& host() const noexcept;
    // The control model over the Host, the telemetry copy and the state; build one per use.
    ControlModel model() const noexcept { return ControlModel(host(), *telemetry_, state_); }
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

    // ---- tick (editor_tick.cpp) ----
    void onTick();
    // An early tick on the EQ page, never within a tick period of the last.
    void requestEqRefresh();
    // Recomputes the EQ curve when marked dirty, just before an EQ frame.
    void refreshEqResponse();
    bool eqResponseDirty() const noexcept { return eqResponseDirty_; }
    bool spectrumPathsDirty() const noexcept { return spectrumPathsDirty_; }
    // The EQ graph's response buffer, band curves, trace paths and curve layer (editor_eq_graph.cpp).
    const EqGraphCaches& eqGraph() const noexcept { return eqGraph_; }
    // Replaces the EQ graph's hardware curve layer (tests inject a failing device).
    // Another curve layer draws the curves a little apart: the next paint is whole.
    void useCurveLayer(std::unique_ptr<GpuCurveLayer> layer) {
        eqGraph_.gpu = std::move(layer);
        painter_.forget();
    }
    std::uint64_t lastTickMs() const noexcept { return lastTickMs_; }
    // The MIDI learn message is up (learning, or a result for 2.8 s).
    bool midiLearnMessageShown() const noexcept;
    const OutputMeterHolds& outputMeterHolds() const noexcept { return meterHolds_; }
    const GlueHistory& glueHistory() const noexcept { return glueHistory_; }

    // ---- pointer input (editor_pointer.cpp); points in window space ----
    void onMouseDown(vask::platform::PointF p, vask::platform::Modifiers modifiers);
    void onMouseMove(vask::platform::PointF p, vask::platform::Modifiers modifiers);
    void onMouseUp(vask::platform::PointF p);
    // The middle button: pressed on the EQ graph of a zoomed view it pans while held.
    void onMiddleButtonDown(vask::platform::PointF p);
    void onMiddleButtonUp();
    // The enabled control under p (index into currentControls), -1 none.
    std::int32_t controlAt(vask::platform::PointF p) const;
    // Page-space hit tests of the stage pages' graph handles.
    std::uint32_t gateHandleAt(vask::platform::PointF q) const;
    bool isOnTrackCompThreshold(vask::platform::PointF q) const;
    std::uint32_t multibandThresholdAt(vask::platform::PointF q) const;
    bool isOnClipThresholdDot(vask::platform::PointF q) const;
    bool hasTransientHandle() const;
    vask::platform::PointF transientHandlePosition() const;
    // Opens a drag of up to two parameters (with their host gestures); false when none opened.
    bool beginParameterDrag(vask::platform::PointF press, std::int32_t band, std::uint32_t a, std::uint32_t b,
                            std::int32_t kind);
    void updateGraphDrag(vask::platform::PointF q);
    // One step of a held rack tile (overlay space); the tick repeats it for the auto-scroll.
    void rackSlotDragStep(vask::platform::PointF point);
    void scrubReference(float x);
    // Ends the reference scrub; with commit the seek is sent.
    void finishTransportScrub(bool commit);
    bool pointerGestureRunning() const noexcept;
    bool referenceScrubActive() const noexcept { return scrubActive_; }
    double referenceScrubSeconds() const noexcept { return scrubSeconds_; }
    std::uint32_t hoveredGateHandle() const noexcept { return hoveredGateHandle_; }
    // The Clip threshold's point on the Clip transfer graph (page space).
    vask::platform::PointF clipOperatingPoint() const;

    // ---- EQ graph pointer input (editor_eq_pointer.cpp); p window space, q page space ----
    // The press on the note ruler or the axis strip (before the control hit test).
    bool eqPressBeforeControls(vask::platform::PointF p, vask::platform::PointF q);
    // A press that hit no control: sketch tool, width handle, band handle, smart placement, marquee.
    bool eqPressWithoutControl(vask::platform::PointF p, vask::platform::PointF q, vask::platform::Modifiers mods);
    // A band inspector control was pressed: the inspector stays where it is.
    void eqInspectorControlPressed();
    // The interaction that held the inspector in place is over: it follows its band again
    // (and takes the height of its dynamics section as it is now).
    void releaseFrozenInspector();
    // The marquee and the EQ tool drag end without Esc (focus loss, a host cancel, capture
    // loss): the marquee keeps the selection made so far, the tool drag is dropped.
    void cancelEqPointerGesture();
    // Marquee, tool stroke, view pan, audition hold turning into a band drag, band and width drags.
    bool eqPointerMove(vask::platform::PointF p, vask::platform::PointF q, vask::platform::Modifiers mods);
    // Placement preview, hovered note and hint.
    void eqHover(vask::platform::PointF p, vask::platform::PointF q);
    bool eqPointerRelease(vask::platform::PointF p, vask::platform::PointF q);
    // Esc during an EQ gesture: the marquee restores the selection, the tool drag is dropped, the pan restores the view.
    bool eqEscape();
    // The wheel on the EQ page: marquee, tool drag or pan swallow it; the band under the pointer (or the held
    // band) takes Q or, with Ctrl in a hold, gain steps; the inspector and a hold swallow the rest; the graph and
    // the axis strip zoom. No value: not the EQ page's (a knob under the pointer, or nothing there).
    std::optional<bool> eqWheel(vask::platform::PointF p, int delta, bool shift, bool ctrl);
    // The double-click on the EQ page: before the control hit test (ruler: nothing more; axis strip: full
    // range) and when no control was hit (a band at the point: smart placement with the tool, else at the
    // point's frequency and gain; the sketch tool: nothing). True when it was the EQ page's.
    bool eqDoubleClickBeforeControls(vask::platform::PointF p);
    bool eqDoubleClickWithoutControl(vask::platform::PointF p);
    bool eqGestureRunning() const noexcept;
    // Pans the frequency view from x (page space) while it is zoomed; marker 513 primary button, 519 middle.
    void beginViewPan(float x, std::int32_t marker);
    void endViewPan(bool restore);
    bool marqueeActive() const noexcept { return eqMarquee_.active; }
    std::int32_t viewPanMarker() const noexcept { return eqPan_.marker; }

    // ---- double-click (editor_double_click.cpp); p window space, q page space ----
    // The second press of a double-click: the graph handles, knobs and the position box open their
    // value entry; the EQ page's axis strip resets the zoom and an empty spot of its graph adds a band.
    void onDoubleClick(vask::platform::PointF p);
    // The stage pages' graph handles near q open their entry; true when one opened.
    bool graphHandleDoubleClick(vask::platform::PointF q);

    // ---- keys and wheel (editor_keys.cpp) ----
    // A key other than F11: Esc unwinds, Tab moves the focus, the rest acts on the focused control.
    bool onKeyDown(const vask::platform::KeyEvent& e);
    // A wheel step (120 per notch) at p; false when the host should have it.
    bool onWheel(vask::platform::PointF p, int delta, bool shift, bool ctrl);

    // ---- actions and parameter edits (editor_actions.cpp) ----
    void activateControl(const Control& control, bool fromKeyboard);
    // The Host's value clamped to 0..1; the default when absent or not finite.
    double normalizedValue(std::uint32_t id) const;
    bool isParameterApplicable(std::uint32_t id) const;
    bool isControlEnabled(const Control& control) const;
    // One-shot edit: begin, perform, end, unless the value is already there.
    void setParameter(std::uint32_t id, double normalized);
    void stepParameter(std::uint32_t id, int steps, bool fine);
    // The host side of the pointer's multi-parameter gesture.
    void beginParameterGesture();
    void endParameterGesture(bool revert);
    ParameterDrag& parameterDrag() noexcept { return parameterDrag_; }
    void invalidateParameterCaches(std::uint32_t id);
    void setOverlayMode(OverlayMode mode);
    void showStage(PageKind page, bool force);
    void selectModule(std::uint32_t node, std::uint32_t enableId);
    bool readRackEntries(std::vector<RackEntry>& entries) const;
    bool scrollRackStrip(int step);
    void moveControlFocus(int direction);
    void stopBandAudition(bool revert);
    void cancelRackSlotDrag();
    void clearHover();
    void addBandAt(double hz, double db);
    void requestMonitorSource(const MonitorSettings& settings);
    void sendTransportCommand(std::int32_t command, double seconds);

    // ---- context menu (editor_context_menu.cpp) ----
    // The menu for a window point (design units): knob, band handle or EQ graph items; over the
    // position box its entry opens instead. Runs the chosen command unless the editor closed or the
    // overlay changed meanwhile.
    void showParameterMenu(vask::platform::PointF windowPoint);
    // The popup menu of a menu control (analyzer, choice and page menus; editor_spectrum_menu.cpp).
    void showSpectrumMenu(const Control& control);
    const AnalyzerState& analyzer() const noexcept { return analyzer_; }
    // The context-menu step of a right click (design point) or of the context-menu key (null):
    // the size menu in the grip, nothing while the rack overlays are open or the view pans.
    void contextMenuStep(const vask::platform::PointF* designPoint);

    // ---- value entry (editor_value_entry.cpp) ----
    // Opens the box over a parameter control (an open entry is applied first).
    void beginValueEntry(const Control& control);
    // The box of a dynamics graph handle's knob, 42 above the graph, centred on the handle;
    // false when the knob is missing or disabled.
    bool beginGraphValueEntry(std::uint32_t id, const RectF& graph, float handleX);
    // The box of the reference position in seconds (only with a reference loaded and idle).
    void beginPositionEntry(const Control& control);
    // Closes the open entry; applies a changed, accepted text when `apply`.
    void commitValueEntry(bool apply);
    bool valueEntryOpen() const noexcept { return valueEntryBox_ != nullptr; }
    vask::platform::EditBox* valueEntryBox() const noexcept { return valueEntryBox_.get(); }
    std::uint32_t valueEntryParameter() const noexcept { return valueEntryParameter_; }
    bool valueEntryIsPosition() const noexcept { return valueEntryIsPosition_; }
    bool valueEntryShowsCloseThreshold() const noexcept { return valueEntryShowsCloseThreshold_; }
    std::int32_t auditionedBand() const noexcept { return auditionedBand_; }
    bool auditionStopPending() const noexcept { return auditionStopPending_; }
    const NoiseLearnRequest& noiseLearnRequest() const noexcept { return noiseLearn_; }
    bool inspectorDynamicsShown() const noexcept { return eqPage_.inspectorExpanded; }
    bool loudnessResetRefused() const noexcept { return loudnessResetRefused_; }
    bool bandsFullNotice() const noexcept { return eqPage_.bandsFullNotice; }
    bool pointerActivation() const noexcept { return pointerActivation_; }
    // The Output page's last transport, load or monitoring message (empty none).
    std::u16string_view wavMessage() const noexcept { return wavMessage_; }
    const FontCache& fontCache() const noexcept { return fontCache_; }
    bool headerLayerBuilt() const noexcept { return headerLayer_ != nullptr; }
    std::uint64_t framesPainted() const noexcept { return framesPainted_; }
    // Window paints that drew only part of the window.
    std::uint64_t partialPaints() const noexcept { return painter_.partialPaints(); }
    // The next window paint draws the whole frame (a frame drawn in parts
    // is compared with it).
    void forgetShownFrame() noexcept { painter_.forget(); }
    vask::platform::Window* window() const noexcept { return window_; }

private:
    ~EditorWindow() override;
    // Pins the editor like an event in progress (the depth count): a window
    // destroyed meanwhile frees the editor only when the last pin goes.
    class Held {
    public:
        explicit Held(EditorWindow& e) : e_(e) { ++e_.depth_; }
        ~Held() {
            if (--e_.depth_ == 0 && !e_.window_) delete &e_;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        EditorWindow& e_;
    };
    friend class EditorEqEffects;

    void repaint();
    bool inGrip(vask::platform::PointF design) const noexcept;
    void startGripDrag(const vask::platform::PointerEvent& e);
    void updateGripDrag(vask::platform::PointF client);
    void endGripDrag(bool releaseCapture);
    void selectFirstBand();
    void paintHeader(Canvas& canvas);
    void paintStatusReadout(Canvas& canvas);
    // Stage pages (page canvas, page transform set): the page kind's painter, if it has one.
    void paintStagePage(Canvas& page);
    void paintGatePanel(Canvas& page);
    void paintTrackCompPanel(Canvas& page);
    void paintGluePanel(Canvas& page);
    void paintDeEsserPanel(Canvas& page);
    // The Output page's meter view and what it reads of the window (editor_output_page.cpp).
    void paintMeterPanel(Canvas& page);
    OutputPageContext outputPageContext() const;
    DynamicsPageContext dynamicsPageContext() const;
    // De-Hum and Noise Reduction pages (editor_restoration_pages.cpp).
    void paintDeHumPanel(Canvas& page);
    void paintNoiseReductionPanel(Canvas& page);
    RestorationPageContext restorationPageContext() const;
    ControlPaintContext paintContext() const;
    void openValueEntryBox(const RectF& box, double value);
    void runParameterMenuCommand(int command, std::uint32_t parameter);
    // The EQ view, EQ phase, bands and B source menus (editor_page_menus.cpp).
    static bool isPageMenu(ControlKind kind) noexcept;
    vask::platform::Menu buildPageMenu(const Control& control);
    void runPageMenuCommand(const Control& control, int command);
    void finishValueEntryByKey(bool apply);
    // The EQ graph on the page canvas, with what it reads of the window (editor_eq_graph.cpp).
    EqGraphPaintContext eqGraphContext() const;
    void paintEqGraphPage(const Canvas& page);
    RackPaintContext rackPaintContext() const;
    void onEqRefresh();
    void syncRequestState() noexcept;
    MonitorSettings monitoringBase() const noexcept;
    void closeOverlayState(OverlayMode closed);
    void removeModule(const Control& control);
    void addRackModule(const Control& control, bool fromKeyboard);
    void selectPage(std::int32_t page, bool fromKeyboard);
    void loadOttPreset();
    void loadWav();
    void unwindForEscape();
    RectF overlayBody() const;
    bool handlePress(vask::platform::PointF p, vask::platform::PointF q);
    std::int32_t indexOfParameterControl(std::uint32_t id, bool sizeWhenNone) const;
    void startAuditionHold(vask::platform::PointF q);
    bool updateControlDrag(vask::platform::PointF p, bool fine);
    void updateHover(vask::platform::PointF p, vask::platform::PointF q);
    int dpi() const noexcept;

    Host* host_;
    std::u16string version_;
    ViewCallbacks callbacks_;
    vask::platform::Window* window_ = nullptr;
    int depth_ = 0;
    bool closing_ = false;

    ViewTransform transform_;
    ControlState state_;
    EqPageState eqPage_;
    std::vector<Control> inspectorControls_;  // the band inspector's, published into state_
    EditorEqEffects eqEffects_{*this};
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
    OutputMeterStill outputMeterStill_;
    PeakBarPictures peakBarPictures_;

    std::unique_ptr<TelemetrySnapshot> telemetry_ = std::make_unique<TelemetrySnapshot>();

    // dialogs
    bool fileDialogOpen_ = false;
    std::shared_ptr<session_browser::Browser> sessionBrowser_;
    // The snapshot a tick reads into (kept off the stack: it is large).
    std::unique_ptr<TelemetrySnapshot> incoming_ = std::make_unique<TelemetrySnapshot>();

    // tick
    std::uint64_t lastTickMs_ = 0;
    bool tickInHostCall_ = false;
    bool eqRefreshPosted_ = false;
    OutputMeterHolds meterHolds_;
    GlueHistory glueHistory_;
    GlueHistoryLayer glueLayer_;  // the history's pixels, scrolled from frame to frame
    StillBase deHumBase_;  // the still pixels under the De-Hum input spectrum
    ParameterCaches parameterCaches_;
    struct BandAvailabilityCache {
        std::uint64_t revision = 0;  // 0: nothing kept
        std::uint32_t channels = 0;
        std::int32_t phase = -1;
        std::int32_t linearDynamics = -1;
        EqBandAvailability bands;
    } bandAvailability_;
    struct EqCurveInputs {
        double rate = 0.0;
        std::uint32_t channels = 0;
        std::int32_t phase = -1;
        std::int32_t linearDynamics = -1;
    } eqCurveInputs_;
    bool eqResponseDirty_ = true;
    // The last sampling of the response failed, at this tick; the tick then
    // repaints for the stale response only when its inputs changed or the
    // retry period has passed.
    bool eqResponseFailed_ = false;
    std::uint64_t eqResponseFailedMs_ = 0;
    bool spectrumPathsDirty_ = true;
    EqGraphCaches eqGraph_;
    bool paintingWindow_ = false;  // a window paint (not a print): the curve layer may be used

    // actions
    bool pointerActivation_ = false;
    bool modal_ = false;
    // What a menu was built for. A menu waits for its answer while the host
    // runs on (setState, automation, another editor's edits): an answer
    // that comes after any of this changed does nothing.
    struct MenuBasis {
        PageKind page = PageKind::Eq;
        OverlayMode overlay = OverlayMode::None;
        std::int32_t selectedBand = -1;
        std::uint32_t bandSelection = 0;
        EqPresetContext eq;
        std::uint32_t parameter = 0;
        float value = 0;  // as the host delivers it
    };
    MenuBasis menuBasis(std::uint32_t parameter);
    bool stillMenuBasis(const MenuBasis& basis);
    bool loudnessResetRefused_ = false;
    std::int32_t auditionedBand_ = -1;
    bool auditionStopPending_ = false;
    bool auditionInCall_ = false;
    // The analyzer view: which traces are shown and from where, FFT resolution, the freeze copy,
    // grab candidates and the match. The one home of the trace flags (ControlState's
    // tracesShowEq is published from it by publishEqPage).
    AnalyzerState analyzer_;
    NoiseLearnRequest noiseLearn_;
    ParameterDrag parameterDrag_;
    std::uint64_t monitoringSentMs_ = 0;
    std::uint64_t transportWaitUntilMs_ = 0;

    // value entry
    std::unique_ptr<vask::platform::EditBox> valueEntryBox_;
    std::uint32_t valueEntryParameter_ = 0;
    // The EQ state the entry was opened on: a typed value is not applied
    // to another state (setState, another rack node) that came meanwhile.
    EqPresetContext valueEntryBasis_;
    bool valueEntryIsPosition_ = false;
    bool valueEntryShowsCloseThreshold_ = false;
    std::uint64_t loadWaitUntilMs_ = 0;
    std::u16string_view wavMessage_;

    // pointer
    bool clickOutsideOverlay_ = false;
    bool grabClick_ = false;  // the last press took a Spectrum Grab candidate
    Control pressedRackControl_{};
    bool pressedRackControlHeld_ = false;
    vask::platform::PointF rackDragPress_{};
    std::uint64_t rackLastScrollMs_ = 0;
    vask::platform::PointF lastPointer_{};
    bool scrubActive_ = false;
    double scrubSeconds_ = 0.0;
    std::uint32_t hoveredGateHandle_ = 0;
    bool auditionHold_ = false;
    int rackWheelRemainder_ = 0;
    int knobWheelRemainder_ = 0;
    std::uint32_t knobWheelParameter_ = 0;
    bool knobWheelFine_ = false;
    vask::platform::PointF auditionHoldPress_{};

    // EQ graph pointer state (editor_eq_pointer.cpp)
    struct EqMarquee {
        bool active = false;
        vask::platform::PointF start{}, current{};  // page space
        std::uint32_t saved = 0;                    // the active selection at the press
        bool additive = false;
    } eqMarquee_;
    struct EqViewPan {
        std::int32_t marker = 0;  // 0 none, 513 primary button on the axis strip, 519 middle button
        double savedStart = 0.0, savedSpan = 1.0;
        float pressX = 0.0f;
    } eqPan_;
    void beginBandDrag(vask::platform::PointF q, std::int32_t band);
    void beginWidthDrag(vask::platform::PointF q);
    bool updateBandDrag(vask::platform::PointF q, bool fine);
    void updateWidthDrag(vask::platform::PointF q);
    void updateMarquee(vask::platform::PointF q);
    void hideInspectorForPress();
    // The zoom's wheel remainder below one notch (120); the knob's (knobWheelRemainder_) is shared.
    int eqZoomRemainder_ = 0;
    std::uint64_t framesPainted_ = 0;
    // Window paints rasterize only where the frame differs from the shown one.
    vask::platform::DiffPainter painter_;
};

}  // namespace tavro::ui
