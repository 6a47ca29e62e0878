// Every bundle in a headless host whose DISPLAY names an X server that then
// goes away, as on a build machine where other jobs start and stop private
// X servers: the host (a child process: our host library, an audio thread
// processing a sine in real time) must survive the server's end and keep
// processing. Three ways:
//  - no editor: a plug-in opens no X connection before an editor is
//    created (the server sees no window of the host's), so nothing of it
//    can notice the server going;
//  - an editor open in a window of the host's (made through a connection
//    the host has closed again, as a headless host that shows one editor
//    would): the plug-in's connection breaks, and Xlib's default handling
//    of a broken connection (exit()) must not be what happens;
//  - an editor opened and closed again: what a plug-in keeps connected
//    after its editor closed breaks the same way.
// Skipped without Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plug_frame.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/run_loop.h"
#include "hosting/transport.h"
#include "pluginterfaces/gui/iplugview.h"
#include "testsupport/private_display.h"

// Last: Xlib's macros (None, Window, ...) clash with other names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;

struct BundleCase {
    const char* name;
    const char* bundle;
    bool needsJuce;
};

const BundleCase kBundles[] = {
    {"LATTIS", "lattis-pilot.vst3", false},
    {"BRONEK", "BRONEK.vst3", false},
    {"TAVRO", "Vaskaudio TAVRO.vst3", false},
    {"ORBLEN", "Vaskaudio ORBLEN.vst3", true},
};

// The editor when the server goes: never opened, open, or opened and closed
// again (a connection a plug-in keeps after its editor closed).
enum class Editor { none, open, closed };

struct LossCase {
    BundleCase bundle;
    Editor editor;
};

std::string bundlePath(const BundleCase& c) {
    const char* build = std::getenv("VASK_BUILD_DIR");
    return std::string(build ? build : ".") + "/vst3/" + c.bundle;
}

constexpr double kRate = 48000;
constexpr int kBlock = 256;
const auto kBlockTime = std::chrono::microseconds(static_cast<long>(1e6 * kBlock / kRate));

// ---- The host, in the child process ----

// What the child tells the parent at the end (one line).
struct Report {
    int blocksAfterLoss = 0;
    int badBlocks = 0;  // a refused call or a non-finite sample
    bool sound = false;  // some output after the loss was not silent
};

// The host's audio thread: a sine into every input channel, blocks in real
// time until told to stop.
class AudioThread {
public:
    explicit AudioThread(vask::hosting::PluginInstance& instance)
        : buffers_(instance.audioChannels(kInput), instance.audioChannels(kOutput), kBlock),
          transport_(kRate, 120),
          block_(buffers_, &transport_),
          processor_(instance.processor()) {
        transport_.setPlaying(true);
        thread_ = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void markLoss() { blocksAtLoss_ = blocks_.load(); lossMarked_ = true; }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    Report report() const {
        Report r;
        r.blocksAfterLoss = blocks_.load() - blocksAtLoss_;
        r.badBlocks = bad_.load();
        r.sound = soundAfterLoss_.load();
        return r;
    }

private:
    void run() {
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            for (std::int32_t bus = 0; bus < buffers_.numInputs(); ++bus)
                for (std::int32_t ch = 0; ch < buffers_.inputChannels(bus); ++ch) {
                    float* in = buffers_.input(bus, ch);
                    for (int i = 0; i < kBlock; ++i) in[i] = 0.25f * static_cast<float>(std::sin(phase + 0.0327 * i));
                }
            phase += 0.0327 * kBlock;
            const tresult result = processor_->process(block_.build(kBlock));
            bool finite = true;
            float peak = 0;
            for (std::int32_t bus = 0; bus < buffers_.numOutputs(); ++bus)
                for (std::int32_t ch = 0; ch < buffers_.outputChannels(bus); ++ch) {
                    const float* out = buffers_.output(bus, ch);
                    for (int i = 0; i < kBlock; ++i) {
                        finite = finite && std::isfinite(out[i]);
                        peak = std::max(peak, std::fabs(out[i]));
                    }
                }
            if (result != kResultOk || !finite) ++bad_;
            if (lossMarked_ && peak > 1e-4f) soundAfterLoss_ = true;
            block_.nextBlock();
            ++blocks_;
            next += kBlockTime;
            std::this_thread::sleep_until(next);
        }
    }

