// The processor's private path: blocks played by the band runtime when the
// processor was activated with private settings.
//  - Parameter intake: one table of host blocks run over both paths, with
//    the same results, the same stored values and the dry input on refusal.
//  - What only the private path does: the running settings decide which
//    parameter states are playable, each band's engine ducks its own band,
//    the running SYNC depths change without a new activation, a peak
//    summary per block; and nothing allocates.
#include "lattis/processor/processor.h"

#include "foundation/byte_io.h"
#include "lattis/state/component_layers.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "testsupport/allocation_counter.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattismodule::Processor;
using vask::hosting::IPtr;
using vask::hosting::owned;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;

namespace {

// Model indices into the parameter table, used with idOfInPrivatePath to address the host.
constexpr int kMode = 0;
constexpr int kDepthPrivatePath = 3;
constexpr int kRecoveryPrivatePath = 4;
constexpr int kKickBehavior = 14;
constexpr int kLiveDucking = 54;
constexpr double kPiPrivatePath = 3.14159265358979323846;
// A host ID that is not a model parameter: modelIndexOf gives -1 for it.
constexpr std::uint32_t kTimeTrigger = 0x56545247u;

ParamID idOfInPrivatePath(int modelIndex) { return HostParameters::ids[static_cast<std::size_t>(modelIndex)]; }

// SYNC-band settings with one depth per band, three in all; the test uses 0 and 36 to switch a
// band's ducking off or on.
lattis_private::Settings syncBandsInPrivatePath(std::array<float, 3> depths = {6, 12, 18}) {
    lattis_private::Settings s;
    s.mode = lattis_private::kSyncBands;
    s.sync.depth = depths;
    return s;
}

// A VLL1 parameter record of 244 bytes: a 4-byte tag, a 4-byte count of 59, then 59 floats of 4
// bytes each (8 + 236).
std::vector<std::uint8_t> vll1InPrivatePath(const HostParameters::Values& values) {
    std::vector<std::uint8_t> bytes(244);
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, 59);
    for (std::size_t i = 0; i < 59; ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    return bytes;
}

// A processor set up at 48 kHz with blocks of up to `maxBlock`, optionally
// given private settings and a restored parameter state before activation.
struct Rig {
    // The steps follow host order: initialize, bus layout, setupProcessing, then an optional
    // restored state and optional private settings, all before start so that the first activation
    // takes them. The key input bus is always stereo, and only the main buses follow mainChannels.
    explicit Rig(const lattis_private::Settings* settings, std::int32_t maxBlock = 128, std::int32_t mainChannels = 2,
                 const HostParameters::Values* restore = nullptr)
        : host(vask::hosting::HostApplication::create()),
          buffers({mainChannels, 2}, {mainChannels}, 48000),
          transport(48000.0, 120.0),
          builder(buffers, &transport) {
        // The processor is created after the members are initialized, because initialize needs the
        // host pointer.
        processor = owned(new Processor());
        processor->initialize(static_cast<IHostApplication*>(host.get()));
        SpeakerArrangement main = mainChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        SpeakerArrangement ins[2] = {main, SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {main};
        processor->setBusArrangements(ins, 2, outs, 1);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, 48000.0};
        processor->setupProcessing(setup);
        if (restore) {
            auto stream = vask::hosting::MemoryStream::create(vll1InPrivatePath(*restore));
            EXPECT_EQ(processor->setState(stream), kResultOk);
        }
        if (settings) {
            EXPECT_TRUE(processor->usePrivateSettings(*settings));
        }
    }
    // Teardown reverses start: processing off, then inactive, then terminate.
    ~Rig() {
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
    }
    // Activation before processing, the order a host uses; the private settings and runtime mode
    // are taken at activation.
    void start() {
        ASSERT_EQ(processor->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
    // The saved value of one parameter, read through every state layer.
    float saved(int modelIndex) {
        // This runs the full getState path and decodes it with the component reader, so a value
        // only counts as saved if it survives every layer.
        auto stream = vask::hosting::MemoryStream::create();
        EXPECT_EQ(processor->getState(stream), kResultOk);
        stream->rewind();
        lattis_midi_state::Decoded source;
        lattis_authored_time::Decoded decoded;
        // -1 stands for a failed decode, a value no normalized parameter can hold.
        if (!lattis_midi_state::readComponent(stream, source, decoded)) return -1.0f;
        return decoded.document.values[static_cast<std::size_t>(modelIndex)];
    }
    lattis_private::BlockPeaks::Summary peaks() {
        lattis_private::BlockPeaks::Summary s;
        // If no summary can be read the test fails here, and the default-constructed summary is
        // returned.
        EXPECT_TRUE(processor->privateRuntime().peaks.read(s));
        return s;
    }

    // Declaration order is construction order: buffers and transport must exist before builder,
    // which is built from them, and processor is destroyed before host.
    IPtr<vask::hosting::HostApplication> host;
    IPtr<Processor> processor;
    vask::hosting::ProcessBuffers buffers;
    vask::hosting::Transport transport;
    vask::hosting::ProcessDataBuilder builder;
};

// --- Parameter intake, both paths -------------------------------------------------

enum class Path { Normal, Private };

// One intake case. spoil edits the builder's queues or the built ProcessData just before process,
// and samples is the block length handed to build.
struct IntakeCase {
    const char* what;
    std::function<void(Rig&, ProcessData&)> spoil;
    int32 samples;
    tresult result;
    float depthAfter;  // normalized depth stored after the block; < 0: unchanged
};

constexpr float kUnchanged = -1.0f;

std::vector<IntakeCase> intakeCases() {
    const auto addDepth = [](int32 offset, double value) {
        return [=](Rig& r, ProcessData&) { r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), offset, value); };
    };
    // The limits shown by these cases: values must be within [0, 1] and not NaN; an offset must be
    // within 0 to samples inclusive, so 64 is allowed in a 64-sample block; at most 128 queues and
    // 1024 points in total are allowed; and any invalid point refuses the whole block.
    return {
        {"value above 1", addDepth(0, 1.0000001), 64, kInvalidArgument, kUnchanged},
        {"negative value", addDepth(0, -0.0000001), 64, kInvalidArgument, kUnchanged},
        {"NaN value", addDepth(0, std::nan("")), 64, kInvalidArgument, kUnchanged},
        {"offset past the block", addDepth(65, 0.5), 64, kInvalidArgument, kUnchanged},
        {"negative offset",
         [](Rig& r, ProcessData&) { r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath))->appendRaw(-1, 0.5); }, 64,
         kInvalidArgument, kUnchanged},
        {"offset at the block end applies", addDepth(64, 0.5), 64, kResultOk, Parameters::clean(kDepthPrivatePath, 0.5f)},
        {"several points, the last one stays",
         [](Rig& r, ProcessData&) {
             // Two points in one queue: the later point's value, 0.75, is what gets stored.
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 3, 0.25);
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 40, 0.75);
         },
         64, kResultOk, Parameters::clean(kDepthPrivatePath, 0.75f)},
        {"zero samples, change at 0 applies", addDepth(0, 0.25), 0, kResultOk, Parameters::clean(kDepthPrivatePath, 0.25f)},
        {"zero samples, change at 1", addDepth(1, 0.25), 0, kInvalidArgument, kUnchanged},
        {"more samples than set up", [](Rig&, ProcessData&) {}, 129, kInvalidArgument, kUnchanged},
        {"64-bit samples", [](Rig&, ProcessData& d) { d.symbolicSampleSize = kSample64; }, 64, kInvalidArgument,
         kUnchanged},
        {"wrong key channel count", [](Rig&, ProcessData& d) { d.inputs[1].numChannels = 1; }, 64, kInvalidArgument,
         kUnchanged},
        {"null key channel", [](Rig& r, ProcessData&) { r.buffers.nullChannel(true, 1, 0); }, 64, kInvalidArgument,
         kUnchanged},
        {"129 queues",
         [](Rig& r, ProcessData&) {
             // 129 queues, one more than the 128 that the next-but-one case shows is accepted.
             for (int q = 0; q < 129; ++q) r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath));
         },
         64, kInvalidArgument, kUnchanged},
        {"queue count -1",
         [](Rig& r, ProcessData&) {
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 0, 0.5);
             // The count reported to the processor is forced to -1 while a real queue still
             // exists.
             r.builder.inputChanges().overrideCount(-1);
         },
         64, kInvalidArgument, kUnchanged},
        {"point count -1",
         [](Rig& r, ProcessData&) {
             auto* q = r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath));
             q->appendRaw(0, 0.5);
             // The queue holds one valid point, but it reports a count of -1.
             q->overridePointCount(-1);
         },
         64, kInvalidArgument, kUnchanged},
        {"128 queues of 8 points",
         [](Rig& r, ProcessData&) {
             // 128 queues of 8 points is 1024 points, the most that is accepted.
             for (int q = 0; q < 128; ++q) {
                 auto* queue = r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath));
                 for (int p = 0; p < 8; ++p) queue->appendRaw(p, 0.5);
             }
         },
         64, kResultOk, Parameters::clean(kDepthPrivatePath, 0.5f)},
        {"1025 points",
         [](Rig& r, ProcessData&) {
             for (int q = 0; q < 128; ++q) {
                 auto* queue = r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath));
                 // A ninth point in the first queue makes 1025.
                 for (int p = 0; p < (q == 0 ? 9 : 8); ++p) queue->appendRaw(p, 0.5);
             }
         },
         64, kInvalidArgument, kUnchanged},
        {"failing getPoint",
         [](Rig& r, ProcessData&) {
             auto* queue = r.builder.inputChanges().addQueueRaw(idOfInPrivatePath(kDepthPrivatePath));
             queue->appendRaw(0, 0.5);
             // The point exists, but reading it fails, and that alone refuses the block.
             queue->failGetPointAt(0);
         },
         64, kInvalidArgument, kUnchanged},
        {"null queue skipped",
         [](Rig& r, ProcessData&) {
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 0, 0.9);
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kRecoveryPrivatePath), 0, 0.5);
             // The depth queue is replaced by null and skipped, while the recovery queue after it
             // is still applied (checked in the test body).
             r.builder.inputChanges().nullQueueAt(0);
         },
         64, kResultOk, kUnchanged},
        {"unknown ID skipped unread",
         [](Rig& r, ProcessData&) {
             // An invalid offset and value on an unknown ID do not refuse the block, because the
             // processor never reads that queue.
             r.builder.inputChanges().addQueueRaw(0x7FFFFFF0u)->appendRaw(-5, 7.0);
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 10, 0.5);
         },
         64, kResultOk, Parameters::clean(kDepthPrivatePath, 0.5f)},
        {"engine switches are playable in SYNC bands (held at 0)",
         [](Rig& r, ProcessData&) {
             // Mode and liveDucking change inside the block alongside depth, and the block is
             // still accepted under SYNC bands.
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kMode), 5, 1.0);
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kLiveDucking), 9, 1.0);
             r.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 20, 0.5);
         },
         64, kResultOk, Parameters::clean(kDepthPrivatePath, 0.5f)},
    };
}

