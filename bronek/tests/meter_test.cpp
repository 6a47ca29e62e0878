// Meter packets, the message link under them, and the meter link between a
// real processor and controller: a host that passes messages at once
// (directly or through proxies) and one that delivers them later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "bronek/messages/meter_endpoint.h"
#include "bronek/messages/message_link.h"
#include "bronek/messages/meter_wire.h"
#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "foundation/com_class.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/process_data.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::bronek060;
using vask::hosting::Connection;
using vask::hosting::HostApplication;

// ---------------------------------------------------------------- wire

meter::Packet validPacket() {
    meter::Packet p;
    p.requestId = 0x1122334455667788u;
    p.session = 7;
    p.blockCounter = 99;
    p.values = {0.5f, 1.25f, 3.0f, 1492.0f, 0.0625f};
    p.live = true;
    return p;
}

// Checks the 52-byte layout by sampling fields: magic "BMT1" at 0, live flag at 4, zero padding at
// 5 to 7, requestId little-endian at 8 to 15, session at 16, blockCounter at 24, and five floats
// from 32, so value index 2 sits at 32 + 2*4 = 40.
TEST(BronekMeterWire, LayoutAndRoundTrip) {
    meter::Wire::Bytes b{};
    ASSERT_TRUE(meter::Wire::encode(validPacket(), b));
    EXPECT_EQ(std::memcmp(b.data(), "BMT1", 4), 0);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5] | b[6] | b[7], 0);
    EXPECT_EQ(b[8], 0x88);
    EXPECT_EQ(b[15], 0x11);
    EXPECT_EQ(b[16], 7);
    EXPECT_EQ(b[24], 99);
    float third;
    std::memcpy(&third, b.data() + 40, 4);
    EXPECT_EQ(third, 3.0f);
    meter::Packet back;
    ASSERT_TRUE(meter::Wire::decode(b, back));
    EXPECT_EQ(back, validPacket());
    // Negative zero is not refused the way negative values are, and its sign bit must survive the
    // round trip.
    meter::Packet negativeZero = validPacket();
    negativeZero.values[1] = -0.0f;
    ASSERT_TRUE(meter::Wire::encode(negativeZero, b));
    ASSERT_TRUE(meter::Wire::decode(b, back));
    EXPECT_TRUE(std::signbit(back.values[1]));
}

// Each refused packet must make encode fail, and each corrupted byte buffer must make decode fail
// without touching its output.
TEST(BronekMeterWire, Refusals) {
    struct Change { const char* what; void (*apply)(meter::Packet&); };
    const Change packets[] = {
        {"request 0", [](meter::Packet& p) { p.requestId = 0; }},
        {"session 0", [](meter::Packet& p) { p.session = 0; }},
        {"nan", [](meter::Packet& p) { p.values[0] = std::numeric_limits<float>::quiet_NaN(); }},
        {"inf", [](meter::Packet& p) { p.values[3] = std::numeric_limits<float>::infinity(); }},
        {"negative", [](meter::Packet& p) { p.values[4] = -1e-30f; }},
    };
    // The buffer is prefilled with 0xEE so the test can see that a refused encode left at least
    // the first byte unwritten.
    for (const auto& c : packets) {
        meter::Packet p = validPacket();
        c.apply(p);
        meter::Wire::Bytes b;
        b.fill(0xEE);
        EXPECT_FALSE(meter::Wire::encode(p, b)) << c.what;
        EXPECT_EQ(b[0], 0xEE) << c.what;
    }
    meter::Wire::Bytes good;
    ASSERT_TRUE(meter::Wire::encode(validPacket(), good));
    struct Bytes { const char* what; std::size_t offset; std::uint8_t value; };
    // Each entry names one field to break in an otherwise good encoding: magic, the live byte set
    // to 2, a padding byte, the session, or the first value.
    const Bytes bytes[] = {{"magic", 0, 'X'}, {"live 2", 4, 2}, {"pad 5", 5, 1}, {"pad 7", 7, 0x80},
                           {"session 0", 16, 0}, {"nan value", 35, 0x7F}};
    for (const auto& c : bytes) {
        meter::Wire::Bytes bad = good;
        bad[c.offset] = c.value;
        // Writing a single zero at 16 would leave the rest of the 8-byte session non-zero, so the
        // whole field is cleared to reach session 0.
        if (c.offset == 16) std::memset(bad.data() + 16, 0, 8);
        // Bytes 32 to 35 hold value 0, so these three writes plus the 0x7F at 35 turn it into a
        // NaN bit pattern.
        if (c.offset == 35) { bad[32] = 0x01; bad[33] = 0x00; bad[34] = 0xC0; }  // 0x7FC00001: NaN
        meter::Packet p = validPacket();
        // A sentinel blockCounter of 5 shows whether a failed decode wrote into the packet.
        p.blockCounter = 5;
        EXPECT_FALSE(meter::Wire::decode(bad, p)) << c.what;
        EXPECT_EQ(p.blockCounter, 5u) << c.what;
    }
    // Only the exact 52-byte length is accepted: one byte more (53) and one byte less (51) are
    // both refused.
    std::uint8_t longer[53] = {};
    std::memcpy(longer, good.data(), 52);
    meter::Packet p;
    EXPECT_FALSE(meter::Wire::decode(std::span<const std::uint8_t>(longer, 53), p));
    EXPECT_FALSE(meter::Wire::decode(std::span<const std::uint8_t>(longer, 51), p));
}

