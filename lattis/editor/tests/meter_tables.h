// The meters' tables of frames drawn in parts (lattis_editor_meter_tests
// and lattis_editor_meter_rows_tests): the fixture, a headless editor fed by
// a scripted Delegate whose scope grows by 33 points (1 ms each) on every
// poll, and each table as a function of the rows (window sizes, cases) it
// runs. Every row compares the back buffer with a whole frame drawn afresh
// after every frame, byte for byte, which costs seconds a row: the fast
// program runs each table's first row (under the sanitizers too), the slow
// one the other rows (the Release tree), so every row runs in CI.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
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

    // The tables (below), each over the rows given.
    void movingWavesTable(std::initializer_list<int> widths);
    void historyMovedTable(std::initializer_list<int> widths);
    void meterReadingsTable(std::initializer_list<int> widths);
    void factoryPresetsTable(std::initializer_list<int> rows);
    void plotLabelsTable(std::initializer_list<int> widths);
};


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


// Moving waves at any window size: the plot is drawn in parts over its
// kept base (background, grid, the history's centre line), the history's
// waves straight into the pixels where the plot's clip lies on whole
// pixels, and the buffer equals a whole frame after every frame. LIVE's
// history (extrema and gain apart from point to point; the gain cut
// falling steeply at kicks: the trace drawn column by column) and the KICK
// curve's kick wave being captured (its next bins written every poll).
void MeterAnimation::movingWavesTable(std::initializer_list<int> widths) {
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
        for (const int width : widths) {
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
// well. Then 2 s and 1 s spans of bins that merge points, drawn straight
// into the window over the kept base (the waves' boxes and steps composited
// at once), equal as well.
void MeterAnimation::historyMovedTable(std::initializer_list<int> widths) {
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
    for (const int width : widths) {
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
    // Spans of bins that merge points (2 s, 1 s): drawn straight into the
    // window over the kept base, wherever the plot's edges lie on whole
    // pixels (not at 1301).
    const int width = *(widths.end() - 1);
    for (const int row : {2, 1}) {
        view->openHistoryPanel(false, false);
        view->chooseHistory(row);
        ASSERT_EQ(view->settings().scopeMs, row == 2 ? 2000 : 1000);
        push(static_cast<std::uint64_t>(row == 2 ? 2.1 * 48000 : 1.1 * 48000));
        const std::uint64_t direct = view->historyDirectDraws();
        for (int tick = 0; tick < 12; ++tick) {
            sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << view->settings().scopeMs << " ms, tick " << tick;
        }
        if (width == 1301) EXPECT_EQ(view->historyDirectDraws(), direct);
        else EXPECT_GE(view->historyDirectDraws(), direct + 10) << view->settings().scopeMs << " ms: drawn straight in";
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
void MeterAnimation::meterReadingsTable(std::initializer_list<int> widths) {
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
        for (const int width : widths) {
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
void MeterAnimation::factoryPresetsTable(std::initializer_list<int> rows) {
    struct Case {
        const char* preset;
        int theme;
        int width;
    };
    const Case all[] = {{"Tight Eighth", 1, 1120}, {"Effect - Swell", 0, 1301}, {"Genre - House Starter", 1, 1680}, {"Late Return", 0, 560}};
    for (const int row : rows) {
        const Case& c = all[row];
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
void MeterAnimation::plotLabelsTable(std::initializer_list<int> widths) {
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
    for (const int width : widths) {
        SCOPED_TRACE(::testing::Message() << "at " << width);
        Steinberg::ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        sys().advance(200);  // the whole frame after the resize
        const std::uint64_t uses = view->keptDrawingUses(), copies = view->keptDrawingCopies();
        const std::uint64_t blends = view->keptDrawingBlends();
        for (int tick = 0; tick < 16; ++tick) {
            sys().advance(33);
            ASSERT_EQ(pixelsApartFromWholeFrame(*view, win()), 0) << "tick " << tick;
        }
        const std::uint64_t asked = view->keptDrawingUses() - uses, copied = view->keptDrawingCopies() - copies;
        const std::uint64_t blended = view->keptDrawingBlends() - blends;
        EXPECT_GE(copied + blended, asked / 2) << "most labels kept, or made through their layers' numbers";
        EXPECT_LT(copied, asked) << "some drawn again";
        EXPECT_GT(blended, 0u) << "the labels the loud bins keep passing under are made through their numbers";
    }
}

}  // namespace
