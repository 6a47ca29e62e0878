// Pickers that end while the editor waits for them on the host's run loop:
// saved, loaded, cancelled, or the picker program killed from outside, fifty
// times each, in the real window system on a private Xvfb. The host's loop
// is hosting's, keeping plain pointers to its handlers as JUCE's hosting
// does: the timer that sees the picker end resumes the waiting handler and
// lets itself go inside its own call, so a timer object that went with it
// would be read after it was freed. The picker program is a stand-in for
// zenity that answers, or is killed, when the test says. Skipped when Xvfb
// is missing.
#include "platform/x11_window_system.h"

#include "hosting/run_loop.h"
#include "platform/picker_process.h"
#include "testsupport/private_display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>
#undef None

namespace vask::platform {
namespace {

namespace fs = std::filesystem;
using Loop = vask::hosting::RunLoop;

// A folder with a stand-in for zenity: it notes its process id, waits for
// the test's answer ("<exit status> [<line it prints>]") on a FIFO, prints
// the line and exits with that status, as zenity does when the user saves,
// opens or cancels.
class StandInPicker {
public:
    bool make() {
        char pattern[] = "/tmp/vask-picker-XXXXXX";
        if (!::mkdtemp(pattern)) return false;
        folder_ = pattern;
        std::ofstream script(folder_ / "zenity");
        script << "#!/bin/sh\n"
                  "dir=$(dirname \"$0\")\n"
                  "echo $$ > \"$dir/pid.new\" && mv \"$dir/pid.new\" \"$dir/pid\"\n"
                  "read -r status line < \"$dir/answer\"\n"
                  "[ -n \"$line\" ] && printf '%s\\n' \"$line\"\n"
                  "exit \"$status\"\n";
        script.close();
        fs::permissions(folder_ / "zenity", fs::perms::owner_all);
        if (::mkfifo((folder_ / "answer").c_str(), 0600) != 0) return false;
        pickers::standIn(pickers::Tool::Zenity, (folder_ / "zenity").string());
        return true;
    }
    ~StandInPicker() {
        pickers::standIn(pickers::Tool::None, {});
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }

