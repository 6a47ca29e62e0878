// The editor's rack strip through our host with the processor connected:
// adding, moving, switching, removing and selecting stages, what each sends
// to the processor and the host, the refusals, and parameter edits of the
// selected rack node.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tavro/controller/tests/connected_instance.h"
#include "tavro/processor/messages/message_ids.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::testing::ConnectedInstance;
using tavro::vst3::testing::HandlerCall;
namespace ids = tavro::vst3::message_ids;
namespace params = tavro::params;

namespace {

constexpr ParamID kDeHum = 960, kNoise = 976, kEq = 20, kGate = 816, kClip = 912;
constexpr ParamID kBandGain = 260;    // band 1 gain, an EQ parameter
constexpr ParamID kEqGainScale = 24;  // EQ, taken without a rebuild

struct Rig : ConnectedInstance {
    Rig() : ConnectedInstance(vask::hosting::Connection::Mode::Proxy) {}
    // Node ids in processing order as the strip lists them.
    std::vector<std::int32_t> strip() const {
        std::vector<tavro::ui::RackEntry> entries(40);
        const auto result = host().rackEntries(entries.data(), entries.size());
        std::vector<std::int32_t> ids;
        for (std::size_t i = 0; i < result.count && i < entries.size(); ++i) ids.push_back(entries[i].nodeId);
        return ids;
    }
    bool bypassed(std::int32_t node) const {
        const auto graph = controller().rackGraph();
        return graph && graph->find(node) && graph->find(node)->bypassed;
    }
    double nodeValue(std::int32_t node, ParamID id) const {
        return controller().rackGraph()->find(node)->values[static_cast<std::size_t>(params::indexOf(id))];
    }
    void disconnect() const { instance->connection()->disconnect(); }
};

std::int32_t addTimes(tavro::ui::Host& host, ParamID enableId, int times) {
    std::int32_t last = 0;
    for (int i = 0; i < times; ++i) last = host.addRackStage(enableId);
    return last;
}

// A structural edit from a known start: the result, the strip afterwards and
// the topologies sent.
TEST(RackEditing, StructuralEdits) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> setup;
        std::function<std::int64_t(tavro::ui::Host&)> edit;
        std::int64_t result;
        std::vector<std::int32_t> strip;
        std::size_t topologies;  // sent by the edit
    };
    // Out of the box the rack is the stages that are on: the EQ (3).
    const auto eqGateClip = [](Rig& r) {  // 3, 4, 11
        r.host().addRackStage(kGate);
        r.host().addRackStage(kClip);
    };
    const Case cases[] = {
        {"add a stage whose home node is absent", nullptr, [](auto& h) { return h.addRackStage(kGate); }, 4,
         {3, 4}, 1},
        {"add a second EQ: an extra node", nullptr, [](auto& h) { return h.addRackStage(kEq); }, 12, {3, 12}, 1},
        {"and a third", nullptr, [](auto& h) { return addTimes(h, kEq, 2); }, 13, {3, 12, 13}, 2},
        {"add by an id that is no stage switch", nullptr, [](auto& h) { return h.addRackStage(kBandGain); }, 0,
         {3}, 0},
        {"add to a full rack", [](Rig& r) { addTimes(r.host(), kEq, 31); },
         [](auto& h) { return h.addRackStage(kDeHum); }, 0, {}, 0},
        {"move to the end", eqGateClip, [](auto& h) { return h.moveRackStage(3, 0); }, 1, {4, 11, 3}, 1},
        {"move in front of another", eqGateClip, [](auto& h) { return h.moveRackStage(11, 4); }, 1, {3, 11, 4}, 1},
        {"move in front of itself", eqGateClip, [](auto& h) { return h.moveRackStage(4, 4); }, 1, {3, 4, 11}, 1},
        {"move a node not in the rack", eqGateClip, [](auto& h) { return h.moveRackStage(5, 0); }, 0, {3, 4, 11}, 0},
        {"move in front of a node not in the rack", eqGateClip, [](auto& h) { return h.moveRackStage(3, 99); }, 0,
         {3, 4, 11}, 0},
        {"remove", eqGateClip, [](auto& h) { return h.removeRackStage(11); }, 1, {3, 4}, 1},
        {"remove a node not in the rack", eqGateClip, [](auto& h) { return h.removeRackStage(12); }, 0, {3, 4, 11},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        ASSERT_TRUE(r.instance);
        if (c.setup) c.setup(r);
        const std::size_t before = r.sent(ids::kRackTopology);
        const std::vector<std::int32_t> stripBefore = r.strip();
        EXPECT_EQ(c.edit(r.host()), c.result);
        EXPECT_EQ(r.sent(ids::kRackTopology) - before, c.topologies);
        EXPECT_EQ(r.strip(), c.strip.empty() ? stripBefore : c.strip);
        EXPECT_TRUE(r.handler->protocolErrors().empty());
    }
}

