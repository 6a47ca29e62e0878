#pragma once
// The IN/OUT level meter column at the right edge of the frame: chain
// input and delivered output sample peaks on a -60..+6 dBFS scale, with
// their readouts. Draws on the frame canvas (y-scale 1) in window space and
// changes nothing; where levels land and what the readouts say are
// separate functions so they can be checked without drawing.
#include <memory>
#include <string>

#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// The scale spans -60..+6 dBFS between these two y values.
float outputMeterScaleTop() noexcept;
float outputMeterScaleBottom() noexcept;
// y of a level in dBFS on the scale (clamped to -60..+6; NaN maps to the bottom).
float outputMeterLevelY(float dbfs) noexcept;

// One side of the meter (0 IN: chain input peaks, 1 OUT: delivered peaks)
// as the telemetry copy gives it.
struct OutputMeterSide {
    int bars = 2;          // 1 for a mono layout, else 2
    float barWidth = 9;    // 20 for one bar, 9 for two
    float values[2]{};     // per bar; NaN when the layout is neither mono nor stereo
    float readout = 0;     // single channel, or the larger ignoring NaN; NaN unknown
};
OutputMeterSide outputMeterSide(const TelemetrySnapshot& telemetry, int side) noexcept;

// The readout under the meter: text ("+0.1", "0.0", "−∞", "—") and colour.
struct MeterReadout {
    std::u16string text;
    Argb colour = 0;
};
MeterReadout outputMeterReadout(float value);

// The column's still picture (background, well, scale, labels, the bars'
// empty wells) kept as device pixels: with audio running the bars move at
// every tick and the still picture under them costs more than they do.
// Used where the column covers whole device pixels of a raster canvas whose
// clip is whole pixels; rebuilt when the transform or the bars' layout
// changes.
struct OutputMeterStill {
    std::unique_ptr<vask::platform::Image> pixels;
    vask::platform::Matrix transform{};
    int bars[2]{};
    float yScale = 0;
    const FontCache* fonts = nullptr;
    int builds = 0;  // pictures made (tests)
};

// The column {1043, 62, 76, 573}. With `still`, its still picture is copied
// from there where it can be (the same pixels as drawn in place).
void paintOutputMeter(const Canvas& canvas, const TelemetrySnapshot& telemetry, OutputMeterStill* still = nullptr);

}  // namespace tavro::ui
