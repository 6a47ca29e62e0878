// The meters between full frames, headless against a scripted Delegate whose
// scope grows by 33 points (1 ms each) on every poll: the 16 ms animation
// timer runs only while a material or a water well moves and animation is
// allowed (stopped by silence, stale data, a hidden window, a panel, a menu,
// a knob gesture, a frozen display), its ticks repaint only the meter
// rectangles, and the material preview keeps or restores the choices. New
// display data repaints only the parts it changed (the meter cell, the
// plot when waves or the history move), and the back buffer then equals a
// whole frame drawn afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/lab_scope.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/tests/fake_delegate.h"
#include "lattis/editor/tests/view_fixture.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/frame_regions.h"
#include "lattis/render/theme_dialog.h"
#include "lattis/render/time_prepare.h"
#include "lattis/state/factory_preset_table.h"
#include "platform/raster_canvas.h"

namespace {

using lattis_editor_test::DataFolder;
using lattis_editor_test::FakeDelegate;
using vask::lattiseditor::RackWindowsView;
using vask::platform::HeadlessViewProvider;
using vask::platform::HeadlessWindowSystem;
namespace recipe = vask::appearance::recipe;
namespace material = vask::materialtrial;
namespace model = vask::lattislab::model;
namespace vk = vask::lattiseditor::vk;

struct MeterAnimation : ::testing::Test {
    DataFolder data;
    FakeDelegate d;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;
    std::uint64_t newest = 0;
    bool streaming = true;
    float peak = 0.5f;
    // The gain of every new point (1: no cut; outside 0..1: no gain reading).
    float gain = 1.0f;

    void start(std::optional<recipe::Data> saved = std::nullopt) {
        if (saved) {
            ASSERT_TRUE(vask::appearance::files::store(*saved));
        }
        d.route = FakeDelegate::liveRoute();
        d.scopeAnswer = true;
        d.bands.status = 1;  // a full-band processor's restored state: the actual cut read-out shows the gain
        d.bands.restoreCount = 1;
        d.insidePoll = [this] {
            if (streaming) stream();
        };
        view = new RackWindowsView(d, provider);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow), "X11EmbedWindowID"),
                  Steinberg::kResultOk);
        sys().advance(100);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->release();
        }
    }
    // 33 new points of the current peak (a jump every 99 ms sloshes the water).
    // `wiggle`: each batch's level a little apart from the one before, so the
    // meters' recent peaks move with every batch.
    bool wiggle = false;
    void stream() {
        vask::foundation::ScopeSnapshot& s = d.scope;
        s.count = 64;
        newest += 33;
        for (std::uint32_t i = 0; i < 64; ++i) {
            auto& p = s.points[i];
            p.point = newest - 63 + i;
            p.frames = p.point * 48;
            float level = (p.point / 99) % 2 == 0 ? peak : peak * 0.25f;
            if (wiggle) level *= 1.0f + 0.01f * static_cast<float>((p.point / 33) % 2);
            p.inputMin = p.outputMin = -level;
            p.inputMax = p.outputMax = level;
            p.gainMin = p.gainMax = gain;
        }
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    // Runs 300 ms: whether the timer runs at its end and half-steps were drawn.
    void expectAnimating(bool animating, const char* what) {
        const std::uint64_t before = view->halfstepCount();
        sys().advance(300);
        EXPECT_EQ(view->animationTimerRunning(), animating) << what;
        EXPECT_EQ(view->halfstepCount() > before, animating) << what;
    }
    // Advances until the next half-step; the area it showed.
    vask::platform::IRect nextHalfstep() {
        const std::uint64_t before = view->halfstepCount();
        for (int ms = 0; ms < 200 && view->halfstepCount() == before; ++ms) sys().advance(1);
        return sys().lastPresentedArea(win());
    }
};

TEST_F(MeterAnimation, TheTimerRunsOnlyWhileSomethingAnimates) {
    start();
    expectAnimating(false, "segmented meters without a material");

    ASSERT_TRUE(view->chooseMeterMaterial(0, material::steam));
    expectAnimating(true, "steam in the In well");
    // A tick repaints the material rectangle of the In well alone: logical
    // (885.5, 674, 45, 78) in device pixels at 1120 x 776.
    EXPECT_EQ(nextHalfstep(), (vask::platform::IRect{885, 674, 46, 78}));

    view->openInputRoutingGuide();
    ASSERT_TRUE(view->anyPanelOpen());
    expectAnimating(false, "a panel open");
    view->closePanels();
    expectAnimating(true, "the panel closed");

    view->begin(model::kDepth, -1);
    expectAnimating(false, "a knob gesture");
    view->finish(false, false);
    expectAnimating(true, "the gesture ended");

    bool runningInMenu = true;
    sys().menuResponder = [&](const vask::platform::Menu&, vask::platform::Window&) {
        view->refresh();
        runningInMenu = view->animationTimerRunning();
        return 0;
    };
    ASSERT_TRUE(view->contextMenuAt(500, 400));
    EXPECT_FALSE(runningInMenu) << "a menu open";
    expectAnimating(true, "the menu closed");

    win().setVisible(false);
    expectAnimating(false, "the window hidden");
    win().setVisible(true);
    expectAnimating(true, "the window shown");

    peak = 0;
    expectAnimating(false, "silence");
    peak = 0.5f;
    expectAnimating(true, "sound again");

    streaming = false;
    sys().advance(300);  // the last data grows stale after 250 ms
    expectAnimating(false, "the data stopped");
    streaming = true;
    expectAnimating(true, "data again");

    ASSERT_TRUE(view->chooseMeterMaterial(0, material::steam));
    EXPECT_EQ(view->meterMaterial(0), material::off) << "chosen again: off";
    expectAnimating(false, "the material turned off");

    ASSERT_TRUE(view->chooseMeterMaterial(1, material::lava));
    expectAnimating(true, "lava in the Out well");
    EXPECT_EQ(nextHalfstep(), (vask::platform::IRect{950, 674, 46, 78}));
}

