// Which controls are live, per kind and per page, as tables of situations.
#include <gtest/gtest.h>

#include <functional>

#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"

namespace tavro::ui {
namespace {

using testing::ModelFixture;
using FixtureSetup = std::function<void(ModelFixture&)>;

// Every control gets the same non-empty box, so width only decides a row where a case zeroes it,
// as zeroWidth does. Argument and parameterId default to 0, and rows pass them only where the
// expected answer depends on them.
Control controlOf(ControlKind kind, std::int32_t argument = 0, std::uint32_t parameter = 0) {
    Control c;
    c.bounds = {10, 10, 50, 20};
    c.kind = kind;
    c.argument = argument;
    c.parameterId = parameter;
    return c;
}

// One row of the RulesByKind table. It holds a label streamed on failure, a setup run on a fresh
// fixture, the control asked about, and the answer isControlEnabled must give.
struct EnablingCase {
    const char* what;
    FixtureSetup setup;
    Control control;
    bool enabled;
};

// Shared baseline for the noise "learn" rows: it sets profileState, canLearn, the effective noise
// option and host parameter 976. captureState is copied into profileState, so rows differ by that
// value plus at most one override. For example, noiseReady(f, -1) gives the "capture state
// unknown" row, which expects false.
void noiseReady(ModelFixture& f, std::int32_t captureState) {
    f.telemetry.noise.profileState = captureState;
    f.telemetry.noise.canLearn = true;
    f.telemetry.noiseOption.effective = 1;
    f.host.setPlain(976, 1);
}
// Sets playback flag 3 and a 12-second duration. Rows built on it then undo one thing: zero the
// duration, set flag 0, or mark a command outstanding. Each of those alone must turn position or
// transport off.
void referenceLoaded(ModelFixture& f) {
    f.telemetry.playback.flags[3] = true;
    f.telemetry.playback.duration = 12.0;
}

// Each row starts from a default fixture and changes only what its setup writes. A failure
// therefore points at one rule of isControlEnabled.
TEST(EditorEnabling, RulesByKind) {
    using K = ControlKind;
    auto none = [](ModelFixture&) {};
    // The gain-knob rows pass this id as the knob's parameter and also write 3 or 7 to the id
    // three below it. A 3 disables the knob only while band 5 is selected. The same 3 with band 4
    // selected, or a 7, leaves it enabled.
    const std::uint32_t gain5 = static_cast<std::uint32_t>(params::bandParameterId(5, 4));
    // Same kind as the "load"-style controls but with width 0. The row expects false whatever the
    // kind, so width is checked before any kind rule.
    Control zeroWidth = controlOf(K::openRackPanel);
    zeroWidth.bounds.width = 0;
    // Parameter 4000 with a non-zero nodeId is expected enabled, while a plain knob on parameter
    // 819 is expected disabled. So a node's control is not held to the parameter check.
    Control nodeControl = controlOf(K::removeModule, 0, 4000);
    nodeControl.nodeId = 12;
    const EnablingCase cases[] = {
        {"zero width, any kind", none, zeroWidth, false},
        {"a rack node's control, whatever its parameter", none, nodeControl, true},
        {"add rack module", [](ModelFixture& f) { f.host.missing.insert(960); }, controlOf(K::addRackModule, 0, 960), true},
        {"parameter not applicable", none, controlOf(K::knob, 0, 819), false},
        {"advanced row on EQ", none, controlOf(K::openAdvancedPanel), true},
        {"advanced row on De-Hum", [](ModelFixture& f) { f.state.page = PageKind::DeHum; },
         controlOf(K::openAdvancedPanel), false},
        {"select an available page", none, controlOf(K::selectPage, 3), true},
        {"select a page without parameters", [](ModelFixture& f) { f.host.keepOnly({17}); },
         controlOf(K::selectPage, 3), false},
        {"select module: EQ always", [](ModelFixture& f) { f.host.keepOnly({}); }, controlOf(K::selectModule, 2), true},
        {"reset loudness: measuring", [](ModelFixture& f) { f.host.setPlain(928, 1); f.telemetry.loudness.active = true; },
         controlOf(K::resetLoudness), true},
        {"reset loudness: reset pending", [](ModelFixture& f) {
             // Identical to the "measuring" row except for resetPending. That one flag flips the
             // answer from true to false.
             f.host.setPlain(928, 1); f.telemetry.loudness.active = true; f.telemetry.loudness.resetPending = true; },
         controlOf(K::resetLoudness), false},
        {"reset loudness: meter off", [](ModelFixture& f) { f.host.setPlain(928, 0); f.telemetry.loudness.active = true; },
         controlOf(K::resetLoudness), false},
        {"learn: ready", [](ModelFixture& f) { noiseReady(f, 0); }, controlOf(K::noiseLearn, 0), true},
        {"learn: capture state unknown", [](ModelFixture& f) { noiseReady(f, -1); }, controlOf(K::noiseLearn, 0), false},
        {"learn: command pending", [](ModelFixture& f) { noiseReady(f, 0); f.telemetry.noise.actionPending = true; },
         controlOf(K::noiseLearn, 0), false},
        {"learn: while capturing", [](ModelFixture& f) { noiseReady(f, 1); }, controlOf(K::noiseLearn, 0), false},
        {"learn: noise reduction not in effect", [](ModelFixture& f) { noiseReady(f, 0); f.telemetry.noiseOption.effective = 0; },
         controlOf(K::noiseLearn, 0), false},
        {"learn: enable pending", [](ModelFixture& f) { noiseReady(f, 0); f.telemetry.noiseOption.pending = true; },
         controlOf(K::noiseLearn, 0), false},
        {"finish: capture ready", [](ModelFixture& f) { noiseReady(f, 1); f.telemetry.noise.captureReady = true; },
         controlOf(K::noiseLearn, 1), true},
        {"finish: capture not ready", [](ModelFixture& f) { noiseReady(f, 1); }, controlOf(K::noiseLearn, 1), false},
        {"cancel: capturing", [](ModelFixture& f) { f.telemetry.noise.profileState = 1; }, controlOf(K::noiseLearn, 2), true},
        {"cancel: idle", [](ModelFixture& f) { f.telemetry.noise.profileState = 0; }, controlOf(K::noiseLearn, 2), false},
        {"clear profile: capturing", [](ModelFixture& f) { f.telemetry.noise.profileState = 1; },
         controlOf(K::noiseLearn, 3), false},
        {"clear profile: profile", [](ModelFixture& f) { f.telemetry.noise.profileState = 2; }, controlOf(K::noiseLearn, 3), true},
        {"clear profile: retake needed", [](ModelFixture& f) { f.telemetry.noise.profileState = 3; },
         controlOf(K::noiseLearn, 3), true},
        {"noise learn: unknown action", [](ModelFixture& f) { f.telemetry.noise.profileState = 2; }, controlOf(K::noiseLearn, 4),
         false},
        {"load WAV: idle", none, controlOf(K::loadWav), true},
        {"load WAV: request outstanding", [](ModelFixture& f) { f.state.wavLoadOutstanding = true; }, controlOf(K::loadWav), false},
        {"load WAV: loader loading", [](ModelFixture& f) { f.telemetry.playback.referenceStatus = 1; }, controlOf(K::loadWav), false},
        {"position: loaded", referenceLoaded, controlOf(K::positionSeconds), true},
        {"position: empty reference", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.duration = 0; },
         controlOf(K::referencePosition), false},
        {"position: command in progress", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.flags[0] = true; },
         controlOf(K::referencePosition), false},
        {"position: command outstanding", [](ModelFixture& f) { referenceLoaded(f); f.state.transportCommandOutstanding = true; },
         controlOf(K::positionSeconds), false},
        {"multiband band with parameters", none, controlOf(K::selectMultibandBand, 2), true},
        {"multiband band outside 0..2", none, controlOf(K::selectMultibandBand, 3), false},
        {"multiband band without parameters", [](ModelFixture& f) { for (std::uint32_t id = 888; id <= 893; ++id) f.host.missing.insert(id); },
         controlOf(K::selectMultibandBand, 1), false},
        {"load OTT", none, controlOf(K::loadOttPreset), true},
        {"load OTT missing one", [](ModelFixture& f) { f.host.missing.insert(901); }, controlOf(K::loadOttPreset), false},
        {"bands menu", none, controlOf(K::bandsMenu), true},
        {"bands menu without bands", [](ModelFixture& f) { f.host.keepOnly({17, 20}); }, controlOf(K::bandsMenu), false},
        {"hold solo", [](ModelFixture& f) { f.state.canAuditionSelectedBand = true; }, controlOf(K::holdSolo), true},
        {"hold solo: stop outstanding", [](ModelFixture& f) {
             // Same as the passing "hold solo" row plus an outstanding stop. It shows that a
             // pending stop alone disables the control.
             f.state.canAuditionSelectedBand = true; f.state.auditionStopOutstanding = true; }, controlOf(K::holdSolo), false},
        {"hold solo: cannot audition", none, controlOf(K::holdSolo), false},
        {"gain knob of the selected bell", [](ModelFixture& f) { f.state.selectedBand = 5; }, controlOf(K::knob, 0, gain5), true},
        {"gain knob of the selected low cut", [gain5](ModelFixture& f) { f.state.selectedBand = 5; f.host.setPlain(gain5 - 3, 3); },
         controlOf(K::knob, 0, gain5), false},
        {"gain knob of the selected tilt shelf", [gain5](ModelFixture& f) { f.state.selectedBand = 5; f.host.setPlain(gain5 - 3, 7); },
         controlOf(K::knob, 0, gain5), true},
        {"gain knob of a low cut not selected", [gain5](ModelFixture& f) { f.state.selectedBand = 4; f.host.setPlain(gain5 - 3, 3); },
         controlOf(K::knob, 0, gain5), true},
        {"add band: a free band", [](ModelFixture& f) { f.state.freeBandExists = true; }, controlOf(K::addBand), true},
        {"add band: none free", none, controlOf(K::addBand), false},
        {"any other kind", none, controlOf(K::analyzerMenu), true},
    };
    // A new ModelFixture per row keeps one row's setup from leaking into the next. The label is
    // streamed so a failure names its row.
    for (const auto& c : cases) {
        ModelFixture f;
        c.setup(f);
        EXPECT_EQ(f.model().isControlEnabled(c.control), c.enabled) << c.what;
    }
}

