/*
 * Tests the host's Linux run loop, which plug-in editors use for timers and file-descriptor
 * handlers, and the plug frame that offers that loop and resizes views. advance moves a manual
 * clock and fires each timer once per interval passed. runFor uses the real clock and skips ticks
 * a slow timer has missed, and dispatch waits on the registered descriptors and calls their
 * handlers. Timer, Reader and View are minimal reference-counted test objects that record how they
 * were called.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "hosting/plug_frame.h"
#include "hosting/run_loop.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace vask::hosting;

namespace {
// Counts its callbacks and runs an optional action inside onTimer, so a test can call back into
// the loop from the callback; count() exposes the reference count so tests can see when the loop
// holds it.
struct Timer : Linux::ITimerHandler {
    int calls = 0;
    std::function<void()> action;
    RefCount refs_;
    virtual ~Timer() = default;
    void PLUGIN_API onTimer() override {
        ++calls;
        if (action) action();
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<Linux::ITimerHandler>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
    uint32 count() const { return refs_.value(); }
};

struct Reader : Linux::IEventHandler {
    int calls = 0;
    int lastFd = -1;
    RefCount refs_;
    virtual ~Reader() = default;
    // Reads the one byte so the pipe does not stay readable; lastFd becomes -2 if that read fails.
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        ++calls;
        lastFd = fd;
        char c;
        if (::read(fd, &c, 1) != 1) lastFd = -2;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<Linux::IEventHandler>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
};

// Stores whatever rect onSize applies and counts the calls, so a test can tell whether the frame
// resized it.
struct View : IPlugView {
    ViewRect size{0, 0, 100, 100};
    int onSizeCalls = 0;
    IPlugFrame* frame = nullptr;
    RefCount refs_;
    virtual ~View() = default;
    tresult PLUGIN_API isPlatformTypeSupported(FIDString) override { return kResultOk; }
    tresult PLUGIN_API attached(void*, FIDString) override { return kResultOk; }
    tresult PLUGIN_API removed() override { return kResultOk; }
    tresult PLUGIN_API onWheel(float) override { return kResultOk; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultOk; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultOk; }
    tresult PLUGIN_API getSize(ViewRect* r) override {
        *r = size;
        return kResultOk;
    }
    tresult PLUGIN_API onSize(ViewRect* r) override {
        ++onSizeCalls;
        size = *r;
        return kResultOk;
    }
    tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame* f) override {
        frame = f;
        return kResultOk;
    }
    tresult PLUGIN_API canResize() override { return kResultOk; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<IPlugView>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
};
}  // namespace

TEST(RunLoop, ManualClockFiresTimersPerInterval) {
    auto loop = RunLoop::create();
    auto fast = owned(new Timer());
    auto slow = owned(new Timer());
    ASSERT_EQ(loop->registerTimer(fast.get(), 16), kResultOk);
    ASSERT_EQ(loop->registerTimer(slow.get(), 33), kResultOk);
    EXPECT_EQ(loop->registerTimer(fast.get(), 0), kInvalidArgument);
    // In 100 ms the 16 ms timer is due at 16, 32, 48, 64, 80 and 96, which is 6 calls; the 33 ms
    // timer is due at 33, 66 and 99, which is 3.
    loop->advance(100);
    EXPECT_EQ(fast->calls, 6);
    EXPECT_EQ(slow->calls, 3);
    EXPECT_EQ(fast->count(), 2u);  // held by the loop
    EXPECT_EQ(loop->unregisterTimer(fast.get()), kResultOk);
    // Unregistering drops the loop's reference; a second unregister finds nothing and returns
    // kResultFalse.
    EXPECT_EQ(fast->count(), 1u);
    EXPECT_EQ(loop->unregisterTimer(fast.get()), kResultFalse);
    loop->advance(100);
    EXPECT_EQ(fast->calls, 6);
}

TEST(RunLoop, TimersMayUnregisterAndRegisterFromTheirCallback) {
    auto loop = RunLoop::create();
    auto once = owned(new Timer());
    auto later = owned(new Timer());
    once->action = [&] {
        loop->unregisterTimer(once.get());
        loop->registerTimer(later.get(), 10);
    };
    loop->registerTimer(once.get(), 5);
    loop->advance(24);  // once at 5, later at 15
    EXPECT_EQ(once->calls, 1);
    EXPECT_EQ(later->calls, 1);
    // Only later remains, because once removed itself inside its own callback.
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->clear();
    EXPECT_EQ(loop->timerCount(), 0u);
}

// A callback slower than its interval (an editor painting a heavy frame on
// a loaded machine) gets one call per pass, and runFor still returns on time.
TEST(RunLoop, RealClockSkipsTheTicksASlowTimerMissed) {
    auto loop = RunLoop::create();
    auto slow = owned(new Timer());
    // Each call sleeps 25 ms, longer than the 10 ms interval, so ticks are always missed.
    slow->action = [] { ::usleep(25000); };
    ASSERT_EQ(loop->registerTimer(slow.get(), 10), kResultOk);
    const auto start = std::chrono::steady_clock::now();
    loop->runFor(200);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Catching up every missed tick would never return (each catch-up
    // misses more); a loaded machine may stretch each callback's sleep a
    // lot, so the bound only tells returning from never returning.
    EXPECT_LT(took.count(), 20000);
    EXPECT_GE(slow->calls, 1);
    // At 25 ms per call, 200 ms hold about eight calls, and 9 leaves a margin of one.
    EXPECT_LE(slow->calls, 9);
}

TEST(RunLoop, DispatchesReadableDescriptors) {
    auto loop = RunLoop::create();
    auto reader = owned(new Reader());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(loop->registerEventHandler(reader.get(), fds[0]), kResultOk);
    // Nothing has been written yet, so a zero timeout returns with no handler run.
    EXPECT_EQ(loop->dispatch(0), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    // Once a byte is in the pipe, the read end is ready and its one handler runs with that
    // descriptor.
    EXPECT_EQ(loop->dispatch(100), 1);
    EXPECT_EQ(reader->lastFd, fds[0]);
    EXPECT_EQ(loop->unregisterEventHandler(reader.get()), kResultOk);
    EXPECT_EQ(loop->handlerCount(), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PlugFrame, OffersTheRunLoopAndResizesTheView) {
    auto frame = PlugFrame::create();
    Linux::IRunLoop* loop = nullptr;
    // The frame answers queries for IRunLoop with its own loop, and the pointer it returns carries
    // a reference that the test releases.
    ASSERT_EQ(frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)), kResultOk);
    EXPECT_EQ(loop, &frame->runLoop());
    loop->release();

    auto view = owned(new View());
    ViewRect wanted{0, 0, 640, 480};
    // Without a policy the requested rect goes straight to the view's onSize.
    EXPECT_EQ(frame->resizeView(view.get(), &wanted), kResultOk);
    EXPECT_EQ(view->onSizeCalls, 1);
    EXPECT_EQ(view->size.right, 640);

    // A policy that returns no rect refuses the resize and the view is not called, but the request
    // is still recorded, so there are two in all.
    frame->policy = [](const ViewRect&) { return std::optional<ViewRect>(); };
    EXPECT_EQ(frame->resizeView(view.get(), &wanted), kResultFalse);
    EXPECT_EQ(view->onSizeCalls, 1);
    EXPECT_EQ(frame->requests().size(), 2u);
    EXPECT_EQ(frame->resizeView(nullptr, &wanted), kInvalidArgument);

    // With the offer turned off, a plug-in asking for the run loop gets kNoInterface.
    frame->setOfferRunLoop(false);
    EXPECT_EQ(frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)), kNoInterface);
}
