#pragma once
// The two repair stages' pages: De-Hum (the chain input's spectrum up to
// 720 Hz with the mains harmonics, the harmonic strip and the notch graph of
// the configured notches at their shared depth) and Noise Reduction (the
// learned noise profile, the learn status, the applied reduction with its
// meter and the stage's latency).
//
// Page canvas, page space; the caller has set the page transform. The
// painters only read: parameters through the control model, live values
// from the editor's telemetry copy, the learn request through the context.
// Where values land and what the status says are separate functions so they
// can be checked without drawing. Unknown live values are NaN or -1 and read
// as the em dash or a waiting text.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "platform/path.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control_model.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// What the De-Hum and Noise Reduction pages read of the editor.
struct RestorationPageContext {
    Host* host = nullptr;
    const TelemetrySnapshot* telemetry = nullptr;
    const ControlState* state = nullptr;
    // The learn request (set by the learn buttons, kept by the tick).
    std::int32_t noiseCommand = -1;      // last command sent: 0 learn, 1 finish, 2 cancel, 3 clear
    bool noiseCommandPending = false;    // sent and accepted, not yet answered
    bool noiseCommandDeclined = false;   // the Host refused the last command
    bool showNoiseGuide = false;         // the "Guide" button's state
    bool restartNeeded = false;          // the latency change the stage waits for was not carried out in time

    ControlModel model() const noexcept { return ControlModel(*host, *telemetry, *state); }
    bool exists(std::uint32_t id) const { return host->hasParameter(id); }
};

// One run of a display's points: a lone point is a dot; two or more are a
// smooth stroke figure plus a fill figure closed to the display's bottom
// edge. `flush` emits the open run and empties it (call it where a value is
// missing and after the last one).
struct DisplayRunBuilder {
    DisplayRunBuilder(const Canvas& page, const RectF& display, Argb dotColour);
    void add(PointF p) { points.push_back(p); }
    void flush();

    const Canvas& canvas;
    RectF rect;
    Argb colour;
    std::vector<PointF> points;
    std::vector<PointF> scratch;
    vask::platform::Path stroke;
    vask::platform::Path fill;
    bool filled = false;  // the fill path has points
};

// ---- De-Hum ------------------------------------------------------------------------------------

// x of a frequency on the notch graph's and the spectrum's 0..720 Hz axis (not clamped).
float deHumFrequencyX(double hz) noexcept;

struct DeHumView {
    bool available = false;   // "De-Hum Line" and "De-Hum Harmonics" exist
    double lineHz = 50;
    std::int32_t count = 0;   // configured notches (plain harmonics, truncated)
    bool applicable = false;  // "De-Hum Depth" applies now
    double depth = 0;         // normalized depth
    float depthY = 290;       // the notches' bottom on the notch graph
    Argb notchColour = 0;
};
DeHumView deHumView(const RestorationPageContext& context);

void paintDeHumInputSpectrum(const Canvas& page, const RestorationPageContext& context, double lineHz);
void paintDeHumPage(const Canvas& page, const RestorationPageContext& context);

// The same page; on a raster canvas with an axis-aligned transform the
// still parts under the input spectrum (the page and panel backgrounds, the
// level and harmonic lines) come from `base` (still_base.h), which the
// window keeps: the trace moves with every spectrum. Other canvases get
// every call as paintDeHumPage draws them.
struct StillBase;
void paintDeHumPageOverBase(const Canvas& page, const RestorationPageContext& context, StillBase& base);

// ---- Noise Reduction ---------------------------------------------------------------------------

struct NoiseStatusView {
    bool profilePresent = false;  // profile state 2 or 3
    bool pending = false;         // an enable change waits for the host
    bool bypassed = false;
    bool showReduction = false;   // the applied reduction is shown
    Argb colour = 0;
    std::u16string_view title;
    std::u16string_view detail;   // empty: none
};
NoiseStatusView noiseStatusView(const RestorationPageContext& context);

// Frequency of profile point i (20 Hz x 1000^(i/47)); x of a frequency and y
// of a level (dB relative to the peak, 0 at the top, -60 at the bottom) on the profile box.
double noiseProfileHz(std::size_t i) noexcept;
float noiseProfileX(double hz) noexcept;
float noiseProfileY(double db) noexcept;
// x on the reduction meter (0..48 dB over 757..1053), clamped.
float noiseMeterX(double reductionDb) noexcept;

bool noiseProfileCapturing(const RestorationPageContext& context);
Argb noiseProfileCurveColour(const RestorationPageContext& context);

void paintNoiseProfile(const Canvas& page, const RestorationPageContext& context);
void paintNoiseReductionPage(const Canvas& page, const RestorationPageContext& context);

}  // namespace tavro::ui
