// The Xlib side of the pixel oracle (pixel_oracle.h).
#include "testsupport/pixel_oracle.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "testsupport/quiet_child.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vask::testing {

namespace {

// Runs a private X display for pixel tests and judges what it shows. OracleDisplay starts the
// server, a window manager and a host window, then reads windows back as opaque images over
// connections whose X errors are ignored instead of ending the process. matchesWholeFrame lets a
// subject settle, paints a whole frame of it in memory, reads the window and compares the two,
// skipping mapped child windows, and saves PNGs when they differ. FrameRecorder sits between a
// platform window and its listener and copies each finished back buffer, so watchForTornFrames can
// read the window from another thread and count pixels found in no recorded frame. BusyCore pins
// this process and others to one core and spins a thread there.
Display* xDisplay(void* x) { return static_cast<Display*>(x); }

// X errors on the oracle's own connections (a window gone or off the
// screen while read) make that read fail instead of ending the process;
// errors on any other connection go where they went before.
std::mutex oracleErrorsMutex;
// Connections made by openOracleConnection; guarded by the mutex because reader threads open and
// close their own while the main thread works.
std::vector<Display*> oracleConnections;
// The handler in place when the first oracle connection was opened; errors on any connection not
// in the list are passed on to it.
XErrorHandler handlerBefore = nullptr;

// Returning 0 for an oracle connection ignores the error, so the call that caused it simply fails
// and its caller gets an empty result.
int onOracleError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(oracleErrorsMutex);
        if (std::find(oracleConnections.begin(), oracleConnections.end(), display) != oracleConnections.end()) return 0;
    }
    return handlerBefore ? handlerBefore(display, event) : 0;
}

Display* openOracleConnection() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return nullptr;
    std::lock_guard<std::mutex> lock(oracleErrorsMutex);
    oracleConnections.push_back(x);
    // The static initialiser installs the handler once, on the first successful open, while the
    // lock is held.
    static const bool installed = [] {
        handlerBefore = XSetErrorHandler(onOracleError);
        return true;
    }();
    (void)installed;
    return x;
}

// Unregisters under the lock before closing, so the list holds no closed connection.
void closeOracleConnection(Display* x) {
    {
        std::lock_guard<std::mutex> lock(oracleErrorsMutex);
        std::erase(oracleConnections, x);
    }
    XCloseDisplay(x);
}

// Checks `done` first and then every 20 ms; it gives up only when a check fails after the
// deadline, so ms = 1000 allows about 50 checks and ms = 0 still allows one.
bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether a window manager has announced itself on the root window.
bool windowManagerRunning(Display* x) {
    // Reads at most one window-sized item of the root window's property; found only when exactly
    // one item of type WINDOW comes back.
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data);
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return found;
}

// Also false when XGetWindowAttributes fails, for example for a window already gone.
bool viewable(Display* x, ::Window w, XWindowAttributes& a) {
    return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
}

// The threads of process `pid` (itself when it has none listed).
std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> ids;
    // Thread ids are the numeric entries of the task folder; "." and ".." are skipped by the digit
    // test.
    const std::string folder = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        closedir(d);
    }
    // For another process whose folder cannot be read, the pid itself stands for its threads; for
    // this process the list stays empty.
    if (ids.empty() && pid != 0) ids.push_back(pid);
    return ids;
}

