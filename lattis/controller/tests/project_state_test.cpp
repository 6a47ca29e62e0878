// A project saved and reopened through a host: private settings, the KICK
// MIDI source configured from the editor and a Time plan installed from
// the editor all come back in a fresh instance - the processor saves the
// same bytes, the controller mirrors settings and plan for the editor,
// and MIDI notes on the saved channel duck the audio from the first
// activation.
#include "lattis/controller/tests/linked_instance.h"

#include "foundation/byte_io.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/state/component_layers.h"

#include <gtest/gtest.h>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using lattis_test::LinkedInstance;
namespace fc = lattis_fixed_control;

namespace {

// KICK mode with the one-shot curve: the parameter changes of a block.
const std::vector<std::pair<int, float>> kKickCurve = {{0, 1.0f}, {14, 1.0f}};

lattis_private::Settings customSettings() {
    lattis_private::Settings s;
    s.sync.depth = {5.0f, 10.0f, 15.0f};
    s.liveDepth = {25.0f, 50.0f, 75.0f};
    return s;
}

// One beat at 48 kHz and 120 BPM, halves swapped; not enabled, so the
// restored instance plays its input (and the notes) untouched by Time.
lattis_new_time::Plan swappedBeat() {
    lattis_new_time::Plan p;
    p.mapped = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.landing = 1;
    p.beats = 1.0;
    p.map.count = 2;
    p.map.slices[0] = {12000, 12000, 0, 1};
    p.map.slices[1] = {12000, 0, 8, 1};
    return p;
}

}  // namespace

// Saved and reopened as each host does it (state calls from another thread,
// short stream reads, float values, messages delivered later).
class ProjectStateHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(ProjectStateHosts);

TEST_P(ProjectStateHosts, SettingsMidiSourceAndTimePlanComeBackInAFreshInstance) {
    std::vector<std::uint8_t> component, controllerState;
    {
        LinkedInstance a(vask::hosting::Connection::Mode::Direct, GetParam());
        vask::lattiseditor::Delegate& d = a.editor();
        ASSERT_TRUE(a.processor().usePrivateSettings(customSettings()));
        ASSERT_TRUE(d.configurePrivateMidiKick(a.refreshMidiKick(), true, 3));
        a.hostLoop();
        ASSERT_TRUE(d.preparePrivateFixedTime(a.readTime(), swappedBeat()));
        a.hostLoop();
        ASSERT_EQ(d.observePrivateFixedTime().status, fc::kInstalled);
        auto saved = a.instance()->componentState();
        auto savedController = a.instance()->controllerState();
        ASSERT_TRUE(saved && savedController);
        component = *saved;
        controllerState = *savedController;
    }
    // The saved state carries every layer.
    ASSERT_GE(component.size(), 24u);
    EXPECT_EQ(vask::core::loadU32(component.data()), vask::core::fourCC("MID1"));

    LinkedInstance b(vask::hosting::Connection::Mode::Direct, GetParam());
    ASSERT_EQ(b.instance()->loadComponentState(component), kResultOk);
    ASSERT_EQ(b.instance()->loadControllerState(controllerState), kResultOk);
    EXPECT_EQ(b.instance()->componentState(), component);
    EXPECT_EQ(b.instance()->controllerState(), controllerState);

    // The processor holds them all.
    EXPECT_TRUE(lattis_envelope_test::sameBytes(b.processor().privateSettings(), customSettings()));
    const auto& midi = b.processor().midiSource();
    EXPECT_TRUE(midi.configured && midi.requestedEnabled);
    EXPECT_EQ(midi.requestedChannel, 3);
    EXPECT_TRUE(b.processor().timeState().timeAuthored);
    EXPECT_EQ(b.processor().timeState().timePlan, swappedBeat());
    // The controller mirrors settings and plan for the editor.
    const auto bands = b.editor().observePrivateBands();
    EXPECT_EQ(bands.status, 3);  // full band, with a settings layer
    EXPECT_TRUE(lattis_envelope_test::sameBytes(bands.settings, customSettings()));
    const auto time = b.editor().observePrivateRestoredTime();
    EXPECT_TRUE(time.valid && time.hasPlan && !time.arrangement);
    EXPECT_EQ(time.plan, swappedBeat());

    // The MIDI source works from the first activation: notes on channel 3
    // duck, notes on other channels do not.
    b.start();
    b.block(512, {}, kKickCurve);
    EXPECT_EQ(b.block(1024, {{100, 5}}), 0.5f);
    EXPECT_LT(b.block(1024, {{100, 3}}), 0.1f);
    EXPECT_EQ(b.lastAllocations, 0u);
    EXPECT_EQ(b.lastResult, kResultOk);
}
