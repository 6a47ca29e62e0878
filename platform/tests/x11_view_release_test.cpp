// A plug-in view released while one of its window's handlers waits for a
// menu, a dialog or a picker, in the real window system on a private Xvfb
// with the host's loop (hosting's RunLoop, keeping plain pointers as JUCE's
// hosting does). The window system outlives every handler that runs on it:
// - a handler that keeps the view with a plain reference drops the last
//   one itself once the user answered, on the window system's own fiber:
//   the system lets go of the host's loop at once and goes only when the
//   handler has returned (deleted there, its fiber's stack went with it);
// - a handler that keeps it with a SelfReference: the host's release ends
//   what waits as removed() would (dismissed, the picker program ended),
//   the handler finishes inside that release, and the view goes.
// Either way nothing of the plug-in stays on the host's loop. Skipped when
// Xvfb is missing.
#include "platform/plug_view.h"

#include "hosting/run_loop.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/picker_process.h"
#include "platform/x11_window_system.h"
#include "x11_host_loop_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None

namespace vask::platform {
namespace {

namespace fs = std::filesystem;
using Steinberg::kResultOk;

// The host's frame of the view, its run loop offered through it.
class ReleaseTestFrame final : public Steinberg::IPlugFrame {
public:
    explicit ReleaseTestFrame(hosting::RunLoop& loop) : loop_(loop) {}
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        *obj = nullptr;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid)) return loop_.queryInterface(iid, obj);
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugFrame::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            *obj = this;
            return kResultOk;  // owned by the test: not counted
        }
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    hosting::RunLoop& loop_;
};

// The editor's view: a press runs the test's handler (kept by the test: the
// view may go inside it).
class HandlerView final : public PlugViewBase {
public:
    HandlerView(const std::function<void(HandlerView&)>& onPress, int& destroyed)
        : PlugViewBase(Steinberg::ViewRect(0, 0, 200, 150)), onPress_(onPress), destroyed_(destroyed) {}
    void pointerDown(Window&, const PointerEvent&) override { onPress_(*this); }
    void paint(Window&, Canvas& c, const IRect&) override { c.fillRect({0, 0, 1000, 1000}, 0xFF203848); }

protected:
    ~HandlerView() override { ++destroyed_; }

private:
    const std::function<void(HandlerView&)>& onPress_;
    int& destroyed_;
};

struct CancelOnlyDialog : DialogHandler {
    bool init(Dialog& d) override { return d.addButton(kIdCancel, {10, 10, 80, 28}, "Cancel", true); }
    void command(Dialog& d, int id, Notification) override {
        if (id == kIdCancel) d.end(kIdCancel);
    }
};

// What the handler opens and waits for; its answer as a number.
struct WaitKind {
    const char* name;
    std::function<int(HandlerView&)> open;
};

std::vector<WaitKind> waitKinds() {
    return {
        {"menu",
         [](HandlerView& v) {
             Menu menu;
             menu.add(1, "First").add(2, "Second");
             return v.windowSystem()->showMenu(*v.window(), menu, {10, 10});
         }},
        {"dialog",
         [](HandlerView& v) {
             CancelOnlyDialog dialog;
             return v.windowSystem()->runModal(v.window(), DialogSpec{"Waits", {200, 100}}, dialog);
         }},
        {"colour picker",
         [](HandlerView& v) { return static_cast<int>(v.windowSystem()->pickColour(v.window(), 0xFF336699, "Color").status); }},
    };
}

// A stand-in for zenity that notes its process id and waits until it is ended.
class WaitingPicker {
public:
    WaitingPicker() {
        std::string pattern = (fs::temp_directory_path() / "vask-release-picker-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern.c_str();
        std::ofstream script(folder_ / "zenity");
        script << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.new\" && mv \"$(dirname \"$0\")/pid.new\" \"$(dirname \"$0\")/pid\"\n"
                  "exec sleep 120\n";
        script.close();
        fs::permissions(folder_ / "zenity", fs::perms::owner_all);
        pickers::standIn(pickers::Tool::Zenity, (folder_ / "zenity").string());
    }
    ~WaitingPicker() {
        pickers::standIn(pickers::Tool::None, {});
        if (const auto pid = running()) ::kill(*pid, SIGKILL);
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    // The stand-in's process id once it started (and until forget()).
    std::optional<pid_t> running() const {
        std::ifstream in(folder_ / "pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    void forget() {
        std::error_code ignored;
        fs::remove(folder_ / "pid", ignored);
    }

private:
    fs::path folder_;
};

// Whether the process has ended (gone, or a zombie not yet reaped).
bool processEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class X11ViewRelease : public vask::testing::X11HostLoopTest {
protected:
    void escape(unsigned long window) { key(window, XK_Escape); }
    // A view attached to the host's window on `loop`; null when that failed.
    HandlerView* attachView(ReleaseTestFrame& frame, const std::function<void(HandlerView&)>& onPress, int& destroyed) {
        auto* view = new HandlerView(onPress, destroyed);
        if (view->setFrame(&frame) != kResultOk ||
            view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostWindow)), kPlatformTypeX11) != kResultOk ||
            !view->window()) {
            view->release();
            return nullptr;
        }
        return view;
    }

};

