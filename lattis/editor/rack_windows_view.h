#pragma once
// The LATTIS plug-in view: the IPlugView the controller hands out for the
// view named "editor", with its child window inside the host's
// "X11EmbedWindowID" window (platform PlugViewBase), the 33 ms refresh that
// polls the controller, the paint pipeline that composes each frame into a
// back buffer, the editor session (width, grids, A/B slot) and the timing
// diagnostics (lattisui::Access, the view's second interface).
//
// One object holds every piece of editor state. Each feature keeps its own
// group of fields below; the groups that later features fill are marked.
// The view reaches the controller only through its Delegate and the
// controller's lattissession::Access, never the processor.
//
// Work that calls out (to the Delegate, the host frame, the window system)
// holds a reference on the view and a lease on the controller, and goes on
// only while the window, the window generation, the Delegate and the
// closing flag are what they were before the call. UI thread only.
#include <array>
#include <utility>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lattis/controller/delegate.h"
#include "lattis/controller/session_access.h"
#include "lattis/editor/band_state.h"
#include "lattis/editor/block_meter_display.h"
#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/column_picture.h"
#include "lattis/editor/panel_state.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/editor/ui_diagnostics.h"
#include "lattis/render/meter_material.h"
#include "lattis/render/midi_kick_panel.h"
#include "lattis/render/panels.h"
#include "lattis/render/photo_draft.h"
#include "lattis/render/preset_panels.h"
#include "lattis/render/recipe.h"
#include "lattis/render/settings_panel.h"
#include "lattis/render/snapshot.h"
#include "lattis/render/time_prepare.h"
#include "lattis/render/tick_water.h"
#include "platform/aliased_stack.h"
#include "platform/clock.h"
#include "platform/digest_canvas.h"
#include "platform/plug_view.h"

namespace vask::lattiseditor {

inline constexpr int designWidth = 1120;
inline constexpr int designHeight = 776;
inline constexpr int minimumWidth = 560;
inline constexpr int maximumWidth = 1680;
// round(width x 776 / 1120), halves away from zero.
int heightForWidth(std::int64_t width) noexcept;

// The timers of the editor window.
inline constexpr int refreshTimer = 1;
inline constexpr int refreshPeriodMs = 33;
inline constexpr int animationTimer = 2;
inline constexpr int animationPeriodMs = 16;

// Display data counts as fresh while it is younger than this.
inline constexpr std::uint64_t freshnessMs = 250;

VASK_COM_CLASS_BEGIN
class RackWindowsView final : public platform::PlugViewBase, public lattisui::Access {
public:
    using SharedGdiCanvas = lattiseditor::SharedGdiCanvas;

    // A hit box in logical units; lower edges inclusive, upper exclusive.
    struct Box {
        float x = 0, y = 0, width = 0, height = 0;
        bool hit(float px, float py) const noexcept { return px >= x && px < x + width && py >= y && py < y + height; }
    };

    // One knob of the rail: parameter, centre, radius, value box, label.
    struct Knob {
        std::int32_t parameter = -1;
        float cx = 0, cy = 0, radius = 0;
        lattisrender::Rect valueBox{};
        const char* label = "";
    };

    // Retains the Delegate for its life, finds the controller's session
    // interface on the same object and takes over the stored editor session
    // (so getSize reports the stored width before the first attachment).
    explicit RackWindowsView(Delegate& delegate,
                             std::shared_ptr<platform::WindowSystemProvider> provider = platform::x11Provider());

    // ---- FUnknown (both bases) ----
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPlugView ----
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // ---- lattisui::Access ----
    Steinberg::tresult PLUGIN_API resetUiDiagnostics() override;
    Steinberg::tresult PLUGIN_API copyUiDiagnostics(lattisui::Diagnostics* out) override;

    // ---- window events ----
    void paint(platform::Window&, platform::Canvas& canvas, const platform::IRect& dirty) override;
    void timer(platform::Window&, int id) override;
    void pointerDown(platform::Window&, const platform::PointerEvent& e) override;
    void pointerUp(platform::Window&, const platform::PointerEvent& e) override;
    void pointerMove(platform::Window&, const platform::PointerEvent& e) override;
    void pointerLeave(platform::Window&) override;
    bool wheel(platform::Window&, const platform::WheelEvent& e) override;
    bool keyDown(platform::Window&, const platform::KeyEvent& e) override;
    bool keyUp(platform::Window&, const platform::KeyEvent& e) override;
    void focusChanged(platform::Window&, bool focused) override;
    void captureLost(platform::Window&) override;
    // Shown or hidden: the meters' animation starts afresh (meter_animation.cpp).
    void visibilityChanged(platform::Window&, bool visible) override;
    void destroyed(platform::Window&) override;

    // ---- shell ----
    // Client pixels to logical units in place (a view side of 0 or less counts as 1).
    void logical(float& x, float& y) const noexcept;
    // The corner-grip resize: started by a press on the grip (screen
    // position of the cursor), followed on every pointer move, ended on
    // release, capture loss, focus loss and a null frame.
    void startResize(platform::IPoint screen);
    bool moveResize();
    void endResize() noexcept;
    bool resizing() const noexcept { return resize_.active; }
    // A key routed to the editor as a Windows virtual-key code (Tab 9,
    // Return 13, Escape 27, Space 32, End 35, Home 36, arrows 37..40,
    // Delete 46, ...); true when handled.
    bool keyDown(int virtualKey, bool shift);

