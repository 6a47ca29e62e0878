// The LATTIS process loop driven through the processor's process(): ducking
// in every mode, sample-accurate automation, block-size independence, SYNC
// phase lock across tempo changes and loop jumps, output hygiene, real-time
// safety and the display feeds.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <cmath>
#include <limits>

#include "hosting/event_list.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/engine/sync_wave.h"
#include "lattis/processor/process_loop.h"
#include "lattis/processor/tests/processor_rig.h"
#include "testsupport/allocation_counter.h"

namespace {

using namespace lattis_test;
namespace m = vask::lattislab::model;
using Steinberg::kResultOk;

constexpr std::int64_t kBeat = 24000;  // samples per quarter note at 120 BPM, 48 kHz

// Parameter settings of the three modes (plus KICK's one-shot curve).
enum class Mode { Sync, KickEnvelope, KickCurve, Live };
std::vector<Automation> modeAt0(Mode mode) {
    switch (mode) {
        case Mode::Sync: return {};
        case Mode::KickEnvelope: return {{0, m::kMode, 1}};
        case Mode::KickCurve: return {{0, m::kMode, 1}, {0, m::kKickBehavior, 1}};
        case Mode::Live: return {{0, m::kLiveDucking, 1}};
    }
    return {};
}
const Mode kModes[] = {Mode::Sync, Mode::KickEnvelope, Mode::KickCurve, Mode::Live};
// LIVE follows the key's level (a 0.9 peak kick leaves 0.1 + of the gain),
// the others duck by the full 24 dB.
float deepestExpected(Mode mode) { return mode == Mode::Live ? 0.2f : 0.1f; }
const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Sync: return "SYNC";
        case Mode::KickEnvelope: return "KICK envelope";
        case Mode::KickCurve: return "KICK curve";
        case Mode::Live: return "LIVE";
    }
    return "";
}

Signals dcWithKick() {
    return {[](std::int64_t, int) { return 0.5f; }, [](std::int64_t s, int) { return kickAt(s); }};
}
Signals chordWithKick() {
    return {[](std::int64_t s, int c) { return chordAt(s, c); }, [](std::int64_t s, int) { return kickAt(s); }};
}

TEST(ProcessLoop, EveryModeDucksTheTrack) {
    for (Mode mode : kModes) {
        ProcessorRig rig;
        rig.start();
        const Rendered r = rig.render(4 * kBeat, 512, dcWithKick(), modeAt0(mode));
        float lowest = 1.0f, highest = 0.0f;
        for (std::size_t i = 0; i < r.out[0].size(); ++i) {
            const float gain = r.out[0][i] / 0.5f;
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
            ASSERT_EQ(r.out[0][i], r.out[1][i]) << nameOf(mode);
        }
        EXPECT_LT(lowest, deepestExpected(mode)) << nameOf(mode);
        EXPECT_GT(highest, 0.95f) << nameOf(mode); // and back up between kicks
        for (auto result : r.results) EXPECT_EQ(result, kResultOk);
    }
}

TEST(ProcessLoop, AutomationIsSampleAccurate) {
    // Depth jumps from 0 dB to 36 dB inside the full duck of the first beat:
    // identical output before the offset, different from that sample on.
    for (std::int64_t k : {3000, 3001, 3007}) {
        ProcessorRig a, b;
        a.start();
        b.start();
        const std::vector<Automation> flat{{0, m::kDepth, 0.0f}};
        std::vector<Automation> step = flat;
        step.push_back({k, m::kDepth, 36.0f});
        const Rendered ra = a.render(4096, 4096, dcWithKick(), flat);
        const Rendered rb = b.render(4096, 4096, dcWithKick(), step);
        for (std::int64_t i = 0; i < k; ++i) ASSERT_EQ(ra.out[0][static_cast<std::size_t>(i)], rb.out[0][static_cast<std::size_t>(i)]) << i;
        EXPECT_LT(rb.out[0][static_cast<std::size_t>(k)], ra.out[0][static_cast<std::size_t>(k)]) << k;
    }
}

