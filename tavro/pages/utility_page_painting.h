#pragma once
// The Utility page: the Width and Balance knob rows, the picture of the
// stereo field they give, the delivered stereo correlation with its status,
// and the frames the page's buttons and the audition row sit on.
//
// Page canvas, page space; the caller has set the page transform. The
// painter only reads (parameters through the control model, the correlation
// and channel layout from the editor's telemetry copy). The page's buttons
// and the Bass Mono frequency knob are ordinary controls painted afterwards;
// the Width and Balance controls are hover areas over the knob rows drawn here.
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/pages/canvas.h"
#include "tavro/pages/dynamics_page_painting.h"

namespace tavro::ui {

// x of a balance position p (-1 left .. +1 right) on the field; x of a
// correlation c (-1 .. +1) on the correlation axis. Not clamped.
float utilityBalanceX(double p) noexcept;
float utilityCorrelationX(double c) noexcept;

struct UtilityCorrelation {
    bool valid = false;            // stereo layout, finite and within -1..+1
    float value = kUnavailable;    // c when valid, else NaN
    Argb colour = 0;               // DeHum accent below 0, Utility accent otherwise, muted when not valid
    std::u16string text;           // "+0.42", "0.00", "-1.00", "—"
    std::u16string_view status;    // "300 ms" or what the layout lacks
};
UtilityCorrelation utilityCorrelation(const TelemetrySnapshot& telemetry);

// The field figure of Width and Balance: the lens from N to O around the
// balance position M with height h, in colour Q.
struct StereoFieldFigure {
    bool shown = false;  // both Width and Balance exist
    bool lens = false;   // O - N > 1
    float m = 0, n = 0, o = 0, h = 0;
    Argb colour = 0;
};
StereoFieldFigure stereoFieldFigure(const DynamicsPageContext& context);

// One knob row (label, knob, value) for a parameter in rectangle r.
void paintUtilityKnob(const Canvas& page, const DynamicsPageContext& context, const RectF& r, std::uint32_t parameterId,
                      std::u16string_view label);
void paintUtilityPage(const Canvas& page, const DynamicsPageContext& context);

}  // namespace tavro::ui
