#include "platform/column_curves.h"
#include "platform/image_codec.h"
#include "platform/raster_canvas.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

namespace {

using namespace vask::platform;

// Roughly what one editor frame draws: a gradient background, panels,
// dials with arcs and ticks, grid lines, a curve and labels.
void drawFrame(Canvas& c, int frame) {
    const RectF all{0, 0, 1120, 776};
    c.fillRect(all, Brush::vertical(all, 0xFF302E33, 0xFF1E1C21));
    for (int i = 0; i < 40; ++i) {
        const RectF panel{static_cast<float>(20 + (i % 8) * 135), static_cast<float>(140 + (i / 8) * 120), 120, 100};
        c.fillRoundRect(panel, 6, Brush::vertical(panel, 0xFF3C393F, 0xFF333136));
        c.drawRoundRect(panel, 6, Pen(0xFF17151A, 1));
    }
    for (int i = 0; i < 16; ++i) {
        const RectF dial{static_cast<float>(40 + i * 66), 40, 50, 50};
        c.drawArc(dial, 135, 270, Pen(0xFF1A181D, 4, LineCap::Round));
        c.drawArc(dial, 135, static_cast<float>((frame * 7 + i * 17) % 270), Pen(0xFFFFA18B, 3, LineCap::Round));
        for (int t = 0; t < 11; ++t) c.drawLine(dial.x, dial.y + t, dial.x + 4, dial.y + t, Pen(0xFF7A747D, 1));
    }
    for (int i = 0; i < 60; ++i) c.drawLine(0, 140.5f + i * 10, 1120, 140.5f + i * 10, Pen(0xFF2B2C2C, 1));
    std::vector<PointF> curve;
    for (int x = 0; x <= 1120; x += 4) curve.push_back({static_cast<float>(x), 400 + 80 * std::sin((x + frame) * 0.01f)});
    c.drawPolyline(curve, Pen(0xFFEDAA70, 2));
    const Font label("Segoe UI", 13);
    for (int i = 0; i < 40; ++i)
        c.drawText("Label " + std::to_string(i), {static_cast<float>(20 + (i % 8) * 135), static_cast<float>(240 + (i / 8) * 120), 120, 18},
                   label, 0xFFF6F2F0, TextFormat::aligned(HAlign::Centre));
}

void BM_EditorFrame(benchmark::State& state) {
    Image image = Image::create(1120, 776);
    RasterCanvas canvas(image);
    int frame = 0;
    for (auto _ : state) {
        drawFrame(canvas, frame++);
        canvas.flush();
        benchmark::DoNotOptimize(image.pixels());
    }
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMillisecond);

void BM_Text(benchmark::State& state) {
    Image image = Image::create(400, 40);
    RasterCanvas canvas(image);
    const Font font("Bahnschrift", 15);
    int i = 0;
    for (auto _ : state) canvas.drawText("-12.4 dB " + std::to_string(i++ % 100), {0, 0, 400, 40}, font, 0xFFFFFFFF);
}
BENCHMARK(BM_Text)->Unit(benchmark::kMicrosecond);

void BM_DecodePng1024(benchmark::State& state) {
    Image source = Image::create(1024, 1024);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) source.setPixel(x, y, premultiply(argb(255, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 128)));
    const std::vector<std::uint8_t> png = encodePng(source.view());
    for (auto _ : state) benchmark::DoNotOptimize(decodeImage(png, DecodeRules::untrustedPhoto()));
}
BENCHMARK(BM_DecodePng1024)->Unit(benchmark::kMillisecond);

