// The TAVRO processor component driven directly, as a host would and as a
// broken host might.
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/message.h"
#include "hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "tavro/processor/class_ids.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/state/processor_state.h"
#include "tavro/processor/tests/host_probes.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::IPtr;
using vask::hosting::owned;

namespace {

// Quiet NaN used as a rejected sample rate and as a malformed parameter value; any comparison with
// it is false, so range checks alone would let it through.
const double kProcessorNaN = std::numeric_limits<double>::quiet_NaN();

template <typename I>
IPtr<I> query(FUnknown* object) {
    void* obj = nullptr;
    if (object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<I*>(obj));
}

// Presents the test host as the FUnknown that initialize expects, by going through its
// IHostApplication base so the pointer is adjusted to that sub-object.
FUnknown* hostContext(const IPtr<vask::hosting::HostApplication>& host) {
    return static_cast<IHostApplication*>(host.get());
}

// Turns a 16-bit bus name into a std::string by narrowing each unit to char; it stops at the first
// zero or after 128 units, which is enough for the ASCII names compared in the bus test.
std::string text(const String128 s) {
    std::string out;
    for (int i = 0; i < 128 && s[i]; ++i) out += static_cast<char>(s[i]);
    return out;
}

using tavro_test::CountingPeer;

// Each test gets one fresh processor, held through three interface pointers that share one object:
// the component, its audio processor and its connection point.
struct ProcessorFixture : ::testing::Test {
    ProcessorFixture() {
        component = owned(tavro::vst3::createProcessor());
        processor = query<IAudioProcessor>(component.get());
        connection = query<IConnectionPoint>(component.get());
    }

    // Defaults to 48 kHz, 256-sample blocks, 32-bit samples and realtime mode; the braces fill
    // ProcessSetup in its declared order: mode, sample size, maximum block, rate.
    tresult setup(double rate = 48000.0, int32 maxBlock = 256, int32 sampleSize = kSample32,
                  int32 mode = kRealtime) {
        ProcessSetup s{mode, sampleSize, maxBlock, rate};
        return processor->setupProcessing(s);
    }
    // Copies the listed arrangements into fixed arrays of four and passes the real counts, so a
    // test can offer one, two or three buses per side.
    tresult arrange(std::initializer_list<SpeakerArrangement> in, std::initializer_list<SpeakerArrangement> out) {
        SpeakerArrangement ins[4] = {}, outs[4] = {};
        int32 i = 0, o = 0;
        for (auto a : in) ins[i++] = a;
        for (auto a : out) outs[o++] = a;
        return processor->setBusArrangements(ins, i, outs, o);
    }
    // Set-up, activation and processing in the order the processor requires: activation is refused
    // before a set-up and processing before activation.
    void start() {
        ASSERT_EQ(setup(), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }

    // Released in reverse order at the end of the test; the component is destroyed when the last
    // of the three drops its reference.
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IConnectionPoint> connection;
};

// Fills the main input with a ramp per channel and poisons the output.
template <typename Buffers>
void fillBlock(Buffers& buffers, int32 samples) {
    // Input sample i of channel c becomes 0.001 * (i + 1) * (c + 1): channel 1, sample 63 holds
    // 0.128. Whichever of the 32-bit or 64-bit pointers exists gets the ramp, so one helper serves
    // both sample sizes.
    for (int32 c = 0; c < buffers.inputChannels(0); ++c)
        for (int32 i = 0; i < samples; ++i) {
            if (auto* p = buffers.input(0, c)) p[i] = 0.001f * static_cast<float>(i + 1) * static_cast<float>(c + 1);
            if (auto* p = buffers.input64(0, c)) p[i] = 0.001 * (i + 1) * (c + 1);
        }
    // Outputs start as NaN, so any sample the processor leaves unwritten shows up under std::isnan
    // instead of passing as a plausible value.
    buffers.poisonOutputs(std::numeric_limits<float>::quiet_NaN());
}

}  // namespace

// ---- Interfaces -----------------------------------------------------------------

TEST_F(ProcessorFixture, AnswersItsFourInterfacesAndNothingElse) {
    ASSERT_TRUE(component);
    EXPECT_TRUE(processor);
    EXPECT_TRUE(connection);
    EXPECT_TRUE(query<IProcessContextRequirements>(component.get()));
    EXPECT_TRUE(query<IPluginBase>(component.get()));
    EXPECT_TRUE(query<FUnknown>(processor.get()));

    // The out pointer is preset to a non-null value so the test can see that a refused query
    // clears it rather than leaving it untouched.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(component->queryInterface(IEditController::iid, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(component->queryInterface(IComponent::iid, nullptr), kInvalidArgument);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(component->queryInterface(nullptr, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);

    // addRef returns the new count: the fixture's three pointers plus this call make four, and
    // release brings it back to three.
    EXPECT_EQ(component->addRef(), 4u);  // the fixture holds three references
    EXPECT_EQ(component->release(), 3u);

    TUID cid{};
    EXPECT_EQ(component->getControllerClassId(cid), kResultOk);
    EXPECT_EQ(std::memcmp(cid, tavro::vst3::kControllerClassId, sizeof(TUID)), 0);
    EXPECT_EQ(component->getControllerClassId(nullptr), kInvalidArgument);
    // The processor and controller class ids must differ, or a host could not tell the two halves
    // of the plug-in apart.
    EXPECT_NE(std::memcmp(tavro::vst3::kProcessorClassId, tavro::vst3::kControllerClassId, sizeof(TUID)), 0);

    EXPECT_EQ(processor->getTailSamples(), kInfiniteTail);
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(2), kResultFalse);
    EXPECT_EQ(processor->canProcessSampleSize(-1), kResultFalse);
    // Zero requirement flags: the processor asks the host for no process-context fields.
    EXPECT_EQ(query<IProcessContextRequirements>(component.get())->getProcessContextRequirements(), 0u);
    EXPECT_EQ(component->setIoMode(kAdvanced), kResultOk);
}

