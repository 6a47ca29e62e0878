#include "tavro/controller/eq_presets/eq_preset_files.h"

#include "platform/named_lock.h"
#include "platform/user_folders.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"

namespace tavro::vst3 {

namespace {
char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) noexcept {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lowerAscii(tail[i]) != lowerAscii(suffix[i])) return false;
    return true;
}

EqPresetFileStatus statusOf(vask::platform::FileError error) noexcept {
    using vask::platform::FileError;
    switch (error) {
        case FileError::None: return EqPresetFileStatus::Ok;
        case FileError::InvalidPath: return EqPresetFileStatus::InvalidPath;
        case FileError::NotFound: return EqPresetFileStatus::NotFound;
        case FileError::TooSmall: return EqPresetFileStatus::Empty;
        case FileError::TooLarge: return EqPresetFileStatus::TooLarge;
        default: return EqPresetFileStatus::Unreadable;
    }
}
}  // namespace

bool isEqPresetPath(std::string_view path) noexcept {
    return path.size() >= 10 && vask::platform::isUsableAbsolutePath(path) &&
           endsWithIgnoringCase(path, kEqPresetExtension);
}

const char* describe(EqPresetFileStatus status) noexcept {
    switch (status) {
        case EqPresetFileStatus::Ok: return "done";
        case EqPresetFileStatus::InvalidPath: return "the path is no absolute \".tavro-eq\" file name";
        case EqPresetFileStatus::NotFound: return "the preset file does not exist";
        case EqPresetFileStatus::Unreadable: return "the preset file cannot be read";
        case EqPresetFileStatus::Empty: return "the preset file is empty";
        case EqPresetFileStatus::TooLarge: return "the preset file is larger than 65,536 bytes";
        case EqPresetFileStatus::InvalidContent: return "the preset text is empty or larger than 65,536 bytes";
        case EqPresetFileStatus::LockFailed: return "the preset lock cannot be made";
        case EqPresetFileStatus::LockTimedOut: return "another TAVRO is writing a preset";
        case EqPresetFileStatus::WriteFailed: return "the preset file cannot be written";
    }
    return "unknown preset file status";
}

EqPresetFileRead readEqPresetFileWithStatus(const std::string& path) {
    if (!isEqPresetPath(path)) return {};
    vask::platform::ReadResult read = vask::platform::readBounded(path, kMaxEqPresetBytes);
    if (!read.ok()) return {{}, statusOf(read.error)};
    if (read.bytes.empty()) return {{}, EqPresetFileStatus::Empty};
    return {std::string(read.bytes.begin(), read.bytes.end()), EqPresetFileStatus::Ok};
}

std::string readEqPresetFile(const std::string& path) { return readEqPresetFileWithStatus(path).bytes; }

EqPresetFileStatus writeEqPresetFileWithStatus(const std::string& path, std::string_view content,
                                               const EqPresetWriteOptions& options) {
    if (!isEqPresetPath(path)) return EqPresetFileStatus::InvalidPath;
    if (content.empty() || content.size() > kMaxEqPresetBytes) return EqPresetFileStatus::InvalidContent;
    const vask::platform::NamedLock lock =
        vask::platform::NamedLock::acquire(kEqPresetLockName, options.lockTimeout, options.lockFolder);
    if (!lock.held())
        return lock.error() == vask::platform::LockError::TimedOut ? EqPresetFileStatus::LockTimedOut
                                                                   : EqPresetFileStatus::LockFailed;
    const vask::platform::FileError error = vask::platform::atomicReplace(path, content, options.faults);
    if (error == vask::platform::FileError::InvalidPath) return EqPresetFileStatus::InvalidPath;
    return error == vask::platform::FileError::None ? EqPresetFileStatus::Ok : EqPresetFileStatus::WriteFailed;
}

bool writeEqPresetFile(const std::string& path, std::string_view content) {
    return writeEqPresetFileWithStatus(path, content) == EqPresetFileStatus::Ok;
}

std::string eqPresetFolder() { return eqPresetFolderIn(vask::platform::userDataFolder()); }

std::string eqPresetFolderIn(const std::string& dataFolder) {
    return vask::platform::joinPath(dataFolder, "Vaskaudio/TAVRO/EQ Presets");
}

}  // namespace tavro::vst3