class IntakeOnBothPaths : public ::testing::TestWithParam<Path> {};

}  // namespace

TEST_P(IntakeOnBothPaths, SameResultsValuesAndDryOutput) {
    const bool privatePath = GetParam() == Path::Private;
    for (const IntakeCase& c : intakeCases()) {
        // A fresh rig for each case, so nothing stored by one case leaks into the next.
        const auto settings = syncBandsInPrivatePath();
        Rig rig(privatePath ? &settings : nullptr);
        rig.start();
        // Runtime mode 1 means SYNC bands are running, and 0 means the normal path.
        ASSERT_EQ(rig.processor->activeRuntimeMode(), privatePath ? 1 : 0);
        const float before = rig.saved(kDepthPrivatePath);
        for (int i = 0; i < 200; ++i) {
            rig.buffers.input(0, 0)[i] = 0.5f;
            rig.buffers.input(0, 1)[i] = -0.25f;
        }
        // NaN in every output sample means any sample that a refused block leaves unwritten fails
        // the dry-input check.
        rig.buffers.poisonOutputs(std::nanf(""));
        auto& data = rig.builder.build(c.samples);
        // The spoil runs after build so it can change fields of the built data, such as the sample
        // size or a key channel count.
        c.spoil(rig, data);
        EXPECT_EQ(rig.processor->process(data), c.result) << c.what;
        EXPECT_EQ(rig.saved(kDepthPrivatePath), c.depthAfter == kUnchanged ? before : c.depthAfter) << c.what;
        // Only this case also checks recovery, which its second queue set.
        if (std::string(c.what) == "null queue skipped") {
            EXPECT_EQ(rig.saved(kRecoveryPrivatePath), Parameters::clean(kRecoveryPrivatePath, 0.5f));
        }
        // Buffers altered by a case, such as a nulled key channel, are put back before the outputs
        // are read.
        rig.buffers.restore();
        // The dry check applies only to refused blocks with 32-bit samples; the 64-bit case is
        // skipped.
        if (c.result == kResultOk || data.symbolicSampleSize != kSample32) continue;
        // A refused block carries the dry input.
        const int32 n = std::min(c.samples, 200);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(rig.buffers.output(0, 0)[i], 0.5f) << c.what << " sample " << i;
            ASSERT_EQ(rig.buffers.output(0, 1)[i], -0.25f) << c.what << " sample " << i;
        }
    }
}

