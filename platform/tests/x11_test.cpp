// The X11 backend against a private Xvfb: painting reaches the screen,
// events reach the listener, timers run inside a menu's nested loop, the
// host's run loop gets the connection and the timers, a host window that
// disappears takes our child with it, and the host's window keeps its child
// while ours moves into a top-level and back. Driven by a host's run loop,
// every pass returns within a bound even when frames take longer than the
// refresh period, and menus, message boxes, dialogs and pickers leave the
// host running while they wait. Skipped when Xvfb is missing.
#include "platform/x11_window_system.h"

#include "foundation/com_class.h"
#include "platform/tests/testkit.h"
#include "testsupport/private_display.h"

#include "pluginterfaces/gui/iplugview.h"

#include "platform/clipboard.h"
#include "platform/picker_process.h"

#include <cstdlib>
#include <stdexcept>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <iostream>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None

namespace vask::platform {
namespace {

// One server for the whole suite.
std::optional<vask::testing::PrivateDisplay> xvfb;

// How long a wait for something that will happen may take: the server, the
// test and the product share cores that other jobs keep busy, so a wait
// gives up only after a time no working run comes near. A passing wait
// ends as soon as its condition holds; nothing here asserts a rate.
constexpr std::chrono::milliseconds kPatience{30000};
constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// Polls `done` every 10 ms, calling `step` before each look, until it holds
// or kPatience has passed.
bool pollUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class X11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!xvfb.emplace().start("800x600x24", error)) std::cerr << error << "\n";
    }
    static void TearDownTestSuite() {
        xvfb.reset();
    }
    void SetUp() override {
        if (!xvfb || !xvfb->running()) GTEST_SKIP() << "Xvfb is not available";
        host = XOpenDisplay(nullptr);
        ASSERT_NE(host, nullptr);
        hostWindow = XCreateSimpleWindow(host, DefaultRootWindow(host), 10, 20, 300, 200, 0, 0, 0x202020);
        XMapWindow(host, hostWindow);
        XSync(host, False);
        system = X11WindowSystem::open(nullptr);
        ASSERT_TRUE(system);
    }
    void TearDown() override {
        windows.clear();
        system.reset();
        if (host) XCloseDisplay(host);
    }
    // Pumps until the condition holds (at most kPatience).
    bool pumpUntil(const std::function<bool()>& done) {
        return pollUntil(done, [&] { system->pump(); });
    }
    unsigned long pixelOnScreen(int x, int y) {
        XImage* image = XGetImage(host, DefaultRootWindow(host), x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image) XDestroyImage(image);
        return p;
    }
    // The first pixel where the window on the server differs from its back buffer.
    std::optional<IPoint> firstDifference(vask::platform::Window& w) {
        XSync(host, False);
        const Image& buffer = w.backBuffer();
        // Until the server has mapped the window at the back buffer's size
        // (a new window, a resize on its way) the read fails with BadMatch:
        // a difference still to wait out, not the end of the test program.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XImage* shown = XGetImage(host, X11WindowSystem::windowId(w), 0, 0, static_cast<unsigned>(buffer.width()),
                                  static_cast<unsigned>(buffer.height()), AllPlanes, ZPixmap);
        XSync(host, False);
        XSetErrorHandler(previous);
        if (!shown) return IPoint{-1, -1};
        std::optional<IPoint> at;
        for (int y = 0; y < buffer.height() && !at; ++y)
            for (int x = 0; x < buffer.width() && !at; ++x)
                if ((XGetPixel(shown, x, y) & 0xFFFFFF) != (buffer.pixel(x, y) & 0xFFFFFF)) at = IPoint{x, y};
        XDestroyImage(shown);
        return at;
    }
    void send(unsigned long window, XEvent e) {
        e.xany.window = window;
        XSendEvent(host, window, False, 0, &e);
        XFlush(host);
    }
    XEvent button(int type, int x, int y) {
        XEvent e{};
        e.type = type;
        e.xbutton.button = 1;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        return e;
    }
    XEvent key(KeySym sym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.keycode = XKeysymToKeycode(host, sym);
        e.xkey.same_screen = True;
        return e;
    }

    Display* host = nullptr;
    ::Window hostWindow = 0;
    // For a test that opens its system on it: timers due when the test says.
    ManualClock manualClock;
    std::unique_ptr<X11WindowSystem> system;
    std::vector<std::unique_ptr<vask::platform::Window>> windows;
};

struct Listener : WindowListener {
    int paints = 0, timers = 0, downs = 0, keys = 0, destroyedCount = 0;
    PointerEvent lastDown;
    KeyEvent lastKey;
    std::function<void(vask::platform::Window&)> onTimer;
    void paint(vask::platform::Window&, Canvas& c, const IRect&) override {
        ++paints;
        c.fillRect({0, 0, 1000, 1000}, 0xFFFF0000);
        c.fillRect({0, 0, 10, 10}, 0xFF0000FF);
    }
    void timer(vask::platform::Window& w, int) override {
        ++timers;
        if (onTimer) onTimer(w);
    }
    void pointerDown(vask::platform::Window&, const PointerEvent& e) override {
        ++downs;
        lastDown = e;
    }
    bool keyDown(vask::platform::Window&, const KeyEvent& e) override {
        ++keys;
        lastKey = e;
        return true;
    }
    void destroyed(vask::platform::Window&) override { ++destroyedCount; }
};

TEST_F(X11Test, PaintingReachesTheScreenAndEventsReachTheListener) {
    Listener l;
    auto w = system->createChild(hostWindow, {100, 80}, &l);
    ASSERT_TRUE(w);
    ASSERT_TRUE(pumpUntil([&] { return l.paints > 0; }));
    // The frame goes out on the window system's own connection: the server may
    // take this connection's read first, so wait until the picture is there.
    pumpUntil([&] { return pixelOnScreen(10 + 50, 20 + 40) == 0xFF0000u; });
    EXPECT_EQ(pixelOnScreen(10 + 50, 20 + 40), 0xFF0000u);
    EXPECT_EQ(pixelOnScreen(10 + 2, 20 + 2), 0x0000FFu);
    EXPECT_EQ(w->clientToScreen({0, 0}), (IPoint{10, 20}));
    send(X11WindowSystem::windowId(*w), button(ButtonPress, 30, 40));
    ASSERT_TRUE(pumpUntil([&] { return l.downs == 1; }));
    EXPECT_EQ(l.lastDown.x, 30);
    EXPECT_EQ(l.lastDown.y, 40);
    XEvent k = key(XK_a);
    k.xkey.state = ShiftMask;
    send(X11WindowSystem::windowId(*w), k);
    ASSERT_TRUE(pumpUntil([&] { return l.keys == 1; }));
    EXPECT_EQ(l.lastKey.key, Key::Character);
    EXPECT_EQ(l.lastKey.character, U'A');
    EXPECT_TRUE(l.lastKey.modifiers.shift);
}

