// The meter wells' animation, pinned where a closed form exists: levels to
// heights, the water's surface and its steps (jumps, drops, settling), the
// feeder's restarts, the steam field's source and colours, the lava tiles,
// ramp, state and surface colour, and the fallback level indicator.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/render/meter_material.h"
#include "lattis/render/meter_well.h"
#include "lattis/render/ocean_water.h"
#include "lattis/render/tick_water.h"
#include "platform/recording_canvas.h"

namespace {

namespace ocean = vask::ocean;
namespace lava = vask::lava_tile;
using vask::steamstudy::Field;

constexpr float kPi = std::numbers::pi_v<float>;

// A recording canvas with the editor's canvas over it.
struct WellRecorder {
    vask::platform::RecordingCanvas recording{{1120, 776}};
    vask::lattiseditor::CanvasResources resources;
    std::uint64_t fonts = 0;
    vask::lattiseditor::SharedGdiCanvas canvas{recording, resources, {1120, 776}, fonts};
    int count(const std::string& part) const {
        int n = 0;
        for (const std::string& line : recording.log()) n += line.find(part) != std::string::npos;
        return n;
    }
};

TEST(MeterLevels, DisplayLevelIsA72DecibelWindow) {
    struct Case {
        float peak, level;
    } cases[] = {{1.0f, 1.0f},  {std::pow(10.0f, -36.0f / 20), 0.5f}, {std::pow(10.0f, -18.0f / 20), 0.75f},
                 {std::pow(10.0f, -72.0f / 20), 0.0f}, {1e-6f, 0.0f}, {0.0f, 0.0f}, {-0.5f, 0.0f}, {2.0f, 1.0f},
                 {std::nanf(""), 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(ocean::displayLevel(c.peak), c.level, 1e-5f) << c.peak;
}

TEST(WaterSurface, FlatAtRestAndBoundedWhenSloshing) {
    ocean::State s;
    s.level = 0.5f;
    for (float v : ocean::surface(s)) EXPECT_FLOAT_EQ(v, 0.5f);
    // The first mode alone: 0.1 cos(2 pi u) around the level, unscaled.
    s.slosh = 0.1f;
    const auto wave = ocean::surface(s);
    EXPECT_NEAR(wave[0], 0.6f, 1e-6f);
    EXPECT_NEAR(wave[16], 0.4f, 1e-6f);
    EXPECT_NEAR(wave[8], 0.5f, 1e-6f);
    // Both modes at their limits: scaled to an amplitude of 0.12.
    s.slosh = 0.13f;
    s.tilt = 0.08f;
    float highest = 0;
    for (float v : ocean::surface(s)) highest = std::max(highest, std::fabs(v - 0.5f));
    EXPECT_NEAR(highest, 0.12f, 0.01f);
    // Full: the surface is the top, no wave above it; empty: the bottom.
    s.level = 1;
    for (float v : ocean::surface(s)) EXPECT_FLOAT_EQ(v, 0.0f);
    s.level = 0;
    for (float v : ocean::surface(s)) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(WaterSteps, JumpsThrowDropsSlowChangesOnlySloshAndLongStepsSettle) {
    constexpr float h = 1.0f / 120;
    ocean::State s;
    s.advance(0.2f, h, true);  // the first call only takes the level
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.previousLevel, 0.2f);
    EXPECT_EQ(s.sloshVelocity, 0.0f);

    // A jump of 0.3 in one step: f = 0.9, drops thrown from the surface.
    ocean::State jump = s;
    jump.advance(0.5f, h, true);
    EXPECT_NEAR(jump.foam, 0.9f * std::exp(-3.5f * h), 1e-6f);
    const float sv = 2.7f + (-7.0f * 2.7f) * h;
    EXPECT_NEAR(jump.sloshVelocity, sv, 1e-5f);
    EXPECT_NEAR(jump.slosh, sv * h, 1e-6f);
    for (int k = 0; k < 3; ++k) {
        const ocean::Drop& d = jump.drops[static_cast<std::size_t>(k)];
        const float vy = -0.55f - 0.15f * static_cast<float>(k) + 2.1f * h;
        EXPECT_NEAR(d.age, h, 1e-7f) << k;
        EXPECT_NEAR(d.vy, vy, 1e-6f) << k;
        EXPECT_NEAR(d.y, 0.5f + vy * h, 1e-6f) << k;
        EXPECT_NEAR(d.x, 0.23f + 0.26f * static_cast<float>(k) + 0.15f * static_cast<float>(k - 1) * h, 1e-6f) << k;
    }
    // The same jump to a nearly full well throws no drops.
    ocean::State full = s;
    full.advance(0.97f, h, true);
    for (const ocean::Drop& d : full.drops) EXPECT_EQ(d.age, 9.0f);

    // 0.02 in a step is slow: the velocity takes 4e, nothing flies.
    ocean::State slow = s;
    slow.advance(0.22f, h, true);
    EXPECT_NEAR(slow.sloshVelocity, 0.08f - 7.0f * 0.08f * h, 1e-6f);
    EXPECT_NEAR(slow.tiltVelocity, -0.02f + 8.0f * 0.02f * h, 1e-6f);
    EXPECT_EQ(slow.foam, 0.0f);
    for (const ocean::Drop& d : slow.drops) EXPECT_EQ(d.age, 9.0f);

    // A step above 0.25 s settles everything at once.
    jump.advance(0.6f, 0.3f, true);
    EXPECT_EQ(jump.slosh, 0.0f);
    EXPECT_EQ(jump.sloshVelocity, 0.0f);
    EXPECT_EQ(jump.foam, 0.0f);
    for (const ocean::Drop& d : jump.drops) EXPECT_EQ(d.age, 9.0f);
    EXPECT_EQ(jump.level, 0.6f);
}

vask::foundation::ScopeSnapshot risingScope(std::uint64_t first, std::uint32_t count, float peak) {
    vask::foundation::ScopeSnapshot s{};
    s.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& p = s.points[i];
        p.point = first + i;
        p.frames = (first + i) * 48;
        p.inputMin = -peak;
        p.inputMax = peak * 0.5f;
        p.outputMax = peak * 0.25f;
    }
    return s;
}

TEST(WaterFeeder, RestartsFromTheNewestPointAndRestsWhenStale) {
    ocean::TickWater w;
    w.observe(risingScope(1, 10, 0.5f), 48000, 1.0, false, false, 3);
    EXPECT_TRUE(w.observed);
    EXPECT_FALSE(w.resting);
    EXPECT_EQ(w.lastIndex, 10u);
    EXPECT_NEAR(w.smoothed, ocean::displayLevel(0.5f), 1e-6f);  // the input range, not the output's
    EXPECT_EQ(w.state.sloshVelocity, 0.0f);                     // a restart does not animate

    // 33 new points at 1 ms each: the level rises with 6 ms, 4 steps of 1/120 s.
    w.observe(risingScope(11, 33, 1.0f), 48000, 1.033, false, false, 3);
    EXPECT_EQ(w.lastIndex, 43u);
    const float start = ocean::displayLevel(0.5f);
    EXPECT_NEAR(w.smoothed, 1.0f - (1.0f - start) * std::exp(-33.0f / 6.0f), 1e-4f);
    EXPECT_NEAR(w.accumulator, 0.033 - 3.0 / 120.0, 1e-9);
    EXPECT_GT(w.state.sloshVelocity, 0.0f);

    // Points were missed: restart without animation.
    w.observe(risingScope(100, 5, 0.25f), 48000, 1.066, false, false, 3);
    EXPECT_EQ(w.lastIndex, 104u);
    EXPECT_EQ(w.state.sloshVelocity, 0.0f);
    // Stale data: the water settles and rests.
    w.observe(risingScope(105, 5, 0.25f), 48000, 1.1, false, true, 3);
    EXPECT_TRUE(w.resting);

    // The block meter: at most four steps per reading.
    ocean::TickWater b;
    b.observeBlock(0.5f, 512, 48000, 2.0, false, false);
    EXPECT_FALSE(b.resting);
    b.observeBlock(1.0f, 512 + 48000, 48000, 2.02, false, false);  // a second's counter, taken as 1/30 s
    EXPECT_NEAR(b.accumulator, 1.0 / 30 - 4.0 / 120, 1e-9);
    b.observeBlock(1.0f, 512 + 48000, 48000, 2.04, false, false);  // the same counter: nothing
    EXPECT_NEAR(b.lastTime, 2.02, 1e-12);
    b.observeBlock(1.0f, 100, 48000, 2.06, false, false);  // backwards: restart
    EXPECT_NEAR(b.smoothed, 1.0f, 1e-6f);
}

TEST(SteamField, SourceColoursAndOpacity) {
    // From an empty field one step holds only the source.
    Field f;
    f.level = 1;
    f.step();
    const float h = 1.0f / 60, impulse = 0;
    const float sway = 0.12f * std::sin(2.3f * h) + 0.06f * std::sin(5.1f * h);
    for (const int j : {3, 11, 12, 20}) {
        const float x = (static_cast<float>(j) + 0.5f) / 12 - 1, y = 0.5f / 12;
        const float sx = (x - sway) / 0.23f, sy = (y - 0.08f) / 0.11f;
        const float source = std::exp(-sx * sx - sy * sy) * h * (5 + 6 * impulse) * (0.2f * std::sin(5 * h) + 0.8f);
        EXPECT_NEAR(f.density(j, 71), source, 1e-6f) << j;
    }
    EXPECT_EQ(f.density(12, 0), 0.0f);

    // A uniform density: no slopes, t = 0.54.
    Field u;
    for (int r = 0; r < Field::rows; ++r)
        for (int j = 0; j < Field::columns; ++j) u.setDensity(j, r, 1.0f);
    u.colorize({{100, 50, 0}, {200, 250, 10}});
    const float alpha = 1 - std::exp(-1.8f);
    const float mix = 0.18f * 0.54f + 0.3f;
    const auto channel = [&](float a, float b) { return static_cast<std::uint32_t>(((1 - mix) * a + mix * b) * alpha); };
    const std::uint32_t expected = (static_cast<std::uint32_t>(alpha * 255) << 24) | (channel(100, 200) << 16) |
                                   (channel(50, 250) << 8) | channel(0, 10);
    EXPECT_EQ(u.pixel(5, 30), expected);

    // Opacity 1 leaves the pixels; 0.5 scales all four bytes by 128/255.
    vask::steamtrial::Presentation a, b;
    a.level = b.level = 0.8f;
    vask::steamtrial::Appearance opaque, half;
    half.opacity = 0.5f;
    for (double t : {1.0, 1.016, 1.033, 1.05}) {
        a.tick(t, opaque);
        b.tick(t, half);
    }
    int lit = 0;
    for (int i = 0; i < Field::cells; ++i) {
        const std::uint32_t pa = a.field.pixels()[i], pb = b.field.pixels()[i];
        lit += pa != 0;
        for (int shift = 0; shift < 32; shift += 8)
            ASSERT_EQ((pb >> shift) & 0xFFu, (128u * ((pa >> shift) & 0xFFu) + 127u) / 255u) << i;
    }
    EXPECT_GT(lit, 0);
    // A tick 150 ms later restarts the smoke instead of jumping.
    a.tick(1.2, opaque);
    EXPECT_FALSE(a.running);
    EXPECT_EQ(a.field.time, 0.0);
    // A level of 0 returns it to idle.
    a.tick(1.21, opaque);
    a.level = 0;
    a.tick(1.22, opaque);
    EXPECT_FALSE(a.running);
}

TEST(LavaTiles, TilesRampStateAndSurfaceColour) {
    const lava::Tiles& tiles = vask::lava_trial::tiles();
    // One tile value by its formula: layer 1, frame 5, row 30, column 7.
    {
        const float c = 2 * kPi * 5 / 24, v = 30.5f / 67, u = 7.5f / 22;
        const float p = u - 0.52f, q = 1.6f * (v - 0.62f);
        const float gx = (p - 0.17f * std::sin(6.4f * v + c)) / 0.48f;
        const float value = 0.36f * std::exp(-gx * gx) + 0.18f +
                            0.22f * std::sin(0.8f * std::sin(std::atan2(q, p) + c) + 5 * std::hypot(p, q) - c) +
                            0.16f * std::sin(12 * v - 4 * u - 2 * c);
        EXPECT_EQ(tiles.at(1, 5, 30, 7), static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255));
    }
    // The ramp: dark at 0, middle at 133, bright at 255, blends between.
    const lava::Tone tone;
    const auto ramp = lava::ramp(tone);
    EXPECT_EQ(ramp[0], 0xFF651E21u);
    EXPECT_EQ(ramp[133], 0xFFC82E19u);
    EXPECT_EQ(ramp[255], 0xFFFFBF64u);
    const auto channel = [](std::uint32_t a, std::uint32_t b, int w, int shift) {
        return (((a >> shift) & 0xFFu) * static_cast<std::uint32_t>(255 - w) + ((b >> shift) & 0xFFu) * static_cast<std::uint32_t>(w) + 127) / 255;
    };
    const int w = 255 * 66 / 133;
    EXPECT_EQ(ramp[66], 0xFF000000u | channel(0x651E21, 0xC82E19, w, 16) << 16 | channel(0x651E21, 0xC82E19, w, 8) << 8 |
                            channel(0x651E21, 0xC82E19, w, 0));

    // One tick from rest towards a full level, 46 ms.
    lava::State s;
    s.tick(1.0f, 0.046f);
    const float fast = 1 - std::exp(-1.0f);
    EXPECT_NEAR(s.fast, fast, 1e-6f);
    EXPECT_NEAR(s.slow, (1 - std::exp(-0.046f / 0.28f)) * fast, 1e-6f);
    EXPECT_EQ(s.impulse, 1.0f);
    EXPECT_NEAR(s.phase, 0.42f * 0.046f, 1e-7f);
    EXPECT_NEAR(s.chips[0].x, 0.25f + (1 - std::exp(-0.046f / 0.33f)) * (0.27f + 0.105f * std::sin(0.87f * 0.046f) - 0.25f),
                1e-6f);
    lava::State unchanged = s;
    unchanged.tick(0.5f, 0);  // no time: nothing
    EXPECT_EQ(unchanged.fast, s.fast);

    // A fast level of 0.006 or less paints only the background.
    lava::PainterState painter;
    painter.setTone(tone);
    lava::State low;
    low.fast = 0.006f;
    painter.updateDib(low, tiles);
    for (std::uint32_t px : painter.pixels) ASSERT_EQ(px, 0xFF120C11u);
    // Well below the surface: the ramp entry of the blended tiles.
    lava::State mid;
    mid.fast = mid.slow = 0.5f;
    painter.updateDib(mid, tiles);
    const int f = 128, t = (tiles.at(0, 0, 60, 3) * (256 - f) + f * tiles.at(1, 0, 60, 3)) >> 8;
    EXPECT_EQ(painter.pixels[60 * lava::columns + 3], ramp[static_cast<std::size_t>(t)]);
    EXPECT_EQ(painter.pixels[2 * lava::columns + 3], 0xFF120C11u);  // above the surface
}

TEST(MaterialWells, LevelLineWarningAndClip) {
    struct Case {
        const char* what;
        float level;
        float scale;
        int lines;     // level line bars
        int clipBars;  // exclamation parts
        int warning;   // warning marks (marks on)
    } cases[] = {
        {"quiet", 0.1f, 1, 2, 0, 0},
        {"-3 dBFS: warning only", 0.7079458f, 1, 2, 0, 1},
        {"above 1: warning and clip", 1.1f, 1, 2, 3, 1},
        {"narrower than 4 device pixels", 0.5f, 0.15f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        WellRecorder r;
        vask::lattisrender::renderSteamIndicators(r.canvas, 1, c.level, c.scale, true, 0xFF00A88B, 0xFFF4EFE6);
        EXPECT_EQ(r.count("#FFF9FCFF") + r.count("#FF090C10"), 2 * (c.lines / 2) + c.clipBars) << c.what;
        EXPECT_EQ(r.count("drawLine"), c.warning) << c.what;
    }
    // The level line sits at the fraction's height: 0.5 in a 66.2 well from 680.
    WellRecorder r;
    ASSERT_TRUE(vask::meterwitness::draw(r.canvas, {954.5f, 680, 22, 66.2f}, 0.5f, false, 1));
    EXPECT_EQ(r.count("fillRect 954.5 711.1 22 4"), 1) << r.recording.log().front();
}

TEST(MaterialWells, SelectingResetsAndThePreviewRestoresBothSlots) {
    std::array<vask::materialtrial::Slot, 2> slots;
    vask::materialtrial::PreviewSession preview;
    preview.begin(slots);
    ASSERT_TRUE(slots[0].select(vask::materialtrial::steam));
    ASSERT_TRUE(slots[1].select(vask::materialtrial::lava));
    slots[1].lavaPresentation->level = 0.5f;
    slots[1].tick(3.0);
    EXPECT_TRUE(slots[1].lavaPresentation->running);
    slots[1].live = true;
    preview.cancel(slots);
    EXPECT_FALSE(preview.open);
    EXPECT_EQ(slots[0].choice, vask::materialtrial::off);
    EXPECT_EQ(slots[1].choice, vask::materialtrial::off);
    EXPECT_FALSE(slots[1].live);
    EXPECT_FALSE(slots[1].lavaPresentation->running);  // kept, at rest
    EXPECT_EQ(vask::materialtrial::PreviewSession::hit(600, 120), 0);
    EXPECT_EQ(vask::materialtrial::PreviewSession::hit(700, 120), 1);
    EXPECT_EQ(vask::materialtrial::PreviewSession::hit(400, 120), 2);
    EXPECT_EQ(vask::materialtrial::PreviewSession::hit(400, 200), -1);
}

}  // namespace
