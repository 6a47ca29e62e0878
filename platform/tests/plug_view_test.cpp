/*
 * Checks PlugViewBase, which turns VST3 IPlugView calls into calls on an editor's Window.
 * HeadlessViewProvider gives windows that need no display, and its advance drives their timers.
 * TestView records each editor callback in log. Frame and HookFrame play the host's IPlugFrame and
 * count their references. The tests cover attaching and removing, routing keys, wheel, focus and
 * sizes, resizing through the frame, content scale, a host that reenters the view while it is
 * destroyed, and the translation of VST3 key codes.
 */
#include "platform/plug_view.h"
#include "platform/tests/testkit.h"
#include "platform/vst3_keys.h"
#include "pluginterfaces/base/smartpointer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vask::platform {
namespace {

using namespace Steinberg;

// Each test creates it with new and ends it by its last release, which the tests expect to return
// 0.
class TestView final : public PlugViewBase {
public:
    explicit TestView(std::shared_ptr<HeadlessViewProvider> provider) : PlugViewBase(ViewRect(0, 0, 300, 200), provider) {}
    std::vector<std::string> log;
    // Also written by onDetaching, and outlives the view.
    std::vector<std::string>* events = nullptr;
    int paints = 0;
    bool refuseAttach = false;

    void paint(Window&, Canvas& canvas, const IRect&) override {
        ++paints;
        canvas.fillRect({0, 0, 300, 200}, 0xFF114477);
    }
    void timer(Window&, int id) override { log.push_back("timer " + std::to_string(id)); }
    bool keyDown(Window&, const KeyEvent& e) override {
        log.push_back("key " + std::to_string(static_cast<int>(e.key)) + " " + std::to_string(static_cast<int>(e.character)) +
                      (e.modifiers.shift ? " shift" : ""));
        // Only F1 is refused, which makes onKeyDown answer kResultFalse for it.
        return e.key != Key::F1;
    }
    bool wheel(Window&, const WheelEvent& e) override {
        log.push_back("wheel " + std::to_string(e.delta));
        return true;
    }
    void resized(Window&, ISize s) override { log.push_back("resized " + std::to_string(s.width) + "x" + std::to_string(s.height)); }
    void focusChanged(Window&, bool f) override { log.push_back(f ? "focus" : "unfocus"); }

protected:
    bool onAttached(Window& w) override {
        log.push_back("attached");
        // Timer 1 fires every 33 ms: advance(70) gives two ticks, at 33 and 66.
        w.setTimer(1, 33);
        // With refuseAttach set, attached must fail and leave no window.
        return !refuseAttach;
    }
    void onDetaching(Window&) override {
        log.push_back("detaching");
        if (events) events->push_back("detaching");
    }
    // Width is clamped to 200..600 and height follows as two thirds of it, e.g. 1000x10 becomes
    // 600x400.
    void constrainSize(ViewRect& r) override {
        const int width = std::clamp(r.getWidth(), 200, 600);
        r.right = r.left + width;
        r.bottom = r.top + width * 2 / 3;
    }
};

VASK_COM_CLASS_BEGIN
// A host frame that answers resizeView by calling onSize, as hosts do.
class Frame final : public IPlugFrame {
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override {
        ++calls;
        // Answering through onSize is what makes requestResize end with the window at the new
        // size.
        return view->onSize(r);
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    // The counts are only numbers; nothing is deleted, since the frames live on the test's stack
    // starting at 1.
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    int calls = 0;
    uint32 refs = 1;
};

// A host frame (owned by the host's window, never deleted by a release)
// that runs `onRelease` once, when the view drops a reference to it.
class HookFrame final : public IPlugFrame {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    // The callback is moved out and cleared before it runs, so a release made from inside it does
    // not run it again.
    uint32 PLUGIN_API release() override {
        const uint32 n = --refs;
        if (onRelease) {
            auto run = std::move(onRelease);
            onRelease = nullptr;
            run();
        }
        return n;
    }
    std::function<void()> onRelease;
    uint32 refs = 1;
};
VASK_COM_CLASS_END

void* const kParent = reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow);

TEST(PlugViewBase, AttachesAChildWindowOnlyForX11ParentsAndOnce) {
    auto provider = std::make_shared<HeadlessViewProvider>();
    auto* view = new TestView(provider);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    // A platform type other than X11 is refused, as is a null parent.
    EXPECT_EQ(view->attached(kParent, "HWND"), kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11), kInvalidArgument);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11), kResultOk);
    ASSERT_NE(view->window(), nullptr);
    EXPECT_EQ(view->window()->size(), (ISize{300, 200}));
    // A view that already has a window refuses a second attach until removed.
    EXPECT_EQ(view->attached(kParent, kPlatformTypeX11), kInvalidArgument);
    // last is the most recent window the provider made.
    provider->last->advance(70);
    EXPECT_EQ(std::count(view->log.begin(), view->log.end(), "timer 1"), 2);
    EXPECT_GE(view->paints, 1);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->window(), nullptr);
    EXPECT_EQ(view->log.back(), "detaching");
    // Attach again after removal.
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11), kResultOk);
    view->refuseAttach = true;
    // This is the detach of the second attach above; with refuseAttach now set, the next attach
    // must fail and leave no window.
    view->removed();
    EXPECT_EQ(view->attached(kParent, kPlatformTypeX11), kResultFalse);
    EXPECT_EQ(view->window(), nullptr);
    // This was the only reference, so the view is destroyed here.
    EXPECT_EQ(view->release(), 0u);
}

