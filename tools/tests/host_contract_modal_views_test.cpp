// The view rows of the host-contract table for what waits on the user: each
// bundle's editor in a window of a private Xvfb with a window manager
// (openbox), driven with real pointer and key events (xdotool). The user
// opens a context menu, a dialog or a picker (the real zenity); the host
// then lets the view go without calling removed(), goes on running its
// loop, and the user closes what was open (Escape, Cancel, the window
// manager's close, the picker program ended). Nothing may crash; once the
// view is released no picker program runs on, nothing of the editor stays
// on the screen, and no handler or timer of the plug-in stays on the
// host's run loop. BRONEK's editor opens no menu, dialog or picker (its
// typed values are drawn in the editor): its row releases the view with
// its value entry open. Skipped without Xvfb, openbox or xdotool; a picker
// row is skipped without zenity.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hosting/module.h"
#include "hosting/plug_frame.h"
#include "hosting/plugin_instance.h"
#include "pluginterfaces/gui/iplugview.h"
#include "testsupport/freed_block_trap.h"
#include "testsupport/private_display.h"
#include "testsupport/quiet_child.h"
#include "tools/tests/bundle_fixture.h"

// Last: Xlib's macros (None, Window, ...) clash with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
using vask::hosting::IPtr;
using vask::hosting::PlugFrame;

// ---- the desktop ----------------------------------------------------------------------

constexpr int kHostWidth = 1400;
constexpr int kHostHeight = 1000;

bool waitOn(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(20000);
    }
    return true;
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const pid_t pid = vask::testing::spawnQuiet(args);
    return pid > 0 && vask::testing::waitChild(pid);
}

// A private Xvfb with openbox and the host's window (mapped by the window
// manager), shared by the suite.
struct ModalDesktop {
    vask::testing::PrivateDisplay server;
    pid_t windowManager = -1;
    Display* x = nullptr;
    ::Window host = 0;

    bool start(std::string& why) {
        if (!server.start("2048x1536x24", why)) return false;
        x = XOpenDisplay(nullptr);
        if (!x) {
            why = "cannot open the private display";
            return false;
        }
        if (!xdotool({"version"})) {
            why = "xdotool is not installed";
            return false;
        }
        windowManager = vask::testing::spawnQuiet({"openbox", "--sm-disable"});
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        const auto managed = [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                                  &after, &data) == Success &&
                               type == XA_WINDOW && count == 1;
            if (data) XFree(data);
            return found;
        };
        if (windowManager <= 0 || !waitOn(managed, 30000)) {
            why = "openbox did not start";
            return false;
        }
        host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kHostWidth, kHostHeight, 0, 0, 0x202020);
        XStoreName(x, host, "modal view host");
        // A window manager that has just announced itself may drop a map
        // request made meanwhile: asked again until the window shows.
        for (int attempt = 0; attempt < 10; ++attempt) {
            XMapWindow(x, host);
            XSync(x, False);
            if (waitOn([&] { return viewable(host); }, 1000)) return true;
        }
        why = "the window manager did not show the host window";
        return false;
    }
    ~ModalDesktop() {
        if (x) {
            if (host) XDestroyWindow(x, host);
            XCloseDisplay(x);
        }
        if (windowManager > 0) vask::testing::killChild(windowManager);
        server.stop();
    }

    bool viewable(::Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
    }
    // The editor's window shows inside the host's.
    bool editorShown() const {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, host, &root, &parent, &children, &count)) return false;
        bool shown = false;
        for (unsigned i = 0; i < count && !shown; ++i) shown = viewable(children[i]);
        if (children) XFree(children);
        return shown;
    }
    // A popup (an override-redirect window: a menu) shows on the screen.
    bool popupShown() const {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
        bool shown = false;
        for (unsigned i = 0; i < count && !shown; ++i) {
            XWindowAttributes a{};
            shown = XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect && a.width > 1 &&
                    a.height > 1;
        }
        if (children) XFree(children);
        return shown;
    }
    // A shown top-level window whose title matches `pattern` (xdotool's search).
    static bool windowShown(const std::string& pattern) { return xdotool({"search", "--onlyvisible", "--name", pattern}); }
};