TEST_F(MeterAnimation, WaterWellsFollowTheScopeAndSettle) {
    recipe::Data water = vask::appearance::presetRecipe(1);
    water.input_meter = {recipe::water, 0xFF2AA9C9};
    water.output_meter = {recipe::water, 0xFF5BC0A0};
    start(water);
    expectAnimating(true, "two water wells");
    EXPECT_TRUE(view->waterFeeder(0).observed);
    EXPECT_FALSE(view->waterFeeder(0).resting);
    EXPECT_EQ(view->waterFeeder(1).state.meter, 2u);
    // A water half-step repaints both wells' water rectangles, once per new data.
    EXPECT_EQ(nextHalfstep(), (vask::platform::IRect{885, 674, 96, 75}));

    streaming = false;
    sys().advance(300);
    expectAnimating(false, "stale data");
    EXPECT_TRUE(view->waterFeeder(0).resting);
    EXPECT_EQ(view->waterFeeder(0).state.sloshVelocity, 0.0f) << "the water settles at once";
    streaming = true;
    expectAnimating(true, "data again");

    // The history panel's freeze (LIVE) resets the water and keeps the timer off.
    d.values[model::kLiveDucking] = 1;
    d.historyAnswer = true;
    d.history = d.scope;
    sys().advance(100);
    view->openHistoryPanel(false, false);
    ASSERT_TRUE(view->anyPanelOpen());
    view->chooseHistory(3);
    ASSERT_TRUE(view->historyFrozen());
    EXPECT_FALSE(view->waterFeeder(0).observed);
    view->closePanels();
    expectAnimating(false, "a frozen display");
}

TEST_F(MeterAnimation, ThePreviewKeepsOrRestoresBothMeters) {
    start();
    struct Case {
        const char* what;
        std::function<void(MeterAnimation&)> end;
        material::Choice in, out;
    } cases[] = {
        {"Esc restores", [](MeterAnimation& t) { t.view->keyDown(vk::escape, false); }, material::off, material::off},
        {"Enter keeps", [](MeterAnimation& t) { t.view->keyDown(vk::enter, false); }, material::steam, material::lava},
        {"its Cancel button restores", [](MeterAnimation& t) { t.sys().click(t.win(), 750, 130); }, material::off,
         material::off},
        {"its Use button keeps", [](MeterAnimation& t) { t.sys().click(t.win(), 620, 130); }, material::steam,
         material::lava},
        {"a press elsewhere restores", [](MeterAnimation& t) { t.sys().click(t.win(), 500, 400); }, material::off,
         material::off},
    };
    for (const Case& c : cases) {
        for (int m = 0; m < 2; ++m)
            if (view->meterMaterial(m) != material::off) {
                ASSERT_TRUE(view->chooseMeterMaterial(m, view->meterMaterial(m)));
            }
        view->endMaterialPreview(true);
        ASSERT_TRUE(view->chooseMeterMaterial(0, material::steam));
        ASSERT_TRUE(view->chooseMeterMaterial(1, material::lava));
        EXPECT_TRUE(view->materialPreviewOpen());
        sys().advance(40);
        c.end(*this);
        EXPECT_FALSE(view->materialPreviewOpen()) << c.what;
        EXPECT_EQ(view->meterMaterial(0), c.in) << c.what;
        EXPECT_EQ(view->meterMaterial(1), c.out) << c.what;
    }
}

// ------------------------------------------------ frames drawn in parts

// Pixels of the window's back buffer that differ from a whole frame drawn
// afresh into an image of its own.
int pixelsApartFromWholeFrame(RackWindowsView& view, const vask::platform::Window& window) {
    const vask::platform::Image& shown = window.backBuffer();
    vask::platform::Image whole = vask::platform::Image::create(shown.width(), shown.height());
    {
        vask::platform::RasterCanvas canvas(whole);
        view.paintFrame(canvas);
        canvas.flush();
    }
    int apart = 0;
    for (int i = 0; i < shown.width() * shown.height(); ++i) {
        if (shown.pixels()[i] != whole.pixels()[i] && apart < 5)
            std::printf("apart at %d,%d: %08x vs %08x\n", i % shown.width(), i / shown.width(), shown.pixels()[i], whole.pixels()[i]);
        apart += shown.pixels()[i] != whole.pixels()[i];
    }
    return apart;
}

TEST_F(MeterAnimation, NewDisplayDataRepaintsOnlyThePartsItChanged) {
    wiggle = true;
    start();
    const vask::platform::IRect client{0, 0, 1120, 776};
    const vask::platform::IRect meterCell{868, 622, 252, 154};
    const vask::platform::IRect plotAndMeters{0, 132, 1120, 644};
    struct Case {
        const char* what;
        std::function<void(MeterAnimation&)> set;
        vask::platform::IRect presented;
    } cases[] = {
        {"SYNC without waves: the meters", [](MeterAnimation&) {}, meterCell},
        {"SYNC input wave moving: plot and meters",
         [](MeterAnimation& t) {
             t.view->openWaveSourcePanel();
             t.view->chooseWaveSource(1);
             ASSERT_EQ(t.view->settings().waveform, 1);
             t.d.syncAnswer = true;
             t.d.insidePoll = [&t] {
                 t.stream();
                 t.d.sync.capturing = true;
                 t.d.sync.phase = static_cast<float>(t.newest % 1000) / 1000.0f;
                 for (int i = 0; i < 512; ++i) {
                     auto& b = t.d.sync.bins[static_cast<std::size_t>(i)];
                     b.present = i <= static_cast<int>(t.d.sync.phase * 512);
                     b.inputMin = -0.4f - 0.1f * static_cast<float>((t.newest + static_cast<std::uint64_t>(i)) % 5);
                     b.inputMax = -b.inputMin;
                 }
                 ++t.d.sync.sampleCount;
             };
         },
         plotAndMeters},
        {"LIVE history moving: plot and meters",
         [](MeterAnimation& t) {
             t.d.values[model::kLiveDucking] = 1;
             t.d.historyAnswer = true;
             t.d.insidePoll = [&t] {
                 t.stream();
                 t.d.history = t.d.scope;
             };
         },
         plotAndMeters},
    };
    for (const Case& c : cases) {
        c.set(*this);
        sys().advance(200);  // a whole frame first, where the engine or settings changed
        const std::uint64_t before = view->partialFrameCount();
        sys().advance(300);
        EXPECT_GE(view->partialFrameCount(), before + 5) << c.what;
        // The meter cell and, where the plot moves, its rows (SYNC's waves
        // only in the columns their bins changed).
        const vask::platform::IRect shown = sys().lastPresentedArea(win());
        EXPECT_EQ(vask::platform::intersect(shown, c.presented), shown) << c.what;
        EXPECT_EQ(shown.y, c.presented.y) << c.what;
        EXPECT_EQ(vask::platform::intersect(shown, meterCell), meterCell) << c.what;
        EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << c.what;
    }

    // A parameter from the host repaints the whole frame (LIVE back to SYNC).
    d.values[model::kLiveDucking] = 0;
    const std::uint64_t before = view->partialFrameCount();
    view->refresh();
    sys().paintPending();
    EXPECT_EQ(view->partialFrameCount(), before);
    EXPECT_EQ(sys().lastPresentedArea(win()), client);
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
}