// Paints every pixel of the window, a different picture for each frame.
struct Pattern : WindowListener {
    int frame = 0;
    int paints = 0;
    std::function<void(vask::platform::Window&)> onPaint;  // before drawing
    void paint(vask::platform::Window& w, Canvas& c, const IRect&) override {
        ++paints;
        if (onPaint) onPaint(w);
        Image image = Image::create(w.size().width, w.size().height);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, 0xFF000000u | ((x * 7 + frame * 13) & 0xFF) << 16 | ((y * 5 + frame) & 0xFF) << 8 |
                                         (((x ^ y) + frame * 3) & 0xFF));
        c.drawImage(ImageView{image.pixels(), image.width(), image.height(), image.strideBytes()},
                    RectF{0, 0, static_cast<float>(image.width()), static_cast<float>(image.height())});
    }
};

// What the server shows of the window is the back buffer, whether it lives
// in a shared-memory segment or the uploads go through XPutImage: whole
// frames, areas painted in quick succession (the segment drawn into again
// only once the server has read it), and after the window grows and shrinks
// (a new segment of the new size).
TEST_F(X11Test, TheWindowShowsTheBackBufferThroughSharedMemoryAndWithout) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory" : "XPutImage");
        system->setSharedMemoryUploads(shared);
        Pattern pattern;
        auto w = system->createChild(hostWindow, {120, 90}, &pattern);
        ASSERT_TRUE(w);
        auto showsBuffer = [&] { system->pump(); return !firstDifference(*w); };
        ASSERT_TRUE(pumpUntil(showsBuffer));
        EXPECT_EQ(system->usesSharedMemory(*w), shared);
        EXPECT_EQ(w->backBuffer().ownsPixels(), !shared);
        // Areas one after another, each pass uploading while the last may
        // still be read.
        for (int k = 0; k < 6; ++k) {
            ++pattern.frame;
            w->invalidate({10 + 9 * k, 5 + 7 * k, 40, 30});
            system->pump();
        }
        ++pattern.frame;
        w->invalidate({0, 60, 120, 30});
        w->invalidate({100, 0, 20, 30});
        EXPECT_TRUE(pumpUntil(showsBuffer)) << "first difference at " << firstDifference(*w)->x << ", " << firstDifference(*w)->y;
        for (const ISize size : {ISize{260, 180}, ISize{70, 50}}) {
            SCOPED_TRACE(size.width);
            w->setSize(size);
            ++pattern.frame;
            w->invalidate();
            ASSERT_TRUE(pumpUntil([&] { return w->backBuffer().width() == size.width && showsBuffer(); }));
            EXPECT_EQ(system->usesSharedMemory(*w), shared);
            EXPECT_EQ(w->backBuffer().ownsPixels(), !shared);
        }
    }
    // On by default; turned off for the process by the environment.
    {
        auto on = X11WindowSystem::open(nullptr);
        ASSERT_TRUE(on);
        Pattern pattern;
        auto w = on->createChild(hostWindow, {80, 60}, &pattern);
        ASSERT_TRUE(w);
        EXPECT_TRUE(pollUntil([&] { return !firstDifference(*w); }, [&] { on->pump(); }));
        EXPECT_TRUE(on->usesSharedMemory(*w));
    }
    ::setenv("VASK_X11_SHM", "0", 1);
    auto off = X11WindowSystem::open(nullptr);
    ::unsetenv("VASK_X11_SHM");
    ASSERT_TRUE(off);
    Pattern pattern;
    auto w = off->createChild(hostWindow, {80, 60}, &pattern);
    ASSERT_TRUE(w);
    EXPECT_TRUE(pollUntil([&] { return !firstDifference(*w); }, [&] { off->pump(); }));
    EXPECT_FALSE(off->usesSharedMemory(*w));
}

// With shared memory the back buffer lives in the window's segment, so a
// paint must not draw there while the server may still read the last
// upload. Paints one right after another, with nothing reading the
// connection between them: each present leaves the segment to the server,
// and each paint finds it handed back.
TEST_F(X11Test, APaintDrawsIntoTheSegmentOnlyOnceTheServerHasReadTheLastUpload) {
    system->setSharedMemoryUploads(true);  // whatever the environment says
    Pattern pattern;
    int busyAtPaint = 0;
    pattern.onPaint = [&](vask::platform::Window& w) { busyAtPaint += system->sharedMemoryBusy(w) ? 1 : 0; };
    auto w = system->createChild(hostWindow, {160, 120}, &pattern);
    ASSERT_TRUE(w);
    ASSERT_TRUE(pumpUntil([&] { return pattern.paints > 0; }));
    ASSERT_TRUE(system->usesSharedMemory(*w));
    EXPECT_FALSE(w->backBuffer().ownsPixels());
    int busyAfterPresent = 0;
    for (int k = 0; k < 20; ++k) {
        ++pattern.frame;
        w->invalidate({(k * 11) % 120, (k * 7) % 90, 40, 30});
        w->update();
        busyAfterPresent += system->sharedMemoryBusy(*w) ? 1 : 0;
    }
    EXPECT_EQ(pattern.paints, 21);
    EXPECT_EQ(busyAfterPresent, 20);
    EXPECT_EQ(busyAtPaint, 0);
    EXPECT_TRUE(pumpUntil([&] { return !firstDifference(*w); }));
}