TEST(ProcessLoop, SameOutputForEveryBlockSize) {
    // Automation moves through the modes and settings at odd sample times.
    const std::vector<Automation> automation{
        {0, m::kDivision, 0},        {5001, m::kShape, 0},         {12345, m::kDepth, 30},
        {20000, m::kSyncOffset, 20}, {30011, m::kMode, 1},         {41999, m::kThreshold, -40},
        {50000, m::kKickBehavior, 1}, {61234, m::kKeyDetector, 2}, {70000, m::kLiveDucking, 1},
        {75555, m::kLiveDepth, 60},  {80000, m::kLiveDucking, 0}, {84000, m::kLabBypass, 1},
        {86000, m::kLabBypass, 0},   {90000, m::kMode, 0},         {90000, m::kPatternEnabled, 1},
    };
    std::vector<float> reference;
    for (std::int32_t block : {4096, 1, 7, 64, 512}) {
        ProcessorRig rig;
        rig.start();
        const Rendered r = rig.render(96000, block, chordWithKick(), automation);
        if (reference.empty()) {
            reference = r.out[0];
            continue;
        }
        float worst = 0.0f;
        for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(reference[i] - r.out[0][i]));
        EXPECT_LE(worst, 1e-6f) << "block " << block;
    }
}

// Samples where the gain of a DC input first falls under half: each duck's
// onset. With the default SYNC curve (quarter-note cycle) each onset must
// sit just after a beat, whatever the tempo and wherever the host jumped.
std::vector<std::size_t> onsets(const Rendered& r) {
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < r.out[0].size(); ++i) {
        if (r.out[0][i] < 0.25f && r.out[0][i - 1] >= 0.25f) found.push_back(i);
    }
    return found;
}

TEST(ProcessLoop, SyncCurveStaysLockedToTheHostPosition) {
    ProcessorRig rig;
    rig.start();
    // Tempo changes at block boundaries, then a loop over beats 20..22.5.
    auto& t = rig.transport();
    const Rendered r = rig.render(30 * kBeat, 500, dcWithKick(), {}, {}, [&](std::int64_t done) {
        if (done == 4 * kBeat) t.setTempo(90.0);
        if (done == 4 * kBeat + 5 * 32000) t.setTempo(137.0);
        if (done == 20 * kBeat) t.setCycle(20.0, 22.5);
    });
    const auto found = onsets(r);
    ASSERT_GT(found.size(), 20u);
    for (std::size_t i : found) {
        const double q = r.quarterNotes[i];
        const double phase = q - std::floor(q);
        EXPECT_LT(phase, 0.003) << "onset at sample " << i << " position " << q;
    }
    // Every beat start inside the render (away from the loop's cut) ducks.
    std::size_t beats = 0;
    for (std::size_t i = 1; i < r.quarterNotes.size(); ++i) {
        if (std::floor(r.quarterNotes[i]) != std::floor(r.quarterNotes[i - 1]) &&
            r.quarterNotes[i] > r.quarterNotes[i - 1]) {
            ++beats;
        }
    }
    EXPECT_GE(found.size() + 1, beats);
}

TEST(ProcessLoop, SilenceInSilenceOut) {
    for (Mode mode : kModes) {
        ProcessorRig rig;
        rig.start();
        const Signals silence{[](std::int64_t, int) { return 0.0f; }, [](std::int64_t, int) { return 0.0f; }};
        const Rendered r = rig.render(2 * kBeat, 512, silence, modeAt0(mode));
        for (float x : r.out[0]) ASSERT_EQ(x, 0.0f) << nameOf(mode);
        for (float x : r.out[1]) ASSERT_EQ(x, 0.0f) << nameOf(mode);
    }
}