TEST(PlugViewBase, RoutesHostKeysWheelFocusAndSizes) {
    auto provider = std::make_shared<HeadlessViewProvider>();
    auto* view = new TestView(provider);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11), kResultOk);
    // Tab with shift becomes Key::Tab with character 9 and the shift modifier.
    EXPECT_EQ(view->onKeyDown(0, vst3keys::kTab, vst3keys::kShiftKey), kResultTrue);
    EXPECT_EQ(view->log.back(), "key " + std::to_string(static_cast<int>(Key::Tab)) + " 9 shift");
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultTrue);
    EXPECT_EQ(view->log.back(), "key " + std::to_string(static_cast<int>(Key::Character)) + " 97");
    EXPECT_EQ(view->onKeyDown(0, vst3keys::kF1, 0), kResultFalse);  // not handled by the editor
    // Neither a character nor a known code gives no key, which is reported as not handled.
    EXPECT_EQ(view->onKeyDown(0, 0, 0), kResultFalse);
    // One wheel step of 1.0 becomes a delta of 120.
    EXPECT_EQ(view->onWheel(1.0f), kResultTrue);
    EXPECT_EQ(view->log.back(), "wheel 120");
    // 0.001 × 120 = 0.12, which rounds to 0, so no event reaches the editor.
    EXPECT_EQ(view->onWheel(0.001f), kResultFalse);  // rounds to no step
    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_EQ(view->log.back(), "focus");
    ViewRect r(0, 0, 1000, 10);
    // constrainSize turns 1000x10 into 600x400.
    EXPECT_EQ(view->checkSizeConstraint(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 600);
    EXPECT_EQ(r.getHeight(), 400);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
    ViewRect next(0, 0, 450, 300);
    EXPECT_EQ(view->onSize(&next), kResultOk);
    EXPECT_EQ(view->log.back(), "resized 450x300");
    ViewRect got;
    view->getSize(&got);
    EXPECT_EQ(got.getWidth(), 450);
    view->removed();
    view->release();
}

TEST(PlugViewBase, ResizeRequestsGoThroughTheFrameAndScaleReachesTheWindows) {
    auto provider = std::make_shared<HeadlessViewProvider>();
    auto* view = new TestView(provider);
    Frame frame;
    EXPECT_FALSE(view->requestResize(400, 300));  // no frame yet
    view->setFrame(&frame);
    // setFrame takes a reference, so the count goes from 1 to 2.
    EXPECT_EQ(frame.refs, 2u);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11), kResultOk);
    EXPECT_TRUE(view->requestResize(400, 300));
    EXPECT_EQ(frame.calls, 1);
    EXPECT_EQ(view->window()->size(), (ISize{400, 300}));
    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)), kResultOk);
    // Scale 2 doubles the window's dpi to 192.
    EXPECT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
    EXPECT_EQ(view->window()->dpi(), 192);
    EXPECT_EQ(scale->setContentScaleFactor(0.0f), kInvalidArgument);
    // queryInterface added a reference to the view; this gives it back.
    scale->release();
    view->setFrame(nullptr);
    // Clearing the frame gives its reference back.
    EXPECT_EQ(frame.refs, 1u);
    view->removed();
    view->release();
}

