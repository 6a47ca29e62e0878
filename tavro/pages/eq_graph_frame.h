#pragma once
// Inside the EQ graph painter: what one paint derives once (the model over a
// copy of the page state, the flags, the mapping) and the painters of its
// parts, shared by eq_graph_painting.cpp, eq_graph_grid.cpp and
// eq_graph_overlays.cpp.
#include <cstdint>

#include "tavro/pages/eq_graph_painting.h"

namespace tavro::ui::eqgraph {

inline constexpr RectF kGraph = layout::eqGraph;

// Band slots the painters read.
namespace slot {
inline constexpr std::uint32_t kEnable = 0, kShape = 1, kRoute = 2, kFrequency = 3, kGain = 4, kQ = 5,
                               kDynamicEnable = 6, kDynamicRange = 8;
}

// Text families.
inline constexpr std::u16string_view kSegoe = u"Segoe UI";
inline constexpr std::u16string_view kSegoeSemibold = u"Segoe UI Semibold";
inline constexpr std::u16string_view kBahnschrift = u"Bahnschrift";

constexpr Argb withAlpha(Argb c, std::uint32_t a) noexcept { return (c & 0x00FFFFFFu) | (a << 24); }

// What the model asks of the window, answered from the paint context (the
// painter never writes: every other request is ignored).
class PaintEffects final : public EqPageEffects {
public:
    explicit PaintEffects(const EqGraphPaintContext& context) noexcept : context_(context) {}
    bool auditionRunning() const override { return context_.auditionedBand >= 0; }
    bool bandDragRunning() const override { return context_.bandDragRunning; }
    bool panRunning() const override { return context_.panRunning; }

private:
    const EqGraphPaintContext& context_;
};

struct Frame {
    const EqGraphPaintContext& context;
    const Canvas& canvas;
    const EqPageModel& eq;
    const EqPageState& state;
    const TelemetrySnapshot& telemetry;
    double range = 12.0;
    double nyquist = 0.0;  // 0: not known
    bool bypassed = false;
    bool linear = false;  // linear phase in effect
    bool mono = false;
    EqCurveMapping mapping;
    RectF inspector;  // the band inspector's place, empty when none

    // The same frame drawn on another canvas.
    Frame on(const Canvas& other) const {
        return Frame{context, other, eq, state, telemetry, range, nyquist, bypassed, linear, mono, mapping, inspector};
    }
    double x(double hz) const { return eq.xForFrequency(hz); }
    double yClamped(double db) const { return eq.yForGain(db); }
    bool nyquistKnown() const { return nyquist > 0.0; }
    // The band's handle, colour and greying as the marker and handles draw them.
    bool greyed(std::int32_t band) const;
    Argb colour(std::int32_t band) const;
};

// Grid layer painter (background, strips, axis, ruler keys, gain and dBFS scales, frame lines).
void paintGrid(const Frame& frame, const Canvas& layer);
// Overlays drawn at their steps of the graph.
void paintSpectrumTraces(const Frame& frame, EqGraphCaches& caches, const CurveRenderer& renderer);
bool spectrumShowsSomething(const Frame& frame);
void paintAuditionSpan(const Frame& frame);
void paintSpectralWindowGain(const Frame& frame);
void paintToolOverlay(const Frame& frame);
void paintDynamicRangeMarker(const Frame& frame);
void paintPianoRulerMarks(const Frame& frame);
void paintSpectrumStatus(const Frame& frame);

}  // namespace tavro::ui::eqgraph
