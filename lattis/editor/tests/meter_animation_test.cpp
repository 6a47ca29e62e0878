// The meters between full frames, headless against a scripted Delegate whose
// scope grows by 33 points (1 ms each) on every poll: the 16 ms animation
// timer runs only while a material or a water well moves and animation is
// allowed (stopped by silence, stale data, a hidden window, a panel, a menu,
// a knob gesture, a frozen display), its ticks repaint only the meter
// rectangles, and the material preview keeps or restores the choices. New
// display data repaints only the parts it changed (the meter cell, the
// plot when waves or the history move), and the back buffer then equals a
// whole frame drawn afresh. The tables of frames drawn in parts are in
// meter_tables.h: this program runs the first row of some, the wave
// program (meter_wave_test.cpp) the first row of the others, the slow rows
// program (meter_rows_test.cpp) every other row.

#include "lattis/editor/tests/meter_tables.h"

namespace {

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

// The first row of the tables of LIVE's waves and history, the meter cell
// and the plot's labels (meter_tables.h); lattis_editor_meter_rows_tests
// runs their other rows.
TEST_F(MeterAnimation, MovingWavesDrawnOverTheirKeptBaseEqualAWholeFrameAtEverySize) { movingWavesTable({1120}); }

TEST_F(MeterAnimation, TheHistoryMovedWithItsBinsEqualsAWholeFrameAtEverySize) { historyMovedTable({1120}); }

TEST_F(MeterAnimation, MeterReadingsOverTheKeptCellEqualAWholeFrameAtEverySize) { meterReadingsTable({1120}); }

TEST_F(MeterAnimation, PlotLabelsKeepTheirPixelsOnlyWhereThePlotUnderThemStayed) { plotLabelsTable({1120}); }

}  // namespace