std::vector<int> coresOf(pid_t id) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    // id 0 is the calling thread; an unreadable mask yields an empty list, which callers treat as
    // "leave this thread alone".
    if (sched_getaffinity(id, sizeof set, &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

bool pinTo(pid_t id, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return sched_setaffinity(id, sizeof set, &set) == 0;
}

// Drops alpha, so every comparison in this file looks at colour only.
std::uint32_t rgb(std::uint32_t argb) { return argb & 0xFFFFFFu; }

// Largest difference of one 8-bit channel: 0x102030 against 0x152A30 differs by 0 in blue, 10 in
// green and 5 in red, giving 10.
int channelDifference(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// Every character other than a letter, digit, '-' or '_' becomes '-': "Mass/step 1" gives
// "Mass-step-1".
std::string fileStem(std::string_view name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '-';
    return out;
}

}  // namespace

// ---- OracleDisplay ---------------------------------------------------------------------------

OracleDisplay::~OracleDisplay() {
    // The host window and connection go first, then the window manager; the display server stops
    // last, since the others run on it.
    if (x_) {
        if (host_) XDestroyWindow(xDisplay(x_), host_);
        closeOracleConnection(xDisplay(x_));
    }
    if (wm_ > 0) killChild(wm_);
    display_.stop();
}

bool OracleDisplay::start(int width, int height, std::string& why) {
    // The screen size is fixed; width and height size only the host window.
    if (!display_.start("2048x1536x24", why)) return false;
    Display* x = openOracleConnection();
    if (!x) {
        why = "cannot open the private display";
        return false;
    }
    x_ = x;
    wm_ = spawnQuiet({"openbox", "--sm-disable"});
    // Up to 30 s for the window manager to announce itself; on failure x_ and wm_ stay set, so the
    // destructor still closes and kills them.
    if (wm_ <= 0 || !waitFor([&] { return windowManagerRunning(x); }, 30000)) {
        why = "openbox did not start";
        return false;
    }
    host_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                0, 0x202020);
    XStoreName(x, host_, "pixel oracle host");
    // A window manager that has just announced itself may still be taking
    // over the screen and drop a map request made meanwhile: asked again
    // until it shows the window.
    XWindowAttributes a{};
    bool shown = false;
    // Up to 10 map requests, each followed by a wait of up to 1 s for the window to become
    // viewable.
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
        XMapWindow(x, host_);
        XSync(x, False);
        shown = waitFor([&] { return viewable(x, host_, a); }, 1000);
    }
    if (!shown) {
        why = "the window manager did not show the host window";
        return false;
    }
    return true;
}

// Connects to the display named by DISPLAY without starting anything; the reader thread of
// watchForTornFrames uses it.
bool OracleDisplay::attach() {
    x_ = openOracleConnection();
    return x_ != nullptr;
}

bool OracleDisplay::resizeHost(int width, int height) {
    Display* x = xDisplay(x_);
    if (!x || width < 1 || height < 1) return false;
    XResizeWindow(x, host_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(x, False);
    XWindowAttributes a{};
    // The new size counts only once the server reports it, within 30 s.
    return waitFor([&] { return XGetWindowAttributes(x, host_, &a) && a.width == width && a.height == height; }, 30000);
}

platform::Image OracleDisplay::read(unsigned long window) const {
    Display* x = xDisplay(x_);
    if (!x) return {};
    XWindowAttributes a{};
    // Unmapped windows and zero-sized ones yield an empty image, which callers test with valid().
    if (!viewable(x, window, a) || a.width < 1 || a.height < 1) return {};
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (!image) return {};  // the window went, or lies partly off the screen
    platform::Image out = platform::Image::create(a.width, a.height);
    // With 32-bit little-endian pixels in RGB order each row can be copied as words; any other
    // layout goes through XGetPixel pixel by pixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < a.height; ++y) {
        // The output rows are exactly width words apart, while the source rows step by
        // bytes_per_line, which may include padding.
        std::uint32_t* row = out.pixels() + static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width);
        if (direct) {
            const auto* source =
                reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int i = 0; i < a.width; ++i) row[i] = 0xFF000000u | rgb(source[i]);
        } else {
            for (int i = 0; i < a.width; ++i) row[i] = 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, i, y) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return out;
}

// Each mapped child's rectangle in the window's coordinates, widened by its border on every side;
// matchesWholeFrame leaves these areas out of the comparison.
std::vector<platform::IRect> OracleDisplay::shownChildren(unsigned long window) const {
    std::vector<platform::IRect> out;
    Display* x = xDisplay(x_);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!x || !XQueryTree(x, window, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (viewable(x, children[i], a))
            out.push_back({a.x - a.border_width, a.y - a.border_width, a.width + 2 * a.border_width,
                           a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    return out;
}

// A popup here is a viewable override-redirect top-level window larger than 1 x 1 that reaches
// into the screen past the origin.
bool OracleDisplay::popupShown() const {
    Display* x = xDisplay(x_);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!x || !XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes a{};
        // (Helpers keep 1 x 1 windows off the screen.)
        shown = viewable(x, children[i], a) && a.override_redirect && a.width > 1 && a.height > 1 && a.x + a.width > 0 &&
                a.y + a.height > 0;
    }
    if (children) XFree(children);
    return shown;
}

platform::IPoint OracleDisplay::screenPosition(unsigned long window) const {
    Display* x = xDisplay(x_);
    int sx = 0, sy = 0;
    ::Window child = 0;
    // Without a connection the position stays (0, 0).
    if (x) XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &sx, &sy, &child);
    return {sx, sy};
}

bool OracleDisplay::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawnQuiet(argv);
    // True only when xdotool was started and waitChild reports success.
    return pid > 0 && waitChild(pid);
}

