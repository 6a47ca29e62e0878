// The controller state chunk "VTXK" (rack mask and MIDI map) and MIDI learn
// as a host drives them: learning through IMidiLearn, the mapping asked
// through IMidiMapping, the chunk round trip and every refusal, the host
// refusing an assignment change, the learn deadline on a manual clock, and
// the channel context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/attribute_list.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/plugin_instance.h"
#include "platform/clock.h"
#include "pluginterfaces/vst/ivstmidilearn.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::Controller;
using vask::hosting::ComponentHandler;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::hosting::owned;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stage kinds give the bits of the rack mask: EQ (kind 2) is bit 2 and Clip (kind 10) is bit 10,
// so the two together make 0x0004 | 0x0400 = 0x0404, the mask the chunk tests below expect.
constexpr ParamID kEqStage = 20;       // EQ enable (stage kind 2)
constexpr ParamID kClipEnable = 912;   // Clip enable (stage kind 10)
constexpr ParamID kLearnableGainScale = 24;     // learnable
constexpr ParamID kEqTrim = 17;        // learnable
// Both learning and the chunk reader refuse these two; one mapped switch or one EQ Phase entry
// makes a whole chunk invalid, as the malformed cases show.
constexpr ParamID kChainBypass = 16;   // a switch: not learnable
constexpr ParamID kEqPhaseId = 22;     // latency-relevant: not learnable

// Processor and controller connected through our host, the controller on a
// manual clock.
struct MidiRig {
    // The host offers MIDI learn, and the manual clock is installed before the instance wraps the
    // controller, so the learn deadline moves only when a test advances this clock.
    MidiRig() {
        host = vask::hosting::HostApplication::create();
        host->setOfferMidiLearn(true);
        handler = ComponentHandler::create();
        vask::hosting::PluginInstance::Options options;
        options.handler = handler;
        // The raw pointer stays usable for the controller's own test methods after `owned` hands
        // its one reference to the instance.
        controller = new Controller();
        controller->useClock(clock);
        instance = vask::hosting::PluginInstance::fromObjects(owned(tavro::vst3::createProcessor()),
                                                              owned(static_cast<IEditController*>(controller)), *host,
                                                              options);
        // queryInterface adds a reference to each interface it returns, and `owned` adopts that
        // reference, so the IPtr members give it back at teardown.
        void* learn = nullptr;
        void* mapping = nullptr;
        controller->queryInterface(IMidiLearn::iid, &learn);
        controller->queryInterface(IMidiMapping::iid, &mapping);
        midiLearn = owned(static_cast<IMidiLearn*>(learn));
        midiMapping = owned(static_cast<IMidiMapping*>(mapping));
    }
    // The editor arms learning, the host reports a moved controller.
    tresult learn(ParamID id, int16 channel, CtrlNumber cc) {
        // A parameter that cannot be armed fails the test here. The returned result is the
        // controller's answer to the host: kResultFalse when nothing is armed, the input is out of
        // range, the deadline has passed or the host refuses the restart.
        EXPECT_TRUE(controller->beginMidiLearn(id));
        return midiLearn->onLiveMIDIControllerInput(0, channel, cc);
    }
    // What a host asks before it turns a controller message into a change.
    std::optional<ParamID> mapped(int16 channel, CtrlNumber cc, int32 bus = 0) {
        ParamID id = 0;
        // A failed lookup becomes nullopt, so EXPECT_FALSE(mapped(...)) reads as no assignment;
        // bus defaults to 0, the only event bus.
        if (midiMapping->getMidiControllerAssignment(bus, channel, cc, id) != kResultOk) return std::nullopt;
        return id;
    }
    // Counts only restartComponent calls that carry kMidiCCAssignmentChanged, so other restarts
    // made through the handler do not disturb the checks that the host was told exactly once.
    std::size_t assignmentRestarts() const {
        std::size_t n = 0;
        for (const auto& call : handler->calls())
            n += call.kind == ComponentHandler::Kind::RestartComponent && (call.flags & kMidiCCAssignmentChanged);
        return n;
    }
    // Each call reads a fresh stream built over the given bytes, so the same chunk can be fed
    // again or fed to a second rig.
    tresult setState(const Bytes& bytes) {
        auto stream = MemoryStream::create(bytes);
        return controller->setState(stream.get());
    }
    // Fails the test on a write error and returns every byte written, for byte-for-byte comparison
    // with the chunks the helpers build.
    Bytes getState() {
        auto stream = MemoryStream::create();
        EXPECT_EQ(controller->getState(stream.get()), kResultOk);
        return stream->bytes();
    }