    // ---- refresh, paint and editor session ----
    void refresh();
    // A full frame composed into `target` (the window's back buffer, or
    // any canvas of the client size).
    void paintFrame(platform::Canvas& target);
    // A frame into the window's back buffer, whose `dirty` area the window
    // repaints: only the parts whose content changed since the last frame
    // are drawn when the rest of the buffer still shows it (the back
    // buffer then equals a full frame).
    void paintFrame(platform::Canvas& target, const platform::IRect& dirty);
    // Frames drawn in parts so far (diagnostics and tests).
    std::uint64_t partialFrameCount() const noexcept { return paint_.partialFrames; }
    // History layer frames so far: drawn whole, and moved with the columns
    // that changed drawn again (tests, benchmarks).
    std::uint64_t historyLayerWholeDraws() const noexcept { return paint_.layerWholeDraws; }
    std::uint64_t historyLayerScrolls() const noexcept { return paint_.layerScrolls; }
    // History frames drawn straight into the window over the kept base (bins that merge points).
    std::uint64_t historyDirectDraws() const noexcept { return paint_.layerDirectDraws; }
    // Layer columns moved out of a grid column that took its kept pixels over the common column.
    std::uint64_t historyGridColumnsCopied() const noexcept { return paint_.gridColumnsCopied; }
    // The meter cell's kept base: how often drawn, how many readings drawn over it.
    std::uint64_t meterCellBaseDraws() const noexcept { return paint_.meterBaseDraws; }
    std::uint64_t meterReadingsOverBase() const noexcept { return paint_.meterReadingsDrawn; }
    // Curve wave layer frames so far: drawn whole, and with only the
    // columns of the bins that changed (and of the playhead's move) drawn
    // again (tests, benchmarks).
    std::uint64_t waveLayerWholeDraws() const noexcept { return paint_.waveLayerWholeDraws; }
    std::uint64_t waveLayerStripDraws() const noexcept { return paint_.waveLayerStrips; }
    // Kept drawings (the plot's labels over the history layer): asked for, and copied as pixels.
    std::uint64_t keptDrawingUses() const noexcept { return resources_.keptDrawingUses; }
    std::uint64_t keptDrawingCopies() const noexcept { return resources_.keptDrawingCopies; }
    std::uint64_t keptDrawingBlends() const noexcept { return resources_.keptDrawingBlends; }
    // Frames whose plot part was drawn and shown only in the curve wave
    // layer's columns drawn again.
    std::uint64_t waveStripFrames() const noexcept { return paint_.waveStripFrames; }
    // The device rectangles the last frame drawn in parts drew.
    const std::vector<platform::IRect>& lastFrameParts() const noexcept { return paint_.lastParts; }
    void pullSession(bool resize);
    void storePreferences();
    bool currentSessionContext();
    void selectSlot(std::uint8_t slot);
    void copySlot();
    // Display data younger than 250 ms: the block meter reading on a block
    // meter route, else the newest scope point.
    bool visualSourceFresh() const;

    // ---- frame composition ----
    void sharedHistoryFrame(platform::Canvas& graphics, const ParameterValues& values, float scale);
    // Draws a composed snapshot and everything over it (Time workspace,
    // material banner, open panel): sharedHistoryFrame without composing.
    // `base` only: the history view's base alone (no layers over it); kept:
    // the frame over the base's pixels (lattisrender::PlotBase).
    void renderComposedFrame(platform::Canvas& graphics, const lattisrender::Snapshot& snapshot,
                             const ParameterValues& values, float scale,
                             lattisrender::PlotBase base = lattisrender::PlotBase::draw);
    // Fills the snapshot of one frame (everything sharedHistoryFrame draws from).
    void composeSnapshot(lattisrender::Snapshot& snapshot, const ParameterValues& values);
    std::vector<Knob> legacyKnobs(const ParameterValues& values) const;
    std::vector<Knob> knobs(const ParameterValues& values) const;
    std::string formatted(const ParameterValues& values, int parameter) const;
    float knobValue(const ParameterValues& values, int parameter, float x) const;
    // The rail controls: whether control `action` (0..14) can be used, and
    // the text control `control` shows.
    bool conceptEnabled(int action, const ParameterValues& values) const;
    std::string conceptLabel(int control, const ParameterValues& values) const;

    // ---- pointer input, knob gestures and undo (pointer_input.cpp) ----
    // A button press at client pixels.
    void down(float x, float y, bool right, bool dbl);
    // Pointer movement at logical units (no panel open).
    void update(float x, float y);
    // Ends the gesture: Delegate::end on its parameters, an undo record
    // when `record`, the capture released when `releaseCapture`.
    void finish(bool releaseCapture, bool record);
    // One wheel message (120 a notch) at a screen point.
    void wheel(int delta, int screenX, int screenY, bool shift);
    // Opens a gesture on one parameter, or two (second -1: none).
    void begin(int parameter, int second);
    // Makes the controller's values equal `values`, one edit per changed
    // parameter (never labBypass); `record` adds one undo step.
    void apply(const ParameterValues& values, bool record);
    // One parameter set to a plain value as one undoable edit.
    void discrete(int parameter, float plainValue);
    // Pushes an undo record of `before` unless nothing changed, or (node not
    // -2) the curve changed shape under a drag.
    void remember(const ParameterValues& before, int node);
    // Makes a knob ready to edit (hold and return switch the custom shape on).
    bool prepareKnobGesture(int parameter);
    // Inserts (+1) or removes (-1) a point of the multi-point curve; a
    // negative phase inserts after the selected point.
    void pointCount(int delta, double phase);
    void undoStep();
    void redoStep();
    const std::vector<ParameterValues>& undoList() const noexcept { return undoList_; }
    const std::vector<ParameterValues>& redoList() const noexcept { return redoList_; }
    bool gestureActive() const noexcept { return gesture_.active; }
    std::int32_t gestureParameter() const noexcept { return gesture_.parameter; }
    std::int32_t gestureSecondParameter() const noexcept { return gesture_.second; }
    std::int32_t gestureNode() const noexcept { return gesture_.node; }
    // Selects a curve node and stores it with the editor settings.
    void setSelectedPoint(std::int32_t point) {
        sessionState_.selectedPoint = point;
        storePreferences();
    }

    // ---- keyboard focus and the control rail (keyboard_focus.cpp) ----
    struct FocusTarget {
        std::int32_t id = -1;
        Box box{};
        std::string label;
        std::string help;
    };
    std::vector<FocusTarget> conceptTargets(const ParameterValues& values) const;
    std::int32_t nextConceptFocus(const ParameterValues& values, bool backwards) const;
    bool wantsConceptTab(bool backwards) const;
    void conceptTrack(float x, float y);
    bool conceptOperationDown(float x, float y, bool flag);
    bool conceptRailDown(float x, float y, bool flag);
    void conceptSettings(const ParameterValues& values);
    // ---- context menus and curve node edits (context_menus.cpp) ----
    // A context menu for a logical point: the host's parameter menu over a
    // knob, else the editor's own popup. False without a window.
    bool contextMenuAt(float x, float y);
    // Inserts (not `existing`) or removes a curve node as one undo step,
    // while the values still equal `values`.
    void editGraphNode(const ParameterValues& values, bool existing, int node, double phase);
    bool menuOpen() const noexcept { return menuOpen_; }