// ---- BusyCore --------------------------------------------------------------------------------

bool BusyCore::start(const std::vector<pid_t>& others, std::string& why) {
    // Stopping first restores any pins from an earlier start.
    stop();
    const std::vector<int> mine = coresOf(0);
    if (mine.empty()) {
        why = "this process's cores cannot be read";
        return false;
    }
    // The core it runs on now: programs started side by side spread out.
    const int now = sched_getcpu();
    // Prefers the core the calling thread runs on when the mask allows it, otherwise the mask's
    // last core: with cores {0,1,2,3} and running on 2 it picks 2; if sched_getcpu fails with -1
    // it picks 3.
    core_ = std::find(mine.begin(), mine.end(), now) != mine.end() ? now : mine.back();
    std::vector<pid_t> ids = threadsOf(0);
    for (pid_t p : others)
        if (p > 0)
            for (pid_t t : threadsOf(p)) ids.push_back(t);
    for (pid_t id : ids) {
        std::vector<int> had = coresOf(id);
        if (had.empty()) continue;
        // Threads whose mask cannot be read or set are neither pinned nor recorded, so stop
        // restores only the masks actually changed.
        if (!pinTo(id, {core_})) continue;
        pinned_.push_back({id, std::move(had)});
    }
    spinning_ = true;
    // Started after the caller's own thread was pinned, the spinner inherits the single-core mask.
    loop_ = std::thread([this] {
        // Started from a pinned thread, it shares the host's core.
        volatile std::uint64_t n = 0;
        while (spinning_.load(std::memory_order_relaxed)) n = n + 1;
    });
    return true;
}

void BusyCore::stop() {
    spinning_ = false;
    if (loop_.joinable()) loop_.join();
    // Threads started while pinned took the pin of the thread that started them.
    const std::vector<int> before = [&] {
        for (const Pinned& p : pinned_)
            if (p.id == static_cast<pid_t>(::gettid())) return p.cores;
        return std::vector<int>{};
    }();
    if (!before.empty())
        for (pid_t id : threadsOf(0)) pinTo(id, before);
    // Recorded threads then get their own earlier masks, overriding the blanket one.
    for (const Pinned& p : pinned_) pinTo(p.id, p.cores);
    pinned_.clear();
    core_ = -1;
}

// ---- frames the editor finished, and pictures between them ----------------------------------

void FrameRecorder::install(platform::Window& window) {
    // Uninstalling first means installing twice never makes the recorder its own inner listener.
    uninstall();
    window_ = &window;
    inner_ = window.listener();
    window.setListener(this);
    // The frame painted last before: the screen may still show it.
    if (window.backBuffer().valid()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The recorded frames restart from this single frame.
        frames_.assign(1, platform::copyImage(window.backBuffer().view()));
    }
}

void FrameRecorder::uninstall() noexcept {
    // Restores the inner listener only if the recorder is still the listener, so one set later is
    // not replaced.
    if (window_ && window_->listener() == this) window_->setListener(inner_);
    window_ = nullptr;
}

void FrameRecorder::paint(platform::Window& w, platform::Canvas& c, const platform::IRect& dirty) {
    // The inner listener paints first; the copy is taken only when the window is painting and its
    // back buffer is valid.
    inner_->paint(w, c, dirty);
    if (!w.painting() || !w.backBuffer().valid()) return;
    platform::Image copy = platform::copyImage(w.backBuffer().view());
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(copy));
    // Keeps the newest 8 frames, or 64 while any hold is active: the ninth frame without a hold
    // drops the oldest.
    if (frames_.size() > (holds_ > 0 ? 64u : 8u)) frames_.erase(frames_.begin());
}

void FrameRecorder::holdFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ++holds_;
}

void FrameRecorder::releaseFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the last hold ends, the frames are trimmed back to the newest 8.
    if (holds_ > 0 && --holds_ == 0 && frames_.size() > 8)
        frames_.erase(frames_.begin(), frames_.end() - 8);
}

// The recorder forgets the window before forwarding, so a later uninstall will not touch it.
void FrameRecorder::destroyed(platform::Window& w) {
    platform::WindowListener* inner = inner_;
    w.setListener(inner);
    window_ = nullptr;
    inner->destroyed(w);
}

