#pragma once
// The EQ preset library: the ".tavro-eq" files of one folder listed by
// name with their tags, a search over names and tags, tags saved back into
// a file, and the modal dialog that lets the user choose a preset to load.
// The file format, its reader and writer belong to the controller
// (tavro/controller/eq_presets); this is the editor's side. A file the
// reader refuses (size, header, tags, a link or no regular file) is not
// listed; its values are checked only when it is loaded.
// UI thread only (the scan reads the files synchronously).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace tavro::ui {

inline constexpr std::size_t kMaxPresetCandidates = 512;
inline constexpr std::size_t kMaxPresetFileBytes = 65536;
inline constexpr std::size_t kMaxPresetPathUnits = 32000;
inline constexpr int kMaxPresetTextUnits = 160;  // search and tags edits

struct PresetLibraryEntry {
    std::string path;     // full path (UTF-8)
    std::u16string name;  // the file name without ".tavro-eq"
    std::u16string tags;  // from the file's header; empty when none
};

// The presets directly in `folder` (UTF-8): regular files named
// "*.tavro-eq" in any letter case, at most 65,536 bytes, with a valid
// header; at most 512 candidates are looked at. Sorted by name ignoring
// case. Empty for an empty folder path, one above 32,000 units or with a NUL.
std::vector<PresetLibraryEntry> scanPresetFolder(const std::string& folder);

// Every space- or tab-separated token of `search` occurs in the entry's
// name or in its tags, ignoring case; a search without tokens matches all.
bool presetMatches(const PresetLibraryEntry& entry, std::u16string_view search);

// Rewrites the file's tags line (none for empty tags) and replaces the
// file atomically. False for a path that is not a preset file's, a link or
// no regular file, tags the format refuses, or a failed read or write.
bool savePresetTags(const std::string& path, std::u16string_view tags);

// Runs the library dialog over the presets of `folder` (UTF-16), modal to
// `owner`. No value when the dialog could not be shown; otherwise the path
// of the chosen preset, empty when the user cancelled.
std::optional<std::u16string> showPresetLibrary(vask::platform::Window* owner, std::u16string_view folder);

namespace preset_library {

// Control ids of the dialog.
inline constexpr int kSearchEdit = 201;
inline constexpr int kPresetList = 202;
inline constexpr int kTagsEdit = 203;
inline constexpr int kSaveTagsButton = 204;
inline constexpr int kStatusText = 205;
inline constexpr int kSearchLabel = 206;
inline constexpr int kTagsLabel = 207;
inline constexpr int kLoadButton = 1;    // IDOK
inline constexpr int kCancelButton = 2;  // IDCANCEL

inline constexpr const char* kTitle = "TAVRO EQ preset library";
inline constexpr const char* kSearchLabelText = "Search names and tags";
inline constexpr const char* kTagsLabelText = "Tags (comma separated)";
inline constexpr const char* kNoMatchText = "No matching EQ presets";
inline constexpr const char* kTagsSavedText = "Tags saved";
inline constexpr const char* kTagsFailedText = "Could not save tags";

}  // namespace preset_library

}  // namespace tavro::ui