// Moving waves at any window size: the plot is drawn in parts over its
// kept base (background, grid, the history's centre line), the history's
// waves straight into the pixels where the plot's clip lies on whole
// pixels, and the buffer equals a whole frame after every frame. LIVE's
// history (extrema and gain apart from point to point; the gain cut
// falling steeply at kicks: the trace drawn column by column) and the KICK
// curve's kick wave being captured (its next bins written every poll).
TEST_F(MeterAnimation, MovingWavesDrawnOverTheirKeptBaseEqualAWholeFrameAtEverySize) {
    start();
    struct Case {
        const char* what;
        std::function<void(MeterAnimation&)> set;
    } cases[] = {
        {"LIVE history",
         [](MeterAnimation& t) {
             t.d.values[model::kLiveDucking] = 1;
             t.d.historyAnswer = true;
             t.d.insidePoll = [&t] {
                 t.stream();
                 vask::foundation::ScopeSnapshot& h = t.d.history;
                 h.count = 400;
                 for (std::uint32_t i = 0; i < h.count; ++i) {
                     auto& p = h.points[i];
                     p.point = t.newest - (h.count - 1) + i;
                     p.frames = p.point * 240;  // a 2 s history holds 400 points
                     const float x = static_cast<float>(p.point);
                     p.inputMax = 0.3f + 0.25f * std::sin(0.7f * x);
                     p.inputMin = -0.2f - 0.3f * std::fabs(std::cos(1.3f * x));
                     p.keyMax = 0.9f * std::fabs(std::sin(0.05f * x));
                     p.keyMin = -p.keyMax * 0.8f;
                     p.outputMax = p.inputMax * 0.6f;
                     p.outputMin = p.inputMin * 0.7f;
                     p.gainMin = 0.3f + 0.3f * std::fabs(std::sin(0.11f * x));
                     p.gainMax = p.gainMin + 0.2f;
                 }
             };
         }},
        {"LIVE history, the gain cut at kicks",
         [](MeterAnimation& t) {
             t.d.values[model::kLiveDucking] = 1;
             t.d.historyAnswer = true;
             t.d.insidePoll = [&t] {
                 t.stream();
                 vask::foundation::ScopeSnapshot& h = t.d.history;
                 h.count = 512;
                 for (std::uint32_t i = 0; i < h.count; ++i) {
                     auto& p = h.points[i];
                     p.point = t.newest - (h.count - 1) + i;
                     p.frames = p.point * 188;
                     const float x = static_cast<float>(p.point);
                     p.inputMax = 0.3f + 0.25f * std::sin(0.7f * x);
                     p.inputMin = -p.inputMax;
                     p.keyMax = 0.5f;
                     p.keyMin = -0.5f;
                     p.outputMax = p.inputMax * 0.6f;
                     p.outputMin = p.inputMin * 0.6f;
                     // A kick every 61 points: the gain falls to -26 dB within one
                     // point, then recovers (the trace's steep drops and slow rises).
                     const float since = static_cast<float>(p.point % 61);
                     p.gainMin = 1.0f - 0.95f * std::exp(-since / 9.0f);
                     p.gainMax = std::min(1.0f, p.gainMin * 1.2f);
                 }
             };
         }},
        {"KICK curve capturing",
         [](MeterAnimation& t) {
             t.d.values[model::kLiveDucking] = 0;
             t.d.values[model::kMode] = 1;
             t.d.values[model::kKickBehavior] = 1;
             t.d.kickAnswer = true;
             t.d.kick.keyConnected = true;
             t.d.kick.triggerCount = 1;
             t.d.kick.phaseIncrement = 1.0 / 9600;
             t.d.kick.active = true;
             t.d.insidePoll = [&t] {
                 t.stream();
                 for (int i = 0; i < 512; ++i) {
                     auto& b = t.d.kick.bins[static_cast<std::size_t>(i)];
                     const int written = static_cast<int>(t.newest % 512);
                     b.valid = i <= written;
                     const float x = static_cast<float>(i);
                     b.keyLeftMax = 0.8f * std::fabs(std::sin(0.2f * x)) + 0.01f * static_cast<float>(t.newest % 3);
                     b.keyLeftMin = -0.7f * std::fabs(std::cos(0.3f * x));
                     b.keyRightMax = b.keyLeftMax * 0.5f;
                     b.keyRightMin = b.keyLeftMin * 0.6f;
                 }
             };
         }},
    };
    const vask::platform::IRect plotDesign{0, 132, 1120, 490};
    for (const Case& c : cases) {
        c.set(*this);
        for (const int width : {1120, 1680, 840, 1301}) {
            SCOPED_TRACE(::testing::Message() << c.what << " at " << width);
            Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
            ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
            sys().advance(200);  // the whole frame after the resize
            const std::uint64_t before = view->partialFrameCount();
            for (int tick = 0; tick < 6; ++tick) {
                sys().advance(33);
                EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "tick " << tick;
            }
            EXPECT_GE(view->partialFrameCount(), before + 5);
            const auto parts = view->lastFrameParts();
            EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [&](const vask::platform::IRect& p) {
                return p.y <= plotDesign.y * width / 1120 + 1 && p.height > 300;
            })) << "the plot is among the parts";
        }
    }
}

