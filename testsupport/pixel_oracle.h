#pragma once
// The pixel oracle of the editors' X11 tests. A user sees what the X server
// holds, not the editor's back buffer: after each action and each new block
// of display data, the editor's window as the server holds it (XGetImage of
// the window) must equal, byte for byte, a whole frame of the same state
// drawn afresh (the editor's print of its client area, which draws every
// part of the frame whatever the last frame showed). Partial repaints,
// kept layers, image digests and shared-memory uploads are all behind the
// first and none behind the second.
//
// OracleDisplay: a private Xvfb with a window manager (openbox, as a
// desktop has one) and one host window; the server's pixels of a window;
// xdotool on it. BusyCore: this process, its server and window manager
// pinned to one core that a busy loop shares (a host on a loaded machine).
// matchesWholeFrame: the look itself; on a difference it writes the
// server's picture, the reference and their difference into
// <build>/pixel-oracle/. No Xlib in this header (its macros clash with the
// editors' names).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/canvas.h"
#include "platform/geometry.h"
#include "platform/image.h"
#include "platform/window.h"
#include "testsupport/private_display.h"

namespace vask::testing {

class OracleDisplay {
public:
    OracleDisplay() = default;
    ~OracleDisplay();
    OracleDisplay(const OracleDisplay&) = delete;
    OracleDisplay& operator=(const OracleDisplay&) = delete;

    // Starts the server (2048 x 1536: an editor's largest size fits on it
    // with the window manager's frame), the window manager and a mapped host
    // window of `width` x `height` (placed by the window manager); false with
    // the reason when Xvfb or openbox is missing (the test then skips).
    bool start(int width, int height, std::string& why);
    // A connection of its own to the display another object started (DISPLAY).
    bool attach();
    unsigned long hostWindow() const noexcept { return host_; }
    pid_t serverPid() const noexcept { return display_.pid(); }
    pid_t windowManagerPid() const noexcept { return wm_; }

    // Resizes the host window as a user's drag of its frame would (the window
    // manager answers); true once it has the size.
    bool resizeHost(int width, int height);
    // The pixels of `window` as the server holds them, opaque (alpha 0xFF).
    // An invalid image when the server cannot give them.
    platform::Image read(unsigned long window) const;
    // The rectangles of the shown child windows of `window` (a native value
    // entry box over an editor), in its pixels.
    std::vector<platform::IRect> shownChildren(unsigned long window) const;
    // Whether a popup window (override-redirect: a menu) is shown on the screen.
    bool popupShown() const;
    // The window's top-left corner on the screen.
    platform::IPoint screenPosition(unsigned long window) const;
    // Runs xdotool with `args` on this display; false when it fails.
    static bool xdotool(const std::vector<std::string>& args);

private:
    PrivateDisplay display_;
    void* x_ = nullptr;  // the Xlib Display of this object's connection
    unsigned long host_ = 0;
    pid_t wm_ = -1;
};

// Pins this process's threads (and the threads it starts from now on), the
// given other processes and a busy loop (a thread of this process, so it
// ends with it whatever happens) to one core the process may run on. stop()
// (or the destructor) ends the loop and gives every pinned thread and
// process back the cores it had.
class BusyCore {
public:
    BusyCore() = default;
    ~BusyCore() { stop(); }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;
    bool start(const std::vector<pid_t>& others, std::string& why);
    void stop();
    int core() const noexcept { return core_; }

private:
    struct Pinned {
        pid_t id;
        std::vector<int> cores;
    };
    std::vector<Pinned> pinned_;
    std::thread loop_;
    std::atomic<bool> spinning_{false};
    int core_ = -1;
};

// What the oracle needs of an editor.
struct OracleSubject {
    std::string name;                               // names the pictures: <name>-<step>-*.png
    unsigned long window = 0;                       // the editor's X window
    std::function<void(int ms)> run;                // the host's run loop, for `ms`
    std::function<bool()> painted;                  // nothing waits to be painted
    std::function<void()> roundTrip;                // the server has handled what the editor sent
    std::function<platform::Image()> wholeFrame;    // the whole frame of the state now, drawn afresh
    int settleMs = 100;                             // the least run before a look (the editor polls, then paints)
};

// The subject of an editor: its X window `xWindow`, the platform window
// `window()` returns (looked up at each use: it goes with the editor), the
// host's run loop `run`, and the editor's own paint of its whole client
// area into a canvas of the window's size, called outside the window
// system's paint (the reference frame).
OracleSubject editorSubject(std::string name, unsigned long xWindow, std::function<platform::Window*()> window,
                            std::function<void(int ms)> run,
                            std::function<void(platform::Canvas&, platform::Window&)> paintWhole);

// Names the two runs of an editor's table (the parameter: the host pinned
// to a busy core): "Free" and "BusyCore".
std::string hostRunName(const ::testing::TestParamInfo<bool>& info);

// Stands in for a window's listener while installed: forwards every event
// to the listener it replaced and, after each paint, keeps a copy of the
// back buffer (the frames the editor finished, the newest eight, from the
// one it showed when installed). While a look holds them (a picture of the
// screen being read and checked), the frames kept when it began and every
// frame finished since stay, however many the editor paints meanwhile (at
// most 64): a reader held up by a loaded machine still finds the frame the
// server showed it.
class FrameRecorder final : public platform::WindowListener {
public:
    ~FrameRecorder() override { uninstall(); }
    void install(platform::Window& window);
    // Gives the window its listener back (before the window goes).
    void uninstall() noexcept;
    // Pixels of `picture` found in none of the kept frames (-1: no frame of its size).
    long pixelsOfNoFrame(const platform::Image& picture) const;
    // A look begins (frames stay) and ends (the newest eight stay).
    void holdFrames() const;
    void releaseFrames() const;
    platform::Image newestFrame() const;