// Another client holding the server grabbed for a while: the server reads
// none of our requests meanwhile (a put sent then is certainly unread).
// grabbed() is true until the ungrab is on its way.
class ServerGrab {
public:
    ~ServerGrab() { join(); }
    // Grabs at once (returns when the grab holds), lets go after `ms`.
    void hold(int ms) {
        join();
        thread_ = std::thread([this, ms] {
            Display* d = XOpenDisplay(nullptr);
            if (!d) {
                started_ = true;
                return;
            }
            XGrabServer(d);
            XSync(d, False);
            grabbed_ = true;
            started_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            grabbed_ = false;
            XUngrabServer(d);
            XSync(d, False);
            XCloseDisplay(d);
        });
        while (!started_) std::this_thread::yield();
        started_ = false;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool grabbed() const { return grabbed_; }

private:
    std::thread thread_;
    std::atomic<bool> started_{false}, grabbed_{false};
};

// Fills the window with the colour of its frame number; records the frames
// that began drawing while another client held the server grabbed since an
// earlier frame began (the server had that frame's upload unread), and can
// leave a frame unsent.
struct FrameFiller : WindowListener {
    int frame = 0;
    bool presentNothing = false;
    std::function<void()> beforeDrawing;
    std::vector<int> drawnWhileUnread;  // frames drawn while a put was certainly unread
    const ServerGrab* grab = nullptr;
    static std::uint32_t colour(int frame) { return 0xFF000000u | static_cast<std::uint32_t>(0x203040 + frame * 0x302010); }
    void paint(vask::platform::Window& w, Canvas& c, const IRect&) override {
        if (grab && grab->grabbed()) drawnWhileUnread.push_back(frame);
        if (beforeDrawing) std::exchange(beforeDrawing, nullptr)();
        c.fillRect({0, 0, 2000, 2000}, colour(frame));
        if (presentNothing) w.presentOnly(IRect{});
    }
};

// The segment is handed back only by the completion of its latest put. A
// round trip that waited for one upload (its completion not there yet)
// leaves that completion in the queue; handled after the next upload was
// sent, it must not hand the segment back while the server has still to
// read that upload, or the next paint draws into what the server copies.
// Here another client's server grab keeps each upload unread as long as
// the test wants: the second put stays unread while the old completion is
// handled and the third frame is drawn (not sent), so the screen shows the
// second frame, or the third one torn into it.
TEST_F(X11Test, AnOlderUploadsCompletionNeverHandsTheSegmentBackEarly) {
    system->setSharedMemoryUploads(true);  // whatever the environment says
    ServerGrab grab;
    FrameFiller filler;
    filler.grab = &grab;
    auto w = system->createChild(hostWindow, {160, 120}, &filler);
    ASSERT_TRUE(w);
    ASSERT_TRUE(pumpUntil([&] { return !firstDifference(*w); }));
    ASSERT_TRUE(system->usesSharedMemory(*w));
    ASSERT_TRUE(pumpUntil([&] { return !system->sharedMemoryBusy(*w); }));
    // Each frame grabs the server as it begins drawing, so its upload goes
    // out unread: frame 1's for 150 ms, so frame 2 waits for it (a round
    // trip), frame 2's for 300 ms.
    filler.frame = 1;
    filler.beforeDrawing = [&] { grab.hold(150); };
    w->invalidate();
    w->update();
    EXPECT_TRUE(system->sharedMemoryBusy(*w));
    filler.frame = 2;
    filler.beforeDrawing = [&] { grab.hold(300); };
    w->invalidate();
    w->update();
    EXPECT_TRUE(system->sharedMemoryBusy(*w));
    // Frame 1's completion, read by the round trip, is handled now.
    system->pump();
    EXPECT_TRUE(grab.grabbed());
    EXPECT_TRUE(system->sharedMemoryBusy(*w)) << "the server has not read frame 2";
    // Frame 3 is drawn only once the server has read frame 2; it is not sent.
    filler.frame = 3;
    filler.presentNothing = true;
    w->invalidate();
    w->update();
    EXPECT_EQ(filler.drawnWhileUnread, std::vector<int>{}) << "frames drawn into the segment while the server had an upload unread";
    grab.join();
    XSync(host, False);
    system->pump();
    XImage* shown = XGetImage(host, X11WindowSystem::windowId(*w), 0, 0, 160, 120, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    int torn = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) torn += (XGetPixel(shown, x, y) & 0xFFFFFF) != (FrameFiller::colour(2) & 0xFFFFFF) ? 1 : 0;
    XDestroyImage(shown);
    EXPECT_EQ(torn, 0) << "pixels of the screen that are not frame 2";
}

// Shared memory switched off and on while the window lives (tests and hosts
// do): the back buffer moves out of its segment and into a new one with its
// pixels, so areas painted and shown afterwards leave the rest of the
// window as it was, and the server shows the back buffer.
TEST_F(X11Test, SwitchingSharedMemoryOffAndOnKeepsTheBackBuffersPixels) {
    system->setSharedMemoryUploads(true);  // whatever the environment says
    Pattern pattern;
    auto w = system->createChild(hostWindow, {150, 100}, &pattern);
    ASSERT_TRUE(w);
    ASSERT_TRUE(pumpUntil([&] { return pattern.paints > 0 && !firstDifference(*w); }));
    ASSERT_TRUE(system->usesSharedMemory(*w));
    // The server's exposures of the new window are handled.
    for (int quiet = 0, paints = pattern.paints; quiet < 5; ++quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        system->pump();
        if (std::exchange(paints, pattern.paints) != pattern.paints) quiet = 0;
    }
    int k = 0;
    for (const bool on : {false, true, false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        const Image before = w->backBuffer();
        system->setSharedMemoryUploads(on);
        const IRect area{10 + 25 * k, 10 + 15 * k, 30, 20};
        ++k;
        ++pattern.frame;
        w->invalidate(area);
        const int paints = pattern.paints;
        ASSERT_TRUE(pumpUntil([&] { return pattern.paints > paints; }));
        EXPECT_EQ(system->usesSharedMemory(*w), on);
        EXPECT_EQ(w->backBuffer().ownsPixels(), !on);
        const Image& after = w->backBuffer();
        ASSERT_EQ(after.width(), before.width());
        int changedOutside = 0, changedInside = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                const bool differs = after.pixel(x, y) != before.pixel(x, y);
                (area.contains(x, y) ? changedInside : changedOutside) += differs ? 1 : 0;
            }
        EXPECT_EQ(changedOutside, 0);
        EXPECT_GT(changedInside, 0);
        EXPECT_TRUE(pumpUntil([&] { return !firstDifference(*w); }));
    }
}

TEST_F(X11Test, TimersKeepRunningWhileAMenuWaitsAndKeysReachTheMenu) {
    Listener l;
    auto w = system->createChild(hostWindow, {200, 150}, &l);
    ASSERT_TRUE(w);
    const unsigned long editor = X11WindowSystem::windowId(*w);
    w->setTimer(1, 10);
    l.onTimer = [&](vask::platform::Window&) {
        if (l.timers == 3) {
            send(editor, key(XK_Down));
            send(editor, key(XK_Down));
            send(editor, key(XK_Return));
        }
    };
    Menu menu;
    menu.add(1, "First").add(2, "Second");
    const auto start = std::chrono::steady_clock::now();
    const int chosen = system->showMenu(*w, menu, {10, 10});
    EXPECT_EQ(chosen, 2);
    EXPECT_GE(l.timers, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
}

TEST_F(X11Test, AModalDialogTakesTheFocusAndReturnsItsResult) {
    struct Handler : DialogHandler {
        bool init(Dialog& d) override {
            d.addEdit(10, {10, 10, 120, 24}, EditOptions{});
            d.addButton(kIdOk, {10, 50, 80, 28}, "OK", true);
            return true;
        }
        void command(Dialog& d, int id, Notification code) override {
            if (id == kIdOk && code == Notification::Clicked) {
                typed = d.text(10);
                d.end(kIdOk);
            }
        }
        std::string typed;
    } handler;
    Listener l;
    auto w = system->createChild(hostWindow, {200, 150}, &l);
    ASSERT_TRUE(w);
    w->setTimer(1, 10);
    l.onTimer = [&](vask::platform::Window&) {
        if (l.timers != 3) return;
        vask::platform::Window* focused = system->focusWindow();
        ASSERT_NE(focused, nullptr);
        const unsigned long dialog = X11WindowSystem::windowId(*focused);
        send(dialog, key(XK_4));
        send(dialog, key(XK_2));
        send(dialog, key(XK_Return));
    };
    DialogSpec spec{"LATTIS \xE2\x80\x94 Theme", {200, 100}};
    EXPECT_EQ(system->runModal(w.get(), spec, handler), kIdOk);
    EXPECT_EQ(handler.typed, "42");
}

TEST_F(X11Test, AHostWindowThatGoesTakesOurChildWithIt) {
    Listener l;
    auto w = system->createChild(hostWindow, {50, 50}, &l);
    ASSERT_TRUE(w);
    system->pump();
    XDestroyWindow(host, hostWindow);
    XSync(host, False);
    hostWindow = 0;
    ASSERT_TRUE(pumpUntil([&] { return l.destroyedCount == 1; }));
    EXPECT_FALSE(w->alive());
    EXPECT_FALSE(system->createChild(0xFFFFFF, {10, 10}, &l));  // no such parent
}

// The host's window keeps one child of ours for as long as the window lives:
// moving the window into a top-level of ours (fullscreen) and back happens
// inside our own windows. Hosts that embed through a socket end the
// embedding when their child leaves, and later put that child onto the root
// window where a window manager may kill our connection.
TEST_F(X11Test, AWindowMovedIntoATopLevelAndBackNeverLeavesTheHostWindow) {
    auto childrenOf = [&](::Window parent) {
        ::Window rootReturn = 0, parentReturn = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<::Window> out;
        if (XQueryTree(host, parent, &rootReturn, &parentReturn, &list, &count)) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    };
    auto parentOf = [&](::Window w) {
        ::Window rootReturn = 0, parentReturn = 0, *list = nullptr;
        unsigned count = 0;
        XQueryTree(host, w, &rootReturn, &parentReturn, &list, &count);
        if (list) XFree(list);
        return parentReturn;
    };
    Listener l, full;
    auto w = system->createChild(hostWindow, {120, 90}, &l);
    ASSERT_TRUE(w);
    system->pump();
    const ::Window editor = X11WindowSystem::windowId(*w);
    const std::vector<::Window> hostChildren = childrenOf(hostWindow);
    ASSERT_EQ(hostChildren.size(), 1u);
    const ::Window held = hostChildren[0];
    EXPECT_EQ(parentOf(editor), held);

    TopLevelOptions options;
    options.title = "fullscreen";
    options.size = {300, 200};
    options.kind = TopLevelKind::Fullscreen;
    auto top = system->createTopLevel(options, &full);
    ASSERT_TRUE(top);
    ASSERT_TRUE(w->setParent(top.get()));
    system->pump();
    EXPECT_EQ(parentOf(editor), X11WindowSystem::windowId(*top));
    EXPECT_EQ(childrenOf(hostWindow), hostChildren);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, held, &a));
    EXPECT_EQ(a.map_state, IsViewable);
    // A host that sizes the child it knows (JUCE's host does, on a click)
    // leaves the window in the top-level as it is.
    const ISize inTopLevel = w->size();
    XResizeWindow(host, held, 100, 70);
    XSync(host, False);
    for (int i = 0; i < 20; ++i) {
        system->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(w->size(), inTopLevel);
    ASSERT_TRUE(XGetWindowAttributes(host, editor, &a));
    EXPECT_EQ(a.width, inTopLevel.width);

    ASSERT_TRUE(w->setParent(nullptr));
    system->pump();
    EXPECT_EQ(parentOf(editor), held);
    EXPECT_EQ(childrenOf(hostWindow), hostChildren);
    top->destroy();
    system->pump();
    EXPECT_TRUE(w->alive());

    // Sizes reach the host through its child, and a host that sizes its
    // child directly sizes ours.
    // Our requests travel on our own connection: the host's XSync does not
    // wait for them, so the test waits until the server shows the size.
    w->setSize({150, 100});
    EXPECT_TRUE(pumpUntil([&] {
        XWindowAttributes sized{};
        return XGetWindowAttributes(host, held, &sized) && sized.width == 150 && sized.height == 100;
    }));
    XResizeWindow(host, held, 140, 80);
    XSync(host, False);
    ASSERT_TRUE(pumpUntil([&] { return w->size().width == 140 && w->size().height == 80; }));
}

VASK_COM_CLASS_BEGIN
class FakeRunLoop final : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* h, Steinberg::Linux::FileDescriptor fd) override {
        if (handlers.size() >= maxHandlers) return Steinberg::kResultFalse;
        handlers.emplace_back(h, fd);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* h) override {
        std::erase_if(handlers, [h](auto& e) { return e.first == h; });
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* t, Steinberg::Linux::TimerInterval ms) override {
        timers.emplace_back(t, ms);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* t) override {
        timers.erase(std::remove_if(timers.begin(), timers.end(), [t](auto& e) { return e.first == t; }), timers.end());
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }
    std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>> handlers;
    std::size_t maxHandlers = 8;
    std::vector<std::pair<Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval>> timers;
    Steinberg::uint32 refs = 1;
};
VASK_COM_CLASS_END