    vask::platform::ManualClock clock;
    IPtr<vask::hosting::HostApplication> host;
    IPtr<ComponentHandler> handler;
    Controller* controller = nullptr;
    std::unique_ptr<vask::hosting::PluginInstance> instance;
    IPtr<IMidiLearn> midiLearn;
    IPtr<IMidiMapping> midiMapping;
};
// MidiRig stays separate from the fixture so a test can build a second, independent rig as a plain
// local object.
struct MidiHost : ::testing::Test, MidiRig {};

// Eight bytes: the four magic letters, the version, a reserved byte that must be 0, then the
// 16-bit mask low byte first; header(1, 0x0404) ends in 0x04, 0x04.
Bytes header(std::uint8_t version, std::uint16_t mask, std::uint8_t reserved = 0) {
    return {'V', 'T', 'X', 'K', version, reserved, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8)};
}
// Appends a 16-bit entry count, low byte first. It is not checked against the entries that follow,
// and the malformed cases rely on that.
Bytes& withCount(Bytes& b, std::uint16_t n) {
    b.push_back(static_cast<std::uint8_t>(n));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    return b;
}
// Each map entry is six bytes: channel, controller number, then the parameter id as 32 bits
// little-endian, so id 24 becomes 24, 0, 0, 0.
Bytes& withEntry(Bytes& b, std::uint8_t channel, std::uint8_t cc, std::uint32_t id) {
    for (std::uint8_t v : {channel, cc, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                           static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)})
        b.push_back(v);
    return b;
}
// Takes its argument by value so a header can be counted inside one expression, as in
// counted(header(2, 4), 1): a count of one with no entry after it.
Bytes counted(Bytes b, std::uint16_t n) {
    withCount(b, n);
    return b;
}
// Builds a well-formed version 2 chunk; with two entries it is 8 + 2 + 2 × 6 = 22 bytes.
Bytes mapChunk(std::uint16_t mask, std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    Bytes b = header(2, mask);
    withCount(b, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) withEntry(b, static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[1]), e[2]);
    return b;
}

}  // namespace

// A learned pair maps only on bus 0, on its own channel and for controllers below 120. Learning
// tells the host once through a restart and marks the state dirty.
TEST_F(MidiHost, ALearnedControllerMapsThroughMidiMapping) {
    ASSERT_TRUE(instance);
    EXPECT_FALSE(mapped(0, 7));
    ASSERT_EQ(learn(kLearnableGainScale, 0, 7), kResultOk);
    EXPECT_EQ(mapped(0, 7), kLearnableGainScale);
    EXPECT_EQ(assignmentRestarts(), 1u);
    EXPECT_EQ(handler->dirty(), std::optional<bool>(true));
    const auto status = controller->midiLearnStatus();
    EXPECT_EQ(status.state, tavro::ui::MidiLearnStatus::kLearned);
    EXPECT_EQ(status.channel, 0);
    EXPECT_EQ(status.controller, 7);

    EXPECT_FALSE(mapped(0, 7, 1));   // the only event bus is 0
    EXPECT_FALSE(mapped(1, 7));      // another channel
    EXPECT_FALSE(mapped(16, 7));     // no such channel
    EXPECT_FALSE(mapped(0, 120));    // a channel mode message
    // Input while nothing is armed, or outside the ranges, is refused.
    EXPECT_EQ(midiLearn->onLiveMIDIControllerInput(0, 0, 8), kResultFalse);
    // With EQ Trim armed, every input outside the ranges is refused rather than learned: bus 1,
    // channels -1 and 16, and controllers -1 and 120.
    ASSERT_TRUE(controller->beginMidiLearn(kEqTrim));
    for (auto [bus, channel, cc] : {std::tuple{1, 0, 8}, {0, -1, 8}, {0, 16, 8}, {0, 0, -1}, {0, 0, 120}})
        EXPECT_EQ(midiLearn->onLiveMIDIControllerInput(bus, static_cast<int16>(channel), static_cast<CtrlNumber>(cc)),
                  kResultFalse);
    // Switches and latency options are not learnable.
    EXPECT_FALSE(controller->beginMidiLearn(kChainBypass));
    EXPECT_FALSE(controller->beginMidiLearn(kEqPhaseId));
}

