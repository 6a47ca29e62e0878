// The processor's component state: a fresh processor saves the bare block
// of its defaults; a layered state (settings, Time plan, MIDI source, an
// earlier document kept) restores whole and saves back byte for byte; a
// damaged, wrong-sized or oversized state changes nothing; and a state
// loaded while the host plays reaches the audio thread at the next block
// while everything else waits for the next activation.
#include "lattis/processor/processor.h"

#include "foundation/byte_io.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/process_data.h"
#include "lattis/state/component_layers.h"
#include "lattis/state/tests/layered_state.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattismodule::Processor;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using Bytes = std::vector<std::uint8_t>;
using lattis_state_test::vll1;

namespace {

constexpr int kStateDepth = 3;

lattis_private::Settings customSettings() {
    lattis_private::Settings s;
    s.sync.depth = {4.0f, 8.0f, 12.0f};
    s.kick.depth = {1.0f, 2.0f, 3.0f};
    s.liveDepth = {10.0f, 20.0f, 30.0f};
    return s;
}

// An arrangement: one beat at 48 kHz and 120 BPM cut in two.
lattis_new_time::Plan arrangement() {
    lattis_new_time::Plan p;
    p.enabled = 1;
    p.mapped = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.beats = 1.0;
    p.sampleRate = 48000.0;
    p.tempo = 120.0;
    p.map.count = 2;
    p.map.slices[0] = {12000, 12000, 0, 1};
    p.map.slices[1] = {12000, 0, 16, 1};
    return p;
}

Bytes layered(const Parameters::Values& values, const lattis_private::Settings& settings, bool withSettings,
              const lattis_new_time::Plan& plan, bool withPlan, bool isArrangement, bool withSource, bool enabled,
              std::int32_t channel, const Bytes& inner = {}) {
    return lattis_state_test::layered(inner.empty() ? vll1(values) : inner, settings, withSettings, plan, withPlan,
                                      isArrangement, withSource, enabled, channel)
        .mid1;
}

Parameters::Values someValues() {
    Parameters::Values v = Parameters::defaults();
    v[kStateDepth] = Parameters::normalized(kStateDepth, 9.0f);
    v[0] = 1.0f;  // KICK
    return v;
}

Bytes fullState() {
    return layered(someValues(), customSettings(), true, arrangement(), true, true, true, true, 2);
}

struct StateFixture : ::testing::Test {
    void SetUp() override {
        processor = vask::hosting::owned(new Processor());
        host = vask::hosting::HostApplication::create();
        ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    }
    void TearDown() override {
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
    }
    Bytes saved() {
        auto stream = MemoryStream::create();
        EXPECT_EQ(processor->getState(stream), kResultOk);
        return stream->bytes();
    }
    tresult load(const Bytes& bytes) { return processor->setState(MemoryStream::create(bytes)); }
    void start() {
        ASSERT_EQ(processor->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
    void stop() {
        processor->setProcessing(false);
        processor->setActive(false);
    }

    IPtr<Processor> processor;
    IPtr<vask::hosting::HostApplication> host;
};

}  // namespace

TEST_F(StateFixture, FreshProcessorSavesTheBareBlockOfItsDefaults) {
    Bytes expected{'V', 'L', 'L', '1', 59, 0, 0, 0};
    for (int i = 0; i < 59; ++i) {
        std::uint8_t f[4];
        vask::core::storeF32(f, HostParameters::defaultNormalized(i));
        expected.insert(expected.end(), f, f + 4);
    }
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(processor->getState(nullptr), kResultFalse);
    auto noRoom = MemoryStream::create();
    noRoom->faults().capacity = 0;  // writes report 0 bytes
    EXPECT_EQ(processor->getState(noRoom), kResultFalse);
}

TEST_F(StateFixture, LayeredStateRestoresWholeAndSavesBackByteForByte) {
    const Bytes state = fullState();
    ASSERT_EQ(load(state), kResultOk);
    EXPECT_EQ(saved(), state);
    EXPECT_EQ(processor->restoreCount(), 1u);
    EXPECT_TRUE(lattis_envelope_test::sameBytes(processor->privateSettings(), customSettings()));
    EXPECT_TRUE(processor->privateSettingsStatus().withSettings);
    const auto& midi = processor->midiSource();
    EXPECT_TRUE(midi.configured && midi.requestedEnabled);
    EXPECT_EQ(midi.requestedChannel, 2);
    EXPECT_FALSE(midi.appliedEnabled);
    const auto& time = processor->timeState();
    EXPECT_EQ(time.timePlan, arrangement());
    EXPECT_TRUE(time.timeAuthored);
    EXPECT_TRUE(time.arrangementActive.load());

    // The same state again: the same processor state, every counter one on.
    const std::uint64_t settings0 = processor->privateSettingsRevision(), midi0 = midi.revision,
                        time0 = time.timeRevision, stage0 = time.stageCount;
    ASSERT_EQ(load(state), kResultOk);
    EXPECT_EQ(saved(), state);
    EXPECT_EQ(processor->restoreCount(), 2u);
    EXPECT_EQ(processor->privateSettingsRevision(), settings0 + 1);
    EXPECT_EQ(processor->midiSource().revision, midi0 + 1);
    EXPECT_EQ(time.timeRevision, time0 + 1);
    EXPECT_EQ(time.stageCount, stage0 + 1);

    // A bare block puts every outer concern back to its default.
    const Bytes bare = vll1(someValues());
    ASSERT_EQ(load(bare), kResultOk);
    EXPECT_EQ(saved(), bare);
    EXPECT_FALSE(processor->privateSettingsStatus().withSettings);
    EXPECT_FALSE(processor->midiSource().configured);
    EXPECT_EQ(processor->midiSource().requestedChannel, -1);
    EXPECT_FALSE(time.timeAuthored);
}

TEST_F(StateFixture, AnEarlierDocumentIsKeptThroughSaves) {
    const std::string doc = "<LATTIS><PARAM id='depth' value='30'/><FUTURE x='1'/></LATTIS>";
    const Bytes document(doc.begin(), doc.end());
    ASSERT_EQ(load(document), kResultOk);
    EXPECT_EQ(processor->preservedDocument(), document);
    const Bytes first = saved();
    ASSERT_GE(first.size(), 252u + document.size());
    EXPECT_EQ(vask::core::loadU32(first.data()), vask::core::fourCC("VSB1"));
    // Reloaded and saved again, the document rides along unchanged while the
    // values follow the restored ones.
    ASSERT_EQ(load(first), kResultOk);
    EXPECT_EQ(saved(), first);
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded decoded;
    ASSERT_TRUE(lattis_midi_state::readComponent(MemoryStream::create(first), source, decoded));
    EXPECT_EQ(decoded.document.legacyBytes, document);
    EXPECT_FLOAT_EQ(decoded.document.values[kStateDepth], Parameters::normalized(kStateDepth, 30.0f));
    // A state without one forgets it.
    ASSERT_EQ(load(vll1(Parameters::defaults())), kResultOk);
    EXPECT_TRUE(processor->preservedDocument().empty());
}

TEST_F(StateFixture, DamagedOrOversizedStatesChangeNothing) {
    const Bytes state = fullState();
    ASSERT_EQ(load(state), kResultOk);
    const Bytes before = saved();
    const std::uint64_t restores = processor->restoreCount();
    const std::uint64_t settingsRevision = processor->privateSettingsRevision();
    const Bytes other = layered(Parameters::defaults(), lattis_private::Settings{}, false, arrangement(), true, false,
                                true, false, 7);
    for (std::size_t i = 0; i < other.size(); ++i) {
        Bytes damaged = other;
        damaged[i] ^= 0x10;
        ASSERT_EQ(load(damaged), kResultFalse) << "byte " << i;
    }
    Bytes longer = other;
    longer.push_back(0);
    Bytes oversized = other;
    oversized.resize(lattis_midi_state::kMaxBytes + 1, 0);
    for (const Bytes& bad : {Bytes{}, Bytes(other.begin(), other.end() - 1), longer, oversized}) {
        EXPECT_EQ(load(bad), kResultFalse) << bad.size();
    }
    EXPECT_EQ(processor->setState(nullptr), kResultFalse);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(processor->restoreCount(), restores);
    EXPECT_EQ(processor->privateSettingsRevision(), settingsRevision);
    EXPECT_EQ(processor->timeState().timePlan, arrangement());
}

TEST_F(StateFixture, AnyHostThreadSavesAndRestores) {
    ASSERT_EQ(load(vll1(Parameters::defaults())), kResultOk);
    const Bytes state = fullState();
    tresult fromOther = kResultFalse, saveFromOther = kResultFalse;
    auto stream = MemoryStream::create();
    std::thread t([&] {
        fromOther = load(state);
        saveFromOther = processor->getState(stream);
    });
    t.join();
    EXPECT_EQ(fromOther, kResultOk);
    EXPECT_EQ(saveFromOther, kResultOk);
    EXPECT_EQ(stream->bytes(), state);
    EXPECT_EQ(processor->restoreCount(), 2u);
}

// A host loads a preset while playing. The values change from the next
// block; settings, MIDI source and Time plan take effect at the next
// activation, and nothing the audio thread owns is touched meanwhile.
TEST_F(StateFixture, StateLoadedWhileProcessingTakesEffectInTwoSteps) {
    start();
    vask::hosting::ProcessBuffers buffers({2, 2}, {2}, 512);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    ASSERT_EQ(processor->process(builder.build(512)), kResultOk);
    builder.nextBlock();
    const lattis_new_time::Plan runningPlan = processor->timeState().timePlan;

    const Bytes state = fullState();
    ASSERT_EQ(load(state), kResultOk);
    // Saved right away: the whole loaded state, though nothing ran with it yet.
    EXPECT_EQ(saved(), state);
    EXPECT_TRUE(processor->timeRestorePending());
    EXPECT_EQ(processor->timeState().timePlan, runningPlan);  // the running plan stays
    EXPECT_FALSE(processor->midiSource().appliedEnabled);
    EXPECT_EQ(processor->activeRuntimeMode(), 0);

    {
        vask::testing::ScopedAllocationCounter counter;
        ASSERT_EQ(processor->process(builder.build(512)), kResultOk);
        EXPECT_EQ(counter.count(), 0u);
    }
    builder.nextBlock();
    EXPECT_EQ(saved(), state);  // now the audio thread runs with the loaded values
    EXPECT_TRUE(processor->timeRestorePending());

    // The next activation installs the rest.
    stop();
    EXPECT_FALSE(processor->timeRestorePending());
    EXPECT_EQ(processor->timeState().timePlan, arrangement());
    EXPECT_TRUE(processor->timeState().arrangementActive.load());
    start();
    EXPECT_TRUE(processor->midiSource().appliedEnabled);
    EXPECT_EQ(processor->midiSource().appliedChannel, 2);
    EXPECT_EQ(saved(), state);

    // A bare block loaded while playing clears the outer layers the same way.
    const Bytes bare = vll1(Parameters::defaults());
    ASSERT_EQ(load(bare), kResultOk);
    EXPECT_EQ(saved(), bare);
    EXPECT_TRUE(processor->midiSource().appliedEnabled);  // until the next activation
    stop();
    start();
    EXPECT_FALSE(processor->midiSource().appliedEnabled);
    EXPECT_FALSE(processor->timeState().timeAuthored);
}
