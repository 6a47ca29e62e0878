// A value entry box opened from the mouse keeps the keyboard focus the X
// server gives it, on a private Xvfb with a window manager (openbox, which
// focuses a host's window on every press in it, as desktops do) and real
// pointer and key events through the server (xdotool). An editor like the
// plug-ins' opens its box on a double-click, on its menu's "Enter value…",
// and in place of another box in one handler (an entry moving on); the box
// must show, take the typed text and hand it on with Enter, never closing
// for a focus it only seemed to lose. Also when the editor asked for the
// focus before its host's window was shown. Skipped when Xvfb, openbox or
// xdotool is missing.
#include "platform/dialog.h"
#include "platform/edit_box.h"
#include "platform/menu.h"
#include "platform/x11_window_system.h"

#include "hosting/run_loop.h"
#include "testsupport/pixel_oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#undef None

namespace vask::platform {
namespace {

using vask::testing::OracleDisplay;

// A dialog with one edit field: OK (the default button, Enter) hands its
// text on.
struct TypedValueDialog : DialogHandler {
    std::vector<std::string>* entered = nullptr;
    bool init(Dialog& d) override {
        d.addEdit(10, {10, 10, 120, 24}, EditOptions{});
        d.addButton(kIdOk, {10, 50, 80, 28}, "OK", true);
        d.setFocus(10);
        return true;
    }
    void command(Dialog& d, int id, Notification code) override {
        if (id != kIdOk || code != Notification::Clicked) return;
        entered->push_back(d.text(10));
        d.end(kIdOk);
    }
};

// An editor with value entry as the plug-ins have it: a double-click, or
// its menu's "Enter value…", opens a box over it that takes the focus;
// Enter hands the box's text on and closes it, and so does the loss of the
// focus (the editor's box commits then). A '>' typed into a box opens the
// next one in its place within the same handler. A middle click focuses
// the editor and opens a dialog asking for a value in the same handler.
struct EntryEditor : WindowListener {
    Window* window = nullptr;
    std::unique_ptr<EditBox> box;
    int opened = 0, focusLost = 0, menuChoice = -1;
    std::vector<std::string> entered;
    bool dialogOpen = false;

    void pointerDown(Window& w, const PointerEvent& e) override {
        if (e.button == MouseButton::Middle) {
            w.setFocus();
            TypedValueDialog handler;
            handler.entered = &entered;
            dialogOpen = true;
            w.system().runModal(&w, DialogSpec{"Value", {200, 100}}, handler);
            dialogOpen = false;
            return;
        }
        if (e.button == MouseButton::Right) {
            Menu menu;
            menu.add(1, "Enter value…").add(2, "Reset to default");
            menuChoice = w.system().showMenu(w, menu, {static_cast<int>(e.x), static_cast<int>(e.y)});
            if (menuChoice == 1) open();
            return;
        }
        if (e.clickCount == 2) {
            open();
            return;
        }
        w.setFocus();
    }
    void paint(Window&, Canvas& c, const IRect&) override { c.fillRect({0, 0, 2000, 2000}, 0xFF30343A); }

    void open() {
        box.reset();
        box = EditBox::create(*window, {40 + 30 * opened, 30, 140, 30}, EditBoxStyle{}, "0", false);
        if (!box) return;
        ++opened;
        box->onEnter = [this] {
            entered.push_back(box->text());
            close();
        };
        box->onFocusLost = [this] {
            ++focusLost;
            close();
        };
        box->onChanged = [this] {
            if (box->text().find('>') != std::string::npos) open();
        };
        box->window().setFocus();
        box->selectAll();
    }
    void close() {
        box.reset();
        window->setFocus();
    }
};

class X11ValueEntryFocus : public ::testing::Test {
public:
    void SetUp() override {
        std::string why;
        if (!display.start(640, 400, why)) GTEST_SKIP() << "no private display with a window manager: " << why;
        if (!OracleDisplay::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        system = X11WindowSystem::open(loop.get());
        ASSERT_TRUE(system);
    }
    void TearDown() override {
        editorWindow.reset();
        system.reset();
        if (x) XCloseDisplay(x);
    }
    // Opens the editor in `host`, focused as an editor asks to be when it opens.
    void openEditor(unsigned long host) {
        editorWindow = system->createChild(host, {520, 300}, &editor);
        ASSERT_TRUE(editorWindow);
        editor.window = editorWindow.get();
        editorWindow->setFocus();
    }
    // The deadline is generous (a loaded machine may take long); a passing wait ends at once.
    bool run(const std::function<bool()>& done, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop->runFor(10);
        }
        return true;
    }
    void settle() { run([] { return false; }, 150); }
    bool xdo(std::vector<std::string> args) {
        const bool ok = OracleDisplay::xdotool(args);
        settle();
        return ok;
    }
    // A pointer action at editor pixel (ex, ey).
    bool pointer(int ex, int ey, std::vector<std::string> then) {
        std::vector<std::string> args{"mousemove", "--window", std::to_string(X11WindowSystem::windowId(*editorWindow)),
                                      std::to_string(ex), std::to_string(ey)};
        args.insert(args.end(), then.begin(), then.end());
        return xdo(args);
    }
    // The window that has the keyboard focus on the server.
    unsigned long serverFocus() {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus;
    }
    // The box shows on the server with the keyboard focus.
    bool boxHasTheFocus() {
        if (!editor.box) return false;
        const unsigned long id = X11WindowSystem::windowId(editor.box->window());
        XWindowAttributes a{};
        return XGetWindowAttributes(x, id, &a) && a.map_state == IsViewable && serverFocus() == id;
    }
    // Types into whatever has the keyboard focus, then Enter.
    void typeAndEnter(const std::string& text) {
        ASSERT_TRUE(xdo({"type", "--delay", "40", text}));
        ASSERT_TRUE(xdo({"key", "Return"}));
    }