TEST_F(ProcessorFixture, InitializeKeepsTheHostApplicationUntilTerminate) {
    auto host = vask::hosting::HostApplication::create();
    const uint32 before = host->referenceCount();
    EXPECT_EQ(component->initialize(hostContext(host)), kResultOk);
    EXPECT_EQ(host->referenceCount(), before + 1);
    // A second initialize swaps the host reference instead of adding to it, so the count stays at
    // one above the start.
    EXPECT_EQ(component->initialize(hostContext(host)), kResultOk);  // replaces, no leak
    EXPECT_EQ(host->referenceCount(), before + 1);
    // Initializing with null gives the host back; a later terminate also leaves the count where it
    // began, and a repeated terminate is still accepted.
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(host->referenceCount(), before);
    EXPECT_EQ(component->initialize(hostContext(host)), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(host->referenceCount(), before);
    EXPECT_EQ(component->terminate(), kResultOk);
}

// ---- Buses ------------------------------------------------------------------------

TEST_F(ProcessorFixture, DescribesItsFourBuses) {
    // Two audio inputs (main and sidechain), one audio output and one event input; an unknown
    // media type or direction yields zero buses rather than an error.
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
    EXPECT_EQ(component->getBusCount(7, kInput), 0);
    EXPECT_EQ(component->getBusCount(kAudio, 5), 0);

    struct Expected { MediaType type; BusDirection dir; int32 index; const char* name; int32 channels; BusType busType; uint32 flags; };
    // Only the sidechain is inactive by default (flags 0); every other bus carries kDefaultActive.
    const Expected buses[] = {
        {kAudio, kInput, 0, "Input", 2, kMain, BusInfo::kDefaultActive},
        {kAudio, kInput, 1, "Sidechain Key", 2, kAux, 0},
        {kAudio, kOutput, 0, "Output", 2, kMain, BusInfo::kDefaultActive},
        {kEvent, kInput, 0, "MIDI Control", 16, kMain, BusInfo::kDefaultActive}};
    for (const Expected& e : buses) {
        BusInfo info{};
        ASSERT_EQ(component->getBusInfo(e.type, e.dir, e.index, info), kResultOk) << e.name;
        EXPECT_EQ(text(info.name), e.name);
        EXPECT_EQ(info.mediaType, e.type);
        EXPECT_EQ(info.direction, e.dir);
        EXPECT_EQ(info.channelCount, e.channels) << e.name;
        EXPECT_EQ(info.busType, e.busType) << e.name;
        EXPECT_EQ(info.flags, e.flags) << e.name;
    }
    BusInfo info{};
    using Bus = std::tuple<MediaType, BusDirection, int32>;
    // Out-of-range indices, a missing event output, an unknown media type (3) and an unknown
    // direction (9): each is refused both when describing and when activating.
    for (auto [type, dir, index] : {Bus{kAudio, kInput, -1}, Bus{kAudio, kInput, 2}, Bus{kAudio, kOutput, 1},
                                    Bus{kEvent, kOutput, 0}, Bus{kEvent, kInput, 1}, Bus{3, kInput, 0}, Bus{kAudio, 9, 0}}) {
        EXPECT_EQ(component->getBusInfo(type, dir, index, info), kInvalidArgument);
        EXPECT_EQ(component->activateBus(type, dir, index, true), kInvalidArgument);
    }
    EXPECT_EQ(component->activateBus(kEvent, kInput, 0, false), kResultOk);
    EXPECT_EQ(component->activateBus(kAudio, kInput, 1, true), kResultOk);

    // Mono set-up shows on the main buses only.
    ASSERT_EQ(arrange({SpeakerArr::kMono, SpeakerArr::kEmpty}, {SpeakerArr::kMono}), kResultOk);
    // After a mono arrangement the output reports one channel, and the sidechain, arranged empty,
    // reports zero; bus channel counts follow the arrangement, not the defaults in the table.
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    ASSERT_EQ(component->getBusInfo(kAudio, kInput, 1, info), kResultOk);
    EXPECT_EQ(info.channelCount, 0);
}

TEST_F(ProcessorFixture, RoutesOnlyTheMainAudioChannels) {
    struct Case { MediaType type; int32 bus; int32 channel; tresult result; };
    // Channel -1 and the two stereo channels of main bus 0 are routed; channel 2, -2, the
    // sidechain bus and the event bus are not.
    const Case cases[] = {{kAudio, 0, -1, kResultOk}, {kAudio, 0, 0, kResultOk}, {kAudio, 0, 1, kResultOk},
                          {kAudio, 0, 2, kResultFalse}, {kAudio, 0, -2, kResultFalse}, {kAudio, 1, 0, kResultFalse},
                          {kEvent, 0, 0, kResultFalse}};
    for (const Case& c : cases) {
        RoutingInfo in{c.type, c.bus, c.channel};
        // Preset to 99 everywhere so a successful call is seen to overwrite every field; on
        // success the route maps back to bus 0 with the same media type and channel.
        RoutingInfo out{99, 99, 99};
        EXPECT_EQ(component->getRoutingInfo(in, out), c.result) << c.bus << " " << c.channel;
        if (c.result == kResultOk) {
            EXPECT_EQ(out.mediaType, in.mediaType);
            EXPECT_EQ(out.busIndex, 0);
            EXPECT_EQ(out.channel, c.channel);
        }
    }
}

TEST_F(ProcessorFixture, BusArrangementsAcceptOnlyMatchingMonoOrStereo) {
    using namespace SpeakerArr;
    struct Case { std::vector<SpeakerArrangement> in, out; tresult result; int32 side; };
    // The output must match the main input and both must be mono or stereo; the sidechain may be
    // empty, mono or stereo. The side column gives the sidechain expected afterwards: 0 empty, 1
    // mono, 2 stereo; with one input given it stays stereo.
    const Case cases[] = {
        {{kStereo}, {kStereo}, kResultOk, 2},
        {{kMono}, {kMono}, kResultOk, 2},
        {{kStereo, kEmpty}, {kStereo}, kResultOk, 0},
        {{kStereo, kMono}, {kStereo}, kResultOk, 1},
        {{kMono, kStereo}, {kMono}, kResultOk, 2},
        {{kStereo}, {kMono}, kResultFalse, -1},
        {{k51}, {k51}, kResultFalse, -1},
        {{kEmpty}, {kEmpty}, kResultFalse, -1},
        {{kStereo, k51}, {kStereo}, kResultFalse, -1},
        {{kStereo, kStereo, kStereo}, {kStereo}, kResultFalse, -1},
        {{kStereo}, {kStereo, kStereo}, kResultFalse, -1},
        {{kStereo}, {}, kResultFalse, -1},
        {{}, {kStereo}, kResultFalse, -1}};
    for (const Case& c : cases) {
        // A fresh processor per case, so an arrangement accepted earlier cannot leak into a later
        // refusal.
        auto fresh = owned(tavro::vst3::createProcessor());
        auto audio = query<IAudioProcessor>(fresh.get());
        std::vector<SpeakerArrangement> in = c.in, out = c.out;
        EXPECT_EQ(audio->setBusArrangements(in.data(), static_cast<int32>(in.size()), out.data(),
                                            static_cast<int32>(out.size())),
                  c.result);
        if (c.result != kResultOk) continue;
        SpeakerArrangement arr = 99;
        ASSERT_EQ(audio->getBusArrangement(kInput, 0, arr), kResultOk);
        EXPECT_EQ(arr, c.in[0]);
        ASSERT_EQ(audio->getBusArrangement(kOutput, 0, arr), kResultOk);
        // Accepted cases always have equal main input and output, so the output is checked against
        // the input's arrangement.
        EXPECT_EQ(arr, c.in[0]);
        ASSERT_EQ(audio->getBusArrangement(kInput, 1, arr), kResultOk);
        EXPECT_EQ(arr, c.side == 0 ? kEmpty : c.side == 1 ? kMono : kStereo);
    }
    SpeakerArrangement arr = 0;
    EXPECT_EQ(processor->getBusArrangement(kInput, 2, arr), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kInput, -1, arr), kInvalidArgument);
    SpeakerArrangement stereo = kStereo;
    // A null array with a nonzero count is refused with kResultFalse rather than being read.
    EXPECT_EQ(processor->setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, nullptr, 1), kResultFalse);

    // Refused while active.
    ASSERT_EQ(setup(), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    // Arrangements are locked while active and accepted again once deactivated.
    EXPECT_EQ(arrange({kMono}, {kMono}), kResultFalse);
    ASSERT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(arrange({kMono}, {kMono}), kResultOk);
}

