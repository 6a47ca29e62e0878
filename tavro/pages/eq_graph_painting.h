#pragma once
// The EQ page's graph: grid and scales (through the grid layer bitmap), the
// frequency axis or piano ruler, above-Nyquist shading, the analyzer traces,
// the audition span, each band's own curve (the non-selected ones composited
// once into a bitmap), the response curve(s) or a flat line, the tool
// overlay, the status toast, the dynamic range marker, the marquee, the
// selected band's marker and label, the band handles and bandwidth handles,
// the legends, the pitch readout, the hint box and the analyzer status line.
//
// Read-only: it draws from the editor's copies (Host values, telemetry, the
// EQ page state) and changes nothing but the caches it is given. Curves of
// the response and the traces go through the hardware curve layer on window
// paints and are drawn again with the canvas in the same paint when the
// layer refuses or fails. Drawn on the page canvas (page space, y-scale
// pageScaleY). UI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/digest_canvas.h"
#include "platform/image.h"
#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control_model.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/eq_curves.h"
#include "tavro/pages/eq_page_model.h"
#include "tavro/pages/gpu_curve_layer.h"
#include "tavro/pages/spectrum_match.h"

namespace tavro::ui {

// The curves of the visible bands and the composite of the non-selected ones.
struct BandCurveCache {
    std::array<BandCurveRecord, params::kBandCount> records{};
    std::array<bool, params::kBandCount> compositeBands{};
    std::unique_ptr<vask::platform::Image> composite;
    // The composite's pixels that are not transparent (it is drawn only there).
    vask::platform::IRect compositeInk;
    // The composite's whole device pixels as they land in the frame.
    LayerDeviceCopy compositeCopy;
    double viewStart = 0.0;
    double viewSpan = 1.0;
    double sampleRate = 0.0;
    std::int32_t displayRange = 0;
    std::int32_t auditionedBand = -1;
    float yScale = 0.0f;
    float viewScale = 0.0f;  // design units to device pixels when the composite was made
    bool linear = false;
    std::uint64_t compositeBuilds = 0;  // how often the composite was drawn anew
};

// Everything the EQ graph keeps between paints (one per editor window).
struct EqGraphCaches {
    EqResponseBuffer response;
    std::unique_ptr<BandCurveCache> bandCurves;
    CurvePaths spectrum;
    bool spectrumPathsDirty = true;
    // What the trace paths were built for; another value rebuilds them.
    struct SpectrumKey {
        double viewStart = -1.0, viewSpan = -1.0;
        std::int32_t tilt = 0;
        bool showInput = false, showOutput = false, showKey = false, onSelectedEq = false;
        const TelemetrySnapshot* frozen = nullptr;
        bool operator==(const SpectrumKey&) const = default;
    } spectrumKey;
    // The hardware layer, made on the first window paint that tries it
    // (or handed in beforehand, e.g. with a fault-injecting device).
    std::unique_ptr<GpuCurveLayer> gpu;
    // What the grid layer was drawn for; another value drops it.
    struct GridKey {
        double viewStart = -1.0, viewSpan = -1.0;
        std::int32_t range = 0;
        bool ruler = false;
        float viewScale = 0.0f;
        bool operator==(const GridKey&) const = default;
    } gridKey;
    // The grid layer's whole device pixels as they land in the frame.
    LayerDeviceCopy gridCopy;
    std::vector<PointF> scratch;
    // The frozen spectrum as a snapshot the trace paths read (made when first frozen).
    std::unique_ptr<TelemetrySnapshot> frozenCopy;
    // On window paints, what the graph draws over the analyzer traces (band
    // curves, response, handles, labels, legends) is kept as device pixels
    // and composited over them while its drawing calls stay the same: a new
    // spectrum redraws the grid, the traces and this copy.
    struct OverTraces {
        vask::platform::Image pixels;  // `area`'s pixels, premultiplied, from the top-left
        vask::platform::IRect area;    // device pixels it covers
        std::vector<vask::platform::DigestCanvas::Call> calls;  // the drawing it holds
        bool valid = false;
        std::uint64_t builds = 0;  // how often it was drawn anew
    } overTraces;
};

// What one paint of the graph reads.
struct EqGraphPaintContext {
    Host* host = nullptr;
    const TelemetrySnapshot* telemetry = nullptr;
    const ControlState* state = nullptr;  // page and overlay
    const EqPageState* eq = nullptr;
    std::int32_t auditionedBand = -1;
    bool bandDragRunning = false;       // a band handle is dragged (the inspector hides)
    bool panRunning = false;            // the frequency view is panned
    bool parameterDragRunning = false;  // a multi-parameter drag (the hint box hides)
    bool widthDragRunning = false;      // a bandwidth handle is dragged
    bool marqueeActive = false;
    PointF marqueeStart{};
    PointF marqueeCorner{};
    std::u16string_view statusText;
    std::uint64_t statusExpiresMs = 0;
    std::uint64_t nowMs = 0;
    float viewScale = 1.0f;  // design units to device pixels
    SpectrumSource spectrum;
    // The analyzer's grab targets and match panel (none drawn without it).
    const AnalyzerState* analyzer = nullptr;
    bool fromPaint = false;  // a window paint: the hardware layer may be used
};

// The caption of the response legend (first rule that holds).
std::u16string_view eqGraphCaption(bool bypassed, bool bandsPresent, bool responseValid, std::int32_t activeCount,
                                   bool linearInEffect, bool naturalPhase);

// The level of the flat line drawn instead of the response, NaN for none.
double eqFlatLineLevel(bool bypassed, std::int32_t activeCount, bool responseValid, double trimDb);

// Left and right responses differ somewhere on the visible graph.
bool eqResponseSplit(const EqResponseBuffer& response, double nyquist, const EqPageModel& eq);

// The selected band's label: its frequency text and the suffix.
std::u16string eqBandLabel(std::u16string_view frequencyText, bool linearAllPass, bool inactiveInMono,
                           bool auditioned, std::int32_t route);

// The analyzer status line (without grab targets).
std::u16string eqSpectrumStatusText(bool frozen, bool pairShown, bool pairValid, bool onSelectedEq, bool keyShown,
                                    bool keyValid, std::int32_t tilt);

// The whole graph. `gridLayer` is the window's grid layer slot.
void paintEqGraph(const EqGraphPaintContext& context, const Canvas& page, EqGraphCaches& caches,
                  LayerBitmap& gridLayer);

}  // namespace tavro::ui