// Counts pixels whose colour matches no recorded frame of the same size at the same place; -1 when
// no frame has that size. With frames red and blue at one pixel, a picture showing red or blue
// there adds 0 and green adds 1.
long FrameRecorder::pixelsOfNoFrame(const platform::Image& picture) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<const platform::Image*> same;
    for (const platform::Image& f : frames_)
        if (f.width() == picture.width() && f.height() == picture.height()) same.push_back(&f);
    if (same.empty()) return -1;
    long missing = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint32_t p = rgb(picture.pixel(x, y));
            missing += std::none_of(same.begin(), same.end(), [&](const platform::Image* f) { return rgb(f->pixel(x, y)) == p; })
                           ? 1
                           : 0;
        }
    return missing;
}

platform::Image FrameRecorder::newestFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.empty() ? platform::Image() : platform::copyImage(frames_.back().view());
}

// `stream` runs on the calling thread while the reader reads the window until it returns; `seen`
// is written only by the reader and read after the join.
TornFrames watchForTornFrames(const OracleSubject& subject, const FrameRecorder& recorder, std::string_view step,
                              const std::function<void(const std::atomic<int>& pictures)>& stream) {
    TornFrames seen;
    std::atomic<bool> done{false};
    std::atomic<int> pictures{0};
    std::string name = subject.name + "-" + std::string(step);
    std::thread reader([&] {
        // The reader looks like the user's eyes, from any core (not the
        // host's busy one).
        std::vector<int> all;
        // Widens the reader's mask to cores 0..hardware_concurrency-1, undoing a single-core pin
        // it inherited from a BusyCore.
        for (unsigned c = 0; c < std::max(1u, std::thread::hardware_concurrency()); ++c) all.push_back(static_cast<int>(c));
        pinTo(0, all);
        OracleDisplay own;
        if (!own.attach()) return;
        while (!done.load()) {
            // The frames the server may show stay until the picture is checked.
            recorder.holdFrames();
            const platform::Image picture = own.read(subject.window);
            const long missing = picture.valid() ? recorder.pixelsOfNoFrame(picture) : 0;
            recorder.releaseFrames();
            // A picture that could not be read is not counted.
            if (!picture.valid()) continue;
            ++seen.pictures;
            pictures.fetch_add(1);
            if (missing <= 0) continue;
            // Only the first torn picture is saved, against the newest recorded frame.
            if (++seen.torn == 1) seen.saved = saveDifference(name, picture, recorder.newestFrame());
            seen.worst = std::max(seen.worst, missing);
        }
    });
    stream(pictures);
    done = true;
    reader.join();
    return seen;
}

// ---- the look --------------------------------------------------------------------------------

PixelDifference differingPixels(const platform::Image& shown, const platform::Image& reference,
                                const std::vector<platform::IRect>& apart) {
    PixelDifference d;
    if (shown.width() != reference.width() || shown.height() != reference.height()) {
        // A size mismatch is reported as -1 pixels, with no bounds.
        d.pixels = -1;
        return d;
    }
    int left = shown.width(), top = shown.height(), right = -1, bottom = -1;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const std::uint32_t a = shown.pixel(x, y), b = reference.pixel(x, y);
            if (rgb(a) == rgb(b)) continue;
            // Differences inside any of the `apart` rectangles are ignored.
            if (std::any_of(apart.begin(), apart.end(), [&](const platform::IRect& r) {
                    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                }))
                continue;
            ++d.pixels;
            d.largest = std::max(d.largest, channelDifference(a, b));
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    // Bounds span from the leftmost-topmost to the rightmost-bottommost differing pixel; left at
    // their default when nothing differs.
    if (d.pixels > 0) d.bounds = {left, top, right - left + 1, bottom - top + 1};
    return d;
}

std::string saveDifference(std::string_view name, const platform::Image& shown, const platform::Image& reference) {
    const std::filesystem::path folder = buildPath("pixel-oracle");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string stem = (folder / fileStem(name)).string();
    // Opaque copies, so the PNGs show colour only.
    const auto opaque = [](const platform::Image& image) {
        platform::Image out = platform::Image::create(image.width(), image.height());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                out.pixels()[static_cast<std::size_t>(y) * image.width() + x] = 0xFF000000u | rgb(image.pixel(x, y));
        return out;
    };
    const platform::Image a = opaque(shown), b = opaque(reference);
    platform::savePng(a.view(), stem + "-shown.png");
    platform::savePng(b.view(), stem + "-reference.png");
    if (a.width() == b.width() && a.height() == b.height()) {
        platform::Image difference = platform::Image::create(a.width(), a.height());
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const std::uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
                std::uint32_t out = 0;
                if (rgb(p) == rgb(q)) {
                    // The reference at a quarter of its brightness.
                    out = ((q >> 2) & 0x3F3F3Fu);
                } else {
                    // Brightness grows with the channel difference: 3 levels give 176, and 8 or
                    // more give 255.
                    const std::uint32_t level = static_cast<std::uint32_t>(std::min(255, 128 + 16 * channelDifference(p, q)));
                    out = level << 16 | level;  // magenta
                }
                difference.pixels()[static_cast<std::size_t>(y) * a.width() + x] = 0xFF000000u | out;
            }
        platform::savePng(difference.view(), stem + "-difference.png");
    }
    return stem;
}