// ---- Set-up and lifecycle ------------------------------------------------------------

TEST_F(ProcessorFixture, SetupProcessingRefusesWhatTheChainCannotRun) {
    struct Case { double rate; int32 block; int32 size; tresult result; };
    // The rate must be finite and within 8000 to 384000 Hz inclusive: nextafter gives the smallest
    // double above 384000, which is refused. Blocks need at least one sample, and only the two
    // defined sample sizes pass.
    const Case cases[] = {
        {7999.0, 256, kSample32, kInvalidArgument},
        {std::nextafter(384000.0, 1e9), 256, kSample32, kInvalidArgument},
        {kProcessorNaN, 256, kSample32, kInvalidArgument},
        {std::numeric_limits<double>::infinity(), 256, kSample32, kInvalidArgument},
        {-48000.0, 256, kSample32, kInvalidArgument},
        {48000.0, 0, kSample32, kInvalidArgument},
        {48000.0, -1, kSample32, kInvalidArgument},
        {48000.0, 256, 2, kInvalidArgument},
        {8000.0, 1, kSample32, kResultOk},
        {384000.0, 8192, kSample64, kResultOk},
        {44100.0, 512, kSample32, kResultOk}};
    // The last accepted case, 44100 Hz with 512-sample blocks, is the set-up in force when the
    // processor is activated below.
    for (const Case& c : cases) EXPECT_EQ(setup(c.rate, c.block, c.size), c.result) << c.rate << " " << c.block;

    ASSERT_EQ(component->setActive(true), kResultOk);
    // Set-up is frozen while active: even a valid one is refused.
    EXPECT_EQ(setup(), kInvalidArgument);
}