TEST(RackEditing, ARackIsFullAtThirtyTwoNodesAndExtraIdsRunOut) {
    Rig r;
    EXPECT_EQ(addTimes(r.host(), kEq, 31), 42);  // 3 and 31 extra nodes: 32
    const std::size_t sent = r.sent(ids::kRackTopology);
    EXPECT_EQ(r.host().addRackStage(kGate), 0);
    EXPECT_EQ(r.sent(ids::kRackTopology), sent);

    auto graph = *r.controller().rackGraph();
    graph.nodes.resize(2);
    graph.nextNodeId = tavro::vst3::kMaxNextNodeId;  // 0xFFFFF was the last
    ASSERT_TRUE(r.controller().sendRackTopology(graph));
    EXPECT_EQ(r.host().addRackStage(kEq), 0);
    EXPECT_EQ(r.host().addRackStage(kGate), 4);  // a home node needs no new id
}

TEST(RackEditing, AReAddedHomeNodeStartsFromItsDefaults) {
    Rig r;
    ASSERT_EQ(r.instance->controller()->setParamNormalized(kEqGainScale, 0.25), kResultOk);
    ASSERT_EQ(r.host().addRackStage(kGate), 4);
    EXPECT_EQ(r.nodeValue(3, kEqGainScale), 0.25);  // the graph took the EQ as it was
    ASSERT_TRUE(r.host().removeRackStage(3));
    EXPECT_EQ(r.host().addRackStage(kEq), 3);
    EXPECT_EQ(r.nodeValue(3, kEqGainScale), params::defaultNormalized(kEqGainScale));
    EXPECT_EQ(r.strip(), (std::vector<std::int32_t>{4, 3}));
}

// Without a processor nothing goes out and the rack stays as it was.
TEST(RackEditing, EditsTheProcessorCannotTakeChangeNothing) {
    Rig r;
    r.host().addRackStage(kGate);
    const auto before = tavro::vst3::writeRackGraph(*r.controller().rackGraph());
    r.disconnect();
    EXPECT_EQ(r.host().addRackStage(kDeHum), 0);
    EXPECT_FALSE(r.host().moveRackStage(3, 0));
    EXPECT_FALSE(r.host().removeRackStage(4));
    EXPECT_FALSE(r.host().setRackStageActive(4, false));
    EXPECT_EQ(tavro::vst3::writeRackGraph(*r.controller().rackGraph()), before);
    tavro::ui::RackEntry entry{};
    entry.nodeId = -7;
    const auto listed = r.host().rackEntries(&entry, 1);
    EXPECT_FALSE(listed.ok);
    EXPECT_EQ(listed.count, 0u);
    EXPECT_EQ(entry.nodeId, -7);  // nothing written
}

TEST(RackEditing, TheStripWithoutARackGraph) {
    Rig r;
    ASSERT_FALSE(r.controller().rackGraph());
    EXPECT_EQ(r.strip(), (std::vector<std::int32_t>{3}));
    const auto counted = r.host().rackEntries(nullptr, 0);
    EXPECT_TRUE(counted.ok);
    EXPECT_EQ(counted.count, 1u);
    // "EQ Stage" on: in the rack even with a clear mask.
    {
        auto* fresh = new tavro::vst3::Controller();
        EXPECT_EQ(fresh->rackMask(), 0);
        EXPECT_TRUE(fresh->isStageInRack(kEq));
        EXPECT_FALSE(fresh->isStageInRack(kGate));
        EXPECT_FALSE(fresh->isStageInRack(kBandGain));
        fresh->release();
    }

    // Keeping a switched-off stage in the strip marks the project once.
    r.host().setStageInRack(kGate, true);
    r.host().setStageInRack(kGate, true);
    EXPECT_EQ(r.calls(HandlerCall::SetDirty), 1u);
    EXPECT_EQ(r.strip(), (std::vector<std::int32_t>{3, 4}));
    r.host().setStageInRack(kGate, false);
    EXPECT_EQ(r.calls(HandlerCall::SetDirty), 2u);
    EXPECT_EQ(r.strip(), (std::vector<std::int32_t>{3}));
    r.host().setStageInRack(kEq, false);  // the state had put the EQ in the mask

    // Switching a home stage off keeps it listed, through one host gesture.
    r.handler->clear();
    EXPECT_TRUE(r.host().setRackStageActive(3, false));
    EXPECT_EQ(r.strip(), (std::vector<std::int32_t>{3}));
    tavro::ui::RackEntry entries[1];
    r.host().rackEntries(entries, 1);
    EXPECT_EQ(entries[0].active, 0);
    EXPECT_EQ(entries[0].enableId, kEq);
    EXPECT_EQ(r.calls(HandlerCall::BeginEdit, kEq), 1u);
    EXPECT_EQ(r.handler->lastPerformed(kEq), 0.0);
    EXPECT_EQ(r.calls(HandlerCall::EndEdit, kEq), 1u);
    EXPECT_EQ(r.calls(HandlerCall::SetDirty), 1u);
    EXPECT_TRUE(r.host().setRackStageActive(3, false));  // already off: nothing more
    EXPECT_EQ(r.calls(HandlerCall::BeginEdit), 1u);
    EXPECT_FALSE(r.host().setRackStageActive(5, true));   // not in the strip
    EXPECT_FALSE(r.host().setRackStageActive(12, true));  // no home id
    EXPECT_FALSE(r.controller().rackGraph());             // nothing became a rack
}

