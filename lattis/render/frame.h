#pragma once
// What one history frame fixes at its start (scale, small-window flag, font
// sizes, palette, dark-surface flag, groove colour and width, peak marks)
// and the drawing helpers that the header, the plot views and the control
// rail share: the one text operation (`drawLabel`, which collects plot
// labels while the plot is drawn), buttons and grooves. Lives for one frame;
// shared by history_frame.cpp, plot_views.cpp and control_rail_view.cpp.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lattis/render/history_frame.h"

namespace vask::lattisrender {

// A text whose drawing is put off until the plot is finished.
struct PlotLabel {
    Rect rect{};
    std::string text;
    float size = 0;
    Colour colour = 0;
    bool bold = false;
    int align = 0;  // 0 left, 1 centre, 2 right
    bool mono = false;
};

// A role's RGB with another alpha byte.
constexpr Colour withAlpha(Colour colour, unsigned alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (static_cast<Colour>(alpha & 0xFFu) << 24);
}

class Frame {
public:
    static constexpr int labelCapacity = 48;

    Frame(Canvas& canvas, const Snapshot& snapshot, float requestedScale);

    Canvas& c;
    const Snapshot& s;
    float scale = 1.0f;
    bool small = false;
    float stripFont = 17, railFont = 16;
    appearance::Palette p;
    bool darkSurface = false;
    Colour groove = 0;
    float grooveWidth = 2;  // device pixels
    bool peakMarks = false;
    Colour peakInk = 0;
    WaterGeometries water{};
    PlotBase base = PlotBase::draw;  // the history view's base: drawn, alone, or kept
    // The meter cell drawn with its readings (the meters' bars and marks,
    // the actual cut's value), without them (its kept base), or its
    // readings alone.
    bool meterReadings = true, meterReadingsAlone = false;

    // The one text operation: collected (relocated, plated) while plot
    // labels are collected and fewer than 48 are held, else drawn at once.
    void drawLabel(Rect r, std::string_view text, float size, Colour colour, bool bold, int align, bool mono = false);
    void startLabels() noexcept;
    // Stops collecting and draws the collected labels with their plates.
    void drawLabels();
    int labelCount() const noexcept { return labelCount_; }

    // A header or strip button; a size of 0 picks 16 for labels under 4
    // characters, else 11.
    void drawButton(Rect r, std::string_view label, bool selected, bool enabled, float size, int id);
    // A separator `grooveWidth` device pixels wide, snapped to the pixel grid.
    void drawGroove(bool vertical, float position, float start, float length, bool strong);

private:
    std::array<PlotLabel, labelCapacity> labels_{};
    int labelCount_ = 0;
    bool collecting_ = false;
};

// The plot, drawn after the header, strip and grooves and before the control
// rail: the curve view or the history view, each from its background to its
// notices.
void drawPlot(Frame& f);
// After the plot labels: the band tabs or the curve nodes (curve view only).
void drawCurveHandles(Frame& f);
// The control rail: fill, grooves, controls, band cell, knobs and meters.
void drawControlRail(Frame& f);
// The meter cell's readings alone (the actual cut's value; the two meters'
// bars or a live material's well, the peak mark and "!"), as
// drawControlRail draws them.
void drawMeterReadings(Frame& f);

}  // namespace vask::lattisrender
