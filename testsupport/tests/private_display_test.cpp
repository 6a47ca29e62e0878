// A private display never outlives the test process that started it, even
// when that process dies without stopping it (a crash).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/private_display.h"

namespace {

// Whether `pid` is a live process (a zombie waiting to be reaped counts as
// gone: it runs no more).
bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(PrivateDisplay, ServerEndsWithAProcessThatDiesWithoutStoppingIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        vask::testing::PrivateDisplay display;
        std::string error;
        pid_t server = display.start("64x64x24", error) ? display.pid() : -1;
        (void)!::write(fds[1], &server, sizeof server);
        ::_exit(0);  // as a crash would: no destructor stops the server
    }
    ::close(fds[1]);
    pid_t server = -1;
    const bool read = ::read(fds[0], &server, sizeof server) == static_cast<ssize_t>(sizeof server);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read);
    if (server <= 0) GTEST_SKIP() << "no Xvfb could be started";
    // Generous for a machine whose cores are all busy; a passing wait ends at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processRuns(server) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool left = processRuns(server);
    if (left) ::kill(server, SIGKILL);
    EXPECT_FALSE(left) << "the private X server outlived the process that started it";
}

}  // namespace