// ---------------------------------------------------------------- link

VASK_COM_CLASS_BEGIN
// A bare object to act as owner or as a context without IHostApplication.
class Plain final : public FUnknown {
public:
    // Answers no interface at all, so MessageLink::initialize finds no IHostApplication when this
    // is passed as the context.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    // Only counts references and never deletes itself, so tests can read refs after it reaches
    // zero and must free heap instances by hand.
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--refs); }
    int refs = 1;
};

// A host whose createInstance runs a script (e.g. drops the owner's last reference).
class ScriptedHost : public IHostApplication {
public:
    IPtr<HostApplication> inner = HostApplication::create();
    std::function<void()> onCreate;
    tresult PLUGIN_API getName(String128 name) override { return inner->getName(name); }
    // Runs the script before forwarding, which lets a test change reference counts in the middle
    // of MessageLink::message.
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override {
        if (onCreate) onCreate();
        return inner->createInstance(cid, iid, obj);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IHostApplication::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = this;
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--refs); }
    int refs = 1;
};
VASK_COM_CLASS_END

TEST(BronekMessageLink, SendNeedsAPeerAndMessageNeedsAHost) {
    Plain owner, noHost;
    vask::proposals::MessageLink link;
    auto message = vask::hosting::Message::create();
    // Without a successful initialize there is no peer, so send reports kNotInitialized.
    EXPECT_EQ(link.send(&owner, message.get()), kNotInitialized);
    // The context lacks IHostApplication, so initialize fails and leaves the link with no host and
    // no way to create messages.
    EXPECT_FALSE(link.initialize(&owner, &noHost));
    EXPECT_EQ(link.host(), nullptr);
    EXPECT_EQ(link.message(&owner, "x"), nullptr);
    auto host = HostApplication::create();
    ASSERT_TRUE(link.initialize(&owner, static_cast<IHostApplication*>(host.get())));
    IMessage* m = link.message(&owner, "x");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->getMessageID(), "x");
    // The message comes back owned by the caller, who releases it.
    m->release();
    link.detach();
    EXPECT_EQ(link.host(), nullptr);
    EXPECT_EQ(link.send(&owner, message.get()), kNotInitialized);
    // After detach the owner is back at one reference, so the link holds none of its own once
    // detached.
    EXPECT_EQ(owner.refs, 1);
}

// Guards against the owner being destroyed while MessageLink::message is still using it.
TEST(BronekMessageLink, OwnerReleasedInsideCreateInstanceSurvivesTheCall) {
    ScriptedHost host;
    auto* owner = new Plain();
    vask::proposals::MessageLink link;
    ASSERT_TRUE(link.initialize(owner, &host));
    int refsDuringCall = 0;
    host.onCreate = [&] {
        // refs was 2 here because the link took an extra reference around createInstance, so this
        // release drops it to 1, not 0.
        owner->release();  // the host drops what it thinks is the last reference
        refsDuringCall = owner->refs;
    };
    IMessage* m = link.message(owner, "id");
    EXPECT_EQ(refsDuringCall, 1);  // the lease kept it alive
    ASSERT_NE(m, nullptr);
    m->release();
    // Once message returns, the link's extra reference is gone as well, leaving 0; Plain does not
    // free itself, hence the explicit delete.
    EXPECT_EQ(owner->refs, 0);
    link.detach();
    delete owner;
}

TEST(BronekMeterEndpoint, SendAfterAResetCreatesNothing) {
    Plain owner;
    auto host = HostApplication::create();
    meter::Endpoint e;
    ASSERT_TRUE(e.link.initialize(&owner, static_cast<IHostApplication*>(host.get())));
    meter::Packet p = validPacket();
    // The session is captured before the reset, so it is stale by the time send uses it.
    const std::uint64_t session = e.meterSession;
    e.resetExchange();
    // The stale session is refused before any message is created, which the host's zero count
    // confirms.
    EXPECT_FALSE(e.send(&owner, meter::kRequestId, p, session));
    EXPECT_EQ(host->messagesCreated(), 0);
    e.poisoned = true;
    EXPECT_FALSE(e.send(&owner, meter::kRequestId, p, e.meterSession));
    e.resetExchange();  // a poisoned endpoint stays poisoned
    EXPECT_TRUE(e.poisoned);
    meter::Endpoint wrapping;
    // At the largest session value, resetExchange poisons the endpoint rather than moving the
    // session on, and the value stays at its maximum.
    wrapping.meterSession = ~std::uint64_t{0};
    wrapping.resetExchange();
    EXPECT_TRUE(wrapping.poisoned);
    EXPECT_EQ(wrapping.meterSession, ~std::uint64_t{0});
}