    vask::hosting::ProcessBuffers buffers_;
    vask::hosting::Transport transport_;
    vask::hosting::ProcessDataBuilder block_;
    IAudioProcessor* processor_;
    std::atomic<bool> running_{true};
    std::atomic<int> blocks_{0};
    std::atomic<int> bad_{0};
    std::atomic<bool> soundAfterLoss_{false};
    std::atomic<bool> lossMarked_{false};
    int blocksAtLoss_ = 0;
    std::thread thread_;
};

// A window of the host's for the editor, made through a connection that is
// closed again at once (the window stays: RetainPermanent), so that the
// host itself holds no connection when the server goes.
::Window makeHostWindow() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return 0;
    const ::Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1400, 1000, 0, 0, 0x202020);
    XMapWindow(x, w);
    XSetCloseDownMode(x, RetainPermanent);
    XCloseDisplay(x);
    return w;
}

// Runs the host; the exit code says where it stopped (0: it got through).
int runHost(const LossCase& c, int toParent, int fromParent) {
    std::string error;
    auto module = vask::hosting::Module::load(bundlePath(c.bundle), &error);
    if (!module) return 10;
    auto host = vask::hosting::HostApplication::create();
    auto instance = vask::hosting::PluginInstance::create(*module, *host, {}, &error);
    if (!instance) return 11;
    instance->activateAllBuses(true);
    if (instance->setupProcessing(kRate, kBlock) != kResultOk || instance->setActive(true) != kResultOk) return 12;
    instance->setProcessing(true);
    auto audio = std::make_unique<AudioThread>(*instance);

    IPtr<vask::hosting::PlugFrame> frame;
    IPlugView* view = nullptr;
    if (c.editor != Editor::none) {
        const ::Window parent = makeHostWindow();
        if (!parent) return 13;
        frame = vask::hosting::PlugFrame::create();
        view = instance->controller()->createView(ViewType::kEditor);
        if (!view) return 14;
        view->setFrame(frame.get());
        if (view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)), "X11EmbedWindowID") !=
            kResultOk)
            return 15;
    }
    // The host's UI thread: its run loop (events and timers of an open
    // editor), or idle.
    auto pump = [&](std::chrono::milliseconds time) {
        if (frame) frame->runLoop().runFor(static_cast<std::uint64_t>(time.count()));
        else std::this_thread::sleep_for(time);
    };
    pump(std::chrono::milliseconds(1000));
    if (c.editor == Editor::closed) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        pump(std::chrono::milliseconds(300));
    }

    // Ready: the parent ends the server and says so.
    const char ready = 'r';
    if (::write(toParent, &ready, 1) != 1) return 16;
    for (;;) {
        pollfd p{fromParent, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) break;
        pump(std::chrono::milliseconds(20));
    }
    char gone = 0;
    if (::read(fromParent, &gone, 1) != 1) return 17;
    audio->markLoss();
    // 1.5 s at least, and on until the audio thread has run more than 100
    // blocks since (a loaded machine may starve it for a while); one that
    // stalled never gets there, and 30 s end the wait.
    const auto lostAt = std::chrono::steady_clock::now();
    pump(std::chrono::milliseconds(1500));
    while (audio->report().blocksAfterLoss <= 100 && std::chrono::steady_clock::now() - lostAt < std::chrono::seconds(30))
        pump(std::chrono::milliseconds(20));
    audio->stop();

    if (view) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    frame = nullptr;
    const Report r = audio->report();
    audio.reset();
    instance->setProcessing(false);
    instance->setActive(false);
    instance.reset();
    module.reset();
    const std::string line = std::to_string(r.blocksAfterLoss) + " " + std::to_string(r.badBlocks) + " " +
                             std::to_string(r.sound ? 1 : 0) + "\n";
    if (::write(toParent, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 18;
    return 0;
}

// ---- The parent: the X server's side ----

// The window-manager atoms a bare Xvfb lacks (the framework's windows die
// with BadAtom without them); the server keeps them (-noreset).
bool internWindowManagerAtoms() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_WINDOW_TYPE_NORMAL"})
        XInternAtom(x, name, False);
    XCloseDisplay(x);
    return true;
}

