#include "platform/x11_window_system.h"

#include "foundation/com_class.h"
#include "platform/fiber.h"
#include "platform/picker_process.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_connection_guard.h"

#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>
#include <set>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
// Xlib's macro for the empty id collides with names of ours.
#undef None
static constexpr unsigned long kXNone = 0;

namespace vask::platform {

namespace {

// ---- X errors: ours are recorded, others go to the handler that was there ----

struct ErrorRegistry {
    std::mutex mutex;
    std::map<Display*, int> lastError;
    XErrorHandler previous = nullptr;
    int users = 0;
};

ErrorRegistry& errors() {
    static ErrorRegistry registry;
    return registry;
}

int onXError(Display* display, XErrorEvent* event) {
    ErrorRegistry& r = errors();
    XErrorHandler previous;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.lastError.find(display);
        if (it != r.lastError.end()) {
            it->second = event->error_code;
            return 0;
        }
        previous = r.previous;
    }
    return previous ? previous(display, event) : 0;
}

void registerDisplay(Display* display) {
    ErrorRegistry& r = errors();
    std::lock_guard lock(r.mutex);
    r.lastError[display] = 0;
    if (r.users++ == 0) r.previous = XSetErrorHandler(onXError);
    guardAgainstConnectionLoss(display);
}

void unregisterDisplay(Display* display) {
    ErrorRegistry& r = errors();
    std::lock_guard lock(r.mutex);
    r.lastError.erase(display);
    releaseConnectionLossGuard(display);
    if (--r.users == 0) {
        XErrorHandler current = XSetErrorHandler(r.previous);
        if (current != onXError) XSetErrorHandler(current);  // someone else took over meanwhile
        r.previous = nullptr;
    }
}

int takeError(Display* display) {
    ErrorRegistry& r = errors();
    std::lock_guard lock(r.mutex);
    auto it = r.lastError.find(display);
    if (it == r.lastError.end()) return 0;
    const int e = it->second;
    it->second = 0;
    return e;
}

Modifiers modifiersOf(unsigned state) {
    Modifiers m;
    m.shift = (state & ShiftMask) != 0;
    m.control = (state & ControlMask) != 0;
    m.alt = (state & Mod1Mask) != 0;
    m.super = (state & Mod4Mask) != 0;
    return m;
}

KeyEvent translateKey(XKeyEvent& xkey) {
    char text[16] = {};
    KeySym sym = 0;
    XLookupString(&xkey, text, sizeof text - 1, &sym, nullptr);
    KeyEvent e;
    e.modifiers = modifiersOf(xkey.state);
    switch (sym) {
        case XK_BackSpace: e.key = Key::Backspace; e.character = 8; break;
        case XK_Tab:
        case XK_ISO_Left_Tab: e.key = Key::Tab; e.character = 9; break;
        case XK_Return: e.key = Key::Return; e.character = 13; break;
        case XK_KP_Enter: e.key = Key::Enter; e.character = 13; break;
        case XK_Escape: e.key = Key::Escape; e.character = 27; break;
        case XK_space: e.key = Key::Space; e.character = U' '; break;
        case XK_Prior: case XK_KP_Prior: e.key = Key::PageUp; break;
        case XK_Next: case XK_KP_Next: e.key = Key::PageDown; break;
        case XK_End: case XK_KP_End: e.key = Key::End; break;
        case XK_Home: case XK_KP_Home: e.key = Key::Home; break;
        case XK_Left: case XK_KP_Left: e.key = Key::Left; break;
        case XK_Up: case XK_KP_Up: e.key = Key::Up; break;
        case XK_Right: case XK_KP_Right: e.key = Key::Right; break;
        case XK_Down: case XK_KP_Down: e.key = Key::Down; break;
        case XK_Insert: case XK_KP_Insert: e.key = Key::Insert; break;
        case XK_Delete: case XK_KP_Delete: e.key = Key::Delete; break;
        case XK_Menu: e.key = Key::ContextMenu; break;
        case XK_Shift_L: case XK_Shift_R: e.key = Key::Shift; break;
        case XK_Control_L: case XK_Control_R: e.key = Key::Control; break;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: e.key = Key::Alt; break;
        default:
            if (sym >= XK_F1 && sym <= XK_F12) {
                e.key = static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(sym - XK_F1));
            } else if (sym >= 0x20 && sym <= 0xFF) {
                e.key = Key::Character;
                e.character = static_cast<char32_t>(sym);  // Latin-1 keysyms are their code points
            } else if ((sym & 0xFF000000UL) == 0x01000000UL) {
                e.key = Key::Character;
                e.character = static_cast<char32_t>(sym & 0x00FFFFFFUL);
            }
            break;
    }
    return e;
}

unsigned int cursorShape(Cursor c) {
    switch (c) {
        case Cursor::Arrow: return XC_left_ptr;
        case Cursor::Hand: return XC_hand2;
        case Cursor::IBeam: return XC_xterm;
        case Cursor::Crosshair: return XC_crosshair;
        case Cursor::Move: return XC_fleur;
        case Cursor::ResizeNWSE: return XC_bottom_right_corner;
        case Cursor::ResizeNESW: return XC_bottom_left_corner;
        case Cursor::ResizeEW: return XC_sb_h_double_arrow;
        case Cursor::ResizeNS: return XC_sb_v_double_arrow;
        case Cursor::Wait: return XC_watch;
    }
    return XC_left_ptr;
}

// One pass of event handling takes at most this many events (those queued
// when it begins; later ones wait for the next pass) and stops taking more
// after this long; the rest waits for the next pass.
constexpr int kMaxEventsPerPass = 256;
constexpr auto kPassEventTime = std::chrono::milliseconds(50);
// How often a pass looks at the menus, dialogs and pickers waiting for an
// answer that arrives without an X event (a picker program ending).
constexpr int kModalPollMs = 30;

constexpr long kEventMask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;

}  // namespace

void registerX11Connection(Display* display) { registerDisplay(display); }
void unregisterX11Connection(Display* display) { unregisterDisplay(display); }

VASK_COM_CLASS_BEGIN
// What the host's run loop calls (below) may unregister, detach and release
// its own handler from inside the call: a pass takes its pass request back,
// the handler waiting for a picker is resumed by the poll that saw the
// picker end and the poll goes, a window timer's tick kills that timer.
// Hosts need not hold a reference while they call (JUCE's hosting keeps
// plain pointers), so a handler holds one on itself for the length of each
// call, and detaching only stops later calls: the function that runs is
// destroyed with the handler, never under its own call.