    // ---- panels (panel_management.cpp) ----
    void openHistoryPanel(bool kickFollow, bool savedSpan);
    void openSegmentPanel();
    void openEnvelopePanel();
    void openGridPanel(bool multiPoint);
    void openDetectorPanel();
    void openDivisionPanel();
    void openResizePanel();
    void openInputRoutingGuide();
    void chooseHistory(int row);
    void chooseSegment(int row);
    void chooseDetector(int row);
    void chooseDivision(int row);
    void chooseEnvelope(int row);
    void chooseGrid(int row);
    void chooseResize(int row);
    void escapeDivisionToSettings();
    vask::historypanel::State historyPanelState() const;
    bool divisionPanelAvailable(const ParameterValues& values) const;
    bool anyPanelOpen() const noexcept { return panels_.open != PanelKind::none; }
    PanelKind openPanel() const noexcept { return panels_.open; }
    std::int32_t panelFocus() const noexcept { return panels_.focus; }
    std::int32_t panelHover() const noexcept { return panels_.hover; }
    std::int32_t routingTab() const noexcept { return panels_.routingTab; }
    // Closes every panel (nothing chosen).
    void closePanels() noexcept;

    // ---- SYNC band editing (band_editor.cpp, band_gestures.cpp) ----
    bool privateBandEligible() const noexcept;
    bool syncBandMode() const;
    bool bandGraphEditable() const;
    int bandGraphNodeCount() const;
    void toggleBandView();
    bool refreshPrivateBands();
    void clearPrivateBands();
    bool blockLegacyBandCommand();
    void setBandDrafts();
    void updateBandNotice(const BandEditStatus& status);
    bool privateBandDown(float x, float y, bool right, bool dbl);
    bool privateBandOverlayHitDevice(float x, float y) const;
    bool startBandDrag(float x, float y);
    bool moveBandDrag(float x, float y);
    bool endBandDrag(bool commit);
    bool bandGraphDiscrete(float x, float y, bool right, int point);
    bool startDepthDrag(float y);
    bool endDepthDrag(bool commit);
    void cancelDepthDrag();
    bool depthAlive(const DepthDrag& drag) const;
    bool submitDepthValue(const DepthDrag& drag);
    bool readDepthExplicit();
    bool depthKeyboard(int key, bool shift);
    bool privateBandKey(int key, bool shift);
    const BandEditorState& bandEditor() const noexcept { return band_; }

    // ---- KICK MIDI source section (midi_kick_source.cpp) ----
    // KICK in force, LIVE off, the band view off.
    bool midiKickVisible() const;
    // The routing guide is open over KICK: the section shows.
    bool midiPanel() const;
    // Steps a pending exchange (first on every refresh tick); false when
    // the view changed under a call.
    bool refreshMidiKick();
    // 4 read, 5 audio key, 6 MIDI (the Curve behaviour only).
    void midiAction(int action);
    bool midiKey(int key, bool shift);
    bool midiDown(float x, float y, bool right, bool dbl);
    const midikickui::State& midiKick() const noexcept { return midi_; }
    const PrivateBandReadout& bandReadout() const noexcept { return readout_; }

    // ---- Time workspace (time_workspace.cpp, time_workspace_input.cpp) ----
    // One refresh step of the workspace's exchanges, then the drag and the
    // slice menu dropped when they no longer hold; false when the view went
    // away under a controller call.
    bool refreshTimePrepare();
    bool refreshTimeWorkspace();
    // An action code of the workspace (-2 close, -1 open, 0 re-read, 1
    // prepare or save, 14 show/hide "Time controls", 16 preview, edits).
    void timeAction(int code, bool automatic = false);
    bool timeDown(float x, float y, bool right, bool dbl);
    bool timeKey(int key, bool shift);
    // keyDown's first step: 1 taken, 0 not taken and no further routing
    // (Tab leaves the workspace), -1 go on.
    int timeKeyRoute(int key, bool shift);
    void beginTimeDrag(int axis, float x, float y);
    bool endTimeDrag(bool commit, bool releaseCapture);
    // A pointer move at logical units: a running slice drag follows it, a
    // live slice menu tracks its hovered row; true when taken.
    bool timeMove(float x, float y);
    // Focus loss and cancel mode: true when a slice drag was ended.
    bool timeFocusLost();
    bool timeCancelMode();
    bool timeDragLive() const;
    bool timeSliceLive() const;
    bool timeEligible() const;
    void timeSliceRepaint();
    void resetTimeWorkspace(bool releaseCapture);
    bool timeWorkspaceOpen() const noexcept { return timeState_.open; }
    // The wheel over the workspace's graph or its open panel is dropped.
    bool timeWheelArea(float x, float y) const;
    // Whether Tab stays in the workspace (the control rail's question).
    std::optional<bool> timeWantsTab(bool backwards) const;
    const timeprepare::State& timeState() const noexcept { return timeState_; }
    const timeprepare::SliceMenu& sliceMenu() const noexcept { return sliceMenu_.menu; }
    const timeslicegesture::Drag& timeDrag() const noexcept { return timeDrag_; }
    std::uint64_t previewClaim() const noexcept { return previewClaim_; }

    // ---- settings panel, factory preset browser, waveform source panel
    //      (settings_panel_view.cpp, preset_browser_view.cpp) ----
    // The main page's enabling and ticks over `values` and an A/B reference flag.
    settingspanel::State settingsState(const ParameterValues& values, bool abReference) const;
    // What the open settings panel draws (the values recorded at opening).
    settingspanel::State settingsPanelState() const;
    void chooseSettings(int code);
    bool themeTrialRunning() const noexcept { return settingsPanel_.themeTrial; }
    const appearance::recipe::Data& themeTrialRecipe() const noexcept { return settingsPanel_.trialRecipe; }
    bool themeSaveFailed() const noexcept { return settingsPanel_.saveFailed; }
    std::int32_t historyDisplay() const noexcept { return historyDisplay_; }
    bool peakMarks() const noexcept { return peakMarks_; }
    void openPresetPanel();
    void choosePanelPreset(int index);
    void openWaveSourcePanel();
    void chooseWaveSource(int source);
    compactpresets::State presetPanelState(const ParameterValues& values) const;
    std::int32_t presetCategory() const noexcept { return presetBrowser_.category; }
    const std::string& statusNotice() const noexcept { return presetBrowser_.notice; }