// The second argument names each instance "Normal" or "Private" in test output.
INSTANTIATE_TEST_SUITE_P(Paths, IntakeOnBothPaths, ::testing::Values(Path::Normal, Path::Private),
                         [](const auto& p) { return p.param == Path::Normal ? "Normal" : "Private"; });

// --- Private path only ---------------------------------------------------------------

TEST(PrivatePath, RunningSettingsDecideWhichStatesArePlayable) {
    // KICK bands need the KICK engine with curve behaviour and LIVE off,
    // from the block's start through every change.
    auto kick = Parameters::defaults();
    // Mode 1 with kickBehavior 1 is the KICK engine with curve behaviour, the state KICK bands
    // require.
    kick[kMode] = 1.0f;
    kick[kKickBehavior] = 1.0f;
    lattis_private::Settings kickBands;
    kickBands.mode = lattis_private::kKickBands;
    {
        Rig rig(&kickBands, 128, 2, &kick);
        rig.start();
        ASSERT_EQ(rig.processor->activeRuntimeMode(), 2);
        // The first block is accepted because the restored values meet the rule from the block's
        // start.
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk);
        rig.builder.nextBlock();
        for (int i = 0; i < 64; ++i) rig.buffers.input(0, 0)[i] = 0.75f;
        rig.buffers.poisonOutputs(std::nanf(""));
        // Curve behaviour switches off at sample 40, so the state breaks the rule partway through.
        // The whole block is refused, and no sample, including those before 40, is played.
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kKickBehavior), 40, 0.0);
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kInvalidArgument);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.buffers.output(0, 0)[i], 0.75f);  // not a sample was played
        // The refused change is not stored either.
        EXPECT_EQ(rig.saved(kKickBehavior), 1.0f);
    }
    {
        // The defaults have mode 0 (SYNC), so even a block with no changes is refused under KICK
        // bands.
        Rig rig(&kickBands);  // default values select SYNC: nothing is playable
        rig.start();
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kInvalidArgument);
    }
    // LIVE bands need LIVE on.
    lattis_private::Settings liveBands;
    liveBands.mode = lattis_private::kLiveBands;
    auto live = Parameters::defaults();
    live[kLiveDucking] = 1.0f;
    {
        Rig rig(&liveBands, 128, 2, &live);
        rig.start();
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk);
        rig.builder.nextBlock();
        // LIVE goes off at sample 0 and back on at sample 1; one sample off is enough to refuse
        // the block.
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kLiveDucking), 0, 0.0);
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kLiveDucking), 1, 1.0);
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kInvalidArgument);  // off for one sample
    }
}

