#pragma once
// The table of render cases the ORBLEN engine's known-answer renders and
// the block-loop equivalence tests run: every module in each of its modes,
// the band split, the modulation clocks and lanes, latency mode and the
// event paths, on short generated inputs (sweeps, noise bursts, kicks).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orblen/engine/tests/render_script.h"

namespace vask::orblen::testing {

enum class Input { kSweep, kBursts, kKicks, kMusic };

using Settings = std::vector<std::pair<std::string, float>>;

struct Case {
    std::string name;
    Settings settings;
    Input input = Input::kSweep;
    bool key = false;  // a side-chain key (keyInput)
    bool latency = false;
    std::vector<ScriptEvent> events{};
    std::vector<int> blocks{128};
    // Play head: host sync at 120 BPM from bar 1 unless the case says else.
    std::function<HostTransport(int, int)> transport = playHead({}, 48000.0);
    std::vector<MidiEvent> midi{};
    double rate = 48000.0;
    int frames = 10000;
    Input keyInput = Input::kKicks;
};

// The cases pinned by fixtures in tests/data/golden/.
std::vector<Case> goldenCases();
// Settings the block loop is compared with the reference loop on besides:
// the defaults, each module alone, all twelve (one band and three bands),
// each in latency mode and immediate mode, and automation.
std::vector<Case> settingsCases();

// What a render leaves for the editor besides the audio.
struct Readout {
    std::vector<LaneStatus> lanes;  // 12 modules x 4 lanes
    ScopeFrame frame{};
    bool frameTaken = false;
};

// Renders a case (one engine serves every render); the reference loop when
// asked. Fills `readout` when given.
std::vector<Stereo> renderCase(const Case& c, bool referenceLoop = false, Readout* readout = nullptr);

std::string caseName(const ::testing::TestParamInfo<Case>& param);

}  // namespace vask::orblen::testing
