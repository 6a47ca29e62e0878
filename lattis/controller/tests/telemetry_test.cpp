// The editor's displays through a host: scope, history, sync-wave and
// kick-wave requests answered by the processor inside the request's
// delivery and decoded by the controller; the block meter of the private
// runtime; replies that arrive late, twice, for another request or from a
// processor that changed while answering are dropped.
#include "lattis/controller/tests/linked_instance.h"

#include "lattis/messages/catalogue.h"
#include "lattis/messages/telemetry_packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_test::LinkedInstance;
using vask::hosting::Connection;
namespace telemetry = lattis_legacy_telemetry;

namespace {

// Rewrites the telemetry attribute of a message in place.
bool rewrite(IMessage* message, const std::function<void(telemetry::Packet&)>& change) {
    telemetry::Packet p;
    if (!telemetry::read(message, p)) return false;
    change(p);
    return telemetry::write(message, p);
}

bool isTelemetry(IMessage* message) {
    const char* id = message->getMessageID();
    for (const char* r : telemetry::replyIds)
        if (id && std::strcmp(id, r) == 0) return true;
    for (const char* r : telemetry::requestIds)
        if (id && std::strcmp(id, r) == 0) return true;
    return false;
}

void playBlocks(LinkedInstance& li, int blocks, const std::vector<LinkedInstance::Note>& notes = {}) {
    for (int b = 0; b < blocks; ++b) {
        li.block(512, b == 0 ? notes : std::vector<LinkedInstance::Note>{});
        ASSERT_EQ(li.lastResult, kResultOk);
        ASSERT_EQ(li.lastAllocations, 0u);
    }
}

}  // namespace

TEST(Telemetry, InactiveProcessorAnswersWithTheRouteOnly) {
    LinkedInstance li;
    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    scope.count = 9;
    float rate = -1.0f;
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_EQ(scope.count, 9u);
    EXPECT_EQ(rate, -1.0f);
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid);
    EXPECT_FALSE(route.active);
    EXPECT_FALSE(route.live);
    EXPECT_NE(route.processorSession, 0u);
    EXPECT_FALSE(d.observePrivateBlockMeter().valid);
}

// The displays as each host drives the instance.
class TelemetryHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(TelemetryHosts);

TEST_P(TelemetryHosts, LiveDisplaysReachTheEditor) {
    LinkedInstance li(Connection::Mode::Direct, GetParam());
    vask::lattiseditor::Delegate& d = li.editor();
    li.start();
    playBlocks(li, 24);

    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    ASSERT_TRUE(d.poll(scope, rate));
    EXPECT_GT(scope.count, 0u);
    EXPECT_EQ(rate, 48000.0f);
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid && route.active && route.live);
    EXPECT_EQ(route.runtimeMode, 0u);
    EXPECT_NE(route.processorGeneration, 0u);

    vask::foundation::ScopeSnapshot history{};
    ASSERT_TRUE(d.pollHistory(history, rate, 1000));
    EXPECT_GT(history.count, 0u);
    const std::size_t created = li.host().messagesCreated();
    EXPECT_FALSE(d.pollHistory(history, rate, 750));
    EXPECT_EQ(li.host().messagesCreated(), created);  // nothing was sent

    vask::lattiswave::Snapshot wave{};
    ASSERT_TRUE(d.pollSync(wave));
    EXPECT_GT(wave.sampleCount, 0u);

    // The kick wave: the newest record of the current epoch, again from
    // the cache when nothing new was published.
    vask::lattiskick::Snapshot kick{}, again{};
    ASSERT_TRUE(d.pollKick(kick));
    EXPECT_GT(kick.publishSequence, 0u);
    ASSERT_TRUE(d.pollKick(again));
    EXPECT_EQ(again, kick);
    playBlocks(li, 8);
    ASSERT_TRUE(d.pollKick(again));
    EXPECT_GT(again.publishSequence, kick.publishSequence);
}