// A kept layer composited 1:1 over an opaque frame (RasterCanvas's own
// blend, not Cairo's): 1118 x 350 pixels, a translucent band in the middle
// third of its rows, the rest transparent. Arg: 0 the SSE2 rows, 1 the AVX2
// rows where the processor has them.
void BM_LayerOver(benchmark::State& state) {
    Image frame = Image::create(1118, 350), layer = Image::create(1118, 350);
    frame.fill(premultiply(0xFF1C1C1D));
    layer.fill(0);
    for (int y = 117; y < 233; ++y)
        for (int x = 0; x < 1118; ++x)
            layer.setPixel(x, y, premultiply(argb(static_cast<std::uint8_t>(40 + (x + y) % 160), 0x55, 0xD6, 0xA0)));
    RasterCanvas c(frame);
    columns::allowWideKernelsForTesting(state.range(0) != 0);
    ImageDrawOptions nearest;
    nearest.interpolation = Interpolation::Nearest;
    for (auto _ : state) {
        c.drawImage(layer.view(), {0, 0, 1118, 350}, {0, 0, 1118, 350}, nearest);
        benchmark::DoNotOptimize(frame.pixels());
    }
    columns::allowWideKernelsForTesting(true);
}
BENCHMARK(BM_LayerOver)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// An analyzer-like trace across 1118 x 350 units: a smooth low end, then a
// noisy top end with a point every 4 units, as monotone cubic pieces (or
// smooth all along). BM_TraceFill / BM_TraceLine arguments: the rasterizer
// (0 column by column: fillBelowCurve, strokeColumnCurve; 1 the path
// rasterizer: fillPath of the closed figure, drawPath), the scale in tenths
// (15: 1677 x 525 pixels, 10: 1118 x 350), the trace (0 noisy, 1 smooth).
Path trace(bool smooth) {
    Path path;
    path.startFigure();
    float px = 0, py = 200;
    path.moveTo(px, py);
    unsigned seed = 12345;
    for (float x = 4; x <= 1118; x += 4) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = x > 400 && !smooth ? static_cast<float>((seed >> 16) % 40) - 20.0f : 0.0f;
        const float y = 200 + 60 * std::sin(x / 90.0f) + noise;
        const float h = x - px;
        path.bezierTo(px + h / 3, py, x - h / 3, y, x, y);
        px = x;
        py = y;
    }
    return path;
}

struct TraceSetup {
    Image image;
    float scale;
    explicit TraceSetup(const benchmark::State& state)
        : image(Image::create(static_cast<int>(std::lround(1118 * state.range(1) / 10.0)),
                              static_cast<int>(std::lround(350 * state.range(1) / 10.0)))),
          scale(static_cast<float>(state.range(1)) / 10.0f) {
        image.fill(premultiply(0xFF1C1C1D));
    }
    void prepare(RasterCanvas& c) const {
        c.scale(scale, scale);
        c.clipRect({0, 0, 1118, 350});
    }
};

void traceArgs(benchmark::internal::Benchmark* b) {
    b->Args({0, 15, 0})->Args({1, 15, 0})->Args({0, 10, 0})->Args({0, 10, 1})->Args({0, 15, 1});
}

void BM_TraceFill(benchmark::State& state) {
    TraceSetup setup(state);
    RasterCanvas c(setup.image);
    setup.prepare(c);
    const Path curve = trace(state.range(2) != 0);
    const Brush brush = Brush::vertical({0, 0, 1118, 350}, 0x2855D6A0, 0x0655D6A0, GradientWrap::Clamp);
    for (auto _ : state) {
        if (state.range(0)) c.Canvas::fillBelowCurve(curve, 350, brush);
        else c.fillBelowCurve(curve, 350, brush);
        c.flush();
    }
}
BENCHMARK(BM_TraceFill)->Apply(traceArgs)->Unit(benchmark::kMicrosecond);

void BM_TraceLine(benchmark::State& state) {
    TraceSetup setup(state);
    RasterCanvas c(setup.image);
    setup.prepare(c);
    const Path curve = trace(state.range(2) != 0);
    Pen pen(0xDC55D6A0, 1.6f);
    pen.join = LineJoin::Round;
    for (auto _ : state) {
        if (state.range(0)) c.drawPath(curve, pen);
        else c.strokeColumnCurve(curve, pen);
        c.flush();
    }
}
BENCHMARK(BM_TraceLine)->Apply(traceArgs)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