// The picker programs this process started that are still running (a
// zombie has ended).
std::vector<pid_t> runningPickers() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        if (!std::getline(in, text)) continue;
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        const char state = text[close + 2];
        const long parent = std::strtol(text.c_str() + close + 4, nullptr, 10);
        if (parent == self && name == "zenity" && state != 'Z') found.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    ::closedir(proc);
    return found;
}

// ---- the rows ----------------------------------------------------------------------------

// What a user does in the editor: points are the host window's pixels (the
// editor fills it from its corner at its default size).
struct ModalUser {
    ModalDesktop& desktop;
    std::function<void(int ms)> run;  // the host's loop

    void click(int x, int y, int button = 1) {
        EXPECT_TRUE(xdotool({"mousemove", "--window", std::to_string(desktop.host), std::to_string(x), std::to_string(y), "click",
                             std::to_string(button)}));
        run(300);
    }
    // A click at a point of the shown window titled `pattern`.
    void clickIn(const std::string& pattern, int x, int y) {
        xdotool({"search", "--onlyvisible", "--name", pattern, "mousemove", "--window", "%1", std::to_string(x), std::to_string(y),
                 "click", "1"});
        run(300);
    }
    // Keys to whatever has the keyboard (an open menu takes it).
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), "key");
        xdotool(names);
        run(200);
    }
    // xdotool commands for the shown window titled `pattern`, made the active one first.
    void commandsTo(const std::string& pattern, const std::vector<std::string>& commands) {
        std::vector<std::string> args{"search", "--onlyvisible", "--name", pattern, "windowactivate", "--sync"};
        args.insert(args.end(), commands.begin(), commands.end());
        xdotool(args);
        run(200);
    }
    // The window manager's close (openbox: Alt+F4) of the shown window titled `pattern`.
    void windowManagerCloses(const std::string& pattern) {
        xdotool({"search", "--onlyvisible", "--name", pattern, "windowactivate", "--sync", "key", "alt+F4"});
        run(300);
    }
    // The desktop ends the picker programs (the user closed them).
    void endPickers() {
        for (const pid_t pid : runningPickers()) ::kill(pid, SIGTERM);
        run(300);
    }
    // Runs the host's loop until `done` (at most 30 s: a loaded machine).
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            run(20);
        }
        return true;
    }
    bool menuShown() { return until([&] { return desktop.popupShown(); }); }
    bool windowShown(const std::string& pattern) { return until([&] { return ModalDesktop::windowShown(pattern); }); }
    bool pickerRunning() { return until([] { return !runningPickers().empty(); }); }
};

const char* const kLattisTheme = "LATTIS .* Theme";
const char* const kTavroLibrary = "TAVRO EQ preset library";
const char* const kTavroFolderPicker = "Choose TAVRO EQ preset folder";

struct ModalRow {
    const char* bundle;  // a name of vask::bundletests::kBundles
    const char* name;
    // Opens it as the user does; true once it shows.
    std::function<bool(ModalUser&)> open;
    // How the user closes it once the host has let the view go.
    std::function<void(ModalUser&)> close;
    const char* dialogTitle = nullptr;  // the dialog's title, where one shows
    bool picker = false;
};

bool openLattisThemeDialog(ModalUser& u) {
    u.click(1067, 35);  // the settings button
    u.click(900, 451);  // "Theme…"
    u.click(981, 346);  // "Advanced colors…"
    return u.windowShown(kLattisTheme);
}

