#include "testsupport/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vask::testing {

PrivateDisplay::~PrivateDisplay() { stop(); }

bool PrivateDisplay::start(const char* screen, std::string& error) {
    if (running()) stop();
    int fds[2];
    if (::pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    const std::string fdText = std::to_string(fds[1]);
    // No GLX: nothing here draws with OpenGL, and without it Xvfb starts
    // in half the time (GLX loads Mesa's renderer, LLVM included).
    // Started through setpriv so that the server gets SIGTERM when this
    // process dies without stopping it (a test that crashed): no server is
    // left running behind it. Without setpriv, Xvfb is started directly.
    const char* argv[] = {"setpriv", "--pdeathsig", "TERM", "--",
                          "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen,
                          "-nolisten", "tcp", "-noreset", "-extension", "GLX", nullptr};
    constexpr int kServerArgument = 4;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0)
        rc = posix_spawnp(&pid_, argv[kServerArgument], &actions, nullptr,
                          const_cast<char* const*>(argv + kServerArgument), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        error = "cannot start Xvfb (is the xvfb package installed?)";
        return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not report a display";
        stop();
        return false;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

void PrivateDisplay::stop() {
    display_.clear();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace vask::testing
