// The processor component driven as a host drives it: lifecycle and bus
// rules, parameter points and their budget, refused blocks, bus activation,
// state hand-off and round trip, meter requests, real-time safety.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bronek/messages/meter_wire.h"
#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "bronek/state/state_document.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/message.h"
#include "hosting/process_data.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "testsupport/allocation_counter.h"
#include "testsupport/test_paths.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::bronek060;
using vask::hosting::HostApplication;
using vask::hosting::MemoryStream;
using vask::hosting::ProcessBuffers;
using vask::hosting::ProcessDataBuilder;
using Bytes = std::vector<std::uint8_t>;

// Reads a stored state document from the test data directory as raw bytes; a missing file yields
// an empty vector.
Bytes readFixture(const char* name) {
    std::ifstream in(vask::testing::sourcePath("bronek/tests/data") / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holds one processor with stereo-in, stereo-out buffers of 4096 samples per channel, and a
// builder that makes ProcessData from those buffers. start must come before run, and a block
// longer than the maxBlock given to start is refused.
struct Harness {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    ProcessBuffers buffers{{2}, {2}, 4096};
    ProcessDataBuilder block{buffers, nullptr};

    // The host is handed over through its IHostApplication interface, which gives the FUnknown
    // pointer that initialize expects.
    FUnknown* hostContext() { return static_cast<IHostApplication*>(host.get()); }
    IComponent* component() { return processor.get(); }
    IAudioProcessor* audio() { return processor.get(); }

    // Follows the order the processor accepts (see LifecycleRules): initialize, setupProcessing,
    // setActive, setProcessing. A failed step returns from start early and is recorded as a test
    // failure.
    void start(int maxBlock = 4096, double rate = 48000.0) {
        ASSERT_EQ(component()->initialize(hostContext()), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        ASSERT_EQ(audio()->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component()->setActive(true), kResultOk);
        ASSERT_EQ(audio()->setProcessing(true), kResultOk);
    }
    // Undoes start in reverse order; the results are not checked.
    void stop() {
        audio()->setProcessing(false);
        component()->setActive(false);
        component()->terminate();
    }
    // Fills all 4096 samples of both inputs with a sine at the given level, with the second
    // channel shifted in phase by one radian.
    void fillInput(float level) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffers.maxSamples(); ++i)
                buffers.input(0, ch)[i] = level * std::sin(0.01f * static_cast<float>(i) + static_cast<float>(ch));
    }
    // Processes the first n samples of the buffers and moves the builder on to its next block
    // whether or not the call succeeded.
    tresult run(int n) {
        tresult r = audio()->process(block.build(n));
        block.nextBlock();
        return r;
    }
    // Saves the processor state into a fresh memory stream and returns its bytes.
    Bytes state() {
        auto stream = MemoryStream::create();
        EXPECT_EQ(component()->getState(stream.get()), kResultOk);
        return stream->bytes();
    }
    tresult load(const Bytes& bytes) {
        auto stream = MemoryStream::create(bytes);
        return component()->setState(stream.get());
    }
};

// Decodes a saved document in the legacy format and returns its parameter values; a document that
// fails to decode is recorded as a failure.
Values decoded(const Bytes& bytes) {
    legacy::Document d;
    EXPECT_TRUE(legacy::decode(bytes, d));
    return d.values;
}

TEST(BronekProcessor, LifecycleRules) {
    Harness h;
    // Each call made outside its stage is refused: a null context, a second initialize, activation
    // before setup, processing before activation, a new setup while active, terminate while
    // active, and deactivation while processing. After the full teardown the same object
    // initializes again.
    EXPECT_EQ(h.component()->initialize(nullptr), kInvalidArgument);
    ASSERT_EQ(h.component()->initialize(h.hostContext()), kResultOk);
    EXPECT_EQ(h.component()->initialize(h.hostContext()), kInvalidArgument);
    EXPECT_EQ(h.component()->setActive(true), kNotInitialized);  // not set up
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(h.audio()->setupProcessing(setup), kResultOk);
    EXPECT_EQ(h.audio()->setProcessing(true), kNotInitialized);
    ASSERT_EQ(h.component()->setActive(true), kResultOk);
    EXPECT_EQ(h.audio()->setupProcessing(setup), kInvalidArgument);
    EXPECT_EQ(h.component()->terminate(), kResultFalse);
    ASSERT_EQ(h.audio()->setProcessing(true), kResultOk);
    EXPECT_EQ(h.component()->setActive(false), kResultFalse);
    ASSERT_EQ(h.audio()->setProcessing(false), kResultOk);
    ASSERT_EQ(h.component()->setActive(false), kResultOk);
    EXPECT_EQ(h.component()->terminate(), kResultOk);
    EXPECT_EQ(h.component()->initialize(h.hostContext()), kResultOk);
}

// The processor releases its peer and the host as it goes, with its count
// already at 0. A host that holds it in a smart pointer there, or calls it
// back, must neither destroy it a second time nor get it to keep anything.
TEST(BronekProcessor, PeerTouchingTheProcessorDuringItsDestructionIsSafe) {
    auto host = HostApplication::create();
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    IPtr<lab::Controller> controller = owned(new lab::Controller());
    ASSERT_EQ(controller->initialize(context), kResultOk);
    IConnectionPoint* peer = controller.get();
    auto* processor = new lab::Processor();
    IComponent* component = processor;
    ASSERT_EQ(component->initialize(context), kResultOk);
    ASSERT_EQ(processor->connect(peer), kResultOk);
    IPtr<lab::Controller> other = owned(new lab::Controller());
    ASSERT_EQ(other->initialize(context), kResultOk);
    int touched = 0;
    // Runs while the processor, inside its destructor, releases the host. From there the callback
    // takes and drops a reference and tries to connect, initialize and terminate. Each of these is
    // refused, while getBusCount still answers.
    host->onRelease = [&] {
        ++touched;
        IPtr<IComponent> held(component);  // addRef, then release at the end of the scope
        EXPECT_NE(processor->connect(other.get()), kResultOk);
        EXPECT_NE(component->initialize(context), kResultOk);
        EXPECT_NE(component->terminate(), kResultOk);
        EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    };
    // Once the processor is gone the host holds one reference fewer, so the processor gave back
    // the one it held.
    const uint32 hostRefs = host->referenceCount();
    component->release();  // the only reference
    // The callback fired exactly once, and the reference taken inside it did not destroy the
    // processor a second time.
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(host->referenceCount(), hostRefs - 1);
    IConnectionPoint* otherPoint = other.get();
    // addRef followed by release returns 1, so only the other pointer still holds the second
    // controller and the refused connect kept no reference to it.
    otherPoint->addRef();
    EXPECT_EQ(otherPoint->release(), 1u);  // the refused connect kept nothing
}

TEST(BronekProcessor, SetupBusesAndConstants) {
    Harness h;
    struct Case { ProcessSetup setup; tresult result; };
    // These are the setup limits at their edges: 32768 samples and 8000 Hz are accepted, while
    // 32769 samples, 7999 Hz and 384001 Hz are refused. So are 64-bit samples, process modes 3 and
    // -1, and a NaN rate.
    const Case cases[] = {
        {{kRealtime, kSample32, 512, 48000.0}, kResultOk},   {{kRealtime, kSample64, 512, 48000.0}, kInvalidArgument},
        {{kRealtime, kSample32, 0, 48000.0}, kInvalidArgument}, {{kRealtime, kSample32, 32769, 48000.0}, kInvalidArgument},
        {{kRealtime, kSample32, 32768, 8000.0}, kResultOk},  {{kRealtime, kSample32, 64, 7999.0}, kInvalidArgument},
        {{kRealtime, kSample32, 64, 384001.0}, kInvalidArgument}, {{3, kSample32, 64, 48000.0}, kInvalidArgument},
        {{-1, kSample32, 64, 48000.0}, kInvalidArgument},   {{kOffline, kSample32, 64, NAN}, kInvalidArgument},
    };
    // Each case is copied because setupProcessing takes a non-const ProcessSetup reference and the
    // table is const.
    for (auto c : cases) EXPECT_EQ(h.audio()->setupProcessing(c.setup), c.result) << c.setup.maxSamplesPerBlock;

    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
    // Different input and output layouts are refused, and the output bus stays stereo. Mono on
    // both sides is accepted, and the input bus then reports one channel.
    EXPECT_EQ(h.audio()->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(h.audio()->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, stereo);
    EXPECT_EQ(h.audio()->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
    BusInfo info{};
    ASSERT_EQ(h.component()->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info.name)), u"Input");
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    EXPECT_EQ(h.component()->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
    EXPECT_EQ(h.component()->getBusInfo(kEvent, kInput, 0, info), kInvalidArgument);
    EXPECT_EQ(h.component()->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(h.component()->getBusCount(kAudio, kOutput), 1);
    // 5.1 is refused even when both sides match.
    SpeakerArrangement surround = SpeakerArr::k51;
    EXPECT_EQ(h.audio()->setBusArrangements(&surround, 1, &surround, 1), kResultFalse);
    EXPECT_EQ(h.audio()->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(h.audio()->getLatencySamples(), 0u);
    ProcessSetup s48{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(h.audio()->setupProcessing(s48), kResultOk);
    // The tail is 2.6 seconds at each rate: 48000 × 2.6 = 124800 samples and 44100 × 2.6 = 114660
    // samples.
    EXPECT_EQ(h.audio()->getTailSamples(), 124800u);
    ProcessSetup s44{kRealtime, kSample32, 512, 44100.0};
    ASSERT_EQ(h.audio()->setupProcessing(s44), kResultOk);
    EXPECT_EQ(h.audio()->getTailSamples(), 114660u);
    EXPECT_EQ(h.component()->setIoMode(3), kInvalidArgument);
    // The controller class ID must equal these 16 bytes in this order.
    TUID cid;
    ASSERT_EQ(h.component()->getControllerClassId(cid), kResultOk);
    const std::uint8_t expected[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'P', 'l', 'r', 'y', 'V', 'b', 'r', 'o'};
    EXPECT_EQ(std::memcmp(cid, expected, 16), 0);
}

TEST(BronekProcessor, ZeroSettingsAndBypassAreBitExact) {
    Harness h;
    h.start();
    h.fillInput(0.7f);
    std::vector<float> in(h.buffers.input(0, 0), h.buffers.input(0, 0) + 1024);
    // With default settings the output is a bit-for-bit copy of the input; 1024 * 4 is the byte
    // count of 1024 floats.
    ASSERT_EQ(h.run(1024), kResultOk);  // defaults: mass 0, lift 0
    EXPECT_EQ(std::memcmp(in.data(), h.buffers.output(0, 0), 1024 * 4), 0);
    h.block.inputChanges().addPoint(HostParameters::ids[kMass], 0, 0.9);
    h.block.inputChanges().addPoint(HostParameters::ids[kLift], 0, 0.6);
    ASSERT_EQ(h.run(1024), kResultOk);
    EXPECT_NE(std::memcmp(in.data(), h.buffers.output(0, 0), 1024 * 4), 0);
    // Bypass alone restores the exact copy, even though the Mass and Lift values set in the
    // previous block are still in force.
    h.block.inputChanges().addPoint(HostParameters::bypassId, 0, 1.0);
    ASSERT_EQ(h.run(1024), kResultOk);
    EXPECT_EQ(std::memcmp(in.data(), h.buffers.output(0, 0), 1024 * 4), 0);
}

// Channel 0 of `total` samples of a continuous input, processed in blocks of
// `blockSize`, each (sample, parameter, value) point sent in the block it
// falls in.
struct TimedPoint {
    int sample;
    int parameter;
    double value;
};
// Builds the input from the absolute sample index pos + i, so the signal runs on unbroken across
// block edges. Each point is sent in the block that holds its sample, at offset sample - pos.
std::vector<float> renderInBlocks(int total, int blockSize, const std::vector<TimedPoint>& points) {
    Harness h;
    h.start(4096);
    std::vector<float> out;
    for (int pos = 0; pos < total; pos += blockSize) {
        // The last block may be shorter: 2048 samples in blocks of 7 make 292 full blocks and a
        // final block of 4.
        const int n = std::min(blockSize, total - pos);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                h.buffers.input(0, ch)[i] = 0.6f * std::sin(0.013f * static_cast<float>(pos + i) + static_cast<float>(ch));
        for (const TimedPoint& p : points)
            if (p.sample >= pos && p.sample < pos + n)
                h.block.inputChanges().addPoint(HostParameters::ids[p.parameter], p.sample - pos, p.value);
        EXPECT_EQ(h.run(n), kResultOk);
        out.insert(out.end(), h.buffers.output(0, 0), h.buffers.output(0, 0) + n);
    }
    return out;
}

TEST(BronekProcessor, EachPointTakesEffectAtItsSample) {
    // Steps of Mass and Mass Drive inside blocks: the output is the same for
    // every block size, and before the first step it is the dry input
    // (Mass 0 is bit-exact).
    const std::vector<TimedPoint> points = {{300, kMass, 0.7}, {1000, kMassDrive, 0.8}, {1001, kMass, 0.4}};
    // A single 2048-sample block is the reference. Splitting it into blocks of 1, 7, 64 or 512
    // must give the same samples, so each point acts at its own sample rather than at a block
    // edge. With blocks of 1, the points at 1000 and 1001 even land in separate blocks.
    const auto reference = renderInBlocks(2048, 2048, points);
    for (int blockSize : {1, 7, 64, 512}) EXPECT_EQ(renderInBlocks(2048, blockSize, points), reference) << blockSize;
    // Up to the first step the dry input; from its sample on, Mass sounds.
    const auto dry = renderInBlocks(400, 400, {});
    EXPECT_TRUE(std::equal(dry.begin(), dry.begin() + 300, reference.begin()));
    EXPECT_FALSE(std::equal(dry.begin() + 300, dry.end(), reference.begin() + 300));

    Harness h;
    h.start(512);
    // One queue of 100 points at offsets 0, 5, ..., 495 ramps up to 0.12345. After the 500-sample
    // block, Mass holds the last point, put on the 0.001 grid.
    auto* q = h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass]);
    for (int i = 0; i < 100; ++i) q->appendRaw(i * 5, i / 99.0 * 0.12345);
    ASSERT_EQ(h.run(500), kResultOk);
    EXPECT_EQ(h.processor->currentValues()[kMass], HostParameters::clean(kMass, 0.12345f));
    // A point beyond the block anywhere in a queue refuses the whole call.
    q = h.block.inputChanges().addQueueRaw(HostParameters::ids[kLift]);
    q->appendRaw(0, 0.5);
    q->appendRaw(65, 0.6);
    q->appendRaw(10, 0.7);
    EXPECT_EQ(h.run(64), kInvalidArgument);
    EXPECT_EQ(h.processor->currentValues()[kLift], 0.0f);
    // Two queues for one parameter: the later one wins.
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kLiftProfile])->appendRaw(0, 1.0);
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kLiftProfile])->appendRaw(3, 0.4);
    ASSERT_EQ(h.run(64), kResultOk);
    EXPECT_FLOAT_EQ(h.processor->currentValues()[kLiftProfile], 1.0f / 3.0f);
}

