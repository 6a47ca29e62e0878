// Pickers that end while the editor waits for them on the host's run loop:
// saved, loaded, cancelled, or the picker program killed from outside
// (SIGTERM, SIGKILL), fifty times each, in the real window system on a
// private Xvfb; and the editor's window destroyed while its handler waits. The host's loop
// is hosting's, keeping plain pointers to its handlers as JUCE's hosting
// does: the timer that sees the picker end resumes the waiting handler and
// lets itself go inside its own call, so a timer object that went with it
// would be read after it was freed. The picker program is a stand-in for
// zenity that answers, or is killed, when the test says; its folder goes
// however the test ends (also on a crash). Skipped when Xvfb is missing.
#include "platform/x11_window_system.h"

#include "hosting/run_loop.h"
#include "platform/picker_process.h"
#include "x11_host_loop_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VASK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_TEST_ASAN 1
#endif
#endif
#if defined(VASK_TEST_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vask::platform {
namespace {

namespace fs = std::filesystem;
using Loop = vask::hosting::RunLoop;

// The stand-in folders alive in this process, for removal when the
// program ends on a signal (a crash, an abort, a sanitizer's report, the
// test runner's SIGTERM) before their owners' destructors could run. Plain
// arrays, read by a signal handler with only async-signal-safe calls.
constexpr int kMaxFolders = 4;
constexpr std::size_t kFolderBytes = 512;
char liveFolders[kMaxFolders][kFolderBytes];
const char* const kFolderFiles[] = {"zenity", "answer", "pid", "pid.new"};

void removeLiveFolders() {
    for (char* folder : liveFolders) {
        if (!folder[0]) continue;
        char path[kFolderBytes + 16];
        for (const char* name : kFolderFiles) {
            const std::size_t n = std::strlen(folder);
            std::memcpy(path, folder, n);
            path[n] = '/';
            std::memcpy(path + n + 1, name, std::strlen(name) + 1);
            ::unlink(path);
        }
        ::rmdir(folder);
        folder[0] = 0;
    }
}

constexpr int kEndingSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTERM, SIGINT};
struct sigaction previousActions[std::size(kEndingSignals)];

void onEndingSignal(int signal) {
    removeLiveFolders();
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k)
        if (kEndingSignals[k] == signal) ::sigaction(signal, &previousActions[k], nullptr);
    ::raise(signal);
}

void watchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) ::sigaction(kEndingSignals[k], &action, &previousActions[k]);
#if defined(VASK_TEST_ASAN)
    __sanitizer_set_death_callback(removeLiveFolders);
#endif
}

// A folder with a stand-in for zenity: it notes its process id, waits for
// the test's answer ("<exit status> [<line it prints>]") on a FIFO, prints
// the line and exits with that status, as zenity does when the user saves,
// opens or cancels. The folder (vask-picker-XXXXXX in the system's temporary
// folder) goes with this object, or with the program when it ends on a signal.
class StandInPicker {
public:
    bool make() {
        watchEndingSignals();
        std::error_code error;
        const std::string pattern = (fs::temp_directory_path(error) / "vask-picker-XXXXXX").string();
        if (error || pattern.size() >= kFolderBytes) return false;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        for (int k = 0; k < kMaxFolders && slot_ < 0; ++k)
            if (!liveFolders[k][0]) slot_ = k;
        if (slot_ < 0 || !::mkdtemp(name.data())) return false;
        folder_ = name.data();
        std::memcpy(liveFolders[slot_], name.data(), name.size());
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
        if (slot_ >= 0) liveFolders[slot_][0] = 0;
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    int slot_ = -1;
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
    // What the stand-in is told ("<status> <line>"); empty: it is killed
    // with `signal`, as the desktop ends a program.
    std::string answer;
    int signal;
    PickStatus status;
    std::string path;  // what the editor's call returns
};

class X11PickerEndings : public vask::testing::X11HostLoopTest {
protected:
    // The host's loop until `done` holds; false after a minute (a deadline
    // for a machine whose cores are all busy: a picker program starts
    // within it).
    static bool runUntil(Loop& loop, const std::function<bool()>& done) {
        return X11HostLoopTest::runUntil(loop, done, kDeadline);
    }
    static constexpr auto kDeadline = std::chrono::seconds(60);
};

TEST_F(X11PickerEndings, EveryEndingReturnsItsAnswerOnceAndTheHostRunsOn) {
    StandInPicker picker;
    ASSERT_TRUE(picker.make());
    const std::string saved = (picker.folder() / "Bright master").string();
    const std::string loaded = (picker.folder() / "Warm.tavro-eq").string();
    const std::vector<Ending> endings = {
        {"save", PickKind::SaveFile, "0 " + saved, 0, PickStatus::Ok, saved + ".tavro-eq"},
        {"load", PickKind::OpenFile, "0 " + loaded, 0, PickStatus::Ok, loaded},
        {"cancel", PickKind::OpenFile, "1", 0, PickStatus::Cancelled, ""},
        // Closed by the desktop: nothing was chosen, nothing failed.
        {"picker ended (SIGTERM)", PickKind::SaveFile, "", SIGTERM, PickStatus::Cancelled, ""},
        {"picker killed (SIGKILL)", PickKind::OpenFile, "", SIGKILL, PickStatus::Cancelled, ""},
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
            ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && picker.running(); }))
                << "waiting " << system->waitingForAnswer() << ", picker started " << picker.running().has_value()
                << ", opened " << l.opened - returned << ", returned " << l.returned - returned << " ("
                << static_cast<int>(l.result.status) << ")";
            // Only the picker's own timer left: nothing else will look first.
            ASSERT_TRUE(runUntil(*loop, [&] { return loop->timerCount() == 1; }));
            const pid_t pid = *picker.running();
            if (e.answer.empty())
                ::kill(pid, e.signal);
            else
                ASSERT_TRUE(picker.answer(e.answer));
            // Ended before the host's loop goes on: its next call is the picker's timer, which sees the end.
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while (!ended(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(ended(pid));
            loop->advance(30);
            ASSERT_TRUE(runUntil(*loop, [&] { return l.returned == returned + 1; }));
            EXPECT_EQ(l.result.status, e.status);
            EXPECT_EQ(l.result.path, e.path);
            EXPECT_FALSE(system->waitingForAnswer());
            EXPECT_FALSE(system->inModalLoop());
        }
    }
    EXPECT_EQ(l.opened, 50 * static_cast<int>(endings.size()));
    EXPECT_EQ(l.returned, 50 * static_cast<int>(endings.size()));
    // The picker's timer is gone; the connection and the wake pipe stay.
    ASSERT_TRUE(runUntil(*loop, [&] { return loop->timerCount() == 0; }));
    EXPECT_EQ(loop->handlerCount(), 2u);
    w.reset();
    system.reset();
    EXPECT_EQ(loop->handlerCount(), 0u);
}