::testing::AssertionResult matchesWholeFrame(const OracleDisplay& display, const OracleSubject& subject,
                                             std::string_view step) {
    // Runs the subject for at least settleMs in 10 ms steps, then in 5 ms steps until it reports
    // painted or 30 s more have passed.
    const auto settle = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        };
        while (elapsed() < subject.settleMs) subject.run(10);
        // Generous for a machine whose cores are all busy; a painted window ends it at once.
        while (!subject.painted() && elapsed() < subject.settleMs + 30000) subject.run(5);
    };
    struct Look {
        platform::Image shown, reference;
        std::vector<platform::IRect> children;
        bool stable = false;
    };
    // Paints the reference, reads the window, then paints again; the look counts as stable only
    // when both paintings match, meaning the state did not move during the read.
    const auto look = [&] {
        Look l;
        l.reference = subject.wholeFrame();
        subject.roundTrip();
        l.shown = display.read(subject.window);
        l.children = display.shownChildren(subject.window);
        const platform::Image again = subject.wholeFrame();
        l.stable = differingPixels(again, l.reference).pixels == 0;
        return l;
    };
    // An unstable look just retries; the first differing look is retried once more, and only a
    // second one fails, all within six attempts.
    bool differedOnce = false;
    for (int attempt = 0; attempt < 6; ++attempt) {
        settle();
        Look l = look();
        if (!l.stable) continue;
        if (!l.shown.valid()) return ::testing::AssertionFailure() << step << ": the server gave no picture of the window";
        const PixelDifference d = differingPixels(l.shown, l.reference, l.children);
        if (d.pixels == 0) return ::testing::AssertionSuccess();
        if (!differedOnce) {
            differedOnce = true;
            continue;
        }
        const std::string stem = saveDifference(subject.name + "-" + std::string(step), l.shown, l.reference);
        // pixels < 0 means the window and the whole frame differ in size.
        if (d.pixels < 0)
            return ::testing::AssertionFailure()
                   << step << ": the window is " << l.shown.width() << " x " << l.shown.height() << ", the whole frame "
                   << l.reference.width() << " x " << l.reference.height() << " (" << stem << "-*.png)";
        return ::testing::AssertionFailure()
               << step << ": " << d.pixels << " pixels of the window differ from a whole frame of the same state (up to "
               << d.largest << " levels) in x " << d.bounds.x << ".." << d.bounds.x + d.bounds.width - 1 << ", y "
               << d.bounds.y << ".." << d.bounds.y + d.bounds.height - 1 << "; pictures: " << stem << "-*.png";
    }
    return ::testing::AssertionFailure() << step << ": the state kept moving while the window was read back";
}

// `window` is called anew on each use because the window may be gone; then painted is false,
// roundTrip does nothing and wholeFrame is empty.
OracleSubject editorSubject(std::string name, unsigned long xWindow, std::function<platform::Window*()> window,
                            std::function<void(int ms)> run,
                            std::function<void(platform::Canvas&, platform::Window&)> paintWhole) {
    OracleSubject subject;
    subject.name = std::move(name);
    subject.window = xWindow;
    subject.run = std::move(run);
    subject.painted = [window] {
        platform::Window* w = window();
        return w && w->invalidArea().empty();
    };
    subject.roundTrip = [window] {
        // The position is discarded; the call only serves as the subject's round trip between
        // painting the reference and reading the window.
        if (platform::Window* w = window()) w->clientToScreen({0, 0});
    };
    subject.wholeFrame = [window, paintWhole = std::move(paintWhole)] {
        platform::Window* w = window();
        if (!w) return platform::Image();
        const platform::ISize size = w->size();
        platform::Image image = platform::Image::create(size.width, size.height);
        platform::RasterCanvas canvas(image);
        paintWhole(canvas, *w);
        canvas.flush();
        return image;
    };
    return subject;
}

// Names the instances of a suite parameterised on whether a BusyCore runs.
std::string hostRunName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "BusyCore" : "Free"; }

}  // namespace vask::testing