// A host point is compared with the value in force where it falls: after a
// state load that state's value, after an earlier queue of the block for
// the same parameter what that queue left there (the later queue wins from
// its first point; at one offset the later queue's point holds, whatever
// earlier queues put there). Block 1 sets Mass, a state may load between
// the blocks, block 2 carries Mass queues, in the host's order. Block 2
// must sound as one whose single Mass queue holds the points in force.
TEST(BronekProcessor, PointsCountFromTheValueInForceAfterAStateLoadAndEarlierQueues) {
    struct QueuePoint {
        int offset;
        double value;
    };
    using Queue = std::vector<QueuePoint>;
    struct Case {
        const char* what;
        double before;   // Mass through block 1
        double loaded;   // Mass of a state loaded between the blocks; negative: none
        std::vector<Queue> queues;
        double expected;
        Queue soundsLike;  // one queue after block 1 (no load) that block 2 sounds as
    };
    // In the second case the loaded 0.2 is in force from the start of block 2, so the point at 17
    // back to 0.5 is a real change and block 2 sounds as 0.2 until sample 17. In the fifth case
    // the later queue takes over from its point at 10, so the earlier queue's 0.5 at 40 never
    // sounds.
    const Case cases[] = {
        {"a point equal to the value before a state load", 0.5, 0.2, {{{0, 0.5}}}, 0.5, {{0, 0.5}}},
        {"the same point later in the block", 0.5, 0.2, {{{17, 0.5}}}, 0.5, {{0, 0.2}, {17, 0.5}}},
        {"a state load and no point", 0.5, 0.2, {}, 0.2, {{0, 0.2}}},
        {"two queues at the start, the later back to the value in force", 0.3, -1.0, {{{0, 0.5}}, {{0, 0.3}}}, 0.3,
         {}},
        {"two queues, the later one's point earlier in the block", 0.3, -1.0, {{{40, 0.5}}, {{10, 0.3}}}, 0.3, {}},
        {"two queues after a state load", 0.5, 0.2, {{{0, 0.5}}, {{0, 0.2}}}, 0.2, {{0, 0.2}}},
        {"two queues at one offset, the earlier 0.3 then 0.5, the later 0.5", 0.2, -1.0,
         {{{10, 0.3}, {10, 0.5}}, {{10, 0.5}}}, 0.5, {{10, 0.5}}},
        {"three queues at one offset: 0.5, 0.7, 0.5", 0.3, -1.0, {{{10, 0.5}}, {{10, 0.7}}, {{10, 0.5}}}, 0.5,
         {{10, 0.5}}},
    };
    constexpr int kBlock = 64;
    auto firstBlock = [](Harness& h, double mass) {
        h.start(512);
        h.fillInput(0.6f);
        h.block.inputChanges().addPoint(HostParameters::ids[kMass], 0, mass);
        EXPECT_EQ(h.run(kBlock), kResultOk);
    };
    // Each case runs two harnesses with the same first block. One gets the optional load and the
    // case's queues; the other gets no load and only the soundsLike queue. Mass, the saved state
    // and the 64 output samples of both must agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        firstBlock(h, c.before);
        // A negative loaded value means no state is loaded between the blocks.
        if (c.loaded >= 0.0) {
            // The loaded document is the defaults with only Mass changed, encoded in the legacy
            // format.
            Values values = Parameters::defaults();
            values[kMass] = static_cast<float>(c.loaded);
            Bytes document;
            ASSERT_TRUE(legacy::encode(values, {}, document));
            ASSERT_EQ(h.load(document), kResultOk);
        }
        for (const Queue& queue : c.queues) {
            auto* q = h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass]);
            for (const QueuePoint& p : queue) q->appendRaw(p.offset, p.value);
        }
        ASSERT_EQ(h.run(kBlock), kResultOk);
        // The processor holds its values on the grid, so the expected Mass is cleaned before it is
        // compared.
        const float expected = HostParameters::clean(kMass, static_cast<float>(c.expected));
        EXPECT_EQ(h.processor->currentValues()[kMass], expected);
        EXPECT_EQ(decoded(h.state())[kMass], expected);
        Harness reference;
        firstBlock(reference, c.before);
        // An empty soundsLike leaves the reference block without a queue, so Mass keeps the first
        // block's value throughout. Cases whose later queue returns to that value must therefore
        // sound as if no point had come.
        if (!c.soundsLike.empty()) {
            auto* q = reference.block.inputChanges().addQueueRaw(HostParameters::ids[kMass]);
            for (const QueuePoint& p : c.soundsLike) q->appendRaw(p.offset, p.value);
        }
        ASSERT_EQ(reference.run(kBlock), kResultOk);
        EXPECT_EQ(reference.processor->currentValues()[kMass], expected);
        EXPECT_EQ(std::memcmp(h.buffers.output(0, 0), reference.buffers.output(0, 0), kBlock * sizeof(float)), 0);
    }
}