// Windows at the top of the screen: a client's windows appear there while
// it is connected (the framework makes one as it connects).
int topLevelWindows() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return -1;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    if (children) XFree(children);
    XCloseDisplay(x);
    return static_cast<int>(count);
}

bool readWithin(int fd, std::string& text, std::chrono::seconds limit, bool wholeLine) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        text.push_back(c);
        if (!wholeLine || c == '\n') return true;
    }
    return false;
}

// The child's end: "exit N", "signal N", or "running" when it is still
// there after the limit (then killed).
std::string awaitChild(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
            if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return "running";
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* editorText(Editor e) {
    return e == Editor::none ? "no editor" : e == Editor::open ? "editor open" : "editor opened and closed";
}

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.bundle.name << ", " << editorText(c.editor);
}

class LostDisplay : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostDisplay, TheHostOutlivesItsXServerAndKeepsProcessing) {
    const LossCase& c = GetParam();
    if (!fs::exists(bundlePath(c.bundle))) {
        if (c.bundle.needsJuce && !std::getenv("VASK_EXPECT_JUCE_BUNDLES")) GTEST_SKIP() << "built without JUCE";
        FAIL() << "missing bundle " << bundlePath(c.bundle);
    }
    vask::testing::PrivateDisplay display;
    std::string error;
    if (!display.start("1600x1200x24", error)) GTEST_SKIP() << "Xvfb is not available: " << error;
    ASSERT_TRUE(internWindowManagerAtoms()) << "cannot reach the private X server " << display.display();
    const int windowsBefore = topLevelWindows();

    const std::string stderrPath = (fs::temp_directory_path() / ("lost-display-" + std::to_string(::getpid()) + ".err")).string();
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
        ::_exit(runHost(c, up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);

    std::string ready;
    const bool started = readWithin(up[0], ready, std::chrono::seconds(60), false);
    if (!started) {
        const std::string end = awaitChild(child, std::chrono::seconds(1));
        FAIL() << c.bundle.name << ": the host did not get its plug-in going (" << end << ")\n" << fileText(stderrPath);
    }
    if (c.editor == Editor::none) {
        EXPECT_EQ(topLevelWindows(), windowsBefore)
            << c.bundle.name << " made windows on the X server with no editor open: it connected to it";
    }
    // The server goes away. (A host that did not survive it has closed its
    // end of the pipe: no SIGPIPE for the test.)
    display.stop();
    const char gone = 'g';
    auto* previousPipeAction = std::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t told = ::write(down[1], &gone, 1);
    std::signal(SIGPIPE, previousPipeAction);

    std::string line;
    readWithin(up[0], line, std::chrono::seconds(90), true);
    const std::string end = awaitChild(child, std::chrono::seconds(60));
    ::close(up[0]);
    ::close(down[1]);
    const std::string childErrors = fileText(stderrPath);
    std::remove(stderrPath.c_str());
    ASSERT_EQ(end, "exit 0") << c.bundle.name << " (" << editorText(c.editor) << ")"
                             << ": the host did not survive the end of its X server; its stderr:\n"
                             << childErrors;
    Report r;
    int sound = 0;
    std::istringstream(line) >> r.blocksAfterLoss >> r.badBlocks >> sound;
    // The host ran on until more than 100 blocks came after the loss.
    EXPECT_GT(r.blocksAfterLoss, 100) << c.bundle.name << ": the audio thread stalled after the server went away";
    EXPECT_EQ(r.badBlocks, 0) << c.bundle.name << ": refused blocks or non-finite output";
    EXPECT_EQ(sound, 1) << c.bundle.name << ": silent after the server went away";
}

std::vector<LossCase> allCases() {
    std::vector<LossCase> cases;
    for (Editor editor : {Editor::none, Editor::open, Editor::closed})
        for (const BundleCase& b : kBundles) cases.push_back({b, editor});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<LossCase>& info) {
    const char* suffix = info.param.editor == Editor::none   ? "_NoEditor"
                         : info.param.editor == Editor::open ? "_EditorOpen"
                                                             : "_EditorClosed";
    return std::string(info.param.bundle.name) + suffix;
}

INSTANTIATE_TEST_SUITE_P(EveryBundle, LostDisplay, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
