// The lattis-pilot bundle rendered by tools/render from a saved component
// state: kick-via-notes.state (KICK with the one-shot curve and the KICK MIDI
// source on) makes the kick pattern's note-ons duck the demo signal; without
// the state the same notes and parameters leave it untouched, because the
// MIDI source is off. A state the plug-in refuses stops the render.
//
// The same from a shell (what the demo can show), from the repository root:
//   render --plugin build/vst3/lattis-pilot.vst3 --midi-kicks
//          --state lattis/state/tests/data/kick-via-notes.state --output out.wav
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/test_paths.h"
#include "tools/audio/wav_file.h"
#include "tools/render/renderer.h"

namespace {

namespace fs = std::filesystem;

fs::path buildDir() { return vask::testing::buildPath(); }

// The lowest gain (dB) over 10 ms windows where the input is audible.
double deepestDuckDb(const vask::tools::Audio& in, const vask::tools::Audio& out) {
    double lowest = 0.0;
    const std::size_t window = 480;
    const std::size_t frames = std::min(in.frames(), out.frames());
    for (std::size_t start = 0; start + window <= frames; start += window) {
        double inSum = 0.0, outSum = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            for (int c = 0; c < 2; ++c) {
                inSum += static_cast<double>(in.channels[c][i]) * in.channels[c][i];
                outSum += static_cast<double>(out.channels[c][i]) * out.channels[c][i];
            }
        if (inSum / window < 1e-6) continue;
        lowest = std::min(lowest, 10.0 * std::log10(std::max(outSum, 1e-30) / inSum));
    }
    return lowest;
}

struct Rendered {
    int exit = -1;
    vask::tools::Audio out;
    std::string errors;
};

Rendered render(const std::string& state, bool kickParams) {
    const fs::path dir = buildDir() / "lattis-state-render";
    fs::create_directories(dir);
    vask::tools::RenderOptions o;
    o.plugin = (buildDir() / "vst3" / "lattis-pilot.vst3").string();
    o.output = (dir / (state.empty() ? "without-state.wav" : "with-state.wav")).string();
    o.stateFile = state;
    o.midiKicks = true;
    o.quiet = true;
    if (kickParams) {
        o.params.push_back({"Trigger", "1", false});
        o.params.push_back({"Kick Behavior", "1", false});
    }
    std::ostringstream out, err;
    Rendered r;
    r.exit = vask::tools::runRender(o, out, err);
    r.errors = err.str();
    std::string error;
    if (r.exit == 0) {
        EXPECT_TRUE(vask::tools::readAudio(o.output, r.out, error)) << error;
    }
    return r;
}

}  // namespace

TEST(StateRender, KickNotesDuckFromASavedState) {
    if (!fs::exists(buildDir() / "vst3" / "lattis-pilot.vst3")) GTEST_SKIP() << "no lattis-pilot bundle";
    const std::string state = vask::testing::sourcePath("lattis/state/tests/data").string() + "/kick-via-notes.state";

    vask::tools::RenderOptions input;
    input.writeDefault = (buildDir() / "lattis-state-render" / "input.wav").string();
    input.quiet = true;
    fs::create_directories(buildDir() / "lattis-state-render");
    std::ostringstream out, err;
    ASSERT_EQ(vask::tools::runRender(input, out, err), 0) << err.str();
    vask::tools::Audio dry;
    std::string error;
    ASSERT_TRUE(vask::tools::readAudio(input.writeDefault, dry, error)) << error;

    const Rendered with = render(state, false);
    ASSERT_EQ(with.exit, 0) << with.errors;
    EXPECT_LT(deepestDuckDb(dry, with.out), -12.0);

    const Rendered without = render("", true);
    ASSERT_EQ(without.exit, 0) << without.errors;
    EXPECT_GT(deepestDuckDb(dry, without.out), -0.1);

    // A damaged state is refused and nothing is rendered.
    const fs::path damaged = buildDir() / "lattis-state-render" / "damaged.state";
    {
        std::ifstream in(state, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes[40] = static_cast<char>(bytes[40] ^ 1);
        std::ofstream(damaged, std::ios::binary) << bytes;
    }
    EXPECT_EQ(render(damaged.string(), false).exit, 2);
    EXPECT_EQ(render((buildDir() / "lattis-state-render" / "missing.state").string(), false).exit, 1);
}