TEST(ProcessLoop, NonFiniteAndDenormalInputsNeverReachTheOutputNorLatch) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-40f, -1e-39f};
    for (Mode mode : kModes) {
        ProcessorRig rig;
        rig.start();
        // Garbage on both main and key for one beat, then clean signals.
        const Signals dirty{[&](std::int64_t s, int c) { return s < kBeat ? bad[(s + c) % 5] : 0.5f; },
                            [&](std::int64_t s, int c) { return s < kBeat ? bad[(s + 2 * c) % 5] : kickAt(s); }};
        const Rendered r = rig.render(4 * kBeat, 256, dirty, modeAt0(mode));
        float lowest = 1.0f, highest = 0.0f;
        for (std::size_t i = 0; i < r.out[0].size(); ++i) {
            for (int c = 0; c < 2; ++c) {
                const float x = r.out[c][i];
                ASSERT_TRUE(std::isfinite(x)) << nameOf(mode) << " " << i;
                ASSERT_TRUE(x == 0.0f || std::fabs(x) >= FLT_MIN) << nameOf(mode) << " " << i;
            }
            if (i >= static_cast<std::size_t>(kBeat)) {
                lowest = std::min(lowest, r.out[0][i] / 0.5f);
                highest = std::max(highest, r.out[0][i] / 0.5f);
            }
        }
        // The engine still ducks and recovers normally afterwards.
        EXPECT_LT(lowest, deepestExpected(mode)) << nameOf(mode);
        EXPECT_GT(highest, 0.95f) << nameOf(mode);
    }
}

// LIVE with a steady key at 0.1 holds the gain at exactly 0.9: every
// output sample is the input times 0.9, on both channels.
TEST(ProcessLoop, AGainOfExactlyPointNineScalesEverySample) {
    ProcessorRig rig;
    rig.start();
    const Signals steady{[](std::int64_t, int c) { return c == 0 ? 0.5f : -0.25f; },
                         [](std::int64_t, int) { return 0.1f; }};
    const Rendered r = rig.render(1024, 512, steady, modeAt0(Mode::Live));
    for (std::size_t i = 0; i < r.out[0].size(); ++i) {
        ASSERT_EQ(r.out[0][i], 0.5f * 0.9f) << i;
        ASSERT_EQ(r.out[1][i], -0.25f * 0.9f) << i;
    }
}

TEST(ProcessLoop, RefusedBlockWritesTheDryInput) {
    ProcessorRig rig;
    rig.start();
    rig.render(kBeat / 8, 512, dcWithKick());  // settle into the full duck
    auto& builder = rig.builder();
    for (int i = 0; i < 512; ++i) {
        rig.buffers().input(0, 0)[i] = 0.25f;
        rig.buffers().input(0, 1)[i] = -0.25f;
    }
    rig.buffers().poisonOutputs(std::numeric_limits<float>::quiet_NaN());
    builder.inputChanges().addPoint(vask::lattislab::HostParameters::ids[m::kDepth], 3, 1.0000001);
    auto& data = builder.build(512);
    EXPECT_EQ(rig.processor().process(data), Steinberg::kInvalidArgument);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(rig.buffers().output(0, 0)[i], 0.25f);
        ASSERT_EQ(rig.buffers().output(0, 1)[i], -0.25f);
    }
}

TEST(ProcessLoop, ProcessNeverAllocatesInAnyMode) {
    for (Mode mode : kModes) {
        for (int detector = 0; detector < 3; ++detector) {
            ProcessorRig rig(512);
            rig.enableNotesBus();
            rig.start();
            auto automation = modeAt0(mode);
            automation.push_back({0, m::kKeyDetector, static_cast<float>(detector)});
            automation.push_back({0, m::kPatternEnabled, 1});
            rig.render(512, 512, dcWithKick(), automation);  // first block outside the counter
            auto& builder = rig.builder();
            vask::testing::ScopedAllocationCounter counter;
            for (int block = 0; block < 200; ++block) {
                builder.inputChanges().addPoint(vask::lattislab::HostParameters::ids[m::kDepth], block % 512,
                                                (block % 10) / 10.0);
                builder.inputEvents().addNoteOn(block % 512, 0, 36, 1.0f);
                for (int i = 0; i < 512; ++i) rig.buffers().input(1, 0)[i] = kickAt(block * 512 + i);
                auto& data = builder.build(512);
                ASSERT_EQ(rig.processor().process(data), kResultOk);
                builder.nextBlock();
            }
            EXPECT_EQ(counter.count(), 0u) << nameOf(mode) << " detector " << detector;
        }
    }
}

