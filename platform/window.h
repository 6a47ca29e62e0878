#pragma once
// Windows and input, the stand-in for a Win32 window with its window
// procedure: a WindowListener receives what the procedure received (paint,
// timers, pointer, wheel, keys, focus, capture loss, leave, size, close,
// destruction); a Window offers what the editors called (InvalidateRect,
// UpdateWindow, SetTimer/KillTimer, SetCapture/ReleaseCapture/GetCapture,
// SetFocus/GetFocus, TrackMouseEvent, SetCursor, GetCursorPos with
// ScreenToClient, GetKeyState, SetWindowPos, ShowWindow, DestroyWindow).
//
// Windows are made by a WindowSystem (window_system.h): X11 inside a host,
// or headless in tests.
//
// Re-entrancy follows Win32: setCapture, releaseCapture, setFocus,
// setSize and destroy deliver their events synchronously, before they
// return (the window losing capture gets captureLost, the window losing
// focus gets focusChanged(false), ...). Listeners may destroy the window or
// delete the Window object inside any event.
#include "platform/canvas.h"
#include "platform/geometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vask::platform {

class WindowSystem;
class Window;

// The host's parent window: an X11 window id ("X11EmbedWindowID").
using NativeParent = std::uintptr_t;

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;  // the Windows / Super key
    bool any() const noexcept { return shift || control || alt || super; }
    bool operator==(const Modifiers&) const = default;
};

enum class MouseButton { Left, Right, Middle };

struct PointerEvent {
    float x = 0;  // client pixels
    float y = 0;
    MouseButton button = MouseButton::Left;  // for presses and releases
    int clickCount = 1;  // 2 for the second press of a double click (CS_DBLCLKS)
    Modifiers modifiers;
    bool leftDown = false;  // buttons held (MK_LBUTTON, MK_RBUTTON, MK_MBUTTON)
    bool rightDown = false;
    bool middleDown = false;
};

struct WheelEvent {
    float x = 0;  // client pixels
    float y = 0;
    int delta = 0;  // 120 per notch, positive away from the user (WM_MOUSEWHEEL)
    Modifiers modifiers;
};

enum class Key {
    None,
    Character,  // a key that types KeyEvent::character
    Backspace,
    Tab,
    Return,
    Enter,  // the keypad's Enter
    Escape,
    Space,
    PageUp,
    PageDown,
    End,
    Home,
    Left,
    Up,
    Right,
    Down,
    Insert,
    Delete,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    ContextMenu,
    Shift,
    Control,
    Alt,
};

struct KeyEvent {
    Key key = Key::None;
    char32_t character = 0;  // the text the key types, 0 when none
    Modifiers modifiers;
    bool repeat = false;  // auto-repeat (bit 30 of WM_KEYDOWN's lParam)
};

enum class Cursor { Arrow, Hand, IBeam, Crosshair, Move, ResizeNWSE, ResizeNESW, ResizeEW, ResizeNS, Wait };

enum class TopLevelKind {
    Normal,      // a decorated window
    Dialog,      // a decorated dialog, transient for its owner
    Popup,       // undecorated, never managed (menus): override-redirect on X11
    Fullscreen,  // covering the screen of its owner
};

