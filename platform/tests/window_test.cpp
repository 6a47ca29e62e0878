#include "platform/diff_painter.h"
#include "platform/headless_window_system.h"
#include "platform/raster_canvas.h"
#include "platform/text_layouts.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vask::platform {
namespace {

using testing::colourAt;
using testing::KeepImageOnFailure;

// Records every event it receives as one line.
struct Recorder : WindowListener {
    std::vector<std::string> events;
    Argb fill = 0xFF202020;
    std::function<void(Window&, const PointerEvent&)> onDown;
    std::function<void(Window&, int)> onTimer;
    bool handleWheel = true;

    void paint(Window&, Canvas& canvas, const IRect& dirty) override {
        events.push_back("paint " + std::to_string(dirty.x) + "," + std::to_string(dirty.y) + " " + std::to_string(dirty.width) +
                         "x" + std::to_string(dirty.height));
        canvas.fillRect({0, 0, 4000, 4000}, fill);
    }
    void timer(Window& w, int id) override {
        events.push_back("timer " + std::to_string(id));
        if (onTimer) onTimer(w, id);
    }
    void pointerDown(Window& w, const PointerEvent& e) override {
        events.push_back("down " + std::to_string(static_cast<int>(e.x)) + "," + std::to_string(static_cast<int>(e.y)) + " x" +
                         std::to_string(e.clickCount));
        if (onDown) onDown(w, e);
    }
    void pointerUp(Window&, const PointerEvent& e) override {
        events.push_back("up " + std::to_string(static_cast<int>(e.x)) + "," + std::to_string(static_cast<int>(e.y)));
    }
    void pointerLeave(Window&) override { events.push_back("leave"); }
    bool wheel(Window&, const WheelEvent& e) override {
        events.push_back("wheel " + std::to_string(e.delta) + " at " + std::to_string(static_cast<int>(e.x)));
        return handleWheel;
    }
    bool keyDown(Window&, const KeyEvent& e) override {
        events.push_back("key " + std::to_string(static_cast<int>(e.key)));
        return true;
    }
    void focusChanged(Window&, bool focused) override { events.push_back(focused ? "focus" : "unfocus"); }
    void captureLost(Window&) override { events.push_back("captureLost"); }
    void resized(Window&, ISize s) override { events.push_back("resized " + std::to_string(s.width) + "x" + std::to_string(s.height)); }
    void destroyed(Window&) override { events.push_back("destroyed"); }
    bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

class WindowTest : public ::testing::Test {
protected:
    HeadlessWindowSystem system;
};

TEST_F(WindowTest, PaintsInvalidAreasIntoAKeptBackBuffer) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {200, 100}, &r);
    ASSERT_TRUE(w);
    system.paintPending();
    EXPECT_EQ(r.events, (std::vector<std::string>{"paint 0,0 200x100"}));
    EXPECT_EQ(system.paintCount(*w), 1);
    r.fill = 0xFFFF0000;
    w->invalidate({10, 10, 20, 20});
    w->invalidate({40, 10, 10, 10});
    system.paintPending();
    EXPECT_EQ(r.events.back(), "paint 10,10 40x20");  // the union of both areas
    KeepImageOnFailure keep(w->backBuffer(), "PaintsInvalidAreasIntoAKeptBackBuffer");
    EXPECT_EQ(colourAt(w->backBuffer(), 15, 15), 0xFFFF0000u);
    EXPECT_EQ(colourAt(w->backBuffer(), 100, 50), 0xFF202020u);  // outside: kept from the first paint
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{10, 10, 40, 20}));
    system.paintPending();
    EXPECT_EQ(system.paintCount(*w), 2);  // nothing invalid: no paint
}

TEST_F(WindowTest, APainterShowsOnlyWhatChangedButNeverLessThanTheScreenLost) {
    struct Narrow : WindowListener {
        IRect changed;
        void paint(Window& w, Canvas& canvas, const IRect&) override {
            canvas.fillRect({0, 0, 4000, 4000}, 0xFF202020);
            w.presentOnly(changed);
        }
    } painter;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {200, 100}, &painter);
    ASSERT_TRUE(w);
    painter.changed = {0, 0, 10, 10};
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 200, 100})) << "a new window shows whole";
    const int paints = system.paintCount(*w);

    w->invalidate({10, 10, 100, 50});
    painter.changed = {20, 20, 10, 10};
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{20, 20, 10, 10})) << "the painter's part alone";
    painter.changed = {150, 80, 40, 40};
    w->invalidate({10, 10, 100, 50});
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{20, 20, 10, 10})) << "nothing inside the dirty area: nothing shown";
    EXPECT_EQ(system.paintCount(*w), paints + 1);

    // An expose is shown whatever the painter says; a resize shows the whole window.
    painter.changed = {};
    system.exposeFromOutside(*w, {100, 0, 50, 50});
    w->invalidate({0, 0, 10, 10});
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{100, 0, 50, 50}));
    system.resizeFromOutside(*w, {220, 110});
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 220, 110}));
}

