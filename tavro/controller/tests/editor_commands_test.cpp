// The editor's commands, telemetry reads, modeled curve and session queries
// through our host with processor and controller connected: what each
// command sends to the processor, what it refuses without sending, the
// request pacing, and the curve against the DSP's own response.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/clock.h"
#include "tavro/controller/controller.h"
#include "tavro/dsp/eq_response.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/controller/tests/connected_instance.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::Connection;
using vask::hosting::IPtr;
using vask::hosting::owned;
namespace ids = tavro::vst3::message_ids;

namespace {

struct EditorSession {
    EditorSession() { controller->useClock(clock); }
    vask::platform::ManualClock clock;
    tavro::vst3::testing::ConnectedInstance connected{Connection::Mode::Proxy};
    std::unique_ptr<vask::hosting::PluginInstance>& instance = connected.instance;
    tavro::vst3::Controller* controller = &connected.controller();
    vask::hosting::Transport transport{48000, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;

    tavro::ui::Host& ui() { return *controller; }
    // The processor set up, active and processing, as a playing host has it.
    // The processor set up, active and processing at 48 kHz, and one block
    // processed, so that it runs the values it holds.
    bool run() {
        if (instance->setupProcessing(48000.0, 512) != kResultOk || instance->setActive(true) != kResultOk ||
            instance->setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance->audioChannels(kInput),
                                                                  instance->audioChannels(kOutput), 512);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return process(1);
    }
    bool process(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            if (instance->processor()->process(block->build(512)) != kResultOk) return false;
            block->nextBlock();
        }
        return true;
    }
    std::size_t sent(const char* id) const {
        return instance->connection()->count(Connection::Direction::ControllerToProcessor, id);
    }
    std::size_t sentInAll() const {
        std::size_t n = 0;
        for (const auto& m : instance->connection()->log())
            n += m.direction == Connection::Direction::ControllerToProcessor ? 1 : 0;
        return n;
    }
};

std::array<double, 256> curveFrequencies() {
    std::array<double, 256> f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / 255.0);
    return f;
}

}  // namespace

TEST(EditorCommands, EachCommandSendsItsMessageOrIsRefusedWithoutOne) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    // Noise reduction on (from the next activation), so that it can learn.
    ASSERT_EQ(s.controller->setParamNormalized(tavro::params::ids::kNoiseReductionEnable, 1.0), kResultOk);
    ASSERT_TRUE(s.run());
    auto& ui = s.ui();
    const std::u16string tooLong(32768, u'a');
    const std::u16string missingTrack = u"/no/such/folder/track.wav";
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        const char* message;  // sent once by the call; null: nothing at all is sent
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"monitor switches", [&] { return ui.setMonitoring({1, 1, 0, 1}); }, true, ids::kPlaybackMonitor},
        {"monitor with B source 2", [&] { return ui.setMonitoring({1, 0, 2, 0}); }, false, nullptr},
        {"reference path of 32,768 units", [&] { return ui.loadReference(tooLong); }, false, nullptr},
        {"empty reference path", [&] { return ui.loadReference(u""); }, false, nullptr},
        {"reference path with a NUL", [&] { return ui.loadReference(std::u16string(u"/a\0b.wav", 8)); }, false, nullptr},
        {"a reference load", [&] { return ui.loadReference(missingTrack); }, true, ids::kPlaybackLoad},
        {"seek to -1 s", [&] { return ui.controlReference(3, -1.0); }, false, nullptr},
        {"seek to NaN", [&] { return ui.controlReference(3, nan); }, false, nullptr},
        {"seek before a track was loaded", [&] { return ui.controlReference(3, 1.0); }, false, nullptr},
        {"transport action 7", [&] { return ui.controlReference(7, 0.0); }, false, nullptr},
        {"loop on without a track", [&] { return ui.controlReference(4, 0.0); }, false, ids::kPlaybackTransport},
        {"unload", [&] { return ui.controlReference(6, 0.0); }, true, ids::kPlaybackTransport},
        {"solo band 25", [&] { return ui.auditionEqBand(24); }, false, nullptr},
        {"solo band -2", [&] { return ui.auditionEqBand(-2); }, false, nullptr},
        {"solo band 1", [&] { return ui.auditionEqBand(0); }, true, ids::kBandAudition},
        {"solo off", [&] { return ui.auditionEqBand(-1); }, true, ids::kBandAudition},
        {"noise action 4", [&] { return ui.learnNoise(4); }, false, nullptr},
        {"noise capture", [&] { return ui.learnNoise(0); }, true, ids::kNoiseLearn},
        {"the same before the processor reported", [&] { return ui.learnNoise(0); }, false, nullptr},
        {"loudness reset while loudness is off", [&] { return ui.resetLoudness(); }, false, nullptr},
        {"loudness reset",
         [&] {
             s.controller->setParamNormalized(tavro::params::ids::kOutputLoudnessEnable, 1.0);
             return ui.resetLoudness();
         },
         true, ids::kLoudnessReset},
    };
    for (const Case& c : cases) {
        const std::size_t all = s.sentInAll();
        const std::size_t before = c.message ? s.sent(c.message) : 0;
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.message)
            EXPECT_EQ(s.sent(c.message), before + 1) << c.what;
        else
            EXPECT_EQ(s.sentInAll(), all) << c.what;
    }
}