    void paint(platform::Window& w, platform::Canvas& c, const platform::IRect& dirty) override;
    void timer(platform::Window& w, int id) override { inner_->timer(w, id); }
    void pointerDown(platform::Window& w, const platform::PointerEvent& e) override { inner_->pointerDown(w, e); }
    void pointerUp(platform::Window& w, const platform::PointerEvent& e) override { inner_->pointerUp(w, e); }
    void pointerMove(platform::Window& w, const platform::PointerEvent& e) override { inner_->pointerMove(w, e); }
    void pointerLeave(platform::Window& w) override { inner_->pointerLeave(w); }
    bool wheel(platform::Window& w, const platform::WheelEvent& e) override { return inner_->wheel(w, e); }
    bool keyDown(platform::Window& w, const platform::KeyEvent& e) override { return inner_->keyDown(w, e); }
    bool keyUp(platform::Window& w, const platform::KeyEvent& e) override { return inner_->keyUp(w, e); }
    void focusChanged(platform::Window& w, bool focused) override { inner_->focusChanged(w, focused); }
    void captureLost(platform::Window& w) override { inner_->captureLost(w); }
    void resized(platform::Window& w, platform::ISize size) override { inner_->resized(w, size); }
    void visibilityChanged(platform::Window& w, bool visible) override { inner_->visibilityChanged(w, visible); }
    void closeRequested(platform::Window& w) override { inner_->closeRequested(w); }
    void destroyed(platform::Window& w) override;

private:
    platform::Window* window_ = nullptr;
    platform::WindowListener* inner_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::vector<platform::Image> frames_;
    mutable int holds_ = 0;
};

// What a watch saw: pictures read, and those holding pixels of no frame the
// editor finished (a half-drawn frame on the screen).
struct TornFrames {
    int pictures = 0;
    int torn = 0;
    long worst = 0;      // the most such pixels in one picture
    std::string saved;   // the first torn picture's files, <stem>-*.png
};

// Reads the subject's window as the server holds it, again and again, over
// a connection and on a thread of its own, while `stream` runs on the
// caller's thread (the host's loop and new display data); each picture
// must consist of pixels of the frames the editor finished (`recorder`
// installed on its window). The first torn picture is saved beside the
// newest frame as <build>/pixel-oracle/<name>-<step>-*.png. `stream` is
// given the count of pictures read so far, so it can run until enough
// were read however slowly a loaded machine reads them.
TornFrames watchForTornFrames(const OracleSubject& subject, const FrameRecorder& recorder, std::string_view step,
                              const std::function<void(const std::atomic<int>& pictures)>& stream);

// Where two pictures of one size differ (their RGB bytes), outside the
// rectangles `apart` (pixels -1: the sizes differ).
struct PixelDifference {
    long pixels = 0;
    int largest = 0;  // the largest channel difference
    platform::IRect bounds;
};
PixelDifference differingPixels(const platform::Image& shown, const platform::Image& reference,
                                const std::vector<platform::IRect>& apart = {});

// The server's picture, the reference and where they differ (differing
// pixels bright, the rest the reference dimmed) as
// <build>/pixel-oracle/<name>-{shown,reference,difference}.png; returns the
// folder and the name's stem.
std::string saveDifference(std::string_view name, const platform::Image& shown, const platform::Image& reference);

// Runs the host's loop until the editor has settled (at least
// subject.settleMs, then until nothing waits to be painted), then looks:
// the window as the server holds it must equal the whole frame drawn
// afresh, except under the editor's own child windows (a native value
// entry box, which the editor's frame does not draw). A look in which the state itself moved (two whole frames drawn
// around the read-back differ: a clock-driven change such as data growing
// stale) is taken again. A difference is looked at once more after the
// editor had another settling run (it may have been a refresh period late
// for a change of the clock), and is a failure when it stays.
::testing::AssertionResult matchesWholeFrame(const OracleDisplay& display, const OracleSubject& subject,
                                             std::string_view step);

// One user action of an editor's table, then `blocks` new blocks of display
// data, each looked at.
template <class Fixture>
struct OracleStep {
    const char* name;
    std::function<void(Fixture&)> act;
    int blocks;
};

// Runs the table: after each action and each block `feed` delivers, the
// window must show the whole frame (matchesWholeFrame).
template <class Fixture>
void lookAfterEachStep(std::type_identity_t<Fixture>& fixture, const OracleDisplay& display, const OracleSubject& subject,
                       const std::vector<OracleStep<Fixture>>& steps, const std::function<void()>& feed) {
    for (const OracleStep<Fixture>& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(fixture);
        EXPECT_TRUE(matchesWholeFrame(display, subject, step.name));
        for (int b = 0; b < step.blocks; ++b) {
            feed();
            EXPECT_TRUE(matchesWholeFrame(display, subject, std::string(step.name) + "-data-" + std::to_string(b + 1)));
        }
    }
}

}  // namespace vask::testing