// The host's run loop calls this when its file descriptor (the connection,
// or the wake pipe) is readable.
class ConnectionHandler final : public Steinberg::Linux::IEventHandler {
public:
    explicit ConnectionHandler(std::function<void()> ready) : ready_(std::move(ready)) {}
    // No exception may reach the host: one that escapes a pass ends that
    // pass only.
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override {
        addRef();
        try {
            if (!detached_ && ready_) ready_();
        } catch (...) {
        }
        release();
    }
    void detach() { detached_ = true; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IEventHandler::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override {
        const auto n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    ~ConnectionHandler() = default;
    std::atomic<Steinberg::uint32> refs_{1};
    std::function<void()> ready_;
    bool detached_ = false;
};

// A host timer: one per window timer, at its period; the poll of what
// waits for an answer, and a pass asked for (neither has a window).
class HostTimer final : public Steinberg::Linux::ITimerHandler {
public:
    HostTimer(std::function<void()> fire, Window* window, int id, int period)
        : window(window), id(id), period(period), fire_(std::move(fire)) {}
    void PLUGIN_API onTimer() override {
        addRef();
        try {
            if (!detached_ && fire_) fire_();
        } catch (...) {
        }
        release();
    }
    void detach() { detached_ = true; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::ITimerHandler::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override {
        const auto n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    Window* window;
    int id;
    int period;

private:
    ~HostTimer() = default;
    std::function<void()> fire_;
    std::atomic<Steinberg::uint32> refs_{1};
    bool detached_ = false;
};
VASK_COM_CLASS_END

struct X11WindowSystem::Impl {
    struct Native {
        ::Window xid = 0;
        // A child of the host's window: the holder window of ours that the
        // host sees as its child, and whether the window is inside it now.
        ::Window holder = 0;
        bool inHolder = false;
        GC gc = nullptr;
        Visual* visual = nullptr;
        int depth = 24;
        bool mapped = false;
        bool popup = false;
        // The window's shared-memory segment the size of its back buffer
        // (MIT-SHM): the back buffer's pixels live in it (Image::over), paints
        // draw there and the server reads the presented areas from there.
        // `busy` while the server may still be reading: nothing draws into
        // it again before the completion event of its latest put (the one
        // made at request `lastPut`; an older put's completion says
        // nothing of it), or a round trip.
        struct Shared {
            XShmSegmentInfo segment{};
            XImage* image = nullptr;
            bool busy = false;
            unsigned long lastPut = 0;
        } shared;
    };

    Display* display = nullptr;
    int screen = 0;
    ::Window root = 0;
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
    ConnectionHandler* connection = nullptr;
    std::vector<HostTimer*> hostTimers;
    std::map<std::uintptr_t, Native> natives;
    std::map<int, ::Cursor> cursors;
    std::set<unsigned> keysDown;
    Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8String = 0, netWmType = 0, netWmTypeDialog = 0, netWmTypeNormal = 0,
         netWmState = 0, netWmStateFullscreen = 0, netWmStateModal = 0;
    // The request number after a timer tick's last flush. XFlush reads the
    // connection as well (a system call each time) even when nothing waits
    // to be sent; a tick that sent nothing has nothing to flush.
    unsigned long flushedAt = 0;
    void flushIfSent() {
        if (XNextRequest(display) == flushedAt) return;
        XFlush(display);
        flushedAt = XNextRequest(display);
    }
    // The keyboard focus asked for last. Only the newest request counts: a
    // window that asked while it was not viewable gets the focus at a later
    // map of ours that finds it viewable, unless another window asked since
    // (an older request given later would take the focus from the window
    // that has it: the editor's, asked before its host showed it, from the
    // value entry box whose map gave it), and focus events the server sent
    // before the newest request was made describe a focus it has replaced
    // (also while that request waits for its window: the editor's focus,
    // asked for by the click that opened a dialog, arriving after the
    // dialog asked for it).
    std::uintptr_t pendingFocus = 0;  // asked while not viewable, not yet given
    unsigned long focusRequest = 0;   // the request number of the last XSetInputFocus
    int dispatching = 0;
    bool inPass = false;
    bool keyboardGrabbed = false;
    std::atomic<bool> broken{false};
    // MIT-SHM uploads: offered by the server on a local display, and not
    // turned off (VASK_X11_SHM=0, setSharedMemoryUploads(false)).
    bool shmOffered = false;
    bool shmWanted = true;
    int shmCompletion = -1;  // the completion event's type

    bool shmUsable() const { return shmOffered && shmWanted && !broken; }

    // Whether `buffer` is the window's back buffer living in its segment.
    static bool inSegment(const Native& n, const Image& buffer) noexcept {
        return n.shared.image && buffer.valid() && buffer.pixels() == reinterpret_cast<const std::uint32_t*>(n.shared.image->data);
    }

    static bool directVisual(const Native& n) noexcept {
        const Visual* v = n.visual;
        return (n.depth == 24 || n.depth == 32) && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
    }

    // Lets the segment go. A back buffer living in it (`buffer`, when given)
    // first takes its pixels back into memory of its own (`keepPixels`;
    // empty when that fails) or is emptied (the window is going).
    void releaseShared(Native& n, Image* buffer = nullptr, bool keepPixels = false) {
        Native::Shared& s = n.shared;
        if (!s.image) return;
        if (buffer && inSegment(n, *buffer)) *buffer = keepPixels ? copyImage(buffer->view()) : Image();
        XShmDetach(display, &s.segment);
        s.image->data = nullptr;
        XDestroyImage(s.image);
        shmdt(s.segment.shmaddr);
        s = Native::Shared{};
    }

    // A segment the size of the back buffer for `n`; false (and nothing
    // kept) when any step fails: the back buffer then stays in memory of its
    // own and uploads go through XPutImage. Its rows must lie width * 4
    // bytes apart, as the back buffer's (always so at 32 bits per pixel).
    bool ensureShared(Native& n, Image& buffer) {
        Native::Shared& s = n.shared;
        const int width = buffer.width(), height = buffer.height();
        if (s.image && s.image->width == width && s.image->height == height) return true;
        releaseShared(n, &buffer, true);
        XImage* image = XShmCreateImage(display, n.visual, static_cast<unsigned>(n.depth), ZPixmap, nullptr, &s.segment,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image) return false;
        if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
            XDestroyImage(image);
            return false;
        }
        image->byte_order = LSBFirst;  // written as native little-endian words
        const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
        s.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (s.segment.shmid < 0) {
            XDestroyImage(image);
            s = Native::Shared{};
            return false;
        }
        void* address = shmat(s.segment.shmid, nullptr, 0);
        // Marked for removal at once: it goes when the last of us and the
        // server detaches, also when this process dies.
        shmctl(s.segment.shmid, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) {
            XDestroyImage(image);
            s = Native::Shared{};
            return false;
        }
        s.segment.shmaddr = image->data = static_cast<char*>(address);
        s.segment.readOnly = True;
        // The server's refusal comes back as an error later: a round trip
        // brings it here.
        takeError(display);
        const Bool attached = XShmAttach(display, &s.segment);
        XSync(display, False);
        if (!attached || takeError(display) != 0) {
            image->data = nullptr;
            XDestroyImage(image);
            shmdt(address);
            s = Native::Shared{};
            shmOffered = false;  // the server cannot reach our segments: never again
            return false;
        }
        s.image = image;
        s.busy = false;
        return true;
    }

    // Whether `event` is the completion of the segment's latest put.
    static bool completesLatestPut(const Native::Shared& s, const XEvent& event) {
        return s.image && reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == s.segment.shmseg &&
               event.xany.serial >= s.lastPut;
    }

    // Until the server has read the segment's last upload.
    void waitForShared(Native& n) {
        Native::Shared& s = n.shared;
        if (!s.busy) return;
        struct Match {
            int type;
            ShmSeg segment;
        } match{shmCompletion, s.segment.shmseg};
        XEvent e;
        const auto isCompletion = [](Display*, XEvent* event, XPointer arg) -> Bool {
            const auto* m = reinterpret_cast<const Match*>(arg);
            return event->type == m->type && reinterpret_cast<XShmCompletionEvent*>(event)->shmseg == m->segment;
        };
        // The latest put's completion is usually here by the next frame
        // (older puts' completions, left in the queue by an earlier round
        // trip, are taken out on the way); otherwise one round trip: the
        // server handles requests in order, so it has read the segment when
        // it answers. The completions that round trip read are done with.
        while (XCheckIfEvent(display, &e, isCompletion, reinterpret_cast<XPointer>(&match)))
            if (completesLatestPut(s, e)) {
                s.busy = false;
                return;
            }
        XSync(display, False);
        while (XCheckIfEvent(display, &e, isCompletion, reinterpret_cast<XPointer>(&match))) {
        }
        s.busy = false;
    }

    // Event handlers run on fibers. One that opens a menu, dialog, message
    // box or picker waits suspended on its fiber until the answer is there;
    // meanwhile the host's run loop goes on. Waiting handlers are resumed
    // innermost first, as nested modal loops return.
    struct Waiting {
        Fiber* fiber;
        const std::function<bool()>* done;
    };
    std::vector<std::unique_ptr<Fiber>> fibers;
    std::vector<Waiting> waiting;
    bool endingLoops = false;
    HostTimer* modalPoll = nullptr;
    // A host timer asked for while a pass is wanted that the connection's
    // readability would not bring (see requestPass).
    HostTimer* passTimer = nullptr;
    // A pipe registered with the host's run loop beside the connection:
    // events already in Xlib's queue leave the connection unreadable, and a
    // byte written here brings the pass for them. Hosts run their timers
    // at a low priority (Ardour's wait half a second under load), file
    // descriptors at the ordinary one. -1 when there is none (then the pass
    // timer brings it).
    int wakeRead = -1, wakeWrite = -1;
    bool wakePending = false;
    ConnectionHandler* wakeHandler = nullptr;

    // Asks for a pass through the pipe; false when there is none.
    bool wake() {
        if (wakeWrite < 0) return false;
        if (wakePending) return true;
        const char byte = 1;
        if (::write(wakeWrite, &byte, 1) == 1) {
            wakePending = true;
            return true;
        }
        return errno == EAGAIN;  // full: a byte is there already
    }
    void drainWake() {
        if (wakeRead < 0) return;
        char bytes[64];
        while (::read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        wakePending = false;
    }
    void closeWake() {
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
        wakeRead = wakeWrite = -1;
        wakePending = false;
    }

    Fiber* idleFiber() {
        for (auto& f : fibers)
            if (f->idle()) return f.get();
        auto made = Fiber::create(1024 * 1024);
        if (!made) return nullptr;
        fibers.push_back(std::move(made));
        return fibers.back().get();
    }
    // Keeps two idle fibers for the next handlers; suspended ones stay.
    void trimIdleFibers() {
        int idle = 0;
        std::erase_if(fibers, [&idle](const std::unique_ptr<Fiber>& f) { return f->idle() && ++idle > 2; });
    }

    Native* native(std::uintptr_t handle) {
        auto it = natives.find(handle);
        return it == natives.end() ? nullptr : &it->second;
    }

    // The handle of the window whose holder is `xid`, or 0.
    std::uintptr_t heldBy(::Window xid) {
        if (!xid) return 0;
        for (auto& [handle, n] : natives)
            if (n.holder == xid) return handle;
        return 0;
    }

    ::Cursor cursor(Cursor c) {
        const int key = static_cast<int>(c);
        auto it = cursors.find(key);
        if (it != cursors.end()) return it->second;
        const ::Cursor x = XCreateFontCursor(display, cursorShape(c));
        cursors[key] = x;
        return x;
    }

    // The window just below the root that holds `w` (the host's top-level frame).
    ::Window topLevelOf(::Window w) {
        for (int guard = 0; guard < 64 && w; ++guard) {
            ::Window rootReturn = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == rootReturn || parent == 0) return w;
            w = parent;
        }
        return w;
    }

    bool waitForMap(::Window xid) {
        XSync(display, False);
        for (int i = 0; i < 50; ++i) {
            XEvent e;
            if (XCheckTypedWindowEvent(display, xid, MapNotify, &e)) return true;
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return false;
    }
};

namespace {
// The connection died: mark it, so nothing uses it again (the default would exit the host).
void onIoError(Display*, void* data) { static_cast<X11WindowSystem::Impl*>(data)->broken = true; }
}  // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(Steinberg::Linux::IRunLoop* runLoop, Clock& clock) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) return nullptr;
    Display* d = impl->display;
    XSetIOErrorExitHandler(d, onIoError, impl.get());
    registerDisplay(d);
    impl->screen = DefaultScreen(d);
    impl->root = RootWindow(d, impl->screen);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(d, True, &detectable);
    impl->wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    impl->wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    impl->netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    impl->utf8String = XInternAtom(d, "UTF8_STRING", False);
    impl->netWmType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    impl->netWmTypeDialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    impl->netWmTypeNormal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    impl->netWmState = XInternAtom(d, "_NET_WM_STATE", False);
    impl->netWmStateFullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    impl->netWmStateModal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    // Shared-memory uploads only where the server shares this machine's
    // memory: a display reached over a network (or forwarded through ssh)
    // would attach a segment of its own machine that has the same id.
    const char* name = DisplayString(d);
    const bool local = name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0 || name[0] == '/');
    const char* wanted = std::getenv("VASK_X11_SHM");
    impl->shmWanted = !(wanted && std::strcmp(wanted, "0") == 0);
    if (local && XShmQueryExtension(d)) {
        impl->shmOffered = true;
        impl->shmCompletion = XShmGetEventBase(d) + ShmCompletion;
    }
    std::unique_ptr<X11WindowSystem> system(new X11WindowSystem(clock, std::move(impl)));
    if (runLoop) system->attachRunLoop(runLoop);
    return system;
}

bool X11WindowSystem::attachRunLoop(Steinberg::Linux::IRunLoop* runLoop) {
    const CallScope call(*this);
    detachRunLoop();
    if (!runLoop) return false;
    Impl& i = *impl_;
    auto* connection = new ConnectionHandler([this] { pump(); });
    if (runLoop->registerEventHandler(connection, ConnectionNumber(i.display)) != Steinberg::kResultOk) {
        connection->release();
        return false;
    }
    runLoop->addRef();
    i.runLoop = runLoop;
    i.connection = connection;
    // The wake pipe; without it (no pipe, or the host refuses a second
    // descriptor) the pass timer stands in.
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        i.wakeRead = ends[0];
        i.wakeWrite = ends[1];
        auto* wakeHandler = new ConnectionHandler([this] {
            impl_->drainWake();
            pump();
        });
        if (runLoop->registerEventHandler(wakeHandler, i.wakeRead) == Steinberg::kResultOk) {
            i.wakeHandler = wakeHandler;
        } else {
            wakeHandler->release();
            i.closeWake();
        }
    }
    nativeTimersChanged();
    return true;
}

bool X11WindowSystem::hasRunLoop() const { return impl_->runLoop != nullptr; }

// Retired while its code runs (the editor went from inside one of its
// handlers): the host's loop calls nothing of it any more, and the system
// goes when that code has returned to the host.
bool X11WindowSystem::leaveHost() {
    detachRunLoop();
    return true;
}

X11WindowSystem::X11WindowSystem(Clock& clock, std::unique_ptr<Impl> impl) : WindowSystem(clock), impl_(std::move(impl)) {
    acquireDesktopClipboard();
}

X11WindowSystem::~X11WindowSystem() {
    endModalLoops();
    detachRunLoop();
    Display* d = impl_->display;
    for (auto& [handle, n] : impl_->natives) {
        Window* w = findNative(handle);
        impl_->releaseShared(n, w ? &backBufferOf(*w) : nullptr);
        if (n.gc) XFreeGC(d, n.gc);
        XDestroyWindow(d, n.xid);
        if (n.holder) XDestroyWindow(d, n.holder);
    }
    impl_->natives.clear();
    for (auto& [key, c] : impl_->cursors) XFreeCursor(d, c);
    XSync(d, False);
    unregisterDisplay(d);
    XCloseDisplay(d);
    releaseDesktopClipboard();
}

void X11WindowSystem::detachRunLoop() {
    const CallScope call(*this);
    Impl& i = *impl_;
    if (!i.runLoop) return;
    // Nothing would resume a waiting handler without the host's loop.
    endModalLoops();
    cancelPassRequest();
    if (i.modalPoll) {
        i.runLoop->unregisterTimer(i.modalPoll);
        i.modalPoll->detach();
        i.modalPoll->release();
        i.modalPoll = nullptr;
    }
    for (HostTimer* t : i.hostTimers) {
        i.runLoop->unregisterTimer(t);
        t->detach();
        t->release();
    }
    i.hostTimers.clear();
    if (i.connection) {
        i.runLoop->unregisterEventHandler(i.connection);
        i.connection->detach();
        i.connection->release();
        i.connection = nullptr;
    }
    if (i.wakeHandler) {
        i.runLoop->unregisterEventHandler(i.wakeHandler);
        i.wakeHandler->detach();
        i.wakeHandler->release();
        i.wakeHandler = nullptr;
    }
    i.closeWake();
    i.runLoop->release();
    i.runLoop = nullptr;
}

int X11WindowSystem::connectionFd() const { return ConnectionNumber(impl_->display); }

ISize X11WindowSystem::screenSize(const Window*) const {
    return {DisplayWidth(impl_->display, impl_->screen), DisplayHeight(impl_->display, impl_->screen)};
}

// ---- windows ----

bool X11WindowSystem::nativeCreate(Window& window, const CreateInfo& info) {
    Impl& i = *impl_;
    Display* d = i.display;
    if (i.broken) return false;
    Impl::Native n;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = kXNone;
    attributes.border_pixel = 0;
    attributes.event_mask = kEventMask;
    unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask;
    ::Window parent = i.root;
    if (info.hostParent || info.parent) {
        parent = info.hostParent ? static_cast<::Window>(info.hostParent) : static_cast<::Window>(nativeOf(*info.parent));
        XWindowAttributes pa{};
        takeError(d);
        if (!XGetWindowAttributes(d, parent, &pa) || takeError(d)) return false;
        n.visual = pa.visual;
        n.depth = pa.depth;
        attributes.colormap = pa.colormap;
        mask |= CWColormap;
    } else {
        n.visual = DefaultVisual(d, i.screen);
        n.depth = DefaultDepth(d, i.screen);
        if (info.topLevel && info.topLevel->kind == TopLevelKind::Popup) {
            attributes.override_redirect = True;
            attributes.save_under = True;
            mask |= CWOverrideRedirect | CWSaveUnder;
            n.popup = true;
        }
    }
    // A child of the host's window lives inside a holder window of ours,
    // and only the holder is the host's child. The window can then move into
    // a top-level of ours and back (fullscreen) while the host's window keeps
    // its child all along: hosts that embed through a socket (GTK's, JUCE's)
    // take a child that leaves as the end of the embedding, resize the child
    // they remember as they please, and when they destroy their window they
    // move every child they still count as theirs onto the root window,
    // unmapped, where a window manager that closes it kills the connection
    // that made it, and the host with it (Xlib's I/O error handler is
    // process-wide and the host's exits).
    int x = info.bounds.x, y = info.bounds.y;
    takeError(d);
    if (info.hostParent) {
        XSetWindowAttributes held{};
        held.background_pixel = 0;  // black where the window is not
        held.border_pixel = 0;
        held.colormap = attributes.colormap;
        held.event_mask = StructureNotifyMask;
        n.holder = XCreateWindow(d, parent, x, y, static_cast<unsigned>(info.bounds.width),
                                 static_cast<unsigned>(info.bounds.height), 0, n.depth, InputOutput, n.visual,
                                 CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &held);
        XSync(d, False);
        if (!n.holder || takeError(d)) {
            if (n.holder) XDestroyWindow(d, n.holder);
            return false;
        }
        // Should the host ever leave the holder on the root window, a
        // window manager asks it to close instead of killing the connection.
        Atom protocols[] = {i.wmDelete};
        XSetWMProtocols(d, n.holder, protocols, 1);
        parent = n.holder;
        n.inHolder = true;
        x = y = 0;
    }
    n.xid = XCreateWindow(d, parent, x, y, static_cast<unsigned>(info.bounds.width),
                          static_cast<unsigned>(info.bounds.height), 0, n.depth, InputOutput, n.visual, mask, &attributes);
    XSync(d, False);
    if (!n.xid || takeError(d)) {
        if (n.xid) XDestroyWindow(d, n.xid);
        if (n.holder) XDestroyWindow(d, n.holder);
        return false;
    }
    n.gc = XCreateGC(d, n.xid, 0, nullptr);
    if (const TopLevelOptions* o = info.topLevel) {
        XStoreName(d, n.xid, o->title.c_str());
        XChangeProperty(d, n.xid, i.netWmName, i.utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o->title.data()), static_cast<int>(o->title.size()));
        XClassHint hint;
        char name[] = "vaskaudio";
        hint.res_name = name;
        hint.res_class = name;
        XSetClassHint(d, n.xid, &hint);
        if (o->kind != TopLevelKind::Popup) {
            Atom protocols[] = {i.wmDelete};
            XSetWMProtocols(d, n.xid, protocols, 1);
            Atom type = o->kind == TopLevelKind::Dialog ? i.netWmTypeDialog : i.netWmTypeNormal;
            XChangeProperty(d, n.xid, i.netWmType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
            XSizeHints* hints = XAllocSizeHints();
            hints->flags = PPosition | USPosition;
            hints->x = info.bounds.x;
            hints->y = info.bounds.y;
            if (o->kind == TopLevelKind::Dialog) {
                hints->flags |= PMinSize | PMaxSize;
                hints->min_width = hints->max_width = info.bounds.width;
                hints->min_height = hints->max_height = info.bounds.height;
            }
            XSetWMNormalHints(d, n.xid, hints);
            XFree(hints);
            if (o->kind == TopLevelKind::Fullscreen) {
                Atom state = i.netWmStateFullscreen;
                XChangeProperty(d, n.xid, i.netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
            } else if (o->kind == TopLevelKind::Dialog && o->owner) {
                Atom state = i.netWmStateModal;
                XChangeProperty(d, n.xid, i.netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
            }
            if (o->owner)
                if (::Window top = i.topLevelOf(static_cast<::Window>(nativeOf(*o->owner)))) XSetTransientForHint(d, n.xid, top);
        }
    }
    const std::uintptr_t handle = static_cast<std::uintptr_t>(n.xid);
    i.natives[handle] = n;
    setNative(window, handle);
    XMapRaised(d, n.xid);
    if (n.holder) XMapWindow(d, n.holder);
    if (n.popup) i.natives[handle].mapped = i.waitForMap(n.xid);
    XFlush(d);
    settle();
    return true;
}

void X11WindowSystem::nativeDestroy(Window& window) {
    Impl& i = *impl_;
    const std::uintptr_t handle = nativeOf(window);
    auto it = i.natives.find(handle);
    if (it == i.natives.end()) return;
    if (i.pendingFocus == handle) i.pendingFocus = 0;
    i.releaseShared(it->second, &backBufferOf(window));
    if (it->second.gc) XFreeGC(i.display, it->second.gc);
    XDestroyWindow(i.display, it->second.xid);
    if (it->second.holder) XDestroyWindow(i.display, it->second.holder);
    i.natives.erase(it);
    XFlush(i.display);
}

void X11WindowSystem::nativeSetBounds(Window& window) {
    Impl::Native* n = impl_->native(nativeOf(window));
    if (!n) return;
    const auto width = static_cast<unsigned>(window.size().width);
    const auto height = static_cast<unsigned>(window.size().height);
    if (n->inHolder) {
        // The holder takes the place in the host's window; the window fills it.
        XMoveResizeWindow(impl_->display, n->holder, window.position().x, window.position().y, width, height);
        XMoveResizeWindow(impl_->display, n->xid, 0, 0, width, height);
    } else {
        XMoveResizeWindow(impl_->display, n->xid, window.position().x, window.position().y, width, height);
    }
    XFlush(impl_->display);
}

void X11WindowSystem::nativeSetVisible(Window& window, bool visible) {
    Impl::Native* n = impl_->native(nativeOf(window));
    if (!n) return;
    if (visible) {
        XMapWindow(impl_->display, n->xid);
        if (n->inHolder) XMapWindow(impl_->display, n->holder);
    } else {
        XUnmapWindow(impl_->display, n->xid);
        if (n->inHolder) XUnmapWindow(impl_->display, n->holder);
    }
    XFlush(impl_->display);
}

void X11WindowSystem::nativePresent(Window& window, const IRect& area) {
    putAreas(window, std::span<const IRect>(&area, 1));
    if (!impl_->dispatching) XFlush(impl_->display);
}

void X11WindowSystem::nativePresentParts(Window& window, std::span<const IRect> areas) {
    putAreas(window, areas);
    if (!impl_->dispatching) XFlush(impl_->display);
}

void X11WindowSystem::setSharedMemoryUploads(bool on) {
    impl_->shmWanted = on;
    if (!on)
        for (auto& [handle, n] : impl_->natives) {
            Window* w = findNative(handle);
            impl_->releaseShared(n, w ? &backBufferOf(*w) : nullptr, true);
        }
}

bool X11WindowSystem::usesSharedMemory(const Window& window) const {
    const Impl::Native* n = impl_->native(nativeOf(window));
    return n && impl_->shmUsable() && Impl::inSegment(*n, window.backBuffer());
}

bool X11WindowSystem::sharedMemoryBusy(const Window& window) const {
    const Impl::Native* n = impl_->native(nativeOf(window));
    return n && n->shared.image && n->shared.busy;
}

// Where uploads go through shared memory, the back buffer lives in the
// window's segment, so presenting is only the put requests. Before anything
// draws there, the server must have read the last upload.
void X11WindowSystem::nativeBeforePaint(Window& window) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    if (!n || i.broken) return;
    Image& buffer = backBufferOf(window);
    if (!i.shmUsable() || !Impl::directVisual(*n)) {
        // Uploads through XPutImage: the pixels go back into memory of the
        // buffer's own (copying them out only reads the segment, as the
        // server does; it handles the detach after the last put).
        i.releaseShared(*n, &buffer, true);
        return;
    }
    if (Impl::inSegment(*n, buffer)) {
        i.waitForShared(*n);
        return;
    }
    // Into a segment of the buffer's size, with the pixels it holds.
    if (!i.ensureShared(*n, buffer)) return;
    i.waitForShared(*n);
    Impl::Native::Shared& s = n->shared;
    std::memcpy(s.image->data, buffer.pixels(), static_cast<std::size_t>(buffer.strideBytes()) * static_cast<std::size_t>(buffer.height()));
    buffer = Image::over(reinterpret_cast<std::uint32_t*>(s.image->data), buffer.width(), buffer.height());
}

void X11WindowSystem::putAreas(Window& window, std::span<const IRect> areas) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    const Image& buffer = window.backBuffer();
    if (!n || !buffer.valid() || areas.empty()) return;
    const IRect whole{0, 0, buffer.width(), buffer.height()};
    if (i.shmUsable() && Impl::inSegment(*n, buffer)) {
        // The back buffer is the segment: one request per area; the last
        // asks for the completion event that lets the next paint draw.
        Impl::Native::Shared& s = n->shared;
        // Each completion event must stand for the latest request (a paint
        // comes between presents, and has waited already).
        i.waitForShared(*n);
        IRect parts[Window::kPresentParts];
        std::size_t count = 0;
        for (const IRect& a : areas) {
            const IRect r = intersect(a, whole);
            if (r.empty()) continue;
            if (count < std::size(parts)) parts[count++] = r;
            else parts[count - 1] = unite(parts[count - 1], r);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const IRect& r = parts[k];
            if (k + 1 == count) s.lastPut = NextRequest(i.display);
            XShmPutImage(i.display, n->xid, n->gc, s.image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.width),
                         static_cast<unsigned>(r.height), k + 1 == count ? True : False);
        }
        if (count > 0) s.busy = true;
        // A present from inside another paint (of this window, whose canvas
        // may go on drawing into the segment): the server reads it now.
        if (count > 0 && insidePaint()) i.waitForShared(*n);
        return;
    }
    for (const IRect& a : areas) {
        const IRect r = intersect(a, whole);
        if (!r.empty()) putArea(window, r);
    }
}

