/*
 * Wraps POSIX calls into the file services. Reads check the path text, open with O_NONBLOCK so
 * FIFOs and devices fail at once, fstat the open descriptor and allocate one byte past the
 * reported size to catch growth. Untrusted reads add O_NOFOLLOW and a file-system-type probe
 * through openUntrusted, which readUntrustedLocalFile and UntrustedLocalFile share. Writes go
 * through atomicReplaceWith: a newly created pending file beside the target is filled by a
 * caller's writer, fsynced, closed, renamed over the target, and then the parent folder is synced.
 * FileDescriptor closes descriptors on early returns, and errno values are mapped to FileError.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vask::platform {

namespace {

// Path text longer than this is InvalidPath, and atomicReplaceWith checks its longer pending names
// against it too.
constexpr std::size_t kMaxPathBytes = 4095;

// Owns one descriptor, where a negative value means none, and closes it on destruction so each
// early return releases what was opened; release() hands ownership out without closing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes any held descriptor before taking the new one, so reusing an instance does not leave
    // the old one open.
    void adopt(int fd) noexcept {
        reset();
        fd_ = fd;
    }

private:
    int fd_;
};

// Maps an errno from open to a FileError: ELOOP is what open gives with O_NOFOLLOW on a symbolic
// link, and anything unlisted becomes ReadFailed.
FileError openError(int err) noexcept {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return FileError::NotFound;
        case EACCES:
        case EPERM: return FileError::PermissionDenied;
        case ELOOP: return FileError::SymbolicLink;
        case ENXIO:
        case ENODEV: return FileError::NotRegularFile;
        default: return FileError::ReadFailed;
    }
}

// Reads up to `wanted` bytes; returns the count read or -1 on error.
long long readFully(int fd, std::uint8_t* out, std::size_t wanted) noexcept {
    // Stops at end of file, when read returns 0, so a count below `wanted` means the file was
    // shorter; EINTR retries the same read. Example: wanted 11 on a 10-byte file returns 10.
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::read(fd, out + done, wanted - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

bool isPathTextValid(std::string_view path) noexcept {
    // An embedded NUL would make c_str() name a shorter path than the one checked, so it is
    // refused along with empty text.
    return !path.empty() && path.size() <= kMaxPathBytes && path.find('\0') == std::string_view::npos;
}

// Loops because write may take fewer bytes than offered, retrying after EINTR; on false, errno is
// left from the failing write for the caller.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Fsyncs the folder holding path so the renamed entry reaches the disk; a file directly under the
// root gives "/" because the slash is at 0. It relies on an absolute path, which atomicReplaceWith
// guarantees, and ignores its own failures because the rename has already happened.
void syncParentFolder(const std::string& path) noexcept {
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

const char* describe(FileError error) noexcept {
    switch (error) {
        case FileError::None: return "no error";
        case FileError::InvalidPath: return "invalid path";
        case FileError::NotFound: return "not found";
        case FileError::PermissionDenied: return "permission denied";
        case FileError::SymbolicLink: return "symbolic link";
        case FileError::NotRegularFile: return "not a regular file";
        case FileError::NetworkFileSystem: return "on a network file system";
        case FileError::TooSmall: return "too small";
        case FileError::TooLarge: return "too large";
        case FileError::ReadFailed: return "read failed";
        case FileError::CreateFailed: return "create failed";
        case FileError::WriteFailed: return "write failed";
        case FileError::SyncFailed: return "sync failed";
        case FileError::RenameFailed: return "rename failed";
        case FileError::NotAFolder: return "not a folder";
        case FileError::OutOfMemory: return "out of memory";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

bool isUsableAbsolutePath(std::string_view path) noexcept { return isPathTextValid(path) && path.front() == '/'; }

bool isNetworkFileSystemType(std::uint64_t type) noexcept {
    // f_type magic numbers of remote and user-space file systems (statfs(2)).
    switch (type) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs, gvfs, ...)
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x00C36400UL:  // Ceph
        case 0x01021997UL:  // 9P
        case 0x564CUL:      // NCP
        case 0x01161970UL:  // GFS2
        case 0x7461636FUL:  // OCFS2
            return true;
        default: return false;
    }
}

namespace {

bool statfsType(int fd, std::uint64_t& type) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    type = static_cast<std::uint64_t>(static_cast<unsigned long>(info.f_type));
    return true;
}

}  // namespace

bool isOnNetworkFileSystem(int fd, FileSystemTypeProbe probe) noexcept {
    std::uint64_t type = 0;
    if (!(probe ? probe : statfsType)(fd, type)) return true;  // unknown counts as remote: refuse
    return isNetworkFileSystemType(type);
}

// Unlike the untrusted reads this follows symbolic links; the size comes from fstat on the open
// descriptor, so the check and the read concern the same file.
ReadResult readBounded(const std::string& path, std::size_t maxBytes) {
    ReadResult result;
    if (!isPathTextValid(path)) {
        result.error = FileError::InvalidPath;
        return result;
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        result.error = openError(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.error = FileError::ReadFailed;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = FileError::NotRegularFile;
        return result;
    }
    // Example: maxBytes 100 and a 101-byte file give TooLarge before any byte is read.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        result.error = FileError::TooLarge;
        return result;
    }
    try {
        // One byte more than the size tells a file that grew meanwhile.
        result.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    } catch (...) {
        result.bytes.clear();
        result.error = FileError::OutOfMemory;
        return result;
    }
    // Asks for size + 1 bytes: an unchanged file gives exactly size, a grown one fills the extra
    // byte, and a shrunk one gives fewer bytes and is kept at its new length.
    const long long got = readFully(fd.get(), result.bytes.data(), result.bytes.size());
    if (got < 0) {
        result.bytes.clear();
        result.error = FileError::ReadFailed;
        return result;
    }
    if (got > static_cast<long long>(st.st_size)) {
        result.bytes.clear();
        result.error = FileError::ReadFailed;  // the file grew while it was read
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(got));
    result.bytes.shrink_to_fit();
    return result;
}

namespace {

// The checks every file chosen from outside passes before it is read: an
// absolute path, not a symbolic link (O_NOFOLLOW), a regular file (FIFOs and
// devices refused without blocking), on a local file system.
FileError openUntrusted(const std::string& path, FileDescriptor& fd, std::uint64_t& size,
                        FileSystemTypeProbe probe = nullptr) {
    // Works in a local FileDescriptor and hands it to `fd` only on success, so on any error `fd`
    // stays empty, having been reset, and `size` is not written.
    if (!isUsableAbsolutePath(path)) return FileError::InvalidPath;
    fd.reset();
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) return openError(errno);
    FileDescriptor file(opened);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return FileError::ReadFailed;
    if (S_ISLNK(st.st_mode)) return FileError::SymbolicLink;
    if (!S_ISREG(st.st_mode)) return FileError::NotRegularFile;
    // Checked on the open descriptor after the type checks, so only a regular file can be reported
    // as NetworkFileSystem.
    if (isOnNetworkFileSystem(file.get(), probe)) return FileError::NetworkFileSystem;
    if (st.st_size < 0) return FileError::ReadFailed;
    size = static_cast<std::uint64_t>(st.st_size);
    fd.adopt(file.release());
    return FileError::None;
}

}  // namespace

ReadResult readUntrustedLocalFile(const std::string& path, std::size_t minBytes, std::size_t maxBytes,
                                  FileSystemTypeProbe probe) {
    ReadResult result;
    // Refused because the buffer below holds size + 1 bytes, which would wrap to zero for a file
    // of SIZE_MAX bytes.
    if (maxBytes == SIZE_MAX) {
        result.error = FileError::InvalidPath;
        return result;
    }
    FileDescriptor fd(-1);
    std::uint64_t size = 0;
    result.error = openUntrusted(path, fd, size, probe);
    if (!result.ok()) return result;
    if (size < minBytes) {
        result.error = FileError::TooSmall;
        return result;
    }
    if (size > maxBytes) {
        result.error = FileError::TooLarge;
        return result;
    }
    try {
        result.bytes.resize(static_cast<std::size_t>(size) + 1);
    } catch (...) {
        result.bytes.clear();
        result.error = FileError::OutOfMemory;
        return result;
    }
    const long long got = readFully(fd.get(), result.bytes.data(), result.bytes.size());
    // Unlike readBounded, a short read is refused too: the file must still hold exactly the size
    // found at open, so shrinking and growing both give ReadFailed.
    if (got < 0 || static_cast<unsigned long long>(got) != size) {
        result.bytes.clear();
        result.error = FileError::ReadFailed;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(size));
    return result;
}

UntrustedLocalFile::~UntrustedLocalFile() { close(); }

void UntrustedLocalFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

// Calls close first, so a failed open leaves the object closed rather than still holding the
// previous file.
FileError UntrustedLocalFile::open(const std::string& path) {
    close();
    FileDescriptor fd(-1);
    std::uint64_t size = 0;
    const FileError error = openUntrusted(path, fd, size);
    if (error != FileError::None) return error;
    fd_ = fd.release();
    size_ = size;
    return FileError::None;
}

// pread leaves the descriptor's position alone, so reads at different offsets don't disturb each
// other; a zero return means the file ended first. Example: size 1000, offset 990, count 20 reads
// 10 bytes and returns false.
bool UntrustedLocalFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const noexcept {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Calls mkdir on each prefix, one component at a time, starting after the root slash. Example:
// "/a//b/" tries "/a" and then "/a//b", while the empty component and the trailing slash are
// skipped by the end > pos test.
FileError createFolders(const std::string& path) {
    if (!isUsableAbsolutePath(path)) return FileError::InvalidPath;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos) {
            const std::string prefix = path.substr(0, end);
            if (::mkdir(prefix.c_str(), 0700) != 0) {
                if (errno != EEXIST) {
                    return errno == EACCES || errno == EPERM || errno == EROFS ? FileError::PermissionDenied
                                                                              : FileError::CreateFailed;
                }
                struct stat st {};
                // EEXIST alone does not prove a folder; stat follows links, so a link to a folder
                // passes while a plain file gives NotAFolder.
                if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileError::NotAFolder;
            }
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return FileError::None;
}

std::string pendingPrefixFor(const std::string& path) { return path + ".pending-"; }

std::string pendingPathFor(const std::string& path) {
    // One counter shared by all threads; with the process id it keeps names apart within this
    // process, e.g. "/a/b.cfg.pending-1234-0" and then "-1".
    static std::atomic<unsigned> writes{0};
    return pendingPrefixFor(path) + std::to_string(::getpid()) + "-" + std::to_string(writes.fetch_add(1));
}

ReplaceResult atomicReplaceWith(const std::string& path, const PendingFileWriter& write, const WriteFaults* faults) {
    if (!isUsableAbsolutePath(path) || path.back() == '/') return {FileError::InvalidPath, 0};
    const WriteFaults none;
    const WriteFaults& f = faults ? *faults : none;
    if (f.failCreate) return {FileError::CreateFailed, 0};

    // A name no other writer uses; one taken already (a file or a link left
    // by a process that had this number before) is passed over, never
    // opened or followed.
    std::string pending;
    int opened = -1;
    // Tries up to 16 names; only EEXIST moves on to the next, and any other open error ends the
    // loop and is reported from errno below.
    for (int attempt = 0; attempt < 16 && opened < 0; ++attempt) {
        pending = pendingPathFor(path);
        if (pending.size() > kMaxPathBytes) return {FileError::InvalidPath, 0};
        opened = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (opened < 0 && errno != EEXIST) break;
    }
    FileDescriptor fd(opened);
    if (!fd.valid()) {
        const int err = errno;
        return {err == EACCES || err == EPERM ? FileError::PermissionDenied : FileError::CreateFailed, err};
    }

    // Closes before unlinking; the errno value is taken at the call site, before close and unlink
    // can change it.
    auto fail = [&](FileError error, int err) {
        fd.reset();
        ::unlink(pending.c_str());
        return ReplaceResult{error, err};
    };

    // Cleared so that a writer failing without a system call reports 0 rather than an older errno.
    errno = 0;
    if (!write(fd.get())) return fail(FileError::WriteFailed, errno);
    if (f.failSync) return fail(FileError::SyncFailed, 0);
    if (::fsync(fd.get()) != 0) return fail(FileError::SyncFailed, errno);
    // close can report a delayed write error, so its result is checked; release() keeps
    // FileDescriptor from closing the descriptor again.
    if (::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(pending.c_str());
        return {FileError::WriteFailed, err};
    }
    if (f.failRename || ::rename(pending.c_str(), path.c_str()) != 0) {
        const int err = f.failRename ? 0 : errno;
        ::unlink(pending.c_str());
        return {FileError::RenameFailed, err};
    }
    syncParentFolder(path);
    return {};
}

FileError atomicReplace(const std::string& path, std::span<const std::uint8_t> bytes, const WriteFaults* faults) {
    // Example: 100 bytes with failAfterBytes 40 writes 40 bytes and then fails with ENOSPC; with
    // no faults all 100 are written.
    const std::size_t allowed = faults && faults->failAfterBytes < bytes.size() ? faults->failAfterBytes : bytes.size();
    return atomicReplaceWith(
               path,
               [&](int fd) {
                   if (!writeAll(fd, bytes.data(), allowed)) return false;
                   if (allowed < bytes.size()) {
                       errno = ENOSPC;  // the injected failure stands for a full disk
                       return false;
                   }
                   return true;
               },
               faults)
        .error;
}

FileError atomicReplace(const std::string& path, std::string_view text, const WriteFaults* faults) {
    // The text's bytes are viewed in place as a byte span and written as they are, with no
    // terminator added.
    return atomicReplace(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         faults);
}

}  // namespace vask::platform
