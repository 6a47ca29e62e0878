#pragma once
// The EQ page's model: the frequency view and the mapping between
// frequency/gain and graph coordinates, band handles and their hit tests,
// band selection, the audition and dynamics rules, the floating band
// inspector's place and controls, the note ruler, and the editing tools that
// write whole bands (smart placement, sketch correction, adding, pasting,
// undo and redo through the Host's EQ edit history).
//
// Pure model code over the Host, the editor's telemetry copy, the control
// state (page and overlay) and the EQ page state below; what it needs from
// the window (repaint, refresh, capture, the window-side hover) goes through
// `EqPageEffects`. The window keeps one `EqPageState` and builds a model per
// use, as it does with `ControlModel`. UI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"

namespace tavro::ui {

using PointF = vask::platform::PointF;

// Band shapes (the "Shape" slot's plain values).
enum EqBandShape : std::int32_t {
    kEqShapeBell = 0,
    kEqShapeLowShelf = 1,
    kEqShapeHighShelf = 2,
    kEqShapeLowCut = 3,
    kEqShapeHighCut = 4,
    kEqShapeNotch = 5,
    kEqShapeBandPass = 6,
    kEqShapeTiltShelf = 7,
    kEqShapeAllPass = 8,
};

// EQ tool modes.
enum EqToolMode : std::int32_t { kEqToolNone = 0, kEqToolSmartPlacement = 1, kEqToolSketch = 2 };

inline constexpr std::int32_t kEqSketchColumns = 64;
inline constexpr float kEqInspectorWidth = 336.0f;
inline constexpr double kEqDefaultQ = 0.70710678;

// The curve drawn with the sketch tool: target gain in dB per column
// (column i at x = X + i * W / 63 of the graph), NaN where nothing was drawn.
struct EqSketchStroke {
    PointF start{};
    std::array<float, kEqSketchColumns> columns{};
    std::int32_t lastColumn = -1;
    float lastValue = 0.0f;
    bool moved = false;

    void reset(PointF at);
};

// Where and what a placed band is.
struct EqBandSpec {
    double frequency = 1000.0;  // Hz
    double gain = 0.0;          // dB
    double q = kEqDefaultQ;
    std::int32_t shape = kEqShapeBell;
};

// The editor's EQ page state (one per editor window).
struct EqPageState {
    double viewStart = 0.0;  // left edge of the frequency window, fraction of the full axis
    double viewSpan = 1.0;   // width of the window, octaveSpan..1
    std::int32_t displayRange = 12;  // the gain axis shows +-displayRange dB (3, 6, 12, 24, 30)
    std::int32_t displayTilt = 0;    // dB/oct, spectrum display only
    std::int32_t eqToolMode = kEqToolNone;
    std::int32_t selectedBand = 0;   // primary band, -1 none
    std::uint32_t bandSelection = 0; // 24 bits; holds the primary band whenever one is selected
    bool inspectorShown = false;
    bool inspectorExpanded = false;
    bool inspectorFrozen = false;    // while set, the inspector stays at frozenInspectorRect
    RectF frozenInspectorRect{};
    bool bandsFullNotice = false;    // "Bands full" on the "Add band" control
    bool pianoRulerShown = false;
    bool hintsShown = false;
    std::u16string_view hintText;    // one of the static hint texts, or empty
    std::int32_t hoveredNote = -1;
    // The EQ tool drag.
    bool toolDragActive = false;
    PointF toolPoint{};
    bool toolPointSet = false;
    EqSketchStroke sketchStroke;
};

// What the model asks of the window. Every call has a harmless default so
// a test (or a window that lacks a part) overrides only what it needs.
class EqPageEffects {
public:
    virtual void repaint() {}
    // A coalesced EQ refresh (response and spectrum paths recomputed).
    virtual void requestEqRefresh() {}
    // The frequency view moved: drop the EQ grid layer, rebuild the paths.
    virtual void frequencyViewChanged() {}
    virtual void markEqResponseDirty() {}
    // The window-side hover state: pressed and hovered control.
    virtual void clearHover() {}
    // Stops a running band audition (without revert).
    virtual void stopBandAudition() {}
    // Runs the tick update at once.
    virtual void runTick() {}
    virtual void cancelSpectrumGrab() {}
    virtual bool captureMouse() { return true; }
    virtual void releaseCapture() {}
    virtual bool closing() const { return false; }
    // Gestures of the pointer code the model reads: a band is auditioned
    // (soloed), a band handle is dragged, the frequency view is panned.
    virtual bool auditionRunning() const { return false; }
    virtual bool bandDragRunning() const { return false; }
    virtual bool panRunning() const { return false; }

protected:
    ~EqPageEffects() = default;
};

// The selected band's two bandwidth handles.
struct EqWidthHandles {
    PointF left{};
    PointF right{};
    bool valid = false;
};

// One parameter of a graph drag with its normalized value at the press.
struct EqDragParameter {
    std::uint32_t id = 0;
    double start = 0.0;
};

// Which bands the page can use: a free band for "Add band" exists, and bit
// b set when band b's dynamics cannot run now. A function of the band
// parameters, the Host's free bands and the telemetry's channel count and
// linear-phase states.
struct EqBandAvailability {
    bool freeBandExists = false;
    std::uint32_t dynamicsUnavailable = 0;
};

// The bands read from the clipboard: normalized values per band.
struct EqClipboardBands {
    std::array<std::array<double, params::kBandSlotCount>, params::kBandCount> values{};
    std::size_t count = 0;
    bool ok = false;
};

class EqPageModel {
public:
    EqPageModel(Host& host, const TelemetrySnapshot& telemetry, const ControlState& context, EqPageState& state,
                EqPageEffects& effects) noexcept
        : host_(host), telemetry_(telemetry), context_(context), state_(state), effects_(effects),
          controls_(host, telemetry, context) {}