TEST(RackEditing, SwitchingNodesInARack) {
    Rig r;
    ASSERT_EQ(r.host().addRackStage(kEq), 12);
    r.handler->clear();
    // An extra node: one node value to the processor, no host parameter.
    const std::size_t values = r.sent(ids::kRackParameter);
    EXPECT_TRUE(r.host().setRackStageActive(12, false));
    EXPECT_TRUE(r.bypassed(12));
    EXPECT_EQ(r.sent(ids::kRackParameter), values + 1);
    EXPECT_EQ(r.calls(HandlerCall::BeginEdit), 0u);
    // A home node: the host's gesture on the switch and the node value.
    EXPECT_TRUE(r.host().setRackStageActive(3, false));
    EXPECT_TRUE(r.bypassed(3));
    EXPECT_EQ(r.sent(ids::kRackParameter), values + 2);
    EXPECT_EQ(r.calls(HandlerCall::BeginEdit, kEq), 1u);
    EXPECT_EQ(r.handler->lastPerformed(kEq), 0.0);
    EXPECT_EQ(r.calls(HandlerCall::EndEdit, kEq), 1u);
    EXPECT_EQ(r.host().parameterValue(kEq), 0.0);
    EXPECT_FALSE(r.host().setRackStageActive(99, true));
    EXPECT_TRUE(r.handler->protocolErrors().empty());
}

TEST(RackEditing, Selection) {
    Rig r;
    // Without a rack graph any home node can be selected.
    EXPECT_TRUE(r.host().selectRackStage(5));
    EXPECT_FALSE(r.host().selectRackStage(12));
    EXPECT_EQ(r.controller().selectedRackNodeId(), 5);
    ASSERT_EQ(r.host().addRackStage(kEq), 12);
    EXPECT_EQ(r.controller().selectedRackNodeId(), 5);  // kept across a topology change
    EXPECT_FALSE(r.host().selectRackStage(5));          // not in the rack
    EXPECT_TRUE(r.host().selectRackStage(12));
    EXPECT_EQ(r.controller().selectedRackNodeId(), 12);
    // Removing the selected node clears the selection.
    EXPECT_TRUE(r.host().removeRackStage(12));
    EXPECT_EQ(r.controller().selectedRackNodeId(), 0);
    EXPECT_TRUE(r.host().selectRackStage(3));
    EXPECT_TRUE(r.host().selectRackStage(0));
    EXPECT_EQ(r.controller().selectedRackNodeId(), 0);
}

// Parameter edits go to the node the editor shows.
TEST(RackEditing, EditsOfTheSelectedNode) {
    Rig r;
    ASSERT_EQ(r.host().addRackStage(kEq), 12);
    ASSERT_TRUE(r.host().selectRackStage(12));
    r.handler->clear();
    const std::size_t values = r.sent(ids::kRackParameter);
    const double hostValue = r.host().parameterValue(kBandGain);

    // An extra node: its parameters are no host parameters.
    r.host().beginEdit(kBandGain);
    r.host().performEdit(kBandGain, 0.75);
    r.host().endEdit(kBandGain);
    for (HandlerCall kind : {HandlerCall::BeginEdit, HandlerCall::PerformEdit, HandlerCall::EndEdit})
        EXPECT_EQ(r.calls(kind), 0u);
    EXPECT_EQ(r.sent(ids::kRackParameter), values + 1);
    EXPECT_EQ(r.host().parameterValue(kBandGain), 0.75);
    EXPECT_EQ(r.nodeValue(12, kBandGain), 0.75);
    EXPECT_EQ(r.nodeValue(3, kBandGain), hostValue);
    EXPECT_EQ(r.instance->controller()->getParamNormalized(kBandGain), hostValue);

    // A home node: the host and the processor both hear of it.
    ASSERT_TRUE(r.host().selectRackStage(3));
    r.host().beginEdit(kBandGain);
    r.host().performEdit(kBandGain, 0.25);
    r.host().endEdit(kBandGain);
    EXPECT_EQ(r.handler->lastPerformed(kBandGain), 0.25);
    EXPECT_EQ(r.sent(ids::kRackParameter), values + 2);
    EXPECT_EQ(r.nodeValue(3, kBandGain), 0.25);
    EXPECT_EQ(r.instance->controller()->getParamNormalized(kBandGain), 0.25);

    // The processor cannot be told: the host parameter goes back.
    r.disconnect();
    r.host().beginEdit(kBandGain);
    r.host().performEdit(kBandGain, 0.5);
    r.host().endEdit(kBandGain);
    EXPECT_EQ(r.handler->lastPerformed(kBandGain), 0.25);
    EXPECT_EQ(r.calls(HandlerCall::PerformEdit, kBandGain), 3u);  // 0.25, 0.5, back to 0.25
    EXPECT_EQ(r.host().parameterValue(kBandGain), 0.25);
    EXPECT_TRUE(r.handler->protocolErrors().empty());
}

}  // namespace