TEST_F(ProcessorFixture, LifecycleRefusalsAndHarmlessRepeats) {
    // Activation needs a set-up; processing needs activation.
    EXPECT_EQ(component->setActive(true), kResultFalse);
    EXPECT_EQ(processor->setProcessing(true), kResultFalse);
    // Stopping or deactivating something not started is a harmless repeat and returns kResultOk;
    // only the forward steps have preconditions.
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);

    ASSERT_EQ(setup(), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    EXPECT_EQ(processor->setProcessing(true), kResultOk);
    EXPECT_EQ(processor->setProcessing(true), kResultOk);
    // With no options requested, the default configuration reports no latency.
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(processor->setProcessing(true), kResultFalse);  // inactive again
}

TEST_F(ProcessorFixture, TerminateWhileActiveIsHarmless) {
    // terminate only lets go of the host application and the peer; the
    // processor keeps running until the host deactivates it.
    auto host = vask::hosting::HostApplication::create();
    ASSERT_EQ(component->initialize(hostContext(host)), kResultOk);
    start();
    EXPECT_EQ(component->terminate(), kResultOk);

    // Two stereo input buses (main and sidechain), one stereo output, room for 256 samples per
    // channel.
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    fillBlock(buffers, 64);
    EXPECT_EQ(processor->process(builder.build(64)), kResultOk);
    // Sample 63 of channel 1 still comes out as the dry input, so processing continues after
    // terminate.
    EXPECT_EQ(buffers.output(0, 1)[63], buffers.input(0, 1)[63]);
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->initialize(hostContext(host)), kResultOk);  // and it can be initialized again
}

// ---- State ------------------------------------------------------------------------------

namespace {

namespace tp = tavro::params;

// Settings off their defaults and a rack (home EQ, extra Gate) whose home
// node agrees with the values, as the processor writes it.
std::vector<std::uint8_t> sampleState() {
    // Starts from the defaults and changes a few values, each stored as a snapped normalized
    // value, the form the processor keeps.
    tp::ParameterValues v = tp::defaultValues();
    auto set = [&](tp::ParameterId id, double plain) {
        v[static_cast<std::size_t>(tp::indexOf(id))] = tp::snapNormalized(id, tp::toNormalized(id, plain));
    };
    set(21, -6.0);   // Final Trim
    set(944, 3.0);   // Input Trim
    set(818, -35.0); // Gate Threshold
    set(static_cast<tp::ParameterId>(tp::bandParameterId(0, 4)), 5.0);
    set(20, 1.0);    // the EQ is on: its home node is not bypassed
    tavro::vst3::RackGraph graph;
    graph.homeMask = 0x7FF;
    graph.nextNodeId = 13;
    // Two rack nodes: each copies only the parameter values its stage kind owns, then forces its
    // own enable parameter on, so the saved graph and the flat values agree.
    for (auto [id, kind] : {std::pair{3, tp::StageKind::Eq}, {12, tp::StageKind::Gate}}) {
        tavro::dsp::RackStageSettings node;
        node.nodeId = id;
        node.kind = static_cast<std::int32_t>(kind);
        for (std::size_t i = 0; i < tp::kParameterCount; ++i)
            if (tp::stageOwns(static_cast<std::uint32_t>(kind), tp::idAt(i))) node.values[i] = v[i];
        node.values[static_cast<std::size_t>(tp::indexOf(tp::stageEnableIds[node.kind]))] = 1.0;
        graph.nodes.push_back(node);
    }
    const tavro::vst3::RackProfileList none;
    tavro::vst3::ByteVectorOutput out;
    // Uses the production writer, so the bytes match what getState produces for the same settings;
    // the test checks exactly this after loading.
    EXPECT_TRUE(tavro::vst3::writeProcessorState(out, v, {}, &graph, &none));
    return out.bytes;
}

// Serializes the component's current state into an in-memory stream and returns the bytes; a
// failed getState is reported but still returns what was written.
std::vector<std::uint8_t> stateOf(IComponent& component) {
    auto stream = vask::hosting::MemoryStream::create();
    EXPECT_EQ(component.getState(stream.get()), kResultOk);
    return stream->bytes();
}

// Takes the bytes by value and moves them into the stream, so a caller's vector is never changed
// by a load.
tresult load(IComponent& component, std::vector<std::uint8_t> bytes) {
    auto stream = vask::hosting::MemoryStream::create(std::move(bytes));
    return component.setState(stream.get());
}

}  // namespace

