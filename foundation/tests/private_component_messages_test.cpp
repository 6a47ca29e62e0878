// The private link: session numbers, the owner-thread rule, and a link
// that changes while a call into the host or the peer is under way.
#include "foundation/private_component_messages.h"

#include "hosting/com.h"
#include "hosting/host_application.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::foundation::PrivateComponentMessages;
using vask::hosting::IPtr;
using vask::hosting::owned;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A peer whose notify runs a script.
class Peer : public IConnectionPoint {
public:
    // `owned` adopts the new object's reference, so the returned IPtr is its sole owner; later
    // tests check `refs_` against 1 on this basis.
    static IPtr<Peer> create() { return owned(new Peer()); }
    virtual ~Peer() = default;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        ++notified;
        // The script may re-enter the link under test, so tests can change the link during a send.
        return onNotify ? onNotify(message) : kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    std::function<tresult(IMessage*)> onNotify;
    int notified = 0;
    // Public so tests can check whether the link still holds the peer.
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

struct LinkFixture : ::testing::Test {
    void SetUp() override {
        host = vask::hosting::HostApplication::create();
        peer = Peer::create();
        // The host must be attached before connecting, because message creation goes through it
        // and a hostless link gets session 0.
        link.attachHost(static_cast<IHostApplication*>(host.get()));
    }
    IPtr<vask::hosting::HostApplication> host;
    IPtr<Peer> peer;
    PrivateComponentMessages link;
};

}  // namespace

TEST_F(LinkFixture, SessionsAreUniqueAndRising) {
    PrivateComponentMessages second, third;
    second.attachHost(static_cast<IHostApplication*>(host.get()));
    third.attachHost(static_cast<IHostApplication*>(host.get()));
    ASSERT_EQ(link.connect(peer), kResultOk);
    ASSERT_EQ(second.connect(peer), kResultOk);
    ASSERT_EQ(third.connect(peer), kResultOk);
    // Sessions start above 0, because 0 means "not connected".
    EXPECT_GT(link.connectionSession(), 0u);
    EXPECT_GT(second.connectionSession(), link.connectionSession());
    EXPECT_GT(third.connectionSession(), second.connectionSession());

    // A reconnect takes a new session, never the old one.
    const std::uint64_t first = link.connectionSession();
    ASSERT_EQ(link.disconnect(peer), kResultOk);
    EXPECT_EQ(link.connectionSession(), 0u);
    ASSERT_EQ(link.connect(peer), kResultOk);
    // The counter is shared by all links, so the reconnect lands above `third`'s session.
    EXPECT_GT(link.connectionSession(), third.connectionSession());
    EXPECT_NE(link.connectionSession(), first);
}

TEST_F(LinkFixture, NothingIsSentOutsideAConnection) {
    EXPECT_EQ(link.message("x"), nullptr);
    // Outside a connection, send is refused with kNotInitialized before the message is looked at.
    EXPECT_EQ(link.send(nullptr), kNotInitialized);
    ASSERT_EQ(link.connect(peer), kResultOk);
    EXPECT_EQ(link.message(nullptr), nullptr);
    IMessage* message = link.message("VASK.test");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->getMessageID(), "VASK.test");
    EXPECT_EQ(link.send(message), kResultOk);
    EXPECT_EQ(peer->notified, 1);
    ASSERT_EQ(link.disconnect(peer), kResultOk);
    // The message is still alive after disconnect, but the link refuses to deliver it.
    EXPECT_EQ(link.send(message), kNotInitialized);
    message->release();

    // Without a host application no message can be made.
    PrivateComponentMessages hostless;
    // connect succeeds without a host, yet no session is assigned.
    ASSERT_EQ(hostless.connect(peer), kResultOk);
    EXPECT_EQ(hostless.connectionSession(), 0u);
    EXPECT_EQ(hostless.message("x"), nullptr);
}