namespace {

// Output level relative to the input (dB) of a steady tone over the second
// half of one second of audio, SYNC curve running at 120 BPM.
double toneLevel(Rig& rig, double frequency) {
    // 48000 samples in 128-sample blocks is exactly 375 blocks. A 0.5-amplitude sine goes to every
    // main input channel, and energy is summed only from sample 24000 on, so the first half can
    // settle. Only channel 0 is measured, and 0 dB means unchanged.
    double in = 0.0, out = 0.0;
    const int block = 128;
    for (int done = 0; done < 48000; done += block) {
        for (int i = 0; i < block; ++i) {
            const float x = static_cast<float>(0.5 * std::sin(2.0 * kPiPrivatePath * frequency * (done + i) / 48000.0));
            for (int c = 0; c < rig.buffers.inputChannels(0); ++c) rig.buffers.input(0, c)[i] = x;
        }
        EXPECT_EQ(rig.processor->process(rig.builder.build(block)), kResultOk);
        // Samples 24000 to 47999 are measured, which is whole blocks because 24000 = 187.5 × 128
        // falls mid-way only in count, not position: blocks starting at 24064 onward plus the
        // block starting at 24000.
        if (done >= 24000) {
            for (int i = 0; i < block; ++i) {
                in += static_cast<double>(rig.buffers.input(0, 0)[i]) * rig.buffers.input(0, 0)[i];
                out += static_cast<double>(rig.buffers.output(0, 0)[i]) * rig.buffers.output(0, 0)[i];
            }
        }
        // Advances the builder to the next block before the inputs are rewritten.
        rig.builder.nextBlock();
    }
    return 10.0 * std::log10(out / in);
}

}  // namespace

