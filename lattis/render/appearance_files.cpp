#include "lattis/render/appearance_files.h"

#include <array>

#include "platform/files.h"
#include "platform/user_folders.h"

namespace vask::appearance::files {

namespace {

std::string folderIn(const std::string& dataFolder) {
    if (dataFolder.empty() || dataFolder.front() != '/') return {};
    return platform::joinPath(platform::joinPath(dataFolder, "Vaskaudio"), "LATTIS");
}

}  // namespace

std::string settingsPathIn(const std::string& dataFolder, bool paletteFile, int version) {
    const std::string folder = folderIn(dataFolder);
    if (folder.empty()) return {};
    const char* name = paletteFile    ? "appearance-v1.txt"
                       : version == 1 ? "appearance-recipe-v1.txt"
                       : version == 2 ? "appearance-recipe-v2.txt"
                                      : "appearance-recipe-v3.txt";
    std::string path = platform::joinPath(folder, name);
    return platform::isUsableAbsolutePath(path) ? path : std::string{};
}

std::string settingsPath(bool paletteFile, int version) {
    return settingsPathIn(platform::userDataFolder(), paletteFile, version);
}

const char* describe(LoadStatus status) noexcept {
    switch (status) {
        case LoadStatus::Loaded: return "loaded";
        case LoadStatus::NoPath: return "no data folder";
        case LoadStatus::NotFound: return "not found";
        case LoadStatus::Unreadable: return "cannot be read";
        case LoadStatus::TooLarge: return "larger than 4096 bytes";
        case LoadStatus::Malformed: return "malformed";
    }
    return "unknown";
}

LoadResult loadFile(const std::string& path, recipe::Data& out) {
    LoadResult result;
    if (path.empty()) return result;
    const platform::ReadResult read = platform::readBounded(path, maxTextBytes);
    switch (read.error) {
        case platform::FileError::None: break;
        case platform::FileError::InvalidPath: result.status = LoadStatus::NoPath; return result;
        case platform::FileError::NotFound: result.status = LoadStatus::NotFound; return result;
        case platform::FileError::TooLarge: result.status = LoadStatus::TooLarge; return result;
        default: result.status = LoadStatus::Unreadable; return result;
    }
    const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
    result.text = recipe::decodeRecipe(text, out);
    result.status = result.text == TextStatus::Ok ? LoadStatus::Loaded : LoadStatus::Malformed;
    return result;
}

bool loadFrom(const std::string& path, recipe::Data& out) { return loadFile(path, out).ok(); }

bool loadIn(const std::string& dataFolder, recipe::Data& out) {
    const std::array<std::string, 4> paths = {settingsPathIn(dataFolder, false, 3), settingsPathIn(dataFolder, false, 2),
                                              settingsPathIn(dataFolder, false, 1), settingsPathIn(dataFolder, true, 1)};
    for (const std::string& path : paths)
        if (loadFrom(path, out)) return true;
    return false;
}

bool load(recipe::Data& out) { return loadIn(platform::userDataFolder(), out); }

bool save(const std::string& target, std::string_view bytes) {
    return platform::atomicReplace(target, bytes) == platform::FileError::None;
}

const char* describe(StoreStatus status) noexcept {
    switch (status) {
        case StoreStatus::Stored: return "stored";
        case StoreStatus::NoFolder: return "no data folder";
        case StoreStatus::InvalidRecipe: return "invalid recipe";
        case StoreStatus::LockFailed: return "the appearance lock cannot be made";
        case StoreStatus::LockTimedOut: return "another editor is writing the appearance";
        case StoreStatus::FolderFailed: return "the appearance folder cannot be created";
        case StoreStatus::WriteFailed: return "the appearance file cannot be written";
    }
    return "unknown";
}

WriteLock::WriteLock(std::chrono::milliseconds timeout, const std::string& lockFolder)
    : lock_(platform::NamedLock::acquire(lockName, timeout, lockFolder)) {}

StoreStatus storeIn(const std::string& dataFolder, const recipe::Data& data, std::chrono::milliseconds timeout,
                    const std::string& lockFolder) {
    const std::string path = settingsPathIn(dataFolder, false, 3);
    if (path.empty()) return StoreStatus::NoFolder;
    const std::string text = recipe::encode(data);
    if (text.empty()) return StoreStatus::InvalidRecipe;
    const WriteLock lock(timeout, lockFolder);
    if (!lock.held())
        return lock.error() == platform::LockError::TimedOut ? StoreStatus::LockTimedOut : StoreStatus::LockFailed;
    if (platform::createFolders(folderIn(dataFolder)) != platform::FileError::None) return StoreStatus::FolderFailed;
    return save(path, text) ? StoreStatus::Stored : StoreStatus::WriteFailed;
}

StoreStatus storeWithStatus(const recipe::Data& data) {
    return storeIn(platform::userDataFolder(), data, lockTimeout);
}

bool store(const recipe::Data& data) { return storeWithStatus(data) == StoreStatus::Stored; }

}  // namespace vask::appearance::files
