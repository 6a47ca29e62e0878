// Which parts of the frame two snapshots draw apart: a table of changes
// with the parts frameChange names, each checked against the renderer
// itself (both frames drawn whole; every differing pixel lies inside the
// parts named, and none differs when no part is named).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "foundation/lab_scope.h"
#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/render/frame_regions.h"
#include "lattis/render/history_frame.h"
#include "platform/raster_canvas.h"

namespace {

using namespace vask::lattisrender;
using vask::platform::IRect;
using vask::platform::Image;

// A SYNC frame with a curve, a knob, the rail, a moving scope, a sync wave
// being captured, a history and a kick wave.
// The processor's answer for a 2 s history after `frames` of silence at
// 48 kHz (the scope's bins on their grid), `loud` making one bin 20 ms
// before the newest louder.
void scopeHistory(Snapshot& s, std::uint64_t frames, bool loud = false) {
    auto scope = std::make_unique<vask::foundation::LabScope>();
    scope->setDecimationForRate(48000.0);
    for (std::uint64_t k = 0; k < frames; ++k) {
        const float v = loud && frames - k > 960 && frames - k <= 1008 ? 0.5f : 0.0f;
        scope->push(v, -v, v, v, -v, v, -v, 1.0f);
    }
    ASSERT_TRUE(scope->copySpan(s.history, 48000.0, 2000));
    s.curveVisible = false, s.mode = 2;
    s.historySpanMs = 2000;
    s.sampleRate = 48000;
}

std::unique_ptr<Snapshot> baseSnapshot() {
    auto s = std::make_unique<Snapshot>();
    s->mode = 0;
    s->curveVisible = true;
    s->presetLabel = "Modified";
    s->displayStatus = "Receiving display data";
    for (int i = 0; i < railItemCount; ++i) s->rail[static_cast<std::size_t>(i)] = {"Item", true, false};
    s->rail[railItemCount - 1].label = "3.0 dB cut";
    s->knobs.push_back({56, 688, 22, 0.5f, {13, 721, 86, 21}, "Depth", "12.0 dB", 3});
    for (int i = 0; i <= 100; ++i)
        s->curvePoints.push_back({6 + 11.08f * static_cast<float>(i), 138 + 200 * std::abs(std::sin(0.05f * static_cast<float>(i)))});
    s->scope.count = 64;
    for (std::uint32_t i = 0; i < 64; ++i) {
        auto& p = s->scope.points[i];
        p.point = i + 1;
        p.inputMin = p.outputMin = p.keyMin = -0.5f;
        p.inputMax = p.outputMax = p.keyMax = 0.5f;
        p.gainMin = p.gainMax = 0.7f;
    }
    s->history = s->scope;
    s->syncWaveValid = true;
    s->syncWave.capturing = true;
    s->syncWave.phase = 0.5f;
    for (int i = 0; i < 256; ++i) {
        auto& b = s->syncWave.bins[static_cast<std::size_t>(i)];
        b.present = true;
        b.inputMin = b.keyMin = b.outputMin = -0.4f;
        b.inputMax = b.keyMax = b.outputMax = 0.4f;
    }
    s->kickWaveValid = true;
    s->kickWave.keyConnected = true;
    s->kickWave.triggerCount = 3;
    s->kickWave.phaseIncrement = 1.0 / 9600;
    for (int i = 0; i < 200; ++i) {
        auto& b = s->kickWave.bins[static_cast<std::size_t>(i)];
        b.valid = true;
        b.keyLeftMin = b.keyRightMin = -0.6f;
        b.keyLeftMax = b.keyRightMax = 0.6f;
        b.gainMin = b.gainMax = 0.5f;
    }
    return s;
}

struct Painter {
    vask::lattiseditor::CanvasResources resources;
    std::uint64_t fonts = 0;
    std::array<vask::ocean::Geometry, 2> wells;
    Image draw(const Snapshot& s) {
        wells[0].makeReady();
        wells[1].makeReady();
        Image image = Image::create(1120, 776);
        vask::platform::RasterCanvas raster(image);
        {
            vask::lattiseditor::SharedGdiCanvas canvas(raster, resources, {1120, 776}, fonts);
            renderHistoryFrame(canvas, s, 1.0f, {&wells[0], &wells[1]});
        }
        raster.flush();
        return image;
    }
};

// The bounding box of the pixels two images differ in (empty: none).
IRect differingArea(const Image& a, const Image& b) {
    IRect box{};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixels()[y * a.width() + x] != b.pixels()[y * b.width() + x]) box = vask::platform::unite(box, {x, y, 1, 1});
    return box;
}

bool inside(const IRect& inner, const IRect& outer) { return vask::platform::intersect(inner, outer) == inner; }