// The window procedure. Default implementations ignore the event.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    // WM_PAINT: draw the dirty area (or more) on the canvas of the window's
    // back buffer. The buffer keeps its pixels between paints, so drawing
    // only the dirty area is enough. The canvas is clipped to `dirty`.
    virtual void paint(Window&, Canvas&, const IRect& /*dirty*/) {}
    virtual void timer(Window&, int /*id*/) {}
    virtual void pointerDown(Window&, const PointerEvent&) {}
    virtual void pointerUp(Window&, const PointerEvent&) {}
    virtual void pointerMove(Window&, const PointerEvent&) {}
    // WM_MOUSELEAVE: once per Window::trackLeave(), when the pointer leaves.
    virtual void pointerLeave(Window&) {}
    // True when handled; an unhandled wheel over a child goes to its parent.
    virtual bool wheel(Window&, const WheelEvent&) { return false; }
    // True when handled; an unhandled key goes to the parent of a child window.
    virtual bool keyDown(Window&, const KeyEvent&) { return false; }
    virtual bool keyUp(Window&, const KeyEvent&) { return false; }
    // WM_SETFOCUS / WM_KILLFOCUS.
    virtual void focusChanged(Window&, bool /*focused*/) {}
    // WM_CAPTURECHANGED (and WM_CANCELMODE): the capture was released or
    // taken by another window, a menu or a modal dialog.
    virtual void captureLost(Window&) {}
    virtual void resized(Window&, ISize) {}
    virtual void visibilityChanged(Window&, bool /*visible*/) {}
    // WM_CLOSE of a top-level window (its close button, Alt+F4).
    virtual void closeRequested(Window&) {}
    // WM_NCDESTROY: the last event of the window.
    virtual void destroyed(Window&) {}
};

class Window {
public:
    // Deleting the object destroys the native window silently: no events
    // reach the listener any more.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowSystem& system() const noexcept { return *system_; }
    WindowListener* listener() const noexcept { return listener_; }
    void setListener(WindowListener* listener) noexcept { listener_ = listener; }

    // False once destroyed (by destroy(), by its parent's destruction or by
    // the host); every call then does nothing.
    bool alive() const noexcept { return alive_; }
    // Expires when this object is deleted: code that may outlive the object
    // (a picker or dialog loop holding its owner) keeps a weak reference
    // and tests it before touching the window.
    std::weak_ptr<const bool> lifetimeToken() const noexcept { return token_; }
    bool isTopLevel() const noexcept { return topLevel_; }
    TopLevelKind kind() const noexcept { return kind_; }
    const std::string& title() const noexcept { return title_; }

    ISize size() const noexcept { return size_; }
    // SetWindowPos without moving: resized() arrives before this returns.
    void setSize(ISize size);
    // Position inside the parent (child windows) or on the screen (top-level).
    IPoint position() const noexcept { return position_; }
    void setPosition(IPoint position);

    // DestroyWindow has begun on this window: the focus and capture it gives
    // up on the way are not the user's doing.
    bool destroying() const noexcept { return destroying_; }

    bool visible() const noexcept { return visible_; }
    void setVisible(bool visible);

    void invalidate();
    void invalidate(const IRect& area);
    // Paints the invalid area now (UpdateWindow).
    void update();
    // The pending invalid area (empty when none).
    IRect invalidArea() const noexcept { return dirty_; }
    // Inside paint(): of the dirty area, only `area` holds new pixels, so
    // only it is shown, together with whatever the screen itself lost
    // (exposed, shown again, resized). Without the call the whole dirty
    // area is shown. An invalidation asks for a repaint; the painter may
    // find that less changed.
    void presentOnly(const IRect& area) noexcept {
        presentArea_ = intersect(area, paintArea_);
        presentParts_ = 0;
    }
    // The same for several areas, shown each by itself (the pixels between
    // them are not sent to the screen); more than kPresentParts are shown
    // as the rectangle around them.
    static constexpr std::size_t kPresentParts = 8;
    void presentOnly(std::span<const IRect> areas) noexcept;
    // Whether the window system is painting the window now (its back
    // buffer's canvas is the one paint() was given).
    bool painting() const noexcept { return !paintArea_.empty(); }

    // SetTimer: a repeating timer; the same id restarts it. False when the
    // period is not positive or the window is gone.
    bool setTimer(int id, int periodMs);
    void killTimer(int id);

    bool setCapture();
    void releaseCapture();
    bool hasCapture() const noexcept;

    bool setFocus();
    bool hasFocus() const noexcept;

