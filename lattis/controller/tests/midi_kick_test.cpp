// The KICK MIDI source end to end: the editor reads and configures it
// through the controller, the host marks the state dirty for an accepted
// configure, and the choice takes effect at the processor's next
// activation: note-ons on the configured channel duck the audio, notes on
// other channels or with velocity 0 do not (once per host habit, a host
// that delivers messages later included). Stale or foreign answers never
// leave a request marked in flight.
#include "lattis/controller/tests/linked_instance.h"

#include "foundation/byte_io.h"
#include "lattis/messages/midi_source_record.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_test::LinkedInstance;
using vask::hosting::Connection;
namespace midi = lattis_midi_control;

namespace {

// KICK mode with the one-shot curve: the parameter changes of a block.
const std::vector<std::pair<int, float>> kKickCurveMidiKick = {{0, 1.0f}, {14, 1.0f}};

// The editor reads the source, configures it, and the notes on the chosen
// channel duck from the next activation on. The host's loop runs before the
// editor looks at an answer (a host that delivers messages later hands it
// over there).
void configuredFromTheEditorItDucksFromTheNextActivation(LinkedInstance& li) {
    vask::lattiseditor::Delegate& d = li.editor();
    EXPECT_EQ(d.observePrivateMidiKick(), midi::Packet{});
    midi::Packet seen = li.refreshMidiKick();
    EXPECT_EQ(seen.status, midi::kReadAnswered);
    EXPECT_FALSE(seen.requestedEnabled);
    EXPECT_EQ(seen.appliedStatus, midi::kInactive);
    EXPECT_TRUE(seen.notesBusActive);
    EXPECT_EQ(li.dirtyMarks(), 0u);  // a read changes nothing

    ASSERT_TRUE(d.configurePrivateMidiKick(seen, true, 2));
    li.hostLoop();
    seen = d.observePrivateMidiKick();
    EXPECT_EQ(seen.status, midi::kAcceptedInactive);
    EXPECT_TRUE(seen.requestedEnabled);
    EXPECT_EQ(seen.requestedChannel, 2);
    EXPECT_EQ(li.dirtyMarks(), 1u);
    EXPECT_TRUE(li.processor().midiSource().configured);

    li.start();
    seen = li.refreshMidiKick();
    EXPECT_TRUE(seen.active);
    EXPECT_TRUE(seen.appliedEnabled);
    EXPECT_EQ(seen.appliedChannel, 2);
    EXPECT_EQ(seen.appliedStatus, midi::kApplied);

    li.block(512, {}, kKickCurveMidiKick);
    EXPECT_EQ(li.block(1024, {{100, 5}}), 0.5f);
    EXPECT_EQ(li.block(1024, {{100, 2, 0.0f}}), 0.5f);
    EXPECT_LT(li.block(1024, {{100, 2}}), 0.1f);
    EXPECT_EQ(li.lastAllocations, 0u);
    EXPECT_EQ(li.lastResult, kResultOk);

    // Switched off while running: the notes go on ducking until the next activation.
    ASSERT_TRUE(d.configurePrivateMidiKick(d.observePrivateMidiKick(), false, -1));
    li.hostLoop();
    EXPECT_EQ(d.observePrivateMidiKick().status, midi::kAcceptedActive);
    EXPECT_TRUE(d.observePrivateMidiKick().appliedEnabled);
    EXPECT_EQ(li.dirtyMarks(), 2u);
    for (int i = 0; i < 24; ++i) li.block(1024);  // let the envelope recover
    EXPECT_LT(li.block(1024, {{100, 2}}), 0.1f);
    li.stop();
    li.start();
    li.block(512, {}, kKickCurveMidiKick);
    EXPECT_EQ(li.block(1024, {{100, 2}}), 0.5f);
}

}  // namespace

// As each host delivers (and otherwise drives) it.
class MidiKickHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(MidiKickHosts);

TEST_P(MidiKickHosts, ConfiguredFromTheEditorItDucksFromTheNextActivation) {
    LinkedInstance li(Connection::Mode::Direct, GetParam());
    configuredFromTheEditorItDucksFromTheNextActivation(li);
}

// Through a host's proxies that forward at once.
TEST(MidiKick, ConfiguredThroughHostProxiesItDucksFromTheNextActivation) {
    LinkedInstance li(Connection::Mode::Proxy);
    configuredFromTheEditorItDucksFromTheNextActivation(li);
}