TEST(ProcessLoop, MonoBusesAndAnInactiveOutput) {
    // Mono main and mono key: the one channel is ducked by the key.
    ProcessorRig mono(4096, 48000.0, 1, 1);
    mono.start();
    const Rendered r = mono.render(2 * kBeat, 512, dcWithKick(), modeAt0(Mode::KickCurve));
    float lowest = 1.0f;
    for (float x : r.out[0]) lowest = std::min(lowest, x / 0.5f);
    EXPECT_LT(lowest, 0.1f);

    // Output bus off: nothing is written, but the engine and scope run on.
    ProcessorRig rig;
    rig.processor().activateBus(Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, false);
    rig.start();
    rig.buffers().poisonOutputs(7.0f);
    auto& data = rig.builder().build(4080);
    ASSERT_EQ(rig.processor().process(data), kResultOk);
    for (int i = 0; i < 4080; ++i) ASSERT_EQ(rig.buffers().output(0, 0)[i], 7.0f);
    vask::foundation::ScopeSnapshot scope;
    ASSERT_EQ(rig.processor().copyScope(&scope), kResultOk);
    EXPECT_EQ(scope.count, 85u);
}

TEST(ProcessLoop, ScopeAndSyncWaveFollowTheAudio) {
    ProcessorRig rig;
    rig.start();
    rig.render(2 * kBeat, 512, dcWithKick());
    vask::foundation::ScopeSnapshot scope;
    ASSERT_EQ(rig.processor().copyScope(&scope), kResultOk);
    ASSERT_EQ(scope.count, 512u);  // one point a millisecond, 1000 so far
    float lowestGain = 1.0f;
    for (std::uint32_t i = 0; i < scope.count; ++i) {
        const auto& p = scope.points[i];
        EXPECT_EQ(p.inputMin, 0.5f);
        EXPECT_NEAR(p.outputMin, 0.5f * p.gainMin, 1e-6f);
        lowestGain = std::min(lowestGain, p.gainMin);
    }
    EXPECT_LT(lowestGain, 0.1f);
    EXPECT_EQ(scope.points[511].frames, 1000u * 48u);
}

// The process loop behind the processor, driven directly: what needs the
// KICK MIDI source in effect (configured by the controller in a later stage).
class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        loop = std::make_unique<lattismodule::ProcessLoop>(*scope);
        loop->activate(48000.0);
        loop->resetRunning();
        for (int c = 0; c < 2; ++c) {
            main[c].assign(4096, 0.5f);
            key[c].assign(4096, 0.0f);
            out[c].assign(4096, -1.0f);
            outPointers[c] = out[c].data();
        }
        values = vask::lattislab::Parameters::defaults();
    }
    // One block of n samples with the given notes.
    void block(std::int32_t n, const std::vector<std::pair<std::int32_t, std::int16_t>>& notes = {},
               lattismodule::ProcessLoop::Buses buses = {2, true, true, true},
               const Steinberg::Vst::ProcessContext* context = nullptr) {
        events.clear();
        for (auto [offset, channel] : notes) events.addNoteOn(offset, channel, 36, 1.0f);
        Steinberg::Vst::AudioBusBuffers outBus{};
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outPointers;
        Steinberg::Vst::ProcessData data{};
        data.numSamples = n;
        data.numOutputs = 1;
        data.outputs = &outBus;
        data.inputEvents = &events;
        data.processContext = const_cast<Steinberg::Vst::ProcessContext*>(context);
        const float* mains[2] = {main[0].data(), main[1].data()};
        const float* keys[2] = {key[0].data(), key[1].data()};
        loop->beginBlock(data, buses, mains, keys);
        loop->renderSegment(0, n, values);
        loop->endBlock();
    }
    void kickCurveMode() {
        values[m::kMode] = 1.0f;
        values[m::kKickBehavior] = 1.0f;
    }

    std::unique_ptr<vask::foundation::LabScope> scope = std::make_unique<vask::foundation::LabScope>();
    std::unique_ptr<lattismodule::ProcessLoop> loop;
    std::vector<float> main[2], key[2], out[2];
    float* outPointers[2] = {};
    vask::hosting::EventList events{256};
    lattismodule::ProcessLoop::Values values{};
};