void X11WindowSystem::putArea(Window& window, const IRect& area) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    const Image& buffer = window.backBuffer();
    if (!n || !buffer.valid() || area.empty()) return;
    Display* d = i.display;
    Visual* v = n->visual;
    if (Impl::directVisual(*n)) {
        XImage* image = XCreateImage(d, v, static_cast<unsigned>(n->depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<std::uint32_t*>(buffer.pixels())),
                                     static_cast<unsigned>(buffer.width()), static_cast<unsigned>(buffer.height()), 32,
                                     buffer.strideBytes());
        if (!image) return;
        image->byte_order = LSBFirst;  // the buffer holds native little-endian words
        XPutImage(d, n->xid, n->gc, image, area.x, area.y, area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height));
        image->data = nullptr;
        XDestroyImage(image);
    } else {
        // Another visual: convert the area pixel by pixel.
        XImage* image = XCreateImage(d, v, static_cast<unsigned>(n->depth), ZPixmap, 0, nullptr, static_cast<unsigned>(area.width),
                                     static_cast<unsigned>(area.height), 32, 0);
        if (!image) return;
        image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * area.height));
        if (!image->data) {
            XDestroyImage(image);
            return;
        }
        auto channel = [](std::uint32_t value, unsigned long channelMask) -> unsigned long {
            if (!channelMask) return 0;
            int shift = 0;
            while (!((channelMask >> shift) & 1)) ++shift;
            int bits = 0;
            while ((channelMask >> (shift + bits)) & 1) ++bits;
            return (static_cast<unsigned long>(value) >> (8 - std::min(bits, 8))) << shift;
        };
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const std::uint32_t p = buffer.pixel(area.x + x, area.y + y);
                XPutPixel(image, x, y, channel((p >> 16) & 0xFF, v->red_mask) | channel((p >> 8) & 0xFF, v->green_mask) | channel(p & 0xFF, v->blue_mask));
            }
        XPutImage(d, n->xid, n->gc, image, 0, 0, area.x, area.y, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        XDestroyImage(image);
    }
}