namespace {

// What the host sees of stage parameters while the rack holds their home
// nodes, and host writes that need the processor first.
TEST(RackEditing, HostValuesFollowTheHomeNodes) {
    constexpr ParamID kEqPhase = 22, kLoudness = 928;
    Rig r;
    IEditController& edit = *r.instance->controller();
    ASSERT_EQ(r.host().addRackStage(kGate), 4);
    ASSERT_EQ(edit.setParamNormalized(kEqGainScale, 0.3), kResultOk);
    EXPECT_EQ(r.nodeValue(3, kEqGainScale), 0.3);
    // A latency option of a home node goes to the processor as a topology first.
    std::size_t topologies = r.sent(ids::kRackTopology);
    ASSERT_EQ(edit.setParamNormalized(kEqPhase, 1.0), kResultOk);
    EXPECT_EQ(r.sent(ids::kRackTopology), topologies + 1);
    EXPECT_EQ(r.nodeValue(3, kEqPhase), 1.0);
    EXPECT_EQ(edit.getParamNormalized(kEqPhase), 1.0);
    // A stage whose home node left the rack reads as off.
    ASSERT_TRUE(r.host().removeRackStage(3));
    EXPECT_EQ(edit.getParamNormalized(kEq), 0.0);
    EXPECT_EQ(edit.getParamNormalized(kEqGainScale), 0.3);
    EXPECT_EQ(edit.getParamNormalized(kGate), 1.0);

    // The loudness reset follows "Output Loudness Enable" switched off, from
    // the host or from the editor.
    const std::size_t resets = r.sent(ids::kLoudnessReset);
    ASSERT_EQ(edit.setParamNormalized(kLoudness, 1.0), kResultOk);
    ASSERT_EQ(edit.setParamNormalized(kLoudness, 0.0), kResultOk);
    ASSERT_EQ(edit.setParamNormalized(kLoudness, 0.0), kResultOk);  // unchanged: nothing
    EXPECT_EQ(r.sent(ids::kLoudnessReset), resets + 1);
    ASSERT_EQ(edit.setParamNormalized(kLoudness, 1.0), kResultOk);
    r.host().beginEdit(kLoudness);
    r.host().performEdit(kLoudness, 0.0);
    r.host().endEdit(kLoudness);
    EXPECT_EQ(r.sent(ids::kLoudnessReset), resets + 2);

    // Without a processor a rebuild cannot happen: refused, nothing stored.
    ASSERT_EQ(r.host().addRackStage(kEq), 3);
    r.disconnect();
    EXPECT_EQ(edit.setParamNormalized(kEqPhase, 1.0), kResultFalse);
    EXPECT_EQ(edit.getParamNormalized(kEqPhase), 0.0);
}

}  // namespace

namespace {

// Every entry carries the processor's report of a rack change waiting for
// the host: pending while the restarts are asked, stalled after them.
TEST(RackEditing, EntriesShowAWaitingRackChange) {
    Rig r;
    ASSERT_EQ(r.host().addRackStage(kGate), 4);
    const struct {
        bool pending, stalled;
        std::uint8_t shownPending, shownStalled;
    } cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {true, true, 0, 1}};
    for (const auto& c : cases) {
        r.controller().withTelemetry([&](tavro::vst3::ControllerTelemetry& t) {
            t.rack.latencyChangePending = c.pending;
            t.rack.stalled = c.stalled;
        });
        tavro::ui::RackEntry entries[2];
        ASSERT_EQ(r.host().rackEntries(entries, 2).count, 2u);
        for (const auto& e : entries) {
            EXPECT_EQ(e.pending, c.shownPending);
            EXPECT_EQ(e.stalled, c.shownStalled);
        }
    }
}

}  // namespace
