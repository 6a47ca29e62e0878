// The private link between the LATTIS processor and controller connected
// through a host: the connection challenge binds both sides to one
// session, also when the host delivers the reply after the request
// returned; messages from another thread, for another session or an
// earlier challenge, with another ID, size or version are refused and
// change nothing.
#include "lattis/controller/controller.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/challenge.h"
#include "lattis/processor/processor.h"

#include "foundation/byte_io.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattismodule::Controller;
using lattismodule::Processor;
using vask::hosting::Connection;
using vask::hosting::IPtr;
using vask::hosting::owned;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a challenge record of five 64-bit words at byte offsets 0, 8, 16, 24 and 32, in the order
// version, a, b, session, count; the default size of 40 holds exactly those five. A shorter buffer
// drops the words that don't fit and a longer one keeps zero padding. For example, size 39 writes
// only words 0 to 3 (word 4 would need bytes 32..39) and leaves the last 7 bytes zero, while size
// 41 writes all five and adds one trailing zero byte.
Bytes record(std::uint64_t version, std::uint64_t a, std::uint64_t b, std::uint64_t session, std::uint64_t count,
             std::size_t size = 40) {
    Bytes bytes(size, 0);
    const std::uint64_t words[5] = {version, a, b, session, count};
    // The bound 8 * i + 8 <= size keeps every store inside the buffer; this is what makes the
    // 39-byte cases build at all.
    for (std::size_t i = 0; i < 5 && 8 * i + 8 <= size; ++i) vask::core::storeU64(bytes.data() + 8 * i, words[i]);
    return bytes;
}

// A null id leaves the message without an ID and a null key adds no attribute. The
// malformed-request cases use this to build "no ID" and "no attribute" messages.
IPtr<vask::hosting::Message> makeMessage(const char* id, const char* key, const Bytes& bytes) {
    auto m = vask::hosting::Message::create();
    if (id) m->setMessageID(id);
    if (key) m->attributes().setBinary(key, bytes.data(), static_cast<uint32>(bytes.size()));
    return m;
}

// Processor and controller, initialized, connected through a host.
struct Pair {
    // Both sides get the same host application before they are connected. The constructor uses
    // EXPECT, so a failed step is recorded but construction still finishes.
    explicit Pair(Connection::Mode mode) : host(vask::hosting::HostApplication::create()) {
        processor = owned(new Processor());
        controller = owned(new Controller());
        EXPECT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        EXPECT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        connection = Connection::connect(static_cast<IComponent*>(processor.get()),
                                         static_cast<IEditController*>(controller.get()), mode);
        EXPECT_TRUE(connection);
    }
    // Drops the connection before terminating either side, so both are disconnected first; the
    // controller is terminated before the processor.
    ~Pair() {
        connection.reset();
        controller->terminate();
        processor->terminate();
    }
    // Members are destroyed in reverse order, so the host outlives the processor and controller
    // that were initialized with it.
    IPtr<vask::hosting::HostApplication> host;
    IPtr<Processor> processor;
    IPtr<Controller> controller;
    std::unique_ptr<Connection> connection;
};