TEST_F(MidiHost, RelearningMovesOrKeepsAPair) {
    ASSERT_EQ(learn(kLearnableGainScale, 0, 7), kResultOk);
    // The same pair for the same parameter: nothing to tell the host.
    ASSERT_EQ(learn(kLearnableGainScale, 0, 7), kResultOk);
    EXPECT_EQ(assignmentRestarts(), 1u);
    EXPECT_EQ(controller->midiLearnStatus().state, tavro::ui::MidiLearnStatus::kLearned);
    // The pair learned for another parameter moves there.
    ASSERT_EQ(learn(kEqTrim, 0, 7), kResultOk);
    // A pair belongs to one parameter at a time, so the map still holds a single entry and the
    // parameter that lost the pair has no assignment.
    EXPECT_EQ(mapped(0, 7), kEqTrim);
    EXPECT_FALSE(controller->midiAssignment(kLearnableGainScale).found);
    EXPECT_EQ(controller->midiMap().entries.size(), 1u);
    // Forgotten, the pair maps to nothing.
    EXPECT_TRUE(controller->forgetMidiAssignment(kEqTrim));
    EXPECT_FALSE(mapped(0, 7));
    // Forgetting the only assignment leaves the status kCleared rather than kLearned.
    EXPECT_EQ(controller->midiLearnStatus().state, tavro::ui::MidiLearnStatus::kCleared);
}

// Once the handler refuses every restartComponent, learning (3, 9) reports kResultFalse and the
// map keeps only the pair the host last accepted.
TEST_F(MidiHost, AHostRefusingTheNewAssignmentsKeepsTheOldMap) {
    ASSERT_EQ(learn(kLearnableGainScale, 0, 7), kResultOk);
    handler->script = [](const ComponentHandler::Call& call) {
        return call.kind == ComponentHandler::Kind::RestartComponent ? kResultFalse : kResultOk;
    };
    EXPECT_EQ(learn(kEqTrim, 3, 9), kResultFalse);
    EXPECT_EQ(controller->midiLearnStatus().state, tavro::ui::MidiLearnStatus::kHostRefused);
    EXPECT_EQ(mapped(0, 7), kLearnableGainScale);
    EXPECT_FALSE(mapped(3, 9));
}

TEST_F(MidiHost, LearningTimesOutAfterTenSeconds) {
    ASSERT_TRUE(controller->beginMidiLearn(kLearnableGainScale));
    // At 9999 ms learning is still armed. The next millisecond reaches the ten-second deadline, so
    // the input that follows is refused and the status becomes kTimedOut.
    clock.advanceMs(9999);
    EXPECT_EQ(controller->midiLearnStatus().state, tavro::ui::MidiLearnStatus::kLearning);
    clock.advanceMs(1);
    EXPECT_EQ(midiLearn->onLiveMIDIControllerInput(0, 0, 7), kResultFalse);
    EXPECT_EQ(controller->midiLearnStatus().state, tavro::ui::MidiLearnStatus::kTimedOut);
    EXPECT_FALSE(mapped(0, 7));
}

TEST_F(MidiHost, StateChunkRoundTripWithTheMidiMap) {
    // Only EQ and Clip on: the documented eight bytes.
    for (ParamID enable : tavro::params::stageEnableIds) ASSERT_EQ(controller->setParamNormalized(enable, 0.0), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kEqStage, 1.0), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kClipEnable, 1.0), kResultOk);
    EXPECT_EQ(getState(), header(1, 0x0404));

    // With entries, the chunk becomes version 2: header, count 2, then the pairs in learning
    // order, 8 + 2 + 12 = 22 bytes.
    ASSERT_EQ(learn(kLearnableGainScale, 0, 7), kResultOk);
    ASSERT_EQ(learn(kEqTrim, 15, 119), kResultOk);
    const Bytes chunk = getState();
    EXPECT_EQ(chunk, mapChunk(0x0404, {{0, 7, kLearnableGainScale}, {15, 119, kEqTrim}}));

    // A second instance restores rack mask and map; the host hears of the map.
    MidiRig other;
    // The second rig hears one assignment restart for the restored map and writes the same 22
    // bytes back.
    ASSERT_EQ(other.setState(chunk), kResultOk);
    EXPECT_EQ(other.controller->rackMask(), 0x0404);
    EXPECT_EQ(other.mapped(15, 119), kEqTrim);
    EXPECT_EQ(other.assignmentRestarts(), 1u);
    EXPECT_EQ(other.getState(), chunk);
    // Version 2 with no entries reads as an empty map and writes as version 1.
    ASSERT_EQ(other.setState(counted(header(2, 0x0404), 0)), kResultOk);
    EXPECT_FALSE(other.mapped(15, 119));
    EXPECT_EQ(other.getState(), header(1, 0x0404 | other.controller->enabledStageMask()));
}