    // ---- Band parameters -------------------------------------------------------
    // Band b's parameter id of a slot; kNoControlParameter outside 0..23.
    static std::uint32_t bandId(std::int32_t band, std::uint32_t slot) noexcept;
    double normalizedValue(std::uint32_t id) const { return controls_.normalizedValue(id); }
    double plainValue(std::int32_t band, std::uint32_t slot) const;
    bool hasParameter(std::uint32_t id) const { return host_.hasParameter(id); }
    bool hasBand(std::int32_t band) const;
    bool isBandActive(std::int32_t band) const;
    std::int32_t bandShape(std::int32_t band) const { return controls_.bandShape(band); }
    // The selected band's id of a slot; -1 when no band is selected.
    std::int32_t selectedBandParameterId(std::uint32_t slot) const;
    bool hasEqBands() const { return controls_.hasEqBands(); }

    // ---- Axes --------------------------------------------------------------------
    double frequencyAtX(double x) const;
    // Unclamped: frequencies outside the window land outside the graph.
    double xForFrequency(double hz) const;
    double yForGain(double db) const;
    bool inGraphXRange(double x) const;
    void setFrequencyView(double start, double span);
    void zoomFrequencyView(double x, int steps);

    // ---- Handles and hit tests (page space unless named) -------------------------
    PointF bandHandlePosition(std::int32_t band) const;
    EqWidthHandles bandWidthHandles() const;
    std::int32_t bandHandleAt(PointF windowPoint) const;
    bool hitBandWidthHandle(PointF pagePoint) const;
    std::u16string_view eqHoverHint(PointF windowPoint) const;
    // A point of the graph where a band may be added (press and tool starts).
    bool canAddBandAt(PointF pagePoint) const;

    // ---- Rules -------------------------------------------------------------------
    bool canAuditionSelectedBand() const;
    std::u16string_view dynamicsUnavailableReason(std::int32_t band) const;

    // ---- Inspector ---------------------------------------------------------------
    float bandInspectorHeight() const;
    RectF placeBandInspector() const;  // empty: no inspector
    void layoutBandInspector(std::vector<Control>& out) const;