// The editor's window destroyed (by its owner, by a host) while its handler
// waits suspended for a picker: the wait ends as dismissed at once, the
// picker program is ended, and the handler finishes into its listener
// before anything else goes. Left waiting, the handler was resumed only when
// the window system went, after the listener (destroyed with the window, as
// a test's early exit or an editor's teardown does) had been freed: its
// answer was written into freed memory (the heap corruption seen when this
// file's endings test gave up waiting on a loaded machine).
TEST_F(X11PickerEndings, TheEditorsWindowGoingEndsAHandlerThatWaitsForAPicker) {
    StandInPicker picker;
    ASSERT_TRUE(picker.make());
    const fs::path folder = picker.folder();
    auto loop = Loop::create(Loop::References::Borrowed);
    for (const PickKind kind : {PickKind::OpenFile, PickKind::Colour}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto system = X11WindowSystem::open(loop.get());
        ASSERT_TRUE(system);
        auto l = std::make_unique<PickingListener>();
        l->pick = [&](Window& w) {
            return kind == PickKind::Colour ? system->pickColour(&w, 0xFF336699, "Color") : system->pickOpenFile(&w, {});
        };
        // A path long enough to live on the heap: the freed block the late answer was written into.
        l->result.path = (folder / "an earlier answer that does not fit in a short string").string();
        auto w = system->createChild(hostWindow, {160, 120}, l.get());
        ASSERT_TRUE(w);
        picker.forget();
        press(X11WindowSystem::windowId(*w));
        ASSERT_TRUE(runUntil(*loop, [&] { return system->waitingForAnswer() && picker.running(); }));
        const pid_t pid = *picker.running();
        w.reset();
        EXPECT_EQ(l->opened, 1);
        EXPECT_EQ(l->returned, 1);
        EXPECT_EQ(l->result.status, PickStatus::Cancelled);
        EXPECT_EQ(l->result.path, "");
        EXPECT_FALSE(system->waitingForAnswer());
        EXPECT_FALSE(system->inModalLoop());
        EXPECT_TRUE(ended(pid));
        l.reset();
        system.reset();
        EXPECT_EQ(loop->handlerCount(), 0u);
        EXPECT_EQ(loop->timerCount(), 0u);
    }
}

// The stand-in's folder goes when the test program ends on a signal (an
// abort such as glibc's on a corrupt heap, the test runner's SIGTERM), not
// only when its owner goes. (A crash takes the same handler.)
TEST(StandInPickerFolder, GoesHoweverTheProgramEnds) {
    fs::path kept;
    {
        StandInPicker picker;
        ASSERT_TRUE(picker.make());
        kept = picker.folder();
        EXPECT_TRUE(fs::exists(kept / "zenity"));
    }
    EXPECT_FALSE(fs::exists(kept));
    for (const int signal : {SIGABRT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            StandInPicker picker;
            if (!picker.make()) ::_exit(3);
            const std::string folder = picker.folder().string() + "\n";
            if (::write(pipeFds[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) ::_exit(4);
            ::close(pipeFds[1]);
            ::raise(signal);
            ::_exit(5);
        }
        ::close(pipeFds[1]);
        std::string folder;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') folder += c;
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << status;
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 3 && WEXITSTATUS(status) <= 5) << WEXITSTATUS(status);
        EXPECT_FALSE(fs::exists(folder)) << folder;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace
}  // namespace vask::platform