TEST(MidiKick, ConfigureNeedsTheCurrentAnswer) {
    LinkedInstance li;
    vask::lattiseditor::Delegate& d = li.editor();
    EXPECT_FALSE(d.configurePrivateMidiKick(midi::Packet{}, true, 1));  // nothing read yet
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    const midi::Packet first = d.observePrivateMidiKick();
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    // The packet from before the last refresh is stale: refused, cache cleared.
    EXPECT_FALSE(d.configurePrivateMidiKick(first, true, 1));
    EXPECT_EQ(d.observePrivateMidiKick(), midi::Packet{});
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    EXPECT_FALSE(d.configurePrivateMidiKick(d.observePrivateMidiKick(), true, 16));

    // A refusal (enabling under band settings) must be read again first.
    lattis_private::Settings bands;
    bands.mode = lattis_private::kSyncBands;
    ASSERT_TRUE(li.processor().usePrivateSettings(bands));
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    ASSERT_TRUE(d.configurePrivateMidiKick(d.observePrivateMidiKick(), true, 1));
    EXPECT_EQ(d.observePrivateMidiKick().status, midi::kRefused);
    EXPECT_FALSE(d.configurePrivateMidiKick(d.observePrivateMidiKick(), false, 1));
    EXPECT_EQ(li.dirtyMarks(), 0u);
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    ASSERT_TRUE(d.configurePrivateMidiKick(d.observePrivateMidiKick(), false, 1));
    EXPECT_EQ(d.observePrivateMidiKick().status, midi::kAcceptedInactive);
    EXPECT_EQ(li.dirtyMarks(), 1u);
    EXPECT_TRUE(d.advancePrivateMidiKick());  // nothing waiting
}

TEST(MidiKick, OtherThreadsAndReconnectionsSeeNothing) {
    LinkedInstance li;
    vask::lattiseditor::Delegate& d = li.editor();
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    const midi::Packet seen = d.observePrivateMidiKick();
    const std::size_t messages = li.host().messagesCreated();
    bool refreshed = true, configured = true;
    midi::Packet fromThread;
    fromThread.request = 5;
    std::thread([&] {
        refreshed = d.refreshPrivateMidiKick();
        configured = d.configurePrivateMidiKick(seen, true, 3);
        fromThread = d.observePrivateMidiKick();
    }).join();
    EXPECT_FALSE(refreshed);
    EXPECT_FALSE(configured);
    EXPECT_EQ(fromThread, midi::Packet{});
    EXPECT_EQ(li.host().messagesCreated(), messages);
    EXPECT_EQ(d.observePrivateMidiKick(), seen);
    EXPECT_FALSE(li.processor().midiSource().configured);

    li.instance()->connection()->disconnect();
    auto again = Connection::connect(static_cast<IComponent*>(&li.processor()),
                                     static_cast<IEditController*>(&li.controller()), Connection::Mode::Direct);
    ASSERT_TRUE(again);
    EXPECT_EQ(d.observePrivateMidiKick(), midi::Packet{});
    EXPECT_FALSE(d.configurePrivateMidiKick(seen, true, 3));
    ASSERT_TRUE(d.refreshPrivateMidiKick());
    EXPECT_EQ(d.observePrivateMidiKick().status, midi::kReadAnswered);
    again->disconnect();
}

TEST(MidiKick, AnInconsistentReplyLeavesNoRequestInFlight) {
    struct Case {
        std::string name;
        std::size_t word;
        std::uint64_t value;
    };
    const std::vector<Case> cases = {
        {"revision below applied revision", 7, 5},  // appliedRevision 5 > revision 0
        {"another request number", 4, 999},
        {"another controller session", 1, 999},
        {"status 0", 8, 0},
        {"status 5", 8, 5},
    };
    for (const Case& c : cases) {
        LinkedInstance li{LinkedInstance::Tampered{}};
        vask::lattiseditor::Delegate& d = li.editor();
        li.toController().hook = [&](IMessage* m) {
            if (m->getMessageID() && std::string(m->getMessageID()) == midi::replyId) {
                const void* data = nullptr;
                uint32 size = 0;
                m->getAttributes()->getBinary(midi::attribute, data, size);
                std::vector<std::uint8_t> b(static_cast<const std::uint8_t*>(data),
                                            static_cast<const std::uint8_t*>(data) + size);
                vask::core::storeU64(b.data() + 8 * c.word, c.value);
                m->getAttributes()->setBinary(midi::attribute, b.data(), size);
            }
            return true;
        };
        EXPECT_FALSE(d.refreshPrivateMidiKick()) << c.name;
        EXPECT_EQ(d.observePrivateMidiKick(), midi::Packet{}) << c.name;
        li.toController().hook = nullptr;
        EXPECT_TRUE(d.refreshPrivateMidiKick()) << c.name;  // nothing stuck in flight
    }
}