// Areas named apart are shown apart (the pixels between them are not sent);
// the screen's own loss brings the rectangle around everything.
TEST_F(WindowTest, SeveralChangedAreasAreShownEachByItself) {
    struct Parts : WindowListener {
        std::vector<IRect> changed;
        void paint(Window& w, Canvas& canvas, const IRect&) override {
            canvas.fillRect({0, 0, 4000, 4000}, 0xFF202020);
            w.presentOnly(std::span<const IRect>(changed));
        }
    } painter;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {200, 100}, &painter);
    ASSERT_TRUE(w);
    system.paintPending();
    const int paints = system.paintCount(*w);
    painter.changed = {{0, 0, 10, 10}, {180, 80, 30, 30}, {300, 300, 5, 5}};
    w->invalidate();
    system.paintPending();
    EXPECT_EQ(system.paintCount(*w), paints + 1);
    EXPECT_EQ(system.lastPresentedParts(*w), (std::vector<IRect>{{0, 0, 10, 10}, {180, 80, 20, 20}}))
        << "each inside the window, the one outside dropped";
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 200, 100}));
    // One area left inside the dirty area: shown as one.
    w->invalidate({0, 0, 50, 50});
    system.paintPending();
    EXPECT_TRUE(system.lastPresentedParts(*w).empty());
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 10, 10}));
    // An expose: the rectangle around the parts and what the screen lost.
    system.exposeFromOutside(*w, {100, 0, 20, 20});
    w->invalidate();
    system.paintPending();
    EXPECT_TRUE(system.lastPresentedParts(*w).empty());
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 200, 100}));
    // More parts than the window keeps: the rectangle around them.
    painter.changed.clear();
    for (int i = 0; i < 10; ++i) painter.changed.push_back({10 * i, 10, 5, 5});
    w->invalidate();
    system.paintPending();
    EXPECT_TRUE(system.lastPresentedParts(*w).empty());
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 10, 95, 5}));
}

// A frame with a moving diagonal bar over a gradient and text: each repaint
// asked for the whole window draws and shows only where the bar was and
// is, and the buffer equals the whole frame drawn afresh.
TEST_F(WindowTest, ADiffPainterDrawsAndShowsOnlyWhatChanged) {
    struct Frame : WindowListener {
        DiffPainter painter;
        float x = 20;
        std::string text = "Level";
        void draw(Canvas& c) const {
            c.fillRect({0, 0, 300, 200}, Brush::vertical({0, 0, 300, 200}, 0xFF102030, 0xFF607080));
            c.drawLine(x, 20, x + 60, 180, Pen(0xFFFFC040, 5));
            c.drawText(text, {200, 10, 80, 20}, Font{"Segoe UI", 14}, 0xFFFFFFFF);
        }
        void paint(Window& w, Canvas& canvas, const IRect& dirty) override {
            painter.paint(w, canvas, dirty, [this](Canvas& c) { draw(c); });
        }
    } frame;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {300, 200}, &frame);
    ASSERT_TRUE(w);
    system.paintPending();
    const auto apart = [&] {
        Image whole = Image::create(300, 200);
        {
            RasterCanvas c(whole);
            frame.draw(c);
        }
        int n = 0;
        for (int i = 0; i < 300 * 200; ++i) n += whole.pixels()[i] != w->backBuffer().pixels()[i];
        return n;
    };
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 300, 200}));
    EXPECT_EQ(apart(), 0);
    for (float x : {23.5f, 40.25f, 41.0f}) {
        frame.x = x;
        w->invalidate();
        system.paintPending();
        const IRect shown = system.lastPresentedArea(*w);
        EXPECT_LT(shown.width, 120) << x;
        EXPECT_LE(shown.x, static_cast<int>(x) - 2) << x;
        EXPECT_EQ(apart(), 0) << x;
    }
    EXPECT_EQ(frame.painter.partialPaints(), 3u);
    // The bar and the text changing at once: two parts, shown each by itself.
    frame.x = 30;
    frame.text = "Peak";
    w->invalidate();
    system.paintPending();
    const std::vector<IRect> parts = system.lastPresentedParts(*w);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_LT(parts[0].width * parts[0].height + parts[1].width * parts[1].height,
              system.lastPresentedArea(*w).width * system.lastPresentedArea(*w).height / 2);
    EXPECT_EQ(apart(), 0);
    // Nothing changed: nothing drawn or shown, but an expose is shown.
    const int paints = system.paintCount(*w);
    w->invalidate();
    system.paintPending();
    EXPECT_EQ(system.paintCount(*w), paints);
    system.exposeFromOutside(*w, {0, 0, 50, 50});
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w), (IRect{0, 0, 50, 50}));
    // A change outside a small repaint waits for a repaint that covers it.
    frame.x = 100;
    w->invalidate({250, 150, 10, 10});
    system.paintPending();
    EXPECT_FALSE(w->invalidArea().empty());
    system.paintPending();
    EXPECT_EQ(apart(), 0);
    // Another window of the same size starts whole.
    auto w2 = system.createChild(HeadlessWindowSystem::kHostWindow, {300, 200}, &frame);
    w.reset();
    system.paintPending();
    EXPECT_EQ(system.lastPresentedArea(*w2), (IRect{0, 0, 300, 200}));
}

