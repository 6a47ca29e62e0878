#include "tools/options/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace vask::tools {

namespace {

// Without this a write past the file-size limit (ulimit -f) raises SIGXFSZ,
// whose default action ends the process before it can say why; ignored,
// the write fails with EFBIG and the pending file is removed.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        saved_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
    }
    ~FileSizeSignalIgnored() {
        if (saved_) ::sigaction(SIGXFSZ, &previous_, nullptr);
    }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction previous_ {};
    bool saved_ = false;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeOutputFile(const std::string& path, const OutputWriter& write, std::string& error) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        error = "no output file named";
        return false;
    }
    const std::string kept = " (" + path + " is left as it was)";
    std::error_code ec;
    // Links are followed to the file they name, which is the one replaced.
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        error = "writing " + path + " failed: " + ec.message() + kept;
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // A file its owner made read-only stays so, as a write in place would.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        error = "writing " + path + " failed: " + std::strerror(errno) + kept;
        return false;
    }
    FileSizeSignalIgnored fileSizeSignal;
    std::string why;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO holds no content to keep: written as it is.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        bool ok = fd >= 0;
        int err = errno;
        if (ok) {
            errno = 0;
            ok = write(fd, why);
            err = errno;
            if (::close(fd) != 0 && ok) {
                ok = false;
                err = errno;
            }
        }
        if (!ok) error = "writing " + path + " failed: " + (why.empty() ? std::string(std::strerror(err)) : why);
        return ok;
    }
    const auto result = platform::atomicReplaceWith(target.string(), [&](int fd) {
        // The new file takes the permission bits of the one it replaces.
        if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return false;
        return write(fd, why);
    });
    if (result.ok()) return true;
    std::string reason = why;
    if (reason.empty())
        reason = result.systemError != 0 ? std::strerror(result.systemError) : platform::describe(result.error);
    error = "writing " + path + " failed: " + reason + kept;
    return false;
}

bool writeOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    return writeOutputFile(
        path, [&](int fd, std::string&) { return writeAll(fd, bytes.data(), bytes.size()); }, error);
}

}  // namespace vask::tools
