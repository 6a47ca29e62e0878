// A change the processor made counts when its answer comes, also when the
// host hands that answer over only after another exchange began a new
// challenge: a band set-up, a MIDI source configure and a staged Time
// arrangement, each overlapped by a Time re-read and by a MIDI read. The
// host learns once that the state changed, a band edit reads applied, and
// the overlapping exchange still gets its answer (once per host habit, a
// host that delivers messages later included). An answer that echoes
// another session, correlation or request is refused all the same.
#include "lattis/controller/tests/linked_instance.h"

#include "foundation/byte_io.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/settings_records.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/tests/transport_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_test::LinkedInstance;
using vask::hosting::Connection;

namespace {

enum class LateChange { BandSetup, MidiConfigure, TimeStage };
enum class Overlap { TimeRead, MidiRead };

const char* lateName(LateChange c) {
    switch (c) {
        case LateChange::BandSetup: return "band set-up";
        case LateChange::MidiConfigure: return "MIDI configure";
        default: return "Time stage";
    }
}

// A plan the Time exchange stages as an arrangement.
lattis_new_time::Plan lateStagePlan() {
    lattis_new_time::Plan p = lattis_test::rearranged();
    p.onTrigger = 1;
    return p;
}

// What the editor observed before the change: the exchange's answer.
struct LateBefore {
    vask::lattiseditor::BandEditStatus band;
    lattis_midi_control::Packet midi;
    lattis_fixed_control::Packet time;
};

// Reads what the change is made against (the host's loop run as the
// editor's ticks do).
bool lateRead(LinkedInstance& li, LateChange c, LateBefore& before) {
    switch (c) {
        case LateChange::BandSetup:
            if (!li.advanceToSnapshot()) return false;
            before.band = li.editor().observePrivateBandEdit();
            return before.band.canStage;
        case LateChange::MidiConfigure:
            before.midi = li.refreshMidiKick();
            return before.midi.status == lattis_midi_control::kReadAnswered;
        default:
            before.time = li.readTime();
            return before.time.status == lattis_fixed_control::kRead;
    }
}

bool lateSend(LinkedInstance& li, LateChange c, const LateBefore& before) {
    vask::lattiseditor::Delegate& d = li.editor();
    switch (c) {
        case LateChange::BandSetup: return d.requestPrivateBandSetup(before.band.snapshot.header);
        case LateChange::MidiConfigure: return d.configurePrivateMidiKick(before.midi, true, 4);
        default: return d.stagePrivateArrangement(before.time, lateStagePlan(), true);
    }
}

bool lateApplied(LinkedInstance& li, LateChange c) {
    switch (c) {
        case LateChange::BandSetup: return li.processor().privateSettingsStatus().stagedForActivation;
        case LateChange::MidiConfigure: return li.processor().midiSource().configured;
        default: {
            const lattis_fixed_control::Packet now = li.readTime();
            return now.status == lattis_fixed_control::kRead && now.staged == 1 && now.arrangement == 2;
        }
    }
}

}  // namespace

class LateAnswers : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(LateAnswers);

