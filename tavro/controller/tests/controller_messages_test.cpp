// The controller's side of the processor's reports: telemetry frames
// answered by a running processor land in the snapshot; stale, malformed
// and unasked frames are refused; a setting change hides the meter values
// that depend on it; rack restarts are paced and a rack that does not reach
// its latency shows as stalled.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "platform/clock.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/latency_messages.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/params/settings_hash.h"
#include "tavro/processor/peer_message.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/telemetry/meter_block.h"
#include "tavro/processor/telemetry_groups.h"
#include "tavro/processor/tests/host_probes.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::Controller;
using vask::hosting::IPtr;
using vask::hosting::Message;
using vask::hosting::owned;
namespace ids = tavro::vst3::message_ids;
namespace params = tavro::params;

namespace {

// Marks `ticket` as sent, as the editor's telemetry request does.
void markSent(Controller& c, std::uint64_t ticket) {
    c.withTelemetry([&](tavro::vst3::ControllerTelemetry& t) { t.lastSentTicket = ticket; });
}

TEST(ControllerTelemetry, FramesOfARunningProcessorReachTheSnapshot) {
    auto host = vask::hosting::HostApplication::create();
    auto* controller = new Controller();
    auto instance = vask::hosting::PluginInstance::fromObjects(
        owned(tavro::vst3::createProcessor()), owned(static_cast<IEditController*>(controller)), *host, {});
    ASSERT_TRUE(instance);
    instance->activateAllBuses(true);
    ASSERT_EQ(instance->setupProcessing(48000.0, 512), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    ASSERT_EQ(instance->setProcessing(true), kResultOk);
    IPtr<IConnectionPoint> processor;
    {
        void* obj = nullptr;
        ASSERT_EQ(instance->component()->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
        processor = owned(static_cast<IConnectionPoint*>(obj));
    }
    // The editor's request, answered from inside the processor's notify.
    const auto request = [&](std::int64_t ticket) {
        markSent(*controller, static_cast<std::uint64_t>(ticket));
        tavro::vst3::TelemetryRequest r;
        r.ticket = ticket;
        return tavro::vst3::sendToPeer(host.get(), processor.get(), ids::kTelemetryRequest,
                                       [&](IAttributeList* list) { return tavro::vst3::writeTelemetryRequest(list, r); });
    };
    ASSERT_EQ(request(1), kResultOk);  // starts the capture; no block yet
    EXPECT_FALSE(controller->withTelemetry([](const auto& t) { return t.snapshot.valid; }));

    vask::hosting::ProcessBuffers buffers(instance->audioChannels(kInput), instance->audioChannels(kOutput), 512);
    vask::hosting::ProcessDataBuilder block(buffers, nullptr);
    for (int b = 0; b < 8; ++b) {
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < 512; ++i)
                buffers.input(0, c)[i] = 0.5f * static_cast<float>(std::sin(0.1 * (b * 512 + i)));
        ASSERT_EQ(instance->processor()->process(block.build(512)), kResultOk);
        block.nextBlock();
    }
    ASSERT_EQ(request(2), kResultOk);
    const auto s = controller->withTelemetry([](const auto& t) {
        auto copy = std::make_unique<tavro::vst3::TelemetrySnapshot>(t.snapshot);
        return copy;
    });
    EXPECT_TRUE(s->valid);
    EXPECT_EQ(s->rate, 48000.0);
    EXPECT_EQ(s->channels, 2u);
    EXPECT_GE(s->sequence, 1u);
    EXPECT_EQ(s->phaseEffective, 0);
    EXPECT_EQ(s->finishLimiterAvailable, true);
    EXPECT_GT(s->scalars[0], -10.f);  // the sine's level, about -6 dBFS
    EXPECT_LT(s->scalars[0], 0.f);
    // An answer to a request that was already answered is not taken again.
    EXPECT_EQ(controller->withTelemetry([](const auto& t) { return t.lastAcceptedTicket; }), 2u);
}

// The controller alone with a stand-in processor that takes everything.
struct FrameFixture : ::testing::Test {
    FrameFixture() : controller(new Controller()) {
        host = vask::hosting::HostApplication::create();
        handler = vask::hosting::ComponentHandler::create();
        controller->useClock(clock);
        controller->initialize(static_cast<IHostApplication*>(host.get()));
        controller->setComponentHandler(handler.get());
        controller->connect(&peer);
    }
    ~FrameFixture() override {
        controller->terminate();
        controller->release();
    }
    // A frame of a running processor at 48 kHz, stereo, with the fixed
    // chain's options in force; with `meters` its meter block.
    IPtr<Message> frame(std::int64_t ticket, const tavro::vst3::TelemetryFrame* meters, bool running = true) {
        auto m = Message::create();
        m->setMessageID(ids::kTelemetryFrame);
        IAttributeList& list = *m->getAttributes();
        tavro::vst3::FrameHead head;
        head.ticket = ticket;
        head.running = running;
        tavro::vst3::PhaseStatus phase;
        phase.active = true;
        phase.sampleRate = 48000.0;
        EXPECT_TRUE(tavro::vst3::writeFrameHead(list, head));
        EXPECT_TRUE(tavro::vst3::writePhaseGroup(&list, phase));
        if (meters)
            EXPECT_TRUE(tavro::vst3::writeMeterBlock(list, *meters));
        else
            list.setFloat("rate", 48000.0);
        return m;
    }
    tavro::vst3::TelemetryFrame meters(std::uint64_t sequence) {
        tavro::vst3::TelemetryFrame f;
        f.sequence = sequence;
        f.rate = 48000.0;
        f.scalars = {-12.f, -11.f, -10.f, -9.f, -8.f, -7.f};
        // Band 1's dynamics under the controller's settings, observing every request so far.
        const params::ParameterValues values = currentValues();
        f.dynamicObservedRequest = controller->withTelemetry([](const auto& t) { return t.lastSentTicket; });
        f.dynamicBandSettings[0] = params::eqBandSettingsHash(values, 0);
        f.dynamicGainDb[0] = -3.f;
        f.dynamicDetectorDb[0] = -20.f;
        return f;
    }
    params::ParameterValues currentValues() {
        params::ParameterValues v{};
        for (std::size_t i = 0; i < params::kParameterCount; ++i)
            v[i] = controller->getParamNormalized(params::idAt(i));
        return v;
    }
    tresult send(const IPtr<Message>& m) { return controller->notify(m.get()); }
    template <typename F>
    auto read(F&& f) {
        return controller->withTelemetry([&](const tavro::vst3::ControllerTelemetry& t) { return f(t); });
    }

    vask::platform::ManualClock clock;
    IPtr<vask::hosting::HostApplication> host;
    IPtr<vask::hosting::ComponentHandler> handler;
    tavro_test::CountingPeer peer;
    Controller* controller;
};

}  // namespace

TEST_F(FrameFixture, OnlyAnswersToRequestsSentCount) {
    markSent(*controller, 3);
    const auto m = meters(1);
    struct Case {
        const char* what;
        std::int64_t ticket;
        tresult result;
    };
    for (const Case& c : {Case{"not asked yet", 4, kResultFalse}, Case{"newest request", 2, kResultOk},
                          Case{"the same again", 2, kResultFalse}, Case{"older", 1, kResultFalse},
                          Case{"newer", 3, kResultOk}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(frame(c.ticket, &m)), c.result);
    }
    EXPECT_TRUE(read([](const auto& t) { return t.snapshot.valid; }));
    EXPECT_EQ(read([](const auto& t) { return t.snapshot.scalars[0]; }), -12.f);
}

TEST_F(FrameFixture, MalformedFramesChangeNothing) {
    markSent(*controller, 10);
    const auto good = meters(1);
    ASSERT_EQ(send(frame(1, &good)), kResultOk);
    const auto before = read([](const auto& t) { return t.snapshot.sequence; });

    auto noScalars = frame(2, &good);
    const std::uint8_t shortBlock[8] = {};
    noScalars->getAttributes()->setBinary("scalars", shortBlock, sizeof shortBlock);
    auto noPhase = Message::create();
    noPhase->setMessageID(ids::kTelemetryFrame);
    tavro::vst3::FrameHead head;
    head.ticket = 3;
    tavro::vst3::writeFrameHead(*noPhase->getAttributes(), head);
    auto badRate = frame(4, nullptr);
    badRate->getAttributes()->setFloat("rate", 4000.0);
    for (const auto& m : {noScalars, noPhase, badRate}) EXPECT_EQ(send(m), kInvalidArgument);
    EXPECT_EQ(read([](const auto& t) { return t.snapshot.sequence; }), before);
    EXPECT_EQ(read([](const auto& t) { return t.lastAcceptedTicket; }), 1u);
    auto unknown = Message::create();
    unknown->setMessageID("Vaskaudio.Tavro.Nothing.1");
    EXPECT_EQ(send(unknown), kResultFalse);
    EXPECT_EQ(controller->notify(nullptr), kResultFalse);

    // A stopped processor blanks the meters.
    ASSERT_EQ(send(frame(5, nullptr, false)), kResultOk);
    EXPECT_FALSE(read([](const auto& t) { return t.snapshot.valid; }));
    EXPECT_TRUE(std::isnan(read([](const auto& t) { return t.snapshot.scalars[0]; })));
}

// The chain spectra stand only in a block that carries them: a block
// without (the processor drops them after a non-finite input) shows no
// spectrum, not a flat 0 dBFS line, while its meters stay valid.
TEST_F(FrameFixture, ABlockWithoutSpectraShowsNoSpectrum) {
    markSent(*controller, 2);
    auto withSpectra = meters(1);
    withSpectra.spectrum = true;
    withSpectra.pre.fill(-40.f);
    withSpectra.post.fill(-50.f);
    ASSERT_EQ(send(frame(1, &withSpectra)), kResultOk);
    const auto spectra = [&] {
        return read([](const auto& t) {
            return std::make_unique<std::pair<decltype(t.snapshot.pre), decltype(t.snapshot.post)>>(t.snapshot.pre,
                                                                                                  t.snapshot.post);
        });
    };
    auto shown = spectra();
    EXPECT_EQ(shown->first[10], -40.f);
    EXPECT_EQ(shown->second[1024], -50.f);

    auto without = meters(2);
    ASSERT_FALSE(without.spectrum);
    ASSERT_EQ(send(frame(2, &without)), kResultOk);
    EXPECT_TRUE(read([](const auto& t) { return t.snapshot.valid; }));
    EXPECT_EQ(read([](const auto& t) { return t.snapshot.scalars[0]; }), -12.f);
    shown = spectra();
    for (std::size_t bin = 0; bin < shown->first.size(); ++bin) {
        ASSERT_TRUE(std::isnan(shown->first[bin])) << "input bin " << bin;
        ASSERT_TRUE(std::isnan(shown->second[bin])) << "output bin " << bin;
    }
}

// The snapshot is rebuilt in place for every block: a block without EQ
// spectra, key spectrum or spectral gains after one with them shows them
// blank (zeros, as a new snapshot has them), the chain spectra and meters
// are the new block's, and the latency-mode status stays as held.
TEST_F(FrameFixture, ABlockAfterARicherOneShowsOnlyItsOwnValues) {
    markSent(*controller, 2);
    auto rich = meters(1);
    rich.spectrum = true;
    rich.pre.fill(-40.f);
    rich.post.fill(-50.f);
    rich.eqSpectra = true;
    rich.eqPre.fill(-30.f);
    rich.eqPost.fill(-31.f);
    rich.sidechainSpectrum = true;
    rich.eqSidechain.fill(-32.f);
    rich.spectralGainCount = 1025;
    rich.spectralGain.fill(0.5f);
    rich.gateReductionDb = 6.f;
    rich.gateSettings = params::settingsHash(currentValues(), params::hash_ids::kGate);
    ASSERT_EQ(send(frame(1, &rich)), kResultOk);
    const auto snapshot = [&] {
        return read([](const auto& t) { return std::make_unique<tavro::vst3::TelemetrySnapshot>(t.snapshot); });
    };
    const auto first = snapshot();
    ASSERT_EQ(first->eqPre[3], -30.f);
    ASSERT_EQ(first->eqSidechain[3], -32.f);
    ASSERT_EQ(first->spectralGain[3], 0.5f);
    ASSERT_EQ(first->phaseEffective, 0);
    ASSERT_EQ(first->gateReductionDb, 6.f);

    auto plain = meters(2);
    plain.spectrum = true;
    plain.pre.fill(-60.f);
    plain.post.fill(-61.f);
    plain.scalars[0] = -20.f;
    ASSERT_EQ(send(frame(2, &plain)), kResultOk);
    const auto s = snapshot();
    const tavro::vst3::TelemetrySnapshot blank;
    EXPECT_EQ(s->sequence, 2u);
    EXPECT_EQ(s->scalars[0], -20.f);
    EXPECT_EQ(s->pre[7], -60.f);
    EXPECT_EQ(s->post[1024], -61.f);
    EXPECT_FALSE(s->eqSpectraValid);
    EXPECT_FALSE(s->sidechainValid);
    EXPECT_EQ(s->spectralGainCount, 0u);
    EXPECT_EQ(s->eqPre, blank.eqPre);
    EXPECT_EQ(s->eqPost, blank.eqPost);
    EXPECT_EQ(s->eqSidechain, blank.eqSidechain);
    EXPECT_EQ(s->spectralGain, blank.spectralGain);
    EXPECT_TRUE(std::isnan(s->gateReductionDb));
    EXPECT_EQ(s->phaseEffective, first->phaseEffective);
    EXPECT_EQ(s->finishLimiterAvailable, first->finishLimiterAvailable);
    EXPECT_EQ(s->bandGainDb[0], -3.f);
}

// With a rack graph the Noise Reduction page shows the selected node's
// option, not the fixed chain's: whether the running rack has the node
// active, its latency, and whether a rack change it waits for is on its way.
TEST_F(FrameFixture, TheSelectedNoiseNodesOptionReachesTheEditor) {
    tavro::ui::Host& ui = *controller;
    ASSERT_EQ(ui.addRackStage(params::ids::kNoiseReductionEnable), 2);  // the home node, after the EQ (3)
    ASSERT_TRUE(ui.selectRackStage(2));
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    // A frame answering the newest request with the node's status word, then the editor's read.
    const auto show = [&](std::int64_t status, std::int64_t latency) {
        const std::uint64_t ticket = read([](const auto& t) { return t.lastSentTicket; }) + 1;
        markSent(*controller, ticket);
        auto m = frame(static_cast<std::int64_t>(ticket), nullptr);
        tavro::vst3::NoiseNodeGroup node;
        node.stage = 2;
        node.status = status;
        node.latency = latency;
        EXPECT_TRUE(tavro::vst3::writeNoiseNodeGroup(*m->getAttributes(), node));
        EXPECT_EQ(send(m), kResultOk);
        clock.advanceMs(40);
        ui.readTelemetry(*snapshot);
    };
    struct Case {
        const char* what;
        std::int64_t status, latency;
        bool rackActive, rackLatencyPending;
        tavro::vst3::NoiseOptionStatus shown;
    };
    // Status words: bits 0-2 profile state + 1, bit 3 node active, bit 8 rack in flight.
    const Case cases[] = {
        {"active with its profile in use", 3 | 8, 1024, true, false, {1, 1024, false}},
        {"in the rack but not active", 3, 1024, true, false, {0, 1024, false}},
        {"not active while the host has not restarted for the rack", 3, 1024, true, true, {0, 1024, true}},
        {"its rack still on the way to the audio thread", 1 | 256, 0, true, false, {-1, 0, true}},
        {"unknown to the processor", 0, 0, true, false, {-1, 0, false}},
        {"the processor runs no rack", 3 | 8, 1024, false, false, {-1, 1024, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller->withTelemetry([&](tavro::vst3::ControllerTelemetry& t) {
            t.rack.rackActive = c.rackActive;
            t.rack.latencyChangePending = c.rackLatencyPending;
        });
        show(c.status, c.latency);
        EXPECT_EQ(snapshot->noiseOption.effective, c.shown.effective);
        EXPECT_EQ(snapshot->noiseOption.latency, c.shown.latency);
        EXPECT_EQ(snapshot->noiseOption.pending, c.shown.pending);
    }
    // Another kind of node selected: the option is unknown, whatever the fixed chain runs.
    controller->withTelemetry([](tavro::vst3::ControllerTelemetry& t) {
        t.rack.rackActive = true;
        t.rack.latencyChangePending = false;
    });
    show(3 | 8, 1024);
    ASSERT_TRUE(ui.selectRackStage(3));
    ui.readTelemetry(*snapshot);
    EXPECT_EQ(snapshot->noiseOption.effective, -1);
    EXPECT_EQ(snapshot->noiseOption.latency, 0);
    EXPECT_FALSE(snapshot->noiseOption.pending);
}

TEST_F(FrameFixture, ASettingChangeHidesOnlyTheMetersItAffects) {
    const auto gain = static_cast<ParamID>(params::bandParameterId(0, 4));
    const auto shape = static_cast<ParamID>(params::bandParameterId(0, 1));
    markSent(*controller, 1);
    const auto m = meters(1);
    ASSERT_EQ(send(frame(1, &m)), kResultOk);
    const auto bandGain = [&] { return read([](const auto& t) { return t.snapshot.bandGainDb[0]; }); };
    EXPECT_EQ(bandGain(), -3.f);
    ASSERT_EQ(controller->setParamNormalized(gain, 0.6), kResultOk);
    EXPECT_EQ(bandGain(), -3.f);  // the gain moves the curve, not the dynamics
    ASSERT_EQ(controller->setParamNormalized(shape, 0.5), kResultOk);
    EXPECT_TRUE(std::isnan(bandGain()));
    // A frame observing a request sent before the change stays hidden ...
    markSent(*controller, 2);
    auto stale = meters(2);
    stale.dynamicObservedRequest = 1;
    ASSERT_EQ(send(frame(2, &stale)), kResultOk);
    EXPECT_TRUE(std::isnan(bandGain()));
    // ... one after it, with the matching hash, shows again.
    markSent(*controller, 3);
    const auto fresh = meters(3);
    ASSERT_EQ(send(frame(3, &fresh)), kResultOk);
    EXPECT_EQ(bandGain(), -3.f);
}

TEST_F(FrameFixture, RackRestartsArePacedAndAStuckRackShowsAsStalled) {
    std::int64_t requested = 2;
    const auto status = [&] {
        auto m = Message::create();
        m->setMessageID(ids::kRackStatus);
        IAttributeList* l = m->getAttributes();
        l->setInt("rack-requested", requested);
        l->setInt("rack-applied", 1);
        l->setInt("rack-latency", 1024);
        l->setInt("rack-active-latency", 0);
        l->setInt("rack-active", 1);
        l->setInt("rack-reverting", 0);
        return m;
    };
    const auto restarts = [&] { return handler->count(vask::hosting::ComponentHandler::Kind::RestartComponent); };
    struct Step {
        std::uint64_t advanceMs;
        std::size_t restarts;
        bool stalled;
    };
    // The host takes each restart: the next may come 160 ms later, but
    // never more than two for one rack request.
    for (const Step& s : {Step{0, 1, false}, Step{100, 1, false}, Step{60, 2, false}, Step{100, 2, false},
                          Step{60, 2, true}}) {
        clock.advanceMs(s.advanceMs);
        EXPECT_EQ(send(status()), kResultOk);
        EXPECT_EQ(restarts(), s.restarts) << "after " << s.advanceMs << " ms more";
        EXPECT_EQ(read([](const auto& t) { return t.rack.stalled; }), s.stalled);
    }
    EXPECT_TRUE(handler->restartFlags() & kLatencyChanged);
    // A new rack request starts over; a restart the host refuses spaces the
    // next one 600 ms apart.
    requested = 3;
    handler->script = [](const vask::hosting::ComponentHandler::Call&) { return kResultFalse; };
    for (const Step& s : {Step{0, 3, false}, Step{160, 3, false}, Step{439, 3, false}, Step{1, 4, false}}) {
        clock.advanceMs(s.advanceMs);
        EXPECT_EQ(send(status()), kResultOk);
        EXPECT_EQ(restarts(), s.restarts) << "refused, after " << s.advanceMs << " ms more";
    }
    handler->script = nullptr;
    // A malformed group is ignored.
    auto bad = status();
    bad->getAttributes()->setInt("rack-applied", requested + 1);  // above the request
    EXPECT_EQ(send(bad), kResultOk);
    EXPECT_EQ(read([](const auto& t) { return t.rack.lastApplied; }), 1);
}
