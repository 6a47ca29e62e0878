/*
 * Resolves per-user folders from the environment, with an empty string meaning no folder; joinPath
 * keeps an empty folder empty, so the absence carries through to joined paths.
 */
#include "platform/user_folders.h"

#include "platform/files.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vask::platform {

std::string userDataFolderFrom(const char* xdgDataHome, const char* home) {
    // A non-empty XDG_DATA_HOME decides alone: if unusable the result is empty, with no fallback
    // to HOME.
    if (xdgDataHome && *xdgDataHome) {
        const std::string value(xdgDataHome);
        return isUsableAbsolutePath(value) ? value : std::string();
    }
    if (!home || !*home) return {};
    const std::string base(home);
    if (!isUsableAbsolutePath(base)) return {};
    // E.g. HOME=/home/u gives /home/u/.local/share.
    return joinPath(base, ".local/share");
}

std::string userDataFolder() { return userDataFolderFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

std::string privateRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string value(runtime);
        if (isUsableAbsolutePath(value)) return value;
    }
    const std::string folder = "/tmp/vaskaudio-" + std::to_string(static_cast<unsigned long>(::getuid()));
    // An existing folder is accepted here and vetted below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // lstat does not follow a symlink, so a link in the folder's place fails the directory test.
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) return {};
    return folder;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return {};
    // A trailing slash is not doubled: /a/ and b give /a/b.
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace vask::platform