// The window's timer runs on the manual clock: whether it is due when the
// host calls depends on the test alone. (On the system clock a thread held
// for a period between the fire and the pass after it found the timer due
// again, and the counts measured the machine.)
TEST_F(X11Test, TheHostRunLoopCarriesTheConnectionAndTheTimers) {
    system = X11WindowSystem::open(nullptr, manualClock);
    ASSERT_TRUE(system);
    FakeRunLoop loop;
    Listener l;
    {
        ASSERT_TRUE(system->attachRunLoop(&loop));
        // The connection, and the wake pipe beside it.
        ASSERT_EQ(loop.handlers.size(), 2u);
        EXPECT_EQ(loop.handlers[0].second, system->connectionFd());
        EXPECT_NE(loop.handlers[1].second, system->connectionFd());
        EXPECT_EQ(loop.refs, 2u);
        auto w = system->createChild(hostWindow, {60, 60}, &l);
        ASSERT_TRUE(w);
        // The window's timer at its period (a pass may have asked for a
        // timer of its own meanwhile: the invalidated new window).
        const auto windowTimer = [&]() -> Steinberg::Linux::ITimerHandler* {
            for (auto& [t, ms] : loop.timers)
                if (ms == 33) return t;
            return nullptr;
        };
        w->setTimer(1, 33);
        ASSERT_NE(windowTimer(), nullptr);
        windowTimer()->onTimer();
        EXPECT_EQ(l.timers, 1);
        // A host that calls again before the period has passed (late ticks
        // in a burst) fires nothing.
        manualClock.advanceMs(10);
        windowTimer()->onTimer();
        EXPECT_EQ(l.timers, 1);
        // An exception out of the editor's handler never reaches the host.
        l.onTimer = [](vask::platform::Window&) { throw std::runtime_error("editor fault"); };
        manualClock.advanceMs(30);  // the period has passed
        EXPECT_NO_THROW(windowTimer()->onTimer());
        EXPECT_EQ(l.timers, 2);
        l.onTimer = nullptr;
        // The host calls the handler when the connection has data.
        EXPECT_TRUE(pollUntil([&] { return l.paints > 0; },
                              [&] { loop.handlers[0].first->onFDIsSet(loop.handlers[0].second); }));
        w->killTimer(1);
        EXPECT_EQ(windowTimer(), nullptr);
    }
    system->detachRunLoop();
    EXPECT_TRUE(loop.handlers.empty());
    EXPECT_EQ(loop.refs, 1u);
    // A host that takes one descriptor only: the connection alone, passes
    // for queued events come through the pass timer.
    FakeRunLoop single;
    single.maxHandlers = 1;
    ASSERT_TRUE(system->attachRunLoop(&single));
    ASSERT_EQ(single.handlers.size(), 1u);
    EXPECT_EQ(single.handlers[0].second, system->connectionFd());
    system->detachRunLoop();
    EXPECT_TRUE(single.handlers.empty());
    EXPECT_EQ(single.refs, 1u);
}