TEST_P(LateAnswers, AChangeAnsweredAfterAnotherChallengeBeganStillCounts) {
    for (const LateChange change : {LateChange::BandSetup, LateChange::MidiConfigure, LateChange::TimeStage}) {
        for (const Overlap overlap : {Overlap::TimeRead, Overlap::MidiRead}) {
            SCOPED_TRACE(::testing::Message() << lateName(change) << ", overlapped by a "
                                              << (overlap == Overlap::TimeRead ? "Time re-read" : "MIDI read"));
            LinkedInstance li(Connection::Mode::Direct, GetParam());
            vask::lattiseditor::Delegate& d = li.editor();
            LateBefore before;
            ASSERT_TRUE(lateRead(li, change, before));
            const std::size_t marks = li.dirtyMarks();

            // The change, then at once (before the host's loop runs) the
            // other exchange's new challenge; a band edit steps meanwhile.
            ASSERT_TRUE(lateSend(li, change, before));
            ASSERT_TRUE(overlap == Overlap::TimeRead ? d.refreshPrivateFixedTime() : d.refreshPrivateMidiKick());
            if (change == LateChange::BandSetup) {
                EXPECT_TRUE(d.advancePrivateBandEdit());
            }

            // The editor's ticks: the host's loop, then each exchange steps
            // (the band edit until it reports its outcome: its next step
            // would begin a challenge of its own).
            for (int tick = 0; tick < 3; ++tick) {
                li.hostLoop();
                d.advancePrivateFixedTime();
                d.advancePrivateMidiKick();
                if (change == LateChange::BandSetup && d.observePrivateBandEdit().stage == 6) {
                    EXPECT_TRUE(d.advancePrivateBandEdit());
                }
            }
            EXPECT_EQ(li.dirtyMarks(), marks + 1) << "the host learns the state changed, once";
            if (change == LateChange::BandSetup) {
                const vask::lattiseditor::BandEditStatus band = d.observePrivateBandEdit();
                EXPECT_EQ(band.status, lattis_submit::kApplied);
                EXPECT_EQ(band.revision, li.processor().privateSettingsRevision());
            }
            // The overlapping exchange got its answer.
            if (overlap == Overlap::TimeRead) {
                EXPECT_EQ(d.observePrivateFixedTime().status, lattis_fixed_control::kRead);
            } else {
                EXPECT_EQ(d.observePrivateMidiKick().status, lattis_midi_control::kReadAnswered);
            }
            EXPECT_TRUE(lateApplied(li, change));
            EXPECT_EQ(li.dirtyMarks(), marks + 1);
        }
    }
}

// Through a host that holds messages (a tampering one): the change's
// answer comes after a Time re-read began a new challenge, and a copy of
// it that echoes another controller session, processor session or
// challenge token, or another request number (words 1..4 of each of the
// three records), is refused before the true answer is taken.
TEST(LateAnswersFaults, AnAnswerForAnotherSessionCorrelationOrRequestIsRefused) {
    struct Record {
        LateChange change;
        const char* replyId;
        const char* attribute;
    };
    const Record records[] = {
        {LateChange::BandSetup, lattis_submit::replyId, lattis_submit::attribute},
        {LateChange::MidiConfigure, lattis_midi_control::replyId, lattis_midi_control::attribute},
        {LateChange::TimeStage, lattis_fixed_control::replyId, lattis_fixed_control::attribute},
    };
    for (const Record& record : records) {
        for (std::size_t word = 1; word <= 4; ++word) {
            SCOPED_TRACE(::testing::Message() << lateName(record.change) << ", word " << word << " changed");
            LinkedInstance li{LinkedInstance::Tampered{}};
            vask::lattiseditor::Delegate& d = li.editor();
            LateBefore before;
            ASSERT_TRUE(lateRead(li, record.change, before));
            const std::size_t marks = li.dirtyMarks();

            li.toProcessor().holding = true;
            li.toController().holding = true;
            ASSERT_TRUE(lateSend(li, record.change, before));
            ASSERT_TRUE(d.refreshPrivateFixedTime());
            EXPECT_EQ(li.toProcessor().deliverHeld(), 2u);  // the change, then the challenge

            tresult forged = kResultOk;
            int answers = 0;
            li.toController().hook = [&](IMessage* m) {
                if (!m->getMessageID() || std::string(m->getMessageID()) != record.replyId) return true;
                ++answers;
                const void* data = nullptr;
                uint32 size = 0;
                if (m->getAttributes()->getBinary(record.attribute, data, size) != kResultOk || size < 40)
                    return true;
                const std::vector<std::uint8_t> genuine(static_cast<const std::uint8_t*>(data),
                                                        static_cast<const std::uint8_t*>(data) + size);
                std::vector<std::uint8_t> bytes = genuine;
                vask::core::storeU64(bytes.data() + 8 * word, vask::core::loadU64(bytes.data() + 8 * word) + 1);
                m->getAttributes()->setBinary(record.attribute, bytes.data(), size);
                forged = li.controller().notify(m);
                EXPECT_EQ(li.dirtyMarks(), marks);
                m->getAttributes()->setBinary(record.attribute, genuine.data(), size);
                return true;
            };
            li.toController().holding = false;
            EXPECT_EQ(li.toController().deliverHeld(), 2u);  // the change's answer, the challenge's
            EXPECT_EQ(answers, 1);
            EXPECT_EQ(forged, kResultFalse);
            EXPECT_EQ(li.dirtyMarks(), marks + 1) << "the true answer is taken";
        }
    }
}