TEST(PrivatePath, EachBandsEngineDucksItsBandOnly) {
    // Only the middle band has depth. Tones at 50 Hz and 12 kHz must pass within 0.1 dB, and 800
    // Hz must drop by more than 3 dB. Each tone gets a fresh rig, so each starts from the same
    // state.
    const auto onlyMid = syncBandsInPrivatePath({0.0f, 36.0f, 0.0f});
    for (double f : {50.0, 12000.0}) {
        Rig rig(&onlyMid);
        rig.start();
        EXPECT_NEAR(toneLevel(rig, f), 0.0, 0.1) << f << " Hz";
    }
    Rig rig(&onlyMid);
    rig.start();
    EXPECT_LT(toneLevel(rig, 800.0), -3.0);

    // Only the low band has depth: 50 Hz is ducked and 800 Hz passes.
    const auto onlyLow = syncBandsInPrivatePath({36.0f, 0.0f, 0.0f});
    Rig low(&onlyLow);
    low.start();
    EXPECT_LT(toneLevel(low, 50.0), -3.0);
    Rig lowMid(&onlyLow);
    lowMid.start();
    EXPECT_NEAR(toneLevel(lowMid, 800.0), 0.0, 0.1);
}

TEST(PrivatePath, RunningSyncDepthsChangeWithoutANewActivation) {
    const auto flat = syncBandsInPrivatePath({0.0f, 0.0f, 0.0f});
    Rig rig(&flat);
    // publishActiveDepths is refused before activation.
    EXPECT_FALSE(rig.processor->publishActiveDepths({36.0f, 0.0f, 0.0f}));  // not active
    rig.start();
    EXPECT_NEAR(toneLevel(rig, 50.0), 0.0, 0.1);
    // A depth of 36.5 is refused, while 36 is accepted below.
    EXPECT_FALSE(rig.processor->publishActiveDepths({36.5f, 0.0f, 0.0f}));
    const auto revision = rig.processor->privateSettingsRevision();
    // A published change raises the settings revision by exactly one and becomes the running
    // depths without a new activation, as the next measurement shows.
    ASSERT_TRUE(rig.processor->publishActiveDepths({36.0f, 0.0f, 0.0f}));
    EXPECT_EQ(rig.processor->privateSettingsRevision(), revision + 1);
    EXPECT_EQ(rig.processor->privateSettings().sync.depth, (std::array<float, 3>{36.0f, 0.0f, 0.0f}));
    EXPECT_LT(toneLevel(rig, 50.0), -3.0);

    // Full band: the normal path runs and takes no band depths.
    Rig normal(nullptr);
    normal.start();
    // The normal path takes no band depths.
    EXPECT_FALSE(normal.processor->publishActiveDepths({36.0f, 0.0f, 0.0f}));
}

