#include <gtest/gtest.h>

#include <cmath>

#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/probe/probe_plugin.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "testsupport/allocation_counter.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

TEST(Transport, MusicalTimeAndBars) {
    Transport t(48000, 120);  // 24000 samples per quarter note
    ProcessContext c{};
    t.advance(24000 * 5 + 12000);
    t.fill(c);
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 5.5);
    EXPECT_DOUBLE_EQ(c.barPositionMusic, 4.0);
    EXPECT_EQ(c.projectTimeSamples, 132000);
    EXPECT_TRUE(c.state & ProcessContext::kPlaying);
    EXPECT_TRUE(c.state & ProcessContext::kBarPositionValid);
    EXPECT_EQ(c.timeSigNumerator, 4);

    // Exactly on a bar line belongs to the new bar.
    t.jumpToQuarterNotes(8.0);
    t.fill(c);
    EXPECT_DOUBLE_EQ(c.barPositionMusic, 8.0);

    // Tempo change: musical time continues from where it was.
    t.setTempo(60);  // 48000 samples per quarter
    t.advance(48000);
    t.fill(c);
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 9.0);

    // 3/4 from here: bars of 3 quarter notes starting at quarter 9.
    t.setTimeSignature(3, 4);
    t.advance(48000 * 4);
    t.fill(c);
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 13.0);
    EXPECT_DOUBLE_EQ(c.barPositionMusic, 12.0);
}

TEST(Transport, StoppedCycleAndOmittedFlags) {
    Transport t(48000, 120);
    t.setPlaying(false);
    t.advance(1000);
    ProcessContext c{};
    t.fill(c);
    EXPECT_EQ(c.projectTimeSamples, 0);
    EXPECT_EQ(c.continousTimeSamples, 1000);
    EXPECT_FALSE(c.state & ProcessContext::kPlaying);

    t.setPlaying(true);
    t.setCycle(0.0, 4.0);
    t.advance(24000 * 4);  // reaches the loop end: back to the start
    t.fill(c);
    EXPECT_EQ(c.projectTimeSamples, 0);
    EXPECT_TRUE(c.state & ProcessContext::kCycleActive);
    EXPECT_DOUBLE_EQ(c.cycleEndMusic, 4.0);

    t.setOmittedFlags(ProcessContext::kTempoValid | ProcessContext::kBarPositionValid);
    t.fill(c);
    EXPECT_FALSE(c.state & ProcessContext::kTempoValid);
    EXPECT_FALSE(c.state & ProcessContext::kBarPositionValid);
    EXPECT_TRUE(c.state & ProcessContext::kProjectTimeMusicValid);
}

// Positions on Ardour's grid: at 48 kHz and 120 BPM a tick is 12.5 samples;
// the reported position is the tick at (or nearest to) the play position, in
// quarter notes and samples alike, and playback underneath stays exact.
TEST(Transport, TickGridPositionsJitterAroundContinuousPlay) {
    struct Case {
        Transport::TickRounding rounding;
        double minOffset, maxOffset;  // reported - exact, in samples
    };
    for (const Case& k : {Case{Transport::TickRounding::Down, -12.5, 0.0},
                          Case{Transport::TickRounding::Nearest, -6.25, 6.25}}) {
        Transport t(48000, 120);
        t.setTickGrid(Transport::kArdourTicksPerQuarterNote, k.rounding);
        t.jumpToSample(48000 * 3 + 7);
        double lo = 0, hi = 0;
        std::int64_t exact = t.positionSamples();
        for (int block = 0; block < 400; ++block) {
            ProcessContext c{};
            t.fill(c);
            const double ticks = c.projectTimeMusic * 1920.0;
            EXPECT_NEAR(ticks, std::round(ticks), 1e-6);  // on the grid
            // The sample of that tick (half-way ones round either way).
            EXPECT_NEAR(static_cast<double>(c.projectTimeSamples), c.projectTimeMusic * 24000.0, 0.5 + 1e-6);
            const double offset = c.projectTimeMusic * 24000.0 - static_cast<double>(exact);
            EXPECT_GE(offset, k.minOffset - 1e-6);
            EXPECT_LE(offset, k.maxOffset + 1e-6);
            lo = std::min(lo, offset);
            hi = std::max(hi, offset);
            EXPECT_LE(c.barPositionMusic, c.projectTimeMusic);
            t.advance(block % 3 == 0 ? 256 : 311);
            exact += block % 3 == 0 ? 256 : 311;
            EXPECT_EQ(t.positionSamples(), exact);
        }
        // It jitters over (nearly) a whole tick.
        EXPECT_GT(hi - lo, 11.0);
    }
    // A position on a tick is reported exactly, and stays until the next tick.
    Transport t(48000, 120);
    t.setTickGrid(1920);
    t.jumpToSample(48000 + 75);  // tick 6 after quarter note 2
    EXPECT_EQ(t.reportedSamples(), 48075);
    t.advance(12);
    EXPECT_EQ(t.reportedSamples(), 48075);
    EXPECT_DOUBLE_EQ(t.reportedQuarterNotes(), 2.0 + 6.0 / 1920);
    t.advance(1);
    EXPECT_DOUBLE_EQ(t.reportedQuarterNotes(), 2.0 + 7.0 / 1920);
    // No grid: exact positions.
    t.setTickGrid(0);
    EXPECT_EQ(t.reportedSamples(), t.positionSamples());
}