    // The running stand-in's process id, once it has started.
    std::optional<pid_t> running() {
        std::ifstream in(folder_ / "pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    // Hands the stand-in its answer (it may not have opened the FIFO yet).
    bool answer(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int fd = -1;
        while ((fd = ::open((folder_ / "answer").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (errno != ENXIO || std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string line = text + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return written;
    }
    void forget() { fs::remove(folder_ / "pid"); }

private:
    fs::path folder_;
};

// Whether the process has ended (a zombie its parent has not reaped yet, or gone).
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The editor's window: a press asks for a file, as a menu command would.
struct PickingListener : WindowListener {
    std::function<PickResult(Window&)> pick;
    int opened = 0, returned = 0;
    PickResult result;
    void pointerDown(Window& w, const PointerEvent&) override {
        ++opened;
        result = pick(w);
        ++returned;
    }
    void paint(Window&, Canvas& c, const IRect&) override { c.fillRect({0, 0, 1000, 1000}, 0xFF203040); }
};

struct Ending {
    const char* name;
    PickKind kind;
    // What the stand-in is told ("<status> <line>"); empty: it is killed.
    std::string answer;
    PickStatus status;
    std::string path;  // what the editor's call returns
};

class X11PickerEndings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!display.emplace().start("640x480x24", error)) std::cerr << error << "\n";
    }
    static void TearDownTestSuite() { display.reset(); }
    void SetUp() override {
        if (!display || !display->running()) GTEST_SKIP() << "Xvfb is not available";
        host = XOpenDisplay(nullptr);
        ASSERT_NE(host, nullptr);
        hostWindow = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 300, 200, 0, 0, 0x202020);
        XMapWindow(host, hostWindow);
        XSync(host, False);
    }
    void TearDown() override {
        if (host) XCloseDisplay(host);
    }
    // Runs the host's loop (descriptors, and its clock a millisecond a step)
    // until `done` holds; false after five seconds.
    static bool runUntil(Loop& loop, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.dispatch(1);
            loop.advance(1);
        }
        return true;
    }
    void press(unsigned long window) {
        XEvent e{};
        e.type = ButtonPress;
        e.xbutton.window = window;
        e.xbutton.button = 1;
        e.xbutton.x = e.xbutton.y = 20;
        e.xbutton.same_screen = True;
        XSendEvent(host, window, False, 0, &e);
        e.type = ButtonRelease;
        XSendEvent(host, window, False, 0, &e);
        XFlush(host);
    }

    static inline std::optional<vask::testing::PrivateDisplay> display;
    Display* host = nullptr;
    ::Window hostWindow = 0;
};

TEST_F(X11PickerEndings, EveryEndingReturnsItsAnswerOnceAndTheHostRunsOn) {
    StandInPicker picker;
    ASSERT_TRUE(picker.make());
    const std::string saved = (picker.folder() / "Bright master").string();
    const std::string loaded = (picker.folder() / "Warm.tavro-eq").string();
    const std::vector<Ending> endings = {
        {"save", PickKind::SaveFile, "0 " + saved, PickStatus::Ok, saved + ".tavro-eq"},
        {"load", PickKind::OpenFile, "0 " + loaded, PickStatus::Ok, loaded},
        {"cancel", PickKind::OpenFile, "1", PickStatus::Cancelled, ""},
        {"picker killed", PickKind::SaveFile, "", PickStatus::Failed, ""},
    };
    FilePickOptions options;
    options.title = "TAVRO EQ preset";
    options.filters = {{"TAVRO EQ preset (*.tavro-eq)", {"*.tavro-eq"}}};
    options.defaultExtension = "tavro-eq";

    auto loop = Loop::create(Loop::References::Borrowed);
    auto system = X11WindowSystem::open(loop.get());
    ASSERT_TRUE(system);
    PickingListener l;
    const Ending* ending = nullptr;
    l.pick = [&](Window& w) {
        return ending->kind == PickKind::SaveFile ? system->pickSaveFile(&w, options) : system->pickOpenFile(&w, options);
    };
    auto w = system->createChild(hostWindow, {160, 120}, &l);
    ASSERT_TRUE(w);
    const unsigned long editor = X11WindowSystem::windowId(*w);
    ASSERT_TRUE(runUntil(*loop, [&] { return loop->timerCount() == 0; }));  // the first passes are done
    for (int round = 0; round < 50; ++round) {
        for (const Ending& e : endings) {
            SCOPED_TRACE(std::string(e.name) + ", round " + std::to_string(round));
            ending = &e;
            picker.forget();
            const int returned = l.returned;
            press(editor);
            ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && picker.running(); }));
            // Only the picker's own timer left: nothing else will look first.
            ASSERT_TRUE(runUntil(*loop, [&] { return loop->timerCount() == 1; }));
            const pid_t pid = *picker.running();
            if (e.answer.empty())
                ::kill(pid, SIGTERM);
            else
                ASSERT_TRUE(picker.answer(e.answer));
            // Ended before the host's loop goes on: its next call is the picker's timer, which sees the end.
            for (int k = 0; k < 5000 && !ended(pid); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(ended(pid));
            loop->advance(30);
            ASSERT_TRUE(runUntil(*loop, [&] { return l.returned == returned + 1; }));
            EXPECT_EQ(l.result.status, e.status);
            EXPECT_EQ(l.result.path, e.path);
            EXPECT_FALSE(system->waitingForAnswer());
            EXPECT_FALSE(system->inModalLoop());
        }
    }
    EXPECT_EQ(l.opened, 200);
    EXPECT_EQ(l.returned, 200);
    // The picker's timer is gone; the connection and the wake pipe stay.
    ASSERT_TRUE(runUntil(*loop, [&] { return loop->timerCount() == 0; }));
    EXPECT_EQ(loop->handlerCount(), 2u);
    w.reset();
    system.reset();
    EXPECT_EQ(loop->handlerCount(), 0u);
}

}  // namespace
}  // namespace vask::platform
