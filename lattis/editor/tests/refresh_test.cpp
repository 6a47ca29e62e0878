// The 33 ms refresh against a Delegate whose display data the test sets:
// which polls run in which engine, what is taken and what is refused, and
// the repaint decision (nothing changed: nothing repainted), table-driven;
// a view that goes away inside a poll; the timing diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/tests/fake_delegate.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "platform/headless_window_system.h"

namespace {

using namespace Steinberg;
using lattis_editor_test::FakeDelegate;
using vask::lattiseditor::RackWindowsView;
using vask::platform::HeadlessViewProvider;
using vask::platform::HeadlessWindowSystem;
namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

// Each test gets a freshly attached view on the headless host window, with the paints from
// attaching already done; TearDown then checks that every delegate retain was matched by a
// relinquish.
struct RefreshTest : ::testing::Test {
    FakeDelegate d;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;

    void SetUp() override {
        // The view is owned through its reference count: TearDown detaches it with removed() and
        // then calls release() instead of deleting it.
        view = new RackWindowsView(d, provider);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow), "X11EmbedWindowID"),
                  kResultOk);
        // Attaching leaves area to paint, and settle paints it, so each test starts from a valid
        // frame with nothing invalid.
        settle();
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->release();
        }
        // Once the view is removed and released, every lease it took on the delegate has been
        // given back.
        EXPECT_EQ(d.retains, d.relinquishes);
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    // Paints what is pending, so the frame is valid and nothing is invalid.
    void settle() {
        sys().paintPending();
        ASSERT_TRUE(view->frameValid());
        ASSERT_TRUE(win().invalidArea().empty());
    }
    // One refresh; whether it asked for a repaint.
    bool refreshRepaints() {
        view->refresh();
        // The invalid area is read before paintPending, because painting empties it, as settle
        // asserts.
        const bool repaint = !win().invalidArea().empty();
        // Painting here leaves the invalid area empty, so the next call measures only its own
        // refresh.
        sys().paintPending();
        return repaint;
    }
    // Engines: 0 is SYNC (both flags 0), 1 is KICK (kMode 1), and 2 is LIVE (kLiveDucking 1); for
    // example, setEngine(1, true) also sets kKickBehavior to 1 for the curve view. The trailing
    // refresh lets the view take the engine before a test counts its polls.
    void setEngine(int engine, bool curve = false) {
        d.values[model::kLiveDucking] = engine == 2 ? 1.0f : 0.0f;
        d.values[model::kMode] = engine == 1 ? 1.0f : 0.0f;
        d.values[model::kKickBehavior] = curve ? 1.0f : 0.0f;
        refreshRepaints();
    }
};

TEST_F(RefreshTest, NothingChangedNothingRepainted) {
    // Three refreshes over unchanged data invalidate nothing.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(refreshRepaints()) << i;
    const int paints = sys().paintCount(win());
    // The timer refreshes every 33 ms, so 330 ms of headless time runs ten refreshes and none of
    // them paints.
    sys().advance(330);  // ten timer refreshes
    EXPECT_EQ(sys().paintCount(win()), paints);
    // Each refresh polls once, whether or not it repaints.
    EXPECT_EQ(d.polls, 14);  // the attach refresh, three, ten
}

