#pragma once
// The window system of one editor: it makes windows and runs the modal UI
// the editors use (popup menus, message boxes, dialogs, file and colour
// pickers). Two backends derive from it: X11WindowSystem (a child window of
// the host's "X11EmbedWindowID" window, events and timers through the
// host's IRunLoop) and HeadlessWindowSystem (tests: synthetic events, a
// manual clock, scripted answers, readable back buffers).
//
// The code shared by both backends lives here: timers, capture and focus
// bookkeeping with Win32's synchronous notifications, double clicks, leave
// tracking, painting into back buffers, modal sessions that keep input
// away from the other windows, owned windows that go with their owner.
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/window.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
// The Win32 ids: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7.
enum class MessageResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct TopLevelOptions {
    std::string title;
    ISize size{200, 100};
    TopLevelKind kind = TopLevelKind::Normal;
    Window* owner = nullptr;  // destroyed with the owner; kept above it
    std::optional<IPoint> position;  // screen; default: centred over the owner
};

enum class PickStatus { Ok, Cancelled, Unavailable, Failed };

struct PickResult {
    PickStatus status = PickStatus::Unavailable;
    std::string path;  // absolute, for files and folders
    Argb colour = 0;   // opaque, for colours
};

struct FileFilter {
    std::string name;                   // "WAV audio (*.wav)"
    std::vector<std::string> patterns;  // {"*.wav"}
};

struct FilePickOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string initialFolder;
    std::string initialName;       // save: proposed file name
    std::string defaultExtension;  // save: appended when the name has none ("tavro-eq")
    bool confirmOverwrite = true;  // save
};

enum class PickKind { OpenFile, SaveFile, Folder, Colour };

class WindowSystem {
public:
    explicit WindowSystem(Clock& clock);
    virtual ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // ---- windows ----
    // A child window at (0, 0) of the host's window. Null when the parent
    // cannot be used.
    std::unique_ptr<Window> createChild(NativeParent parent, ISize size, WindowListener* listener);
    // A child window inside one of our windows.
    std::unique_ptr<Window> createChildOf(Window& parent, const IRect& bounds, WindowListener* listener);
    std::unique_ptr<Window> createTopLevel(const TopLevelOptions& options, WindowListener* listener);
    // The size of the screen (the monitor holding `near`, when given).
    virtual ISize screenSize(const Window* near = nullptr) const = 0;
    // The window holding the capture or focus among ours, or null.
    Window* captureWindow() const noexcept { return capture_; }
    Window* focusWindow() const noexcept { return focus_; }

    // ---- modal UI ----
    // TrackPopupMenu(TPM_RETURNCMD): the chosen id, 0 when dismissed.
    // `at` is in the owner's client pixels.
    virtual int showMenu(Window& owner, const Menu& menu, IPoint at, MenuAnchor anchor = MenuAnchor::TopLeft);
    virtual MessageResult messageBox(Window* owner, std::string_view text, std::string_view caption, MessageIcon icon,
                                     MessageButtons buttons = MessageButtons::Ok);
    // DialogBox: the value given to Dialog::end, -1 when the dialog could not
    // be made or init refused, IDCANCEL when its owner went away meanwhile.
    int runModal(Window* owner, const DialogSpec& spec, DialogHandler& handler);
    // CreateDialog: null when the dialog could not be made.
    std::unique_ptr<ModelessDialog> openModeless(Window* owner, const DialogSpec& spec, DialogHandler& handler);
    // Pickers; Unavailable when no picker program is installed.
    PickResult pickOpenFile(Window* owner, const FilePickOptions& options);
    PickResult pickSaveFile(Window* owner, const FilePickOptions& options);
    PickResult pickFolder(Window* owner, const FilePickOptions& options);
    PickResult pickColour(Window* owner, Argb initial, std::string_view title);
    // Inside a menu, dialog, message box or picker (until its call returns,
    // also when its windows are already gone).
    bool inModalLoop() const noexcept { return modalSessions_ > 0; }
    // Code of this system is under way on the UI thread: one of its calls
    // has not returned yet (a pass, a timer, an event handler on one of its
    // fibers, a modal loop, also one whose handler waits suspended). A
    // system is never deleted then: the code would return into freed
    // memory, or onto a fiber stack that is gone.
    bool busy() const noexcept { return modalSessions_ > 0 || calls_ > 0; }

