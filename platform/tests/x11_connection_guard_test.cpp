// The process-wide handler that keeps a lost X server from ending the
// process: a guarded display's loss goes to its own exit handler, every
// other display's still reaches the handler that was there before (the
// host's), the dead display stays usable from other threads, and the
// handler goes when the last display is released unless something was
// installed over it. Each test ends its own private Xvfb.
// Skipped when Xvfb is missing.
#include "platform/x11_connection_guard.h"

#include "testsupport/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <X11/Xlib.h>

namespace vask::platform {
namespace {

// A host's own process-wide handler: records and returns.
std::set<Display*> seenByHost;
int hostHandler(Display* d) {
    seenByHost.insert(d);
    return 0;
}

// Per display: what the display's own exit handler saw (non-exiting).
std::set<Display*> lost;
void exitHandler(Display* d, void*) { lost.insert(d); }

class X11ConnectionGuard : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!server.start("320x200x24", error)) GTEST_SKIP() << "Xvfb is not available: " << error;
        seenByHost.clear();
        lost.clear();
        original = XSetIOErrorHandler(hostHandler);
    }
    void TearDown() override {
        if (original) XSetIOErrorHandler(original);
    }

    Display* open() {
        Display* d = XOpenDisplay(server.display().c_str());
        if (d) XSetIOErrorExitHandler(d, exitHandler, nullptr);
        return d;
    }
    // Ends the server and makes each display notice.
    void endServer(std::initializer_list<Display*> displays) {
        server.stop();
        for (Display* d : displays) XSync(d, False);
    }
    static XIOErrorHandler currentHandler() {
        XIOErrorHandler h = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(h);
        return h;
    }

    vask::testing::PrivateDisplay server;
    XIOErrorHandler original = nullptr;
};

TEST_F(X11ConnectionGuard, AGuardedLossReachesOnlyItsDisplaysHandlerAndOthersStillReachTheHosts) {
    Display* guarded = open();
    Display* hosts = open();
    ASSERT_TRUE(guarded && hosts);
    guardAgainstConnectionLoss(guarded);
    EXPECT_NE(currentHandler(), hostHandler);

    endServer({guarded, hosts});
    EXPECT_EQ(lost, (std::set<Display*>{guarded, hosts}));
    EXPECT_EQ(seenByHost, std::set<Display*>{hosts}) << "the guarded display reached the host's handler, "
                                                       "or the host's own display no longer did";

    releaseConnectionLossGuard(guarded);
    EXPECT_EQ(currentHandler(), hostHandler) << "the last release leaves the host's handler in place again";
    XCloseDisplay(guarded);
    XCloseDisplay(hosts);
}

// Xlib keeps the display's lock for the thread that met the error; the
// guard gives it back, so another thread (a framework closing its display
// at shutdown) can still call on the dead display. A wait for ever fails.
TEST_F(X11ConnectionGuard, ALostDisplayStaysUsableFromAnotherThread) {
    Display* guarded = open();
    ASSERT_TRUE(guarded);
    guardAgainstConnectionLoss(guarded);
    XLockDisplay(guarded);  // as a framework holds it around its event reads
    endServer({guarded});
    XUnlockDisplay(guarded);
    EXPECT_EQ(lost, std::set<Display*>{guarded});

    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    std::thread([guarded, done] {
        XLockDisplay(guarded);
        XSync(guarded, False);
        XUnlockDisplay(guarded);
        releaseConnectionLossGuard(guarded);
        XCloseDisplay(guarded);
        done->set_value();
    }).detach();  // left waiting when the lock was kept: the test fails, the process ends it
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "another thread waits for ever on the display the error's thread kept locked";
}

// A handler installed over the guard's that passes displays on to it.
XIOErrorHandler belowLater = nullptr;
int laterHandler(Display* d) { return belowLater ? belowLater(d) : 0; }

TEST_F(X11ConnectionGuard, AHandlerInstalledOverItKeepsItsChainAfterTheLastRelease) {
    Display* guarded = open();
    Display* hosts = open();
    ASSERT_TRUE(guarded && hosts);
    guardAgainstConnectionLoss(guarded);
    belowLater = XSetIOErrorHandler(laterHandler);
    releaseConnectionLossGuard(guarded);
    EXPECT_EQ(currentHandler(), laterHandler) << "the release took out a handler installed after the guard";

    // The chain still ends at the host's handler.
    endServer({hosts});
    EXPECT_EQ(seenByHost, std::set<Display*>{hosts});

    // The later handler goes again: guarding and releasing once more takes
    // the guard's out too (it was not installed a second time).
    XSetIOErrorHandler(belowLater);
    guardAgainstConnectionLoss(hosts);
    releaseConnectionLossGuard(hosts);
    EXPECT_EQ(currentHandler(), hostHandler);
    XCloseDisplay(guarded);
    XCloseDisplay(hosts);
}

}  // namespace
}  // namespace vask::platform