    // ---- Selection -----------------------------------------------------------------
    void selectBand(std::int32_t band, bool scroll, bool extend);
    void selectActiveBands();
    std::uint32_t activeBandSelection() const;
    // The mask becomes the selection; the primary band is `preferred` when in
    // it, else the current primary when in it, else the mask's lowest band.
    void setBandSelection(std::uint32_t mask, std::int32_t preferred);
    // While the inspector is shown or frozen or a band is auditioned: hides
    // and unfreezes the inspector, clears the window's pressed and hovered
    // control, stops the audition and repaints; otherwise nothing.
    void clearHover();

    // ---- Note ruler ------------------------------------------------------------------
    std::int32_t noteAtPoint(PointF pagePoint) const;
    RectF noteKeyRect(std::int32_t note) const;

    // ---- Graph drags (the pointer code applies the values) -------------------------
    // The parameters a band drag of band b moves: the active selection (only b
    // during an audition hold or when b is not in it), each band's Frequency
    // and, for gain shapes, its Gain.
    std::vector<EqDragParameter> bandDragParameters(std::int32_t band, bool auditionHold) const;
    // The parameters a width drag moves: each Q of the active selection plus the primary band.
    std::vector<EqDragParameter> widthDragParameters() const;
    // The marquee's selection for the current point; nullopt while the corner
    // is within 3 units of the start.
    std::optional<std::uint32_t> marqueeSelection(PointF start, PointF current, std::uint32_t saved,
                                                  bool additive) const;

    // ---- Tools and band writes -------------------------------------------------------
    void setEqTool(std::int32_t mode);
    bool beginToolGesture(PointF pagePoint);
    void updateToolStroke(PointF pagePoint);
    void finishEqToolGesture(bool commit);
    EqBandSpec smartBandAt(PointF pagePoint) const;
    void applySketch(const std::array<float, kEqSketchColumns>& columns);
    std::int32_t findFreeBand() const;
    void addBand(const EqBandSpec& spec);
    bool addBandAt(double hz, double db);
    bool applyEqBands(std::span<const EqBandRecord> records);
    bool undoRedoEqEdit(bool redo);
    bool copyEqBands();
    bool pasteEqBands();
    // The EQ shortcuts (Ctrl+A/C/V/Z/Y, G, K); key is the upper-case letter.
    // True when the key is one of them and was taken.
    bool handleShortcut(char key, bool ctrl, bool shift, bool valueEntryOpen);

    // ---- Control state for the lists ---------------------------------------------------
    // Fills the EQ fields of `state` (selected band, zoom, audition, free band,
    // bands whose dynamics cannot run) and the inspector's controls, kept in `storage`.
    void publish(ControlState& state, std::vector<Control>& storage) const { publish(state, storage, bandAvailability()); }
    // The same with the band availability already known.
    void publish(ControlState& state, std::vector<Control>& storage, const EqBandAvailability& bands) const;
    EqBandAvailability bandAvailability() const;

private:
    bool onEqPage() const { return context_.page == PageKind::Eq; }
    bool noOverlay() const { return context_.overlay == OverlayMode::None; }
    double range() const;
    void repaint();
    std::int32_t countCovered(const RectF& candidate, const RectF& protectedBox) const;

    Host& host_;
    const TelemetrySnapshot& telemetry_;
    const ControlState& context_;
    EqPageState& state_;
    EqPageEffects& effects_;
    ControlModel controls_;
};

// ---- Free functions --------------------------------------------------------------------
// Window space to page space.
PointF eqWindowToPage(PointF windowPoint) noexcept;
// MIDI note (A4 = 69 = 440 Hz) nearest to a frequency, 16..135.
std::int32_t noteForFrequency(double hz) noexcept;
double noteFrequency(double note) noexcept;
// "C4", "A♯3".
std::u16string noteName(std::int32_t note);

}  // namespace tavro::ui
