#pragma once
// The heavy case both benchmarks run: all twelve modules on, each split into
// three bands with every band sounding and modulated, the time/pitch bands
// pitching and formant shifting, envelope followers on.
#include <string>
#include <utility>
#include <vector>

#include "orblen/engine/module_table.h"

namespace vask::orblen::bench {

inline std::vector<std::pair<std::string, float>> allModulesThreeBands() {
    std::vector<std::pair<std::string, float>> s;
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
        s.emplace_back(id + "_on", 1.0f);
        s.emplace_back(id + "_multiband", 1.0f);
        for (const char* band : {"low_", "mid_", "high_"}) {
            s.emplace_back(id + "_" + band + "depth", 50.0f);
            s.emplace_back(id + "_" + band + "env_source", 1.0f);
            s.emplace_back(id + "_" + band + "env_amount", 30.0f);
        }
    }
    s.emplace_back("time_low_c", 3.0f);
    s.emplace_back("time_low_d", 4.0f);
    s.emplace_back("time_mid_c", -2.0f);
    s.emplace_back("time_mid_d", -3.0f);
    s.emplace_back("time_high_c", 5.0f);
    s.emplace_back("time_high_d", 2.0f);
    s.emplace_back("mod_low_mode", 0.0f);
    s.emplace_back("mod_mid_mode", 1.0f);
    s.emplace_back("mod_high_mode", 2.0f);
    s.emplace_back("delay_mid_mode", 3.0f);
    return s;
}

}  // namespace vask::orblen::bench