    // TrackMouseEvent(TME_LEAVE): the next time the pointer leaves, one
    // pointerLeave() arrives.
    void trackLeave() noexcept { trackingLeave_ = true; }
    bool trackingLeave() const noexcept { return trackingLeave_; }

    void setCursor(Cursor cursor);
    Cursor cursor() const noexcept { return cursor_; }

    // GetCursorPos + ScreenToClient; empty when the pointer position cannot be read.
    std::optional<PointF> cursorPosition() const;
    // GetKeyState of Shift, Ctrl, Alt and the Super key now.
    Modifiers modifierState() const;
    IPoint clientToScreen(IPoint p) const;
    IPoint screenToClient(IPoint p) const;

    // Moves the window into another of our windows (null: back into the
    // host's window it was made in), as SetParent; for the fullscreen mode.
    bool setParent(Window* parent);
    Window* parentWindow() const noexcept { return parent_; }

    // DestroyWindow: captureLost and focusChanged(false) when they apply,
    // then child windows and owned top-level windows are destroyed, then
    // destroyed() arrives.
    void destroy();

    // The content scale of the view (IPlugViewContentScaleSupport), 1 = 96 dpi.
    double contentScale() const noexcept;
    int dpi() const noexcept;

    // The back buffer that paint() draws into (tests read it).
    const Image& backBuffer() const noexcept { return buffer_; }

    // The part of the window that a dialog of ours over it (one it owns,
    // shown) hides now: the largest such dialog's client area; empty when
    // none, or when the backend does not tell (WindowSystem::hidesUnderOwnDialogs).
    // A painter may leave its changes there undrawn, and then notes them:
    IRect hiddenByOwnDialogs() const;
    // Where the back buffer may not show the last frame because a painter
    // left it undrawn under a dialog. The window system asks for a repaint
    // of it whenever the dialog moves, hides or goes, and when a timer of
    // the window finds it no longer hidden; the painter then draws it.
    IRect undrawnUnderDialogs() const noexcept { return undrawn_; }
    void setUndrawnUnderDialogs(const IRect& area) noexcept { undrawn_ = area; }

private:
    friend class WindowSystem;
    Window(WindowSystem& system, WindowListener* listener, bool topLevel);
    // An invalidation because the screen lost the area (not the painter's
    // wish): that area is shown after the paint whatever the painter draws.
    void screenLost();
    void screenLost(const IRect& area);

    WindowSystem* system_;
    WindowListener* listener_;
    bool topLevel_;
    TopLevelKind kind_ = TopLevelKind::Normal;
    bool alive_ = true;
    bool destroying_ = false;
    bool visible_ = true;
    bool trackingLeave_ = false;
    bool pointerInside_ = false;
    Cursor cursor_ = Cursor::Arrow;
    ISize size_;
    IPoint position_;
    IRect dirty_;
    IRect screenLost_;   // part of dirty_ the screen lost (shown whatever the painter says)
    IRect undrawn_;      // left undrawn under a dialog of ours
    std::uint64_t undrawnLookDueMs_ = 0;  // when a timer next checks it
    IRect paintArea_;    // while painting: the area being painted
    IRect presentArea_;  // while painting: what the painter says changed (all of its parts)
    std::array<IRect, kPresentParts> presentPart_{};  // its parts, when several were named
    std::size_t presentParts_ = 0;
    Image buffer_;
    std::string title_;
    Window* parent_ = nullptr;     // our parent window (child windows)
    Window* owner_ = nullptr;      // owner of a top-level window
    NativeParent hostParent_ = 0;  // the host's window a child was made in
    std::uintptr_t native_ = 0;    // backend handle
    std::shared_ptr<bool> token_;  // reset when the object goes
    // Double-click detection.
    std::uint64_t lastPressMs_ = 0;
    IPoint lastPressAt_;
    MouseButton lastPressButton_ = MouseButton::Left;
    bool lastPressWasDouble_ = false;
};

}  // namespace vask::platform
