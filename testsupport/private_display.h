#pragma once
// A private Xvfb server for one program. Xvfb picks a free display number
// and writes it to a pipe (-displayfd), so programs running side by side
// never collide; DISPLAY is set to it while it runs. Plain POSIX: no X11
// and no VST3 header, so test programs and the JUCE-based plugin-check can
// both link it.
#include <string>
#include <sys/types.h>

namespace vask::testing {

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Starts Xvfb (found on PATH) with one screen of `screen` ("WxHxD") and
    // sets DISPLAY to it; false with the reason when Xvfb is missing or
    // reports no display within 15 seconds.
    bool start(const char* screen, std::string& error);
    // Asks the server to end, kills it after a second, and reaps it.
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vask::testing
