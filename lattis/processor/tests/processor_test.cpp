// The processor component: lifecycle refusals, buses, the admission guard,
// process() on valid and malformed blocks, and the VLL1 state.
#include "lattis/processor/processor.h"

#include "foundation/byte_io.h"
#include "lattis/state/component_layers.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/process_data.h"
#include "lattis/processor/tests/processor_rig.h"
#include "testsupport/allocation_counter.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattismodule::Processor;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::hosting::owned;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;

namespace {

// Model indices of the depth and recovery parameters, used with idOf for host IDs and with
// Parameters for plain and normalized values.
constexpr int kDepth = 3;
constexpr int kRecovery = 4;
// Looks up the host parameter ID for a model index in the HostParameters table.
ParamID idOf(int modelIndex) { return HostParameters::ids[static_cast<std::size_t>(modelIndex)]; }

// Copies each 16-bit character into a char by truncation up to the terminator, which is enough to
// compare the plain bus names below.
std::string narrow(const TChar* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Zero-initializes a set-up and fills in the four fields the tests vary, defaulting to 512
// samples, 32-bit and realtime.
ProcessSetup setupAt(double rate, int32 block = 512, int32 size = kSample32, int32 mode = kRealtime) {
    ProcessSetup s{};
    s.processMode = mode;
    s.symbolicSampleSize = size;
    s.maxSamplesPerBlock = block;
    s.sampleRate = rate;
    return s;
}

// Each test gets a fresh processor initialized with its own host application; TearDown steps down
// in the order the processor requires before terminate.
struct ProcessorFixture : ::testing::Test {
    void SetUp() override {
        processor = owned(new Processor());
        host = vask::hosting::HostApplication::create();
        ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    }
    void TearDown() override {
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
    }
    // Set-up, activation and processing in the only order the processor accepts.
    void start(double rate = 48000.0, int32 block = 512) {
        auto s = setupAt(rate, block);
        ASSERT_EQ(processor->setupProcessing(s), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
    // The processor's full component state, written into a fresh memory stream.
    std::vector<std::uint8_t> savedState() {
        auto stream = MemoryStream::create();
        EXPECT_EQ(processor->getState(stream), kResultOk);
        return stream->bytes();
    }
    // The saved value of one parameter, read through every state layer.
    float savedValue(int modelIndex) {
        // The saved bytes are wrapped in a new stream so the reader starts at the beginning.
        auto stream = MemoryStream::create(savedState());
        lattis_midi_state::Decoded source;
        lattis_authored_time::Decoded decoded;
        // -1 marks a state the reader could not decode, so a comparison against any real value
        // fails.
        if (!lattis_midi_state::readComponent(stream, source, decoded)) return -1.0f;
        return decoded.document.values[static_cast<std::size_t>(modelIndex)];
    }

    IPtr<Processor> processor;
    IPtr<vask::hosting::HostApplication> host;
};

// Builds a state in the layout tag, count, values: the fourCC at offset 0, the count 59 at offset
// 4, and 59 floats from offset 8, which gives 8 + 4 * 59 = 244 bytes.
std::vector<std::uint8_t> processorVll1(const HostParameters::Values& values) {
    std::vector<std::uint8_t> bytes(244);
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, 59);
    for (std::size_t i = 0; i < 59; ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    return bytes;
}

}  // namespace

TEST_F(ProcessorFixture, SetupLimits) {
    struct Case {
        ProcessSetup setup;
        tresult result;
    };
    // Each case is one set-up on an inactive processor: 64-bit samples, a block of 0 or 32769,
    // rates 7999 and 384001, a NaN rate and an unknown mode are refused, while 8000 Hz, 384000 Hz
    // with 32768 samples and offline mode with a block of 1 are accepted.
    const Case cases[] = {
        {setupAt(48000, 512, kSample64), kInvalidArgument}, {setupAt(48000, 0), kInvalidArgument},
        {setupAt(48000, 32769), kInvalidArgument},          {setupAt(7999), kInvalidArgument},
        {setupAt(384001), kInvalidArgument},                {setupAt(std::nan("")), kInvalidArgument},
        {setupAt(48000, 512, kSample32, 3), kInvalidArgument}, {setupAt(8000), kResultOk},
        {setupAt(384000, 32768), kResultOk},                {setupAt(44100, 1, kSample32, kOffline), kResultOk},
    };
    for (const auto& c : cases) {
        auto s = c.setup;
        // Rate and block size are streamed so a failing case can be told apart.
        EXPECT_EQ(processor->setupProcessing(s), c.result) << s.sampleRate << " " << s.maxSamplesPerBlock;
    }
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultOk);
    // 64-bit processing is not offered, which matches its refusal at set-up.
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST_F(ProcessorFixture, ActivationAndLifecycleRefusals) {
    EXPECT_EQ(processor->setActive(true), kNotInitialized);  // not set up
    auto s = setupAt(22050);
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    EXPECT_EQ(processor->setActive(true), kResultFalse);  // set-up accepts 22050, activation does not
    EXPECT_EQ(processor->setProcessing(true), kNotInitialized);
    // For each rate: set-up and activation succeed, set-up and arrangement changes are refused
    // while active, and deactivation lets the next rate be set up.
    for (double rate : {44100.0, 192000.0}) {
        s = setupAt(rate);
        ASSERT_EQ(processor->setupProcessing(s), kResultOk);
        EXPECT_EQ(processor->setActive(true), kResultOk) << rate;
        EXPECT_EQ(processor->setupProcessing(s), kInvalidArgument);  // not while active
        SpeakerArrangement in[2] = {SpeakerArr::kMono, SpeakerArr::kEmpty}, out[1] = {SpeakerArr::kMono};
        EXPECT_EQ(processor->setBusArrangements(in, 2, out, 1), kResultFalse);
        EXPECT_EQ(processor->setActive(false), kResultOk);
    }
    ASSERT_EQ(processor->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    EXPECT_EQ(processor->setActive(false), kResultFalse);  // still processing
    // terminate is refused while processing and, below, while still active; it succeeds only once
    // both are off.
    EXPECT_EQ(processor->terminate(), kResultFalse);
    ASSERT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(processor->terminate(), kResultFalse);       // still active
    ASSERT_EQ(processor->setActive(false), kResultOk);
    EXPECT_EQ(processor->terminate(), kResultOk);
    // After terminate the processor does not take a second initialize, and set-up and processing
    // stay refused.
    EXPECT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultFalse);
    EXPECT_EQ(processor->setupProcessing(s), kResultFalse);
    EXPECT_EQ(processor->setProcessing(true), kResultFalse);
}

TEST(Processor, ActivationBeforeSetupAndDoubleInitialize) {
    auto processor = owned(new Processor());
    auto host = vask::hosting::HostApplication::create();
    // A null host is refused without leaving the processor initialized, so the next initialize
    // succeeds.
    EXPECT_EQ(processor->initialize(nullptr), kInvalidArgument);
    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    // A second initialize on an initialized processor is refused.
    EXPECT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kInvalidArgument);
    ASSERT_EQ(processor->terminate(), kResultOk);  // claims this thread as owner
    auto fresh = owned(new Processor());
    ASSERT_EQ(fresh->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    auto stream = MemoryStream::create();
    ASSERT_EQ(fresh->getState(stream), kResultOk);  // getState claims the owner too
    // Saving state does not count as set-up, so activation is still refused.
    EXPECT_EQ(fresh->setActive(true), kNotInitialized);
    EXPECT_EQ(fresh->terminate(), kResultOk);
    EXPECT_EQ(host->referenceCount(), 1u);  // both released the host application
}

// Ardour initializes a plug-in on its UI thread and reconfigures it from its
// process thread, where it then processes. Every lifecycle call is admitted
// there, the parameters reach the audio, and the saved state holds them.
TEST(ProcessorHostThreads, ReconfiguredFromTheProcessThreadPlaysAndSaves) {
    lattis_test::ProcessorRig rig(512);  // initialized and set up on this thread
    Processor& p = rig.processor();
    // Started on this thread; the thread below then stops, reconfigures and restarts it.
    rig.start();
    // One beat at 120 BPM and 48 kHz; four beats are 96000 samples, rendered as 187 blocks of 512
    // and a last block of 256.
    constexpr std::int64_t kBeat = 24000;
    lattis_test::Rendered r;
    std::vector<tresult> calls;
    // Captures by reference; results are read only after join.
    std::thread process([&] {
        calls.push_back(p.setProcessing(false));
        calls.push_back(p.setActive(false));
        // The notes and key buses can be activated here only because the processor was deactivated
        // two calls earlier.
        calls.push_back(p.activateBus(kEvent, kInput, 0, true));
        calls.push_back(p.activateBus(kAudio, kInput, 1, true));
        SpeakerArrangement in[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo}, out[1] = {SpeakerArr::kStereo};
        calls.push_back(p.setBusArrangements(in, 2, out, 1));
        auto s = setupAt(48000, 512);
        calls.push_back(p.setupProcessing(s));
        calls.push_back(p.setActive(true));
        calls.push_back(p.setProcessing(true));
        // Recovery changed through the host's parameter queue.
        r = rig.render(4 * kBeat, 512, {[](std::int64_t, int) { return 0.5f; }, {}},
                       {{0, kRecovery, 250.0f}});
    });
    process.join();
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], kResultOk) << "call " << i;
    for (tresult result : r.results) ASSERT_EQ(result, kResultOk);
    // SYNC ducks the track on every beat by the default depth (24 dB).
    float lowest = 1.0f;
    // Dividing by the constant 0.5 input turns each output sample into the gain that was applied
    // to it.
    for (float v : r.out[0]) lowest = std::min(lowest, v / 0.5f);
    // 24 dB is a factor of 10^(-24/20), about 0.063, which is below the 0.11 bound.
    EXPECT_LT(lowest, 0.11f);
    // Saved on the UI thread: the value the audio ran with.
    auto stream = MemoryStream::create();
    ASSERT_EQ(p.getState(stream), kResultOk);
    // The stream is rewound so the reader starts at the first byte written.
    stream->rewind();
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded decoded;
    ASSERT_TRUE(lattis_midi_state::readComponent(stream, source, decoded));
    // The expected value goes through the same plain-to-normalized conversion and cleaning as the
    // automation point did.
    EXPECT_EQ(decoded.document.values[kRecovery], Parameters::clean(kRecovery, Parameters::normalized(kRecovery, 250.0f)));
    // Guards against the check above passing merely because the default already matched.
    EXPECT_NE(decoded.document.values[kRecovery], Parameters::defaults()[kRecovery]);
}

// Calls from two threads never overlap, and a host call never fails for
// it: while one is inside getState, lifecycle calls from another thread
// wait until it has left, then go in one after the other.
TEST_F(ProcessorFixture, CallsFromAnotherThreadWaitUntilTheRunningOneLeaves) {
    auto s = setupAt(48000);
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    // Starts as a failure so a call that never ran fails the checks below.
    tresult fromOther[3] = {kResultFalse, kResultFalse, kResultFalse};
    std::atomic<bool> calling{false}, returned{false};
    std::thread other;
    auto stream = MemoryStream::create();
    bool returnedDuringSave = true;
    // The hook runs each time getState touches the stream; only the first access starts the other
    // thread, later ones return at once because it is already joinable.
    stream->faults().onAccess = [&] {
        if (other.joinable()) return;
        other = std::thread([&] {
            calling = true;
            auto s2 = setupAt(44100);
            fromOther[0] = processor->setupProcessing(s2);
            returned = true;
            SpeakerArrangement in[2] = {SpeakerArr::kMono, SpeakerArr::kEmpty}, out[1] = {SpeakerArr::kMono};
            fromOther[1] = processor->setBusArrangements(in, 2, out, 1);
            fromOther[2] = processor->setActive(true);
        });
        while (!calling) std::this_thread::yield();
        // Held for longer than a short wait would last: the other call must
        // neither overlap this one nor give up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Must still be false: the other thread's first call may not return while getState holds
        // the processor.
        returnedDuringSave = returned.load();
    };
    ASSERT_EQ(processor->getState(stream), kResultOk);
    // Proves the hook ran and the other thread was started.
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_FALSE(returnedDuringSave) << "a call from another thread ran inside getState";
    EXPECT_EQ(fromOther[0], kResultOk);
    EXPECT_EQ(fromOther[1], kResultOk);
    EXPECT_EQ(fromOther[2], kResultOk);
    BusInfo info{};
    ASSERT_EQ(processor->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    // A channel count of 1 shows the mono arrangement set from the other thread took effect.
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(processor->setActive(false), kResultOk);
}

// The audio thread never waits for the gate: while a host call is inside
// (getState), blocks are processed in full.
TEST_F(ProcessorFixture, BlocksAreProcessedWhileAHostCallIsInside) {
    start(48000.0, 256);
    // Two main and two key input channels and two outputs, 256 samples; the builder has no
    // transport.
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    std::atomic<int> processed{0};
    std::thread audio;
    auto stream = MemoryStream::create();
    int duringSave = -1;
    stream->faults().onAccess = [&] {
        if (audio.joinable()) return;
        // The audio thread processes 8 blocks while the hook keeps getState inside.
        audio = std::thread([&] {
            for (int b = 0; b < 8; ++b)
                if (processor->process(builder.build(256)) == kResultOk) processed.fetch_add(1);
        });
        // A 30-second limit keeps the test from hanging if processing waited for the host call.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (processed.load() < 8 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        // Counted while getState is still inside; 8 means no block waited for it to leave.
        duringSave = processed.load();
    };
    ASSERT_EQ(processor->getState(stream), kResultOk);
    ASSERT_TRUE(audio.joinable());
    audio.join();
    EXPECT_EQ(duringSave, 8) << "blocks processed while getState was inside";
    EXPECT_EQ(processed.load(), 8);
}

TEST_F(ProcessorFixture, BusesAndArrangements) {
    // Two audio inputs (main and key), one audio output, one event input and no event output.
    EXPECT_EQ(processor->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(processor->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(processor->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(processor->getBusCount(kEvent, kOutput), 0);
    BusInfo info{};
    ASSERT_EQ(processor->getBusInfo(kAudio, kInput, 1, info), kResultOk);
    EXPECT_EQ(narrow(info.name), "Kick Key");
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.channelCount, 2);
    // The key bus is active by default; the notes bus below reports 16 channels and no flags, so
    // it starts inactive.
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(processor->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    EXPECT_EQ(narrow(info.name), "KICK Notes");
    EXPECT_EQ(info.channelCount, 16);
    EXPECT_EQ(info.flags, 0u);
    // Indices past the last bus, negative indices and a bus direction that has no buses are
    // refused.
    EXPECT_EQ(processor->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
    EXPECT_EQ(processor->getBusInfo(kAudio, kInput, -1, info), kInvalidArgument);
    EXPECT_EQ(processor->getBusInfo(kEvent, kOutput, 0, info), kInvalidArgument);

    SpeakerArrangement monoStereo[2] = {SpeakerArr::kMono, SpeakerArr::kStereo}, stereoOut[1] = {SpeakerArr::kStereo};
    // Arrangements are taken or refused as a whole: none of these four changes the stored key
    // arrangement, as the check below shows.
    EXPECT_EQ(processor->setBusArrangements(monoStereo, 2, stereoOut, 1), kResultFalse);  // mono in, stereo out
    SpeakerArrangement surroundKey[2] = {SpeakerArr::kStereo, SpeakerArr::k51};
    EXPECT_EQ(processor->setBusArrangements(surroundKey, 2, stereoOut, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 2, stereoOut, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(surroundKey, 1, stereoOut, 1), kResultFalse);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(processor->getBusArrangement(kInput, 1, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);  // unchanged

    SpeakerArrangement monoNoKey[2] = {SpeakerArr::kMono, SpeakerArr::kEmpty}, monoOut[1] = {SpeakerArr::kMono};
    // A mono main bus with an empty key bus is accepted, and the key bus then reports zero
    // channels.
    ASSERT_EQ(processor->setBusArrangements(monoNoKey, 2, monoOut, 1), kResultOk);
    ASSERT_EQ(processor->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    ASSERT_EQ(processor->getBusInfo(kAudio, kInput, 1, info), kResultOk);
    EXPECT_EQ(info.channelCount, 0);
    ASSERT_EQ(processor->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    ASSERT_EQ(processor->getBusArrangement(kInput, 1, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kEmpty);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kInput, -1, arr), kInvalidArgument);

    // Only bus indices 0 and 1 exist on the audio input side.
    EXPECT_EQ(processor->activateBus(kAudio, kInput, 2, true), kInvalidArgument);
    EXPECT_EQ(processor->activateBus(kAudio, kOutput, 0, false), kResultOk);
    EXPECT_EQ(processor->activateBus(kEvent, kInput, 0, true), kResultOk);
    auto s = setupAt(48000);
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    EXPECT_EQ(processor->activateBus(kEvent, kInput, 0, false), kInvalidArgument);  // not while active
    ASSERT_EQ(processor->setActive(false), kResultOk);
    // The notes bus has index 0 only.
    EXPECT_EQ(processor->activateBus(kEvent, kInput, 1, true), kInvalidArgument);
    EXPECT_EQ(processor->setIoMode(kAdvanced), kResultOk);
    EXPECT_EQ(processor->setIoMode(3), kInvalidArgument);
    EXPECT_EQ(processor->getTailSamples(), 0u);
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getProcessContextRequirements(), 1228u);
    TUID cid{};
    EXPECT_EQ(processor->getControllerClassId(nullptr), kInvalidArgument);
    // The controller class ID is written into a caller-supplied TUID; a null one is refused above.
    EXPECT_EQ(processor->getControllerClassId(cid), kResultOk);
}

TEST_F(ProcessorFixture, DryAudioPassesWithoutAllocating) {
    start(48000.0, 256);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::Transport transport(48000.0, 120.0);
    vask::hosting::ProcessDataBuilder builder(buffers, &transport);
    // A ramp on main channel 0, a constant on channel 1 and a constant 1.0 on key channel 0.
    for (int i = 0; i < 256; ++i) {
        buffers.input(0, 0)[i] = 0.001f * static_cast<float>(i);
        buffers.input(0, 1)[i] = -0.25f;
        buffers.input(1, 0)[i] = 1.0f;
    }
    // NaN in every output sample makes any sample the processor did not write fail the exact
    // comparisons below.
    buffers.poisonOutputs(std::nanf(""));
    // No ducking depth: the gain stays exactly 1 and the audio passes as is.
    builder.inputChanges().addPoint(idOf(kDepth), 0, 0.0);
    // Two recovery changes later in the block, at offsets 100 and 200.
    builder.inputChanges().addPoint(idOf(kRecovery), 100, 0.5);
    builder.inputChanges().addPoint(idOf(kRecovery), 200, 0.75);
    auto& data = builder.build(256);
    tresult result = kResultFalse;
    {
        // Counts allocations made while the counter is alive; process must make none.
        vask::testing::ScopedAllocationCounter counter;
        result = processor->process(data);
        EXPECT_EQ(counter.count(), 0u);
    }
    ASSERT_EQ(result, kResultOk);
    for (int i = 0; i < 256; ++i) {
        // Exact equality: with no gain change the output is the input bit for bit.
        ASSERT_EQ(buffers.output(0, 0)[i], buffers.input(0, 0)[i]) << i;
        ASSERT_EQ(buffers.output(0, 1)[i], -0.25f) << i;
    }
    EXPECT_EQ(savedValue(kRecovery), Parameters::clean(kRecovery, 0.75f));  // the last change wins

    // In place: the host's output buffers may be its input buffers.
    builder.nextBlock();
    auto& inPlace = builder.build(64);
    // Points the output channels at the input channels so the block is processed in place.
    inPlace.outputs[0].channelBuffers32 = inPlace.inputs[0].channelBuffers32;
    ASSERT_EQ(processor->process(inPlace), kResultOk);
    EXPECT_EQ(buffers.input(0, 1)[10], -0.25f);
}

TEST_F(ProcessorFixture, RefusedBlocksWriteTheDryInputAndChangeNoValue) {
    start(48000.0, 128);
    // The buffers hold 256 samples while set-up allowed 128, so the oversized case can be built.
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 256);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    for (int i = 0; i < 256; ++i) {
        buffers.input(0, 0)[i] = 0.5f;
        buffers.input(0, 1)[i] = -0.5f;
    }
    // The saved depth before any case, compared after each refused block.
    const float before = savedValue(kDepth);

    struct Case {
        const char* what;
        std::function<void(ProcessData&)> spoil;
        int32 samples;
    };
    // Each case is one block spoiled in a single way; every one must be refused, pass the dry
    // input to the output and leave the saved depth unchanged.
    const Case cases[] = {
        {"value above 1", [&](ProcessData&) { builder.inputChanges().addPoint(idOf(kDepth), 0, 1.0000001); }, 64},
        {"negative value", [&](ProcessData&) { builder.inputChanges().addPoint(idOf(kDepth), 0, -0.0000001); }, 64},
        {"NaN", [&](ProcessData&) { builder.inputChanges().addPoint(idOf(kDepth), 0, std::nan("")); }, 64},
        {"offset past the block",
         [&](ProcessData&) { builder.inputChanges().addPoint(idOf(kDepth), 65, 0.5); }, 64},
        {"more samples than set up", [](ProcessData&) {}, 200},
        {"unknown sample size", [](ProcessData& d) { d.symbolicSampleSize = 7; }, 64},
        {"wrong key channel count", [](ProcessData& d) { d.inputs[1].numChannels = 1; }, 64},
        {"null key channel", [&](ProcessData&) { buffers.nullChannel(true, 1, 0); }, 64},
        {"129 queues",
         [&](ProcessData&) {
             // 129 queues, all for the depth ID.
             for (int q = 0; q < 129; ++q) builder.inputChanges().addQueueRaw(idOf(kDepth));
         },
         64},
        {"1025 points",
         [&](ProcessData&) {
             auto* queue = builder.inputChanges().addQueueRaw(idOf(kDepth));
             for (int p = 0; p < 1025; ++p) queue->appendRaw(0, 0.5);
         },
         64},
        {"failing getPoint",
         [&](ProcessData&) {
             auto* queue = builder.inputChanges().addQueueRaw(idOf(kDepth));
             queue->appendRaw(0, 0.5);
             // The queue fails the read of its point 0.
             queue->failGetPointAt(0);
         },
         64},
    };
    for (const auto& c : cases) {
        // Drops the previous case's changes so each case carries only its own spoiling.
        builder.inputChanges().clear();
        buffers.poisonOutputs(std::nanf(""));
        auto& data = builder.build(c.samples);
        // The spoiler runs on the already built data, so it changes what the processor receives.
        c.spoil(data);
        EXPECT_EQ(processor->process(data), kInvalidArgument) << c.what;
        buffers.restore();
        if (data.symbolicSampleSize != kSample32) continue;  // nothing can be written in an unknown layout
        for (int i = 0; i < c.samples; ++i) {
            // The dry input is present on the output even though the block was refused.
            ASSERT_EQ(buffers.output(0, 0)[i], 0.5f) << c.what << " sample " << i;
            ASSERT_EQ(buffers.output(0, 1)[i], -0.5f) << c.what << " sample " << i;
        }
        EXPECT_EQ(savedValue(kDepth), before) << c.what;
    }

    // A host that sends 64-bit blocks although they were refused at set-up
    // still gets its dry input back.
    vask::hosting::ProcessBuffers wide({2, 2}, {2}, 64, kSample64);
    vask::hosting::ProcessDataBuilder wideBuilder(wide, nullptr);
    for (int i = 0; i < 64; ++i) wide.input64(0, 0)[i] = 0.75;
    auto& wideData = wideBuilder.build(64);
    wideData.symbolicSampleSize = kSample64;
    EXPECT_EQ(processor->process(wideData), kInvalidArgument);
    // The last sample of channel 0 carries the dry input.
    EXPECT_EQ(wide.output64(0, 0)[63], 0.75);
    EXPECT_EQ(wide.output64(0, 1)[0], 0.0);
}

TEST_F(ProcessorFixture, HostileBlocksNeitherCrashNorChangeAnything) {
    start(48000.0, 64);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 64);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    const float before = savedValue(kDepth);
    // Null bus arrays, zero bus counts, a negative sample count, null channel arrays and a
    // parameter list that reports -1 queues.
    const std::function<void(ProcessData&)> spoilers[] = {
        [](ProcessData& d) { d.inputs = nullptr; },
        [](ProcessData& d) { d.outputs = nullptr; },
        [](ProcessData& d) { d.numInputs = 0; },
        [](ProcessData& d) { d.numOutputs = 0; },
        [](ProcessData& d) { d.numSamples = -1; },
        [](ProcessData& d) { d.inputs[0].channelBuffers32 = nullptr; },
        [](ProcessData& d) { d.outputs[0].channelBuffers32 = nullptr; },
        [&](ProcessData& d) {
            builder.inputChanges().addPoint(idOf(kDepth), 0, 0.9);
            // Makes the change list report -1 queues even though one queue was added.
            builder.inputChanges().overrideCount(-1);
            (void)d;
        },
    };
    for (const auto& spoil : spoilers) {
        auto& data = builder.build(64);
        spoil(data);
        EXPECT_EQ(processor->process(data), kInvalidArgument);
        // Clears the count override and the queues so the next spoiler starts from a clean block.
        builder.inputChanges().overrideCount(std::nullopt);
        builder.inputChanges().clear();
        buffers.restore();
    }
    // A null queue among valid ones is skipped.
    builder.inputChanges().addPoint(idOf(kDepth), 0, 0.9);
    builder.inputChanges().addPoint(idOf(kRecovery), 0, 0.5);
    // Replaces the first queue, the depth one, with a null pointer; the recovery queue stays.
    builder.inputChanges().nullQueueAt(0);
    EXPECT_EQ(processor->process(builder.build(64)), kResultOk);
    // Depth is unchanged because its queue was null, while recovery was applied.
    EXPECT_EQ(savedValue(kDepth), before);
    EXPECT_EQ(savedValue(kRecovery), Parameters::clean(kRecovery, 0.5f));
}

TEST_F(ProcessorFixture, ZeroSampleBlocksApplyChangesAndUnknownQueuesAreSkipped) {
    start(48000.0, 128);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 128);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    builder.inputChanges().addPoint(idOf(kDepth), 0, 0.25);
    // An ID the processor does not own, carrying a negative offset and an out-of-range value.
    auto* unknown = builder.inputChanges().addQueueRaw(0x7FFFFFF0u);
    unknown->appendRaw(-5, 7.0);  // malformed, but not ours: skipped unread
    // A block of zero samples still applies its parameter changes.
    ASSERT_EQ(processor->process(builder.build(0)), kResultOk);
    EXPECT_EQ(savedValue(kDepth), 0.25f);

    // Not processing: refused, yet the output carries the dry input.
    ASSERT_EQ(processor->setProcessing(false), kResultOk);
    builder.nextBlock();
    for (int i = 0; i < 128; ++i) buffers.input(0, 0)[i] = 0.125f;
    buffers.poisonOutputs(std::nanf(""));
    // Processing is off, so the block is refused with kNotInitialized.
    EXPECT_EQ(processor->process(builder.build(128)), kNotInitialized);
    EXPECT_EQ(buffers.output(0, 0)[127], 0.125f);
    EXPECT_EQ(buffers.output(0, 1)[0], 0.0f);
}

TEST_F(ProcessorFixture, StateRestoreReachesTheAudioThreadAndBadStatesAreRefused) {
    auto values = Parameters::defaults();
    values[kDepth] = 0.125f;
    auto stream = MemoryStream::create(processorVll1(values));
    ASSERT_EQ(processor->setState(stream), kResultOk);
    EXPECT_EQ(savedValue(kDepth), 0.125f);  // before any block ran

    // The bytes the processor writes after the good restore; every refused load below must leave
    // them exactly so.
    const auto good = savedState();
    std::vector<std::vector<std::uint8_t>> bad;
    // An empty state.
    bad.emplace_back();
    // The good state one byte short, and below with one extra byte.
    bad.emplace_back(good.begin(), good.end() - 1);
    auto tail = good;
    tail.push_back(1);
    bad.push_back(tail);
    auto nan = good;
    // NaN written over the four bytes at offset 8 of the good state.
    vask::core::storeF32(nan.data() + 8, std::nanf(""));
    bad.push_back(nan);
    // 70000 bytes of filler.
    bad.push_back(std::vector<std::uint8_t>(70000, 0x56));
    for (const auto& bytes : bad) {
        auto s = MemoryStream::create(bytes);
        EXPECT_EQ(processor->setState(s), kResultFalse) << bytes.size();
        EXPECT_EQ(savedState(), good);
    }
    EXPECT_EQ(processor->setState(nullptr), kResultFalse);
    EXPECT_EQ(processor->getState(nullptr), kResultFalse);
    auto failing = MemoryStream::create(good);
    // The stream fails its reads from offset 100 on.
    failing->faults().failReadsAt = 100;
    EXPECT_EQ(processor->setState(failing), kResultFalse);
    auto noRoom = MemoryStream::create();
    // The stream accepts no bytes, so writing the state fails.
    noRoom->faults().capacity = 0;
    EXPECT_EQ(processor->getState(noRoom), kResultFalse);
    auto pieces = MemoryStream::create(good);
    // Reads return at most 7 bytes at a time.
    pieces->faults().maxBytesPerRead = 7;
    EXPECT_EQ(processor->setState(pieces), kResultOk);  // a stream may deliver in pieces

    // The audio thread takes the restored values over at its next block and
    // runs on with them.
    start(48000.0, 64);
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 64);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    // The first block after start; the saved depth still shows the restored value.
    ASSERT_EQ(processor->process(builder.build(64)), kResultOk);
    EXPECT_EQ(savedValue(kDepth), 0.125f);
    // A state loaded while processing (a preset during playback) is taken:
    // its values reach the audio thread at the next block.
    values[kDepth] = 0.5f;
    // A second state loaded while processing, with depth 0.5.
    auto whileActive = MemoryStream::create(processorVll1(values));
    EXPECT_EQ(processor->setState(whileActive), kResultOk);
    builder.nextBlock();
    ASSERT_EQ(processor->process(builder.build(64)), kResultOk);
    EXPECT_EQ(savedValue(kDepth), 0.5f);
}

TEST_F(ProcessorFixture, ScopeAndInterfaces) {
    vask::foundation::ScopeSnapshot snapshot{};
    EXPECT_EQ(processor->copyScope(&snapshot), kResultFalse);  // inactive (and no owner yet)
    start();
    EXPECT_EQ(processor->copyScope(nullptr), kInvalidArgument);
    EXPECT_EQ(processor->copyScope(&snapshot), kResultOk);
    // No block has run yet, so the snapshot holds nothing.
    EXPECT_EQ(snapshot.count, 0u);

    void* obj = nullptr;
    EXPECT_EQ(processor->queryInterface(IComponent::iid, nullptr), kInvalidArgument);
    // The edit controller interface is not offered, and the out pointer is set to null.
    EXPECT_EQ(processor->queryInterface(IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Each listed interface is offered; the reference each successful query adds is released at
    // once.
    for (const auto* iid : {&IComponent::iid, &IPluginBase::iid, &FUnknown::iid, &IAudioProcessor::iid,
                            &IProcessContextRequirements::iid, &IConnectionPoint::iid,
                            &vask::foundation::ILabScope::iid}) {
        ASSERT_EQ(processor->queryInterface(iid->toTUID(), &obj), kResultOk);
        static_cast<FUnknown*>(obj)->release();
    }
    IConnectionPoint* self = nullptr;
    ASSERT_EQ(processor->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&self)), kResultOk);
    // Connecting the processor to itself, or to null, is refused, as is disconnecting a peer that
    // is not connected.
    EXPECT_EQ(processor->connect(self), kInvalidArgument);
    EXPECT_EQ(processor->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(processor->disconnect(self), kInvalidArgument);
    EXPECT_EQ(processor->notify(nullptr), kResultFalse);
    // Releases the reference taken by the query above.
    self->release();
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A connection point that runs `onRelease` every time a reference to it is
// dropped, as a host's connection proxy may do things when released.
class ReleaseHookPeer : public IConnectionPoint {
public:
    // Returns the peer holding one reference.
    static IPtr<ReleaseHookPeer> create() { return owned(new ReleaseHookPeer()); }
    virtual ~ReleaseHookPeer() = default;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    // onRelease runs at most once: it is moved out and cleared before it runs, so a release made
    // from inside the hook does not run it again; it never runs on the release that reaches zero.
    uint32 PLUGIN_API release() override {
        const uint32 n = refs_.drop();
        if (n != 0 && onRelease) {
            auto run = std::move(onRelease);
            onRelease = nullptr;
            run();
        }
        if (n == 0) delete this;
        return n;
    }
    std::function<void()> onRelease;
    // Public so the tests can read the peer's count.
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

}  // namespace

// The destructor releases the peer with the reference count already at 0.
// A peer that holds the processor in a smart pointer there, or calls back
// into it, must not get it destroyed a second time.
TEST(Processor, PeerTouchingTheProcessorDuringItsDestructionIsSafe) {
    auto host = vask::hosting::HostApplication::create();
    // Created with one reference, released explicitly below.
    auto* processor = new Processor();
    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    auto peer = ReleaseHookPeer::create();
    // Connect keeps a reference to the peer, which the destructor later drops.
    ASSERT_EQ(processor->connect(peer), kResultOk);
    int reentered = 0;
    peer->onRelease = [&] {
        ++reentered;
        // Takes and drops a reference to a processor that is already being destroyed.
        IPtr<IComponent> held(processor);  // addRef, then release at the end of the scope
        auto other = ReleaseHookPeer::create();
        // Connect and initialize are refused during destruction.
        EXPECT_NE(processor->connect(other), kResultOk);
        EXPECT_NE(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        // The refused connect left only the local reference on the new peer.
        EXPECT_EQ(other->refs_.value(), 1u);  // not kept by the refused connect
    };
    processor->release();  // the only reference
    // The hook ran exactly once, during the release made in the processor's destructor.
    EXPECT_EQ(reentered, 1);
    // The processor gave its reference on the peer back; only the test's pointer remains.
    EXPECT_EQ(peer->refs_.value(), 1u);
}

// disconnect releases the old peer, and that release may drop the last
// reference to the processor: the processor stays alive until the call
// has returned, as for the other connection operations.
TEST(Processor, DisconnectHoldsTheProcessorForTheCall) {
    auto host = vask::hosting::HostApplication::create();
    // The host's count before the processor takes its reference.
    const uint32 hostRefs = host->referenceCount();
    auto* processor = new Processor();
    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    auto peer = ReleaseHookPeer::create();
    ASSERT_EQ(processor->connect(peer), kResultOk);
    uint32 leftInsideTheCall = 0;
    // Drops the processor's only reference from inside disconnect.
    peer->onRelease = [&] { leftInsideTheCall = processor->release(); };  // the processor's only reference
    EXPECT_EQ(processor->disconnect(peer), kResultOk);
    // A count above zero shows the processor held another reference for the length of the call.
    EXPECT_GT(leftInsideTheCall, 0u);
    // The host's count is back to the baseline, so the processor was destroyed after the call and
    // released the host.
    EXPECT_EQ(host->referenceCount(), hostRefs);  // destroyed once the call returned
    // Disconnect left only the test's reference on the peer.
    EXPECT_EQ(peer->refs_.value(), 1u);
}
