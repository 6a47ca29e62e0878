// The controller's commands to the processor: rack topologies and node
// values through our host with the processor connected (once per host
// habit, a host that delivers messages later included), the rollback of a
// refused topology, the pacing of latency requests on a manual clock, and
// the loudness reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/plugin_instance.h"
#include "platform/clock.h"
#include "tavro/controller/controller.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/state/processor_state.h"
#include "tavro/processor/tests/host_probes.h"
#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::Controller;
using tavro::vst3::RackGraph;
using vask::hosting::IPtr;
using vask::hosting::owned;
namespace ids = tavro::vst3::message_ids;
namespace params = tavro::params;

namespace {

constexpr ParamID kGainScale = 24;  // an EQ value the processor takes without a rebuild
constexpr ParamID kEqPhaseControllerSenders = 22;    // needs a rebuild: goes as a whole topology
constexpr ParamID kLimiterControllerSenders = 929;
constexpr ParamID kLoudnessEnable = 928;

RackGraph eqAndClipRack() {
    RackGraph graph;
    graph.homeMask = 0x7FF;
    graph.nodes = {tavro::dsp::testing::audibleStage(tavro::dsp::StageKind::Eq, 3),
                   tavro::dsp::testing::audibleStage(tavro::dsp::StageKind::Clip, 11)};
    return graph;
}

double nodeValue(const RackGraph& graph, std::int32_t node, ParamID id) {
    return graph.find(node)->values[static_cast<std::size_t>(params::indexOf(id))];
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A processor stand-in: keeps the identifier of every message and answers
// with `answer`.
class ScriptedPeer : public tavro_test::Counting<IConnectionPoint> {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        received.emplace_back(message->getMessageID());
        return answer;
    }
    std::size_t count(const char* id) const {
        std::size_t n = 0;
        for (const std::string& r : received) n += r == id;
        return n;
    }
    tresult answer = kResultOk;
    std::vector<std::string> received;
};
#pragma GCC diagnostic pop

// The controller alone, initialized with our host, its peer a ScriptedPeer
// (connected on demand) and a manual clock.
struct LoneController : ::testing::Test {
    LoneController() : controller(new Controller()) {
        host = vask::hosting::HostApplication::create();
        handler = vask::hosting::ComponentHandler::create();
        controller->useClock(clock);
        controller->initialize(static_cast<IHostApplication*>(host.get()));
        controller->setComponentHandler(handler.get());
    }
    ~LoneController() override {
        controller->terminate();
        controller->release();
    }
    void connect() { ASSERT_EQ(controller->connect(&peer), kResultOk); }
    // Installs a graph through a peer that takes it, then forgets the send.
    void holdGraph(const RackGraph& graph) {
        ASSERT_TRUE(controller->sendRackTopology(graph));
        peer.received.clear();
    }

    vask::platform::ManualClock clock;
    IPtr<vask::hosting::HostApplication> host;
    IPtr<vask::hosting::ComponentHandler> handler;
    ScriptedPeer peer;
    Controller* controller;
};

}  // namespace

// As each host delivers (and otherwise drives) them; the host's loop runs
// before the processor's state is read.
class ControllerSendersHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(ControllerSendersHosts);

TEST_P(ControllerSendersHosts, TopologyAndNodeValuesReachTheProcessor) {
    auto host = vask::hosting::HostApplication::create();
    auto handler = vask::hosting::ComponentHandler::create();
    vask::hosting::PluginInstance::Options options;
    options.handler = handler;
    options.habits = GetParam();
    auto* controller = new Controller();
    auto instance = vask::hosting::PluginInstance::fromObjects(
        owned(tavro::vst3::createProcessor()), owned(static_cast<IEditController*>(controller)), *host, options);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->setupProcessing(48000.0, 512), kResultOk);

    ASSERT_TRUE(controller->sendRackTopology(eqAndClipRack()));
    EXPECT_EQ(handler->dirty(), std::optional<bool>(true));
    ASSERT_TRUE(controller->sendRackParameter(3, kGainScale, 0.75));
    ASSERT_TRUE(controller->sendRackParameter(3, kEqPhaseControllerSenders, 1.0));  // as a topology
    while (instance->idle() > 0) {
    }

    // The processor's state carries the graph the controller holds.
    const auto bytes = instance->componentState();
    ASSERT_TRUE(bytes);
    tavro::vst3::ProcessorState state;
    tavro::vst3::ByteSpanInput in(*bytes);
    ASSERT_TRUE(tavro::vst3::readProcessorState(in, state));
    ASSERT_TRUE(state.graph);
    const auto held = controller->rackGraph();
    ASSERT_TRUE(held);
    EXPECT_EQ(tavro::vst3::writeRackGraph(*state.graph), tavro::vst3::writeRackGraph(*held));
    EXPECT_DOUBLE_EQ(nodeValue(*held, 3, kGainScale), 0.75);
    EXPECT_DOUBLE_EQ(nodeValue(*held, 3, kEqPhaseControllerSenders), 1.0);
}