TEST_F(ProcessorFixture, StateRoundTripsByteForByte) {
    EXPECT_EQ(component->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(component->setState(nullptr), kInvalidArgument);
    // A fresh processor writes version 13 with the defaults.
    const std::vector<std::uint8_t> defaults = stateOf(*component);
    // 4368 is the length of a state with no rack graph; byte 4 carries the version.
    ASSERT_EQ(defaults.size(), 4368u);
    EXPECT_EQ(defaults[4], 13);

    const std::vector<std::uint8_t> sample = sampleState();
    ASSERT_EQ(load(*component, sample), kResultOk);
    // The loaded bytes are written back unchanged both before processing and after a block has
    // run, so processing does not rewrite the stored settings.
    EXPECT_EQ(stateOf(*component), sample);  // before any block
    start();
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    fillBlock(buffers, 128);
    ASSERT_EQ(processor->process(builder.build(128)), kResultOk);
    EXPECT_EQ(stateOf(*component), sample);  // in force

    // Read in pieces of 7 bytes, as some streams deliver.
    auto slow = vask::hosting::MemoryStream::create(sample);
    // Each read returns at most 7 bytes, so loading works only if the reader keeps reading until
    // its request is filled.
    slow->faults().maxBytesPerRead = 7;
    auto other = owned(tavro::vst3::createProcessor());
    ASSERT_EQ(other->setState(slow.get()), kResultOk);
    EXPECT_EQ(stateOf(*other), sample);
}

TEST_F(ProcessorFixture, BadStatesAreRefusedAndThePreviousStateKept) {
    const std::vector<std::uint8_t> sample = sampleState();
    ASSERT_EQ(load(*component, sample), kResultOk);
    // Refused inputs: an empty stream, a four-byte header with wrong content, and truncations of
    // the valid sample below.
    std::vector<std::vector<std::uint8_t>> bad = {{}, {'V', 'T', 'X', 'N'}};
    // 4368 is the size of a complete default state; a sample cut to that length is still refused,
    // so a state that declares a rack graph must contain it.
    for (std::size_t cut : {8u, 100u, 4368u, static_cast<unsigned>(sample.size() - 1)})
        bad.emplace_back(sample.begin(), sample.begin() + static_cast<long>(cut));
    for (std::size_t at : {4u, 5u, 9u, 20u, 4370u, 4379u}) {  // version, reserved, ids, graph size, blob version
        auto flipped = sample;
        // XOR with 0xFF changes every bit of the chosen byte, so each flipped field gets a value
        // different from the valid one.
        flipped[at] ^= 0xFF;
        bad.push_back(flipped);
    }
    for (const auto& bytes : bad) {
        // Each refusal is all or nothing: after every bad load the state read back is still the
        // sample loaded first.
        EXPECT_EQ(load(*component, bytes), kInvalidArgument) << bytes.size();
        EXPECT_EQ(stateOf(*component), sample);
    }
    // A stream that fails half way.
    auto failing = vask::hosting::MemoryStream::create(sample);
    // A stream that starts failing at byte 2000 is also refused without touching the state in
    // force.
    failing->faults().failReadsAt = 2000;
    EXPECT_EQ(component->setState(failing.get()), kInvalidArgument);
    EXPECT_EQ(stateOf(*component), sample);
}

TEST_F(ProcessorFixture, HostValuesReachTheSavedState) {
    start();
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    builder.inputChanges().addPoint(21, 0, 0.25);  // Final Trim
    // A zero-sample block carries only the parameter change, which is enough to apply it.
    ASSERT_EQ(processor->process(builder.build(0)), kResultOk);
    const std::vector<std::uint8_t> saved = stateOf(*component);
    tavro::vst3::ByteSpanInput in(saved);
    tavro::vst3::ProcessorState state;
    ASSERT_TRUE(tavro::vst3::readProcessorState(in, state));
    // The saved value is the snapped form of 0.25, not the raw host value.
    EXPECT_EQ(state.values[static_cast<std::size_t>(tp::indexOf(21))], tp::snapNormalized(21, 0.25));
    // No rack graph was ever loaded, so the saved state carries none.
    EXPECT_FALSE(state.graph);
}

// ---- Connection ------------------------------------------------------------------------

TEST_F(ProcessorFixture, ConnectAcceptsOnePeerAndHoldsItsReference) {
    // Each CountingPeer starts with one reference, the test's own; the processor's reference shows
    // as 2.
    CountingPeer a, b;
    EXPECT_EQ(connection->connect(nullptr), kInvalidArgument);
    // A connection point cannot connect to itself; the refusal comes before any reference is
    // taken.
    EXPECT_EQ(connection->connect(connection.get()), kInvalidArgument);
    EXPECT_EQ(connection->connect(&a), kResultOk);
    EXPECT_EQ(a.refs, 2);
    // Connecting the peer already held is accepted without taking a second reference.
    EXPECT_EQ(connection->connect(&a), kResultOk);  // the same peer again
    EXPECT_EQ(a.refs, 2);
    // While a peer is held, any other peer is refused and its count is left at 1.
    EXPECT_EQ(connection->connect(&b), kResultFalse);
    EXPECT_EQ(b.refs, 1);
    // Disconnecting a peer that is not the one held, or null, fails and changes nothing.
    EXPECT_EQ(connection->disconnect(&b), kResultFalse);
    EXPECT_EQ(connection->disconnect(nullptr), kResultFalse);
    EXPECT_EQ(connection->disconnect(&a), kResultOk);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(connection->disconnect(&a), kResultFalse);
    EXPECT_EQ(connection->connect(&b), kResultOk);
    // terminate drops the held peer, returning b to its single reference.
    EXPECT_EQ(component->terminate(), kResultOk);  // terminate lets go of the peer
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(connection->notify(nullptr), kResultFalse);
}

// The processor releases its peer and the host as it goes, with its count
// already at 0. A peer or host that holds it in a smart pointer there, or
// calls it back, must neither destroy it a second time nor get it to take or
// release anything twice.
// The processor takes its reference on the peer before it locks its
// connection state: the host's addRef may call back into it.
TEST_F(ProcessorFixture, ConnectCallsTheHostWithoutHoldingItsMutex) {
    CountingPeer peer;
    tavro_test::MutexProbe probe;
    // The peer's addRef calls back into the processor through the probe, the way a host may.
    peer.onAddRef = [&] { probe.probe([&] { connection->disconnect(nullptr); }); };
    EXPECT_EQ(connection->connect(&peer), kResultOk);
    // The probe's call ran and was not blocked: connect must take the peer's reference before it
    // locks its connection state.
    EXPECT_TRUE(probe.pending.valid());
    EXPECT_FALSE(probe.blocked);
    EXPECT_EQ(peer.refs.load(), 2);
    CountingPeer other;  // refused: its reference is given back
    // The refused peer's reference is taken and then given back, leaving its count at 1.
    EXPECT_EQ(connection->connect(&other), kResultFalse);
    EXPECT_EQ(other.refs.load(), 1);
    EXPECT_EQ(connection->disconnect(&peer), kResultOk);
    EXPECT_EQ(peer.refs.load(), 1);
}

TEST(TavroProcessor, PeerTouchingTheProcessorDuringItsDestructionIsSafe) {
    auto host = vask::hosting::HostApplication::create();
    const uint32 hostRefs = host->referenceCount();
    IComponent* component = tavro::vst3::createProcessor();
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->initialize(hostContext(host)), kResultOk);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(component->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&point)), kResultOk);
    // Drops the reference queryInterface added, so the creator's reference is the only one and the
    // release below destroys the processor.
    point->release();  // the creator's reference is the only one
    CountingPeer peer, other;
    ASSERT_EQ(point->connect(&peer), kResultOk);
    int touched = 0;
    // Runs from inside the peer's and the host's release while the processor is being destroyed:
    // it takes and drops a reference and calls it again, which must neither destroy it twice nor
    // make it give anything up twice.
    auto touch = [&] {
        ++touched;
        IPtr<IComponent> held(component);  // addRef, then release at the end of the scope
        // The peer was already let go before its release ran, so disconnecting it fails.
        EXPECT_EQ(point->disconnect(&peer), kResultFalse);  // already let go
        EXPECT_EQ(point->connect(&other), kResultFalse);
        // initialize is refused during destruction, so the processor takes no new host reference
        // it would never release.
        EXPECT_EQ(component->initialize(hostContext(host)), kResultFalse);
        EXPECT_EQ(component->terminate(), kResultOk);
        EXPECT_EQ(component->getBusCount(kAudio, kInput), 2);
    };
    peer.onRelease = touch;
    host->onRelease = touch;
    component->release();
    // Two calls: one from the peer's release and one from the host's.
    EXPECT_EQ(touched, 2);
    // Both peers and the host end at their starting counts: nothing was released twice or kept.
    EXPECT_EQ(peer.refs, 1);
    EXPECT_EQ(other.refs, 1);
    EXPECT_EQ(host->referenceCount(), hostRefs);
}