    OracleDisplay display;
    Display* x = nullptr;
    vask::hosting::IPtr<vask::hosting::RunLoop> loop = vask::hosting::RunLoop::create();
    std::unique_ptr<X11WindowSystem> system;
    EntryEditor editor;
    std::unique_ptr<Window> editorWindow;
};

struct EntryCase {
    const char* name;
    // Opens the box with the mouse, as a user does.
    std::function<void(X11ValueEntryFocus&)> open;
};

TEST_F(X11ValueEntryFocus, TheBoxOpenedByTheMouseKeepsTheFocusAndEnterHandsOnTheTypedValue) {
    openEditor(display.hostWindow());
    settle();
    const std::vector<EntryCase> cases = {
        {"double-click", [](X11ValueEntryFocus& t) { EXPECT_TRUE(t.pointer(200, 150, {"click", "--repeat", "2", "--delay", "80", "1"})); }},
        {"menu's Enter value",
         [](X11ValueEntryFocus& t) {
             EXPECT_TRUE(t.pointer(200, 150, {"click", "3"}));
             // The menu opens at the pointer (a loaded machine may take a while to show it);
             // its first item lies just below and right of it.
             ASSERT_TRUE(t.run([&] { return t.system->waitingForAnswer(); })) << "no menu opened";
             EXPECT_TRUE(t.pointer(230, 162, {"click", "1"}));
             EXPECT_TRUE(t.run([&] { return t.editor.menuChoice == 1; })) << "the menu answered " << t.editor.menuChoice;
         }},
        {"a box opened in place of another",
         [](X11ValueEntryFocus& t) {
             EXPECT_TRUE(t.pointer(200, 150, {"click", "--repeat", "2", "--delay", "80", "1"}));
             EXPECT_TRUE(t.run([&] { return t.boxHasTheFocus(); }));
             EXPECT_TRUE(t.xdo({"type", ">"}));
             // However long a loaded machine takes to deliver the key.
             EXPECT_TRUE(t.run([&] { return t.editor.opened == 2; })) << "opened " << t.editor.opened << " boxes";
         }},
    };
    int k = 0;
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        editor.opened = editor.focusLost = 0;
        editor.entered.clear();
        c.open(*this);
        EXPECT_TRUE(run([&] { return boxHasTheFocus(); })) << "the box is not shown with the keyboard focus";
        const std::string value = std::to_string(42 + k++);
        typeAndEnter(value);
        EXPECT_TRUE(run([&] { return !editor.entered.empty(); }));
        EXPECT_EQ(editor.entered, std::vector<std::string>{value});
        EXPECT_EQ(editor.focusLost, 0) << "the box closed on a loss of focus";
        EXPECT_FALSE(editor.box);
        EXPECT_EQ(serverFocus(), X11WindowSystem::windowId(*editorWindow));
    }
}

// A host that shows its window after attaching the editor: the editor
// asked for the focus while it could not have it. A box opened later
// has the focus then; the editor's older request never takes it back.
TEST_F(X11ValueEntryFocus, AnOlderFocusRequestOfTheEditorNeverTakesTheFocusFromTheBox) {
    const ::Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 560, 340, 0, 0, 0x202020);
    XStoreName(x, host, "late host");
    XSync(x, False);
    openEditor(host);
    settle();
    XMapWindow(x, host);
    XSync(x, False);
    ASSERT_TRUE(run([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(x, host, &a) && a.map_state == IsViewable;
    }));
    settle();
    EXPECT_TRUE(pointer(200, 150, {"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(run([&] { return boxHasTheFocus(); })) << "the box is not shown with the keyboard focus";
    typeAndEnter("7.5");
    EXPECT_TRUE(run([&] { return !editor.entered.empty(); }));
    EXPECT_EQ(editor.entered, std::vector<std::string>{"7.5"});
    EXPECT_EQ(editor.focusLost, 0) << "the box closed on a loss of focus";
    editorWindow.reset();
    XDestroyWindow(x, host);
    XSync(x, False);
}

// A click focuses the editor and opens a dialog in the same handler; the
// dialog's window is shown later, by the window manager. The editor's focus
// reported after the dialog asked for its own is older news: the dialog has
// the keyboard when it shows, and Enter hands on what was typed into it.
TEST_F(X11ValueEntryFocus, ADialogOpenedByAClickHasTheFocusItAskedFor) {
    openEditor(display.hostWindow());
    settle();
    EXPECT_TRUE(pointer(200, 150, {"click", "2"}));
    unsigned long dialog = 0;
    EXPECT_TRUE(run([&] {
        Window* focused = system->focusWindow();
        if (!editor.dialogOpen || !focused || !focused->isTopLevel()) return false;
        dialog = X11WindowSystem::windowId(*focused);
        return serverFocus() == dialog;
    })) << "the dialog is not the focused window";
    typeAndEnter("12");
    EXPECT_TRUE(run([&] { return !editor.dialogOpen; }));
    EXPECT_EQ(editor.entered, std::vector<std::string>{"12"});
}

}  // namespace
}  // namespace vask::platform