    // ---- meter wells: water, materials, the 16 ms animation timer
    // (meter_animation.cpp, meter_materials.cpp) ----
    // Whether the meters may animate now: window shown, display fresh and
    // not frozen, no menu, knob gesture, resize drag or panel.
    bool waterPresentationAllowed() const;
    // Feeds the water wells from the polled display data (every refresh).
    void refreshWaterVisual(bool fresh);
    // Each tick of the animation timer: ticks the live materials and queues
    // a repaint of the animated meter rectangles only.
    void queueWaterHalfstep();
    // A paint of just the queued meter rectangles into the kept back
    // buffer; false when a full frame must be painted instead.
    bool drawWaterHalfstep(platform::Canvas& canvas, const platform::IRect& dirty);
    // After every full frame: the timer runs while something animates.
    void syncWaterTimer();
    void stopWaterTimer() noexcept;
    // Stops the timer and puts the water and the materials back to rest.
    void resetWaterVisual() noexcept;
    bool animationTimerRunning() const noexcept { return animationTimerRunning_; }
    bool halfstepQueued() const noexcept { return meters_.halfstepQueued; }
    std::uint64_t halfstepCount() const noexcept { return meters_.halfsteps; }
    const ocean::TickWater& waterFeeder(int meter) const noexcept { return meters_.feeders[meter == 1 ? 1 : 0]; }
    // The settings panel's material choice for meter 0 (In) or 1 (Out):
    // choosing what the meter shows selects off. Opens the preview banner
    // (both meters' choices remembered) when none runs. False when the
    // material could not be made: the previous selection is kept.
    bool chooseMeterMaterial(int meter, materialtrial::Choice choice);
    materialtrial::Choice meterMaterial(int meter) const noexcept { return materials_.slots[meter == 1 ? 1 : 0].choice; }
    const materialtrial::Slot& materialSlot(int meter) const noexcept { return materials_.slots[meter == 1 ? 1 : 0]; }
    bool materialPreviewOpen() const noexcept { return materials_.preview.open; }
    // Ends the preview: kept, or both meters back to the remembered choices.
    void endMaterialPreview(bool keep);
    // The banner's share of a press (logical units) and of a key: true when
    // taken. Any other press or key ends the preview, restoring the choices.
    bool materialPreviewDown(float x, float y, bool right);
    bool materialPreviewKey(int key);

    std::int32_t railFocus() const noexcept { return railFocus_; }
    void setRailFocus(std::int32_t id) noexcept { railFocus_ = id; }
    std::int32_t hoverTarget() const noexcept { return hoverTarget_; }
    const std::string& railExplanation() const noexcept { return railExplanation_; }

    // ---- theme dialog and photo preview (theme_dialog_view.cpp) ----
    // Runs the theme dialog over the editor (the settings panel's "Advanced
    // colors..."; while the window exists, the view is not closing and no
    // theme dialog runs). True when a recipe was
    // applied: it becomes the saved appearance.
    bool openCustomColors();
    bool themeDialogOpen() const noexcept { return theme_.dialogOpen; }
    bool dialogPreview() const noexcept { return theme_.preview; }
    const appearance::recipe::Data& dialogPreviewRecipe() const noexcept { return theme_.previewRecipe; }
    const std::shared_ptr<const photo_cache::Asset>& photoAsset() const noexcept { return theme_.photoAsset; }

    // ---- read by tests and the benchmark ----
    platform::Window* windowHandle() const noexcept { return hwnd_; }
    std::uint64_t windowGeneration() const noexcept { return windowGeneration_; }
    Delegate* delegate() const noexcept { return delegate_; }
    lattissession::Access* sessionAccess() const noexcept { return session_; }
    bool frameValid() const noexcept { return paint_.frameValid; }
    void invalidateFrame() noexcept { paint_.frameValid = false; }
    const lattissession::Settings& settings() const noexcept { return sessionState_.settings; }
    std::uint64_t sessionRevision() const noexcept { return sessionState_.revision; }
    std::uint8_t comparisonSlot() const noexcept { return sessionState_.comparisonSlot; }
    const CanvasResources& canvasResources() const noexcept { return resources_; }
    const lattisui::Diagnostics& diagnosticsBlock() const noexcept { return diagnostics_; }
    bool appearanceLoaded() const noexcept { return appearance_.loaded; }
    const appearance::recipe::Data& appliedRecipe() const noexcept { return appearance_.recipe; }
    bool scopeCached() const noexcept { return display_.scopeCached; }
    bool historyCached() const noexcept { return display_.historyCached; }
    bool syncCached() const noexcept { return display_.syncCached; }
    bool kickCached() const noexcept { return display_.kickCached; }
    const lattiskick::Snapshot& shownKickWave() const noexcept { return shownKick(); }
    bool historyFrozen() const noexcept { return display_.historyFrozen; }
    void setHistoryFrozen(bool frozen) noexcept { display_.historyFrozen = frozen; }
    bool levelReadoutValid() const noexcept { return display_.levelReadout; }
    const BlockMeterDisplay& blockMeter() const noexcept { return display_.blockMeter; }
    bool blockMeterRoute() const noexcept { return display_.blockMeterRoute; }
    std::int32_t selectedPoint() const noexcept { return sessionState_.selectedPoint; }
    bool closing() const noexcept { return closing_; }

protected:
    ~RackWindowsView() override;
    bool onAttached(platform::Window& window) override;
    void onDetaching(platform::Window& window) override;
    bool acceptSize(const Steinberg::ViewRect& rect) override;

private:
    // Holds a reference on the view for a scope; the host letting the view
    // go while only these remain closes it as removed() would (PlugViewBase).
    using SelfLease = platform::PlugViewBase::SelfReference;

    // What an outside call may change under the caller.
    struct Ticket {
        platform::Window* window = nullptr;
        std::uint64_t generation = 0;
        Delegate* delegate = nullptr;
    };
    Ticket ticket() const noexcept { return {hwnd_, windowGeneration_, delegate_}; }
    bool alive(const Ticket& t) const noexcept {
        return hwnd_ && t.window == hwnd_ && t.generation == windowGeneration_ && t.delegate == delegate_ && !closing_;
    }
    // The same window (or still none), generation and Delegate, not closing:
    // an edit begun without a window may go on without one.
    bool still(const Ticket& t) const noexcept {
        return t.window == hwnd_ && t.generation == windowGeneration_ && t.delegate == delegate_ && !closing_;
    }

    // A window event: with a reference held; an exception ends it quietly
    // (the next timer tick or paint tries again).
    template <class Handler>
    void dispatch(Handler&& handler) noexcept {
        if (closing_) return;
        SelfLease lease(*this);
        try {
            handler();
        } catch (...) {
        }
    }