TEST(ProcessBuffers, LayoutPoisonAndBrokenPointers) {
    ProcessBuffers buffers({2, 1}, {2}, 64);
    ASSERT_EQ(buffers.numInputs(), 2);
    EXPECT_EQ(buffers.inputs()[1].numChannels, 1);
    EXPECT_EQ(buffers.input(1, 1), nullptr);
    buffers.poisonOutputs(NAN);
    EXPECT_TRUE(std::isnan(buffers.output(0, 1)[63]));
    buffers.nullChannel(false, 0, 1);
    EXPECT_EQ(buffers.outputs()[0].channelBuffers32[1], nullptr);
    buffers.restore();
    EXPECT_EQ(buffers.outputs()[0].channelBuffers32[1], buffers.output(0, 1));

    ProcessBuffers wide({2}, {2}, 16, kSample64);
    EXPECT_NE(wide.inputs()[0].channelBuffers64, nullptr);
    EXPECT_EQ(wide.input(0, 0), nullptr);
    EXPECT_NE(wide.input64(0, 0), nullptr);
}

// A running probe instance with its buffers and block builder.
struct ProbeRig {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<probe::Processor> processor = probe::Processor::create();
    IPtr<probe::Controller> controller = probe::Controller::create();
    std::unique_ptr<PluginInstance> instance;
    std::unique_ptr<ProcessBuffers> buffers;
    Transport transport{48000, 120};
    std::unique_ptr<ProcessDataBuilder> builder;

    explicit ProbeRig(int32 maxBlock = 256) {
        instance = PluginInstance::fromObjects(IPtr<IComponent>(processor.get()),
                                               IPtr<IEditController>(controller.get()), *host, {});
        EXPECT_NE(instance, nullptr);
        instance->activateAllBuses(true);
        EXPECT_EQ(instance->setupProcessing(48000, maxBlock), kResultOk);
        EXPECT_EQ(instance->setActive(true), kResultOk);
        EXPECT_EQ(instance->setProcessing(true), kResultOk);
        buffers = std::make_unique<ProcessBuffers>(instance->audioChannels(kInput),
                                                   instance->audioChannels(kOutput), maxBlock);
        builder = std::make_unique<ProcessDataBuilder>(*buffers, &transport);
    }
};

TEST(ProcessDataBuilder, ParameterPointsAreSampleAccurate) {
    ProbeRig rig;
    for (int i = 0; i < 256; ++i) rig.buffers->input(0, 0)[i] = rig.buffers->input(0, 1)[i] = 1.f;
    // A step to gain 0.5 at sample 100: the old value held up to sample 99.
    rig.builder->inputChanges().addPoint(probe::kGain, 99, 0.5);
    rig.builder->inputChanges().addPoint(probe::kGain, 100, 0.25);
    ASSERT_EQ(rig.instance->processor()->process(rig.builder->build(256)), kResultOk);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[99], 1.f);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[100], 0.5f);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 1)[255], 0.5f);
    rig.builder->nextBlock();
    EXPECT_EQ(rig.builder->inputChanges().getParameterCount(), 0);
    EXPECT_EQ(rig.transport.positionSamples(), 256);
    // A lone point is a ramp from the block start: back to gain 1 at 100.
    rig.builder->inputChanges().addPoint(probe::kGain, 100, 0.5);
    ASSERT_EQ(rig.instance->processor()->process(rig.builder->build(256)), kResultOk);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[0], 0.5f);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[50], 0.75f);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[100], 1.f);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 0)[255], 1.f);
}

TEST(ProcessDataBuilder, ContextFollowsTheTransportAndNotesLandOnTheirSample) {
    ProbeRig rig;
    rig.builder->inputChanges().addPoint(probe::kMode, 0, 1.0);  // transport read-out
    rig.builder->inputEvents().addNoteOn(17, 0, 36, 0.5f);
    rig.transport.jumpToSample(24000 * 6 - 10);
    ASSERT_EQ(rig.instance->processor()->process(rig.builder->build(64)), kResultOk);
    const float* q = rig.buffers->output(0, 0);
    const float* bar = rig.buffers->output(0, 1);
    EXPECT_NEAR(q[0], 6.0 - 10.0 / 24000, 1e-6);
    EXPECT_NEAR(q[16], 6.0 + 6.0 / 24000, 1e-6);
    EXPECT_NEAR(q[17], 6.0 + 7.0 / 24000 + 0.5, 1e-6);  // the note's impulse
    EXPECT_FLOAT_EQ(bar[0], 4.0f);
    rig.builder->nextBlock();

    // Without a context the probe reports -1.
    rig.builder->omit().context = true;
    ASSERT_EQ(rig.instance->processor()->process(rig.builder->build(8)), kResultOk);
    EXPECT_FLOAT_EQ(rig.buffers->output(0, 1)[0], -1.f);
}

TEST(ProcessDataBuilder, BuildingAndProcessingABlockDoesNotAllocate) {
    ProbeRig rig;
    rig.builder->build(16);  // first touch outside the counter
    rig.builder->nextBlock();
    vask::testing::ScopedAllocationCounter counter;
    for (int block = 0; block < 4; ++block) {
        rig.builder->inputChanges().addPoint(probe::kGain, 3, 0.1 * block);
        rig.builder->inputEvents().addNoteOn(1, 0, 36, 1.f);
        rig.instance->processor()->process(rig.builder->build(128));
        rig.builder->nextBlock();
    }
    EXPECT_EQ(counter.count(), 0u);
}