// A dialog of ours over the window hides what lies under it: a DiffPainter
// leaves its changes there undrawn (it draws only the pieces of each changed
// part outside the dialog), and draws them once the dialog no longer hides
// them (moved by the desktop; moved by us, found by the window's next timer;
// hidden; closed). Outside the dialog, and everywhere once it hides
// nothing, the window holds the whole frame (within the shading of figures
// cut at the dialog's edge).
TEST_F(WindowTest, ChangesUnderADialogOfOursWaitUntilItNoLongerHidesThem) {
    system.setDialogsHide(true);
    struct Frame : WindowListener {
        DiffPainter painter;
        int step = 0;
        void draw(Canvas& c) const {
            c.fillRect({0, 0, 400, 300}, Brush::vertical({0, 0, 400, 300}, 0xFF102030, 0xFF607080));
            for (int i = 0; i < 12; ++i) {
                const float x = 10.0f + 32.0f * static_cast<float>(i);
                const float y = 150.0f + 110.0f * std::sin(0.7f * static_cast<float>(step) + static_cast<float>(i));
                c.fillRect({x, std::min(y, 150.0f), 21.5f, std::fabs(y - 150.0f) + 0.5f}, 0xFFFFC040);
            }
            c.drawText("Tick " + std::to_string(step), {300, 272, 90, 20}, Font{"Segoe UI", 14}, 0xFFFFFFFF);
        }
        void paint(Window& w, Canvas& canvas, const IRect& dirty) override {
            painter.paint(w, canvas, dirty, [this](Canvas& c) { draw(c); });
        }
        bool moving = true;
        void timer(Window& w, int) override {
            if (!moving) return;
            ++step;
            w.invalidate();
        }
    } frame;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {400, 300}, &frame);
    ASSERT_TRUE(w);
    system.paintPending();
    // Pixels of the back buffer apart from the whole frame, outside `except`.
    // A figure changed across the dialog's edge is drawn outside it alone,
    // with the whole frame's pixels there.
    const auto apart = [&](const IRect& except) {
        Image whole = Image::create(400, 300);
        {
            RasterCanvas c(whole);
            frame.draw(c);
        }
        int n = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                if (except.contains(x, y)) continue;
                const std::uint32_t a = whole.pixel(x, y), b = w->backBuffer().pixel(x, y);
                n += a != b;
            }
        return n;
    };
    TopLevelOptions options;
    options.title = "Browser";
    options.size = {160, 120};
    options.kind = TopLevelKind::Dialog;
    options.owner = w.get();
    WindowListener still;
    auto dialog = system.createTopLevel(options, &still);
    ASSERT_TRUE(dialog);
    IRect hidden = w->hiddenByOwnDialogs();
    ASSERT_EQ(hidden.width * hidden.height, 160 * 120);
    ASSERT_TRUE(w->setTimer(1, 33));
    const auto ticks = [&](int n) {
        for (int k = 0; k < n; ++k) {
            system.advance(33);
            // Nothing under the dialog is drawn or sent.
            const std::vector<IRect> parts = system.lastPresentedParts(*w);
            for (const IRect& part : parts) EXPECT_TRUE(intersect(part, hidden).empty());
            if (parts.empty()) {
                EXPECT_TRUE(intersect(system.lastPresentedArea(*w), hidden).empty());
            }
            EXPECT_EQ(apart(hidden), 0) << "tick " << frame.step;
        }
    };
    ticks(12);
    EXPECT_GT(apart({}), 500);  // the bars under the dialog were left as they were
    EXPECT_FALSE(w->undrawnUnderDialogs().empty());
    EXPECT_EQ(w->undrawnUnderDialogs(), intersect(w->undrawnUnderDialogs(), hidden));

    // Moved by the desktop: what it uncovers is drawn at once.
    system.moveFromOutside(*dialog, {dialog->position().x + 120, dialog->position().y + 50});
    system.paintPending();
    hidden = w->hiddenByOwnDialogs();
    EXPECT_EQ(apart(hidden), 0);
    ticks(5);
    // Moved by us (no event from the desktop) while the frame stands still:
    // a timer of the window finds it within a quarter of a second.
    frame.moving = false;
    dialog->setPosition({dialog->position().x - 200, dialog->position().y - 90});
    system.advance(WindowSystem::kUndrawnLookPeriodMs + 33);
    hidden = w->hiddenByOwnDialogs();
    EXPECT_EQ(apart(hidden), 0);
    frame.moving = true;
    ticks(5);
    // Hidden, shown again, closed.
    dialog->setVisible(false);
    system.paintPending();
    EXPECT_EQ(apart({}), 0);
    EXPECT_TRUE(w->hiddenByOwnDialogs().empty());
    dialog->setVisible(true);
    hidden = w->hiddenByOwnDialogs();
    ticks(6);
    EXPECT_GT(apart({}), 0);
    dialog.reset();
    system.paintPending();
    EXPECT_EQ(apart({}), 0);
    EXPECT_TRUE(w->undrawnUnderDialogs().empty());
}