TEST_F(MidiHost, MalformedChunksChangeNothing) {
    // A known good state goes in first, so each refused chunk can be checked to leave the bytes
    // and the mapping exactly as they were.
    const Bytes good = mapChunk(0x0004, {{0, 7, kLearnableGainScale}});
    ASSERT_EQ(setState(good), kResultOk);
    // Cut to three bytes, the chunk ends inside the magic.
    Bytes longHeader = header(1, 4);
    longHeader.resize(3);
    Bytes truncatedEntry = mapChunk(4, {{1, 1, kEqTrim}});
    truncatedEntry.pop_back();
    // 658 is one more than the controller's 657 parameters, and no entry follows the count.
    const Bytes tooMany = counted(header(2, 4), 658);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each case breaks one rule: the magic, version 1 or 2 only, a zero reserved byte, a mask
    // within the eleven bits of 0x07FF, whole entries, channel below 16, controller below 120, an
    // existing learnable parameter, and each id and each pair at most once.
    const std::vector<Case> cases = {
        {"magic", {'V', 'T', 'X', 'N', 1, 0, 4, 0}},
        {"version 0", header(0, 4)},
        {"version 3", header(3, 4)},
        {"reserved byte", header(1, 4, 1)},
        {"mask 0x0800", header(1, 0x0800)},
        {"short header", longHeader},
        {"count above 657", tooMany},
        {"count without entries", counted(header(2, 4), 1)},
        {"entry cut short", truncatedEntry},
        {"channel 16", mapChunk(4, {{16, 1, kEqTrim}})},
        {"controller 120", mapChunk(4, {{0, 120, kEqTrim}})},
        {"a switch", mapChunk(4, {{0, 1, kChainBypass}})},
        {"EQ Phase", mapChunk(4, {{0, 1, kEqPhaseId}})},
        {"no parameter", mapChunk(4, {{0, 1, 5000}})},
        {"repeated id", mapChunk(4, {{0, 1, kEqTrim}, {0, 2, kEqTrim}})},
        {"repeated pair", mapChunk(4, {{0, 1, kEqTrim}, {0, 1, kLearnableGainScale}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(setState(c.bytes), kInvalidArgument);
        EXPECT_EQ(getState(), good);
        EXPECT_EQ(mapped(0, 7), kLearnableGainScale);
    }
    // Null streams are refused in both directions, while a stream whose writes fail makes getState
    // report kResultFalse instead.
    EXPECT_EQ(controller->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->getState(nullptr), kInvalidArgument);
    // A stream that fails while the chunk is written.
    auto failing = MemoryStream::create();
    failing->faults().failWritesAt = 9;
    EXPECT_EQ(controller->getState(failing.get()), kResultFalse);
}

TEST_F(MidiHost, AnEmptyChunkShowsTheStagesSwitchedOn) {
    ASSERT_EQ(setState(mapChunk(0x07FF, {{0, 7, kLearnableGainScale}})), kResultOk);
    // An empty stream is accepted as having no chunk: the map is cleared and the rack mask falls
    // back to the stages switched on.
    ASSERT_EQ(setState({}), kResultOk);
    EXPECT_EQ(controller->rackMask(), controller->enabledStageMask());
    EXPECT_TRUE(controller->midiMap().empty());
    EXPECT_FALSE(mapped(0, 7));
}

TEST_F(MidiHost, ChannelNameIsCutToEightyUnits) {
    auto list = vask::hosting::AttributeList::create();
    // 100 units with a marker at index 79: the kept name must end exactly on that marker, 80 units
    // long.
    std::u16string name(100, u'x');
    name[79] = u'y';
    list->setString(ChannelContext::kChannelNameKey, reinterpret_cast<const TChar*>(name.c_str()));
    // The colour arrives as a 64-bit integer, and only its low 32 bits are kept: 0x1'FF00FF00
    // becomes 0xFF00FF00 read as a signed 32-bit value.
    list->setInt(ChannelContext::kChannelColorKey, 0x1'FF00FF00ll);
    IPtr<ChannelContext::IInfoListener> listener;
    void* obj = nullptr;
    ASSERT_EQ(controller->queryInterface(ChannelContext::IInfoListener::iid, &obj), kResultOk);
    listener = owned(static_cast<ChannelContext::IInfoListener*>(obj));
    EXPECT_EQ(listener->setChannelContextInfos(list.get()), kResultOk);
    EXPECT_EQ(controller->channelName(), name.substr(0, 80));
    EXPECT_EQ(controller->channelColour(), static_cast<std::int32_t>(0xFF00FF00u));
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kInvalidArgument);
}
