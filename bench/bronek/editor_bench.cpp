// BRONEK's editor at 1x and 1.5x: a whole frame, and the repaint of a
// meter change as the window paints it with audio running (the frame run
// through a DigestCanvas, compared call by call with the frame shown, and
// rasterized through a piece only where it differs, as DiffPainter does).
#include <benchmark/benchmark.h>

#include <vector>

#include "bronek/editor/renderer.h"
#include "platform/diff_painter.h"
#include "platform/digest_canvas.h"
#include "platform/raster_canvas.h"

namespace {

using namespace vask::bronek060::editor;
namespace vp = vask::platform;

// Input, output, gain reduction, cutoff and Ambience readings, all moving.
PaintState metersAt(float scale) {
    PaintState s = PaintState::initial();
    s.metersValid = true;
    s.meters = {0.5f * scale, 0.45f * scale, 0.3f * scale, 0.6f * scale, 0.2f * scale};
    return s;
}

void BronekEditorWholeFrame(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0)), h = family::heightFor(w);
    Renderer renderer;
    if (!renderer.load()) {
        st.SkipWithError("wordmark");
        return;
    }
    vp::Image image = vp::Image::create(w, h);
    const PaintState state = metersAt(1);
    for (auto _ : st) {
        vp::RasterCanvas canvas(image);
        renderer.paint(canvas, w, h, state);
        canvas.flush();
    }
}

void BronekEditorMeterRepaint(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0)), h = family::heightFor(w);
    Renderer renderer;
    if (!renderer.load()) {
        st.SkipWithError("wordmark");
        return;
    }
    const vp::ISize size{w, h};
    const vp::IRect client{0, 0, w, h};
    vp::Image image = vp::Image::create(w, h), piece;
    const PaintState states[2] = {metersAt(1), metersAt(0.85f)};
    const auto digest = [&](const PaintState& s) {
        vp::DigestCanvas d(size);
        renderer.paint(d, w, h, s);
        return d.calls();
    };
    std::vector<vp::DigestCanvas::Call> shown = digest(states[0]);
    {
        vp::RasterCanvas canvas(image);
        renderer.paint(canvas, w, h, states[0]);
    }
    long long drawn = 0, frames = 0;
    for (auto _ : st) {
        const PaintState& state = states[++frames & 1];
        std::vector<vp::DigestCanvas::Call> calls = digest(state);
        std::vector<vp::IRect> parts = vp::DigestCanvas::changedAreas(shown, calls);
        for (vp::IRect& p : parts) p = vp::intersect(p, client);
        std::erase_if(parts, [](const vp::IRect& p) { return p.empty(); });
        parts = vp::DigestCanvas::mergeAreas(std::move(parts), 6);
        for (const vp::IRect& p : parts) drawn += static_cast<long long>(p.width) * p.height;
        vp::RasterCanvas target(image);
        vp::drawThroughPiece(target, parts, size, piece, [&](vp::Canvas& c, const vp::IRect& clip) {
            c.save();
            c.resetTransform();
            c.clipRect({static_cast<float>(clip.x), static_cast<float>(clip.y), static_cast<float>(clip.width),
                        static_cast<float>(clip.height)});
            renderer.paint(c, w, h, state);
            c.restore();
        });
        target.flush();
        shown = std::move(calls);
    }
    // The share of the window's pixels a repaint draws.
    st.counters["drawn %"] = frames ? 100.0 * static_cast<double>(drawn) / static_cast<double>(frames) / (w * h) : 0.0;
}

}  // namespace

BENCHMARK(BronekEditorWholeFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BronekEditorMeterRepaint)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
