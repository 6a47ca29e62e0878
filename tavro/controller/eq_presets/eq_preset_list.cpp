#include "tavro/controller/eq_presets/eq_preset_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tavro/controller/eq_presets/eq_preset_files.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"

namespace tavro::vst3 {

std::vector<EqPresetListing> listEqPresets(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<EqPresetListing> out;
    try {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string path = it->path().string();
            if (!isEqPresetPath(path)) continue;
            const std::string text = readEqPresetFile(path);  // regular files of 1..65,536 bytes only
            if (text.empty()) continue;
            EqPresetHeader header = parseEqPresetHeader(text);
            if (!header.ok) continue;
            std::string name = it->path().filename().string();
            name.resize(name.size() - kEqPresetExtension.size());
            out.push_back({path, std::move(name), std::move(header.tags)});
        }
    } catch (...) {
        return {};
    }
    std::sort(out.begin(), out.end(), [](const EqPresetListing& a, const EqPresetListing& b) { return a.name < b.name; });
    return out;
}

}  // namespace tavro::vst3
