// The KICK MIDI source on the processor: the configure rules, the
// activation rule, and note-ons that fire the KICK envelope only on the
// applied channel, with a positive velocity, once an activation applied the
// source - without allocating in process().
#include "lattis/processor/tests/private_peer.h"

#include "hosting/event_list.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_test::LinkedProcessor;
namespace midi = lattis_midi_control;

TEST(MidiSource, ConfigureRules) {
    LinkedProcessor lp;
    lattismodule::Processor& p = lp.processor();
    auto reply = lp.midi(false, lp.midiRequest(true, 9));  // a read ignores the wanted values
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, midi::kReadAnswered);
    EXPECT_FALSE(reply->active);
    EXPECT_FALSE(reply->appliedEnabled);
    EXPECT_EQ(reply->appliedStatus, midi::kInactive);
    EXPECT_FALSE(reply->requestedEnabled);
    EXPECT_EQ(reply->requestedChannel, -1);
    EXPECT_EQ(reply->revision, 0u);

    // A configure against another revision is refused with the current one.
    reply = lp.midi(true, lp.midiRequest(true, 3, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, midi::kRefused);
    EXPECT_EQ(reply->revision, 0u);
    EXPECT_EQ(reply->expectedRevision, 1u);
    EXPECT_FALSE(p.midiSource().configured);

    // Channel -1 means any channel.
    reply = lp.midi(true, lp.midiRequest(true, -1, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, midi::kAcceptedInactive);
    EXPECT_EQ(reply->revision, 1u);
    EXPECT_TRUE(reply->requestedEnabled);
    EXPECT_EQ(reply->requestedChannel, -1);
    EXPECT_TRUE(p.midiSource().configured);

    // Channels outside -1..15 cannot even be written into a readable record.
    EXPECT_FALSE(lp.midi(true, lp.midiRequest(true, 16, 1)));
    EXPECT_FALSE(lp.midi(true, lp.midiRequest(true, -2, 1)));
    EXPECT_EQ(p.midiSource().revision, 1u);

    // Band settings: enabling is refused, switching off is accepted.
    lattis_private::Settings bands;
    bands.mode = lattis_private::kSyncBands;
    ASSERT_EQ(lp.submit(lattis_submit::requestId, bands)->status, lattis_submit::kApplied);
    EXPECT_EQ(lp.midi(true, lp.midiRequest(true, 4, 1))->status, midi::kRefused);
    reply = lp.midi(true, lp.midiRequest(false, 4, 1));
    EXPECT_EQ(reply->status, midi::kAcceptedInactive);
    EXPECT_FALSE(reply->requestedEnabled);
    EXPECT_EQ(reply->requestedChannel, 4);

    // A request carrying a status, or from another correlation, gets nothing.
    auto withStatus = lp.midiRequest();
    withStatus.status = midi::kReadAnswered;
    EXPECT_FALSE(lp.midi(false, withStatus));
    auto stranger = lp.midiRequest();
    stranger.tokenB += 1;
    EXPECT_FALSE(lp.midi(false, stranger));
    EXPECT_EQ(p.midiSource().revision, 2u);
}

TEST(MidiSource, TakesEffectAtTheNextActivation) {
    LinkedProcessor lp;
    lattismodule::Processor& p = lp.processor();
    ASSERT_EQ(p.activateBus(kEvent, kInput, 0, true), kResultOk);
    ASSERT_EQ(lp.midi(true, lp.midiRequest(true, 3, 0))->status, midi::kAcceptedInactive);
    lp.start();
    auto reply = lp.midi(false, lp.midiRequest());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->active);
    EXPECT_TRUE(reply->appliedEnabled);
    EXPECT_EQ(reply->appliedChannel, 3);
    EXPECT_EQ(reply->appliedStatus, midi::kApplied);
    EXPECT_EQ(reply->appliedRevision, 1u);
    EXPECT_TRUE(reply->notesBusActive);

    // Changed while active: the running copy stays until the next activation.
    reply = lp.midi(true, lp.midiRequest(true, 5, 1));
    EXPECT_EQ(reply->status, midi::kAcceptedActive);
    EXPECT_EQ(reply->appliedChannel, 3);
    EXPECT_EQ(reply->requestedChannel, 5);
    EXPECT_EQ(reply->appliedRevision, 1u);
    lp.stop();
    reply = lp.midi(false, lp.midiRequest());
    EXPECT_FALSE(reply->active);
    EXPECT_FALSE(reply->appliedEnabled);
    EXPECT_EQ(reply->appliedStatus, midi::kInactive);
    lp.start();
    reply = lp.midi(false, lp.midiRequest());
    EXPECT_EQ(reply->appliedChannel, 5);
    EXPECT_EQ(reply->appliedRevision, 2u);

    // Band settings at activation keep the source off.
    lp.stop();
    lattis_private::Settings bands;
    bands.mode = lattis_private::kSyncBands;
    ASSERT_TRUE(p.usePrivateSettings(bands));
    lp.start();
    reply = lp.midi(false, lp.midiRequest());
    EXPECT_FALSE(reply->appliedEnabled);
    EXPECT_EQ(reply->appliedChannel, -1);
    EXPECT_EQ(reply->appliedStatus, midi::kRuntimeMode);
    EXPECT_TRUE(reply->requestedEnabled);
}

