#pragma once
// ".tavro-eq" preset files on disk: the name rule, the bounded read, the
// atomic write, and the per-user preset folder
// (<data folder>/Vaskaudio/TAVRO/EQ Presets, the data folder being
// $XDG_DATA_HOME, else $HOME/.local/share).
//
// Writers of all TAVRO instances of the user are serialised by the named
// lock "Local\Vaskaudio.TAVRO.EqPresets.v1"; each write replaces the file
// atomically (a pending file beside it, fsync, rename), so a reader (who takes no
// lock) sees the old or the complete new file, and a failed write leaves
// the target as it was and no temporary file behind. No state, any thread.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tavro::vst3 {

inline constexpr const char* kEqPresetLockName = "Local\\Vaskaudio.TAVRO.EqPresets.v1";
inline constexpr std::chrono::milliseconds kEqPresetLockTimeout{1500};
inline constexpr std::string_view kEqPresetExtension = ".tavro-eq";

// An absolute path of at least 10 bytes, no NUL, shorter than 4096 bytes,
// ending in ".tavro-eq" in any letter case.
bool isEqPresetPath(std::string_view path) noexcept;

enum class EqPresetFileStatus {
    Ok,
    InvalidPath,     // the name rule above
    NotFound,
    Unreadable,      // no permission, not a regular file, I/O error
    Empty,           // 0 bytes
    TooLarge,        // more than 65,536 bytes
    InvalidContent,  // a write of 0 or more than 65,536 bytes
    LockFailed,      // the writers' lock could not be made
    LockTimedOut,    // another writer held it longer than the timeout
    WriteFailed,     // the atomic replacement failed
};

const char* describe(EqPresetFileStatus status) noexcept;

struct EqPresetFileRead {
    std::string bytes;  // empty unless status is Ok
    EqPresetFileStatus status = EqPresetFileStatus::InvalidPath;
    bool ok() const noexcept { return status == EqPresetFileStatus::Ok; }
};

EqPresetFileRead readEqPresetFileWithStatus(const std::string& path);
// The file's bytes; empty on any failure.
std::string readEqPresetFile(const std::string& path);

// Options of a write, for tests: the lock folder (empty: the private
// runtime folder), the lock timeout and injected write failures.
struct EqPresetWriteOptions {
    std::string lockFolder;
    std::chrono::milliseconds lockTimeout = kEqPresetLockTimeout;
    const vask::platform::WriteFaults* faults = nullptr;
};

EqPresetFileStatus writeEqPresetFileWithStatus(const std::string& path, std::string_view content,
                                               const EqPresetWriteOptions& options = {});
bool writeEqPresetFile(const std::string& path, std::string_view content);

// The user's preset folder; empty when there is no usable data folder.
std::string eqPresetFolder();
// The same under an explicit data folder (tests); empty when it is empty.
std::string eqPresetFolderIn(const std::string& dataFolder);

}  // namespace tavro::vst3