// ---------------------------------------------------------------- meter link

VASK_COM_CLASS_BEGIN
class ClockedController : public lab::Controller {
public:
    std::uint64_t now = 1000;
    // Returns a settable clock so tests can move time forward by exact amounts instead of
    // sleeping.
    std::uint64_t meterTimeMs() override { return now; }
};
VASK_COM_CLASS_END

struct Pair {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    IPtr<ClockedController> controller = owned(new ClockedController());
    std::unique_ptr<Connection> connection;
    vask::hosting::ProcessBuffers buffers{{2}, {2}, 256};
    vask::hosting::ProcessDataBuilder block{buffers, nullptr};
    MeterValues values{};
    std::uint64_t counter = 0;

    explicit Pair(Connection::Mode mode) {
        FUnknown* context = static_cast<IHostApplication*>(host.get());
        EXPECT_EQ(processor->initialize(context), kResultOk);
        EXPECT_EQ(controller->initialize(context), kResultOk);
        connect(mode);
        // Realtime 32-bit processing with 256-sample blocks at 48000 Hz, matching the 256-frame
        // buffers above.
        ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
        EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(processor->setActive(true), kResultOk);
        EXPECT_EQ(processor->setProcessing(true), kResultOk);
    }
    void connect(Connection::Mode mode) {
        tresult r = kResultFalse;
        connection = Connection::connect(static_cast<IComponent*>(processor.get()),
                                         static_cast<IEditController*>(controller.get()), mode, &r);
        EXPECT_EQ(r, kResultOk);
    }
    void processBlock() {
        // Samples alternate between -0.5 and 0.5, so the peak magnitude on both input channels is
        // 0.5.
        for (int i = 0; i < 256; ++i) buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = (i % 2 ? 0.5f : -0.5f);
        EXPECT_EQ(processor->process(block.build(256)), kResultOk);
        // Advances the builder so the next process call is a new block.
        block.nextBlock();
    }
    // Returns true only when the controller holds a reply; it copies the meter values and the
    // processor's block counter into the pair's fields.
    bool poll() { return controller->pollMeters(values, counter); }
    MeterStatus status() { return controller->meterStatus(); }
};

class MeterLinkSync : public ::testing::TestWithParam<Connection::Mode> {};

TEST_P(MeterLinkSync, LiveOnceAudioHasBeenProcessed) {
    Pair p(GetParam());
    // Before any block has been processed, poll returns false and the status is Unavailable.
    EXPECT_FALSE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Unavailable);
    p.processBlock();
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    // One processed block gives a counter of 1.
    EXPECT_EQ(p.counter, 1u);
    EXPECT_FLOAT_EQ(p.values[0], 0.5f);  // input peak
    EXPECT_FLOAT_EQ(p.values[1], 0.5f);  // output peak (defaults pass audio unchanged)
}

TEST_P(MeterLinkSync, HeldAfter500msWithoutNewBlocks) {
    Pair p(GetParam());
    p.processBlock();
    ASSERT_TRUE(p.poll());
    // 400 ms without a new block still counts as Live; by 600 ms the status has turned to Held, so
    // the cutoff lies between them.
    p.controller->now += 400;
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    p.controller->now += 200;  // 600 ms since the counter changed
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Held);
    p.processBlock();
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    // A new block moves the counter to 2 and the status back to Live.
    EXPECT_EQ(p.counter, 2u);
}

TEST_P(MeterLinkSync, ReconnectWithTheSameCounterShowsHeld) {
    Pair p(GetParam());
    p.processBlock();
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    p.connection.reset();  // disconnects both sides
    // Dropping the connection makes the controller Unavailable at once, and poll fails until the
    // pair is reconnected.
    EXPECT_EQ(p.status(), MeterStatus::Unavailable);
    EXPECT_FALSE(p.poll());
    p.connect(GetParam());
    ASSERT_TRUE(p.poll());
    // After reconnecting with no new audio, the counter equals the one seen before, so the meters
    // show Held rather than Live.
    EXPECT_EQ(p.status(), MeterStatus::Held);
    p.processBlock();
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
}

// The immediate-delivery tests run once over a direct link and once through proxies; queued
// delivery has its own tests below.
INSTANTIATE_TEST_SUITE_P(Hosts, MeterLinkSync, ::testing::Values(Connection::Mode::Direct, Connection::Mode::Proxy));