TEST_F(LinkFixture, ConnectAndDisconnectRefusals) {
    EXPECT_EQ(link.connect(nullptr), kInvalidArgument);
    ASSERT_EQ(link.connect(peer), kResultOk);
    auto other = Peer::create();
    EXPECT_EQ(link.connect(other), kInvalidArgument);  // already connected
    EXPECT_EQ(link.disconnect(other), kInvalidArgument);
    EXPECT_EQ(link.disconnect(nullptr), kInvalidArgument);
    EXPECT_NE(link.connectionSession(), 0u);  // kept
    link.close();
    EXPECT_EQ(link.connectionSession(), 0u);
    // After close, connect keeps failing even with the original peer.
    EXPECT_EQ(link.connect(peer), kInvalidArgument);  // never reopens
    // A count of 1 means only the test's IPtr still holds the peer.
    EXPECT_EQ(peer->refs_.value(), 1u);               // the link let go of it
}

TEST_F(LinkFixture, PeerDisconnectingInsideNotifyFailsTheSend) {
    ASSERT_EQ(link.connect(peer), kResultOk);
    peer->onNotify = [&](IMessage*) {
        link.disconnect(peer);
        return kResultOk;
    };
    IMessage* message = link.message("VASK.test");
    ASSERT_NE(message, nullptr);
    // The peer's notify returned kResultOk, but the link changed during the call, so send reports
    // kResultFalse.
    EXPECT_EQ(link.send(message), kResultFalse);
    message->release();

    // A reply sent back from inside the peer's notify is delivered.
    ASSERT_EQ(link.connect(peer), kResultOk);
    int nested = 0;
    peer->onNotify = [&](IMessage*) -> tresult {
        // The outer notify sends a reply through the same link, which calls notify again with
        // `nested` at 1. The reply returns kResultOk, so `nested` ends at 2 and the outer send
        // succeeds.
        if (nested++ == 0) {
            IMessage* reply = link.message("VASK.reply");
            const tresult r = link.send(reply);
            reply->release();
            return r;
        }
        return kResultOk;
    };
    message = link.message("VASK.test");
    EXPECT_EQ(link.send(message), kResultOk);
    EXPECT_EQ(nested, 2);
    message->release();
}

TEST_F(LinkFixture, OtherThreadsAreRefused) {
    ASSERT_EQ(link.connect(peer), kResultOk);
    // These start at non-default values, so reading 0 and null afterwards proves the thread
    // overwrote them.
    std::uint64_t session = 1;
    IMessage* message = reinterpret_cast<IMessage*>(1);
    tresult sendResult = kResultOk, connectResult = kResultOk, disconnectResult = kResultOk;
    // This is made on the owner thread, so the thread's send is refused only because of which
    // thread calls it.
    IMessage* own = link.message("VASK.test");
    std::thread([&] {
        session = link.connectionSession();
        message = link.message("VASK.test");
        sendResult = link.send(own);
        disconnectResult = link.disconnect(peer);
        connectResult = link.connect(peer);
    }).join();
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(sendResult, kNotInitialized);
    EXPECT_EQ(disconnectResult, kInvalidArgument);
    EXPECT_EQ(connectResult, kInvalidArgument);
    EXPECT_EQ(peer->notified, 0);
    // The refused calls from the other thread left the owner's connection as it was.
    EXPECT_NE(link.connectionSession(), 0u);  // unchanged for its owner
    own->release();
}

TEST_F(LinkFixture, FailedMessageCreationGivesNull) {
    ASSERT_EQ(link.connect(peer), kResultOk);
    // Makes exactly the next message creation fail; the one after it succeeds.
    host->failNextCreates(1);
    EXPECT_EQ(link.message("VASK.test"), nullptr);
    IMessage* message = link.message("VASK.test");
    EXPECT_NE(message, nullptr);
    message->release();
}

TEST_F(LinkFixture, ExhaustedSessionCounterClosesTheLink) {
    // `nextSession` is shared by every link, so it is saved here and restored at the end so later
    // tests keep getting valid sessions.
    const std::uint64_t saved = PrivateComponentMessages::nextSession.load();
    // With the counter at its maximum, no new session can be issued, so connect fails and closes
    // the link for good.
    PrivateComponentMessages::nextSession.store(~std::uint64_t{0});
    EXPECT_EQ(link.connect(peer), kResultFalse);
    EXPECT_TRUE(link.closed());
    // The failed connect kept no reference to the peer.
    EXPECT_EQ(peer->refs_.value(), 1u);
    PrivateComponentMessages::nextSession.store(saved);
}
