/*
 * Starts helper programs with their standard output and error discarded, then checks or waits for
 * their exit. spawnQuiet gives the pid that pollChild, waitChild and killChild take; each of those
 * reaps the child once it has ended.
 */
#include "testsupport/quiet_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace vask::testing {

pid_t spawnQuiet(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Both parties see the same PATH lookup; any nonzero rc gives -1.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

ChildState pollChild(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    // Retries only when a signal interrupts waitpid; WNOHANG makes it return 0 while the child
    // runs.
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return ChildState::running;
    if (r < 0) return ChildState::failed;
    // A child ended by a signal, or exiting nonzero, counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildState::succeeded : ChildState::failed;
}

bool waitChild(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void killChild(pid_t pid) {
    // Guards kill(): pid 0 or -1 would signal the process group or every process.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Reaps the killed child so no zombie stays behind.
    waitChild(pid);
}

}  // namespace vask::testing
