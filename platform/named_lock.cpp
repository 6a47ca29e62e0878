/*
 * Holds an exclusive flock() on a per-name file for as long as the object keeps its descriptor.
 * acquire() opens or creates the file in the chosen folder, retries a non-blocking lock with
 * growing pauses until the deadline, and then either keeps the descriptor or closes it and records
 * why. Moves hand the descriptor over and leave the source with -1, so only one object ever
 * unlocks and closes it; release() does both and the destructor calls it.
 */
#include "platform/named_lock.h"

#include "platform/user_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vask::platform {

// The moved-from object keeps its error value but no longer holds the lock.
NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

NamedLock::~NamedLock() { release(); }

void NamedLock::release() noexcept {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

std::string NamedLock::fileNameFor(std::string_view name) {
    std::string out = "vask-";
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        out += plain ? c : '_';
    }
    return out + ".lock";
}

NamedLock NamedLock::acquire(std::string_view name, std::chrono::milliseconds timeout, const std::string& folder) {
    NamedLock lock;
    // An empty name, or one longer than 200 characters, is refused before any file is touched.
    if (name.empty() || name.size() > 200) {
        lock.error_ = LockError::InvalidName;
        return lock;
    }
    const std::string base = folder.empty() ? privateRuntimeFolder() : folder;
    const std::string path = joinPath(base, fileNameFor(name));
    if (path.empty()) {
        lock.error_ = LockError::NoFolder;
        return lock;
    }
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link; a newly created file
    // gets mode 0600, so only the user can read and write it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        lock.error_ = LockError::OpenFailed;
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pauses run 1, 2, 4 and 8 ms, then stay at 10 ms, and each sleep is cut to the time left;
    // a zero timeout tries once.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.fd_ = fd;
            return lock;
        }
        // Any errno other than EWOULDBLOCK or EINTR also ends the wait, and it too is reported as
        // TimedOut.
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    ::close(fd);
    lock.error_ = LockError::TimedOut;
    return lock;
}

}  // namespace vask::platform