    // ---- lifetime ----
    // The owner is done with `system` (its editor's window went). It goes
    // now when it is not busy; otherwise it lets go at once of what the host
    // holds of it (its handlers and timers on the host's run loop) and is
    // kept until its code has returned: a backend that can tell deletes it
    // when its outermost call returns (X11), else the next view operation
    // does (deleteIdleRetired). UI thread only.
    static void retire(std::unique_ptr<WindowSystem> system) noexcept;
    // Deletes the retired systems that are no longer busy.
    static void deleteIdleRetired() noexcept;
    // The retired systems kept because they were busy.
    static std::size_t retiredSystems() noexcept;
    // Ends every menu, dialog, message box and picker whose handler waits
    // for its answer (a backend that waits without holding the host's
    // thread): each closes as dismissed (0, Cancel, IDCANCEL, Cancelled)
    // and the handler that opened it runs to its end now, while the editor
    // is still whole. Called before the editor's window goes (and by the
    // system itself when that window is destroyed).
    virtual void endModalLoops() {}
    // Runs one event handler (input, a timer; a test's stand-in for one).
    // The default calls it; the X11 backend runs it where a modal call
    // inside may wait without holding the host's thread, so `job` may
    // finish after this returns: it must own what it uses.
    virtual void runEventHandler(const std::function<void()>& job) { job(); }

    // ---- time and scale ----
    Clock& clock() const noexcept { return *clock_; }
    double contentScale() const noexcept { return contentScale_; }
    // How often a window's timers look whether what it left undrawn under a
    // dialog is still hidden.
    static constexpr std::uint64_t kUndrawnLookPeriodMs = 250;
    void setContentScale(double scale) noexcept;

    // ---- the event loop ----
    // Runs this system's own event loop until done() holds; false when the
    // loop had to give up (the connection died). Menus, dialogs and pickers
    // use it; they return synchronously as the editors expect.
    virtual bool runUntil(const std::function<bool()>& done) = 0;
    // Paints every window that has an invalid area.
    void paintPending();
    // The earliest due timer, in clock ticks.
    std::optional<std::uint64_t> nextTimerDue() const;
    // Fires every timer that is due now.
    void fireDueTimers();

    // Keys and wheel steps that the host delivers through IPlugView
    // (onKeyDown, onKeyUp, onWheel) enter here, as if the window got them.
    // A handler still waiting for a menu or dialog counts as handled.
    bool sendKeyDown(Window& w, const KeyEvent& key);
    bool sendKeyUp(Window& w, const KeyEvent& key);
    bool sendWheel(Window& w, PointF at, int delta, Modifiers mods);

protected:
    // Marks a call of this system for its length (busy()). The outermost
    // one of a retired system that deletes itself when idle deletes it as
    // it ends: nothing of the system may be touched after such a scope.
    class CallScope {
    public:
        explicit CallScope(WindowSystem& system) noexcept : system_(system) { ++system_.calls_; }
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        WindowSystem& system_;
    };
    // The system is being retired while busy: it lets go of what the host
    // holds of it now. True when it deletes itself once its outermost call
    // returns (its calls all come from the host's loop or its owner);
    // false keeps it for the next deleteIdleRetired.
    virtual bool leaveHost() { return false; }

    // ---- backend primitives ----
    struct CreateInfo {
        NativeParent hostParent = 0;  // child of the host's window
        Window* parent = nullptr;     // child of one of ours
        const TopLevelOptions* topLevel = nullptr;
        IRect bounds;  // child: in the parent; top-level: on the screen
    };
    virtual bool nativeCreate(Window& window, const CreateInfo& info) = 0;
    virtual void nativeDestroy(Window& window) = 0;
    virtual void nativeSetBounds(Window& window) = 0;
    virtual void nativeSetVisible(Window& window, bool visible) = 0;
    // A paint is about to draw into the window's back buffer (valid, the
    // window's size). A backend may move the buffer's pixels into memory the
    // display server reads (Image::over, keeping them as they are), and
    // waits here until the server has read what it was last shown from there.
    virtual void nativeBeforePaint(Window&) {}
    // Shows the back buffer's `area` on screen.
    virtual void nativePresent(Window& window, const IRect& area) = 0;
    // Shows several areas of the back buffer (by default the rectangle
    // around them).
    virtual void nativePresentParts(Window& window, std::span<const IRect> areas);
    virtual void nativeSetCursor(Window& window, Cursor cursor) = 0;
    virtual bool nativeGrabPointer(Window& window) = 0;
    virtual void nativeUngrabPointer() = 0;
    virtual void nativeFocus(Window& window) = 0;
    virtual std::optional<PointF> nativeCursorPosition(const Window& window) const = 0;
    virtual Modifiers nativeModifiers() const = 0;
    virtual IPoint nativeClientToScreen(const Window& window, IPoint p) const = 0;
    virtual bool nativeReparent(Window& window, Window* parent) = 0;
    virtual void nativeTimersChanged() {}
    // Whether a window hides what lies under it now (shown on the screen);
    // false where the backend cannot tell, and by default: then no painter
    // leaves anything undrawn under a dialog.
    virtual bool hidesUnderIt(const Window&) const { return false; }
    // A window got an invalid area outside of event handling: the backend
    // makes sure paintPending() runs soon.
    virtual void nativeInvalidated(Window&) {}
    // Runs a modal dialog's loop (runUntil by default; headless runs its script).
    virtual void runModalLoop(Dialog& dialog);
    virtual PickResult runPicker(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) = 0;

