#pragma once
// The window system of tests. Windows exist only in memory; the test plays
// the user and the host: it sends pointer, wheel and key events, moves the
// manual clock (which fires timers in order), paints, and reads each
// window's back buffer. Menus, message boxes, dialogs and pickers that
// wait for the user call the test's scripts instead.
#include "platform/clock.h"
#include "platform/menu_view.h"
#include "platform/window_system.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vask::platform {

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

struct PickRequest {
    PickKind kind = PickKind::OpenFile;
    FilePickOptions options;
    Argb initialColour = 0;
};

class HeadlessWindowSystem final : public WindowSystem {
public:
    // Any non-zero value works as the host's window; this one is at (100, 100) on the screen.
    static constexpr NativeParent kHostWindow = 0x1000;

    HeadlessWindowSystem();
    explicit HeadlessWindowSystem(ManualClock& clock);
    ~HeadlessWindowSystem() override;

    ManualClock& manualClock() noexcept { return *clock_; }
    ISize screenSize(const Window* near = nullptr) const override;
    void setScreenSize(ISize size) noexcept { screen_ = size; }

    // ---- the user (client pixels of the window the event arrives at) ----
    void pointerDown(Window& w, float x, float y, MouseButton button = MouseButton::Left, Modifiers mods = {});
    void pointerUp(Window& w, float x, float y, MouseButton button = MouseButton::Left, Modifiers mods = {});
    void pointerMove(Window& w, float x, float y, Modifiers mods = {});
    void click(Window& w, float x, float y, MouseButton button = MouseButton::Left, Modifiers mods = {});
    void pointerLeave(Window& w);
    bool wheel(Window& w, float x, float y, int delta, Modifiers mods = {});
    bool keyDown(Window& w, Key key, char32_t character = 0, Modifiers mods = {}, bool repeat = false);
    bool keyUp(Window& w, Key key, char32_t character = 0, Modifiers mods = {});
    // One Character key per code point.
    void typeText(Window& w, std::string_view utf8);
    // What Window::modifierState() reports.
    void setModifiers(Modifiers mods) noexcept { modifiers_ = mods; }

    // ---- the host and the desktop ----
    void focusIn(Window& w) { deliverFocusIn(w); }
    void focusOut(Window& w) { deliverFocusOut(w); }
    void stealCapture() { deliverCaptureStolen(); }
    void destroyFromOutside(Window& w) { deliverNativeDestroyed(w); }
    void resizeFromOutside(Window& w, ISize size) { deliverResized(w, size); }
    void closeFromOutside(Window& w) { deliverCloseRequest(w); }
    // The screen lost an area of the window (another window was over it).
    void exposeFromOutside(Window& w, const IRect& area) { deliverExpose(w, area); }
    // Whether shown dialogs hide what lies under them (as on a screen);
    // off by default, so tests see every window's whole frame.
    void setDialogsHide(bool hide) noexcept { dialogsHide_ = hide; }
    // A top-level window moved by the desktop.
    void moveFromOutside(Window& w, IPoint screen) { notePosition(w, screen); }

    // ---- time and painting ----
    // Moves the clock by `ms`, firing due timers in time order and painting
    // after each one; paints once more at the end.
    void advance(std::uint64_t ms);
    int paintCount(const Window& w) const;
    IRect lastPresentedArea(const Window& w) const;
    // The areas the last paint showed each by itself (Window::presentOnly
    // with several areas); empty when it showed one area.
    std::vector<IRect> lastPresentedParts(const Window& w) const;

    // ---- modal UI ----
    // Runs whenever a menu, dialog or message box waits for the user (not
    // when a responder answers). It plays the user through the events above;
    // what is left open when it returns is closed as if dismissed.
    std::function<void(HeadlessWindowSystem&)> modalScript;
    // Answers menus without showing them: the chosen id (only enabled items count).
    std::function<int(const Menu&, Window& owner)> menuResponder;
    std::function<MessageResult(const MessageBoxRequest&)> messageBoxResponder;
    // Answers pickers; without it every picker reports Unavailable.
    std::function<PickResult(const PickRequest&)> pickerResponder;
    std::vector<MessageBoxRequest> messageBoxes;  // every message box asked for
    std::vector<Menu> menus;                      // every menu asked for
    std::vector<PickRequest> picks;               // every picker asked for

    Window* topModalWindow() const;
    Dialog* activeDialog() const;
    MenuSession* activeMenu() const;
    // Clicks a dialog control in its middle (through the pointer events).
    void clickControl(Dialog& dialog, int id);
    // Picks a combo box item through its drop-down menu.
    void chooseComboItem(Dialog& dialog, int id, int index);
    // Clicks a menu item of a level by its index.
    void clickMenuItem(MenuSession& menu, std::size_t level, int index);

    bool runUntil(const std::function<bool()>& done) override;
    int showMenu(Window& owner, const Menu& menu, IPoint at, MenuAnchor anchor = MenuAnchor::TopLeft) override;
    MessageResult messageBox(Window* owner, std::string_view text, std::string_view caption, MessageIcon icon,
                             MessageButtons buttons = MessageButtons::Ok) override;

protected:
    bool nativeCreate(Window& window, const CreateInfo& info) override;
    void nativeDestroy(Window& window) override;
    void nativeSetBounds(Window&) override {}
    void nativeSetVisible(Window&, bool) override {}
    void nativePresent(Window& window, const IRect& area) override;
    void nativePresentParts(Window& window, std::span<const IRect> areas) override;
    void nativeSetCursor(Window&, Cursor) override {}
    bool nativeGrabPointer(Window&) override { return true; }
    void nativeUngrabPointer() override {}
    void nativeFocus(Window&) override {}
    std::optional<PointF> nativeCursorPosition(const Window& window) const override;
    Modifiers nativeModifiers() const override { return modifiers_; }
    IPoint nativeClientToScreen(const Window& window, IPoint p) const override;
    bool nativeReparent(Window&, Window*) override { return true; }
    bool hidesUnderIt(const Window&) const override { return dialogsHide_; }
    PickResult runPicker(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) override;

private:
    bool dialogsHide_ = false;
    struct Stats {
        int paints = 0;
        IRect lastArea;
        std::vector<IRect> lastParts;  // the parts of the last paint shown each by itself (empty: one area)
    };
    void notePointer(Window& w, float x, float y);

    std::unique_ptr<ManualClock> ownClock_;
    ManualClock* clock_;
    ISize screen_{1920, 1080};
    Modifiers modifiers_;
    IPoint pointerScreen_{-1, -1};
    std::uintptr_t nextHandle_ = 1;
    std::map<std::uintptr_t, Stats> stats_;
    int scriptDepth_ = 0;
};

}  // namespace vask::platform