    const platform::Clock& clock() const noexcept;
    std::int64_t steadyNs() const noexcept { return clock().steadyNs(); }
    static std::int64_t steadyNow(const void* view) noexcept;

    void raiseGeneration() noexcept { ++windowGeneration_; }
    // Interaction state that belongs to one window: cleared by every
    // attach, removal and window destruction.
    void clearTransientInteraction() noexcept;
    // The child window went away (removed, or destroyed from outside).
    void windowGone() noexcept;
    // Back to the detached state: caches, fonts, images, back buffer.
    void releaseResources() noexcept;
    void setViewSize(int width, int height);
    void loadAppearance();
    // Ends a knob gesture in progress with an undo record, without
    // releasing the capture (removal, focus loss, window destruction).
    void endKnobGesture() { finish(false, true); }
    void resetDisplayCopies() noexcept;
    void invalidate();
    // The palette of the panels and the history frame when no preview applies.
    const appearance::Palette& appliedPalette() const noexcept;

    // ---- shell ----
    Delegate* delegate_;
    platform::Window* hwnd_ = nullptr;
    std::uint64_t windowGeneration_ = 0;
    bool closing_ = false;
    bool imagesReady_ = false;
    struct ResizeDrag {
        bool active = false;
        platform::IPoint start{};
        int startWidth = designWidth;
    } resize_;
    CanvasResources resources_;
    lattisui::Diagnostics diagnostics_{};
    bool animationTimerRunning_ = false;

    // ---- keys that arrive through the host and the window ----
    // The key that started a keyboard action in the MIDI kick source panel,
    // the Time workspace and the band editor (swallowed, last depth key):
    // kept until its release so that its auto-repeat does not act again.
    struct RememberedKeys {
        int midiPanel = 0;
        int time = 0;
        int swallowed = 0;
        int lastDepth = 0;
    } keys_;
    bool pendingEscapeRelease_ = false;