    // ---- events from the backend ----
    void deliverPointerDown(Window& w, PointF p, MouseButton button, Modifiers mods);
    void deliverPointerUp(Window& w, PointF p, MouseButton button, Modifiers mods);
    void deliverPointerMove(Window& w, PointF p, Modifiers mods);
    void deliverPointerEnter(Window& w);
    void deliverPointerLeave(Window& w);
    bool deliverWheel(Window& w, PointF p, int delta, Modifiers mods);
    bool deliverKeyDown(Window& w, const KeyEvent& key);
    bool deliverKeyUp(Window& w, const KeyEvent& key);
    // Focus moved to or away from one of our windows outside our control.
    void deliverFocusIn(Window& w);
    void deliverFocusOut(Window& w);
    // Another client took the pointer grab.
    void deliverCaptureStolen();
    void deliverResized(Window& w, ISize size);
    void deliverExpose(Window& w, const IRect& area);
    void deliverVisibility(Window& w, bool visible);
    void deliverCloseRequest(Window& w);
    // The native window is gone (its parent was destroyed).
    void deliverNativeDestroyed(Window& w);
    void fireTimer(Window& w, int id);

    const std::vector<Window*>& windows() const noexcept { return windows_; }
    // Window::hiddenByOwnDialogs.
    IRect hiddenByOwnDialogs(const Window& w) const;
    struct TimerInfo {
        Window* window;
        int id;
        int periodMs;
    };
    std::vector<TimerInfo> timerList() const;
    // Whether the window's timer is due now: not fired yet, or due within
    // half its period (a host's timer may come a little early; a burst of
    // late ticks finds it fired by the first).
    bool timerDue(const Window& w, int id) const;
    // A top-level window moved by the desktop (no event for the listener).
    static void notePosition(Window& w, IPoint p) noexcept {
        const bool moved = w.position_ != p;
        w.position_ = p;
        if (moved) ownerMayShowUndrawn(w);
    }
    // The owner of a dialog that moved, hid or went repaints what it left
    // undrawn under its dialogs.
    static void ownerMayShowUndrawn(Window& w) noexcept;
    // The window for a backend handle, or null.
    Window* findNative(std::uintptr_t handle) const noexcept;
    static std::uintptr_t nativeOf(const Window& w) noexcept { return w.native_; }
    static void setNative(Window& w, std::uintptr_t handle) noexcept { w.native_ = handle; }
    static NativeParent hostParentOf(const Window& w) noexcept { return w.hostParent_; }
    // The window's back buffer, for a backend that keeps its pixels (see nativeBeforePaint).
    static Image& backBufferOf(Window& w) noexcept { return w.buffer_; }
    // Inside a paint of some window (its listener's paint() has not returned).
    bool insidePaint() const noexcept { return paintDepth_ > 0; }
    static Window* ownerOf(const Window& w) noexcept { return w.owner_; }
    // Whether input may reach this window now (modal sessions).
    bool acceptsInput(const Window& w) const;
    // The modal windows, innermost last.
    const std::vector<Window*>& modalWindows() const noexcept { return modal_; }

    // A modal session: input goes only to `w` (and the windows inside it)
    // until popped; null stands for an outside program (a picker): no input.
    void pushModal(Window* w);
    void popModal(Window* w);
    // Releases the capture of every window (a menu or dialog takes over).
    void cancelCapture();

private:
    friend class Window;
    friend class MenuSession;
    struct TimerEntry {
        Window* window;
        int id;
        int periodMs;
        std::uint64_t dueMs;
        bool fired = false;
    };

    void registerWindow(Window& w);
    void unregisterWindow(Window& w);
    void destroyWindow(Window& w, bool native, bool notify);
    void paintWindow(Window& w);
    bool windowSetCapture(Window& w);
    void windowReleaseCapture(Window& w);
    bool windowSetFocus(Window& w);
    bool windowSetTimer(Window& w, int id, int periodMs);
    void windowKillTimer(Window& w, int id);
    void killTimersOf(Window& w);
    PickResult pick(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial);
    PointerEvent makePointer(Window& w, PointF p, MouseButton button, Modifiers mods) const;
    // The window a pointer event at `p` in `w` goes to: the capturing window
    // when another one holds the capture (with `p` moved into its client
    // coordinates), else `w`.
    Window* pointerTarget(Window& w, PointF& p) const;

    Clock* clock_;
    double contentScale_ = 1.0;
    std::vector<Window*> windows_;
    std::vector<TimerEntry> timers_;
    std::vector<Window*> modal_;
    int modalSessions_ = 0;  // pushModal calls not yet popped
    int calls_ = 0;          // CallScopes alive
    bool retired_ = false;   // owned by the retired list
    bool deletesItselfWhenIdle_ = false;
    Window* capture_ = nullptr;
    Window* focus_ = nullptr;
    bool buttons_[3] = {false, false, false};
    int paintDepth_ = 0;
};

}  // namespace vask::platform
