#pragma once
// File services of the editors, the stand-in for the Win32 file calls:
// bounded reads of the editor's own files, the hardened read of a file
// named by the user (a photo, a reference track), folder creation, and the
// atomic replacement of a file through a pending file beside it, fsync and
// rename.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::platform {

enum class FileError {
    None,
    InvalidPath,        // empty, relative, too long or holding a NUL
    NotFound,
    PermissionDenied,
    SymbolicLink,       // the path names a symbolic link
    NotRegularFile,     // a folder, device, FIFO or socket
    NetworkFileSystem,  // NFS, SMB/CIFS, FUSE and other remote mounts
    TooSmall,
    TooLarge,
    ReadFailed,         // I/O error, or the file changed while it was read
    CreateFailed,
    WriteFailed,
    SyncFailed,
    RenameFailed,
    NotAFolder,         // a path component exists and is not a folder
    OutOfMemory,
};

const char* describe(FileError error) noexcept;

struct ReadResult {
    std::vector<std::uint8_t> bytes;
    FileError error = FileError::None;
    bool ok() const noexcept { return error == FileError::None; }
};

// An absolute POSIX path without NUL characters, shorter than 4096 bytes.
bool isUsableAbsolutePath(std::string_view path) noexcept;

// Reads a whole regular file of at most maxBytes (a larger file gives
// TooLarge without reading past maxBytes + 1 bytes). FIFOs and devices are
// refused without blocking. For the editor's own files (settings, presets).
ReadResult readBounded(const std::string& path, std::size_t maxBytes);

// The file-system type (statfs f_type) of an open file; false when it
// cannot be found. The untrusted reads take one in place of fstatfs so that
// tests can place a file on a remote file system.
using FileSystemTypeProbe = bool (*)(int fd, std::uint64_t& type);

// Reads a file chosen from outside (a picker, a message): the path must be
// absolute; the file itself must not be a symbolic link, must be a regular
// file on a local file system and hold minBytes..maxBytes bytes; it is read
// whole and refused when it changes size meanwhile.
ReadResult readUntrustedLocalFile(const std::string& path, std::size_t minBytes, std::size_t maxBytes,
                                  FileSystemTypeProbe probe = nullptr);

// A file chosen from outside opened for reading in pieces (a long reference
// track that a loader reads a piece at a time and may abandon between
// pieces): the checks of readUntrustedLocalFile (absolute path, not a
// symbolic link, a regular file on a local file system), nothing read yet.
class UntrustedLocalFile {
public:
    UntrustedLocalFile() = default;
    ~UntrustedLocalFile();
    UntrustedLocalFile(const UntrustedLocalFile&) = delete;
    UntrustedLocalFile& operator=(const UntrustedLocalFile&) = delete;

    // Closes what was open, then opens path; None on success.
    FileError open(const std::string& path);
    void close() noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    // The size found when the file was opened.
    std::uint64_t size() const noexcept { return size_; }
    // Reads exactly `count` bytes at `offset`; false on an I/O error or when
    // the file ends first.
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const noexcept;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// True when the open file lives on a network or user-space (FUSE) file
// system; a type that cannot be found counts as remote.
bool isOnNetworkFileSystem(int fd, FileSystemTypeProbe probe = nullptr) noexcept;
// The statfs magic numbers of remote and user-space file systems (NFS,
// SMB/CIFS, FUSE, AFS, Ceph, 9P, ...).
bool isNetworkFileSystemType(std::uint64_t type) noexcept;

// Creates every missing folder of an absolute path (mode 0700 for new
// folders); existing folders, also through symbolic links, are fine.
FileError createFolders(const std::string& path);

// Failures to inject into atomicReplace, for tests of the failure paths.
struct WriteFaults {
    bool failCreate = false;
    std::size_t failAfterBytes = SIZE_MAX;  // the write fails once this many bytes are written
    bool failSync = false;
    bool failRename = false;
};

// The temporary files of atomicReplace: "<path>.pending-<process>-<n>", a
// name of its own for every write, so that two writers of one path (two
// processes, or two threads) never fill, or rename, each other's file.
// `pendingPrefixFor` is what every such name starts with.
std::string pendingPathFor(const std::string& path);
std::string pendingPrefixFor(const std::string& path);

// Writes bytes to a pending file beside path, syncs it, and renames it over
// path. Readers see the old or the new complete file, never a part; of two
// writers at once the later rename holds, whole. On any failure the target
// is untouched and the pending file removed.
FileError atomicReplace(const std::string& path, std::span<const std::uint8_t> bytes, const WriteFaults* faults = nullptr);
FileError atomicReplace(const std::string& path, std::string_view text, const WriteFaults* faults = nullptr);

// What a replacement came to: the step that failed and the system's error
// number (errno) it failed with, 0 when the system gave none.
struct ReplaceResult {
    FileError error = FileError::None;
    int systemError = 0;
    bool ok() const noexcept { return error == FileError::None; }
};

// The same replacement for content written a piece at a time (an encoder
// that streams into a file): `write` fills the pending file through its
// open descriptor and returns false on failure, leaving errno set when a
// system call failed. Then the pending file is synced and renamed over
// path, as atomicReplace does; on any failure the target is untouched.
using PendingFileWriter = std::function<bool(int fd)>;
ReplaceResult atomicReplaceWith(const std::string& path, const PendingFileWriter& write, const WriteFaults* faults = nullptr);

}  // namespace vask::platform