    // ---- refresh and paint ----
    // The fingerprint and device bounds of the layers drawn over the
    // history frame (platform/digest_canvas.h).
    struct OverlayDigest {
        std::vector<platform::DigestCanvas::Call> calls;
    };
    // A device rectangle a frame redraws; `throughPiece`: its edges do not
    // follow the frame's seams, so it is drawn through a piece of its own.
    struct FramePart {
        platform::IRect area;
        bool throughPiece = false;
        // The plot panel with moving display data: drawn over its kept base.
        bool overBase = false;
        // The meter cell with new readings: drawn over its kept base where
        // the readings go apart (meterReadingsApart).
        bool overMeterBase = false;
    };
    struct PaintState {
        bool frameValid = false;
        bool freshAtLastRefresh = false;
        ParameterValues lastParameters{};
        lattissession::Settings lastSettings{};
        // What the back buffer shows whole (null: unknown): the snapshot,
        // client size and photo of its last frame drawn or completed.
        std::unique_ptr<lattisrender::Snapshot> shown;
        platform::ISize shownSize{};
        const void* shownPhoto = nullptr;
        std::uint64_t shownHalfsteps = 0;  // meter half-steps drawn before it
        OverlayDigest shownOverlay;
        std::uint64_t partialFrames = 0;
        std::vector<platform::IRect> lastParts;
        // Scratch pixels at the window's device coordinates, kept for the
        // next paint: drawThroughPiece's, the wave strips' and the curve
        // wave layer's pictures'.
        platform::Image piece;
        // The plot's base (lattisrender::PlotBase) in the plot panel (its
        // device rectangle `baseArea`), kept from the first plot part drawn
        // after a whole frame: partial frames change only display data,
        // which it does not show.
        platform::Image base;
        platform::IRect baseArea{};
        bool baseValid = false;
        // A fingerprint of each column of the base in the plot's rows: where
        // two columns' are equal the base looks alike there (moved waves
        // over it need no new base).
        std::vector<std::uint64_t> baseColumns;
        // The plot's columns whose base differs from its common column (the
        // grid's vertical lines; `gridKnown` false where the base has many
        // kinds of column), and for each of them the layer's pixels there
        // as the waves over the common column would show them (`plainValid`
        // per column): moved out of a grid column, a layer column takes
        // those in place of being drawn again.
        std::vector<char> gridColumn, plainValid;
        bool gridKnown = false;
        int gridReference = -1;  // a column of the common kind
        platform::Image gridPlain;
        std::uint64_t gridColumnsCopied = 0;
        // The history view's base with its waves and gain-cut trace over it
        // (lattisrender::HistoryAxis), kept and moved with the history;
        // `layerShows` holds the history it shows.
        platform::Image layer;
        platform::IRect layerArea{};
        bool layerValid = false;
        std::unique_ptr<lattisrender::Snapshot> layerShows;
        std::uint64_t layerWholeDraws = 0, layerScrolls = 0, layerDirectDraws = 0;
        // The waves' whole-pixel boxes and steps composited over the base at
        // once where the base is its common column (platform/aliased_stack.h).
        platform::aliased::Stack waveStack;
        // The meter cell without the meters' readings (PlotBase::
        // withoutMeterReadings) in its device rectangle `meterBaseArea`,
        // kept from the first meter part drawn after a whole frame.
        platform::Image meterBase;
        platform::IRect meterBaseArea{};
        bool meterBaseValid = false;
        std::uint64_t meterBaseDraws = 0, meterReadingsDrawn = 0;
        // Bases made so far: a layer drawn over an older base is stale.
        std::uint64_t baseMade = 0;
        // The curve view's base with its waves over it (KICK's kick waves,
        // SYNC's waves and playhead), drawn again only in the columns of
        // the bins that changed (and where the playhead was and is);
        // `waveLayerKick` or `waveLayerSync` holds the wave it shows.
        platform::Image waveLayer;
        platform::IRect waveLayerArea{};
        bool waveLayerValid = false;
        bool waveLayerWaves = false;  // whether it shows waves (else the base alone)
        std::int32_t waveLayerMode = 0;   // the snapshot's mode it was drawn for
        std::uint64_t waveLayerBase = 0;  // baseMade when it was drawn
        std::unique_ptr<lattiskick::Snapshot> waveLayerKick;
        std::unique_ptr<lattiswave::Snapshot> waveLayerSync;
        std::uint64_t waveLayerWholeDraws = 0, waveLayerStrips = 0;
        // SYNC's playhead drawn alone (the device columns around it), blended
        // over the waves before the lines and shapes; `playheadShown` the
        // phase it shows, none without a playhead.
        std::vector<ColumnPicture> playhead;
        std::optional<float> playheadShown;
        // The lines and shapes the curve view draws over the waves
        // (lattisrender::drawCurveOverlayOp), each drawn alone into
        // transparent pixels and kept as runs down its columns, blended
        // over the waves in order as Cairo composites it (column_picture.h).
        // Made with the base (`waveOverlayBase`).
        std::vector<ColumnPicture> waveOverlay;
        // What the last layer update drew again: only the device columns
        // in `waveStrips` (none when nothing changed), or the whole layer.
        bool waveStripsOnly = false;
        std::vector<platform::IRect> waveStrips;
        // What the frame draws over the layer reads of the display data (the
        // kick capture's state lines, SYNC's waiting lines, the over-range
        // notice, the display status): where it is the same as in the
        // buffer, only the columns drawn again in the layer are drawn and
        // shown.
        struct WaveTexts {
            bool valid = false, connected = false, anyBin = false, overRange = false, active = false;
            std::uint64_t triggers = 0;
            double phaseIncrement = 0, sampleRate = 0;
            std::string status, notice;
            bool operator==(const WaveTexts&) const = default;
        };
        std::optional<WaveTexts> waveTextsShown;
        std::uint64_t waveStripFrames = 0;
        std::uint64_t waveOverlayBase = 0;
        std::vector<lattisrender::Point> waveOverlayCurve, waveOverlayReference;
    } paint_;
    // Whether a frame may be drawn in parts over the last one: the buffer
    // shows a known frame of this size and photo.
    bool partialFrameAllowed(int width, int height) const;
    // What the layers over the history frame (Time workspace, material
    // banner, open panel) would draw now, without drawing them.
    OverlayDigest overlayDigest(const ParameterValues& values, int width, int height);
    // Those layers over a frame.
    void renderOverlays(SharedGdiCanvas& canvas, const ParameterValues& values);
    // The paint of both paintFrame forms; `dirty` null: a whole frame into
    // any canvas, which leaves the record of the back buffer alone.
    void composeAndDraw(platform::Canvas& target, const platform::IRect* dirty);
    // The plot part's base made (once after a whole frame) into paint_.base;
    // false when it could not be.
    bool keepPlotBase(const platform::IRect& area, const std::function<void(platform::Canvas&)>& drawBase);
    // Whether the meters' readings in `snapshot` can be drawn over a kept
    // meter cell: the frame draws nothing over them after them (no drawing
    // of a layer over the frame, no focus ring near the cell), and the cell
    // under them does not change with display data (no block meter, no live
    // material, no water).
    bool meterReadingsApart(const lattisrender::Snapshot& snapshot, const OverlayDigest& overlay) const;
    // The meter cell's base made (once after a whole frame) into
    // paint_.meterBase; false when it could not be.
    bool keepMeterBase(const platform::IRect& area, const std::function<void(platform::Canvas&)>& drawBase);
    // paint_.gridColumn and gridKnown from the base (plot columns l..r,
    // rows t..b of its pixels); the kept pixels dropped.
    void findGridColumns(const platform::ImageView& base, int l, int r, int t, int b);
    // The history layer brought up to `snapshot` (moved and redrawn where it
    // changed, or drawn whole); false, with the layer dropped, where the
    // plot cannot go through it.
    // The plot's interior (the area's pixels) where the history's waves can
    // go through a layer or the direct route; false where they cannot.
    bool historyInterior(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, int height,
                         platform::IRect& interior) const;
    // The kept base as the waves' stack sees it (the area's pixels at `area`).
    platform::aliased::Stack::Base stackBase(const platform::IRect& area, const platform::IRect& interior) const;
    // A history whose bins merge points (drawn whole every frame) drawn
    // straight into `target` over the kept base: the base around the plot's
    // interior copied, the waves' boxes and steps composited over the base
    // inside it, then the trace (`drawWaves`), with no layer kept; false
    // (nothing drawn) where this route does not serve.
    bool drawHistoryDirect(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, int height,
                           platform::Canvas& target, const std::function<void(platform::Canvas&)>& drawWaves);
    bool updateHistoryLayer(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, int height,
                            const std::function<void(platform::Canvas&, std::span<const platform::IRect>)>& drawWaves);
    // What the frame over the curve wave layer reads of the display data.
    static PaintState::WaveTexts waveTexts(const lattisrender::Snapshot& snapshot);
    // The window's piece made to hold at least the device pixels up to
    // `area`'s right and bottom edges, where the curve wave layer draws
    // the pictures it keeps; false when it cannot be.
    bool pictureScratch(const platform::IRect& area);
    // The curve wave layer brought up to `snapshot` (the columns of changed
    // bins and of the playhead's move drawn again, or drawn whole); false,
    // with the layer dropped, where the plot cannot go through it.
    // `drawOverlayOp` draws one of the curve view's lines and shapes over
    // the waves into the canvas under a clip of the area (returning how
    // many there are and that one's colour); `drawPlayhead` SYNC's playhead
    // alone (false where there is none).
    // `scale` and `scaleY`: the device pixels of a design unit across and down.
    bool updateCurveWaveLayer(const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, float scaleY,
                              const std::function<void(platform::Canvas&, std::span<const platform::IRect>)>& drawWaves,
                              const std::function<int(platform::Canvas&, int, lattisrender::Colour&)>& drawOverlayOp,
                              const std::function<bool(platform::Canvas&, lattisrender::Colour&)>& drawPlayhead);
    // The device rectangles a frame of `snapshot` must redraw over the
    // shown one; one rectangle of the whole client when it cannot go by parts.
    std::vector<FramePart> framePartsToDraw(const lattisrender::Snapshot& snapshot, const OverlayDigest& overlay,
                                            int width, int height);
    // The history frame of `snapshot` as it would be drawn now, without
    // drawing it (the fingerprint of its calls).
    std::vector<platform::DigestCanvas::Call> historyFrameDigest(const lattisrender::Snapshot& snapshot, int width,
                                                                 int height);
    // The refresh's repaint of changed display data alone: the meter cell,
    // and the plot when it shows display data.
    void invalidateDisplayParts(const ParameterValues& values);

