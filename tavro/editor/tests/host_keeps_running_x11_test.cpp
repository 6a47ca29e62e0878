// TAVRO's menus and dialogs leave the host running: on a private Xvfb,
// with audio blocks processed, the host's own window keeps its timer and
// repaints while each kind waits for its answer, and the answer reaches
// the editor once, when the user gives it. Closing the editor while one
// waits (twenty times each) ends it without applying anything; so does
// closing the editor or removing the plug-in with the modeless session
// browser open. Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_window_system.h"
#include "tavro/editor/eq_preset_library.h"
#include "tavro/editor/session_browser.h"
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

// How long a wait for something that will happen may take on a machine
// whose cores are all busy; a passing wait ends as soon as its condition holds.
constexpr int kPatienceMs = 30000;

X11WindowSystem& x11(PlayingTavro& t) { return *static_cast<X11WindowSystem*>(t.view->windowSystem()); }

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
    ASSERT_TRUE(run(tavro, [&] { return tavro.editor() != nullptr; }, kPatienceMs));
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
        ASSERT_TRUE(run(tavro, [&] { return x11(tavro).waitingForAnswer(); }, kPatienceMs));
        // The host's timer and repaints go on (they stand still while a
        // plug-in holds the host's thread); the answer is still awaited.
        const int ticks = host.ticks, repaints = host.repaints;
        EXPECT_TRUE(run(tavro, [&] { return host.ticks - ticks >= 10 && host.repaints - repaints >= 5; }, kPatienceMs))
            << "the host stood still: " << host.ticks - ticks << " ticks, " << host.repaints - repaints << " repaints";
        EXPECT_EQ(returned, 0);
        EXPECT_TRUE(x11(tavro).waitingForAnswer());

        vp::Window* focus = x11(tavro).focusWindow();
        const unsigned long target = kind.toDialog && focus ? X11WindowSystem::windowId(*focus)
                                                            : X11WindowSystem::windowId(*tavro.view->editorWindow());
        vask::testing::sendKeyPresses(desk.x(), target, kind.answer);
        ASSERT_TRUE(run(tavro, [&] { return returned == 1; }, kPatienceMs));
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
            ASSERT_TRUE(run(tavro, [&] { return tavro.editor() != nullptr; }, kPatienceMs)) << round;
            const std::size_t resizes = frame->requests().size();
            int returned = 0, result = -100;
            x11(tavro).runEventHandler([&] {
                result = kind.open(tavro);
                ++returned;
            });
            ASSERT_TRUE(run(tavro, [&] { return x11(tavro).waitingForAnswer(); }, kPatienceMs)) << round;
            run(tavro, [] { return false; }, round % 3 * 20);
            EXPECT_EQ(tavro.view->removed(), Steinberg::kResultOk);
            EXPECT_EQ(returned, 1) << round;
            EXPECT_EQ(result, kind.dismissed) << round;
            EXPECT_EQ(frame->requests().size(), resizes) << round;
            tavro.play(4);
        }
    }
}


// The session browser is modeless: it stays open on the host's run loop
// while audio plays. Closing the editor, removing the whole plug-in, or
// terminating the plug-in before its view goes, each with the browser open,
// another instance selected and an alias typed but not saved, twenty times:
// the dialog goes with the editor, nothing is applied to the other
// instance, and no freed object is touched (the address sanitizer runs this).
TEST_F(TavroHostKeepsRunning, ClosingTheEditorWithTheSessionBrowserOpenAppliesNothing) {
    namespace sb = tavro::ui::session_browser;
    PlayingTavro other(vp::x11Provider(), *frame, u"Other bus");
    ASSERT_TRUE(other.start());
    tavro::ui::Host& otherHost = other.connected.host();
    for (int i = 0; i < 10 && otherHost.sessionKey() == 0; ++i) ASSERT_TRUE(other.play(1));
    const tavro::ui::SessionKey otherKey = otherHost.sessionKey();
    ASSERT_NE(otherKey, 0u);
    const auto otherAlias = [&] {
        for (const auto& i : otherHost.sessionInstances(otherHost.sessionKey()))
            if (i.key == otherKey) return i.alias;
        return std::u16string(u"(not listed)");
    };
    // Plays `players` and runs the host's loop for `ms`.
    const auto runFor = [&](std::vector<PlayingTavro*> players, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (PlayingTavro* p : players) EXPECT_TRUE(p->play(2));
            loop.runFor(15);
        }
    };

    // Whether the server shows the browser comes true as soon as the
    // requests on the plug-in's connection have reached it.
    const auto browserShown = [&](std::vector<PlayingTavro*> players, bool shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        for (;;) {
            desk.sync();
            if ((desk.findNamed(sb::kTitle) != 0u) == shown) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            runFor(players, 15);
        }
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto mix = std::make_unique<PlayingTavro>(vp::x11Provider(), *frame, u"Mix bus");
        ASSERT_TRUE(mix->start());
        ASSERT_TRUE(mix->attach(hostWindow));
        ASSERT_TRUE(run(*mix, [&] { return mix->editor() != nullptr; }, kPatienceMs));
        mix->editor()->openSessionBrowser();
        sb::Browser* browser = mix->editor()->sessionBrowser();
        ASSERT_NE(browser, nullptr);
        vp::Dialog* d = browser->dialog();
        ASSERT_NE(d, nullptr);
        int row = -1;
        for (int i = 0; i < d->itemCount(sb::kInstanceList); ++i)
            if (d->itemText(sb::kInstanceList, i) == "Other bus") row = i;
        ASSERT_GE(row, 0);
        d->setFocus(sb::kInstanceList);
        const auto press = [d](vp::Key key) {
            vp::KeyEvent e;
            e.key = key;
            d->system().sendKeyDown(d->window(), e);
        };
        press(vp::Key::Home);
        for (int i = 0; i < row; ++i) press(vp::Key::Down);
        ASSERT_EQ(browser->selectedKey(), otherKey);
        d->setText(sb::kAliasEdit, "Never saved");
        // The browser's refresh compares the two while both play.
        runFor({mix.get(), &other}, 120 + round % 4 * 30);
        EXPECT_TRUE(browserShown({mix.get(), &other}, true)) << "the browser never reached the server";

        switch (round % 3) {
            case 0:  // the editor closes; the plug-in goes later
                EXPECT_EQ(mix->view->removed(), Steinberg::kResultOk);
                runFor({mix.get(), &other}, 60);
                mix.reset();
                break;
            case 1:  // the plug-in is removed with its editor open
                mix.reset();
                break;
            default:  // the plug-in is terminated before its view is removed
                mix->connected.instance.reset();
                runFor({&other}, 60);
                mix.reset();
                break;
        }
        runFor({&other}, 40);
        EXPECT_TRUE(browserShown({&other}, false)) << "the browser stayed on the server";
        EXPECT_EQ(otherAlias(), u"");
    }
}

}  // namespace