TEST(BronekProcessor, PointBudgetAndRefusals) {
    struct Case { int samples; int points; tresult result; };
    // This is the point budget per call. In a 64-sample block 715 points pass, which is 11 × 65,
    // and 716 are refused. In blocks of 16 and of 0 samples, 256 points pass and 257 do not.
    const Case cases[] = {{64, 715, kResultOk}, {64, 716, kInvalidArgument}, {16, 256, kResultOk},
                          {16, 257, kInvalidArgument}, {0, 256, kResultOk}, {0, 257, kInvalidArgument}};
    for (const auto& c : cases) {
        Harness h;
        h.start(512);
        auto* q = h.block.inputChanges().addQueueRaw(HostParameters::ids[kMassTone]);
        // Offsets cycle over 0..samples, so an offset equal to the block length is included, and
        // with 0 samples every point sits at offset 0.
        for (int i = 0; i < c.points; ++i) q->appendRaw(i % (c.samples + 1), 0.25);
        // Unknown IDs are skipped and their points do not count.
        auto* unknown = h.block.inputChanges().addQueueRaw(0x12345u);
        for (int i = 0; i < 5000; ++i) unknown->appendRaw(0, 0.5);
        EXPECT_EQ(h.run(c.samples), c.result) << c.samples << " " << c.points;
    }
    struct Bad { const char* what; double value; };
    // A normalized value outside 0..1, even by 1e-7, or a NaN refuses the block; such values are
    // not clamped the way clean clamps.
    for (Bad b : {Bad{"nan", NAN}, Bad{"above", 1.0000001}, Bad{"below", -0.001}}) {
        Harness h;
        h.start(512);
        h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass])->appendRaw(0, b.value);
        EXPECT_EQ(h.run(32), kInvalidArgument) << b.what;
    }
    Harness h;
    h.start(512);
    // 33 queues, three per parameter, each with one point at offset 0. The 33 points are far
    // inside the budget, so the refusal comes from the number of queues.
    for (int i = 0; i < 33; ++i) h.block.inputChanges().addQueueRaw(HostParameters::ids[i % 11])->appendRaw(0, 0.5);
    EXPECT_EQ(h.run(32), kInvalidArgument);
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass])->appendRaw(0, 0.5);
    // A queue whose getPoint fails, or which reports a negative point count, refuses the block.
    h.block.inputChanges().queue(0)->failGetPointAt(0);
    EXPECT_EQ(h.run(32), kInvalidArgument);
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass])->appendRaw(0, 0.5);
    h.block.inputChanges().queue(0)->overridePointCount(-1);
    EXPECT_EQ(h.run(32), kInvalidArgument);
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass])->appendRaw(0, 0.5);
    // A null queue is skipped: the block succeeds and Mass keeps its value of 0.
    h.block.inputChanges().nullQueueAt(0);
    EXPECT_EQ(h.run(32), kResultOk);
    EXPECT_EQ(h.processor->currentValues()[kMass], 0.0f);
}

