#pragma once
// The Transient and Smooth pages, each with a look of its own (not the
// dynamics page background).
//
// Transient: a pad whose horizontal position is Transient Sustain ("body")
// and vertical position Transient Attack, with the handle the pad drag
// moves, and the "Applied gain" strip with the gain the shaper applies now.
// Smooth: the modelled response of the Smooth stage's fixed cut (2.25 kHz,
// Q 4) for the cut the processor applies now and, dashed, for the largest
// cut the settings allow.
//
// Page canvas, page space; the caller has set the page transform. The
// painters only read (parameters through the control model, live values from
// the editor's telemetry copy); what lands where and what the read-outs say
// are separate functions so they can be checked without drawing.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/pages/canvas.h"
#include "tavro/pages/dynamics_page_painting.h"

namespace tavro::ui {

// ---- Transient ---------------------------------------------------------------------------------

// The pad point of normalized Attack (up) and Sustain (across) in the pad.
PointF transientPadPoint(const RectF& pad, double attack, double sustain) noexcept;

struct TransientReadout {
    bool valid = false;                // not bypassed, stage not off, a finite gain
    float gainDb = kUnavailable;       // the applied gain when valid, else NaN
    Argb colour = 0;                   // glue accent below 0, transient accent above, text at 0
    std::u16string valueText;          // "+3.2 dB", "-15.0 dB", "—"
    float barEnd = 553;                // x of the bar's end on the -12..+12 dB scale (553 = 0 dB)
    std::u16string_view message;       // "Chain bypassed", "Stage off", "No measurement"; empty when valid
};
TransientReadout transientReadout(const DynamicsPageContext& context);

// `padDragging`: the pad drag (the parameter gesture of the pad) is open.
void paintTransientPage(const Canvas& page, const DynamicsPageContext& context, bool padDragging);

// ---- Smooth ------------------------------------------------------------------------------------

inline constexpr std::size_t kSmoothResponsePoints = 145;

// x of a frequency on the 450..11250 Hz logarithmic axis (2250 Hz in the
// middle, not clamped); y of a level on 0..-6 dB (clamped), 0 dB at the top.
float smoothFrequencyX(const RectF& graph, double hz) noexcept;
float smoothLevelY(const RectF& graph, double db) noexcept;

// The modelled response of a peaking cut of `cutDb` at 2250 Hz with Q 4 at
// the sample rate, as 145 points from 450 Hz to 11250 Hz across the graph.
// A point whose response is not a number (a rate the model cannot take)
// lies on the 0 dB line.
void smoothModelledResponse(const RectF& graph, double sampleRate, double cutDb,
                            std::array<PointF, kSmoothResponsePoints>& out) noexcept;

struct SmoothView {
    bool bypassed = false;
    bool off = false;
    bool rateOk = false;          // 32 kHz .. 384 kHz
    bool valid = false;           // live cut drawn
    bool hasMaxCut = false;       // Smooth Max Reduction exists
    double sampleRate = 0;
    float cutDb = kUnavailable;   // the cut command when valid, else NaN
    double maxCutDb = 0;          // minus the plain Smooth Max Reduction
    std::u16string_view message;  // empty when valid
};
SmoothView smoothView(const DynamicsPageContext& context);

void paintSmoothPage(const Canvas& page, const DynamicsPageContext& context);

}  // namespace tavro::ui