TEST(Telemetry, PrivateRuntimeAnswersWithTheBlockMeter) {
    LinkedInstance li;
    lattis_private::Settings bands;
    bands.mode = lattis_private::kSyncBands;
    ASSERT_TRUE(li.processor().usePrivateSettings(bands));
    li.start();
    playBlocks(li, 4);

    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(d.poll(scope, rate));
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid && route.active && !route.live);
    EXPECT_EQ(route.runtimeMode, 1u);
    const auto meter = d.observePrivateBlockMeter();
    ASSERT_TRUE(meter.valid);
    EXPECT_EQ(meter.channels, 2);
    EXPECT_EQ(meter.blockSize, 512);
    EXPECT_EQ(meter.sampleRate, 48000.0f);
    EXPECT_GE(meter.totalSamples, 512u);
    EXPECT_TRUE(meter.inputMeasured);
    EXPECT_FLOAT_EQ(meter.inputPeaks[0], 0.5f);
    // A sync poll leaves the meter of the same route visible.
    vask::lattiswave::Snapshot wave{};
    EXPECT_FALSE(d.pollSync(wave));
    EXPECT_TRUE(d.observePrivateBlockMeter().valid);
    // Stopped processing: no meter in the answer any more.
    li.processor().setProcessing(false);
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_FALSE(d.observePrivateBlockMeter().valid);
}

TEST(Telemetry, RepliesAfterTheRequestReturnedAreDropped) {
    LinkedInstance li(Connection::Mode::Queued);
    li.start();
    playBlocks(li, 8);
    Connection* connection = li.instance()->connection();
    ASSERT_NE(connection, nullptr);
    connection->deliverPending();  // whatever the set-up left behind

    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(li.editor().poll(scope, rate));  // the request waits in the host
    EXPECT_EQ(connection->deliverPending(), 2u);   // request, then the processor's reply
    EXPECT_EQ(connection->count(Connection::Direction::ProcessorToController, telemetry::replyIds[0]), 1u);
    EXPECT_EQ(scope.count, 0u);
    EXPECT_FALSE(li.editor().observePrivateTelemetryRoute().valid);
}

TEST(Telemetry, ForeignDuplicateAndMalformedRepliesAreRefused) {
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    playBlocks(li, 8);
    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;

    // Another request number.
    li.toController().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { ++p.requestId; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_FALSE(d.observePrivateTelemetryRoute().valid);

    // The reply delivered twice inside one request: the first is taken,
    // the second (and the host's own delivery after them) refused.
    std::vector<tresult> results;
    li.toController().hook = [&](IMessage* m) {
        if (!isTelemetry(m)) return true;
        results.push_back(li.controller().notify(m));
        results.push_back(li.controller().notify(m));
        return true;
    };
    EXPECT_FALSE(d.poll(scope, rate));  // the host reports the refused delivery
    li.toController().hook = nullptr;
    EXPECT_EQ(results, (std::vector<tresult>{kResultOk, kResultFalse}));

    // A reply whose flags contradict it.
    li.toController().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.flags &= ~telemetry::kLive; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    // A request the processor must refuse: flags set, or a payload.
    li.toController().hook = nullptr;
    li.toProcessor().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.flags = 1; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    li.toProcessor().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.payload = {1, 2, 3}; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    li.toProcessor().hook = nullptr;
    EXPECT_TRUE(d.poll(scope, rate));
}

TEST(Telemetry, AProcessorThatChangesWhileAnsweringReportsFailure) {
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    playBlocks(li, 8);
    // The host deactivates the processor while the reply is on its way.
    li.toController().hook = [&](IMessage* m) {
        if (isTelemetry(m)) {
            li.processor().setProcessing(false);
            li.processor().setActive(false);
        }
        return true;
    };
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(li.editor().poll(scope, rate));
    EXPECT_FALSE(li.editor().observePrivateTelemetryRoute().valid);
}