TEST(BronekProcessor, RefusedBlocksLeaveTheDryInput) {
    Harness h;
    h.start(256);
    h.fillInput(0.5f);
    // Outputs are first filled with NaN, which compares equal to nothing, so each check proves
    // that the refused call wrote the dry input itself.
    h.buffers.poisonOutputs(NAN);
    EXPECT_EQ(h.run(300), kInvalidArgument);  // above the maximum block
    for (int i = 0; i < 300; ++i) ASSERT_EQ(h.buffers.output(0, 1)[i], h.buffers.input(0, 1)[i]);
    h.buffers.poisonOutputs(NAN);
    h.block.inputChanges().addQueueRaw(HostParameters::ids[kMass])->appendRaw(0, 2.0);
    EXPECT_EQ(h.run(128), kInvalidArgument);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(h.buffers.output(0, 0)[i], h.buffers.input(0, 0)[i]);
    // With input channel 1 null there is nothing to copy, and the refused block writes zeros to
    // output channel 1.
    h.buffers.nullChannel(true, 0, 1);
    h.buffers.poisonOutputs(NAN);
    EXPECT_EQ(h.run(64), kInvalidArgument);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffers.output(0, 1)[i], 0.0f);
    h.buffers.restore();
    // A block of 64-bit samples after the 32-bit set-up: refused, and its
    // outputs carry the dry input in 64 bits.
    ProcessBuffers wide({2}, {2}, 256, kSample64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i) wide.input64(0, ch)[i] = 0.3 * std::sin(0.02 * i + ch);
    wide.poisonOutputs(NAN);
    ProcessDataBuilder wideBlock(wide, nullptr);
    EXPECT_EQ(h.audio()->process(wideBlock.build(200)), kInvalidArgument);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 200; ++i) ASSERT_EQ(wide.output64(0, ch)[i], wide.input64(0, ch)[i]) << ch << " " << i;
    // After setProcessing(false), a block is answered with kNotInitialized, and its outputs still
    // carry the dry input.
    h.audio()->setProcessing(false);
    h.buffers.poisonOutputs(NAN);
    EXPECT_EQ(h.run(64), kNotInitialized);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffers.output(0, 0)[i], h.buffers.input(0, 0)[i]);
}