void X11WindowSystem::nativeSetCursor(Window& window, Cursor cursor) {
    Impl::Native* n = impl_->native(nativeOf(window));
    if (!n) return;
    XDefineCursor(impl_->display, n->xid, impl_->cursor(cursor));
    XFlush(impl_->display);
}

bool X11WindowSystem::nativeGrabPointer(Window& window) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    if (!n) return false;
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    int result = XGrabPointer(i.display, n->xid, False, mask, GrabModeAsync, GrabModeAsync, kXNone, kXNone, CurrentTime);
    if (result == GrabNotViewable && i.waitForMap(n->xid))
        result = XGrabPointer(i.display, n->xid, False, mask, GrabModeAsync, GrabModeAsync, kXNone, kXNone, CurrentTime);
    if (n->popup) {
        i.keyboardGrabbed = XGrabKeyboard(i.display, n->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    XFlush(i.display);
    settle();
    return result == GrabSuccess;
}

void X11WindowSystem::nativeUngrabPointer() {
    Impl& i = *impl_;
    XUngrabPointer(i.display, CurrentTime);
    if (i.keyboardGrabbed) {
        XUngrabKeyboard(i.display, CurrentTime);
        i.keyboardGrabbed = false;
    }
    XFlush(i.display);
}

void X11WindowSystem::nativeFocus(Window& window) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    if (!n) return;
    XWindowAttributes a{};
    takeError(i.display);
    if (XGetWindowAttributes(i.display, n->xid, &a) && a.map_state == IsViewable) {
        i.pendingFocus = 0;
        i.focusRequest = NextRequest(i.display);
        XSetInputFocus(i.display, n->xid, RevertToParent, CurrentTime);
        XFlush(i.display);
    } else {
        // Given when it becomes viewable (see MapNotify); newer than every
        // focus event the server has sent so far all the same.
        i.pendingFocus = nativeOf(window);
        i.focusRequest = NextRequest(i.display);
    }
    takeError(i.display);
    settle();
}

