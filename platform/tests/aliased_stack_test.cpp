// A stack of whole-pixel drawings composited at once (aliased::Stack through
// RasterCanvas::drawAliasedThrough) against the same drawings made one by
// one: every pixel equal, over a base of one common column with a few
// columns apart (a plot's background and grid lines), at the scales and
// clips the history view draws with, frame after frame (its kept columns
// reused and dropped with the base), and where something else draws in
// between.
#include "platform/aliased_stack.h"
#include "platform/column_curves.h"
#include "platform/raster_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace vask::platform {
namespace aliased_stack {

// One wave as a history view draws it: boxes side by side and step outlines
// through their tops and bottoms.
struct Wave {
    std::vector<RectF> boxes;
    std::vector<PointF> upper, lower;
};

Wave wave(std::mt19937& random, float x0, float span, int bins, float centre, float reach) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Wave w;
    float left = x0;
    for (int i = 0; i < bins; ++i) {
        const float right = left + span / static_cast<float>(bins) * (0.5f + unit(random));
        const float top = centre - reach * unit(random), bottom = centre + reach * unit(random) + 0.5f;
        if (bottom > top) w.boxes.push_back({left, top, right - left, bottom - top});
        w.upper.push_back({left, top});
        w.upper.push_back({right, top});
        w.lower.push_back({left, bottom});
        w.lower.push_back({right, bottom});
        left = right;
    }
    return w;
}

// A plot's background: each row one colour (a vertical gradient in steps
// of a few alike rows, with some translucent rows), a few columns of other
// pixels (grid lines) and a border of pixels of every kind.
Image plotBase(int width, int height, std::uint32_t seed, std::vector<int>& gridColumns) {
    Image image = Image::create(width, height);
    std::mt19937 random(seed);
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint32_t a = y % 9 == 0 ? 0x80u : 0xFFu;
        const auto c = [&](std::uint32_t v) { return v * a / 255; };
        rows[static_cast<std::size_t>(y)] = a << 24 | c(200 - y / 4) << 16 | c(190 + y / 4 % 40) << 8 | c(170);
    }
    gridColumns = {37, 38, 90, 151, 152, 153, 260};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = rows[static_cast<std::size_t>(y)];
            if (std::find(gridColumns.begin(), gridColumns.end(), x) != gridColumns.end()) p = 0xFF404040u + static_cast<std::uint32_t>(x);
            if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) p = 0xFF000000u | static_cast<std::uint32_t>(random() & 0xFFFFFFu);
            image.view().row(y)[x] = p;
        }
    return image;
}

int differing(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            n += a.view().at(x, y) != b.view().at(x, y);
        }
    return n;
}

struct Frame {
    std::vector<Wave> waves;
    std::vector<RectF> ranges;
    std::vector<PointF> trace;
};

Frame frame(std::uint32_t seed, int bins) {
    std::mt19937 random(seed);
    Frame f;
    f.waves.push_back(wave(random, 4, 300, bins, 110, 60));
    f.waves.push_back(wave(random, 4, 300, bins, 120, 90));
    f.waves.push_back(wave(random, 4, 300, bins, 100, 40));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < bins; ++i) {
        const float x = 4 + 300.0f * static_cast<float>(i + 1) / static_cast<float>(bins);
        const float top = 20 + 30 * unit(random);
        if (unit(random) < 0.7f) f.ranges.push_back({x - 0.5f, top, 1, 40 * unit(random)});
        f.trace.push_back({x, top});
    }
    return f;
}

const Argb kColours[] = {0x504D7A9Fu, 0xA0C0392Bu, 0xC02E6B3Cu};

// The frame's drawings as the history view makes them; `between` runs
// after the second wave (something else drawing in the middle).
void paint(RasterCanvas& canvas, const Frame& f, float scale, const std::function<void(Canvas&)>& clip,
           const std::function<void(Canvas&)>& between) {
    canvas.save();
    canvas.scale(scale, scale);
    if (clip) clip(canvas);
    canvas.setAntialias(false);
    for (std::size_t k = 0; k < f.waves.size(); ++k) {
        const Wave& w = f.waves[k];
        const Argb colour = kColours[k];
        const Argb fill = (colour & 0x00FFFFFFu) | (((colour >> 24) / 3) << 24);
        EXPECT_TRUE(canvas.fillBoxesAliased(w.boxes, fill));
        const float width = std::max(0.65f, 1.0f / scale);
        EXPECT_TRUE(canvas.strokeRectilinearAliased(w.upper, colour, width));
        EXPECT_TRUE(canvas.strokeRectilinearAliased(w.lower, colour, width));
        if (k == 1 && between) between(canvas);
    }
    EXPECT_TRUE(canvas.fillBoxesAliased(f.ranges, 0x41E07020u));
    canvas.setAntialias(true);
    Path trace;
    trace.addLines(f.trace);
    canvas.strokeColumnCurve(trace, Pen(0xFFE07020u, 2));
    canvas.restore();
}

struct Scene {
    float scale;
    std::function<void(Canvas&)> clip;
};