TEST(BronekProcessor, ZeroSampleBlocksCarryParametersEvenWhileInactive) {
    Harness h;
    ASSERT_EQ(h.component()->initialize(h.hostContext()), kResultOk);
    h.block.inputChanges().addPoint(HostParameters::ids[kMassDrive], 0, 0.75);
    // The processor is only initialized, never set up or activated. A block of 0 samples with no
    // buses still applies its parameter points, and the saved state holds them. Mass Drive 0.75 is
    // +9 dB, already on the 0.1 grid, so it comes back unchanged.
    ProcessData& data = h.block.build(0);
    data.numInputs = data.numOutputs = 0;
    ASSERT_EQ(h.audio()->process(data), kResultOk);
    EXPECT_EQ(h.processor->currentValues()[kMassDrive], 0.75f);
    EXPECT_EQ(decoded(h.state())[kMassDrive], 0.75f);
}

TEST(BronekProcessor, InactiveBuses) {
    Harness h;
    h.start(512);
    h.block.inputChanges().addPoint(HostParameters::ids[kLift], 0, 1.0);
    // With the input bus off, the processor sees silence and writes zeros, even with Lift at full.
    ASSERT_EQ(h.component()->activateBus(kAudio, kInput, 0, false), kResultOk);
    h.fillInput(0.9f);
    ASSERT_EQ(h.run(256), kResultOk);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.buffers.output(0, 0)[i], 0.0f);  // silence in, silence out
    ASSERT_EQ(h.component()->activateBus(kAudio, kInput, 0, true), kResultOk);
    // With the output bus off, nothing is written, and the 123 fill survives on channel 1.
    ASSERT_EQ(h.component()->activateBus(kAudio, kOutput, 0, false), kResultOk);
    h.buffers.poisonOutputs(123.0f);
    h.buffers.nullChannel(false, 0, 0);  // not even looked at
    ASSERT_EQ(h.run(256), kResultOk);
    h.buffers.restore();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.buffers.output(0, 1)[i], 123.0f);
    // There is no event bus to activate.
    EXPECT_EQ(h.component()->activateBus(kEvent, kInput, 0, true), kInvalidArgument);
}