// LIVE's history as the processor answers it (a 500 ms span of single
// points), kicks with steep gain cuts: where the plot's edges lie on whole
// pixels the waves' layer is moved with the history and only changed
// columns are drawn again, also across the axis's anchor (a column moved
// out of a grid line's column takes the pixels that column kept as they
// look over the plot's common column), and the buffer equals a whole frame
// after every frame; at other sizes the waves are drawn whole, equal as
// well. Then a 2 s span of merged bins (drawn whole), equal as well.
TEST_F(MeterAnimation, TheHistoryMovedWithItsBinsEqualsAWholeFrameAtEverySize) {
    start();
    auto scope = std::make_unique<vask::foundation::LabScope>();
    scope->setDecimationForRate(48000.0);
    std::uint64_t frame = 0;
    const auto push = [&](std::uint64_t frames) {
        for (std::uint64_t k = 0; k < frames; ++k, ++frame) {
            const double t = static_cast<double>(frame % 12000) / 48000.0;  // a kick every 250 ms
            const float key = static_cast<float>(0.9 * std::exp(-t / 0.03) * std::sin(2 * 3.14159265 * 55 * t));
            const float in = static_cast<float>(0.5 * std::sin(0.0021 * static_cast<double>(frame)) *
                                                (0.6 + 0.4 * std::sin(0.00007 * static_cast<double>(frame))));
            const float gain = static_cast<float>(1.0 - 0.95 * std::exp(-t / 0.06));
            scope->push(key, key * 0.8f, std::fabs(key), in, in * 0.9f, in * gain, in * gain * 0.9f, gain);
        }
    };
    d.values[model::kLiveDucking] = 1;
    d.historyAnswer = true;
    d.insidePoll = [&] {
        stream();
        push(1584);  // 33 ms
        ASSERT_TRUE(scope->copySpan(d.history, 48000.0, d.lastHistorySpan > 0 ? static_cast<std::uint32_t>(d.lastHistorySpan) : 2000));
    };
    // A span of single points (500 ms): each answer holds the points of the
    // one before (merged bins fall anew with every point, and are drawn whole).
    view->refresh();
    view->openHistoryPanel(false, false);
    view->chooseHistory(0);
    ASSERT_EQ(view->settings().scopeMs, 500);
    for (const int width : {1120, 1680, 1301}) {
        SCOPED_TRACE(::testing::Message() << "at " << width);
        const double span = 500 * 48.0;
        const double framesPerPixel = span / (1108.0 * width / 1120.0);
        // Up to some 12 frames before the axis's anchor moves on.
        const double place = static_cast<double>(frame) / framesPerPixel;
        const double nextAnchor = std::ceil((place + 400) / 4096.0) * 4096.0;
        push(static_cast<std::uint64_t>((nextAnchor - 12 * 1584 / framesPerPixel) * framesPerPixel) - frame);
        Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        sys().advance(200);  // the whole frame after the resize
        const std::uint64_t scrolls = view->historyLayerScrolls(), wholes = view->historyLayerWholeDraws();
        const std::uint64_t gridCopies = view->historyGridColumnsCopied();
        for (int tick = 0; tick < 24; ++tick) {
            sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "tick " << tick;
        }
        if (width == 1301) {
            EXPECT_EQ(view->historyLayerScrolls(), scrolls) << "the plot's edges through pixels: drawn whole";
        } else {
            // Columns moved out of the grid's columns take the pixels those
            // kept over the common column (7 inner grid lines a frame).
            EXPECT_GE(view->historyGridColumnsCopied(), gridCopies + 18 * 7);
            EXPECT_GE(view->historyLayerScrolls(), scrolls + 18) << "moved";
            EXPECT_GE(view->historyLayerWholeDraws(), wholes + 1) << "drawn whole where the anchor moved on";
            EXPECT_LE(view->historyLayerWholeDraws(), wholes + 3);
        }
    }
    view->openHistoryPanel(false, false);
    view->chooseHistory(2);
    ASSERT_EQ(view->settings().scopeMs, 2000);
    for (int tick = 0; tick < 12; ++tick) {
        sys().advance(33);
        ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "2 s, tick " << tick;
    }
}