// ---- Processing ---------------------------------------------------------------------------

TEST_F(ProcessorFixture, PassesTheDrySignalInBothSampleSizes) {
    for (int32 size : {kSample32, kSample64}) {
        for (SpeakerArrangement arr : {SpeakerArr::kStereo, SpeakerArr::kMono}) {
            // A fresh processor for each of the four sample size and channel layout combinations.
            auto fresh = owned(tavro::vst3::createProcessor());
            auto audio = query<IAudioProcessor>(fresh.get());
            SpeakerArrangement in[2] = {arr, SpeakerArr::kStereo}, out[1] = {arr};
            ASSERT_EQ(audio->setBusArrangements(in, 2, out, 1), kResultOk);
            ProcessSetup s{kRealtime, size, 128, 44100.0};
            ASSERT_EQ(audio->setupProcessing(s), kResultOk);
            ASSERT_EQ(fresh->setActive(true), kResultOk);
            ASSERT_EQ(audio->setProcessing(true), kResultOk);

            const int32 channels = arr == SpeakerArr::kMono ? 1 : 2;
            // The main input and output follow the arrangement; the sidechain stays stereo, as
            // arranged above.
            vask::hosting::ProcessBuffers buffers({channels, 2}, {channels}, 128,
                                                  static_cast<SymbolicSampleSizes>(size));
            vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
            fillBlock(buffers, 128);
            // A parameter change at sample offset 10 in the middle of the block.
            builder.inputChanges().addPoint(259, 10, 0.25);
            ProcessData& data = builder.build(128);
            {
                // The block is processed while allocations are counted: the audio path must not
                // allocate, even when a parameter moves.
                vask::testing::ScopedAllocationCounter counter;
                EXPECT_EQ(audio->process(data), kResultOk);
                EXPECT_EQ(counter.count(), 0u);
            }
            // Each sample matches its input exactly: the default settings pass the signal through
            // unchanged.
            for (int32 c = 0; c < channels; ++c)
                for (int32 i = 0; i < 128; ++i) {
                    if (size == kSample32)
                        ASSERT_EQ(buffers.output(0, c)[i], buffers.input(0, c)[i]);
                    else
                        ASSERT_EQ(buffers.output64(0, c)[i], buffers.input64(0, c)[i]);
                }
        }
    }
}