std::optional<PointF> X11WindowSystem::nativeCursorPosition(const Window& window) const {
    Impl::Native* n = impl_->native(nativeOf(window));
    if (!n) return std::nullopt;
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const bool ok = XQueryPointer(impl_->display, n->xid, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    const_cast<X11WindowSystem*>(this)->settle();  // a round trip: see settle()
    if (!ok) return std::nullopt;
    return PointF{static_cast<float>(wx), static_cast<float>(wy)};
}

Modifiers X11WindowSystem::nativeModifiers() const {
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(impl_->display, impl_->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    const_cast<X11WindowSystem*>(this)->settle();  // a round trip: see settle()
    return modifiersOf(mask);
}

IPoint X11WindowSystem::nativeClientToScreen(const Window& window, IPoint p) const {
    Impl::Native* n = impl_->native(nativeOf(window));
    if (!n) return p;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(impl_->display, n->xid, impl_->root, p.x, p.y, &x, &y, &child);
    const_cast<X11WindowSystem*>(this)->settle();  // a round trip: see settle()
    return {x, y};
}

bool X11WindowSystem::nativeReparent(Window& window, Window* parent) {
    Impl& i = *impl_;
    Impl::Native* n = i.native(nativeOf(window));
    if (!n) return false;
    // Back from a top-level of ours: into the holder, which never left the
    // host's window (nativeCreate).
    const ::Window target = parent ? static_cast<::Window>(nativeOf(*parent))
                            : n->holder ? n->holder
                                        : static_cast<::Window>(hostParentOf(window));
    if (!target) return false;
    takeError(i.display);
    XReparentWindow(i.display, n->xid, target, 0, 0);
    XMapWindow(i.display, n->xid);
    XSync(i.display, False);
    settle();
    if (takeError(i.display) != 0) return false;
    n->inHolder = n->holder && target == n->holder;
    return true;
}

// A window hides what lies under it once mapped (a window manager may map a
// top-level window later, or never).
bool X11WindowSystem::hidesUnderIt(const Window& window) const {
    const Impl::Native* n = impl_->native(nativeOf(window));
    return n && n->mapped && !n->popup;
}

// ---- timers through the host's run loop ----

void X11WindowSystem::nativeTimersChanged() {
    Impl& i = *impl_;
    if (!i.runLoop) return;
    const std::vector<TimerInfo> wanted = timerList();
    // Drop host timers that no longer match a window timer.
    for (auto it = i.hostTimers.begin(); it != i.hostTimers.end();) {
        HostTimer* t = *it;
        const bool keep = std::any_of(wanted.begin(), wanted.end(), [t](const TimerInfo& w) {
            return w.window == t->window && w.id == t->id && w.periodMs == t->period;
        });
        if (keep) {
            ++it;
            continue;
        }
        i.runLoop->unregisterTimer(t);
        t->detach();
        t->release();
        it = i.hostTimers.erase(it);
    }
    for (const TimerInfo& w : wanted) {
        const bool have = std::any_of(i.hostTimers.begin(), i.hostTimers.end(), [&w](const HostTimer* t) {
            return w.window == t->window && w.id == t->id && w.periodMs == t->period;
        });
        if (have) continue;
        Window* window = w.window;
        const int id = w.id;
        auto* t = new HostTimer([this, window, id] { onHostTimer(window, id); }, w.window, w.id, w.periodMs);
        if (i.runLoop->registerTimer(t, static_cast<Steinberg::Linux::TimerInterval>(w.periodMs)) == Steinberg::kResultOk)
            i.hostTimers.push_back(t);
        else
            t->release();
    }
}

bool X11WindowSystem::isOurs(const Window* window) const {
    const auto& all = windows();
    return std::find(all.begin(), all.end(), window) != all.end();
}

void X11WindowSystem::onHostTimer(Window* window, int id) {
    const CallScope call(*this);
    Impl& i = *impl_;
    if (i.broken || i.inPass) return;
    // A timer that fell behind fires once: a host that calls the late
    // ticks in a burst finds the timer not due again after the first.
    if (isOurs(window) && timerDue(*window, id)) {
        runEventHandler([this, window, id] {
            if (isOurs(window)) fireTimer(*window, id);
        });
        if (i.broken) return;
        paintPending();
        i.flushIfSent();
        resumeWaiting();
    }
    // Events read into Xlib's queue meanwhile make the connection no more
    // readable than it was: a pass handles them.
    if (!i.broken && XEventsQueued(i.display, QueuedAlready) > 0) pump();
}

void X11WindowSystem::nativeInvalidated(Window&) {
    Impl& i = *impl_;
    // Inside a pass the pass paints.
    if (i.dispatching || i.inPass) return;
    requestPass();
}

// A pass the host's loop would not bring by itself: invalidations outside
// a pass, and events that Xlib read into its queue (any round trip or
// flush reads what the server has sent), which leave the connection no
// more readable than it was. A host timer brings the pass; it goes again
// when the pass begins. For queued events the wake pipe comes first (see
// Impl::wakeRead): a host may run this timer late. (A message sent to
// ourselves would do only until the next flush reads it into the queue
// as well.)
void X11WindowSystem::requestPass() {
    Impl& i = *impl_;
    if (i.passTimer || !i.runLoop || i.broken) return;
    auto* t = new HostTimer([this] { pump(); }, nullptr, 0, 1);
    if (i.runLoop->registerTimer(t, 1) == Steinberg::kResultOk)
        i.passTimer = t;
    else
        t->release();
}

void X11WindowSystem::cancelPassRequest() {
    Impl& i = *impl_;
    if (!i.passTimer) return;
    if (i.runLoop) i.runLoop->unregisterTimer(i.passTimer);
    i.passTimer->detach();
    i.passTimer->release();
    i.passTimer = nullptr;
}

void X11WindowSystem::settle() {
    Impl& i = *impl_;
    if (i.inPass || i.dispatching || !i.runLoop || i.broken) return;
    if (XEventsQueued(i.display, QueuedAlready) > 0 && !i.wake()) requestPass();
}

// ---- handlers that wait for a menu, dialog, message box or picker ----

void X11WindowSystem::runEventHandler(const std::function<void()>& job) {
    const CallScope call(*this);
    Impl& i = *impl_;
    // Without the host's loop (or already on a fiber) a modal call runs a
    // nested loop instead of waiting suspended.
    if (!i.runLoop || i.endingLoops || i.broken || Fiber::current()) {
        job();
        return;
    }
    Fiber* fiber = i.idleFiber();
    if (!fiber) {
        job();
        return;
    }
    fiber->start(job);
}

void X11WindowSystem::resumeWaiting() {
    const CallScope call(*this);
    Impl& i = *impl_;
    // Innermost first; an outer one whose answer is there waits for the
    // inner ones, as nested modal loops return.
    for (int guard = 0; guard < 64 && !i.waiting.empty(); ++guard) {
        const Impl::Waiting top = i.waiting.back();
        if (!i.endingLoops && !i.broken && !(*top.done)()) break;
        i.waiting.pop_back();
        top.fiber->resume();
    }
    if (i.waiting.empty() && i.modalPoll && i.runLoop) {
        i.runLoop->unregisterTimer(i.modalPoll);
        i.modalPoll->detach();
        i.modalPoll->release();
        i.modalPoll = nullptr;
    }
    if (!Fiber::current()) i.trimIdleFibers();
}

void X11WindowSystem::endModalLoops() {
    const CallScope call(*this);
    Impl& i = *impl_;
    if (i.waiting.empty()) return;
    const bool wasEnding = i.endingLoops;
    i.endingLoops = true;
    resumeWaiting();
    i.endingLoops = wasEnding;
}

bool X11WindowSystem::waitingForAnswer() const { return !impl_->waiting.empty(); }

// ---- events ----

void X11WindowSystem::pump() {
    const CallScope call(*this);
    Impl& i = *impl_;
    if (i.broken || i.inPass) return;
    cancelPassRequest();
    if (i.wakePending) i.drainWake();  // this pass is the one asked for
    // One pass does a bounded amount of work and returns to the host: the
    // events queued when it begins (at most kMaxEventsPerPass, for at most
    // kPassEventTime), each due timer once, one paint. Events that arrive
    // meanwhile, and the passes our own invalidations ask for, wait for
    // the next pass; a slow frame makes the editor slower, never the host
    // stuck.
    i.inPass = true;
    const auto started = std::chrono::steady_clock::now();
    const int budget = std::min(XEventsQueued(i.display, QueuedAfterReading), kMaxEventsPerPass);
    ++i.dispatching;
    for (int n = 0; n < budget && !i.broken; ++n) {
        if (XEventsQueued(i.display, QueuedAlready) == 0) break;
        XEvent e;
        XNextEvent(i.display, &e);
        runEventHandler([this, e]() mutable { dispatchEvent(&e); });
        if (std::chrono::steady_clock::now() - started > kPassEventTime) break;
    }
    --i.dispatching;
    if (!i.broken) fireDueTimers();
    if (!i.broken) {
        paintPending();
        XFlush(i.display);
    }
    i.inPass = false;
    if (i.broken) return;
    resumeWaiting();
    // A round trip while handling (or painting) reads whatever the server
    // has sent into Xlib's queue, and the connection then stays unreadable:
    // the host's run loop would not call pump() for those events until some
    // later event arrives. The wake pipe (or, without one, a pass timer)
    // brings it back for them.
    if (!i.broken && XEventsQueued(i.display, QueuedAlready) > 0 && !i.wake()) requestPass();
}

void X11WindowSystem::dispatchPending() {
    Impl& i = *impl_;
    ++i.dispatching;
    while (!i.broken && XPending(i.display) > 0) {
        XEvent e;
        XNextEvent(i.display, &e);
        dispatchEvent(&e);
    }
    --i.dispatching;
    if (!i.broken) {
        paintPending();
        XFlush(i.display);
    }
}

void X11WindowSystem::dispatchEvent(void* raw) {
    Impl& i = *impl_;
    XEvent& e = *static_cast<XEvent*>(raw);
    if (e.type == i.shmCompletion) {
        // The server has read the segment's latest upload: it may be written again.
        const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
        if (Impl::Native* n = i.native(static_cast<std::uintptr_t>(done.drawable)))
            if (Impl::completesLatestPut(n->shared, e)) n->shared.busy = false;
        return;
    }
    Window* w = findNative(static_cast<std::uintptr_t>(e.xany.window));
    if (!w) {
        if (const std::uintptr_t held = i.heldBy(e.xany.window)) holderEvent(held, &e);
        return;
    }
    switch (e.type) {
        case Expose:
            deliverExpose(*w, {e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height});
            break;
        case ConfigureNotify: {
            if (w->isTopLevel()) {
                int x = 0, y = 0;
                ::Window child = 0;
                XTranslateCoordinates(i.display, e.xconfigure.window, i.root, 0, 0, &x, &y, &child);
                notePosition(*w, {x, y});
            }
            deliverResized(*w, {e.xconfigure.width, e.xconfigure.height});
            break;
        }
        case MapNotify: {
            if (Impl::Native* n = i.native(nativeOf(*w))) n->mapped = true;
            // The window that asked for the focus last, while it was not
            // viewable, gets it once it is: its own map, or its top-level's
            // when a window manager maps that later.
            if (i.pendingFocus)
                if (Window* wanting = findNative(i.pendingFocus)) nativeFocus(*wanting);
            deliverVisibility(*w, true);
            break;
        }
        case UnmapNotify:
            if (Impl::Native* n = i.native(nativeOf(*w))) n->mapped = false;
            deliverVisibility(*w, false);
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == static_cast<::Window>(nativeOf(*w))) {
                if (i.pendingFocus == nativeOf(*w)) i.pendingFocus = 0;
                if (Impl::Native* n = i.native(nativeOf(*w))) {
                    i.releaseShared(*n, &backBufferOf(*w));
                    if (n->gc) XFreeGC(i.display, n->gc);
                    i.natives.erase(nativeOf(*w));
                }
                deliverNativeDestroyed(*w);
            }
            break;
        case ButtonPress:
        case ButtonRelease: {
            const PointF p{static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y)};
            const Modifiers mods = modifiersOf(e.xbutton.state);
            const unsigned b = e.xbutton.button;
            if (b == 4 || b == 5) {
                if (e.type == ButtonPress) deliverWheel(*w, p, b == 4 ? 120 : -120, mods);
                break;
            }
            if (b < 1 || b > 3) break;
            const MouseButton button = b == 1 ? MouseButton::Left : b == 2 ? MouseButton::Middle : MouseButton::Right;
            if (e.type == ButtonPress)
                deliverPointerDown(*w, p, button, mods);
            else
                deliverPointerUp(*w, p, button, mods);
            break;
        }
        case MotionNotify: {
            // Only the moves that follow this one directly are folded into
            // it: a move queued after a press or release of the same
            // window must come after them (a drag's moves otherwise arrived
            // before its press).
            XEvent next;
            while (XEventsQueued(i.display, QueuedAfterReading) > 0) {
                XPeekEvent(i.display, &next);
                if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window) break;
                XNextEvent(i.display, &e);
            }
            deliverPointerMove(*w, {static_cast<float>(e.xmotion.x), static_cast<float>(e.xmotion.y)}, modifiersOf(e.xmotion.state));
            break;
        }
        case EnterNotify:
            if (e.xcrossing.mode == NotifyNormal) deliverPointerEnter(*w);
            break;
        case LeaveNotify:
            if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior) deliverPointerLeave(*w);
            break;
        case KeyPress:
        case KeyRelease: {
            KeyEvent key = translateKey(e.xkey);
            if (e.type == KeyPress) {
                key.repeat = !i.keysDown.insert(e.xkey.keycode).second;
                deliverKeyDown(*w, key);
            } else {
                i.keysDown.erase(e.xkey.keycode);
                deliverKeyUp(*w, key);
            }
            break;
        }
        // Focus events older than the newest focus request are left out: the
        // request has replaced the focus they describe (a child's edit box
        // given the focus right after an older one closed would lose it to
        // the parent the closed box's focus went back to).
        case FocusIn:
            // Only the window that now has the focus: a FocusIn with a
            // virtual detail goes to each window between the old focus and
            // the new one, which lies inside it (the editor, when its child
            // box takes the focus from the host's window).
            if (e.xfocus.serial >= i.focusRequest && e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab &&
                e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyVirtual && e.xfocus.detail != NotifyNonlinearVirtual)
                deliverFocusIn(*w);
            break;
        case FocusOut:
            if (e.xfocus.serial >= i.focusRequest && e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab &&
                e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior) {
                i.keysDown.clear();
                deliverFocusOut(*w);
            }
            break;
        case ClientMessage:
            if (e.xclient.message_type == i.wmProtocols && static_cast<Atom>(e.xclient.data.l[0]) == i.wmDelete)
                deliverCloseRequest(*w);
            break;
        default: break;
    }
}