// The meter cell's readings drawn over the cell kept without them: bars
// rising and falling, the peak mark and "!" coming and going (peak marks
// on), the actual cut's value moving with the gain and giving way to "No
// data" and back, at whole and odd window sizes, in LIVE and SYNC, with the
// keyboard's focus ring on each control in turn. The buffer equals a whole
// frame after every frame, and the cell without the readings is drawn once
// after each whole frame, not per frame. With a panel open that reaches
// the cell (a layer over the frame) the cell is drawn whole; with one
// clear of it the readings go over the kept cell.
TEST_F(MeterAnimation, MeterReadingsOverTheKeptCellEqualAWholeFrameAtEverySize) {
    start();
    view->conceptSettings(d.values);
    view->chooseSettings(vask::settingspanel::peakMarks);
    view->closePanels();
    ASSERT_TRUE(view->peakMarks());
    const float peaks[] = {0.05f, 0.5f, 0.9f, 1.3f, 0.2f, 0.0f, 1.1f, 0.75f, 0.3f, 0.6f};
    // Gains of the newest point, one a tick: cuts of 0, 12, 6, 20, 96 and
    // 1 dB, and none (a gain outside 0..1 is no reading: "No data").
    const float gains[] = {1.0f, 0.2511886f, 1.5f, 0.5011872f, 0.1f, 0.0f, 2.0f, 0.8912509f, 1.0f, 0.2511886f, 0.5f};
    const auto setTick = [&](int tick) {
        peak = peaks[tick % 10];
        gain = gains[tick % 11];
    };
    for (const int engine : {0, 1}) {
        d.values[model::kLiveDucking] = static_cast<float>(engine);
        for (const int width : {1120, 1680, 1301}) {
            SCOPED_TRACE(::testing::Message() << "engine " << engine << " at " << width);
            Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
            const std::uint64_t bases = view->meterCellBaseDraws();
            ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
            sys().advance(200);  // the whole frame after the resize
            const std::uint64_t readings = view->meterReadingsOverBase();
            for (int tick = 0; tick < 20; ++tick) {
                setTick(tick);
                sys().advance(33);
                ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "tick " << tick << " peak " << peak << " gain " << gain;
            }
            EXPECT_GE(view->meterReadingsOverBase(), readings + 15);
            EXPECT_EQ(view->meterCellBaseDraws(), bases + 1);
        }
    }
    // The keyboard focus ring on each control in turn: kept clear of the
    // meter cell, the readings go over the kept cell; on a control there,
    // the cell is drawn whole.
    std::uint64_t withFocus = view->meterReadingsOverBase();
    for (int target = 0; target < 24; ++target) {
        view->keyDown(vk::tab, false);
        for (int tick = 0; tick < 2; ++tick) {
            setTick(target + tick);
            sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "focus " << target << ", tick " << tick;
        }
    }
    EXPECT_GT(view->meterReadingsOverBase(), withFocus + 8) << "the focus ring elsewhere";
    // A panel over the frame that reaches the cell (the waveform source
    // panel darkens the whole window): the cell drawn whole under it, and
    // again over a new base once the panel closed. One that keeps clear of
    // the cell (the settings panel): the readings over the kept cell.
    d.values[model::kLiveDucking] = 0;
    sys().advance(100);
    view->openWaveSourcePanel();
    ASSERT_TRUE(view->anyPanelOpen());
    sys().advance(100);
    std::uint64_t readings = view->meterReadingsOverBase();
    for (int tick = 0; tick < 4; ++tick) {
        setTick(tick);
        sys().advance(33);
        ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "panel over the cell, tick " << tick;
    }
    EXPECT_EQ(view->meterReadingsOverBase(), readings);
    view->closePanels();
    view->conceptSettings(d.values);
    sys().advance(100);
    for (int tick = 0; tick < 4; ++tick) {
        setTick(tick + 2);
        sys().advance(33);
        ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "panel clear of the cell, tick " << tick;
    }
    EXPECT_GE(view->meterReadingsOverBase(), readings + 3);
    readings = view->meterReadingsOverBase();
    view->closePanels();
    for (int tick = 0; tick < 6; ++tick) {
        setTick(tick + 3);
        sys().advance(33);
        ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "panel closed, tick " << tick;
    }
    EXPECT_GT(view->meterReadingsOverBase(), readings);
}

// "Tight Eighth" loaded from the preset browser while the processor shows
// no cut, then display data whose gain is cut by 12 dB: the actual cut
// read-out in the window shows "12.0 dB" (the pixels a whole frame draws
// for it, not those of "0.0 dB" it showed before), and again "0.0 dB" when
// the cut ends, with no other change than the display data.
TEST_F(MeterAnimation, TheActualCutShowsTheCutOfNewDisplayDataAfterAPresetLoads) {
    start();
    sys().advance(200);
    view->openPresetPanel();
    const auto& presets = vask::lattisFactoryPresets;
    const auto tight = std::find_if(presets.begin(), presets.end(), [](const auto& p) { return std::string(p.name) == "Tight Eighth"; });
    ASSERT_NE(tight, presets.end());
    view->choosePanelPreset(static_cast<int>(tight - presets.begin()));
    EXPECT_NEAR(vask::lattiseditor::EditorModel::plain(d.values, model::kDepth), 12.0f, 0.01f) << "the preset's 12 dB depth";
    sys().advance(200);  // the whole frame of the new values
    const vask::platform::IRect cut = vask::lattisrender::deviceRect({998, 622, 122, 154}, 1120, 776);
    const auto cellPixels = [&] {
        std::vector<std::uint32_t> pixels;
        const vask::platform::Image& shown = win().backBuffer();
        for (int y = cut.y; y < cut.bottom(); ++y)
            for (int x = cut.x; x < cut.right(); ++x) pixels.push_back(shown.pixel(x, y));
        return pixels;
    };
    EXPECT_EQ(view->conceptLabel(vask::concept04::actualGain, d.values), "0.0 dB cut");
    const std::vector<std::uint32_t> uncut = cellPixels();
    const std::uint64_t partial = view->partialFrameCount();
    gain = 0.2511886f;  // -12 dB
    sys().advance(100);
    EXPECT_GT(view->partialFrameCount(), partial) << "new display data alone";
    EXPECT_EQ(view->conceptLabel(vask::concept04::actualGain, d.values), "12.0 dB cut");
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
    EXPECT_NE(cellPixels(), uncut) << "the read-out moved from 0.0 dB";
    gain = 1.0f;
    sys().advance(100);
    EXPECT_EQ(view->conceptLabel(vask::concept04::actualGain, d.values), "0.0 dB cut");
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
    EXPECT_EQ(cellPixels(), uncut) << "back at 0.0 dB";
}