TEST(EditorCommands, WithoutAProcessorEveryCommandIsRefused) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    s.instance->connection()->disconnect();
    auto& ui = s.ui();
    EXPECT_FALSE(ui.setMonitoring({1, 0, 0, 0}));
    EXPECT_FALSE(ui.loadReference(u"/a/track.wav"));
    EXPECT_FALSE(ui.controlReference(0, 0.0));
    EXPECT_FALSE(ui.auditionEqBand(3));
    EXPECT_FALSE(ui.learnNoise(0));
}

TEST(EditorTelemetry, ReadsAtMostOneRequestPer32MsAndShowStaleValuesAsUnavailable) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_EQ(s.instance->setupProcessing(48000.0, 512), kResultOk);
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    s.ui().readTelemetry(*snapshot);
    EXPECT_EQ(s.sent(ids::kTelemetryRequest), 1u);
    s.clock.advanceMs(10);
    s.ui().readTelemetry(*snapshot);
    EXPECT_EQ(s.sent(ids::kTelemetryRequest), 1u);
    s.clock.advanceMs(22);
    s.ui().readTelemetry(*snapshot);
    EXPECT_EQ(s.sent(ids::kTelemetryRequest), 2u);
    // No meter block yet: meters unavailable, never zeros; the format is known.
    EXPECT_EQ(snapshot->rate, 48000.0);
    EXPECT_TRUE(std::isnan(snapshot->scalars[0]));
    EXPECT_TRUE(std::isnan(snapshot->loudness.values[0]));
    EXPECT_FALSE(snapshot->valid);
    EXPECT_EQ(snapshot->phaseEffective, 0);  // the latency status stays readable
}

TEST(EditorTelemetry, AMeterBlockReadsUntil300MsPassWithoutANewOne) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_TRUE(s.run());
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    s.ui().readTelemetry(*snapshot);  // the request starts the processor's capture
    ASSERT_TRUE(s.process(8));
    s.clock.advanceMs(32);
    s.ui().readTelemetry(*snapshot);
    ASSERT_TRUE(snapshot->valid);
    EXPECT_EQ(snapshot->rate, 48000.0);
    const std::int32_t phase = snapshot->phaseEffective;
    EXPECT_EQ(phase, 0);
    s.clock.advanceMs(300);
    s.ui().readTelemetry(*snapshot);
    EXPECT_TRUE(snapshot->valid);
    s.clock.advanceMs(1);  // 301 ms without a new block: meters unavailable, the phase status kept
    s.ui().readTelemetry(*snapshot);
    EXPECT_FALSE(snapshot->valid);
    EXPECT_TRUE(std::isnan(snapshot->scalars[0]));
    EXPECT_TRUE(std::isnan(snapshot->bandGainDb[0]));
    EXPECT_EQ(snapshot->phaseEffective, phase);
}