TEST(BronekProcessor, StateHandOffAndRoundTrip) {
    Harness h;
    ASSERT_EQ(h.component()->initialize(h.hostContext()), kResultOk);
    // Before any setState: a fresh document of the defaults.
    EXPECT_EQ(decoded(h.state()), Parameters::defaults());
    // Each stored document loads and saves back byte for byte, including the one with foreign
    // elements, so an unchanged state is handed back exactly as it came.
    for (const char* name : {"juce_defaults.vstate", "juce_focus_bypassed.vstate", "juce_foreign_elements.vstate",
                             "juce_mass_lift_only.vstate"}) {
        const Bytes fixture = readFixture(name);
        ASSERT_EQ(h.load(fixture), kResultOk) << name;
        EXPECT_EQ(h.state(), fixture) << name;  // nothing changed: byte for byte
    }
    const Bytes focus = readFixture("juce_focus_bypassed.vstate");
    ASSERT_EQ(h.load(focus), kResultOk);
    // Refused documents keep the previous state.
    Bytes broken = focus;
    // A single flipped bit near the end, an empty document and a null stream are each refused, and
    // the focus document stays the saved state.
    broken[broken.size() - 3] ^= 1;  // a trailer byte
    EXPECT_EQ(h.load(broken), kResultFalse);
    EXPECT_EQ(h.load({}), kResultFalse);
    EXPECT_EQ(h.component()->setState(nullptr), kResultFalse);
    EXPECT_EQ(h.state(), focus);
    // getState without a stream is an invalid argument, while setState without one returns a plain
    // false.
    EXPECT_EQ(h.component()->getState(nullptr), kInvalidArgument);

    // The audio thread takes the state over at activation and saves its own values after a change.
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(h.audio()->setupProcessing(setup), kResultOk);
    ASSERT_EQ(h.component()->setActive(true), kResultOk);
    ASSERT_EQ(h.audio()->setProcessing(true), kResultOk);
    // After activation, the processor's working values are those of the loaded document.
    EXPECT_EQ(h.processor->currentValues(), decoded(focus));
    h.block.inputChanges().addPoint(HostParameters::ids[kMass], 0, 0.5);
    ASSERT_EQ(h.run(64), kResultOk);
    // After a Mass point the saved document is re-encoded: the focus values with Mass at 0.5,
    // which is already on the grid.
    Values expected = decoded(focus);
    expected[kMass] = 0.5f;
    const Bytes saved = h.state();
    EXPECT_EQ(decoded(saved), expected);
    // A failing stream write is reported.
    auto stream = MemoryStream::create();
    // A stream that fails its first write makes getState return kResultFalse.
    stream->faults().failWritesAt = 0;
    EXPECT_EQ(h.component()->getState(stream.get()), kResultFalse);
}