TEST(PrivatePath, PeakSummaryPerBlock) {
    const auto settings = syncBandsInPrivatePath({0.0f, 0.0f, 0.0f});
    Rig rig(&settings);
    rig.start();
    // Read just after activation, before any block has run.
    auto s = rig.peaks();
    EXPECT_EQ(s.values[0], 0.0f);  // zeros since the start
    EXPECT_EQ(s.revision, 1u);      // first activation

    // Channel 0 is 0.1 with -0.8 at sample 7; channel 1 is 0.2 with a NaN at sample 9.
    for (int i = 0; i < 100; ++i) {
        rig.buffers.input(0, 0)[i] = i == 7 ? -0.8f : 0.1f;
        rig.buffers.input(0, 1)[i] = i == 9 ? std::nanf("") : 0.2f;
    }
    ASSERT_EQ(rig.processor->process(rig.builder.build(100)), kResultOk);
    s = rig.peaks();
    EXPECT_EQ(s.values[0], 1.0f);
    // Values 1 to 3 equal this rig's sample rate, the block length and the main channel count. 0.8
    // is the size of channel 0's negative spike, and channel 1's 0.2 is not raised by the NaN.
    EXPECT_EQ(s.values[1], 48000.0f);
    EXPECT_EQ(s.values[2], 100.0f);
    EXPECT_EQ(s.values[3], 2.0f);
    EXPECT_EQ(s.values[4], 0.8f);
    EXPECT_EQ(s.values[5], 0.2f);
    EXPECT_GT(s.values[6], 0.0f);
    EXPECT_EQ(s.values[8], 1.0f);
    EXPECT_EQ(s.values[9], 1.0f);
    EXPECT_EQ(s.values[10], 2.0f);  // input channel 1 met a NaN
    EXPECT_EQ(s.values[11], 1.0f);
    // The generation equals the block's 100 samples; after reactivation below it is 50, not 150.
    EXPECT_EQ(s.generation, 100u);
    // The NaN on input channel 1 does not reach output channel 1.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(rig.buffers.output(0, 1)[i])) << i;
    rig.builder.nextBlock();

    // Neither main bus active: the block still runs on silence.
    rig.processor->setProcessing(false);
    rig.processor->setActive(false);
    rig.processor->activateBus(kAudio, kInput, 0, false);
    rig.processor->activateBus(kAudio, kOutput, 0, false);
    rig.start();
    ASSERT_EQ(rig.processor->process(rig.builder.build(50)), kResultOk);
    s = rig.peaks();
    EXPECT_EQ(s.revision, 2u);
    EXPECT_EQ(s.generation, 50u);
    // Value 3 stays 2 with both main buses off, while values 8 and 9 drop to 0.
    EXPECT_EQ(s.values[3], 2.0f);
    EXPECT_EQ(s.values[8], 0.0f);
    EXPECT_EQ(s.values[9], 0.0f);
}

TEST(PrivatePath, MonoMainBus) {
    const auto settings = syncBandsInPrivatePath({0.0f, 0.0f, 0.0f});
    // Mono main buses; the key bus stays stereo.
    Rig rig(&settings, 128, 1);
    rig.start();
    // All depths are 0, so a 1 kHz tone passes within 0.1 dB.
    EXPECT_NEAR(toneLevel(rig, 1000.0), 0.0, 0.1);
    const auto s = rig.peaks();
    // With one main channel, value 3 is 1 and values 5 and 7 are 0.
    EXPECT_EQ(s.values[3], 1.0f);
    EXPECT_EQ(s.values[5], 0.0f);
    EXPECT_EQ(s.values[7], 0.0f);
}