// isTransportCommandEnabled checked per command constant. Some answers differ by command: loop-on
// stays enabled with a zero duration while seek does not. Clear is enabled after a failed load
// (referenceStatus 3) and while flag 0 is set, but disabled while a WAV load is outstanding.
TEST(EditorEnabling, TransportCommands) {
    struct Case {
        const char* what;
        FixtureSetup setup;
        std::int32_t command;
        bool enabled;
    } cases[] = {
        {"play, loaded", referenceLoaded, kTransportPlay, true},
        {"play, nothing loaded", [](ModelFixture&) {}, kTransportPlay, false},
        {"play, command outstanding", [](ModelFixture& f) { referenceLoaded(f); f.state.transportCommandOutstanding = true; },
         kTransportPlay, false},
        {"rewind, processor busy", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.flags[0] = true; },
         kTransportRewind, false},
        {"seek, loaded", referenceLoaded, kTransportSeek, true},
        {"seek, empty reference", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.duration = 0; },
         kTransportSeek, false},
        {"loop on, empty reference", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.duration = 0; },
         kTransportLoopOn, true},
        {"clear, loaded", referenceLoaded, kTransportClear, true},
        {"clear, failed load", [](ModelFixture& f) { f.telemetry.playback.referenceStatus = 3; }, kTransportClear, true},
        {"clear, idle and empty", [](ModelFixture&) {}, kTransportClear, false},
        {"clear, load outstanding", [](ModelFixture& f) { referenceLoaded(f); f.state.wavLoadOutstanding = true; },
         kTransportClear, false},
        {"clear, processor busy", [](ModelFixture& f) { referenceLoaded(f); f.telemetry.playback.flags[0] = true; },
         kTransportClear, true},
    };
    // Same pattern as RulesByKind: a fresh fixture per row, setup, then one query.
    for (const auto& c : cases) {
        ModelFixture f;
        c.setup(f);
        EXPECT_EQ(f.model().isTransportCommandEnabled(c.command), c.enabled) << c.what;
    }
}

