/*
 * Tests how the host's Connection joins two connection points in three modes and what each mode
 * does with messages. PeerRig initializes a probe processor and controller with one host and
 * terminates them in reverse order. The parameterized ping-pong test runs once for each mode. The
 * Recorder tests show that a proxy refuses messages after disconnect, that a queue can be dropped
 * while its log is kept, and that objects without IConnectionPoint are reported.
 */
#include <gtest/gtest.h>

#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/probe/probe_plugin.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
using Direction = Connection::Direction;

struct PeerRig {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<probe::Processor> processor = probe::Processor::create();
    IPtr<probe::Controller> controller = probe::Controller::create();
    PeerRig() {
        processor->initialize(static_cast<IHostApplication*>(host.get()));
        controller->initialize(static_cast<IHostApplication*>(host.get()));
    }
    // The controller is terminated before the processor, the reverse of the order they were
    // initialized in.
    ~PeerRig() {
        controller->terminate();
        processor->terminate();
    }
};

class ConnectionModes : public ::testing::TestWithParam<Connection::Mode> {};

// Direct and proxied connections answer inside the send; a queued one only
// when the host delivers, after the sender's notify returned.
TEST_P(ConnectionModes, PingPong) {
    PeerRig rig;
    auto connection = Connection::connect(static_cast<IComponent*>(rig.processor.get()),
                                          static_cast<IEditController*>(rig.controller.get()), GetParam());
    ASSERT_NE(connection, nullptr);
    // The controller sends 41 and the processor answers with 42, as the later check of lastPong
    // shows.
    EXPECT_EQ(rig.controller->ping(41), kResultOk);
    if (GetParam() == Connection::Mode::Queued) {
        EXPECT_FALSE(rig.controller->lastPong().has_value());
        EXPECT_EQ(connection->pending(), 1u);
        // Delivering the ping makes the processor send a pong, which is queued and delivered in
        // the same call, so the count is 2.
        EXPECT_EQ(connection->deliverPending(), 2u);  // the ping, then the pong it caused
    }
    EXPECT_EQ(rig.controller->lastPong(), 42);
    // Per-message counts are checked only in the modes that route messages through the connection.
    if (GetParam() != Connection::Mode::Direct) {
        EXPECT_EQ(connection->count(Direction::ControllerToProcessor, "probe.ping"), 1u);
        EXPECT_EQ(connection->count(Direction::ProcessorToController, "probe.pong"), 1u);
    }
    connection->disconnect();
    // After disconnect the controller has no peer, so its send fails.
    EXPECT_NE(rig.controller->ping(1), kResultOk);  // no peer any more
}

INSTANTIATE_TEST_SUITE_P(Hosting, ConnectionModes,
                         ::testing::Values(Connection::Mode::Direct, Connection::Mode::Proxy,
                                           Connection::Mode::Queued));

namespace {
// A connection point that keeps whatever the host gives it.
struct Recorder : IConnectionPoint {
    // The IPtr keeps the host's proxy alive after disconnect, which the refusal check below relies
    // on.
    IPtr<IConnectionPoint> peer;
    int notified = 0;
    RefCount refs_;
    virtual ~Recorder() = default;
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        peer = other;
        return kResultOk;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override {
        ++notified;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
};
}  // namespace

// A plug-in that kept the host's proxy past disconnect reaches nobody.
TEST(Connection, ProxyRefusesAfterDisconnectAndQueueCanBeDropped) {
    auto a = owned(new Recorder());
    auto b = owned(new Recorder());
    auto message = Message::create();
    message->setMessageID("m");
    auto connection = Connection::connect(a.get(), b.get(), Connection::Mode::Proxy);
    ASSERT_NE(connection, nullptr);
    // In proxy mode a is given a host object rather than b itself.
    ASSERT_NE(a->peer.get(), static_cast<IConnectionPoint*>(b.get()));
    EXPECT_EQ(a->peer->notify(message.get()), kResultOk);
    EXPECT_EQ(b->notified, 1);
    connection->disconnect();
    // The proxy now answers kResultFalse, and b's count stays at 1.
    EXPECT_EQ(a->peer->notify(message.get()), kResultFalse);
    EXPECT_EQ(b->notified, 1);

    auto queued = Connection::connect(a.get(), b.get(), Connection::Mode::Queued);
    ASSERT_NE(queued, nullptr);
    a->peer->notify(message.get());
    EXPECT_EQ(queued->pending(), 1u);
    // Dropping the queue discards the message without delivering it, but the log still records
    // that it was sent.
    queued->dropPending();
    EXPECT_EQ(queued->deliverPending(), 0u);
    EXPECT_EQ(b->notified, 1);
    EXPECT_EQ(queued->log().size(), 1u);
}

TEST(Connection, ObjectsWithoutConnectionPointsAreReported) {
    auto host = HostApplication::create();
    tresult result = kResultOk;
    EXPECT_EQ(Connection::connect(static_cast<IHostApplication*>(host.get()),
                                  static_cast<IHostApplication*>(host.get()), Connection::Mode::Direct, &result),
              nullptr);
    // The host application is not a connection point, so connect returns null and writes
    // kNoInterface to the optional result.
    EXPECT_EQ(result, kNoInterface);
}