TEST(BronekProcessor, MeterRequestsAreAnsweredOnlyWhenWellFormed) {
    Harness h;
    ASSERT_EQ(h.component()->initialize(h.hostContext()), kResultOk);
    auto message = vask::hosting::Message::create();
    message->setMessageID(meter::kRequestId);
    // Refused messages: a request without payload, one whose values are not all zero, a null
    // message, and a message with another ID.
    EXPECT_EQ(h.processor->notify(message.get()), kResultFalse);  // no payload
    meter::Packet request;
    request.requestId = 1;
    request.session = 9;
    request.values[2] = 0.5f;  // a request carries zeros only
    meter::Wire::Bytes bytes;
    ASSERT_TRUE(meter::Wire::encode(request, bytes));
    message->attributes().setBinary(meter::kPayloadKey, bytes.data(), 52);
    EXPECT_EQ(h.processor->notify(message.get()), kResultFalse);
    EXPECT_EQ(h.processor->notify(nullptr), kResultFalse);
    auto other = vask::hosting::Message::create();
    other->setMessageID("something-else");
    EXPECT_EQ(h.processor->notify(other.get()), kResultFalse);
    // Well formed but no peer to reply to.
    request.values = {};
    ASSERT_TRUE(meter::Wire::encode(request, bytes));
    message->attributes().setBinary(meter::kPayloadKey, bytes.data(), 52);
    EXPECT_EQ(h.processor->notify(message.get()), kResultFalse);
    EXPECT_EQ(h.host->messagesCreated(), 1);
}

TEST(BronekProcessor, ProcessNeverAllocates) {
    Harness h;
    h.start(512);
    h.fillInput(0.8f);
    h.block.inputChanges().addPoint(HostParameters::ids[kMass], 0, 0.7);
    h.block.inputChanges().addPoint(HostParameters::ids[kLift], 0, 0.9);
    h.block.inputChanges().addPoint(HostParameters::ids[kLiftContrast], 0, 1.0);
    // The block is built once before counting begins, so only the 20 process calls are counted;
    // the same data, points included, is passed to each call.
    ProcessData& data = h.block.build(512);
    vask::testing::ScopedAllocationCounter counter;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(h.audio()->process(data), kResultOk);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