// A window whose timer tick repaints it in the colour of the moment.
struct TickPainter : WindowListener {
    std::uint32_t colour = 0xFF000000;
    bool repaintOnTick = false;
    void paint(vask::platform::Window&, Canvas& c, const IRect&) override { c.fillRect({0, 0, 1000, 1000}, colour); }
    void timer(vask::platform::Window& w, int) override {
        if (!repaintOnTick) return;
        colour = 0xFF00C000;
        w.invalidate();
    }
};

TEST_F(X11Test, WhatATimerTickPaintsReachesTheServerWithoutAnotherPass) {
    // The host's loop may stay idle after a tick for as long as it likes: a
    // tick that painted must have sent its picture before it returns (a
    // tick that sent nothing skips the flush).
    FakeRunLoop loop;
    TickPainter p;
    {
        ASSERT_TRUE(system->attachRunLoop(&loop));
        auto w = system->createChild(hostWindow, {40, 30}, &p);
        ASSERT_TRUE(w);
        ASSERT_TRUE(pumpUntil([&] { return !firstDifference(*w); }));
        w->setTimer(1, 33);
        Steinberg::Linux::ITimerHandler* tick = nullptr;
        for (auto& [t, ms] : loop.timers)
            if (ms == 33) tick = t;
        ASSERT_NE(tick, nullptr);
        // Quiet ticks first (nothing drawn, nothing sent), then the one that paints.
        for (int quiet = 0; quiet < 2; ++quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            tick->onTimer();
        }
        EXPECT_EQ(pixelOnScreen(10 + 5, 20 + 5), 0x000000u);
        p.repaintOnTick = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        tick->onTimer();
        // Nothing pumps the plug-in's connection from here on.
        const bool shown = pollUntil([&] {
            XSync(host, False);
            return pixelOnScreen(10 + 5, 20 + 5) == 0x00C000u;
        });
        EXPECT_TRUE(shown) << "the tick's picture stayed in the plug-in's connection";
        w->killTimer(1);
    }
    system->detachRunLoop();
}

// A host: its own window repainted by its own 10 ms timer, and the
// plug-in's connection and timers on the same loop. Every call into the
// plug-in is timed.
VASK_COM_CLASS_BEGIN
class HostLoop final : public Steinberg::Linux::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;
    HostLoop(Display* host, ::Window window) : host_(host), window_(window) {
        XSelectInput(host_, window_, ExposureMask);
        XSync(host_, False);
    }
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* h, Steinberg::Linux::FileDescriptor fd) override {
        handlers_.push_back({h, fd});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* h) override {
        std::erase_if(handlers_, [h](const Handler& e) { return e.handler == h; });
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* t, Steinberg::Linux::TimerInterval ms) override {
        timers_.push_back({t, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms) + timerDelay});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* t) override {
        std::erase_if(timers_, [t](const Timer& e) { return e.handler == t; });
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs_; }

    // Runs the host for `ms` or until `until` holds; false on the deadline.
    bool run(int ms, const std::function<bool()>& until = {}) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (until && until()) return true;
            step();
        }
        return !until || until();
    }

    // How long a due timer waits before it runs: a host that runs timers at
    // a low priority (Ardour, under load) runs them that late.
    std::chrono::milliseconds timerDelay{0};
    int hostTicks = 0;
    int hostRepaints = 0;
    // Calls into the plug-in so far (timers and descriptors), counted as each begins.
    int calls = 0;
    Clock::duration longestCall{};
    // Set while a call into the plug-in runs.
    std::optional<Clock::time_point> callStarted;

private:
    struct Handler {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    template <typename F>
    void call(F&& f) {
        ++calls;
        const auto start = Clock::now();
        callStarted = start;
        f();
        callStarted.reset();
        longestCall = std::max(longestCall, Clock::now() - start);
    }
    void step() {
        auto now = Clock::now();
        if (now >= nextHostTick_) {
            ++hostTicks;
            XClearArea(host_, window_, 290, 190, 4, 4, True);  // a corner the editor leaves uncovered
            XFlush(host_);
            nextHostTick_ = now + std::chrono::milliseconds(10);
        }
        while (XPending(host_) > 0) {
            XEvent e;
            XNextEvent(host_, &e);
            if (e.type == Expose) ++hostRepaints;
        }
        // Plug-in timers; one that fell behind fires once.
        for (std::size_t k = 0; k < timers_.size(); ++k) {
            if (timers_[k].next > Clock::now()) continue;
            Steinberg::Linux::ITimerHandler* t = timers_[k].handler;
            timers_[k].next = std::max(timers_[k].next + timers_[k].interval, Clock::now()) + timerDelay;
            call([t] { t->onTimer(); });
        }
        std::vector<pollfd> fds{{ConnectionNumber(host_), POLLIN, 0}};
        for (const Handler& h : handlers_) fds.push_back({h.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 2) <= 0) return;
        // A handler may unregister others: each is looked up again.
        for (std::size_t k = 1; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.fd == fds[k].fd; });
            if (it == handlers_.end()) continue;
            Steinberg::Linux::IEventHandler* h = it->handler;
            const int fd = it->fd;
            call([h, fd] { h->onFDIsSet(fd); });
        }
    }

    Display* host_;
    ::Window window_;
    std::vector<Handler> handlers_;
    std::vector<Timer> timers_;
    Clock::time_point nextHostTick_{};
    Steinberg::uint32 refs_ = 1;
};
VASK_COM_CLASS_END