// The KICK curve's kick waves as a capture writes them: every poll the next
// 40-odd bins of a decaying 60 Hz kick (the bin being written when the poll
// came gets its last samples too), and at the window's end a new trigger
// that clears every bin. Only the columns around the bins that changed are
// drawn again over the kept base, with the target curve, its area and the
// legend lines blended over them from their own kept pixels, and the buffer
// equals a whole frame after every frame: across the triggers, where one
// channel alone changes, at 1x, 1.5x and odd sizes (whose plot edges cut
// pixels), in the light theme, the dark one and over the backdrop painting.
void kickWaveDrawnAgainWhereItsBinsChanged(MeterAnimation& t, std::initializer_list<int> widths) {
    auto& d = t.d;
    RackWindowsView* view = t.view;
    d.values[model::kLiveDucking] = 0;
    d.values[model::kMode] = 1;
    d.values[model::kKickBehavior] = 1;
    d.kickAnswer = true;
    vask::lattiskick::Snapshot& k = d.kick;
    k.keyConnected = true;
    k.triggerCount = 1;
    k.phaseIncrement = 1.0 / (0.38 * 48000);  // a 380 ms window: 41 bins a poll
    k.active = true;
    int written = 0;  // bins written so far in this window
    int poll = 0;
    const auto value = [](int i, float channel) {
        const float seconds = static_cast<float>(i) * 0.38f / 512.0f;
        return channel * 0.92f * std::exp(-seconds / 0.07f) * std::sin(6.2831853f * 60.0f * seconds + 0.3f * channel);
    };
    d.insidePoll = [&] {
        t.stream();
        ++poll;
        if (written >= vask::lattiskick::kBins) {
            k.clearBins();
            ++k.triggerCount;
            written = 0;
        }
        const int from = std::max(written - 1, 0), to = std::min(written + 41, vask::lattiskick::kBins);
        for (int i = from; i < to; ++i) {
            auto& b = k.bins[static_cast<std::size_t>(i)];
            // Each bin the extrema of its samples: a spread around the
            // kick's value, wider in the bin still being written.
            const float spread = i == to - 1 ? 0.02f : 0.05f;
            b.valid = true;
            b.keyLeftMax = value(i, 1.0f) + spread;
            b.keyLeftMin = value(i, 1.0f) - spread;
            b.keyRightMax = value(i, 0.6f) + spread;
            b.keyRightMin = value(i, 0.6f) - spread;
        }
        // Every third poll the right channel alone moves in the bins written before.
        if (poll % 3 == 0)
            for (int i = 0; i < written; ++i) {
                auto& b = k.bins[static_cast<std::size_t>(i)];
                const float spread = b.keyRightMax - b.keyRightMin;
                b.keyRightMax = value(i, 0.55f + 0.01f * static_cast<float>(poll % 2)) + spread / 2;
                b.keyRightMin = b.keyRightMax - spread;
            }
        written = to;
    };
    for (const int width : widths) {
        SCOPED_TRACE(::testing::Message() << "at " << width);
        Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        t.sys().advance(200);  // the whole frame after the resize
        const std::uint64_t strips = view->waveLayerStripDraws(), wholes = view->waveLayerWholeDraws();
        const std::uint64_t shownByStrips = view->waveStripFrames();
        for (int tick = 0; tick < 30; ++tick) {
            t.sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, t.win()), 0) << "tick " << tick;
        }
        EXPECT_GE(view->waveLayerStripDraws(), strips + 20) << "drawn again only where bins changed";
        // The capture's state lines change only at a new trigger: in between
        // only the columns drawn again are drawn over the layer and shown.
        // (At odd sizes the meter cell's part reaches a row of the plot: the
        // plot is drawn whole there.)
        if (width == 1120 || width == 1680) {
            EXPECT_GE(view->waveStripFrames(), shownByStrips + 15) << "shown only where bins changed";
        }
        EXPECT_LE(view->waveLayerWholeDraws(), wholes + 8) << "drawn whole after a trigger's empty window";
    }
    d.insidePoll = nullptr;
}

TEST_F(MeterAnimation, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameAtEverySize) {
    start();
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1680, 1301, 840});
}

TEST_F(MeterAnimation, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameInTheDarkTheme) {
    start(vask::appearance::presetRecipe(1));
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1680});
}

TEST_F(MeterAnimation, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameOverTheBackdrop) {
    start(vask::appearance::presetRecipe(2));
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1680});
}

// The SYNC curve view's waves as the capture writes them: the playhead
// moves on some 8 bins a poll (a 2 s cycle; some bins past +-1), the bins it passed are written
// again with the new cycle's extrema, the bins ahead still hold the last
// cycle's, and every 40 polls the transport restarts (every bin hidden at
// once). Only the columns around the bins that changed and where the
// playhead was and is are drawn again over the kept base, with the playhead
// and then the target curve, its area and the legend lines blended over
// them from their own pixels, and the buffer equals a whole frame after
// every frame: for each wave choice with two waves, at 1x, 1.5x and odd
// sizes, in the three themes, and with the settings panel open over them.
void syncWaveDrawnAgainWhereItsBinsChanged(MeterAnimation& t, std::initializer_list<int> widths, int source,
                                           bool settingsOpen) {
    auto& d = t.d;
    RackWindowsView* view = t.view;
    d.values[model::kLiveDucking] = 0;
    d.values[model::kMode] = 0;
    view->openWaveSourcePanel();
    view->chooseWaveSource(source);
    ASSERT_EQ(view->settings().waveform, source);
    if (settingsOpen) view->conceptSettings(d.values);
    d.syncAnswer = true;
    vask::lattiswave::Snapshot& w = d.sync;
    w = {};
    w.capturing = true;
    int poll = 0;
    double position = 0.3;  // in cycles
    // Every 37th bin a peak past +-1 (drawn at the lane's edge).
    const auto value = [](int i, int cycle, float wave) {
        const float x = static_cast<float>(i);
        if (i % 37 == 5) return 1.2f;
        return 0.3f + wave * 0.25f * std::sin(0.37f * x + 0.4f * static_cast<float>(cycle)) * std::sin(0.05f * x);
    };
    d.insidePoll = [&] {
        t.stream();
        ++poll;
        if (poll % 40 == 0) {
            for (auto& b : w.bins) b.present = false;  // a new run
            position = std::floor(position) + 0.9;
        }
        const double next = position + 33.0 / 2000.0;
        for (double p = position; p < next; p += 0.5 / vask::lattiswave::kBins) {
            const int cycle = static_cast<int>(std::floor(p));
            const int i = std::clamp(static_cast<int>((p - cycle) * vask::lattiswave::kBins), 0, vask::lattiswave::kBins - 1);
            auto& b = w.bins[static_cast<std::size_t>(i)];
            b.present = true;
            b.inputMax = value(i, cycle, 1.0f);
            b.inputMin = -0.9f * b.inputMax;
            b.keyMax = 0.8f * value(i, cycle, -1.0f);
            b.keyMin = -b.keyMax;
            b.outputMax = 0.5f * b.inputMax;
            b.outputMin = -0.5f * b.inputMax;
        }
        position = next;
        w.phase = static_cast<float>(position - std::floor(position));
        w.sampleCount = static_cast<std::uint64_t>(position * 96000);
    };
    for (const int width : widths) {
        SCOPED_TRACE(::testing::Message() << "source " << source << (settingsOpen ? ", settings open" : "") << " at " << width);
        Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        t.sys().advance(200);  // the whole frame after the resize
        const std::uint64_t strips = view->waveLayerStripDraws(), wholes = view->waveLayerWholeDraws();
        const std::uint64_t shownByStrips = view->waveStripFrames();
        for (int tick = 0; tick < 30; ++tick) {
            t.sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, t.win()), 0) << "tick " << tick << " poll " << poll;
        }
        EXPECT_GE(view->waveLayerStripDraws(), strips + 25) << "drawn again only where bins changed";
        if (width == 1120 || width == 1680) {
            EXPECT_GE(view->waveStripFrames(), shownByStrips + 20) << "shown only where bins changed";
        }
        EXPECT_LE(view->waveLayerWholeDraws(), wholes + 4) << "drawn whole after a restart's empty cycle";
    }
    d.insidePoll = nullptr;
}