// For each page, keeping only its first id or only its last id must each make it available, and
// keeping nothing must not. Example: page 6 with only 864 kept, or only 901, is available.
TEST(EditorEnabling, PagesAvailableByTheirParameters) {
    // Each page's first and last parameter alone make it available.
    struct Case {
        std::int32_t page;
        std::uint32_t first, last;
    } cases[] = {{0, 960, 963}, {1, 976, 978}, {3, 816, 824}, {4, 800, 808}, {5, 832, 839}, {6, 864, 901},
                 {7, 768, 773}, {8, 784, 786}, {9, 848, 852}, {10, 912, 919}, {12, 944, 953}};
    for (const auto& c : cases) {
        // Two separate fixtures, one per bound, so the first id's result cannot carry over to the
        // last.
        for (std::uint32_t id : {c.first, c.last}) {
            ModelFixture f;
            f.host.keepOnly({id});
            EXPECT_TRUE(f.model().isPageAvailable(c.page)) << c.page << " " << id;
        }
        ModelFixture f;
        f.host.keepOnly({});
        EXPECT_FALSE(f.model().isPageAvailable(c.page)) << c.page;
    }
    // Pages 2 and 11 are absent from the table because they stay available with no parameters
    // kept. Indices 13 and -1 fall outside the pages and are refused.
    ModelFixture f;
    f.host.keepOnly({});
    EXPECT_TRUE(f.model().isPageAvailable(2));
    EXPECT_TRUE(f.model().isPageAvailable(11));
    EXPECT_FALSE(f.model().isPageAvailable(13));
    EXPECT_FALSE(f.model().isPageAvailable(-1));
    // 886 lies between page 6's bounds 864 and 901, yet the page is unavailable. Being inside the
    // range is not what makes a page available.
    f.host.keepOnly({886});  // no multiband band row (low three bits 6)
    EXPECT_FALSE(f.model().isPageAvailable(6));
}