// The last release closes the window and gives the frame back with the
// view's count at 0. The editor's onDetaching must run on the whole view,
// and a host that holds the view in a smart pointer from the frame's
// release, or calls it, must neither destroy it a second time nor get it to
// take a frame or a window it would never give back.
TEST(PlugViewBase, HostTouchingTheViewDuringItsDestructionIsSafe) {
    auto provider = std::make_shared<HeadlessViewProvider>();
    std::vector<std::string> events;
    HookFrame frame, other;
    auto* view = new TestView(provider);
    view->events = &events;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11), kResultOk);
    int reentered = 0;
    // Runs inside the view's last release, after onDetaching. The host's IPtr adds and drops a
    // reference; that must not destroy the view twice. Taking a new frame or window must be
    // refused, since nothing would give them back.
    frame.onRelease = [&] {
        ++reentered;
        events.push_back("frame released");
        IPtr<IPlugView> held(view);  // addRef, then release at the end of the scope
        EXPECT_EQ(view->setFrame(&other), kResultFalse);
        EXPECT_EQ(view->attached(kParent, kPlatformTypeX11), kResultFalse);
        EXPECT_EQ(view->setFrame(nullptr), kResultOk);  // nothing left to give back
        ViewRect size;
        EXPECT_EQ(view->getSize(&size), kResultOk);
    };
    EXPECT_EQ(view->release(), 0u);  // the only reference
    EXPECT_EQ(reentered, 1);
    // onDetaching runs before the frame is given back.
    EXPECT_EQ(events, (std::vector<std::string>{"detaching", "frame released"}));
    // Both frames are back at 1: the first was released once, and the view never kept a reference
    // to the other.
    EXPECT_EQ(frame.refs, 1u);
    EXPECT_EQ(other.refs, 1u);
}

TEST(Vst3Keys, TranslateBothWays) {
    struct Case {
        char16_t character;
        std::int16_t code;
        Key key;
        char32_t expectedCharacter;
    };
    // A character of 13 or 27 alone maps to Return or Escape. Numpad 3 maps to a '3' character.
    // Navigation and function keys carry character 0.
    const Case cases[] = {
        {0, vst3keys::kReturn, Key::Return, 13}, {0, vst3keys::kEnter, Key::Enter, 13}, {0, vst3keys::kEscape, Key::Escape, 27},
        {0, vst3keys::kLeft, Key::Left, 0},      {0, vst3keys::kDelete, Key::Delete, 0}, {0, vst3keys::kF11, Key::F11, 0},
        {13, 0, Key::Return, 13},                {27, 0, Key::Escape, 27},               {u'7', 0, Key::Character, U'7'},
        {0, vst3keys::kNumpad3, Key::Character, U'3'}, {0, vst3keys::kPageDown, Key::PageDown, 0},
    };
    for (const Case& c : cases) {
        const KeyEvent e = vst3keys::fromVst3(c.character, c.code, 0);
        EXPECT_EQ(e.key, c.key) << c.code;
        EXPECT_EQ(e.character, c.expectedCharacter) << c.code;
    }
    EXPECT_EQ(vst3keys::toVst3(Key::PageDown), vst3keys::kPageDown);
    // An unknown code gives Key::None.
    EXPECT_EQ(vst3keys::fromVst3(0, 99, 0).key, Key::None);
    // kCommandKey maps to control and kAlternateKey to alt; modifierBits turns them back into the
    // same bits.
    const KeyEvent ctrl = vst3keys::fromVst3(u'a', 0, vst3keys::kCommandKey | vst3keys::kAlternateKey);
    EXPECT_TRUE(ctrl.modifiers.control);
    EXPECT_TRUE(ctrl.modifiers.alt);
    EXPECT_EQ(vst3keys::modifierBits(ctrl.modifiers), vst3keys::kCommandKey | vst3keys::kAlternateKey);
}

}  // namespace
}  // namespace vask::platform
