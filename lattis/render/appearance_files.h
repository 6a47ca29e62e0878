#pragma once
// The per-user appearance files of LATTIS in <data folder>/Vaskaudio/LATTIS/
// (the data folder is $XDG_DATA_HOME, else $HOME/.local/share):
//   appearance-recipe-v3.txt   written by store (any recipe version inside)
//   appearance-recipe-v2.txt   read only, as a fall-back
//   appearance-recipe-v1.txt   read only, as a fall-back
//   appearance-v1.txt          read last; palette or recipe text
// Every editor instance reads them when its window opens; writers of all
// instances of the user are serialised by the named lock
// "Local\Vaskaudio.LATTIS.Appearance.v1", and each store replaces the file
// atomically, so readers (who take no lock) see the old or the new file.
// UI thread only.
#include <chrono>
#include <string>
#include <string_view>

#include "lattis/render/recipe.h"
#include "platform/named_lock.h"

namespace vask::appearance::files {

inline constexpr const char* lockName = "Local\\Vaskaudio.LATTIS.Appearance.v1";
inline constexpr std::chrono::milliseconds lockTimeout{1500};

// The full path of one file: the palette file "appearance-v1.txt" when
// `paletteFile`, else "appearance-recipe-v<1|2|3>.txt" (any version other
// than 1 and 2 names v3). Empty when there is no usable data folder.
std::string settingsPath(bool paletteFile, int version);
// The same under an explicit data folder (tests).
std::string settingsPathIn(const std::string& dataFolder, bool paletteFile, int version);

enum class LoadStatus {
    Loaded,
    NoPath,      // no data folder
    NotFound,    // no such file
    Unreadable,  // not a regular file, no permission, read error
    TooLarge,    // more than 4096 bytes
    Malformed,   // read, but the text is refused (see `text`)
};

struct LoadResult {
    LoadStatus status = LoadStatus::NoPath;
    TextStatus text = TextStatus::Ok;  // why a Malformed file was refused
    bool ok() const noexcept { return status == LoadStatus::Loaded; }
};

const char* describe(LoadStatus status) noexcept;

// Reads one file of at most 4096 bytes and decodes it as recipe text (or
// bare palette text). `out` is written only when it was loaded.
LoadResult loadFile(const std::string& path, recipe::Data& out);
bool loadFrom(const std::string& path, recipe::Data& out);
// Tries v3, v2, v1 and the palette file in that order; the first that
// decodes wins. A damaged file is skipped like a missing one; nothing is
// written or repaired.
bool load(recipe::Data& out);
bool loadIn(const std::string& dataFolder, recipe::Data& out);

// Atomic replacement of one file ("<target>.pending", sync, rename); on
// failure the target is unchanged and no pending file is left.
bool save(const std::string& target, std::string_view bytes);

enum class StoreStatus {
    Stored,
    NoFolder,       // no usable data folder
    InvalidRecipe,  // nothing to write
    LockFailed,     // the named lock could not be made
    LockTimedOut,   // another writer held it longer than the timeout
    FolderFailed,   // the folders could not be created
    WriteFailed,    // the atomic replacement failed
};

const char* describe(StoreStatus status) noexcept;

// The named-lock guard of a store: released when it goes.
class WriteLock {
public:
    WriteLock(std::chrono::milliseconds timeout, const std::string& lockFolder);
    bool held() const noexcept { return lock_.held(); }
    platform::LockError error() const noexcept { return lock_.error(); }

private:
    platform::NamedLock lock_;
};

// Encodes the recipe and saves it as "appearance-recipe-v3.txt" under the
// write lock (whatever version its text carries).
bool store(const recipe::Data& data);
StoreStatus storeWithStatus(const recipe::Data& data);
// The same with an explicit data folder, lock folder and lock timeout (tests).
StoreStatus storeIn(const std::string& dataFolder, const recipe::Data& data, std::chrono::milliseconds timeout,
                    const std::string& lockFolder = {});

}  // namespace vask::appearance::files