// With default parameters every page kind except 0 and 8 has an advanced row. On the default page
// the row needs only one of parameters 24 and 25 present.
TEST(EditorEnabling, AdvancedRowByPage) {
    for (std::int32_t page = 0; page < kPageKindCount; ++page) {
        ModelFixture f;
        f.state.page = static_cast<PageKind>(page);
        const bool expected = page != 0 && page != 8;
        EXPECT_EQ(f.model().hasAdvancedRow(), expected) << page;
    }
    // No page is set here, so this checks the default page, which the loop showed has the row.
    ModelFixture f;
    f.host.missing = {24, 25};
    EXPECT_FALSE(f.model().hasAdvancedRow());
    f.host.missing = {24};
    EXPECT_TRUE(f.model().hasAdvancedRow());
}

// Stage kinds 1, 3 and 6 are each asked both questions. The rows compare a host parameter against
// its telemetry "effective" value, or set a pending flag, and expect shown and pending
// independently. For example, a set pending flag alone gives pending but not shown.
TEST(EditorEnabling, StagesShownAndPendingInTheFixedStrip) {
    struct Case {
        const char* what;
        FixtureSetup setup;
        std::int32_t kind;
        bool shown, pending;
    } cases[] = {
        {"gate in the rack", [](ModelFixture& f) { f.host.inRack.insert(816); }, 3, true, false},
        {"gate not in the rack", [](ModelFixture&) {}, 3, false, false},
        {"gate in the rack without its enable", [](ModelFixture& f) { f.host.inRack.insert(816); f.host.missing.insert(816); },
         3, false, false},
        {"noise reduction switched off, still applied", [](ModelFixture& f) { f.telemetry.noiseOption.effective = 1; },
         1, true, true},
        {"noise reduction on, not yet applied", [](ModelFixture& f) {
             // Parameter 976 is placed in the rack and set to 1 while telemetry reports 0
             // effective. The mismatch makes the stage both shown and pending.
             f.host.inRack.insert(976); f.host.setPlain(976, 1); f.telemetry.noiseOption.effective = 0; }, 1, true, true},
        {"noise reduction applied as set", [](ModelFixture& f) { f.telemetry.noiseOption.effective = 0; }, 1, false, false},
        {"noise reduction state unknown", [](ModelFixture& f) { f.host.setPlain(976, 1); }, 1, false, false},
        {"noise reduction latency flagged", [](ModelFixture& f) { f.telemetry.noiseOption.pending = true; }, 1, false, true},
        {"multiband off, still applied", [](ModelFixture& f) { f.telemetry.multibandEffective = 1; }, 6, true, true},
        {"multiband change flagged", [](ModelFixture& f) { f.telemetry.multibandPending = true; }, 6, false, true},
        {"gate never pending", [](ModelFixture& f) { f.telemetry.multibandPending = true; f.telemetry.noiseOption.pending = true; },
         3, false, false},
    };
    // Both predicates are checked against the same fixture so their agreement or difference per
    // row is tested.
    for (const auto& c : cases) {
        ModelFixture f;
        c.setup(f);
        EXPECT_EQ(f.model().isStageShownInRack(c.kind), c.shown) << c.what;
        EXPECT_EQ(f.model().isStageEnablePending(c.kind), c.pending) << c.what;
    }
}

// The selected meter view falls back to 0 when parameters it needs are missing. View 2 survives
// losing 929–931 but not 932 as well. View 3 survives losing all of 928–932, and an out-of-range 7
// becomes 0.
TEST(EditorEnabling, EffectiveMeterView) {
    struct Case {
        const char* what;
        std::set<std::uint32_t> missing;
        std::int32_t selected, effective;
    } cases[] = {
        {"finish with a limiter", {}, 2, 2},
        {"finish with only dither", {929, 930, 931}, 2, 2},
        {"finish without limiter", {929, 930, 931, 932}, 2, 0},
        {"loudness", {}, 1, 1},
        {"loudness without its meter", {928}, 1, 0},
        {"compare", {928, 929, 930, 931, 932}, 3, 3},
        {"out of range", {}, 7, 0},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        // The whole missing set is replaced, so each row states exactly which ids are absent.
        f.host.missing = c.missing;
        f.state.meterView = c.selected;
        EXPECT_EQ(f.model().effectiveMeterView(), c.effective) << c.what;
    }
}

}  // namespace
}  // namespace tavro::ui