// TAVRO's EQ graph menu (a right-click on the graph, on its default page),
// then `downs` items down it and Return; none: the menu stays open.
bool openTavroGraphMenu(ModalUser& u, int downs) {
    u.click(559, 207, 3);
    if (!u.menuShown()) return false;
    if (downs == 0) return true;
    std::vector<std::string> keys(static_cast<std::size_t>(downs), "Down");
    keys.push_back("Return");
    u.keys(keys);
    return true;
}

const ModalRow kModalRows[] = {
    {"LATTIS", "graph context menu, then Escape",
     [](ModalUser& u) {
         u.click(500, 300, 3);
         return u.menuShown();
     },
     [](ModalUser& u) { u.keys({"Escape"}); }},
    {"LATTIS", "theme dialog, then Cancel", openLattisThemeDialog,
     [](ModalUser& u) { u.clickIn(kLattisTheme, 315, 305); }, kLattisTheme},
    {"LATTIS", "theme dialog, then closed by the window manager", openLattisThemeDialog,
     [](ModalUser& u) { u.windowManagerCloses(kLattisTheme); }, kLattisTheme},
    {"LATTIS", "colour picker of the theme dialog, then the picker and the dialog closed",
     [](ModalUser& u) {
         if (!openLattisThemeDialog(u)) return false;
         u.clickIn(kLattisTheme, 91, 98);  // "Choose color..."
         return u.pickerRunning();
     },
     [](ModalUser& u) {
         u.endPickers();
         u.clickIn(kLattisTheme, 315, 305);
     },
     kLattisTheme, true},
    {"TAVRO", "EQ graph context menu, then Escape", [](ModalUser& u) { return openTavroGraphMenu(u, 0); },
     [](ModalUser& u) { u.keys({"Escape"}); }},
    {"TAVRO", "EQ preset library dialog, then closed by the window manager",
     [](ModalUser& u) {
         // The library first asks for its folder: "/" typed into the picker's location field.
         if (!openTavroGraphMenu(u, 1) || !u.windowShown(kTavroFolderPicker)) return false;
         for (int k = 0; k < 5 && !ModalDesktop::windowShown(kTavroLibrary); ++k) {
             u.commandsTo(kTavroFolderPicker, {"type", "/"});
             u.run(700);
             u.keys({"Return"});  // (to the field's completion list, which has the keyboard)
             u.run(700);
         }
         return u.windowShown(kTavroLibrary);
     },
     [](ModalUser& u) { u.windowManagerCloses(kTavroLibrary); }, kTavroLibrary},
    {"TAVRO", "EQ preset file picker, then the picker closed",
     [](ModalUser& u) { return openTavroGraphMenu(u, 2) && u.pickerRunning(); }, [](ModalUser& u) { u.endPickers(); }, nullptr, true},
    {"BRONEK", "Mass value entry (its editor waits for nothing), then Escape",
     [](ModalUser& u) {
         u.click(180, 338);  // Mass's value field
         return true;
     },
     [](ModalUser& u) { u.keys({"Escape"}); }},
};

void PrintTo(const ModalRow& row, std::ostream* out) { *out << row.bundle << ": " << row.name; }

std::string modalRowName(const ::testing::TestParamInfo<ModalRow>& info) {
    std::string name = std::string(info.param.bundle) + "_" + std::to_string(info.index);
    return name;
}