    // ---- polled display data ----
    struct DisplayCopies {
        // The scope shown is shownScope() (below).
        float scopeRate = 48000.0f;
        bool scopeCached = false;
        bool levelReadout = false;
        std::uint64_t newestPoint = 0;
        std::uint64_t lastScopeUpdateMs = 0;
        // The history shown is shownHistory() (below).
        bool historyCached = false;
        std::int32_t historySpan = 0;
        bool historyFrozen = false;
        lattiswave::Snapshot sync{};
        bool syncCached = false;
        // The kick wave shown is shownKick() (below).
        bool kickCached = false;
        PrivateTelemetryRoute route{};
        PrivateTelemetryRoute acceptedRoute{};
        bool routeAccepted = false;
        bool blockMeterRoute = false;
        BlockMeterDisplay blockMeter;
    } display_;
    // Three scope records: the scope shown, the history shown, and the one
    // the next scope or history poll writes. A poll that is taken trades
    // its record with the one it replaces, so no record is copied.
    std::array<foundation::ScopeSnapshot, 3> scopeRecords_{};
    std::size_t shownScopeIndex_ = 0;
    std::size_t shownHistoryIndex_ = 1;
    std::size_t pollRecordIndex_ = 2;
    const foundation::ScopeSnapshot& shownScope() const noexcept { return scopeRecords_[shownScopeIndex_]; }
    const foundation::ScopeSnapshot& shownHistory() const noexcept { return scopeRecords_[shownHistoryIndex_]; }
    foundation::ScopeSnapshot& pollScope() noexcept { return scopeRecords_[pollRecordIndex_]; }
    void showPolledScope() noexcept { std::swap(shownScopeIndex_, pollRecordIndex_); }
    void showPolledHistory() noexcept { std::swap(shownHistoryIndex_, pollRecordIndex_); }
    // Scratch records of the other polls (kept here, not on the stack),
    // used again without blanking: the controller decodes each reply into
    // them (and the scope records) in place (points past the count stay
    // blank).
    lattiswave::Snapshot pollSync_{};
    // Two kick records: the one shown and the one the next kick poll
    // writes; a poll that is taken trades places with the one shown.
    std::array<lattiskick::Snapshot, 2> kickRecords_{};
    std::size_t shownKickIndex_ = 0;
    const lattiskick::Snapshot& shownKick() const noexcept { return kickRecords_[shownKickIndex_]; }
    lattiskick::Snapshot& pollKickRecord() noexcept { return kickRecords_[1 - shownKickIndex_]; }
    void showPolledKick() noexcept { shownKickIndex_ = 1 - shownKickIndex_; }

    // ---- editor session ----
    lattissession::Access* session_ = nullptr;
    struct SessionState {
        std::uint64_t revision = 0;
        lattissession::Settings settings{};
        std::uint8_t comparisonSlot = 0;
        std::int32_t selectedPoint = 1;
        bool reload = false;
    } sessionState_;

    // ---- appearance: the user's saved theme ----
    struct AppliedAppearance {
        bool loaded = false;
        appearance::recipe::Data recipe = appearance::presetRecipe(0);
        appearance::Palette palette = appearance::creamPalette;
    } appearance_;
    // Display preferences the settings panel changes.
    std::int32_t historyDisplay_ = 0;
    bool peakMarks_ = false;

    // ---- focus rail and hover (keyboard focus and the control rail) ----
    std::int32_t railFocus_ = -1;
    std::int32_t hoverTarget_ = -1;
    std::int32_t railExplanationId_ = -1;
    std::string railExplanation_;

    // ---- context menus ----
    bool menuOpen_ = false;
    // The view a menu was built for (the host menu's liveness callback checks it).
    Ticket menuTicket_{};
    static bool hostMenuViewLive(void* context);

    // ---- panels ----
    PanelState panels_;
    // Opens panel `kind` after the common checks; false when it may not open.
    bool beginOpenPanel(PanelKind kind);
    bool panelDown(float x, float y, bool right);
    bool panelKey(int key, bool shift);
    void panelTrack(float x, float y);
    int panelTarget(float x, float y) const;
    void choosePanelRow(int row);
    bool panelRowEnabled(int row);
    // The arguments of the panel being opened (history, grid).
    bool pendingKickFollow_ = false;
    bool pendingSavedSpan_ = false;
    bool pendingMultiPoint_ = false;
    // Draws the open panel over the history frame.
    void renderOpenPanel(SharedGdiCanvas& canvas, const ParameterValues& values);
    // The common start of a choice: the panel is open, the window and its
    // generation are the captured ones; a parameter panel's session still holds.
    bool panelChoiceHolds(PanelKind kind, bool parameters);

    // ---- settings panel, preset browser and waveform source panel ----
    // What the settings panel recorded when it opened, its page and the
    // theme it tries (focus and hover are the panels' own).
    struct SettingsPanelRecord {
        bool themePage = false;
        ParameterValues values{};
        bool abReference = false;
        void* frame = nullptr;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        std::uint8_t slot = 0;
        bool themeTrial = false;
        appearance::recipe::Data trialRecipe = appearance::presetRecipe(0);
        bool saveFailed = false;
        bool materialFailed = false;
    } settingsPanel_;
    struct PresetBrowserRecord {
        std::int32_t category = 0;
        ParameterValues values{};
        std::uint8_t slot = 0;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        std::string notice;  // the status notice of a cancelled selection
    } presetBrowser_;
    struct WaveSourceRecord {
        std::int32_t source = 0;
        std::uint8_t slot = 0;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
    } waveSourcePanel_;
    bool settingsDown(float x, float y, bool right);
    bool settingsKey(int key, bool shift);
    bool presetDown(float x, float y, bool right);
    bool presetKey(int key, bool shift);
    // Reopens the settings panel after a choice (focus on `code`, no hover).
    void reopenSettings(int code);
    // Ends a running theme trial (the tried theme stops showing).
    void endThemeTrial() noexcept;
    // ---- theme dialog: its live previews and the previewed photo ----
    struct ThemeDialogState {
        bool dialogOpen = false;
        bool preview = false;  // previewRecipe is drawn in place of the applied recipe
        appearance::recipe::Data previewRecipe = appearance::presetRecipe(0);
        std::shared_ptr<const photo_cache::Asset> photoAsset;
        std::uint64_t photoSerial = 0;
    } theme_;
    // The dialog's callbacks: false once the window named by the ticket is gone.
    bool previewRecipe(const Ticket& ticket, const appearance::recipe::Data* recipe);
    bool previewPhoto(const Ticket& ticket, const photo_draft::SharedPixels& pixels);
    // The appearance of the history frame (previews first) into the snapshot.
    void composeAppearance(lattisrender::Snapshot& s) const;
    // The photo the frame's backdrop shows (null: the built-in painting):
    // none while the settings panel shows a tried theme.
    std::shared_ptr<const photo_cache::Asset> photoForFrame() const;
    // The settings panel's theme page is open with a tried theme.
    bool settingsThemeShown() const noexcept;
    // Window gone or resources released: the photo and the live preview go.
    void dropThemePreviews() noexcept;

