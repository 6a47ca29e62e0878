#pragma once
// The control painter's tests and screenshots: a fake Host with every
// parameter at its default, the editor's telemetry copy and control state,
// a paint context over them, and ways to paint one control into a log of
// drawing calls or into pixels.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vst_strings.h"

#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/pages/control_painting.h"

namespace tavro::ui::testing {

struct PaintFixture {
    PaintFixture() {
        telemetry.phaseEffective = 0;
        context.host = &host;
        context.telemetry = &telemetry;
        context.state = &state;
    }

    FakeHost host;
    TelemetrySnapshot telemetry;
    ControlState state;
    ControlPaintContext context;

    ControlModel model() { return ControlModel(host, telemetry, state); }

    // A page painter's context over this fixture's host, telemetry and control state.
    template <class PageContext>
    PageContext pageContextOver() {
        PageContext c;
        c.host = &host;
        c.telemetry = &telemetry;
        c.state = &state;
        return c;
    }

    // The drawing calls of one control; page-space controls on a page canvas.
    std::vector<std::string> record(const Control& c, std::int32_t index = 0) {
        vask::platform::RecordingCanvas rec;
        Canvas canvas{&rec, c.pageSpace ? layout::pageScaleY : 1.0f, nullptr};
        paintControl(context, canvas, c, index);
        return rec.log();
    }

    // One control painted 1:1 in its own space on `background` (no page stretch).
    vask::platform::Image raster(const Control& c, std::int32_t index = 0, Argb background = palette::pageBottom) {
        vask::platform::Image image = vask::platform::Image::create(1120, 680);
        image.fill(background);
        vask::platform::RasterCanvas raster(image);
        Canvas canvas{&raster, 1.0f, nullptr};
        paintControl(context, canvas, c, index);
        raster.flush();
        return image;
    }
};

// The drawing calls of a page painter on a canvas of vertical scale `yScale`
// (a page canvas: the page's vertical stretch).
template <class PageContext>
std::vector<std::string> recordPagePainter(void (*painter)(const Canvas&, const PageContext&), const PageContext& context,
                                           float yScale = layout::pageScaleY) {
    vask::platform::RecordingCanvas rec;
    painter(Canvas{&rec, yScale, nullptr}, context);
    return rec.log();
}

inline Control makeControl(RectF bounds, ControlKind kind, std::u16string_view label, std::uint32_t parameter = 0,
                           std::int32_t argument = 0, std::uint32_t style = 0, bool pageSpace = false) {
    Control c;
    c.bounds = bounds;
    c.kind = kind;
    c.label = label;
    c.parameterId = parameter;
    c.argument = argument;
    c.style = style;
    c.pageSpace = pageSpace;
    return c;
}

// Log lines containing every one of the fragments.
inline std::vector<std::string> linesWith(const std::vector<std::string>& log,
                                          std::initializer_list<std::string_view> fragments) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        bool all = true;
        for (std::string_view f : fragments) all = all && line.find(f) != std::string::npos;
        if (all) out.push_back(line);
    }
    return out;
}

inline bool hasLine(const std::vector<std::string>& log, std::initializer_list<std::string_view> fragments) {
    return !linesWith(log, fragments).empty();
}

// A number as the recording canvas prints it (a float's %g).
inline std::string logNumber(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(static_cast<float>(v)));
    return b;
}

// A colour as the recording canvas prints it (#AARRGGBB).
inline std::string logColour(Argb c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%08X", static_cast<unsigned>(c));
    return b;
}

// The start of the drawing call that draws `text` (UTF-8, quoted).
inline std::string logTextCall(std::u16string_view text) { return "drawText \"" + vask::core::toUtf8(text) + "\""; }

}  // namespace tavro::ui::testing
