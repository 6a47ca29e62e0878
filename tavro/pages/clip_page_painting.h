#pragma once
// The Clip page: the static transfer curve of the clipper for the current
// settings (stage input -84..+12 dBFS across, wet output +12..-84 dBFS down),
// its threshold zone and operating-point marker with the leader to the
// threshold value box, and the strip of the stage's input and output peaks
// (-60..+6 dBFS). The "Drive", "Threshold" and "Output trim" controls and
// the bottom bar are controls (drawn after this painter).
//
// Page canvas, page space; the caller has set the page transform. The
// painter only reads: parameters through the control model, the peaks from
// the editor's telemetry copy. Where values land and the curve's points are
// separate functions so they can be checked without drawing.
#include <array>
#include <cstdint>

#include "tavro/pages/dynamics_page_painting.h"

namespace tavro::ui {

// Transfer graph coordinates (page space): x of a stage input level, y of a
// wet output level, both in dBFS (not clamped).
float clipGraphX(double inputDb) noexcept;
float clipGraphY(double outputDb) noexcept;
// x of a level on the peaks strip, clamped to -60..+6 dBFS (x 221..899).
float clipPeakStripX(double levelDb) noexcept;

// Where the threshold sits on the transfer graph: the driven input that
// reaches the threshold (x clamped to the graph) against the curve's output
// there. The window's hit test and the threshold box placement use it too.
PointF clipOperatingPointOf(const ControlModel& model);

inline constexpr std::size_t kClipCurvePoints = 132;

struct ClipTransfer {
    bool present = false;     // Clip Threshold, Clip Drive and Clip Shape exist
    bool configured = false;  // the curve could be set up for the threshold
    double thresholdDb = 0;   // t
    double gainDb = 0;        // G = input trim + drive
    double knee = 0;          // 0.375 rounded, 0 hard
    double kneeInDb = 0;      // t - G: the input level that reaches the threshold
    std::array<double, kClipCurvePoints> inputsDb{};  // ascending
    std::array<PointF, kClipCurvePoints> points{};    // on the graph
};
ClipTransfer clipTransfer(const DynamicsPageContext& context);

// The peaks strip's read-outs: NaN while the stage is bypassed or off.
struct ClipPeaks {
    bool inactive = false;
    float inputDb = kUnavailable;
    float outputDb = kUnavailable;
};
ClipPeaks clipPeaks(const DynamicsPageContext& context);

void paintClipPage(const Canvas& page, const DynamicsPageContext& context);

}  // namespace tavro::ui