TEST_F(MeterAnimation, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameAtEverySize) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1680, 1301, 840}, 5, false);
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 3, false);
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 6, false);
}

TEST_F(MeterAnimation, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameUnderTheSettingsPanel) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1301}, 5, true);
}

TEST_F(MeterAnimation, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameInTheOtherThemes) {
    start(vask::appearance::presetRecipe(1));
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 5, false);
    TearDown();
    view = nullptr;
    start(vask::appearance::presetRecipe(2));
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1680}, 5, false);
}

// SYNC's waves under factory presets' curves, each loaded from the preset
// browser (its notice in the hint line over the waves): the strips drawn
// again equal a whole frame where
// - the lines and shapes over the waves, kept as their own pixels, pass
//   through pixels whose coverage a stroke drawn under a device offset
//   rounds a level apart (Tight Eighth, Effect - Swell);
// - the curve's nodes at the plot's top reach over the plot part's edge,
//   which a strip drawn under a clip of itself cuts (House Starter at 1.5x);
// - a strip passes under the preset's description in the hint line, whose
//   glyphs a clip of the strip would draw another way (Late Return at 0.5x).
TEST_F(MeterAnimation, TheSyncWavesUnderFactoryPresetsCurvesEqualAWholeFrame) {
    struct Case {
        const char* preset;
        int theme;
        int width;
    };
    for (const Case& c : {Case{"Tight Eighth", 1, 1120}, Case{"Effect - Swell", 0, 1301}, Case{"Genre - House Starter", 1, 1680},
                          Case{"Late Return", 0, 560}}) {
        SCOPED_TRACE(c.preset);
        start(vask::appearance::presetRecipe(c.theme));
        sys().advance(200);
        const auto& presets = vask::lattisFactoryPresets;
        const auto preset =
            std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return std::string(p.name) == c.preset; });
        ASSERT_NE(preset, presets.end());
        view->openPresetPanel();
        view->choosePanelPreset(static_cast<int>(preset - presets.begin()));
        sys().advance(200);
        syncWaveDrawnAgainWhereItsBinsChanged(*this, {c.width}, 5, false);
        TearDown();
        view = nullptr;
    }
}

// The plot's labels over the moving history keep their pixels where the
// plot under them did not change (quiet waves in the middle of the plot),
// and are drawn again where it did (a loud bin passing under them, the
// gain trace's drops): the buffer equals a whole frame after every frame.
TEST_F(MeterAnimation, PlotLabelsKeepTheirPixelsOnlyWhereThePlotUnderThemStayed) {
    start();
    d.values[model::kLiveDucking] = 1;
    d.historyAnswer = true;
    d.insidePoll = [this] {
        stream();
        vask::foundation::ScopeSnapshot& h = d.history;
        h.count = 500;
        for (std::uint32_t i = 0; i < h.count; ++i) {
            auto& p = h.points[i];
            p.point = newest - (h.count - 1) + i;
            p.frames = p.point * 192;
            const bool loud = p.point % 331 < 2;
            const float x = static_cast<float>(p.point);
            p.keyMax = loud ? 0.98f : 0.05f + 0.02f * std::sin(0.3f * x);
            p.keyMin = -p.keyMax;
            p.inputMax = p.outputMax = 0.04f;
            p.inputMin = p.outputMin = -0.04f;
            p.gainMin = loud ? 0.2f : 1.0f;
            p.gainMax = 1.0f;
        }
    };
    for (const int width : {1120, 1680}) {
        SCOPED_TRACE(::testing::Message() << "at " << width);
        Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        sys().advance(200);  // the whole frame after the resize
        const std::uint64_t uses = view->keptDrawingUses(), copies = view->keptDrawingCopies();
        for (int tick = 0; tick < 16; ++tick) {
            sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "tick " << tick;
        }
        const std::uint64_t asked = view->keptDrawingUses() - uses, copied = view->keptDrawingCopies() - copies;
        EXPECT_GE(copied, asked / 2) << "most labels kept";
        EXPECT_LT(copied, asked) << "some drawn again";
    }
}

// A stopped host sends display data seldom: the display status over the plot
// comes and goes with the data's freshness (250 ms). That notice repaints
// where it is drawn, not the plot under it, and the buffer equals a whole
// frame each time.
TEST_F(MeterAnimation, TheDisplayStatusAloneRepaintsOnlyTheNotice) {
    start();
    const vask::platform::IRect plot{0, 132, 1120, 490};
    const vask::platform::IRect meterCell{868, 622, 252, 154};
    sys().advance(300);
    for (const bool fresh : {false, true, false}) {
        SCOPED_TRACE(fresh ? "data again" : "no recent data");
        streaming = fresh;
        if (fresh) stream();  // one more answer, then none
        streaming = false;
        const std::uint64_t before = view->partialFrameCount();
        const int paints = sys().paintCount(win());
        sys().advance(fresh ? 60 : 400);
        EXPECT_GT(sys().paintCount(win()), paints);
        EXPECT_GT(view->partialFrameCount(), before);
        // The notice's area (and the meter cell, whose wells show the
        // freshness), not the plot.
        bool notice = false;
        for (const vask::platform::IRect& part : view->lastFrameParts()) {
            if (part == meterCell) continue;
            notice = true;
            EXPECT_EQ(vask::platform::intersect(part, plot), part);
            EXPECT_LT(part.width * part.height, plot.width * plot.height / 8)
                << part.x << "," << part.y << " " << part.width << "x" << part.height;
        }
        EXPECT_TRUE(notice);
        EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
    }
}