// The cases run in order on one view, so each expectation depends on the state the earlier cases
// left behind. For example, "NaN never equals the painted NaN" changes nothing, yet it repaints
// because kDepth is still NaN.
TEST_F(RefreshTest, RepaintDecisions) {
    struct Case {
        const char* what;
        std::function<void(RefreshTest&)> change;
        bool repaints;
    } cases[] = {
        {"same values again", [](RefreshTest&) {}, false},
        {"a parameter moved", [](RefreshTest& t) { t.d.values[model::kDepth] = 0.25f; }, true},
        {"a parameter became NaN", [](RefreshTest& t) { t.d.values[model::kDepth] = std::nanf(""); }, true},
        {"NaN never equals the painted NaN", [](RefreshTest&) {}, true},
        {"a number again", [](RefreshTest& t) { t.d.values[model::kDepth] = 0.5f; }, true},
        {"the frame was marked stale", [](RefreshTest& t) { t.view->invalidateFrame(); }, true},
        {"first scope data", [](RefreshTest& t) {
             t.d.route = FakeDelegate::liveRoute();
             t.d.scopeAnswer = true;
             t.d.scope = FakeDelegate::scopeOf(10, 10);
         }, true},
        {"the same scope again", [](RefreshTest&) {}, false},
        {"a newer scope point", [](RefreshTest& t) { t.d.scope = FakeDelegate::scopeOf(11, 11); }, true},
        {"scope refused, readout was valid", [](RefreshTest& t) { t.d.scopeAnswer = false; }, true},
        {"still refused", [](RefreshTest&) {}, false},
        {"the data grows old (250 ms)", [](RefreshTest& t) { t.sys().manualClock().advanceMs(260); }, true},
        {"old data stays old", [](RefreshTest&) {}, false},
    };
    // The clock case advances 260 ms, past the 250 ms age, so freshness flips and repaints once;
    // the next case, with data that is still old, does not repaint.
    for (const Case& c : cases) {
        c.change(*this);
        EXPECT_EQ(refreshRepaints(), c.repaints) << c.what;
    }
}

// Advancing 300 ms passes the freshness age without any new scope point arriving.
TEST_F(RefreshTest, FreshnessChangeRepaintsOnce) {
    d.route = FakeDelegate::liveRoute();
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(4, 4);
    EXPECT_TRUE(refreshRepaints());
    EXPECT_TRUE(view->visualSourceFresh());
    sys().manualClock().advanceMs(300);
    // Freshness is judged against the clock when it is asked, before any refresh runs.
    EXPECT_FALSE(view->visualSourceFresh());
    EXPECT_TRUE(refreshRepaints()) << "fresh became stale";
    EXPECT_FALSE(refreshRepaints());
}

