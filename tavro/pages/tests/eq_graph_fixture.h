#pragma once
// The EQ graph's tests: an EQ page whose fake Host models the EQ with the
// DSP's own response maths, and a rig that paints the graph on a page
// canvas set up as the editor's frame sets it up.
#include <cmath>
#include <span>

#include "platform/canvas.h"
#include "tavro/dsp/eq_response.h"
#include "tavro/pages/eq_curves.h"
#include "tavro/pages/eq_graph_painting.h"
#include "tavro/pages/tests/eq_model_fixture.h"

namespace tavro::ui::testing {

inline constexpr RectF kG = layout::eqGraph;
inline constexpr std::uint32_t kRouteSlot = 2;
inline constexpr double kRate = 48000.0;

inline tavro::params::ParameterValues valuesOf(FakeHost& host) {
    tavro::params::ParameterValues values{};
    for (std::size_t i = 0; i < tavro::params::kParameterCount; ++i) values[i] = host.parameterValue(tavro::params::idAt(i));
    return values;
}

// An EQ page whose Host models the EQ with the DSP's own response maths.
struct GraphFixture : EqFixture {
    EqResponseBuffer response;
    bool dirty = true;

    GraphFixture() {
        context.page = PageKind::Eq;
        telemetry.rate = kRate;
        telemetry.channels = 2;
        telemetry.phaseEffective = 0;
        host.stageCurve = [this](const double* f, float* out) {
            const auto values = valuesOf(host);
            return tavro::dsp::computeEqResponse(values, kRate, std::span<const double>(f, kEqResponsePoints),
                                                 std::span<float>(out, kEqResponsePoints),
                                                 std::span<float>(out + kEqResponsePoints, kEqResponsePoints), 2);
        };
    }
    void refresh() {
        EqPageModel m = model();
        refreshEqResponse(response, dirty, host, m, state, telemetry.rate);
    }
};

// Paints the EQ graph on a page canvas set up as the frame sets it up.
struct PaintRig : GraphFixture {
    EqGraphCaches caches;
    LayerBitmap grid;
    FontCache fonts;
    EqGraphPaintContext paintContext(bool fromPaint, std::uint64_t now = 50'000) {
        EqGraphPaintContext c;
        c.host = &host;
        c.telemetry = &telemetry;
        c.state = &context;
        c.eq = &state;
        c.nowMs = now;
        c.fromPaint = fromPaint;
        c.spectrum.showInput = c.spectrum.showOutput = false;
        return c;
    }
    void paint(vask::platform::Canvas& target, const EqGraphPaintContext& c) {
        refresh();
        caches.response = response;
        target.save();
        target.setAntialias(true);
        target.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
        target.scale(layout::pageScaleX, layout::pageScaleY);
        target.clipRect(layout::pageSpace);
        paintEqGraph(c, Canvas{&target, layout::pageScaleY, &fonts}, caches, grid);
        target.restore();
    }
};

}  // namespace tavro::ui::testing