// The handler keeps the view with a plain reference; the host lets the view
// go while the handler waits; the user answers (Escape; the picker ended by
// the desktop) and the handler's own release is the last, on the window
// system's fiber. (The system used to be deleted there, with the stack the
// handler was running on: a crash as the handler returned.)
TEST_F(X11ViewRelease, TheLastReferenceDroppedInsideAHandlerLeavesItsSystemUntilTheHandlerReturns) {
    WaitingPicker picker;
    for (const WaitKind& kind : waitKinds()) {
        SCOPED_TRACE(kind.name);
        picker.forget();
        auto loop = hosting::RunLoop::create(hosting::RunLoop::References::Borrowed);
        ReleaseTestFrame frame(*loop);
        int destroyed = 0, opened = 0, returned = 0;
        std::size_t leftOnLoopInside = 99, keptInside = 99;
        X11WindowSystem* system = nullptr;
        const std::function<void(HandlerView&)> onPress = [&](HandlerView& view) {
            view.addRef();
            ++opened;
            kind.open(view);
            view.release();  // the last reference: the view goes here, on the handler's fiber
            leftOnLoopInside = loop->handlerCount() + loop->timerCount();
            keptInside = PlugViewBase::orphanedWindowSystems();
            ++returned;
        };
        HandlerView* view = attachView(frame, onPress, destroyed);
        ASSERT_NE(view, nullptr);
        system = static_cast<X11WindowSystem*>(view->windowSystem());
        const unsigned long editor = X11WindowSystem::windowId(*view->window());
        press(editor);
        ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && (kind.name[0] != 'c' || picker.running()); }));
        // The host lets the view go without removed(): the handler's reference keeps it.
        view->release();
        EXPECT_EQ(destroyed, 0);
        // The user answers.
        if (kind.name[0] == 'c') {
            ::kill(*picker.running(), SIGTERM);
        } else {
            const Window* focused = system->focusWindow();
            escape(kind.name[0] == 'd' && focused ? X11WindowSystem::windowId(*focused) : editor);
        }
        ASSERT_TRUE(runUntil(*loop, [&] { return returned == 1; }));
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(leftOnLoopInside, 0u) << "the retired system left handlers or timers on the host's loop";
        EXPECT_EQ(keptInside, 1u) << "the system was not kept while its handler ran";
        EXPECT_EQ(PlugViewBase::orphanedWindowSystems(), 0u) << "the system outlived its handler";
        EXPECT_EQ(loop->handlerCount() + loop->timerCount(), 0u);
        for (int k = 0; k < 50; ++k) {
            loop->dispatch(1);
            loop->advance(1);
        }
    }
}

// The handler keeps the view with a SelfReference: the host's release
// alone ends what waits (the picker program too) and the view goes.
TEST_F(X11ViewRelease, AHostLettingTheViewGoEndsWhatItsHandlerWaitsForAsRemovedWould) {
    WaitingPicker picker;
    for (const WaitKind& kind : waitKinds()) {
        SCOPED_TRACE(kind.name);
        picker.forget();
        auto loop = hosting::RunLoop::create(hosting::RunLoop::References::Borrowed);
        ReleaseTestFrame frame(*loop);
        int destroyed = 0, returned = 0, answer = -100, destroyedOnReturn = -1;
        X11WindowSystem* system = nullptr;
        const std::function<void(HandlerView&)> onPress = [&](HandlerView& view) {
            const PlugViewBase::SelfReference hold(view);
            answer = kind.open(view);
            destroyedOnReturn = destroyed;
            ++returned;
        };
        HandlerView* view = attachView(frame, onPress, destroyed);
        ASSERT_NE(view, nullptr);
        system = static_cast<X11WindowSystem*>(view->windowSystem());
        press(X11WindowSystem::windowId(*view->window()));
        ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && (kind.name[0] != 'c' || picker.running()); }));
        const std::optional<pid_t> pickerPid = picker.running();
        view->release();
        EXPECT_EQ(returned, 1) << "what waited did not end with the host's release";
        EXPECT_EQ(answer, kind.name[0] == 'c' ? static_cast<int>(PickStatus::Cancelled) : kind.name[0] == 'd' ? kIdCancel : 0);
        EXPECT_EQ(destroyedOnReturn, 0) << "the view went before its handler finished";
        EXPECT_EQ(destroyed, 1);
        if (pickerPid) {
            EXPECT_TRUE(processEnded(*pickerPid)) << "the picker program runs on";
        }
        EXPECT_EQ(PlugViewBase::orphanedWindowSystems(), 0u);
        EXPECT_EQ(loop->handlerCount() + loop->timerCount(), 0u);
    }
}

}  // namespace
}  // namespace vask::platform