// A canvas slower than the refresh period: each frame takes 45 ms and
// makes a round trip, the 33 ms timer invalidates the window every time.
// Each call the host makes paints at most twice (a timer tick's frame, and
// the pass for events its round trip read), so a pass that kept painting
// (the pass that never ended kept looping here) shows however fast or
// loaded the machine is; and the host and the editor both go on.
TEST_F(X11Test, ASlowFrameNeverHoldsTheHost) {
    HostLoop loop(host, hostWindow);
    ASSERT_TRUE(system->attachRunLoop(&loop));
    struct SlowListener : WindowListener {
        HostLoop* loop = nullptr;
        int paints = 0, timers = 0;
        int paintingCall = -1, paintsInCall = 0, mostPaintsInOneCall = 0;
        bool overran = false;
        void paint(vask::platform::Window& w, Canvas& c, const IRect&) override {
            ++paints;
            if (std::exchange(paintingCall, loop->calls) != loop->calls) paintsInCall = 0;
            mostPaintsInOneCall = std::max(mostPaintsInOneCall, ++paintsInCall);
            c.fillRect({0, 0, 1000, 1000}, 0xFF336699);
            (void)w.cursorPosition();  // a round trip: reads what the server sent meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(45));
            // A call that has run for this long never ends by itself: end it so the test fails instead of hanging.
            if (loop->callStarted && std::chrono::steady_clock::now() - *loop->callStarted > kPatience / 3) {
                overran = true;
                w.killTimer(1);
            }
        }
        void timer(vask::platform::Window& w, int) override {
            ++timers;
            w.invalidate();
        }
    } l;
    l.loop = &loop;
    auto w = system->createChild(hostWindow, {200, 150}, &l);
    ASSERT_TRUE(w);
    w->setTimer(1, 33);
    const unsigned long editor = X11WindowSystem::windowId(*w);
    // Pointer moves keep events coming while the frames run late: thirty
    // rounds at least, and on until the host has ticked 20 times and the
    // editor has run 10 timer ticks and painted 10 frames.
    const auto wentOn = [&] { return loop.hostTicks >= 20 && l.paints >= 10 && l.timers >= 10; };
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (int round = 0; (round < 30 || !wentOn()) && !l.overran && std::chrono::steady_clock::now() < end; ++round) {
        XEvent move{};
        move.type = MotionNotify;
        move.xmotion.x = round % 200;
        move.xmotion.y = 5;
        move.xmotion.same_screen = True;
        send(editor, move);
        loop.run(50);
    }
    EXPECT_FALSE(l.overran);
    EXPECT_LE(l.mostPaintsInOneCall, 2);
    EXPECT_TRUE(wentOn()) << loop.hostTicks << " host ticks, " << l.paints << " paints, " << l.timers << " editor ticks";
    w.reset();
    system->detachRunLoop();
}

// Keys typed while the editor animates through shared-memory uploads (each
// upload waits for the server to have read the one before, which reads what
// the server sent meanwhile into Xlib's queue) and while the window grows
// into a new segment (as it does going fullscreen): every press reaches the
// editor once, in order, never taken for an auto-repeat, and soon: within a
// few frames of the animation (a count that a busy machine slows down as
// much as the keys, where a wall-clock bound would measure the machine).
TEST_F(X11Test, KeysReachTheEditorInOrderWhileSharedMemoryUploadsWaitForTheServer) {
    HostLoop loop(host, hostWindow);
    ASSERT_TRUE(system->attachRunLoop(&loop));
    system->setSharedMemoryUploads(true);  // whatever the environment says
    struct Animated : WindowListener {
        int frame = 0;
        std::vector<KeyEvent> keys;
        void paint(vask::platform::Window&, Canvas& c, const IRect&) override {
            c.fillRect({0, 0, 2000, 2000}, 0xFF000000u | (static_cast<std::uint32_t>(frame * 0x10305) & 0xFFFFFFu));
        }
        void timer(vask::platform::Window& w, int) override {
            ++frame;
            w.invalidate();
        }
        bool keyDown(vask::platform::Window&, const KeyEvent& e) override {
            keys.push_back(e);
            return true;
        }
    } l;
    auto w = system->createChild(hostWindow, {400, 300}, &l);
    ASSERT_TRUE(w);
    w->setTimer(1, 16);
    ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.frame >= 3; }));
    EXPECT_TRUE(system->usesSharedMemory(*w));
    const unsigned long editor = X11WindowSystem::windowId(*w);
    const int framesBefore = l.frame;
    const KeySym syms[] = {XK_F11, XK_a, XK_Escape, XK_F11, XK_b};
    std::vector<Key> sent;
    int mostFramesWaited = 0;
    for (int k = 0; k < 40; ++k) {
        if (k == 20) w->setSize({1200, 800});  // a new, larger segment
        const KeySym sym = syms[k % 5];
        XEvent press = key(sym);
        XEvent release = press;
        release.type = KeyRelease;
        send(editor, press);
        send(editor, release);
        sent.push_back(sym == XK_F11 ? Key::F11 : sym == XK_Escape ? Key::Escape : Key::Character);
        const int framesAtPress = l.frame;
        ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.keys.size() == sent.size(); })) << "key " << k << " never arrived";
        mostFramesWaited = std::max(mostFramesWaited, l.frame - framesAtPress);
        loop.run(5 + k % 11);  // the next key lands at another moment of a frame
    }
    ASSERT_EQ(l.keys.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(l.keys[k].key, sent[k]) << "key " << k;
        EXPECT_FALSE(l.keys[k].repeat) << "key " << k;
    }
    EXPECT_LE(mostFramesWaited, 10);
    EXPECT_TRUE(system->usesSharedMemory(*w));
    EXPECT_TRUE(loop.run(kPatienceMs, [&] { return l.frame - framesBefore >= 10; })) << "the animation stopped";
    w.reset();
    system->detachRunLoop();
}