TEST_F(LoneController, RefusedTopologyBringsThePreviousGraphBack) {
    connect();
    holdGraph(eqAndClipRack());
    const auto before = tavro::vst3::writeRackGraph(*controller->rackGraph());
    RackGraph other = eqAndClipRack();
    other.nodes.pop_back();

    struct Case {
        const char* what;
        tresult answer;
        bool viaPhase;  // EQ Phase of the EQ home node, which goes as a topology
    };
    for (const Case& c : {Case{"refused", kResultFalse, false}, Case{"malformed", kInvalidArgument, false},
                          Case{"phase refused", kResultFalse, true}}) {
        SCOPED_TRACE(c.what);
        peer.answer = c.answer;
        EXPECT_FALSE(c.viaPhase ? controller->sendRackParameter(3, kEqPhaseControllerSenders, 1.0) : controller->sendRackTopology(other));
        EXPECT_EQ(peer.count(ids::kRackTopology), 1u);
        peer.received.clear();
        EXPECT_EQ(tavro::vst3::writeRackGraph(*controller->rackGraph()), before);
    }
    // Without a processor nothing goes out, and nothing changes.
    controller->disconnect(&peer);
    EXPECT_FALSE(controller->sendRackTopology(other));
    EXPECT_EQ(tavro::vst3::writeRackGraph(*controller->rackGraph()), before);
}

TEST_F(LoneController, RackParameterRefusals) {
    connect();
    EXPECT_FALSE(controller->sendRackParameter(3, kGainScale, 0.5));  // no rack graph
    holdGraph(eqAndClipRack());
    const double held = nodeValue(*controller->rackGraph(), 3, kGainScale);

    struct Case {
        const char* what;
        std::int32_t node;
        ParamID id;
        double value;
        tresult answer;
        bool result;
        std::size_t sent;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{"no such node", 99, kGainScale, 0.5, kResultOk, false, 0},
             Case{"not the node's", 11, kGainScale, 0.5, kResultOk, false, 0},
             Case{"above 1", 3, kGainScale, 1.5, kResultOk, false, 0},
             Case{"NaN", 3, kGainScale, nan, kResultOk, false, 0},
             Case{"already held", 3, kGainScale, held, kResultOk, true, 0},
             Case{"processor refuses", 3, kGainScale, 0.25, kResultFalse, false, 1},
         }) {
        SCOPED_TRACE(c.what);
        peer.answer = c.answer;
        EXPECT_EQ(controller->sendRackParameter(c.node, c.id, c.value), c.result);
        EXPECT_EQ(peer.received.size(), c.sent);
        peer.received.clear();
        EXPECT_EQ(nodeValue(*controller->rackGraph(), 3, kGainScale), held);
    }
}

TEST_F(LoneController, LatencyRequestsArePacedAndWaitForThePeer) {
    // No processor yet: the request waits and goes out on connection.
    ASSERT_EQ(controller->setParamNormalized(kLimiterControllerSenders, 1.0), kResultOk);
    EXPECT_TRUE(controller->latencyRequestRecord().deferred());
    connect();
    EXPECT_EQ(peer.count(ids::kEqPhaseRequest), 1u);

    // Unanswered, the telemetry tick resends it at most twice more, 600 ms apart.
    struct Step {
        std::uint64_t advanceMs;
        std::size_t sent;  // requests so far
    };
    for (const Step& s : {Step{100, 1}, Step{499, 1}, Step{1, 2}, Step{599, 2}, Step{1, 3}, Step{600, 3},
                          Step{5000, 3}}) {
        clock.advanceMs(s.advanceMs);
        controller->sendEqPhaseRequest(true);
        EXPECT_EQ(peer.count(ids::kEqPhaseRequest), s.sent) << "after " << s.advanceMs << " ms more";
    }
    // New options start over.
    ASSERT_EQ(controller->setParamNormalized(kLimiterControllerSenders, 0.0), kResultOk);
    EXPECT_EQ(peer.count(ids::kEqPhaseRequest), 4u);
    EXPECT_EQ(controller->latencyRequestRecord().sendCount(), 1u);
}

TEST(ControllerSenders, ALatencyRequestWaitsForTheHostApplication) {
    auto host = vask::hosting::HostApplication::create();
    ScriptedPeer peer;
    auto* controller = new Controller();
    ASSERT_EQ(controller->connect(&peer), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kLimiterControllerSenders, 1.0), kResultOk);
    EXPECT_EQ(peer.count(ids::kEqPhaseRequest), 0u);  // no host application to make the message
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    EXPECT_EQ(peer.count(ids::kEqPhaseRequest), 1u);
    controller->terminate();
    controller->release();
}

TEST_F(LoneController, LoudnessResetOnlyWhileLoudnessIsOn) {
    connect();
    ASSERT_EQ(controller->getParamNormalized(kLoudnessEnable), 0.0);
    EXPECT_FALSE(controller->sendLoudnessReset(true));
    EXPECT_EQ(peer.count(ids::kLoudnessReset), 0u);
    EXPECT_TRUE(controller->sendLoudnessReset(false));  // unmarked: always sent
    ASSERT_EQ(controller->setParamNormalized(kLoudnessEnable, 1.0), kResultOk);
    EXPECT_TRUE(controller->sendLoudnessReset(true));
    EXPECT_EQ(peer.count(ids::kLoudnessReset), 2u);
    EXPECT_TRUE(controller->withTelemetry([](const auto& t) { return t.loudness.resetPending; }));
}