TEST(BronekMeterLink, QueuedHostAnswersAtTheNextPoll) {
    Pair p(Connection::Mode::Queued);
    p.processBlock();
    // With queued delivery the first poll can only send the request, so it reports nothing and the
    // status stays Unavailable.
    EXPECT_FALSE(p.poll());  // sent, not answered yet
    EXPECT_EQ(p.status(), MeterStatus::Unavailable);
    EXPECT_EQ(p.connection->deliverPending(), 2u);  // the request, then the reply
    // The reply is already waiting on the controller, so this poll takes it without another round
    // trip.
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    EXPECT_EQ(p.counter, 1u);
}

TEST(BronekMeterLink, UnansweredRequestExpiresAndItsLateReplyIsRefused) {
    Pair p(Connection::Mode::Queued);
    p.processBlock();
    EXPECT_FALSE(p.poll());  // request 1
    p.controller->now += 100;
    // At 100 ms the request is still inside its wait window, so no second request is queued.
    EXPECT_FALSE(p.poll());  // still outstanding: nothing new sent
    EXPECT_EQ(p.connection->pending(), 1u);
    const std::uint64_t oldSession = p.controller->endpoint().meterSession;
    p.controller->now += 150;  // 250 ms: abandoned, request 2 goes out
    EXPECT_FALSE(p.poll());
    EXPECT_EQ(p.connection->pending(), 2u);
    // Abandoning the request retires the session by moving it forward by one.
    EXPECT_EQ(p.controller->endpoint().meterSession, oldSession + 1);
    EXPECT_EQ(p.status(), MeterStatus::Unavailable);
    // Both requests reach the processor; only the reply to the second is taken.
    EXPECT_EQ(p.connection->deliverPending(), 4u);
    ASSERT_TRUE(p.poll());
    EXPECT_EQ(p.status(), MeterStatus::Live);
    // A reply in the retired session, delivered by hand, is refused.
    meter::Packet late;
    late.requestId = 1;
    late.session = oldSession;
    late.blockCounter = 1;
    late.live = true;
    meter::Wire::Bytes b;
    ASSERT_TRUE(meter::Wire::encode(late, b));
    auto message = vask::hosting::Message::create();
    message->setMessageID(meter::kReplyId);
    // The payload length matches the 52-byte wire size, so only the stale session can cause the
    // refusal.
    message->attributes().setBinary(meter::kPayloadKey, b.data(), 52);
    EXPECT_EQ(p.controller->notify(message.get()), kResultFalse);
    message->setMessageID(meter::kRequestId);
    // The same payload sent under the request id is refused by the controller as well.
    EXPECT_EQ(p.controller->notify(message.get()), kResultFalse);
}

TEST(BronekMeterLink, ConnectionRules) {
    Pair p(Connection::Mode::Direct);
    IConnectionPoint* controllerPoint = static_cast<IConnectionPoint*>(p.controller.get());
    IConnectionPoint* processorPoint = static_cast<IConnectionPoint*>(p.processor.get());
    // A bound connection point rejects a second connect, a disconnect naming a peer it is not
    // bound to, and a null peer, each with kInvalidArgument.
    EXPECT_EQ(controllerPoint->connect(processorPoint), kInvalidArgument);  // already bound
    auto other = owned(new lab::Processor());
    EXPECT_EQ(controllerPoint->disconnect(static_cast<IConnectionPoint*>(other.get())), kInvalidArgument);
    EXPECT_EQ(processorPoint->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(processorPoint->disconnect(nullptr), kInvalidArgument);

    IPtr<ClockedController> fresh = owned(new ClockedController());
    MeterValues v{};
    std::uint64_t c = 0;
    EXPECT_FALSE(fresh->pollMeters(v, c));
    EXPECT_EQ(fresh->meterStatus(), MeterStatus::Unavailable);
    // Neither side was initialized, so connecting fails with kNotInitialized even where the target
    // is already bound, meaning that check is reported first.
    EXPECT_EQ(static_cast<IConnectionPoint*>(fresh.get())->connect(processorPoint), kNotInitialized);
    EXPECT_EQ(static_cast<IConnectionPoint*>(other.get())->connect(controllerPoint), kNotInitialized);
}

// Disconnecting and reconnecting each advance the processor's session by exactly one.
TEST(BronekMeterLink, ProcessorSessionMovesWithEveryConnectionChange) {
    Pair p(Connection::Mode::Direct);
    const std::uint64_t s = p.processor->meterSession();
    p.connection.reset();
    EXPECT_EQ(p.processor->meterSession(), s + 1);
    p.connect(Connection::Mode::Direct);
    EXPECT_EQ(p.processor->meterSession(), s + 2);
}

}  // namespace
