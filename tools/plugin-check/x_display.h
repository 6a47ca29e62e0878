#pragma once
// The X side of plugin-check's editor test, kept apart from JUCE's headers:
// a private Xvfb server started and stopped by the check itself, the
// window-manager atoms a bare Xvfb lacks (JUCE windows need them), screen
// captures, and synthetic input through xdotool.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vask::pluginchecker {

class XvfbSession {
public:
    XvfbSession() = default;
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // Starts Xvfb on a free display (it picks the number), waits until it
    // accepts connections, interns the atoms and sets DISPLAY.
    bool start(std::string& error);
    void stop();
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Interns the window-manager atoms on $DISPLAY once (what a window manager
// would have done).
bool internWindowManagerAtoms(std::string& error);

// Captures a rectangle of the root window as 8-bit RGB rows.
bool captureScreen(int x, int y, int width, int height, std::vector<std::uint8_t>& rgb, std::string& error);

}  // namespace vask::pluginchecker