// Silence while the host is stopped: the LIVE history moves on by new
// points of the same flat values at the same distances, which draws the
// same picture, so the plot is not redrawn; sound again redraws it.
TEST_F(MeterAnimation, AFlatHistoryMovingOnInSilenceRedrawsNothing) {
    start();
    const vask::platform::IRect plot{0, 132, 1120, 490};
    peak = 0;
    d.values[model::kLiveDucking] = 1;
    d.historyAnswer = true;
    d.insidePoll = [this] {
        stream();
        d.history = d.scope;
    };
    sys().advance(300);  // the whole frame for the engine change
    const int polls = d.historyPolls;
    for (int tick = 0; tick < 10; ++tick) {
        sys().advance(33);
        for (const vask::platform::IRect& part : view->lastFrameParts())
            EXPECT_TRUE(vask::platform::intersect(part, plot).empty())
                << "tick " << tick << ": " << part.x << "," << part.y << " " << part.width << "x" << part.height;
    }
    EXPECT_GE(d.historyPolls, polls + 5) << "the history is polled";
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);

    peak = 0.5f;
    sys().advance(100);
    const std::vector<vask::platform::IRect> parts = view->lastFrameParts();
    EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [&](const vask::platform::IRect& r) { return r == plot; }))
        << "sound again moves the history";
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
}

// Silence in SYNC: new scope points at the same level ask for no paint at
// all (the meters, the cut read-out and the plot draw what they drew); a
// new level paints the meter cell again.
TEST_F(MeterAnimation, ScopePointsOfTheSameValuesAskForNoPaint) {
    start();
    peak = 0;
    sys().advance(300);
    const std::uint64_t frames = view->partialFrameCount();
    const int polls = d.polls;
    for (int tick = 0; tick < 10; ++tick) {
        sys().advance(33);
        EXPECT_TRUE(win().invalidArea().empty()) << "tick " << tick;
    }
    EXPECT_GE(d.polls, polls + 5) << "the scope is polled";
    EXPECT_EQ(view->partialFrameCount(), frames);
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);

    peak = 0.5f;
    sys().advance(100);
    EXPECT_GT(view->partialFrameCount(), frames) << "a new level";
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
}

TEST_F(MeterAnimation, ARepaintThatMissesAChangedPartBringsTheWholeFrame) {
    start();
    sys().advance(100);
    streaming = false;
    // The header repainted (an expose) after a parameter changed that the
    // refresh has not seen yet: the knobs changed outside that area.
    d.values[model::kDepth] = 0.75f;
    win().invalidate({10, 10, 40, 30});
    sys().paintPending();
    EXPECT_FALSE(view->frameValid());
    EXPECT_EQ(win().invalidArea(), (vask::platform::IRect{0, 0, 1120, 776})) << "the whole frame asked for";
    sys().paintPending();
    EXPECT_TRUE(view->frameValid());
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);

    // An expose with nothing changed draws nothing new and asks for nothing.
    win().invalidate({10, 10, 40, 30});
    sys().paintPending();
    EXPECT_TRUE(view->frameValid());
    EXPECT_TRUE(win().invalidArea().empty());
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0);
}

// A panel, the Time workspace or the theme dialog open over the editor
// costs what the frame without them costs: new display data repaints the
// meter cell (and the panel only when it shows that data); a change inside
// the panel repaints the panel alone; each time the back buffer equals a
// whole frame drawn afresh.
TEST_F(MeterAnimation, AnOpenPanelRepaintsOnlyWhatChanged) {
    wiggle = true;
    start();
    const vask::platform::IRect client{0, 0, 1120, 776};
    const vask::platform::IRect meterCell{868, 622, 252, 154};
    // New display data for a while: every frame in parts, showing `shown`.
    const auto expectParts = [&](const char* what, const std::function<bool(const vask::platform::IRect&)>& shown) {
        sys().advance(200);  // the frame that opened it
        const std::uint64_t before = view->partialFrameCount();
        const int paints = sys().paintCount(win());
        sys().advance(300);
        EXPECT_GE(view->partialFrameCount(), before + 5) << what;
        EXPECT_GE(sys().paintCount(win()), paints + 5) << what;
        const vask::platform::IRect r = sys().lastPresentedArea(win());
        EXPECT_TRUE(shown(r)) << what << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
        EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << what;
    };
    const auto isMeterCell = [&](const vask::platform::IRect& r) { return r == meterCell; };

    view->conceptSettings(d.values);
    ASSERT_TRUE(view->anyPanelOpen());
    expectParts("settings panel", isMeterCell);
    // The pointer over a row of the panel: the panel alone is drawn anew.
    const std::uint64_t before = view->partialFrameCount();
    streaming = false;
    sys().pointerMove(win(), 800, 300);
    sys().paintPending();
    const vask::platform::IRect hover = sys().lastPresentedArea(win());
    EXPECT_EQ(view->partialFrameCount(), before + 1);
    EXPECT_FALSE(hover.empty());
    EXPECT_LT(hover.width * hover.height, client.width * client.height / 2) << "the panel, not the window";
    EXPECT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "after the hover";
    streaming = true;
    view->closePanels();

    // The routing guide shows the live program and key levels: it is drawn
    // anew with the meters, and nothing else is.
    view->openInputRoutingGuide();
    ASSERT_TRUE(view->anyPanelOpen());
    expectParts("routing guide with live levels", [&](const vask::platform::IRect& r) {
        return vask::platform::intersect(r, meterCell) == meterCell && r != client;
    });
    view->closePanels();

    view->timeAction(vask::timeprepare::action::open);
    ASSERT_TRUE(view->timeWorkspaceOpen());
    expectParts("Time workspace", isMeterCell);
    view->timeAction(vask::timeprepare::action::close);
    ASSERT_FALSE(view->timeWorkspaceOpen());

    bool ran = false;
    sys().modalScript = [&](HeadlessWindowSystem& s) {
        ASSERT_TRUE(view->themeDialogOpen());
        expectParts("theme dialog", isMeterCell);
        s.clickControl(*s.activeDialog(), 2);  // Cancel
        ran = true;
    };
    view->openCustomColors();
    EXPECT_TRUE(ran);
}

}  // namespace