TEST_F(LoopFixture, MidiNotesStartKicksOnlyWhenTheSourceIsInEffect) {
    kickCurveMode();
    block(4096, {{100, 0}});
    EXPECT_EQ(out[0][2000], 0.5f);  // source not in effect: nothing
    loop->setAppliedMidiSource(true, -1);
    block(4096, {{100, 0}});
    EXPECT_EQ(out[0][99], 0.5f);
    EXPECT_LT(out[0][1000], 0.05f);  // ducked right after the note
    EXPECT_EQ(loop->kickRecord().triggerCount, 1u);
}

TEST_F(LoopFixture, NotesThatTriggerNothing) {
    kickCurveMode();
    loop->setAppliedMidiSource(true, 3);
    struct Case {
        const char* name;
        std::function<void(vask::hosting::EventList&)> add;
    };
    const Case cases[] = {
        {"at numSamples", [](auto& e) { e.addNoteOn(4096, 3, 36, 1.0f); }},
        {"velocity 0", [](auto& e) { e.addNoteOn(10, 3, 36, 0.0f); }},
        {"velocity above 1", [](auto& e) { e.addNoteOn(10, 3, 36, 1.5f); }},
        {"other channel", [](auto& e) { e.addNoteOn(10, 2, 36, 1.0f); }},
        {"other bus", [](auto& e) { e.addNoteOn(10, 3, 36, 1.0f, -1, 1); }},
        {"note off", [](auto& e) { e.addNoteOff(10, 3, 36); }},
        {"129 events", [](auto& e) { for (int i = 0; i < 129; ++i) e.addNoteOn(10, 3, 36, 1.0f); }},
    };
    for (const auto& c : cases) {
        lattis_midi_product::Block notes;
        events.clear();
        c.add(events);
        EXPECT_EQ(notes.read(&events, true, true, 3, 4096), 0) << c.name;
    }
    // Two notes at one offset are one trigger; notes arrive sorted.
    events.clear();
    events.addNoteOn(50, 3, 36, 1.0f);
    events.addNoteOn(20, 3, 40, 0.5f);
    events.addNoteOn(50, 3, 38, 1.0f);
    lattis_midi_product::Block notes;
    ASSERT_EQ(notes.read(&events, true, true, 3, 4096), 3);
    EXPECT_EQ(notes.notes[0].sampleOffset, 20);
    EXPECT_EQ(notes.notes[1].pitch, 36);
    EXPECT_EQ(notes.notes[2].pitch, 38);
    int triggers = 0;
    for (int i = 0; i < 100; ++i) triggers += notes.advanceTo(i) ? 1 : 0;
    EXPECT_EQ(triggers, 2);
    EXPECT_EQ(notes.read(&events, true, true, 16, 4096), 0);  // wanted channel out of range
    EXPECT_EQ(notes.read(&events, true, false, 3, 4096), 0);  // bus inactive
    EXPECT_EQ(notes.read(nullptr, true, true, 3, 4096), 0);
}

TEST_F(LoopFixture, KickWaveRecordsTheKickAndPublishes) {
    kickCurveMode();
    for (int i = 0; i < 200; ++i) key[0][static_cast<std::size_t>(i)] = 0.8f;
    block(4096);
    const auto& rec = loop->kickRecord();
    EXPECT_EQ(rec.triggerCount, 1u);
    EXPECT_TRUE(rec.active);
    EXPECT_TRUE(rec.keyConnected);
    EXPECT_DOUBLE_EQ(rec.phaseIncrement, 1.0 / 24000.0);
    EXPECT_TRUE(rec.bins[0].valid);
    EXPECT_EQ(rec.bins[0].keyLeftMax, 0.8f);
    EXPECT_FALSE(rec.bins[100].valid);  // the envelope has not got there yet
    // Published copies: the empty record of the reset, then this one.
    auto& slots = loop->kickSlots();
    int ready = 0;
    for (auto& slot : slots) {
        if (slot.state.load() != lattismodule::KickWaveSlot::kReady) continue;
        ++ready;
        std::array<std::uint8_t, vask::lattiskick::Wire::kSize> bytes{};
        EXPECT_EQ(vask::lattiskick::Wire::encode(slot.record, bytes), vask::lattiskick::Wire::kSize);
    }
    EXPECT_GE(ready, 2);
    // With every slot taken, a further publication is counted as dropped and
    // the count travels with the next record that gets through.
    for (int b = 0; b < 4; ++b) block(2048);
    EXPECT_GE(loop->kickDroppedCount(), 1u);
    slots[0].state.store(lattismodule::KickWaveSlot::kFree);
    for (int b = 0; b < 2; ++b) block(2048);
    EXPECT_EQ(slots[0].state.load(), lattismodule::KickWaveSlot::kReady);
    EXPECT_GE(slots[0].record.droppedCount, 1u);
}