    // ---- meter wells: water feeders, redraw records, materials, half-step ----
    struct WaterRedraw {
        ocean::State state{};
        float level = 0;  // display level
        Colour meterColour = 0;
        Colour surface = 0;
        Colour warningInk = 0;  // 0: none
        bool valid = false;
    };
    struct MeterAnimation {
        std::array<ocean::TickWater, 2> feeders{};
        std::array<ocean::Geometry, 2> geometries{};
        std::array<WaterRedraw, 2> redraw{};
        lattisrender::WaterGeometries frameGeometries{};  // handed to the renderer
        bool halfstepQueued = false;
        bool waterQueued = false;
        bool halfstepDrawn = false;
        bool frameDrawn = false;
        std::uint64_t frameTickMs = 0;
        std::uint64_t frameStamp = 0;
        platform::IRect queuedRect{};
        std::uint64_t halfsteps = 0;  // half-steps drawn
    } meters_;
    materialtrial::Wells materials_;
    // The newest display data's sequence: the block counter on a block
    // meter route, else the newest scope point.
    std::uint64_t displayStamp() const noexcept;
    // The materials' and water wells' part of the render snapshot.
    void composeMeters(lattisrender::Snapshot& snapshot);
    void restMaterials() noexcept;

    // ---- KICK MIDI source section: the cache and whom it belongs to ----
    midikickui::State midi_;
    Ticket midiOwner_{};

    // ---- SYNC band editor ----
    BandEditorState band_;
    PrivateBandReadout readout_;
    // The bands state word of the last observation (0 none held, 1 no
    // mirrored state, 2 a restored multiband setup, 3 FullBand).
    std::int32_t bandsStateWord() const noexcept { return readout_.bands.status; }
    // blockLegacyBandCommand's conditions without its side effects.
    bool legacyBandBlocked() const;
    void decideLegacyBlock(const BandEditStatus& status);
    void endBandDragQuietly();
    // The selected band's record (clamped to 0..2) of the last confirmed read.
    const lattis_private::OptionalCurve& confirmedBand(int band) const;
    // The point drag may go on (the capture too when `needCapture`).
    bool bandDragHolds(bool needCapture) const;
    // What a point request's answer changes (notice, last request, reread).
    void noteCurveRequest(bool sent, int band, int point);
    bool depthStart(float& depth, bool& activeEngine) const;
    void moveDepthDrag(float y, bool shift);
    // The band view's part of the render snapshot (band curves, Depth knob, notices).
    void composeBandView(lattisrender::Snapshot& snapshot, const ParameterValues& values);

    // ---- Time workspace: the state, whom it belongs to, the slice menu,
    // the slice drag and the edited-preview exchange ----
    timeprepare::State timeState_;
    Ticket timeOwner_{};
    struct OwnedSliceMenu {
        timeprepare::SliceMenu menu;
        Ticket owner{};
    } sliceMenu_;
    timeslicegesture::Drag timeDrag_;
    timeprepare::State dragAuthority_;
    Ticket dragOwner_{};
    bool dragLimitHit_ = false;
    std::uint64_t timeGeneration_ = 0;
    std::uint64_t previewClaim_ = 0;
    std::uint64_t previewStarted_ = 0;
    std::uint64_t previewNextRead_ = 0;
    std::uint32_t previewReads_ = 0;
    std::optional<lattis_edited_preview::Packet> previewReceipt_;
    // Owner ids of preview claims, shared by every view of the process.
    static std::atomic<std::uint64_t> nextTimePreviewOwner;
    void requestTimePreview();
    // The polling step of a preview: empty to go on, else refreshTimePrepare's result.
    std::optional<bool> pollTimePreview(const Ticket& t);
    void dropTimePreview(bool restartCorrelation);
    void closeSliceMenu() noexcept;
    void renderTimeWorkspace(SharedGdiCanvas& canvas);
    bool sameTicket(const Ticket& a, const Ticket& b) const noexcept {
        return a.window == b.window && a.generation == b.generation && a.delegate == b.delegate;
    }

    // ---- knob gestures and undo (pointer input) ----
    struct KnobGesture {
        bool active = false;             // a Delegate::begin is open
        std::int32_t parameter = -1;
        std::int32_t second = -1;        // edited together with `parameter`
        std::int32_t engine = 0;         // engine kind when it began
        std::int32_t node = -1;          // curve node dragged; -1 a knob
        bool multiPoint = false;         // patternEnabled when the node was pressed
        float pressY = 0;
        float pressValue = 0;
        ParameterValues preEdit{};
    } gesture_;
    // Shift of the latest pointer event (fine knob drags).
    bool pointerShift_ = false;
    // A left press taken by an overlay: its double click is dropped.
    bool overlayPress_ = false;
    static constexpr std::size_t undoLimit = 64;
    std::vector<ParameterValues> undoList_;
    std::vector<ParameterValues> redoList_;
    struct WheelKey {
        std::int32_t parameter = -1;
        bool shift = false;
        std::int32_t engine = 0;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        std::uint8_t slot = 0;
        bool operator==(const WheelKey&) const = default;
    };
    struct WheelState {
        std::int32_t remainder = 0;
        bool active = false;
        WheelKey key{};
    } wheel_;
    void clearWheel() noexcept { wheel_.remainder = 0; wheel_.active = false; }
    // One undo or redo step: the newest record of `from` is applied and
    // the values it replaced go onto `to`.
    void historyStep(std::vector<ParameterValues>& from, std::vector<ParameterValues>& to);
};
VASK_COM_CLASS_END

// The factory the controller calls for "editor": a new view (reference
// count 1, owned by the caller) or null when it cannot be made.
Steinberg::IPlugView* createEditorView(Delegate& delegate);

}  // namespace vask::lattiseditor

namespace vask::lattisrender {

// "Read: " + read + " | Request: " + request + " | SYNC edits unavailable",
// then " | " + desired when desired is not empty.
std::string mismatchNotice(const std::string& read, const std::string& request, const std::string& desired);
// Fills curveVisible, patternCurve, curvePoints and curveNodes of the
// snapshot from the 59 values and the selected node.
void setEditableState(Snapshot& snapshot, const lattiseditor::ParameterValues& values, int selectedNode);

}  // namespace vask::lattisrender
