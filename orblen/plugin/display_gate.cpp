// Compiled apart from the unity sources: it needs the framework's X11
// declarations (its window system), which only a translation unit that asks
// for them before the first framework header gets.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "orblen/plugin/display_gate.h"

#include <atomic>

#include "platform/x11_connection_guard.h"

namespace vask::orblen {
namespace {

enum class Gate { unmanaged, closed, open };

// A display name no server has: Xlib refuses it before connecting anywhere
// (the framework would take an empty name as ":0.0").
constexpr const char* kNoDisplay = ":vask-no-display";

std::atomic<Gate> gate{Gate::unmanaged};
// The framework asked for DISPLAY while the gate was closed: its window
// system (if it still exists) holds no display.
std::atomic<bool> refused{false};

// The dead connection is no longer watched: its descriptor would stay
// readable (end of file) and keep the host's loop or the framework's
// message thread spinning. Runs inside Xlib, so the framework is asked
// through a message.
void onConnectionLost(Display* display, void*) {
    const int fd = ConnectionNumber(display);
    juce::MessageManager::callAsync([fd] { juce::LinuxEventLoop::unregisterFdCallback(fd); });
}

// Lives from the opening of the gate to the framework's shutdown (deleted
// with the framework's other shutdown objects, newest first: before the
// window system that it was made after): releases the guarded display
// before the window system closes it, and closes the gate again.
class DisplaySession final : public juce::DeletedAtShutdown {
public:
    static DisplaySession* current;

    explicit DisplaySession(Display* display) : display_(display) {
        if (display_) {
            XSetIOErrorExitHandler(display_, onConnectionLost, nullptr);
            platform::guardAgainstConnectionLoss(display_);
        }
    }
    ~DisplaySession() override {
        if (display_) platform::releaseConnectionLossGuard(display_);
        current = nullptr;
        refused = false;
        gate = Gate::closed;
    }

private:
    Display* display_;
};

DisplaySession* DisplaySession::current = nullptr;

}  // namespace

void keepDisplayClosedUntilEditor() {
    Gate expected = Gate::unmanaged;
    gate.compare_exchange_strong(expected, Gate::closed);
}

const char* displayNameForFramework(const char* environmentValue) {
    if (gate.load() != Gate::closed) return environmentValue;
    refused = true;
    return kNoDisplay;
}

void openDisplayForEditor() {
    if (gate.load() == Gate::unmanaged || DisplaySession::current) return;
    gate = Gate::open;
    // The window system made while the gate was closed has no display and
    // would never get one: made again, it opens the real one.
    if (auto* windows = juce::XWindowSystem::getInstanceWithoutCreating(); windows && refused.exchange(false) &&
                                                                          windows->getDisplay() == nullptr)
        juce::XWindowSystem::deleteInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    DisplaySession::current = new DisplaySession(display);
}

bool frameworkXEventsWaiting(int& descriptor) {
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr) return false;
    descriptor = ConnectionNumber(display);
    return XEventsQueued(display, QueuedAlready) > 0;
}

}  // namespace vask::orblen
