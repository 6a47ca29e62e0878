// TAVRO's menus and dialogs leave the host running: on a private Xvfb,
// with audio blocks processed, the host's own window keeps its timer and
// repaints while each kind waits for its answer, and the answer reaches
// the editor once, when the user gives it. Closing the editor while one
// waits (twenty times each) ends it without applying anything. Skipped
// when Xvfb is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11_window_system.h"
#include "tavro/editor/eq_preset_library.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/editor/tests/x11_screen.h"
#include "testsupport/host_window_probe.h"

#include <X11/keysym.h>

namespace {

namespace vp = vask::platform;
using tavro_editor_test::PlayingTavro;
using vp::X11WindowSystem;

struct Kind {
    const char* name;
    // Opens it from the editor's window; the call's answer as a number.
    std::function<int(PlayingTavro&)> open;
    std::vector<KeySym> answer;  // the user's keys
    bool toDialog;               // the keys go to the dialog (else to the editor, whose popup takes them)
    int answered;
    int dismissed;
};

std::vector<Kind> kinds(const std::u16string& presetFolder) {
    return {
        // The size menu: Down four times is 125 %; the view asks the host for the size.
        {"size menu",
         [](PlayingTavro& t) {
             t.editor()->showFullscreenMenu();
             return 1;
         },
         {XK_Down, XK_Down, XK_Down, XK_Down, XK_Return}, false, 1, 1},
        // The EQ preset library; Esc is its Cancel (an empty path).
        {"preset library",
         [presetFolder](PlayingTavro& t) {
             const auto chosen = tavro::ui::showPresetLibrary(t.view->editorWindow(), presetFolder);
             return !chosen ? -1 : chosen->empty() ? 0 : 1;
         },
         {XK_Escape}, true, 0, 0},
    };
}

X11WindowSystem& x11(PlayingTavro& t) { return *static_cast<X11WindowSystem*>(t.view->windowSystem()); }

void sendKeys(Display* x, unsigned long window, const std::vector<KeySym>& keys) {
    for (KeySym sym : keys) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.window = window;
        e.xkey.keycode = XKeysymToKeycode(x, sym);
        e.xkey.same_screen = True;
        XSendEvent(x, window, False, 0, &e);
    }
    XFlush(x);
}

class TavroHostKeepsRunning : public tavro_editor_test::X11EditorTest {
protected:
    void SetUp() override {
        X11EditorTest::SetUp();
        if (IsSkipped()) return;
        folder = std::filesystem::temp_directory_path() / ("tavro-presets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    // Plays audio and runs the host's loop until `done` or the deadline.
    bool run(PlayingTavro& t, const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            t.play(2);
            loop.runFor(15);
        }
        return true;
    }
    std::filesystem::path folder;
};

TEST_F(TavroHostKeepsRunning, WhileEachKindOfMenuAndDialogWaits) {
    PlayingTavro tavro(vp::x11Provider(), *frame);
    ASSERT_TRUE(tavro.start());
    ASSERT_TRUE(tavro.attach(hostWindow));
    ASSERT_TRUE(run(tavro, [&] { return tavro.editor() != nullptr; }, 5000));
    vask::testing::HostWindowProbe host(loop);
    ASSERT_TRUE(host.ok());
    for (const Kind& kind : kinds(folder.u16string())) {
        SCOPED_TRACE(kind.name);
        const std::size_t resizes = frame->requests().size();
        int returned = 0, result = -100;
        x11(tavro).runEventHandler([&] {
            result = kind.open(tavro);
            ++returned;
        });
        ASSERT_TRUE(run(tavro, [&] { return x11(tavro).waitingForAnswer(); }, 3000));
        // The host's timer and repaints go on (they stand still while a
        // plug-in holds the host's thread); the answer is still awaited.
        const int ticks = host.ticks, repaints = host.repaints;
        EXPECT_TRUE(run(tavro, [&] { return host.ticks - ticks >= 10 && host.repaints - repaints >= 5; }, 5000))
            << "the host stood still: " << host.ticks - ticks << " ticks, " << host.repaints - repaints << " repaints";
        EXPECT_EQ(returned, 0);
        EXPECT_TRUE(x11(tavro).waitingForAnswer());

        vp::Window* focus = x11(tavro).focusWindow();
        const unsigned long target = kind.toDialog && focus ? X11WindowSystem::windowId(*focus)
                                                            : X11WindowSystem::windowId(*tavro.view->editorWindow());
        sendKeys(desk.x(), target, kind.answer);
        ASSERT_TRUE(run(tavro, [&] { return returned == 1; }, 3000));
        EXPECT_EQ(result, kind.answered);
        run(tavro, [] { return false; }, 150);
        EXPECT_EQ(returned, 1);
        if (std::string(kind.name) == "size menu") {
            ASSERT_EQ(frame->requests().size(), resizes + 1);  // applied once
            EXPECT_EQ(frame->requests().back().getWidth(), 1400);
        } else {
            EXPECT_EQ(frame->requests().size(), resizes);
        }
    }
}

TEST_F(TavroHostKeepsRunning, ClosingTheEditorWhileOneWaitsAppliesNothing) {
    PlayingTavro tavro(vp::x11Provider(), *frame);
    ASSERT_TRUE(tavro.start());
    for (const Kind& kind : kinds(folder.u16string())) {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 20; ++round) {
            ASSERT_TRUE(tavro.attach(hostWindow)) << round;
            ASSERT_TRUE(run(tavro, [&] { return tavro.editor() != nullptr; }, 5000)) << round;
            const std::size_t resizes = frame->requests().size();
            int returned = 0, result = -100;
            x11(tavro).runEventHandler([&] {
                result = kind.open(tavro);
                ++returned;
            });
            ASSERT_TRUE(run(tavro, [&] { return x11(tavro).waitingForAnswer(); }, 3000)) << round;
            run(tavro, [] { return false; }, round % 3 * 20);
            EXPECT_EQ(tavro.view->removed(), Steinberg::kResultOk);
            EXPECT_EQ(returned, 1) << round;
            EXPECT_EQ(result, kind.dismissed) << round;
            EXPECT_EQ(frame->requests().size(), resizes) << round;
            tavro.play(4);
        }
    }
}

}  // namespace