void X11WindowSystem::holderEvent(std::uintptr_t handle, void* raw) {
    Impl& i = *impl_;
    XEvent& e = *static_cast<XEvent*>(raw);
    Impl::Native* n = i.native(handle);
    if (!n) return;
    if (e.type == DestroyNotify && e.xdestroywindow.window == n->holder) {
        n->holder = 0;
        n->inHolder = false;
        return;
    }
    // A host that sizes its child directly: the window inside follows.
    if (e.type == ConfigureNotify && e.xconfigure.window == n->holder && n->inHolder) {
        Window* w = findNative(handle);
        if (w && (w->size().width != e.xconfigure.width || w->size().height != e.xconfigure.height))
            XResizeWindow(i.display, n->xid, static_cast<unsigned>(e.xconfigure.width), static_cast<unsigned>(e.xconfigure.height));
    }
}

bool X11WindowSystem::runUntil(const std::function<bool()>& done) {
    const CallScope call(*this);
    Impl& i = *impl_;
    if (i.endingLoops) return done();
    if (i.runLoop && Fiber::current()) {
        // The handler waits suspended; the host's loop runs on and a later
        // pass resumes it once done() holds (or the loops end: the editor
        // closes).
        if (done()) return true;
        i.waiting.push_back({Fiber::current(), &done});
        if (!i.modalPoll) {
            auto* poll = new HostTimer([this] {
                const CallScope pollCall(*this);
                if (impl_->inPass || impl_->broken) return;
                resumeWaiting();
                if (impl_->broken) return;
                paintPending();
                XFlush(impl_->display);
            }, nullptr, 0, kModalPollMs);
            if (i.runLoop->registerTimer(poll, kModalPollMs) == Steinberg::kResultOk)
                i.modalPoll = poll;
            else
                poll->release();
        }
        Fiber::suspend();
        return !i.broken && done();
    }
    while (!done()) {
        if (i.broken || i.endingLoops) return false;
        dispatchPending();
        if (done()) break;
        fireDueTimers();
        paintPending();
        XFlush(i.display);
        if (done()) break;
        int timeout = 50;
        if (const auto next = nextTimerDue()) {
            const std::uint64_t now = clock().tickMs();
            timeout = *next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(50, *next - now));
        }
        if (XPending(i.display) == 0) {
            pollfd p{ConnectionNumber(i.display), POLLIN, 0};
            ::poll(&p, 1, timeout);
        }
    }
    return true;
}