// Polling through a host that forwards messages at once: once warm, the
// requests and frames travel in kept messages (no message made per poll),
// and every poll's request carries its own ticket, so every frame it
// brings back is taken (a stale ticket would be refused as old).
TEST(EditorTelemetry, PollsTravelInKeptMessagesAndEachFrameIsTaken) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_TRUE(s.run());
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    s.ui().readTelemetry(*snapshot);  // the request starts the processor's capture
    std::uint64_t sequence = 0;
    int made = 0;
    for (int poll = 0; poll < 8; ++poll) {
        SCOPED_TRACE(poll);
        // Every other poll finds no new block (the rate alone comes back).
        if (poll % 2 == 0) {
            ASSERT_TRUE(s.process(4));
        }
        s.clock.advanceMs(32);
        if (poll == 3) made = s.connected.hostApplication->messagesCreated();
        s.ui().readTelemetry(*snapshot);
        ASSERT_TRUE(snapshot->valid);
        if (poll % 2 == 0) {
            EXPECT_GT(snapshot->sequence, sequence);
            sequence = snapshot->sequence;
        }
        EXPECT_EQ(s.sent(ids::kTelemetryRequest), static_cast<std::size_t>(poll) + 2);
    }
    EXPECT_EQ(s.connected.hostApplication->messagesCreated(), made);
}

TEST(EditorTelemetry, ANoiseCommandWaitingForALatencyChangeNobodyCarriesOutShowsAsStalled) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_EQ(s.controller->setParamNormalized(tavro::params::ids::kNoiseReductionEnable, 1.0), kResultOk);
    ASSERT_TRUE(s.run());
    ASSERT_TRUE(s.ui().learnNoise(0));  // pending until the processor runs a block
    // New latency options, and no handler to ask the host for the restart.
    ASSERT_EQ(s.controller->setComponentHandler(nullptr), kResultOk);
    ASSERT_EQ(s.controller->setParamNormalized(tavro::params::ids::kOutputLimiterEnable, 1.0), kResultOk);
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    s.ui().readTelemetry(*snapshot);
    EXPECT_TRUE(snapshot->noise.actionPending);
    EXPECT_FALSE(snapshot->noise.commandStalled);  // the request may still be answered
    for (int i = 0; i < 4 && !snapshot->noise.commandStalled; ++i) {
        s.clock.advanceMs(600);
        s.ui().readTelemetry(*snapshot);
    }
    EXPECT_TRUE(snapshot->noise.actionPending);
    EXPECT_TRUE(snapshot->noise.commandStalled);
}

// A running rack with a Noise Reduction node: the editor reads that node's
// option as the processor runs it (active, its FFT latency), and its bypass
// once the audio thread has applied it.
TEST(EditorTelemetry, ARunningNoiseNodeShowsItsOwnOption) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_TRUE(s.run());
    ASSERT_EQ(s.ui().addRackStage(tavro::params::ids::kNoiseReductionEnable), 2);
    ASSERT_TRUE(s.ui().selectRackStage(2));
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    // The node adds latency: until the host restarts the processor the rack is on its way.
    ASSERT_TRUE(s.process(2));
    s.clock.advanceMs(33);
    s.ui().readTelemetry(*snapshot);
    ASSERT_TRUE(s.process(1));
    s.clock.advanceMs(33);
    s.ui().readTelemetry(*snapshot);
    EXPECT_EQ(snapshot->noiseOption.effective, -1);
    EXPECT_TRUE(snapshot->noiseOption.pending);
    ASSERT_EQ(s.instance->setProcessing(false), kResultOk);
    ASSERT_EQ(s.instance->setActive(false), kResultOk);
    ASSERT_EQ(s.instance->setActive(true), kResultOk);
    ASSERT_EQ(s.instance->setProcessing(true), kResultOk);
    // Blocks and reads until the node reports `effective` (at most a second of audio).
    const auto readUntil = [&](std::int32_t effective) {
        for (int i = 0; i < 100; ++i) {
            if (!s.process(1)) return false;
            s.clock.advanceMs(33);
            s.ui().readTelemetry(*snapshot);
            if (snapshot->noiseOption.effective == effective && !snapshot->noiseOption.pending) return true;
        }
        return false;
    };
    ASSERT_TRUE(readUntil(1)) << "effective " << snapshot->noiseOption.effective << " pending "
                              << snapshot->noiseOption.pending;
    EXPECT_EQ(snapshot->noiseOption.latency, static_cast<std::int32_t>(tavro::dsp::noiseFftSize(48000.0)));
    EXPECT_GT(snapshot->noiseOption.latency, 0);
    ASSERT_TRUE(s.ui().setRackStageActive(2, false));
    EXPECT_TRUE(readUntil(0)) << "effective " << snapshot->noiseOption.effective;
}