// A usable scope is cached first, so each refusal can be seen to keep that earlier copy while
// dropping the level readout.
TEST_F(RefreshTest, UnusableScopeIsNotTaken) {
    d.route = FakeDelegate::liveRoute();
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(5, 5);
    refreshRepaints();
    ASSERT_TRUE(view->scopeCached());
    ASSERT_TRUE(view->levelReadoutValid());
    struct Case {
        const char* what;
        std::uint32_t count;
        float rate;
    } cases[] = {
        {"513 points", 513, 48000.0f},
        {"rate 0", 6, 0.0f},
        {"NaN rate", 6, std::nanf("")},
        {"infinite rate", 6, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        d.scope = FakeDelegate::scopeOf(6, 6);
        // Only the count or the rate is spoiled; the rest of the scope is well formed.
        d.scope.count = c.count;
        d.scopeRate = c.rate;
        view->refresh();
        EXPECT_FALSE(view->levelReadoutValid()) << c.what;
        EXPECT_TRUE(view->scopeCached()) << c.what << ": the previous copy stays";
        // The refused copy was not taken, so restoring the rate and the 5,5 scope brings the
        // readout back before the next case.
        d.scopeRate = 48000.0f;
        d.scope = FakeDelegate::scopeOf(5, 5);
        view->refresh();
        EXPECT_TRUE(view->levelReadoutValid()) << c.what;
    }
    // A gain outside 0..1 gives no level readout but the scope is kept.
    d.scope = FakeDelegate::scopeOf(7, 7, 1.5f);
    view->refresh();
    EXPECT_FALSE(view->levelReadoutValid());
}

// The history cases are KICK Follow and LIVE; SYNC polls only the sync wave, and the KICK curve
// view polls only the kick wave.
TEST_F(RefreshTest, PollsFollowTheEngine) {
    d.route = FakeDelegate::liveRoute();
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(3, 3);
    struct Case {
        const char* what;
        int engine;
        bool curve;
        int sync, kick, history;
    } cases[] = {
        {"SYNC", 0, false, 1, 0, 0},
        {"KICK Follow", 1, false, 0, 0, 1},
        {"KICK Curve", 1, true, 0, 1, 0},
        {"LIVE", 2, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        setEngine(c.engine, c.curve);
        // The counters are zeroed after setEngine's own refresh, so only the one refresh below is
        // counted.
        d.syncPolls = d.kickPolls = d.historyPolls = 0;
        view->refresh();
        EXPECT_EQ(d.syncPolls, c.sync) << c.what;
        EXPECT_EQ(d.kickPolls, c.kick) << c.what;
        EXPECT_EQ(d.historyPolls, c.history) << c.what;
    }
    // The last history poll, made in LIVE, asked for a 2000 span.
    EXPECT_EQ(d.lastHistorySpan, 2000);
}

// A frozen history keeps its copy and is not polled. Switching engine or a backwards scope
// unfreezes it.
TEST_F(RefreshTest, FrozenLiveHistoryIsNotPolledAndThawsElsewhere) {
    d.route = FakeDelegate::liveRoute();
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(3, 3);
    d.historyAnswer = true;
    d.history = FakeDelegate::scopeOf(20, 20);
    setEngine(2);
    ASSERT_TRUE(view->historyCached());
    view->setHistoryFrozen(true);
    d.historyPolls = 0;
    // Two refreshes show the freeze holds beyond a single poll.
    view->refresh();
    view->refresh();
    EXPECT_EQ(d.historyPolls, 0);
    EXPECT_TRUE(view->historyFrozen());
    // Switching to SYNC thaws it.
    setEngine(0);
    EXPECT_FALSE(view->historyFrozen());
    // The scope going backwards (a restarted processor) thaws it too.
    setEngine(2);
    view->setHistoryFrozen(true);
    d.scope = FakeDelegate::scopeOf(2, 1);
    view->refresh();
    EXPECT_FALSE(view->historyFrozen());
}

TEST_F(RefreshTest, KickWaveIsDroppedWhenItsPollFails) {
    d.route = FakeDelegate::liveRoute();
    d.kickAnswer = true;
    setEngine(1, true);
    ASSERT_TRUE(view->kickCached());
    d.kickAnswer = false;
    // Dropping the cached kick wave changes what is drawn, so the failed poll repaints.
    EXPECT_TRUE(refreshRepaints());
    EXPECT_FALSE(view->kickCached());
    // A sync poll that fails keeps its copy.
    d.syncAnswer = true;
    setEngine(0);
    ASSERT_TRUE(view->syncCached());
    d.syncAnswer = false;
    view->refresh();
    EXPECT_TRUE(view->syncCached());
}

// KICK's curve view: a kick wave published again (its number moved, its
// bins byte for byte the same) repaints nothing and is the one shown; what
// the kick layer draws (the bins' key extrema and validity, the trigger
// count, the phase step, the flags) repaints, a bin's gain alone does not.
TEST_F(RefreshTest, KickWaveRepaintsOnlyWhatItDraws) {
    d.route = FakeDelegate::liveRoute();
    d.kickAnswer = true;
    d.kick.triggerCount = 1;
    d.kick.phaseIncrement = 1.0e-4;
    d.kick.keyConnected = true;
    d.kick.bins[4] = {-0.5f, 0.5f, -0.25f, 0.25f, 0.5f, 1.0f, true};
    setEngine(1, true);
    ASSERT_TRUE(view->kickCached());
    // The comparison covers the whole snapshot, so the view shows exactly what the delegate
    // published.
    EXPECT_EQ(view->shownKickWave(), d.kick);
    using Kick = vask::lattiskick::Snapshot;
    struct Case {
        const char* what;
        std::function<void(Kick&)> change;
        bool repaints;
    } cases[] = {
        {"published again", [](Kick& k) { ++k.publishSequence; }, false},
        {"the same again", [](Kick&) {}, false},
        {"a bin's key maximum", [](Kick& k) { k.bins[4].keyLeftMax = 0.75f; }, true},
        {"published again", [](Kick& k) { ++k.publishSequence; k.lastBinSample += 10; }, false},
        {"a bin's gain alone", [](Kick& k) { k.bins[4].gainMin = 0.25f; }, false},
        {"a bin becomes valid", [](Kick& k) { k.bins[9].valid = true; }, true},
        {"the trigger count", [](Kick& k) { ++k.triggerCount; }, true},
        {"the phase step", [](Kick& k) { k.phaseIncrement = 2.0e-4; }, true},
        {"the capture runs", [](Kick& k) { k.active = true; }, true},
        {"published again", [](Kick& k) { ++k.publishSequence; }, false},
    };
    // Each change mutates d.kick on top of the previous ones. After every case the shown wave
    // equals the latest snapshot even when nothing repaints, so the view takes the new copy
    // without invalidating.
    for (const Case& c : cases) {
        c.change(d.kick);
        EXPECT_EQ(refreshRepaints(), c.repaints) << c.what;
        EXPECT_EQ(view->shownKickWave(), d.kick) << c.what;
    }
}

TEST_F(RefreshTest, ANewAnsweringRouteEmptiesEveryDisplay) {
    // The argument to liveRoute separates sessions; here 7 is replaced by 8 further down.
    d.route = FakeDelegate::liveRoute(7);
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(3, 3);
    d.syncAnswer = true;
    refreshRepaints();
    ASSERT_TRUE(view->scopeCached() && view->syncCached());
    // The processor was made again: another session answers, with no data yet.
    d.route = FakeDelegate::liveRoute(8);
    d.scopeAnswer = d.syncAnswer = false;
    // The caches from session 7 are emptied, and that change of display repaints even though
    // session 8 has no data.
    EXPECT_TRUE(refreshRepaints());
    EXPECT_FALSE(view->scopeCached());
    EXPECT_FALSE(view->syncCached());
}

TEST_F(RefreshTest, BlockMeterReadings) {
    // A multiband runtime answers with its block meter, not scope data.
    d.route = {true, 9, 4, true, 1, false};
    d.meter.valid = true;
    d.meter.route = d.route;
    d.meter.totalSamples = 512;
    d.meter.sampleRate = 48000.0f;
    d.meter.blockSize = 256;
    d.meter.channels = 2;
    d.meter.inputPeaks = {0.5f, 0.25f};
    d.meter.outputPeaks = {0.125f, 0.0625f};
    d.meter.inputMeasured = d.meter.outputMeasured = true;
    EXPECT_TRUE(refreshRepaints());
    EXPECT_TRUE(view->blockMeterRoute());
    // Index 0 reads the input peaks and index 1 reads the output peaks, each taking the first
    // channel (0.5 and 0.125).
    EXPECT_FLOAT_EQ(view->blockMeter().peak(0), 0.5f);
    EXPECT_FLOAT_EQ(view->blockMeter().peak(1), 0.125f);
    EXPECT_TRUE(view->visualSourceFresh());
    EXPECT_FALSE(refreshRepaints()) << "the same block counter again";
    // 768 is one 256-sample block past 512, so it is a newer reading.
    d.meter.totalSamples = 768;
    EXPECT_TRUE(refreshRepaints());
    struct Case {
        const char* what;
        std::function<void(FakeDelegate&)> spoil;
    } refusals[] = {
        {"counter below the block size", [](FakeDelegate& f) { f.meter.totalSamples = 100; }},
        {"three channels", [](FakeDelegate& f) { f.meter.channels = 3; }},
        {"NaN rate", [](FakeDelegate& f) { f.meter.sampleRate = std::nanf(""); }},
        {"another processor's reading", [](FakeDelegate& f) { f.meter.route.processorSession = 99; }},
        {"runtime 4", [](FakeDelegate& f) { f.meter.route.runtimeMode = f.route.runtimeMode = 4; }},
        {"not valid", [](FakeDelegate& f) { f.meter.valid = false; }},
    };
    // Each refusal first bumps the counter so the spoiled reading is new (768 becomes 1792). It
    // then restores the saved reading 2048 past the saved counter (2816), which is newer than
    // anything seen so far, so the meter becomes available again.
    for (const Case& c : refusals) {
        const auto saved = d.meter;
        // The route is saved too, because the "runtime 4" case spoils both the delegate's route
        // and the meter's.
        const auto savedRoute = d.route;
        d.meter.totalSamples += 1024;
        c.spoil(d);
        view->refresh();
        EXPECT_FALSE(view->blockMeter().available(0)) << c.what;
        EXPECT_FLOAT_EQ(view->blockMeter().peak(0), 0.0f) << c.what;
        d.meter = saved;
        d.route = savedRoute;
        d.meter.totalSamples += 2048;
        view->refresh();
        EXPECT_TRUE(view->blockMeter().available(0)) << c.what;
    }
    // Side flags: bits 0-1 mark the input unusable.
    d.meter.nonFiniteMask = 1;
    // The counter is bumped so the flagged reading is taken as new, not skipped as a repeat.
    d.meter.totalSamples += 4096;
    view->refresh();
    EXPECT_FALSE(view->blockMeter().available(0));
    EXPECT_TRUE(view->blockMeter().available(1));
}

TEST_F(RefreshTest, AViewRemovedInsideAPollStopsTheRefresh) {
    d.route = FakeDelegate::liveRoute();
    d.scopeAnswer = true;
    d.scope = FakeDelegate::scopeOf(3, 3);
    bool once = true;
    // The hook runs inside a delegate poll. The flag makes it fire once, so the attach below is
    // not removed again.
    d.insidePoll = [&] {
        if (once) {
            once = false;
            view->removed();
        }
    };
    view->refresh();
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_FALSE(view->scopeCached()) << "nothing taken after the view went";
    // The one unmatched retain is the lease the view holds itself; it is returned in TearDown.
    EXPECT_EQ(d.retains, d.relinquishes + 1) << "the view's own lease stays";
    d.insidePoll = nullptr;
    // Attached again, it works as before.
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow), "X11EmbedWindowID"), kResultOk);
    // Attaching refreshes, and that refresh takes the scope this time.
    EXPECT_TRUE(view->scopeCached());
}