TEST(PrivatePath, ProcessNeverAllocates) {
    const auto settings = syncBandsInPrivatePath();
    // Blocks of 512 samples, which is also the maximum block set up.
    Rig rig(&settings, 512);
    rig.start();
    // The note-on is added once, before the loop.
    rig.builder.inputEvents().addNoteOn(3, 0, 36, 1.0f);
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < 512; ++i) {
            rig.buffers.input(0, 0)[i] = static_cast<float>(std::sin(0.05 * i));
            // Key input spikes every 100 samples, beside a sine on the main input.
            rig.buffers.input(1, 0)[i] = i % 100 == 0 ? 0.9f : 0.0f;
        }
        // Depth gets a different value in each block, so every block carries a real change.
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 17, 0.3 + 0.05 * block);
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kRecoveryPrivatePath), 300, 0.5);
        rig.builder.inputChanges().addPoint(kTimeTrigger, 5, 1.0);  // not a model parameter: skipped
        // Depths are published in the middle of the run, between two blocks.
        if (block == 4) rig.processor->publishActiveDepths({1.0f, 2.0f, 3.0f});
        auto& data = rig.builder.build(512);
        // The counter covers only the process call, not the block building.
        vask::testing::ScopedAllocationCounter counter;
        ASSERT_EQ(rig.processor->process(data), kResultOk);
        EXPECT_EQ(counter.count(), 0u) << "block " << block;
        rig.builder.nextBlock();
    }
    // Refused blocks do not allocate either.
    rig.builder.inputChanges().addPoint(idOfInPrivatePath(kDepthPrivatePath), 600, 0.3);
    auto& bad = rig.builder.build(512);
    vask::testing::ScopedAllocationCounter counter;
    EXPECT_EQ(rig.processor->process(bad), kInvalidArgument);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(PrivatePath, RestoredValuesAreTakenOverAndActivationKeepsTheSettings) {
    const auto settings = syncBandsInPrivatePath();
    Rig rig(&settings);
    auto values = Parameters::defaults();
    values[kRecoveryPrivatePath] = 0.125f;
    // The restored state carries the same settings as its settings layer.
    std::vector<std::uint8_t> state;
    // The encoded state holds the VLL1 values and the same SYNC-band settings the rig was given.
    ASSERT_TRUE(lattis_component_state::encode(vll1InPrivatePath(values), settings, true, state));
    auto stream = vask::hosting::MemoryStream::create(state);
    ASSERT_EQ(rig.processor->setState(stream), kResultOk);
    rig.start();
    ASSERT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk);
    EXPECT_EQ(rig.saved(kRecoveryPrivatePath), Parameters::clean(kRecoveryPrivatePath, 0.125f));  // restored values sit on the grid
    // The tail is infinite while this activation runs, and 0 once inactive.
    EXPECT_EQ(rig.processor->getTailSamples(), kInfiniteTail);

    // New settings wait for the next activation.
    EXPECT_TRUE(rig.processor->usePrivateSettings(lattis_private::Settings{}));
    EXPECT_EQ(rig.processor->activeRuntimeMode(), 1);
    lattis_private::Settings invalid;
    // Mode 7 is refused.
    invalid.mode = 7;
    EXPECT_FALSE(rig.processor->usePrivateSettings(invalid));
    rig.processor->setProcessing(false);
    rig.processor->setActive(false);
    EXPECT_EQ(rig.processor->getTailSamples(), 0u);
    rig.start();
    // Default Settings give the normal path, mode 0, once activated.
    EXPECT_EQ(rig.processor->activeRuntimeMode(), 0);
}

// A host that stops processing from its UI thread while the audio thread is
// still inside a block: the block ends played or refused with its whole
// dry input, and every block after the stop is refused. (The flags both
// threads touch are atomics; a ThreadSanitizer build reports any that is not.)
TEST(PrivatePath, StopFromAnotherThreadEndsTheBlockPlayedOrDry) {
    constexpr std::int32_t kBlock = 2048;
    // The adapter is driven directly, without a Processor, so the requested settings, sample rate,
    // block size and prepared flag are set by hand.
    lattis_private::ProcessAdapter adapter;
    adapter.requested = syncBandsInPrivatePath();
    adapter.sampleRate = 48000.0;
    adapter.maxBlock = kBlock;
    adapter.prepared = true;
    ASSERT_TRUE(adapter.setActive(true));
    ASSERT_TRUE(adapter.startProcessing());

    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, kBlock);
    vask::hosting::Transport transport(48000.0, 120.0);
    transport.setPlaying(true);
    vask::hosting::ProcessDataBuilder builder(buffers, &transport);
    for (std::int32_t i = 0; i < kBlock; ++i)
        for (std::int32_t c = 0; c < 2; ++c) buffers.input(0, c)[i] = static_cast<float>(0.5 * std::sin(0.03 * i + c));

    // The control thread waits until three blocks have begun, then stops processing while the
    // audio thread may still be inside the third block.
    std::atomic<int> blocksBegun{0};
    std::atomic<bool> stopped{false};
    std::thread control([&] {
        while (blocksBegun.load() < 3) std::this_thread::yield();
        adapter.stopProcessing();
        stopped.store(true);
    });
    auto values = Parameters::defaults();
    int played = 0, refusedAfterStop = 0;
    // The loop ends after three refusals seen after the stop completed; 2000 blocks bound it in
    // case the stop never lands.
    for (int block = 0; block < 2000 && refusedAfterStop < 3; ++block) {
        // Read before the block begins, so if the stop had already finished, this block must not
        // play.
        const bool stopDone = stopped.load();
        auto& data = builder.build(kBlock);
        blocksBegun.fetch_add(1);
        const bool ok = adapter.process(data, values, lattismodule::ProcessLoop::transportOf(data.processContext),
                                        true, true, true, nullptr);
        if (ok) {
            EXPECT_FALSE(stopDone) << "block " << block << " played after the stop";
            ++played;
        } else if (stopDone) {
            ++refusedAfterStop;
        }
        // When a refused block wrote dry output, every output sample equals its input.
        if (!ok && adapter.dryWritten()) {
            for (std::int32_t c = 0; c < 2; ++c) {
                for (std::int32_t i = 0; i < kBlock; ++i) {
                    ASSERT_EQ(buffers.output(0, c)[i], buffers.input(0, c)[i]) << "block " << block << " sample " << i;
                }
            }
        }
        builder.nextBlock();
    }
    control.join();
    // Blocks 0 and 1 both began before the count reached 3, so both played.
    EXPECT_GE(played, 2);  // the blocks before the third began
    EXPECT_EQ(refusedAfterStop, 3);
}