// A host that runs its timers late (Ardour runs them at a low priority, and
// under load they wait for half a second): an event that the pass's own
// painting reads into Xlib's queue (here a key typed while one window
// paints, read by the round trip that attaches a new, larger segment for
// the window painted next) leaves the connection unreadable, and still
// reaches the editor at once: here the host's timers wait longer than the
// test does, so a key that waits for a timer never arrives (a bound on
// milliseconds would measure the machine, not the product).
TEST_F(X11Test, KeysReadDuringAnUploadReachTheEditorThoughTheHostRunsTimersLate) {
    HostLoop loop(host, hostWindow);
    ASSERT_TRUE(system->attachRunLoop(&loop));
    system->setSharedMemoryUploads(true);  // whatever the environment says
    struct TypingWhilePainting : WindowListener {
        std::function<void()> typeNow;  // while the next paint runs
        int paints = 0;
        int keys = 0;
        void paint(vask::platform::Window&, Canvas& c, const IRect&) override {
            ++paints;
            c.fillRect({0, 0, 2000, 2000}, 0xFF000000u | static_cast<std::uint32_t>(paints * 0x10305 & 0xFFFFFF));
            if (typeNow) std::exchange(typeNow, nullptr)();
        }
        bool keyDown(vask::platform::Window&, const KeyEvent&) override {
            ++keys;
            return true;
        }
    } l;
    Pattern growing;
    // Painted in the order made: the editor first, then the growing window.
    auto w = system->createChild(hostWindow, {200, 150}, &l);
    ASSERT_TRUE(w);
    auto other = system->createChild(hostWindow, {60, 40}, &growing);
    ASSERT_TRUE(other);
    ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.paints >= 1 && growing.paints >= 1; }));
    ASSERT_TRUE(system->usesSharedMemory(*w));
    ASSERT_TRUE(system->usesSharedMemory(*other));
    const unsigned long editor = X11WindowSystem::windowId(*w);
    loop.timerDelay = std::chrono::hours(1);
    for (int round = 0; round < 4; ++round) {
        const int before = l.keys;
        l.typeNow = [&] {
            send(editor, key(XK_a));
            XSync(host, False);  // the server has sent it on before the next window's segment is attached
        };
        w->invalidate();
        other->setSize({80 + 40 * round, 60 + 30 * round});  // its next paint attaches a new segment
        XEvent move{};
        move.type = MotionNotify;
        move.xmotion.same_screen = True;
        send(editor, move);  // a pass that paints
        ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.keys > before; })) << "round " << round;
        loop.run(20);
    }
    other.reset();
    w.reset();
    system->detachRunLoop();
}

// The kinds of modal UI an editor opens from an event handler, each with
// how a user answers it and the answer expected.
struct ModalKind {
    const char* name;
    // Opens it and returns its answer as a number.
    std::function<int(X11WindowSystem&, vask::platform::Window&)> open;
    int answer;     // what the user's answer gives
    int dismissed;  // what closing the editor meanwhile gives
};

struct DialogWithEdit : DialogHandler {
    bool init(Dialog& d) override {
        d.addEdit(10, {10, 10, 120, 24}, EditOptions{});
        d.addButton(kIdOk, {10, 50, 80, 28}, "OK", true);
        return true;
    }
    void command(Dialog& d, int id, Notification code) override {
        if (id == kIdOk && code == Notification::Clicked) d.end(d.text(10) == "42" ? 42 : kIdOk);
    }
};

std::vector<ModalKind> modalKinds() {
    std::vector<ModalKind> kinds;
    kinds.push_back({"menu",
                     [](X11WindowSystem& s, vask::platform::Window& w) {
                         Menu menu;
                         menu.add(1, "First").add(2, "Second");
                         return s.showMenu(w, menu, {10, 10});
                     },
                     2, 0});
    kinds.push_back({"message box",
                     [](X11WindowSystem& s, vask::platform::Window& w) {
                         return static_cast<int>(s.messageBox(&w, "Replace the preset?", "LATTIS", MessageIcon::Question,
                                                              MessageButtons::OkCancel));
                     },
                     static_cast<int>(MessageResult::Ok), static_cast<int>(MessageResult::Cancel)});
    kinds.push_back({"dialog",
                     [](X11WindowSystem& s, vask::platform::Window& w) {
                         DialogWithEdit handler;
                         return s.runModal(&w, DialogSpec{"Value", {200, 100}}, handler);
                     },
                     42, kIdCancel});
    return kinds;
}

// The editor's window: a press opens the modal UI of its kind; its timer
// invalidates, and every paint and answer is counted.
struct ModalListener : WindowListener {
    std::function<int(vask::platform::Window&)> open;
    int opened = 0, returned = 0, answer = -100, timers = 0, paints = 0;
    void pointerDown(vask::platform::Window& w, const PointerEvent&) override {
        ++opened;
        answer = open(w);
        ++returned;
    }
    void timer(vask::platform::Window& w, int) override {
        ++timers;
        w.invalidate();
    }
    void paint(vask::platform::Window&, Canvas& c, const IRect&) override {
        ++paints;
        c.fillRect({0, 0, 1000, 1000}, 0xFF202830);
    }
};

class X11HostKeepsRunning : public X11Test {
public:
    void answer(const std::string& kind, unsigned long editor) {
        auto target = [&] {
            vask::platform::Window* focused = system->focusWindow();
            return focused ? X11WindowSystem::windowId(*focused) : editor;
        };
        if (kind == "menu") {
            send(editor, key(XK_Down));
            send(editor, key(XK_Down));
            send(editor, key(XK_Return));
        } else if (kind == "message box") {
            send(target(), key(XK_Return));
        } else {
            send(target(), key(XK_4));
            send(target(), key(XK_2));
            send(target(), key(XK_Return));
        }
    }
    void press(unsigned long editor) {
        send(editor, button(ButtonPress, 20, 20));
        send(editor, button(ButtonRelease, 20, 20));
    }
};

// While each kind waits for its answer, the host's own timer and window
// repaints go on, and so do the editor's timer and paints; the answer
// reaches the handler once, when the user gives it, its keys taken in
// order. The test waits until the host has ticked 20 times (and the rest
// has gone on as far) however long a busy machine takes, instead of
// demanding so many ticks in so many milliseconds.
TEST_F(X11HostKeepsRunning, WhileEachKindOfMenuAndDialogWaits) {
    for (const ModalKind& kind : modalKinds()) {
        SCOPED_TRACE(kind.name);
        HostLoop loop(host, hostWindow);
        ASSERT_TRUE(system->attachRunLoop(&loop));
        ModalListener l;
        l.open = [&](vask::platform::Window& w) { return kind.open(*system, w); };
        auto w = system->createChild(hostWindow, {200, 150}, &l);
        ASSERT_TRUE(w);
        w->setTimer(1, 20);
        const unsigned long editor = X11WindowSystem::windowId(*w);
        loop.run(60);
        press(editor);
        ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.opened == 1; }));
        ASSERT_TRUE(loop.run(kPatienceMs, [&] { return system->waitingForAnswer(); }));
        const int ticks = loop.hostTicks, repaints = loop.hostRepaints, timers = l.timers, paints = l.paints;
        const auto wentOn = [&] {
            return loop.hostTicks - ticks >= 20 && loop.hostRepaints - repaints >= 10 && l.timers - timers >= 8 &&
                   l.paints - paints >= 4;
        };
        EXPECT_TRUE(loop.run(kPatienceMs, [&] { return wentOn() || l.returned != 0 || !system->waitingForAnswer(); }))
            << "the host stood still: " << loop.hostTicks - ticks << " ticks, " << loop.hostRepaints - repaints
            << " repaints, " << l.timers - timers << " editor ticks, " << l.paints - paints << " paints";
        EXPECT_TRUE(wentOn());
        EXPECT_EQ(l.returned, 0);
        EXPECT_TRUE(system->waitingForAnswer());
        // Each call returned (a call holding the host would have stopped
        // its ticks); none took anywhere near a loaded machine's worst.
        EXPECT_LT(loop.longestCall, std::chrono::seconds(5));
        answer(kind.name, editor);
        ASSERT_TRUE(loop.run(kPatienceMs, [&] { return l.returned == 1; }));
        EXPECT_EQ(l.answer, kind.answer);
        loop.run(100);
        EXPECT_EQ(l.returned, 1);
        EXPECT_EQ(l.opened, 1);
        EXPECT_FALSE(system->waitingForAnswer());
        w.reset();
        system->detachRunLoop();
    }
}