TEST_F(RefreshTest, TimingDiagnostics) {
    EXPECT_EQ(view->resetUiDiagnostics(), kResultOk);
    auto block = std::make_unique<vask::lattisui::Diagnostics>();
    // The nonzero fill makes the all-zero check below prove that the copy wrote every byte of the
    // block.
    std::memset(static_cast<void*>(block.get()), 0xAB, sizeof *block);
    ASSERT_EQ(view->copyUiDiagnostics(block.get()), kResultOk);
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof *block, [](unsigned char b) { return b == 0; }));
    // A null destination is rejected with kInvalidArgument rather than written to.
    EXPECT_EQ(view->copyUiDiagnostics(nullptr), kInvalidArgument);

    // invalidate then update forces exactly one paint, recorded in rings 0 and 5 with a first
    // interval of 0.
    win().invalidate();
    win().update();
    ASSERT_EQ(view->copyUiDiagnostics(block.get()), kResultOk);
    EXPECT_EQ(block->paints, 1u);
    for (int ring : {0, 5}) {
        EXPECT_EQ(block->rings[ring].count, 1u) << ring;
        EXPECT_EQ(block->rings[ring].records[0].interval, 0) << ring;
        EXPECT_GE(block->rings[ring].records[0].duration, 0) << ring;
    }
    EXPECT_EQ(block->rings[1].count, 0u);
    view->refresh();
    view->refresh();
    ASSERT_EQ(view->copyUiDiagnostics(block.get()), kResultOk);
    // Each refresh adds one record to ring 1 and none to rings 2 to 4.
    EXPECT_EQ(block->rings[1].count, 2u);
    EXPECT_EQ(block->rings[2].count + block->rings[3].count + block->rings[4].count, 0u);
    EXPECT_EQ(block->fontsCreated, 0u) << "the fonts were cached by the first frame";

    // Through the second interface: another pointer, the same object.
    vask::lattisui::Access* access = nullptr;
    ASSERT_EQ(view->queryInterface(vask::lattisui::Access::iid, reinterpret_cast<void**>(&access)), kResultOk);
    // The Access pointer differs from the view's IPlugView pointer, but resetting through it
    // clears the same counters that the view copies out.
    EXPECT_NE(static_cast<void*>(access), static_cast<void*>(static_cast<IPlugView*>(view)));
    EXPECT_EQ(access->resetUiDiagnostics(), kResultOk);
    ASSERT_EQ(view->copyUiDiagnostics(block.get()), kResultOk);
    EXPECT_EQ(block->paints, 0u);
    // queryInterface added a reference, which is given back here.
    access->release();
}

}  // namespace