// Written with AVX2 row by row (each pixel gathered from its set's kept
// column) where the processor has it, else column by column, transposed
// four at a time: both give these pixels.
class AliasedStackKernels : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { columns::allowWideKernelsForTesting(GetParam()); }
    void TearDown() override { columns::allowWideKernelsForTesting(true); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, AliasedStackKernels, ::testing::Values(true, false));

TEST_P(AliasedStackKernels, DrawingsCompositedAtOnceEqualThemDrawnOneByOne) {
    const Scene scenes[] = {
        {1.0f, [](Canvas& c) { c.clipRect({4, 4, 462, 322}); }},
        {1.5f, [](Canvas& c) { c.clipRect({4, 4, 300, 200}); }},
        {1.0f, [](Canvas& c) { c.clipRect({10, 20, 250, 180}); }},
        // The columns of a moved picture drawn again (at scale 1: world units are device pixels).
        {1.0f,
         [](Canvas& c) {
             Path columns;
             columns.setFillRule(FillRule::Winding);
             for (int k = 0; k < 9; ++k)
                 columns.addRect({static_cast<float>(6 + 41 * k), 8, static_cast<float>(1 + (k * 7) % 19), 250});
             c.clipPath(columns);
         }},
        {0.75f, [](Canvas& c) { c.clipRect({8, 8, 400, 400}); }},
    };
    std::vector<int> grid;
    const Image base = plotBase(470, 330, 5, grid);
    aliased::Stack stack;
    std::uint64_t generation = 1;
    int number = 0;
    for (const Scene& scene : scenes) {
        // The common column's rows: those the whole scene's plot covers.
        for (int round = 0; round < 3; ++round, ++number) {
            const Frame f = frame(static_cast<std::uint32_t>(40 + number), 140 + 37 * round);
            SCOPED_TRACE(::testing::Message() << "scale " << scene.scale << " round " << round);
            Image one = copyImage(base.view());
            {
                RasterCanvas canvas(one);
                paint(canvas, f, scene.scale, scene.clip, {});
            }
            Image all = copyImage(base.view());
            {
                aliased::Stack::Base under{base.view(), {0, 0}, 4, 326, 100, {}, generation};
                under.alike.assign(470, 0);
                for (int x = 4; x < 466; ++x)
                    under.alike[static_cast<std::size_t>(x)] = std::find(grid.begin(), grid.end(), x) == grid.end();
                stack.begin(std::move(under));
                RasterCanvas canvas(all);
                canvas.drawAliasedThrough(stack);
                paint(canvas, f, scene.scale, scene.clip, {});
            }
            EXPECT_EQ(differing(one, all), 0);
            EXPECT_GT(differing(one, base), 5000);
        }
        EXPECT_GT(stack.keptColumns(), 3u);
        ++generation;  // a new base: its columns made again
    }
}

// Something else drawn among the whole-pixel drawings: what the stack kept
// is composited first, the rest drawn by the canvas itself.
TEST(AliasedStack, AnotherDrawingInBetweenCompositesWhatIsKeptFirst) {
    std::vector<int> grid;
    const Image base = plotBase(470, 330, 9, grid);
    aliased::Stack stack;
    const Frame f = frame(3, 200);
    const auto between = [](Canvas& c) {
        c.setAntialias(true);
        c.fillRect({50, 60, 120, 40}, 0x60203040u);
        c.setAntialias(false);
    };
    Image one = copyImage(base.view());
    {
        RasterCanvas canvas(one);
        paint(canvas, f, 1.0f, {}, between);
    }
    Image all = copyImage(base.view());
    {
        aliased::Stack::Base under{base.view(), {0, 0}, 4, 326, 100, {}, 1};
        under.alike.assign(470, 1);
        for (const int x : grid) under.alike[static_cast<std::size_t>(x)] = 0;
        stack.begin(std::move(under));
        RasterCanvas canvas(all);
        canvas.drawAliasedThrough(stack);
        paint(canvas, f, 1.0f, {}, between);
    }
    EXPECT_EQ(differing(one, all), 0);
}

// Drawings with nothing to draw (no points, one point, no boxes), without a
// clip and with one, are taken and leave nothing to composite.
TEST(AliasedStack, NothingToDrawIsTakenAndLeavesNothingPending) {
    const Image base = Image::create(64, 48);
    const std::vector<PointF> none, one{{10, 10}};
    const std::vector<RectF> noBoxes;
    const std::vector<IRect> noClip, clip{{0, 0, 64, 48}};
    for (const auto& clips : {noClip, clip}) {
        aliased::Stack stack;
        stack.begin({base.view(), {0, 0}, 0, 48, 0, std::vector<char>(64, 1), 1});
        const aliased::Placement at;
        EXPECT_EQ(stack.stroke(at, clips, {64, 48}, none, 1, 0x80FF0000u), aliased::Stack::Take::kept);
        EXPECT_EQ(stack.stroke(at, clips, {64, 48}, one, 1, 0x80FF0000u), aliased::Stack::Take::kept);
        EXPECT_EQ(stack.fill(at, clips, {64, 48}, noBoxes, 0x80FF0000u), aliased::Stack::Take::kept);
        EXPECT_FALSE(stack.pending());
    }
}

}  // namespace aliased_stack
}  // namespace vask::platform