TEST(EditorCurve, TheModeledCurveIsTheDspResponseOfTheControllersValues) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    ASSERT_EQ(s.instance->setupProcessing(44100.0, 512), kResultOk);
    const auto f = curveFrequencies();
    std::array<float, 512> curve;
    curve.fill(-7.0f);
    // No rate known before the processor's first frame: nothing is drawn.
    EXPECT_FALSE(s.ui().computeStageCurve(f.data(), curve.data()));
    EXPECT_EQ(curve[0], -7.0f);

    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    s.ui().readTelemetry(*snapshot);
    ASSERT_EQ(snapshot->rate, 44100.0);
    auto set = [&](ParamID id, double plain) {
        ASSERT_EQ(s.controller->setParamNormalized(id, tavro::params::toNormalized(id, plain)), kResultOk);
    };
    auto band = [](std::uint32_t b, std::uint32_t slot) {
        return static_cast<ParamID>(tavro::params::bandParameterId(b, slot));
    };
    set(tavro::params::ids::kEqStage, 1);
    set(band(0, 0), 1);
    set(band(0, 3), 2500);
    set(band(0, 4), -9);
    set(band(0, 5), 3);
    set(band(5, 0), 1);
    set(band(5, 1), 2);  // another shape
    set(band(5, 3), 120);
    set(band(5, 4), 4);
    ASSERT_TRUE(s.ui().computeStageCurve(f.data(), curve.data()));

    tavro::params::ParameterValues values{};
    for (std::size_t d = 0; d < values.size(); ++d) values[d] = s.controller->getParamNormalized(tavro::params::idAt(d));
    std::array<float, 256> left{}, right{};
    ASSERT_TRUE(tavro::dsp::computeEqResponse(values, 44100.0, f, left, right, 2));
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(curve[i], left[i]) << i;
        EXPECT_EQ(curve[256 + i], right[i]) << i;
    }
    // Not a flat line: the bands show.
    EXPECT_LT(*std::min_element(curve.begin(), curve.begin() + 256), -3.0f);
}

TEST(EditorSessionBrowser, ListsRenamesAndComparesThroughTheRegistry) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    auto& ui = s.ui();
    EXPECT_TRUE(ui.isSessionBrowserAvailable());
    const tavro::ui::SessionKey own = ui.sessionKey();
    ASSERT_NE(own, 0u);  // the first frame named the processor's entry
    const auto listed = ui.sessionInstances(own);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& i) { return i.key == own; }));
    EXPECT_TRUE(ui.sessionInstances(own + 1000).empty());
    EXPECT_TRUE(ui.setSessionAlias(own, u"Lead vocal"));
    EXPECT_FALSE(ui.setSessionAlias(own, std::u16string(81, u'x')));
    for (const auto& i : ui.sessionInstances(own))
        if (i.key == own) {
            EXPECT_EQ(i.alias, u"Lead vocal");
        }
    const auto self = ui.compareWithInstance(own);
    EXPECT_FALSE(self.own.valid || self.other.valid || self.overlap.valid);
}