TEST(FrameRegions, EachChangeNamesThePartsTheRendererRedraws) {
    struct Case {
        const char* what;
        std::function<void(Snapshot&)> setup;   // both frames
        std::function<void(Snapshot&)> change;  // the later frame
        bool whole, plot, meters;
    };
    const auto none = [](Snapshot&) {};
    const Case cases[] = {
        {"nothing", none, none, false, false, false},
        {"the scope's level", none,
         [](Snapshot& s) {
             for (auto& p : s.scope.points) p.inputMax = p.outputMax = 0.1f, p.inputMin = p.outputMin = -0.1f;
         },
         false, false, true},
        {"the scope's points moving on at the same level", none,
         [](Snapshot& s) {
             for (auto& p : s.scope.points) p.point += 33, p.frames += 33 * 48;
         },
         false, false, false},
        {"the cut read-out", none, [](Snapshot& s) { s.rail[railItemCount - 1].label = "4.5 dB cut"; }, false, false, true},
        {"the water of a well",
         [](Snapshot& s) {
             s.customPalette = true;
             s.recipe.output_meter = {vask::appearance::recipe::water, 0xFF2AA9C9};
         },
         [](Snapshot& s) { s.water[1].slosh = 0.1f; }, false, false, true},
        {"block peaks", [](Snapshot& s) { s.blockMeterMode = true, s.meterAvailable = {true, true}; },
         [](Snapshot& s) { s.blockPeak = {0.5f, 0.25f}; }, false, false, true},
        {"the sync wave without waves shown", none, [](Snapshot& s) { s.syncWave.phase = 0.75f; }, false, false, false},
        {"the sync wave with the input shown", [](Snapshot& s) { s.waveSource = 1; },
         [](Snapshot& s) {
             s.syncWave.phase = 0.75f;
             s.syncWave.bins[300].present = true;
         },
         false, true, false},
        {"the kick wave in the SYNC curve", none, [](Snapshot& s) { s.kickWave.bins[5].keyLeftMax = 0.9f; }, false, false,
         false},
        {"the kick wave in the KICK curve", [](Snapshot& s) { s.mode = 1; },
         [](Snapshot& s) { s.kickWave.bins[5].keyLeftMax = 0.9f; }, false, true, false},
        {"the kick wave published again with its bookkeeping alone moved (held)", [](Snapshot& s) { s.mode = 1; },
         [](Snapshot& s) {
             s.kickWave.publishSequence += 3;
             s.kickWave.lastBinSample += 1536;
             s.kickWave.droppedCount += 1;
             s.kickWave.bins[5].gainMin = 0.25f;
             s.kickWave.timing.hold = 0.3;
         },
         false, false, false},
        {"the kick wave's capture ending (held)", [](Snapshot& s) { s.mode = 1, s.kickWave.active = true; },
         [](Snapshot& s) { s.kickWave.active = false; }, false, true, false},
        {"the history in the curve view", none, [](Snapshot& s) { s.history.points[3].keyMax = 0.9f; }, false, false, false},
        {"the history in the history view", [](Snapshot& s) { s.curveVisible = false, s.mode = 2; },
         [](Snapshot& s) { s.history.points[3].keyMax = 0.9f; }, false, true, false},
        {"the history moving on by whole points of the same values (silence, host stopped)",
         [](Snapshot& s) {
             s.curveVisible = false, s.mode = 2;
             for (auto& p : s.history.points) p.frames = p.point * 48;
         },
         [](Snapshot& s) {
             for (auto& p : s.history.points) p.point += 33, p.frames += 33 * 48;
         },
         false, false, false},
        {"a flat history on the scope's bins moved on by part of a bin (silence, host stopped)",
         [](Snapshot& s) { scopeHistory(s, 3 * 48000 + 700); }, [](Snapshot& s) { scopeHistory(s, 3 * 48000 + 700 + 1584); },
         false, false, false},
        {"the scope's bins moved on with a louder one", [](Snapshot& s) { scopeHistory(s, 3 * 48000 + 700); },
         [](Snapshot& s) { scopeHistory(s, 3 * 48000 + 700 + 1584, true); }, false, true, false},
        {"the history's newest point further on than the others", [](Snapshot& s) {
             s.curveVisible = false, s.mode = 2;
             for (auto& p : s.history.points) p.frames = p.point * 48;
         },
         [](Snapshot& s) {
             s.history.points[63].point += 1;
             s.history.points[63].frames += 480;
         },
         false, true, false},
        {"the display status", none, [](Snapshot& s) { s.displayStatus = "No recent display update; showing last data"; },
         false, true, false},
        {"a knob's value", none, [](Snapshot& s) { s.knobs[0].value = 0.6f; }, true, false, false},
        {"the hover", none, [](Snapshot& s) { s.hoverTarget = 51; }, true, false, false},
        {"the frozen history", none, [](Snapshot& s) { s.frozen = true; }, true, false, false},
        {"another rail label", none, [](Snapshot& s) { s.rail[6].label = "Points: 4"; }, true, false, false},
        {"the palette", none, [](Snapshot& s) { s.palette.surface = 0xFF202020u; }, true, false, false},
        {"a NaN knob value in both", [](Snapshot& s) { s.knobs[0].value = std::nanf(""); }, none, true, false, false},
    };
    Painter painter;
    for (const Case& c : cases) {
        auto before = baseSnapshot();
        c.setup(*before);
        auto after = std::make_unique<Snapshot>(*before);
        c.change(*after);
        const FrameChange change = frameChange(*before, *after);
        EXPECT_EQ(change.whole, c.whole) << c.what;
        if (change.whole) continue;
        EXPECT_EQ(change.plot, c.plot) << c.what;
        // Only the display status is a plot change without moved plot data.
        EXPECT_EQ(change.plotData, c.plot && std::string(c.what) != "the display status") << c.what;
        EXPECT_EQ(change.meters, c.meters) << c.what;
        const IRect apart = differingArea(painter.draw(*before), painter.draw(*after));
        IRect parts{};
        if (change.plot) parts = vask::platform::unite(parts, deviceRect(plotPart, 1120, 776));
        if (change.meters) parts = vask::platform::unite(parts, deviceRect(meterPart, 1120, 776));
        if (!change.plot && !change.meters) {
            EXPECT_TRUE(apart.empty()) << c.what;
        } else {
            EXPECT_FALSE(apart.empty()) << c.what << ": the change shows";
            // Each part on its own when only one is named.
            EXPECT_TRUE(inside(apart, parts)) << c.what << ": pixels differ at " << apart.x << "," << apart.y << " "
                                              << apart.width << "x" << apart.height;
        }
    }
}