TEST_F(WindowTest, TimersFireInTimeOrderAndStopWhenKilled) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {10, 10}, &r);
    const std::uint64_t start = system.manualClock().tickMs();
    std::vector<std::uint64_t> at;
    r.onTimer = [&](Window&, int id) { at.push_back((system.manualClock().tickMs() - start) * 10 + static_cast<std::uint64_t>(id)); };
    ASSERT_TRUE(w->setTimer(1, 33));
    ASSERT_TRUE(w->setTimer(2, 16));
    EXPECT_FALSE(w->setTimer(3, 0));
    system.advance(70);
    EXPECT_EQ(at, (std::vector<std::uint64_t>{162, 322, 331, 482, 642, 661}));
    w->killTimer(2);
    at.clear();
    system.advance(33);
    EXPECT_EQ(at, (std::vector<std::uint64_t>{991}));
    w->setTimer(1, 50);  // the same id restarts with the new period
    at.clear();
    system.advance(49);
    EXPECT_TRUE(at.empty());
    system.advance(1);
    EXPECT_EQ(at.size(), 1u);
}

TEST_F(WindowTest, CaptureChangesNotifySynchronouslyAndRoutePointerEvents) {
    Recorder a, b;
    auto wa = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &a);
    auto wb = system.createChildOf(*wa, {50, 50, 40, 40}, &b);
    ASSERT_TRUE(wa->setCapture());
    EXPECT_TRUE(wa->hasCapture());
    wb->setCapture();
    EXPECT_TRUE(a.has("captureLost"));  // before setCapture returned
    EXPECT_FALSE(wa->hasCapture());
    // A press on the parent goes to the capturing child, in its coordinates.
    system.pointerDown(*wa, 60, 70);
    EXPECT_EQ(b.events.back(), "down 10,20 x1");
    EXPECT_FALSE(a.has("down 60,70 x1"));
    wb->releaseCapture();
    EXPECT_EQ(b.events.back(), "captureLost");
    EXPECT_EQ(system.captureWindow(), nullptr);
    wa->setCapture();
    system.stealCapture();
    EXPECT_EQ(a.events.back(), "captureLost");
}

