/*
 * Checks a lock that one holder at a time can take, across threads of one process and across
 * processes. Each test gets its own folder from mkdtemp and hands it to acquire, so its lock files
 * stay apart from other tests. TearDown removes the folder. The tests cover a second acquire
 * waiting out its timeout, a forked child holding the lock until it is killed, and how lock names
 * become file names and errors.
 */
#include "platform/named_lock.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vask::platform {
namespace {

using namespace std::chrono_literals;

class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array; after
        // the call the array holds the folder's real name.
        char pattern[] = "/tmp/vask-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder_, ec);
    }
    // A child process that takes the lock, signals through a pipe and then
    // holds it until killed.
    pid_t holdInChild() {
        // ready[1] is the write end and ready[0] the read end; the parent's read blocks until the
        // child has tried the lock, so the tests never race the child's acquire.
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // The forked child has its own copy of the fixture, so folder_ names the same folder
            // the parent uses.
            NamedLock lock = NamedLock::acquire(kName, 1000ms, folder_);
            const char c = lock.held() ? 'y' : 'n';
            // _exit leaves the child without running exit handlers or static destructors of its
            // copy of the process.
            if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            // pause returns only when a signal is handled; the test's SIGKILL ends the child, so
            // until then the lock is held by a live process.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool ok = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        // A failed pipe, a failed fork (read then sees end of file) or an 'n' from the child all
        // come back as -1.
        return ok ? pid : -1;
    }

    static constexpr const char* kName = "Local\\Vaskaudio.Test.Lock.v1";
    std::string folder_;
};

TEST_F(NamedLockTest, SecondHolderTimesOutAndSucceedsAfterRelease) {
    NamedLock first = NamedLock::acquire(kName, 100ms, folder_);
    ASSERT_TRUE(first.held());
    const auto start = std::chrono::steady_clock::now();
    NamedLock second = NamedLock::acquire(kName, 150ms, folder_);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.error(), LockError::TimedOut);
    // 140 ms gives 10 ms of slack below the 150 ms timeout.
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 10000ms);  // it gave up (a loaded machine may wake it late)
    first.release();
    EXPECT_TRUE(NamedLock::acquire(kName, 100ms, folder_).held());
}

TEST_F(NamedLockTest, ALockHeldByAnotherProcessIsTakenOverWhenThatProcessDies) {
    const pid_t child = holdInChild();
    ASSERT_GT(child, 0);
    // A different process holds the lock, so this acquire must give up after its timeout.
    EXPECT_EQ(NamedLock::acquire(kName, 100ms, folder_).error(), LockError::TimedOut);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // waitpid has reaped the killed child, so its hold on the lock must no longer count.
    NamedLock after = NamedLock::acquire(kName, 1000ms, folder_);
    EXPECT_TRUE(after.held());
}

TEST_F(NamedLockTest, NamesBecomeSafeFileNames) {
    EXPECT_EQ(NamedLock::fileNameFor("Local\\Vaskaudio.LATTIS.Appearance.v1"), "vask-Local_Vaskaudio.LATTIS.Appearance.v1.lock");
    // Slashes and backslashes become underscores, so the file name has no separator and cannot
    // lead out of the folder.
    EXPECT_EQ(NamedLock::fileNameFor("../../etc/passwd"), "vask-.._.._etc_passwd.lock");
    EXPECT_EQ(NamedLock::acquire("", 10ms, folder_).error(), LockError::InvalidName);
    // The folder does not exist, so the lock file cannot be opened.
    EXPECT_EQ(NamedLock::acquire("x", 10ms, folder_ + "/missing").error(), LockError::OpenFailed);
}

}  // namespace
}  // namespace vask::platform