// Runs only with the Direct and Proxy modes (see the instantiation below), where the reply arrives
// during the request's send. The Queued mode is tested on its own, because there the challenge
// does not confirm at once.
class ChallengeThroughAHost : public ::testing::TestWithParam<Connection::Mode> {};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Stands in for the processor: answers every message with `reply`, sent
// to the controller from inside its own notify, or with holdReplies kept
// for the test to deliver later (as a host that delivers later would).
class ScriptedProcessor : public IConnectionPoint {
public:
    static IPtr<ScriptedProcessor> create() { return owned(new ScriptedProcessor()); }
    virtual ~ScriptedProcessor() = default;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    // Only a message that reads as a challenge request is taken; anything else returns
    // kResultFalse and leaves lastRequest unchanged. The request is recorded even when no reply is
    // configured. When replies are held, notify returns kResultOk with nothing delivered, so the
    // controller sees its challenge still pending. Otherwise the controller's own result for the
    // reply comes back as this call's result.
    tresult PLUGIN_API notify(IMessage* message) override {
        lattis_challenge::Packet request;
        if (!lattis_challenge::read(message, lattis_challenge::requestId, request)) return kResultFalse;
        lastRequest = request;
        // Without a reply function or a controller to send to, the request is accepted but not
        // answered.
        if (!reply || !controller) return kResultOk;
        auto answer = reply(request);
        if (holdReplies) {
            held.push_back(answer);
            return kResultOk;
        }
        return controller->notify(answer);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    IConnectionPoint* controller = nullptr;
    std::function<IPtr<vask::hosting::Message>(const lattis_challenge::Packet&)> reply;
    bool holdReplies = false;
    // Replies kept in order of the requests, so held[0] answers the first challenge and held[1]
    // the second.
    std::vector<IPtr<vask::hosting::Message>> held;
    // Value-initialized, so a test can tell whether any request has arrived.
    lattis_challenge::Packet lastRequest{};
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

}  // namespace

// With an immediate reply, beginPrivateChallenge returns already confirmed. The processor's record
// mirrors the controller: its tokenA is the controller's session, its tokenB is the controller's
// token, and its session becomes the controller's processorSession.
TEST_P(ChallengeThroughAHost, BindsBothSidesToOneSession) {
    Pair pair(GetParam());
    Controller& c = *pair.controller;
    EXPECT_TRUE(c.connected());
    EXPECT_FALSE(c.challengeConfirmed());
    ASSERT_TRUE(c.beginPrivateChallenge());
    EXPECT_TRUE(c.challengeConfirmed());

    // These are references, so the checks after the second challenge read the updated values.
    const auto& mine = c.challengeState();
    const auto& theirs = pair.processor->challengeRecord();
    EXPECT_EQ(mine.token, 1u);
    EXPECT_EQ(mine.pending, 0u);
    EXPECT_NE(mine.session, 0u);
    EXPECT_NE(mine.processorSession, 0u);
    EXPECT_NE(mine.processorSession, mine.session);  // each side has its own session
    EXPECT_EQ(theirs.tokenA, mine.session);
    EXPECT_EQ(theirs.tokenB, 1u);
    EXPECT_EQ(theirs.session, mine.processorSession);
    EXPECT_EQ(mine.lastProcessorRevision, pair.processor->privateSettingsRevision());

    // A second challenge replaces the correlation on both sides.
    ASSERT_TRUE(pair.processor->usePrivateSettings(lattis_private::Settings{}));
    ASSERT_TRUE(c.beginPrivateChallenge());
    EXPECT_EQ(mine.token, 2u);
    EXPECT_EQ(theirs.tokenB, 2u);
    EXPECT_EQ(mine.lastProcessorRevision, 1u);

    // Only the Proxy connection counts messages: two challenges mean two requests and two replies.
    if (GetParam() == Connection::Mode::Proxy) {
        EXPECT_EQ(pair.connection->count(Connection::Direction::ControllerToProcessor, lattis_challenge::requestId), 2u);
        EXPECT_EQ(pair.connection->count(Connection::Direction::ProcessorToController, lattis_challenge::replyId), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ChallengeThroughAHost,
                         ::testing::Values(Connection::Mode::Direct, Connection::Mode::Proxy),
                         [](const auto& p) { return p.param == Connection::Mode::Direct ? "Direct" : "Proxy"; });

// A host that delivers messages later: the request waits in the host, the
// challenge stays pending, and the reply confirms it when it arrives.
TEST(PrivateLink, AReplyDeliveredLaterConfirmsTheChallenge) {
    // In Queued mode the request goes to the host, so beginPrivateChallenge succeeds with one
    // challenge pending and not yet confirmed.
    Pair pair(Connection::Mode::Queued);
    Controller& c = *pair.controller;
    ASSERT_TRUE(c.beginPrivateChallenge());  // delivered to the host
    EXPECT_EQ(c.challengeState().pending, 1u);
    EXPECT_FALSE(c.challengeConfirmed());
    // Each deliverHeld here hands over one message. The first delivers the request, whose reply is
    // then held in turn; the processor already records tokenB 1 while the controller still waits.
    EXPECT_EQ(pair.connection->deliverHeld(), 1u);  // the request; the processor's reply waits
    EXPECT_EQ(pair.processor->challengeRecord().tokenB, 1u);
    EXPECT_FALSE(c.challengeConfirmed());
    EXPECT_EQ(pair.connection->deliverHeld(), 1u);  // the reply
    EXPECT_TRUE(c.challengeConfirmed());
    EXPECT_EQ(c.challengeState().token, 1u);
    EXPECT_EQ(c.challengeState().pending, 0u);
    EXPECT_EQ(c.challengeState().processorSession, pair.processor->challengeRecord().session);
}

// Two challenges before the host delivers: the first one's reply answers a
// challenge no longer awaited and is refused; the second one's counts.
TEST(PrivateLink, ALateReplyToAnEarlierChallengeIsRefused) {
    // Both requests are queued before either is delivered, so two challenges are pending.
    Pair pair(Connection::Mode::Queued);
    Controller& c = *pair.controller;
    ASSERT_TRUE(c.beginPrivateChallenge());
    ASSERT_TRUE(c.beginPrivateChallenge());
    EXPECT_EQ(c.challengeState().pending, 2u);
    // deliverPending also delivers the replies made while the requests were being delivered, 4 in
    // all. The reply to token 1 arrives while token 2 is awaited and is refused, so the final
    // token is 2.
    EXPECT_EQ(pair.connection->deliverPending(), 4u);  // both requests, both replies
    EXPECT_TRUE(c.challengeConfirmed());
    EXPECT_EQ(c.challengeState().token, 2u);  // the reply to token 1 did not end the wait
    EXPECT_EQ(pair.processor->challengeRecord().tokenB, 2u);
}

// A reply held across a reconnection belongs to the earlier session: refused,
// also after a challenge of the new session began.
TEST(PrivateLink, ALateReplyForAnEarlierSessionIsRefused) {
    // The fake answers by echoing tokens A and B, with processor session 77 and a fourth word of
    // 3, and holds the answer instead of sending it.
    auto host = vask::hosting::HostApplication::create();
    auto controller = owned(new Controller());
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    auto fake = ScriptedProcessor::create();
    fake->controller = static_cast<IConnectionPoint*>(controller.get());
    fake->holdReplies = true;
    fake->reply = [](const lattis_challenge::Packet& r) {
        return makeMessage(lattis_challenge::replyId, lattis_challenge::attr, record(2, r.tokenA, r.tokenB, 77, 3));
    };
    ASSERT_EQ(controller->connect(fake), kResultOk);
    ASSERT_TRUE(controller->beginPrivateChallenge());
    ASSERT_EQ(fake->held.size(), 1u);
    // Disconnecting and reconnecting gives the controller a new session. The held reply still
    // carries the old session as tokenA and is refused, which leaves processorSession at 0.
    ASSERT_EQ(controller->disconnect(fake), kResultOk);
    ASSERT_EQ(controller->connect(fake), kResultOk);
    EXPECT_EQ(controller->notify(fake->held[0]), kResultFalse);
    EXPECT_FALSE(controller->challengeConfirmed());
    EXPECT_EQ(controller->challengeState().processorSession, 0u);

    // The token counter goes on from 1 to 2 across the reconnection. The old reply stays refused
    // while the new one is awaited, and only held[1] confirms the challenge.
    ASSERT_TRUE(controller->beginPrivateChallenge());
    ASSERT_EQ(fake->held.size(), 2u);
    EXPECT_EQ(controller->notify(fake->held[0]), kResultFalse);
    EXPECT_FALSE(controller->challengeConfirmed());
    EXPECT_EQ(controller->notify(fake->held[1]), kResultOk);
    EXPECT_TRUE(controller->challengeConfirmed());
    EXPECT_EQ(controller->challengeState().token, 2u);
    // Once held[1] has been accepted, nothing is pending, so the same reply sent again is refused.
    EXPECT_EQ(controller->notify(fake->held[1]), kResultFalse);  // no challenge awaits it any more

    controller->disconnect(fake);
    controller->terminate();
}

// The request carries tokenB 9, so if it were accepted it would change the processor's record;
// comparing against `before` shows it was not.
TEST(PrivateLink, OtherThreadsAndOldSessionsAreIgnored) {
    Pair pair(Connection::Mode::Direct);
    Controller& c = *pair.controller;
    Processor& p = *pair.processor;
    ASSERT_TRUE(c.beginPrivateChallenge());
    const auto before = p.challengeRecord();
    const auto state = c.challengeState();

    // A valid request and a valid-looking reply, delivered from another thread.
    auto request = makeMessage(lattis_challenge::requestId, lattis_challenge::attr, record(2, state.session, 9, 0, 0));
    auto reply = makeMessage(lattis_challenge::replyId, lattis_challenge::attr,
                             record(2, state.session, state.token, state.processorSession, 0));
    tresult fromThreadP = kResultOk, fromThreadC = kResultOk;
    const auto sentBefore = pair.host->messagesCreated();
    // Both notify calls run on one other thread. join() finishes before the results are checked,
    // so the captured values are read only after the thread wrote them.
    std::thread([&] {
        fromThreadP = p.notify(request);
        fromThreadC = c.notify(reply);
    }).join();
    EXPECT_EQ(fromThreadP, kResultFalse);
    EXPECT_EQ(fromThreadC, kResultFalse);
    EXPECT_EQ(pair.host->messagesCreated(), sentBefore);  // no reply was even made
    EXPECT_EQ(p.challengeRecord().tokenB, before.tokenB);
    EXPECT_EQ(c.challengeState().token, state.token);

    // A reconnect gives new sessions; the old correlation no longer counts
    // and a request built for the old session is answered only for the new.
    const std::uint64_t oldSession = state.session;
    // A disconnect ends both the connection and the confirmation, and no challenge can begin until
    // the sides are connected again.
    pair.connection->disconnect();
    EXPECT_FALSE(c.connected());
    EXPECT_FALSE(c.challengeConfirmed());
    EXPECT_FALSE(c.beginPrivateChallenge());
    pair.connection = Connection::connect(static_cast<IComponent*>(pair.processor.get()),
                                          static_cast<IEditController*>(pair.controller.get()),
                                          Connection::Mode::Direct);
    ASSERT_TRUE(pair.connection);
    EXPECT_FALSE(c.challengeConfirmed());
    ASSERT_TRUE(c.beginPrivateChallenge());
    // The new session is numbered above the old one, and the processor's tokenA follows it.
    EXPECT_GT(c.challengeState().session, oldSession);
    EXPECT_EQ(p.challengeRecord().tokenA, c.challengeState().session);
}

TEST(PrivateLink, TheProcessorRefusesMalformedRequestsAndChangesNothing) {
    // Proxy mode logs every message sent, so an unchanged log length shows that no reply went out.
    Pair pair(Connection::Mode::Proxy);
    ASSERT_TRUE(pair.controller->beginPrivateChallenge());
    const auto before = pair.processor->challengeRecord();
    const std::uint64_t s = pair.controller->challengeState().session;
    struct Case {
        const char* what;
        const char* id;
        const char* key;
        Bytes bytes;
    };
    // Each case differs from the valid request record(2, s, 5, 0, 0) in one respect. Together they
    // show what a request must have: exactly 40 bytes, version 2, nonzero tokens A and B, zero
    // session and count words, and the challenge request ID with its attribute key.
    const Case cases[] = {
        {"39 bytes", lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 5, 0, 0, 39)},
        {"41 bytes", lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 5, 0, 0, 41)},
        {"version 1", lattis_challenge::requestId, lattis_challenge::attr, record(1, s, 5, 0, 0)},
        {"token A 0", lattis_challenge::requestId, lattis_challenge::attr, record(2, 0, 5, 0, 0)},
        {"token B 0", lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 0, 0, 0)},
        {"session set", lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 5, 7, 0)},
        {"count set", lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 5, 0, 7)},
        {"other attribute key", lattis_challenge::requestId, "snapshot", record(2, s, 5, 0, 0)},
        {"no attribute", lattis_challenge::requestId, nullptr, {}},
        {"earlier request ID", "VASK.LATTIS.PrivateChallenge.request.v1", lattis_challenge::attr, record(2, s, 5, 0, 0)},
        {"a reply's ID", lattis_challenge::replyId, lattis_challenge::attr, record(2, s, 5, 0, 0)},
        {"another reply's ID", lattis_active_depth::replyId, lattis_challenge::attr, record(2, s, 5, 0, 0)},
        {"a request of an exchange not built in", lattis_snapshot::requestId, lattis_snapshot::attribute,
         Bytes(120, 0)},
        {"no ID", nullptr, lattis_challenge::attr, record(2, s, 5, 0, 0)},
    };
    const std::size_t logged = pair.connection->log().size();
    for (const auto& c : cases) {
        auto m = makeMessage(c.id, c.key, c.bytes);
        EXPECT_EQ(pair.processor->notify(m), kResultFalse) << c.what;
        EXPECT_EQ(pair.connection->log().size(), logged) << c.what << ": a reply was sent";
        EXPECT_EQ(pair.processor->challengeRecord().tokenB, before.tokenB) << c.what;
    }
    // A null message is refused as well.
    EXPECT_EQ(pair.processor->notify(nullptr), kResultFalse);
    // A well-formed request is answered; the controller, which asked for
    // nothing, refuses the reply, and that is the processor's result.
    auto good = makeMessage(lattis_challenge::requestId, lattis_challenge::attr, record(2, s, 5, 0, 0));
    // The processor answers this well-formed request and records tokenB 5, making 2 replies with
    // the one from the earlier challenge. The controller has no challenge pending and refuses the
    // reply, and that refusal is what the processor's notify returns.
    EXPECT_EQ(pair.processor->notify(good), kResultFalse);
    EXPECT_EQ(pair.connection->count(Connection::Direction::ProcessorToController, lattis_challenge::replyId), 2u);
    EXPECT_EQ(pair.processor->challengeRecord().tokenB, 5u);
    EXPECT_TRUE(pair.controller->challengeConfirmed());  // its own correlation stands
}

