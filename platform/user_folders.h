#pragma once
// Per-user folders, the stand-in for LOCALAPPDATA: $XDG_DATA_HOME, else
// $HOME/.local/share. An empty result means "no folder" (callers then save
// nothing).
#include <string>

namespace vask::platform {

// The per-user data folder from the environment.
std::string userDataFolder();

// The rule itself, for tests: xdgDataHome and home may be null (unset).
// An empty XDG_DATA_HOME counts as unset; a relative one, or no usable HOME
// when it is unset, gives no folder.
std::string userDataFolderFrom(const char* xdgDataHome, const char* home);

// A private folder for lock files: $XDG_RUNTIME_DIR when it is an absolute
// path, else /tmp/vaskaudio-<uid> (created 0700, refused unless it is a
// real folder owned by this user and closed to others). Empty on failure.
std::string privateRuntimeFolder();

// Joins folder and name with one '/'; empty when folder is empty.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace vask::platform