TEST_F(WindowTest, FocusMovesWithKillFocusBeforeSetFocus) {
    Recorder a, b;
    auto wa = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &a);
    auto wb = system.createChildOf(*wa, {0, 0, 10, 10}, &b);
    std::vector<std::string> order;
    a.events.clear();
    wa->setFocus();
    EXPECT_EQ(a.events, (std::vector<std::string>{"focus"}));
    wb->setFocus();
    EXPECT_EQ(a.events.back(), "unfocus");
    EXPECT_EQ(b.events.back(), "focus");
    // Keys sent to the parent reach the focused child.
    system.keyDown(*wa, Key::Tab);
    EXPECT_EQ(b.events.back(), "key " + std::to_string(static_cast<int>(Key::Tab)));
    system.focusOut(*wb);
    EXPECT_EQ(b.events.back(), "unfocus");
    EXPECT_FALSE(wb->hasFocus());
}

TEST_F(WindowTest, DoubleClicksNeedTheSameButtonPlaceAndTime) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &r);
    system.click(*w, 10, 10);
    system.manualClock().advanceMs(200);
    system.click(*w, 11, 9);
    system.manualClock().advanceMs(100);
    system.click(*w, 11, 9);  // a third click starts over
    system.manualClock().advanceMs(600);
    system.click(*w, 11, 9);
    std::vector<std::string> downs;
    for (const auto& e : r.events)
        if (e.rfind("down", 0) == 0) downs.push_back(e.substr(e.size() - 2));
    EXPECT_EQ(downs, (std::vector<std::string>{"x1", "x2", "x1", "x1"}));
    r.events.clear();
    system.click(*w, 50, 50);
    system.click(*w, 55, 50);  // moved too far
    EXPECT_EQ(r.events[2], "down 55,50 x1");
}

TEST_F(WindowTest, LeaveArrivesOncePerTrackingAndNotDuringCapture) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &r);
    system.pointerLeave(*w);
    EXPECT_FALSE(r.has("leave"));
    w->trackLeave();
    w->setCapture();
    system.pointerLeave(*w);
    EXPECT_FALSE(r.has("leave"));
    w->releaseCapture();
    system.pointerLeave(*w);
    EXPECT_TRUE(r.has("leave"));
    r.events.clear();
    system.pointerLeave(*w);
    EXPECT_TRUE(r.events.empty());
}

TEST_F(WindowTest, DestroyNotifiesCaptureFocusChildrenAndOwnedWindowsFirst) {
    std::vector<std::string> order;
    struct Named : Recorder {
        std::string name;
        std::vector<std::string>* order = nullptr;
        void destroyed(Window&) override { order->push_back(name + " destroyed"); }
        void captureLost(Window&) override { order->push_back(name + " captureLost"); }
        void focusChanged(Window&, bool f) override {
            if (!f) order->push_back(name + " unfocus");
        }
    };
    Named editor, child, dialog;
    editor.name = "editor";
    child.name = "child";
    dialog.name = "dialog";
    editor.order = child.order = dialog.order = &order;
    auto we = system.createChild(HeadlessWindowSystem::kHostWindow, {300, 200}, &editor);
    auto wc = system.createChildOf(*we, {0, 0, 50, 20}, &child);
    TopLevelOptions options;
    options.owner = we.get();
    options.kind = TopLevelKind::Dialog;
    auto wd = system.createTopLevel(options, &dialog);
    we->setTimer(1, 10);
    wc->setFocus();
    we->setCapture();
    system.destroyFromOutside(*we);
    EXPECT_EQ(order, (std::vector<std::string>{"editor captureLost", "child unfocus", "child destroyed", "dialog destroyed",
                                               "editor destroyed"}));
    EXPECT_FALSE(we->alive());
    EXPECT_FALSE(wc->alive());
    EXPECT_FALSE(wd->alive());
    system.advance(50);  // its timer died with it
    EXPECT_EQ(order.size(), 5u);
}

TEST_F(WindowTest, AListenerMayDeleteItsWindowInsideAnEvent) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &r);
    Window* raw = w.get();
    r.onDown = [&](Window&, const PointerEvent&) { w.reset(); };
    system.pointerDown(*raw, 5, 5);
    EXPECT_FALSE(w);
    Recorder r2;
    auto w2 = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 100}, &r2);
    r2.onTimer = [&](Window& self, int) { self.destroy(); };
    w2->setTimer(7, 5);
    system.advance(20);
    EXPECT_FALSE(w2->alive());
    EXPECT_EQ(std::count(r2.events.begin(), r2.events.end(), "timer 7"), 1);
    EXPECT_TRUE(r2.has("destroyed"));
}