TEST(PrivateLink, TheControllerRefusesMalformedRepliesAndChangesNothing) {
    auto host = vask::hosting::HostApplication::create();
    auto controller = owned(new Controller());
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    auto fake = ScriptedProcessor::create();
    fake->controller = static_cast<IConnectionPoint*>(controller.get());
    ASSERT_EQ(controller->connect(fake), kResultOk);

    using Packet = lattis_challenge::Packet;
    using Reply = std::function<IPtr<vask::hosting::Message>(const Packet&)>;
    // Builds a reply function that sends the given ID and key with bytes made from the request;
    // each case changes only one of the three.
    const auto answer = [](const char* id, const char* key, auto bytesOf) -> Reply {
        return [=](const Packet& r) { return makeMessage(id, key, bytesOf(r)); };
    };
    // A valid reply: it echoes tokens A and B, with processor session 77 and revision 3 in the
    // last word.
    const auto good = [](const Packet& r, std::size_t size = 40) { return record(2, r.tokenA, r.tokenB, 77, 3, size); };
    struct Case {
        const char* what;
        Reply reply;
    };
    // Each case changes one thing from `good`: a token, the processor session, the version, the
    // size, the message ID or the attribute key.
    const Case cases[] = {
        {"token B of another challenge",
         answer(lattis_challenge::replyId, lattis_challenge::attr,
                [](const Packet& r) { return record(2, r.tokenA, r.tokenB + 1, 77, 3); })},
        {"another session",
         answer(lattis_challenge::replyId, lattis_challenge::attr,
                [](const Packet& r) { return record(2, r.tokenA + 1, r.tokenB, 77, 3); })},
        {"processor session 0",
         answer(lattis_challenge::replyId, lattis_challenge::attr,
                [](const Packet& r) { return record(2, r.tokenA, r.tokenB, 0, 3); })},
        {"version 1",
         answer(lattis_challenge::replyId, lattis_challenge::attr,
                [](const Packet& r) { return record(1, r.tokenA, r.tokenB, 77, 3); })},
        {"39 bytes", answer(lattis_challenge::replyId, lattis_challenge::attr, [=](const Packet& r) { return good(r, 39); })},
        {"41 bytes", answer(lattis_challenge::replyId, lattis_challenge::attr, [=](const Packet& r) { return good(r, 41); })},
        {"the request's ID", answer(lattis_challenge::requestId, lattis_challenge::attr, good)},
        {"another reply's ID", answer(lattis_submit::replyId, lattis_challenge::attr, good)},
        {"other attribute key", answer(lattis_challenge::replyId, "submission", good)},
    };
    for (const auto& c : cases) {
        fake->reply = c.reply;
        // The fake answers synchronously, so a refused reply makes beginPrivateChallenge fail.
        // Token, processor session and revision then all stay 0, because they are set only from an
        // accepted reply.
        EXPECT_FALSE(controller->beginPrivateChallenge()) << c.what;
        const auto& state = controller->challengeState();
        EXPECT_EQ(state.pending, 0u) << c.what;
        EXPECT_EQ(state.processorSession, 0u) << c.what;
        EXPECT_EQ(state.token, 0u) << c.what;
        EXPECT_EQ(state.lastProcessorRevision, 0u) << c.what;
        EXPECT_FALSE(controller->challengeConfirmed()) << c.what;
    }
    fake->reply = answer(lattis_challenge::replyId, lattis_challenge::attr, good);
    ASSERT_TRUE(controller->beginPrivateChallenge());
    // 77 and 3 come from the reply's session word and its last word.
    EXPECT_EQ(controller->challengeState().processorSession, 77u);
    EXPECT_EQ(controller->challengeState().lastProcessorRevision, 3u);
    // The accepted token is the tokenB of the last request, which also equals the state's count.
    EXPECT_EQ(controller->challengeState().token, fake->lastRequest.tokenB);
    EXPECT_EQ(fake->lastRequest.tokenB, controller->challengeState().count);

    // A reply outside a challenge is refused and keeps the correlation.
    auto late = makeMessage(lattis_challenge::replyId, lattis_challenge::attr, good(fake->lastRequest));
    // A valid reply delivered when no challenge is pending is refused and keeps the correlation
    // already confirmed.
    EXPECT_EQ(controller->notify(late), kResultFalse);
    EXPECT_TRUE(controller->challengeConfirmed());

    controller->disconnect(fake);
    controller->terminate();
}