// A state loaded while KICK or LIVE bands play, whose values select the
// plain SYNC engine (and whose settings are full band): audio goes on at
// the next block with the loaded values under the running bands' switches,
// a save holds the state as loaded, and the next activation plays it whole.
TEST(PrivatePath, AStateLoadedWhileBandsRunPlaysOnAtTheNextBlock) {
    lattis_private::Settings kickBands, liveBands;
    kickBands.mode = lattis_private::kKickBands;
    liveBands.mode = lattis_private::kLiveBands;
    auto kick = Parameters::defaults();
    kick[kMode] = 1.0f;
    kick[kKickBehavior] = 1.0f;
    auto live = Parameters::defaults();
    live[kLiveDucking] = 1.0f;
    // Each running configuration pairs band settings with restored values that those bands accept.
    const std::pair<const lattis_private::Settings*, const HostParameters::Values*> running[] = {
        {&kickBands, &kick}, {&liveBands, &live}};
    for (const auto& [settings, values] : running) {
        Rig rig(settings, 128, 2, values);
        rig.start();
        // The runtime mode number equals the settings' mode for both kinds of band.
        ASSERT_EQ(rig.processor->activeRuntimeMode(), settings->mode);
        ASSERT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk);
        rig.builder.nextBlock();

        auto loaded = Parameters::defaults();
        // Default values select plain SYNC with LIVE off; only recovery differs, set on its grid.
        loaded[kRecoveryPrivatePath] = Parameters::clean(kRecoveryPrivatePath, 0.25f);
        // A bare VLL1 stream is loaded while the bands are active; the next activation below runs
        // full band (mode 0).
        ASSERT_EQ(rig.processor->setState(vask::hosting::MemoryStream::create(vll1InPrivatePath(loaded))), kResultOk);
        for (int block = 0; block < 3; ++block) {
            for (int i = 0; i < 64; ++i) rig.buffers.input(0, 0)[i] = 0.75f;
            // The loaded values are played under the running bands' switches, so every block is
            // accepted.
            ASSERT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk) << settings->mode << " " << block;
            rig.builder.nextBlock();
        }
        EXPECT_EQ(rig.processor->activeRuntimeMode(), settings->mode);  // the bands play on
        // A save returns the switches and recovery exactly as loaded, not as the bands hold them.
        for (int index : {kMode, kKickBehavior, kLiveDucking, kRecoveryPrivatePath})
            EXPECT_EQ(rig.saved(index), loaded[static_cast<std::size_t>(index)]) << settings->mode << " " << index;

        // Automation of the pinned switches still follows the running bands' rule.
        rig.builder.inputChanges().addPoint(idOfInPrivatePath(kLiveDucking), 10, settings->mode == lattis_private::kKickBands ? 1.0 : 0.0);
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kInvalidArgument);
        rig.builder.nextBlock();

        rig.processor->setProcessing(false);
        rig.processor->setActive(false);
        rig.start();
        // The new activation takes the loaded full-band settings.
        EXPECT_EQ(rig.processor->activeRuntimeMode(), 0);  // the loaded full-band settings
        EXPECT_EQ(rig.processor->process(rig.builder.build(64)), kResultOk);
        EXPECT_EQ(rig.saved(kRecoveryPrivatePath), loaded[kRecoveryPrivatePath]);
    }
}
