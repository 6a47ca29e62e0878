#pragma once
// The preset library's listing: the ".tavro-eq" files directly in one folder
// whose header and tags read, with their tags, in name order. A file the
// reader refuses (name rule, size, header, tags) is left out; its values are
// checked only when it is loaded.
#include <string>
#include <vector>

namespace tavro::vst3 {

struct EqPresetListing {
    std::string path;  // absolute
    std::string name;  // the file name without ".tavro-eq"
    std::u16string tags;
};

// Empty when the folder is missing or unreadable.
std::vector<EqPresetListing> listEqPresets(const std::string& folder);

}  // namespace tavro::vst3
