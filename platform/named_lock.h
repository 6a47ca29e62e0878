#pragma once
// A lock shared by every process of the user, the stand-in for a named
// mutex: flock() on "<folder>/vask-<name>.lock". The kernel drops the lock
// when its holder dies, so an abandoned lock is simply taken over.
// Two NamedLock objects exclude each other also inside one process (each
// opens the file anew); the lock is not recursive.
#include <chrono>
#include <string>
#include <string_view>

namespace vask::platform {

enum class LockError { None, InvalidName, NoFolder, OpenFailed, TimedOut };

class NamedLock {
public:
    NamedLock() noexcept = default;
    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

    // Waits up to `timeout` for the lock. `folder` empty: privateRuntimeFolder().
    // The name may hold any characters; everything outside [A-Za-z0-9._-]
    // becomes '_' in the file name ("Local\Vaskaudio.LATTIS.Appearance.v1"
    // gives "vask-Local_Vaskaudio.LATTIS.Appearance.v1.lock").
    static NamedLock acquire(std::string_view name, std::chrono::milliseconds timeout, const std::string& folder = {});

    bool held() const noexcept { return fd_ >= 0; }
    LockError error() const noexcept { return error_; }
    void release() noexcept;

    static std::string fileNameFor(std::string_view name);

private:
    int fd_ = -1;
    LockError error_ = LockError::None;
};

}  // namespace vask::platform