TEST_F(LoopFixture, KickWaveEpochAdvancesOnModeChangeAndTakeOver) {
    const auto first = loop->kickEpoch();
    kickCurveMode();
    block(64);
    EXPECT_EQ(loop->kickEpoch(), first + 1);  // kick-wave mode switched on
    loop->takeOverState();
    EXPECT_EQ(loop->kickEpoch(), first + 2);
    // The take-over is published at the next block end, interval or not.
    for (auto& slot : loop->kickSlots()) slot.state.store(lattismodule::KickWaveSlot::kFree);
    block(64);
    EXPECT_EQ(loop->kickSlots()[0].state.load(), lattismodule::KickWaveSlot::kReady);
    EXPECT_EQ(loop->kickSlots()[0].record.epoch, first + 2);
    block(64, {}, {2, true, false, false});  // key disconnected
    EXPECT_EQ(loop->kickEpoch(), first + 3);
    EXPECT_FALSE(loop->kickRecord().keyConnected);
}

TEST_F(LoopFixture, SyncWaveCapturesOnlyInSyncModeWithAPosition) {
    // No process context: no musical position, no capture.
    block(512);
    vask::lattiswave::Snapshot snap;
    ASSERT_TRUE(loop->syncCapture().copy(snap));
    EXPECT_FALSE(snap.capturing);

    // Playing at 120 BPM from the start: 4096 samples fill the first 88 bins
    // of the quarter-note cycle; the output shows the duck.
    vask::hosting::Transport transport(48000.0, 120.0);
    Steinberg::Vst::ProcessContext context{};
    transport.fill(context);
    block(4096, {}, {2, true, true, false}, &context);
    ASSERT_TRUE(loop->syncCapture().copy(snap));
    EXPECT_TRUE(snap.capturing);
    EXPECT_TRUE(snap.bins[0].present);
    EXPECT_TRUE(snap.bins[87].present);
    EXPECT_FALSE(snap.bins[88].present);
    EXPECT_EQ(snap.bins[20].inputMax, 0.5f);
    EXPECT_LT(snap.bins[20].outputMax, 0.05f);
    std::array<std::uint8_t, vask::lattiswave::Wire::kSize> bytes{};
    EXPECT_EQ(vask::lattiswave::Wire::encode(snap, bytes), vask::lattiswave::Wire::kSize);

    // The next block continues the run; a jump restarts it.
    transport.advance(4096);
    transport.fill(context);
    block(4096, {}, {2, true, true, false}, &context);
    ASSERT_TRUE(loop->syncCapture().copy(snap));
    EXPECT_TRUE(snap.bins[0].present);
    EXPECT_TRUE(snap.bins[170].present);
    transport.jumpToQuarterNotes(10.5);
    transport.fill(context);
    block(512, {}, {2, true, true, false}, &context);
    ASSERT_TRUE(loop->syncCapture().copy(snap));
    EXPECT_FALSE(snap.bins[0].present);
    EXPECT_TRUE(snap.bins[256].present);

    // KICK mode stops the capture.
    values[m::kMode] = 1.0f;
    block(512, {}, {2, true, true, false}, &context);
    ASSERT_TRUE(loop->syncCapture().copy(snap));
    EXPECT_FALSE(snap.capturing);
}

}  // namespace