TEST(PrivateLink, ConnectionRefusals) {
    auto host = vask::hosting::HostApplication::create();
    auto processor = owned(new Processor());
    auto controller = owned(new Controller());

    // Before initialize there is no host application: nothing can be sent.
    auto peer = ScriptedProcessor::create();
    // Before initialize the connect call itself succeeds, but connected() stays false and no
    // message is created.
    ASSERT_EQ(controller->connect(peer), kResultOk);
    EXPECT_FALSE(controller->connected());
    EXPECT_FALSE(controller->beginPrivateChallenge());
    EXPECT_EQ(host->messagesCreated(), 0u);
    ASSERT_EQ(controller->disconnect(peer), kResultOk);

    ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    // Once initialized but not yet connected, a challenge still creates no message.
    EXPECT_FALSE(controller->beginPrivateChallenge());  // not connected
    EXPECT_EQ(host->messagesCreated(), 0u);

    IConnectionPoint* pPoint = static_cast<IConnectionPoint*>(processor.get());
    IConnectionPoint* cPoint = static_cast<IConnectionPoint*>(controller.get());
    // Connecting a side to itself or to null is refused as an invalid argument. So is connecting
    // again while connected, and so is disconnecting from a point that is not the peer.
    EXPECT_EQ(processor->connect(pPoint), kInvalidArgument);
    EXPECT_EQ(controller->connect(cPoint), kInvalidArgument);
    EXPECT_EQ(processor->connect(nullptr), kInvalidArgument);
    ASSERT_EQ(processor->connect(cPoint), kResultOk);
    ASSERT_EQ(controller->connect(pPoint), kResultOk);
    EXPECT_EQ(processor->connect(cPoint), kInvalidArgument);  // already connected
    EXPECT_EQ(controller->disconnect(peer), kInvalidArgument);  // not its peer
    ASSERT_TRUE(controller->beginPrivateChallenge());

    // A connection point queried as a sub-object shares the one count.
    void* obj = nullptr;
    // The IConnectionPoint returned by queryInterface is the same pointer as the static cast and
    // differs from the IEditController pointer. The reference count is still shared: an addRef
    // through the controller returns one more than the addRef just made through the point.
    ASSERT_EQ(controller->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<void*>(cPoint));
    EXPECT_NE(obj, static_cast<void*>(static_cast<IEditController*>(controller.get())));
    const uint32 viaPoint = cPoint->addRef();
    const uint32 viaController = controller->addRef();
    EXPECT_EQ(viaController, viaPoint + 1);  // one count for every interface
    // Three releases: two undo the explicit addRefs and the third undoes the reference that
    // queryInterface added.
    controller->release();
    controller->release();
    controller->release();

    EXPECT_EQ(processor->disconnect(cPoint), kResultOk);
    EXPECT_EQ(controller->disconnect(pPoint), kResultOk);
    ASSERT_EQ(controller->terminate(), kResultOk);
    // After terminate, connect returns kResultFalse rather than an invalid-argument result, on
    // either side.
    EXPECT_EQ(controller->connect(pPoint), kResultFalse);
    ASSERT_EQ(processor->terminate(), kResultOk);
    EXPECT_EQ(processor->connect(cPoint), kResultFalse);
}