TEST_F(ProcessorFixture, AnInactiveInputBusGivesSilence) {
    start();
    // With the main input deactivated, every output sample is 0 even though the input buffers hold
    // the ramp.
    ASSERT_EQ(component->activateBus(kAudio, kInput, 0, false), kResultOk);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    fillBlock(buffers, 100);
    EXPECT_EQ(processor->process(builder.build(100)), kResultOk);
    for (int32 c = 0; c < 2; ++c)
        for (int32 i = 0; i < 100; ++i) ASSERT_EQ(buffers.output(0, c)[i], 0.0f);
}

TEST_F(ProcessorFixture, RefusedBlocksStillWriteTheDryInput) {
    start();
    struct Case {
        const char* what;
        void (*spoil)(ProcessData&, vask::hosting::ProcessBuffers&);
    };
    // Each case spoils one part of a valid 200-sample block. The buffers hold 512 samples while
    // the set-up allows 256, so the 257-sample case still points at real memory.
    const Case cases[] = {
        {"block above the maximum", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.numSamples = 257; }},
        {"three inputs", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.numInputs = 3; }},
        {"two outputs", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.numOutputs = 2; }},
        {"64-bit block after a 32-bit set-up", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.symbolicSampleSize = kSample64; }},
        {"mono input for a stereo set-up", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.inputs[0].numChannels = 1; }},
        {"null input channel", [](ProcessData&, vask::hosting::ProcessBuffers& b) { b.nullChannel(true, 0, 1); }},
        {"null output channel", [](ProcessData&, vask::hosting::ProcessBuffers& b) { b.nullChannel(false, 0, 0); }},
        {"null input array", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.inputs = nullptr; }},
        {"null input channel list", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.inputs[0].channelBuffers32 = nullptr; }},
        {"no input bus while it is active", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.numInputs = 0; }},
        {"garbage sample size", [](ProcessData& d, vask::hosting::ProcessBuffers&) { d.symbolicSampleSize = 7; }},
    };
    for (const Case& c : cases) {
        vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 512);
        vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
        const int32 samples = 200;
        // The whole 512-sample capacity is filled, so even the 257-sample block has input behind
        // every sample.
        fillBlock(buffers, 512);
        ProcessData& data = builder.build(samples);
        c.spoil(data, buffers);
        // The count is read after spoiling, so the check covers all 257 samples of the oversized
        // block.
        const int32 written = data.numSamples;
        EXPECT_EQ(processor->process(data), kInvalidArgument) << c.what;
        // Every output sample the block names is written: the dry input
        // where it is usable, else silence, never the old contents.
        for (int32 ch = 0; ch < 2; ++ch) {
            const float* out = buffers.output(0, ch);
            // Channels the spoiled block has set to null cannot be written and are skipped.
            if (!out || data.outputs[0].channelBuffers32[ch] == nullptr) continue;
            // Buffers of another sample size than the block names are
            // written as that size; only 32-bit blocks are checked here.
            if (data.symbolicSampleSize != kSample32) break;
            for (int32 i = 0; i < written; ++i)
                ASSERT_FALSE(std::isnan(out[i])) << c.what << " channel " << ch << " sample " << i;
        }
        // Puts back any channel pointers the case removed before the next case builds its block.
        buffers.restore();
    }
}

TEST_F(ProcessorFixture, AudioBeforeActivationIsRefusedButParameterCallsAreNot) {
    ASSERT_EQ(setup(), kResultOk);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    fillBlock(buffers, 64);
    // Audio before activation is refused, yet the output still gets the dry input.
    EXPECT_EQ(processor->process(builder.build(64)), kInvalidArgument);
    EXPECT_EQ(buffers.output(0, 0)[10], buffers.input(0, 0)[10]);

    // Parameter-only calls: no samples, or no channels anywhere.
    fillBlock(buffers, 64);
    builder.inputChanges().addPoint(17, 0, 0.75);
    // A zero-sample block with parameter changes is accepted and writes nothing: the output keeps
    // its NaN poison.
    EXPECT_EQ(processor->process(builder.build(0)), kResultOk);
    EXPECT_TRUE(std::isnan(buffers.output(0, 0)[0]));  // nothing written
    // A block whose buses all have zero channels is treated as parameter-only and accepted.
    ProcessData& empty = builder.build(64);
    empty.inputs[0].numChannels = 0;
    empty.inputs[1].numChannels = 0;
    empty.outputs[0].numChannels = 0;
    EXPECT_EQ(processor->process(empty), kResultOk);
    // No buses, no bus arrays and no parameter changes at all is still a valid call.
    ProcessData& none = builder.build(0);
    none.numInputs = 0;
    none.numOutputs = 0;
    none.inputs = nullptr;
    none.outputs = nullptr;
    none.inputParameterChanges = nullptr;
    EXPECT_EQ(processor->process(none), kResultOk);
}