// ---- pickers ----

PickResult X11WindowSystem::runPicker(PickKind kind, Window* owner, const FilePickOptions& options, Argb initial) {
    const pickers::Tool tool = pickers::findTool();
    if (tool == pickers::Tool::None) return {PickStatus::Unavailable, {}, 0};
    unsigned long attach = 0;
    if (owner && owner->alive()) attach = static_cast<unsigned long>(impl_->topLevelOf(static_cast<::Window>(nativeOf(*owner))));
    const auto command = pickers::buildCommand(tool, kind, options, initial, attach);
    if (!command) return {PickStatus::Unavailable, {}, 0};
    pickers::Process process;
    if (!process.start(*command)) return {PickStatus::Failed, {}, 0};
    bool ownerGone = false;
    // The owner may be deleted (not only destroyed) while the picker runs.
    const std::weak_ptr<const bool> ownerToken = owner ? owner->lifetimeToken() : std::weak_ptr<const bool>();
    runUntil([&] {
        if (owner && (ownerToken.expired() || !owner->alive())) {
            ownerGone = true;
            process.kill();
            return true;
        }
        return process.poll();
    });
    if (ownerGone || !process.poll()) {
        process.kill();
        return {PickStatus::Cancelled, {}, 0};
    }
    return pickers::parseOutput(kind, process.exitStatus(), process.output(), options);
}

}  // namespace vask::platform