// The history and the newest scope points are compared value by value with
// ==: each of the nine values tells two points apart, -0 and 0 do not, a
// NaN always does.
TEST(FrameRegions, ScopeValuesAreComparedOneByOne) {
    vask::foundation::ScopeSnapshot base{};
    base.count = 40;
    for (std::uint32_t i = 0; i < base.count; ++i)
        base.points[i] = {-0.5f, 0.5f, 0.25f, -0.75f, 0.75f, -0.125f, 0.125f, 0.5f, 1.0f, 10 + i, 48 * (10 + i)};
    EXPECT_TRUE(historyDrawsAlike(base, base, 0.0));
    EXPECT_TRUE(recentScopeAlike(base, base));
    float vask::foundation::ScopePoint::* const values[9] = {
        &vask::foundation::ScopePoint::keyMin,    &vask::foundation::ScopePoint::keyMax,
        &vask::foundation::ScopePoint::keyLevel,  &vask::foundation::ScopePoint::inputMin,
        &vask::foundation::ScopePoint::inputMax,  &vask::foundation::ScopePoint::outputMin,
        &vask::foundation::ScopePoint::outputMax, &vask::foundation::ScopePoint::gainMin,
        &vask::foundation::ScopePoint::gainMax};
    for (int v = 0; v < 9; ++v) {
        auto changed = base;
        changed.points[39].*values[v] += 0.0625f;
        EXPECT_FALSE(historyDrawsAlike(base, changed, 0.0)) << v;
        EXPECT_FALSE(recentScopeAlike(base, changed)) << v;
        auto nan = base;
        nan.points[38].*values[v] = std::nanf("");
        EXPECT_FALSE(historyDrawsAlike(nan, nan, 0.0)) << v;
        EXPECT_FALSE(recentScopeAlike(nan, nan)) << v;
        auto zero = base, negativeZero = base;
        zero.points[37].*values[v] = 0.0f;
        negativeZero.points[37].*values[v] = -0.0f;
        EXPECT_TRUE(historyDrawsAlike(zero, negativeZero, 0.0)) << v;
        EXPECT_TRUE(recentScopeAlike(zero, negativeZero)) << v;
    }
}

TEST(FrameRegions, DeviceRectanglesCoverTheDesignRectangle) {
    EXPECT_EQ(deviceRect(meterPart, 1120, 776), (IRect{868, 622, 252, 154}));
    EXPECT_EQ(deviceRect(plotPart, 1120, 776), (IRect{0, 132, 1120, 490}));
    // 560 wide: halves, rounded outwards.
    EXPECT_EQ(deviceRect({5, 7, 10, 10}, 560, 388), (IRect{2, 3, 6, 6}));
    EXPECT_EQ(deviceRect(meterPart, 1680, 1164), (IRect{1302, 933, 378, 231}));
}

}  // namespace