TEST_F(WindowTest, UnhandledWheelGoesToTheParentInItsCoordinates) {
    Recorder parent, child;
    auto wp = system.createChild(HeadlessWindowSystem::kHostWindow, {200, 200}, &parent);
    auto wc = system.createChildOf(*wp, {30, 40, 50, 50}, &child);
    child.handleWheel = false;
    EXPECT_TRUE(system.wheel(*wc, 5, 5, -120));
    EXPECT_EQ(child.events.back(), "wheel -120 at 5");
    EXPECT_EQ(parent.events.back(), "wheel -120 at 35");
}

TEST_F(WindowTest, AChildMovesIntoAFullscreenWindowAndBack) {
    Recorder editor, full;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {300, 200}, &editor);
    TopLevelOptions options;
    options.kind = TopLevelKind::Fullscreen;
    options.owner = w.get();
    options.title = "TAVRO Fullscreen";
    auto fullscreen = system.createTopLevel(options, &full);
    ASSERT_TRUE(fullscreen);
    EXPECT_EQ(fullscreen->size(), system.screenSize());
    ASSERT_TRUE(w->setParent(fullscreen.get()));
    EXPECT_EQ(w->parentWindow(), fullscreen.get());
    EXPECT_EQ(w->clientToScreen({0, 0}), (IPoint{0, 0}));
    w->setSize(fullscreen->size());
    ASSERT_TRUE(w->setParent(nullptr));  // back into the host's window
    EXPECT_EQ(w->clientToScreen({0, 0}), (IPoint{100, 100}));
    EXPECT_FALSE(fullscreen->setParent(w.get()));  // top-level windows stay top-level
    fullscreen->destroy();
    EXPECT_TRUE(w->alive());  // it was back in the host's window
}

TEST_F(WindowTest, SizeCursorAndCoordinates) {
    Recorder r;
    auto w = system.createChild(HeadlessWindowSystem::kHostWindow, {100, 80}, &r);
    w->setSize({120, 90});
    EXPECT_EQ(r.events.back(), "resized 120x90");  // synchronous, as WM_SIZE from SetWindowPos
    system.paintPending();
    EXPECT_EQ(w->backBuffer().width(), 120);
    EXPECT_EQ(w->clientToScreen({0, 0}), (IPoint{100, 100}));
    system.pointerMove(*w, 30, 20);
    ASSERT_TRUE(w->cursorPosition());
    EXPECT_EQ(w->cursorPosition()->x, 30);
    w->setCursor(Cursor::ResizeNWSE);
    EXPECT_EQ(w->cursor(), Cursor::ResizeNWSE);
    system.setContentScale(1.5);
    EXPECT_EQ(w->dpi(), 144);
}

// The text lines kept between paints are for open editors: when the last
// window system of the module goes (a host opened and closed its editors),
// they go too, so nothing is held from one opening to the next; while any
// system is alive they stay, and a line laid out again draws the same pixels.
TEST(WindowSystemLifetime, TheLastSystemLetsTheKeptTextLinesGo) {
    std::thread([] {
        auto drawLabels = [] {
            Image image = Image::create(120, 24);
            RasterCanvas canvas(image);
            for (int n = 0; n < 20; ++n)
                canvas.drawText("Depth " + std::to_string(n), {0, 0, 120, 24}, Font("Segoe UI", 12), 0xFFFFFFFF);
            return image;
        };
        auto first = std::make_unique<HeadlessWindowSystem>();
        auto second = std::make_unique<HeadlessWindowSystem>();
        const Image before = drawLabels();
        EXPECT_EQ(text::keptLines(), 20u);
        first.reset();
        EXPECT_EQ(text::keptLines(), 20u);  // an editor is still open
        second.reset();
        EXPECT_EQ(text::keptLines(), 0u);
        text::releaseKeptLines();  // nothing kept: nothing to do
        EXPECT_EQ(text::keptLines(), 0u);

        auto next = std::make_unique<HeadlessWindowSystem>();
        const Image after = drawLabels();
        EXPECT_EQ(text::keptLines(), 20u);
        ASSERT_EQ(before.width(), after.width());
        ASSERT_EQ(before.height(), after.height());
        EXPECT_EQ(std::memcmp(before.pixels(), after.pixels(), static_cast<std::size_t>(before.strideBytes()) * before.height()), 0);
    }).join();
}

}  // namespace
}  // namespace vask::platform

