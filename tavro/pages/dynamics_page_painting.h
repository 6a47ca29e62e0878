#pragma once
// The dynamics stage pages: Gate (transfer display of gain reduction over
// the detector level with the open, hold and closed regions, its threshold
// handles, the range limit and the live operating point) and Track Comp (the
// modelled compressor curve over the key level, the threshold marker, the
// live key level and reduction, the key-source read-out), plus the page
// background they share with the Glue and De-esser pages.
//
// Page canvas, page space; the caller has set the page transform. The
// painters only read: parameters through the control model, live values
// from the editor's telemetry copy. Where values land on the graphs and what
// the read-outs say are separate functions so they can be checked without
// drawing. Unknown live values are NaN and read as the em dash.
#include <cstdint>
#include <string_view>

#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/tick_state.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// What a dynamics page reads of the editor.
struct DynamicsPageContext {
    Host* host = nullptr;
    const TelemetrySnapshot* telemetry = nullptr;
    const ControlState* state = nullptr;
    std::uint32_t hoveredParameter = 0;  // parameter of the hovered page control; 0 none
    std::uint32_t handleGestureParameter = 0;  // first parameter of an open graph-handle drag; 0 none
    std::uint32_t gestureParameter = 0;  // first parameter of any open parameter drag; 0 none

    ControlModel model() const noexcept { return ControlModel(*host, *telemetry, *state); }
    bool exists(std::uint32_t id) const { return host->hasParameter(id); }
};

// A palette colour with its alpha byte replaced.
constexpr Argb dynamicsAlpha(Argb colour, std::uint32_t alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// Page space and the control band in gradients, and the rule above the knobs.
void paintDynamicsPageBackground(const Canvas& page);

// ---- Gate --------------------------------------------------------------------------------------

// x of a detector level on the -104..0 dB axis (not clamped).
float gateLevelX(const RectF& graph, double levelDb) noexcept;
// y of a reduction (dB down from the top edge): 0..24 dB over the upper 60 %,
// 24..96 dB over the lower 40 %; clamped to 0..96.
float gateReductionY(const RectF& graph, double reductionDb) noexcept;

struct GateReadout {
    bool bypassed = false;  // Chain Bypass on
    bool off = false;       // Gate Enable present and off
    float detectorDb = kUnavailable;
    float reductionDb = kUnavailable;  // NaN unless finite and >= 0
    std::int32_t state = -1;           // 0 closed, 1 hold, 2 open, -1 unknown
    std::u16string_view stateText;
    Argb stateColour = 0;
};
GateReadout gateReadout(const DynamicsPageContext& context);

// One threshold handle at x: the open handle above the graph, the close handle below.
void paintGateThresholdHandle(const DynamicsPageContext& context, const RectF& graph, const Canvas& page,
                              std::uint32_t parameterId, float x, bool isOpen);
void paintGatePage(const Canvas& page, const DynamicsPageContext& context);

// ---- Track Comp --------------------------------------------------------------------------------

// The modelled reduction (0 or positive dB) at key level L after mixing the
// compressed and the dry signal (mix 0..1).
double trackCompReductionDb(const dsp::GainComputer& computer, double mix, double levelDb) noexcept;

struct TrackCompModel {
    bool configured = false;  // GainComputer accepted threshold, ratio and knee
    dsp::GainComputer computer;
    double thresholdDb = 0;
    double mix = 1;
    double spanDb = 12;  // reduction axis span: 12, 24, 36 ... dB
};
TrackCompModel trackCompModel(const DynamicsPageContext& context);

// x of a key level on the -72..+12 dBFS axis, y of a reduction on 0..span (both clamped).
float trackCompLevelX(const RectF& graph, double levelDb) noexcept;
float trackCompReductionY(const RectF& graph, double reductionDb, double spanDb) noexcept;

struct TrackCompReadout {
    bool bypassed = false;
    bool off = false;
    bool keyMatches = false;  // the reported key source is the selected one
    bool noExternalKey = false;
    float detectorDb = kUnavailable;
    float reductionDb = kUnavailable;  // NaN unless finite and >= 0
    std::u16string_view statusText;
    Argb statusColour = 0;
};
TrackCompReadout trackCompReadout(const DynamicsPageContext& context);

void paintTrackCompPage(const Canvas& page, const DynamicsPageContext& context);

// ---- Glue --------------------------------------------------------------------------------------

// y of a reduction on the 0..24 dB axis (clamped), 0 dB at the top.
float glueReductionY(const RectF& graph, double reductionDb) noexcept;
// The history as the tick sampled it: the last three seconds, newest on the
// right edge, broken where samples are missing or more than 150 ms apart.
// With a layer, a raster canvas takes the history from the layer's kept
// pixels (glue_history_layer.h); other canvases (and no layer) get the
// figures' drawing calls.
class GlueHistoryLayer;
void paintGluePage(const Canvas& page, const DynamicsPageContext& context, const GlueHistory& history,
                   GlueHistoryLayer* layer = nullptr);

// ---- De-esser ----------------------------------------------------------------------------------

// x of a frequency on the 1..20 kHz logarithmic axis (clamped); y of a gain on 0..-36 dB (clamped).
float deEsserFrequencyX(const RectF& graph, double hz) noexcept;
float deEsserGainY(const RectF& graph, double gainDb) noexcept;

struct DeEsserView {
    bool bypassed = false;
    bool off = false;
    bool highBand = false;
    bool hasFrequency = false;
    bool rateKnown = false;     // 8000 <= fs <= 384000
    double frequencyHz = 0;     // plain De-esser Frequency
    double cutoffHz = 0;        // effective cutoff: below 0.49 fs when the rate is known
    double topHz = 20000;       // fs / 2 when known
    double sampleRate = 0;
    float reductionDb = kUnavailable;  // NaN unless valid
    std::u16string_view statusText;
};
DeEsserView deEsserView(const DynamicsPageContext& context);
// Detector filter (Butterworth high-pass at the cutoff) and applied gain, in dB at f.
double deEsserDetectorDb(const DeEsserView& view, double hz) noexcept;
double deEsserAppliedGainDb(const DeEsserView& view, double hz) noexcept;
// "10.8 kHz", "850 Hz".
std::u16string deEsserCutoffText(double hz);

void paintDeEsserPage(const Canvas& page, const DynamicsPageContext& context);

}  // namespace tavro::ui