// Closing the editor while one waits ends it as dismissed: the handler
// runs to its end at once, with the dismissal, while its objects are alive;
// then the window and the system go. Twenty times each, pickers included
// when a picker program is installed (its process is ended).
TEST_F(X11HostKeepsRunning, ClosingTheEditorEndsWhatWaitsAsDismissed) {
    std::vector<ModalKind> kinds = modalKinds();
    if (pickers::findTool() != pickers::Tool::None)
        kinds.push_back({"colour picker",
                         [](X11WindowSystem& s, vask::platform::Window& w) {
                             return static_cast<int>(s.pickColour(&w, 0xFF336699, "Color").status);
                         },
                         -1, static_cast<int>(PickStatus::Cancelled)});
    for (const ModalKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 20; ++round) {
            HostLoop loop(host, hostWindow);
            system = X11WindowSystem::open(&loop);
            ASSERT_TRUE(system);
            auto l = std::make_unique<ModalListener>();
            l->open = [&](vask::platform::Window& w) { return kind.open(*system, w); };
            auto w = system->createChild(hostWindow, {200, 150}, l.get());
            ASSERT_TRUE(w);
            w->setTimer(1, 20);
            press(X11WindowSystem::windowId(*w));
            ASSERT_TRUE(loop.run(kPatienceMs, [&] { return system->waitingForAnswer(); })) << round;
            loop.run(round % 3 * 20);
            system->endModalLoops();
            EXPECT_EQ(l->returned, 1) << round;
            EXPECT_EQ(l->answer, kind.dismissed) << round;
            EXPECT_FALSE(system->inModalLoop());
            w.reset();
            system.reset();
            l.reset();
        }
    }
    system = X11WindowSystem::open(nullptr);
}

// Another program of the desktop: its own connection and thread, owning
// the CLIPBOARD selection with one block under one target, or asking the
// owner for a target.
class OtherProgram {
public:
    OtherProgram() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        property_ = XInternAtom(display_, "OTHER_PROGRAM", False);
    }
    ~OtherProgram() {
        stopServing();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // The owner's answer for `target`: its bytes, or for TARGETS the names.
    std::optional<std::string> ask(const std::string& target) {
        const Atom t = XInternAtom(display_, target.c_str(), False);
        XConvertSelection(display_, clipboard_, t, property_, window_, CurrentTime);
        XFlush(display_);
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            XEvent e;
            if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &e)) {
                if (e.xselection.property == 0) return std::nullopt;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
                std::string text;
                if (format == 32) {
                    for (unsigned long k = 0; k < count; ++k) {
                        char* name = XGetAtomName(display_, reinterpret_cast<Atom*>(data)[k]);
                        text += std::string(name) + "\n";
                        XFree(name);
                    }
                } else if (data) {
                    text.assign(reinterpret_cast<char*>(data), count);
                }
                if (data) XFree(data);
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    // Takes the clipboard and offers `bytes` under `target` until stopped.
    void serve(const std::string& target, std::string bytes) {
        const Atom t = XInternAtom(display_, target.c_str(), False);
        const Atom targets = XInternAtom(display_, "TARGETS", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        serving_ = true;
        thread_ = std::thread([this, t, targets, bytes] {
            while (serving_) {
                XEvent e;
                if (!XCheckTypedWindowEvent(display_, window_, SelectionRequest, &e)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = 0;
                if (r.target == targets) {
                    Atom list[2] = {targets, t};
                    XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(list), 2);
                    reply.xselection.property = r.property;
                } else if (r.target == t) {
                    XChangeProperty(display_, r.requestor, r.property, t, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(display_, r.requestor, False, 0, &reply);
                XFlush(display_);
            }
        });
    }
    void stopServing() {
        serving_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    Display* display_;
    ::Window window_ = 0;
    Atom clipboard_ = 0, property_ = 0;
    std::atomic<bool> serving_{false};
    std::thread thread_;
};

// What an editor copies is offered to every program of the desktop, and
// what another program offers is what an editor pastes.
TEST_F(X11Test, TheClipboardIsTheDesktops) {
    namespace clip = vask::platform::clipboard;
    const clip::Format bands = clip::registerFormat("Vask Audio TAVRO EQ Bands");
    const std::string name = clip::desktopName(bands);
    EXPECT_EQ(name, "application/x-vaskaudio-Vask-Audio-TAVRO-EQ-Bands");
    const std::string copied = "\x01\x02\x03 band data";

    // Copied here, pasted by another program.
    ASSERT_TRUE(clip::set(bands, {reinterpret_cast<const std::uint8_t*>(copied.data()), copied.size()}));
    {
        OtherProgram other;
        // The clipboard's thread takes the selection a moment after the copy.
        std::optional<std::string> targets;
        pollUntil([&] { return (targets = other.ask("TARGETS")).has_value(); });
        ASSERT_TRUE(targets);
        EXPECT_NE(targets->find(name + "\n"), std::string::npos) << *targets;
        EXPECT_EQ(other.ask(name), copied);
        EXPECT_FALSE(other.ask("UTF8_STRING"));  // only what was copied is offered
        EXPECT_TRUE(clip::has(bands));

        // Copied by another program, pasted here; text it does not offer.
        const std::string theirs = "other host's bands";
        other.serve(name, theirs);
        // Our clipboard's thread hears of the new owner a moment later.
        pollUntil([&] {
            const auto now = clip::get(bands);
            return now && std::string(now->begin(), now->end()) == theirs;
        });
        EXPECT_TRUE(clip::has(bands));
        EXPECT_FALSE(clip::has(clip::kTextFormat));
        const auto pasted = clip::get(bands);
        ASSERT_TRUE(pasted);
        EXPECT_EQ(std::string(pasted->begin(), pasted->end()), theirs);
        EXPECT_FALSE(clip::get(clip::kTextFormat));
        other.stopServing();
    }
    // The other program went: nobody offers anything.
    EXPECT_FALSE(clip::get(bands));
    // Copied here again: this process's block again.
    ASSERT_TRUE(clip::set(bands, {reinterpret_cast<const std::uint8_t*>(copied.data()), copied.size()}));
    const auto again = clip::get(bands);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->begin(), again->end()), copied);
}

}  // namespace
}  // namespace vask::platform