namespace {

// Renders one 2048-sample block of DC 0.5 in KICK mode (curve behaviour)
// with one note-on at sample 100; the lowest output after the note.
float lowestAfterNote(LinkedProcessor& lp, std::int16_t channel, float velocity) {
    using vask::lattislab::HostParameters;
    using vask::lattislab::Parameters;
    auto& b = lp.builder();
    b.inputChanges().addPoint(HostParameters::ids[0], 0, Parameters::normalized(0, 1.0f));
    b.inputChanges().addPoint(HostParameters::ids[14], 0, Parameters::normalized(14, 1.0f));
    b.inputEvents().addNoteOn(100, channel, 36, velocity);
    auto& data = b.build(2048);
    for (int c = 0; c < 2; ++c) {
        std::fill_n(data.inputs[0].channelBuffers32[c], 2048, 0.5f);
        std::fill_n(data.inputs[1].channelBuffers32[c], 2048, 0.0f);
    }
    std::size_t allocations = 0;
    {
        vask::testing::ScopedAllocationCounter counter;
        EXPECT_EQ(lp.processor().process(data), kResultOk);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    const float* out = data.outputs[0].channelBuffers32[0];
    const float lowest = *std::min_element(out + 100, out + 2048);
    b.nextBlock();
    return lowest;
}

}  // namespace

TEST(MidiSource, NotesFireTheKickOnlyOnTheAppliedChannel) {
    LinkedProcessor lp(48000.0, 2048);
    lattismodule::Processor& p = lp.processor();
    ASSERT_EQ(p.activateBus(kEvent, kInput, 0, true), kResultOk);

    lp.start();  // not configured: notes do nothing
    EXPECT_EQ(lowestAfterNote(lp, 3, 1.0f), 0.5f);
    lp.stop();

    ASSERT_EQ(lp.midi(true, lp.midiRequest(true, 3, 0))->status, midi::kAcceptedInactive);
    lp.start();
    EXPECT_EQ(lowestAfterNote(lp, 4, 1.0f), 0.5f);  // another channel
    EXPECT_EQ(lowestAfterNote(lp, 3, 0.0f), 0.5f);  // velocity 0 is no note-on
    EXPECT_LT(lowestAfterNote(lp, 3, 1.0f), 0.1f);  // ducks
    lp.stop();

    // Configured, but the "KICK Notes" bus is off in this activation.
    ASSERT_EQ(p.activateBus(kEvent, kInput, 0, false), kResultOk);
    lp.start();
    EXPECT_FALSE(lp.midi(false, lp.midiRequest())->notesBusActive);
    EXPECT_EQ(lowestAfterNote(lp, 3, 1.0f), 0.5f);
}