TEST_F(ProcessorFixture, MalformedParameterChangesAreIgnored) {
    start();
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    // The same malformed changes are sent twice; the second time the reported queue count is also
    // inflated and the block has no samples.
    for (int round = 0; round < 2; ++round) {
        auto& changes = builder.inputChanges();
        changes.addPoint(18, 0, 0.5);           // no parameter
        changes.addPoint(0xFFFFFFFF, 0, 0.5);   // no parameter
        changes.addPoint(259, 0, kProcessorNaN);
        changes.addPoint(260, 0, 1.5);
        changes.addPoint(261, 0, -0.5);
        // Raw queues skip the builder's checks: out-of-range offsets, offsets that go backwards, a
        // duplicate queue for 262, an empty queue, a queue whose read fails and one that reports 1
        // << 30 points.
        auto* raw = changes.addQueueRaw(262);
        raw->appendRaw(-5, 0.5);
        raw->appendRaw(100000, 0.5);
        raw->appendRaw(3, 0.5);
        raw->appendRaw(1, 0.5);                // decreasing offsets
        changes.addQueueRaw(262)->appendRaw(0, 1.0);  // second queue for the same id
        changes.addQueueRaw(263);                       // empty queue
        auto* failing = changes.addQueueRaw(264);
        failing->appendRaw(0, 0.5);
        failing->failGetPointAt(0);
        auto* lying = changes.addQueueRaw(265);
        lying->appendRaw(0, 0.5);
        lying->overridePointCount(1 << 30);
        // The first queue slot reads back as null.
        changes.nullQueueAt(0);
        if (round == 1) changes.overrideCount(1 << 30);
        fillBlock(buffers, 64);
        vask::testing::ScopedAllocationCounter counter;
        EXPECT_EQ(processor->process(builder.build(round == 0 ? 64 : 0)), kResultOk);
        // Ignoring all of this must still allocate nothing and return kResultOk.
        EXPECT_EQ(counter.count(), 0u);
        builder.nextBlock();
        // Both overrides are cleared so the next round starts from the same builder state.
        changes.nullQueueAt(std::nullopt);
        changes.overrideCount(std::nullopt);
    }
}

// Ardour reconfigures an inserted plug-in from its process thread, not from
// the thread that initialized it: every lifecycle call is admitted there.
TEST_F(ProcessorFixture, LifecycleCallsFromAnotherThreadAreAdmitted) {
    auto host = vask::hosting::HostApplication::create();
    ASSERT_EQ(component->initialize(hostContext(host)), kResultOk);
    std::vector<tresult> results;
    // Every lifecycle step, from arrangement to deactivation, runs on a thread other than the one
    // that initialized the component.
    std::thread other([&] {
        results.push_back(arrange({SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}));
        results.push_back(setup(48000.0, 256));
        results.push_back(component->activateBus(kAudio, kInput, 1, true));
        results.push_back(component->setActive(true));
        results.push_back(processor->setProcessing(true));
        vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
        vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
        fillBlock(buffers, 256);
        results.push_back(processor->process(builder.build(256)));
        results.push_back(processor->setProcessing(false));
        results.push_back(component->setActive(false));
    });
    // results is written only by the other thread; join makes those writes visible before they are
    // checked here.
    other.join();
    // The index in the failure message identifies which step in the sequence failed.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], kResultOk) << i;
    EXPECT_EQ(component->terminate(), kResultOk);
}

// Latency options requested by message: reported while inactive, run after
// activation, and processing with every optional kernel allocates nothing.
TEST_F(ProcessorFixture, RequestedOptionsSetTheLatencyAndProcessWithoutAllocating) {
    // Five options are requested in one message before any set-up.
    auto request = vask::hosting::Message::create();
    request->setMessageID("Vaskaudio.Tavro.EqPhase.Request.1");
    request->attributes().setInt("linear", 1);
    request->attributes().setInt("multiband", 1);
    request->attributes().setInt("clip-quality", 1);
    request->attributes().setInt("finish-limiter", 1);
    request->attributes().setInt("noise-reduction", 1);
    ASSERT_EQ(connection->notify(request.get()), kResultOk);
    // The latency is known once set-up has run, while still inactive, and does not change on
    // activation.
    ASSERT_EQ(setup(48000.0, 512, kSample64), kResultOk);
    const uint32 expected = 2176 + 2176 + 95 + 254 + 1024;
    EXPECT_EQ(processor->getLatencySamples(), expected);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), expected);

    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 512, kSample64);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    // Twenty blocks with the trim moving from the first to the last sample and the enable toggling
    // at offset 100 between 0 and 1 on alternate blocks, so the optional stages are switched while
    // running.
    for (int block = 0; block < 20; ++block) {
        fillBlock(buffers, 512);
        builder.inputChanges().addPoint(21, 0, 0.6);    // Final Trim, moving through the block
        builder.inputChanges().addPoint(21, 511, 0.7);
        builder.inputChanges().addPoint(768, 100, block % 2);  // Glue Enable
        ProcessData& data = builder.build(512);
        vask::testing::ScopedAllocationCounter counter;
        EXPECT_EQ(processor->process(data), kResultOk);
        // Each block is counted on its own; the block number in the message shows which one
        // allocated.
        EXPECT_EQ(counter.count(), 0u) << block;
        builder.nextBlock();
    }
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);
}