class ModalViewContract : public ::testing::TestWithParam<ModalRow> {
protected:
    static void SetUpTestSuite() {
        // GTK's accessibility bridge would wait for a bus the private desktop lacks.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // What the pickers note (recent files) and the plug-ins read
        // (LATTIS's appearance) stay in a folder of the suite's own.
        std::string pattern = (std::filesystem::temp_directory_path() / "vask-modal-views-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            dataFolder_ = pattern.c_str();
            ::setenv("XDG_DATA_HOME", dataFolder_.c_str(), 1);
        }
        desktop_ = new ModalDesktop();
        if (!desktop_->start(skipReason_)) {
            delete desktop_;
            desktop_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        if (!dataFolder_.empty()) {
            ::unsetenv("XDG_DATA_HOME");
            std::error_code ignored;
            std::filesystem::remove_all(dataFolder_, ignored);
            dataFolder_.clear();
        }
    }
    void SetUp() override {
        if (!desktop_) GTEST_SKIP() << "no private X server with a window manager: " << skipReason_;
        if (GetParam().picker && !std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "no picker program (zenity)";
        const vask::bundletests::BundleCase* bundle = nullptr;
        for (const auto& c : vask::bundletests::kBundles)
            if (std::string(c.name) == GetParam().bundle) bundle = &c;
        ASSERT_NE(bundle, nullptr);
        std::string error;
        vask::hosting::Module::Options options;
        options.keepLoaded = true;
        module_ = vask::hosting::Module::load(vask::bundletests::bundlePath(*bundle), options, &error);
        ASSERT_TRUE(module_) << error;
        host_ = vask::hosting::HostApplication::create();
        instance_ = vask::hosting::PluginInstance::create(*module_, *host_, {}, &error);
        ASSERT_TRUE(instance_) << error;
    }
    void TearDown() override {
        // Whatever a failed row left running goes with the test.
        for (const pid_t pid : runningPickers()) ::kill(pid, SIGKILL);
        instance_.reset();
    }

    static ModalDesktop* desktop_;
    static std::string skipReason_;
    static std::string dataFolder_;
    std::unique_ptr<vask::hosting::Module> module_;
    IPtr<vask::hosting::HostApplication> host_;
    std::unique_ptr<vask::hosting::PluginInstance> instance_;
};
ModalDesktop* ModalViewContract::desktop_ = nullptr;
std::string ModalViewContract::skipReason_;
std::string ModalViewContract::dataFolder_;

TEST_P(ModalViewContract, AViewReleasedWhileItWaitsForTheUserLeavesNothingBehind) {
    const ModalRow& row = GetParam();
    SCOPED_TRACE(std::string(row.bundle) + ": " + row.name);
    vask::testing::ScopedFreedBlockTrap trap;
    IPtr<PlugFrame> frame = PlugFrame::create();
    ModalUser user{*desktop_, [&](int ms) { frame->runLoop().runFor(static_cast<std::uint64_t>(ms)); }};
    {
        IPtr<IPlugView> view = vask::hosting::owned(instance_->controller()->createView(Vst::ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(desktop_->host)), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        ASSERT_TRUE(user.until([&] { return desktop_->editorShown(); })) << "the editor did not show";
        user.run(300);
        ASSERT_TRUE(row.open(user)) << "it did not open";
        // The host lets the view go, without removed(), and runs on.
        view = nullptr;
    }
    // Each look waits (30 s at most) while the host's loop runs: what the
    // editor ends goes out on its own connection and through the window
    // manager, which a loaded machine may serve after this test's looks.
    EXPECT_TRUE(user.until([] { return runningPickers().empty(); })) << "a picker runs on after the view was released";
    row.close(user);
    EXPECT_TRUE(user.until([&] { return !desktop_->popupShown(); })) << "a menu stays on the screen";
    if (row.dialogTitle) {
        EXPECT_TRUE(user.until([&] { return !ModalDesktop::windowShown(row.dialogTitle); }))
            << "the dialog stays on the screen";
    }
    EXPECT_TRUE(user.until([] { return runningPickers().empty(); })) << "a picker runs on";
    const std::size_t left = frame->runLoop().handlerCount() + frame->runLoop().timerCount();
    if (left != 0) {
        ADD_FAILURE() << left << " handlers and timers stay on the host's loop after the view is gone";
        frame->addRef();  // their memory may be freed: the loop is neither pumped nor destroyed
        return;
    }
    user.run(200);
}

INSTANTIATE_TEST_SUITE_P(NativeEditors, ModalViewContract, ::testing::ValuesIn(kModalRows), modalRowName);

}  // namespace
