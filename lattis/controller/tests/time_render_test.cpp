// A captured beat of the demo signal (kick pattern over a chord, 120 BPM)
// replays re-arranged by a slice map, starting exactly on the host's beat:
// the editor installs the plan through the controller, the host plays on
// its transport and a trigger is sent mid-beat. The test checks the landing
// sample and every replayed sample, and writes the input and output as WAV
// and two PNGs (two bars, and 100 ms around the landing) into
// <build>/lattis-time-plots/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lattis/controller/tests/time_instance.h"
#include "tools/audio/wav_file.h"
#include "tools/plot/chart.h"
#include "tools/render/default_signal.h"
#include "tools/render/render_options.h"
#include "tools/render/renderer.h"
#include "testsupport/test_paths.h"

// Cairo and fontconfig keep process-wide caches the leak checker of
// sanitizer builds would report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libfreetype.so\nleak:libpixman-1.so\n";
}

namespace {

namespace fs = std::filesystem;
namespace fc = lattis_fixed_control;
namespace ft = lattis_fixed_trigger;

fs::path buildDir() { return vask::testing::buildPath(); }
fs::path plotDir() {
    const fs::path d = buildDir() / "lattis-time-plots";
    fs::create_directories(d);
    return d;
}

// One beat (24000 frames) cut into four sixteenths played last to first,
// the last of them backwards; each cut ramps in over 32 frames.
lattis_new_time::Plan sixteenthsReversed() {
    lattis_new_time::Plan p;
    p.mapped = 1;
    p.enabled = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.beats = 1.0;
    p.sampleRate = 48000;
    p.tempo = 120;
    p.map.count = 4;
    p.map.slices[0] = {6000, 18000, 0, 1};
    p.map.slices[1] = {6000, 12000, 32, 1};
    p.map.slices[2] = {6000, 6000, 32, 1};
    p.map.slices[3] = {6000, 5999, 32, -1};
    return p;
}
// Capture frame played at replay position p, and whether p is in a ramp.
std::int64_t sourceOf(std::int64_t p) {
    const std::int64_t slice = p / 6000, q = p % 6000;
    switch (slice) {
        case 0: return 18000 + q;
        case 1: return 12000 + q;
        case 2: return 6000 + q;
        default: return 5999 - q;
    }
}
bool inRamp(std::int64_t p) { return p >= 6000 && p % 6000 < 32; }

vask::tools::Audio audioOf(const std::vector<float>& left, const std::vector<float>& right) {
    vask::tools::Audio a;
    a.sampleRate = 48000.0;
    a.channels = {left, right};
    return a;
}

TEST(TimeRender, ACapturedBeatReplaysReArrangedExactlyOnTheBeat) {
    vask::tools::DefaultSignalSettings settings;
    settings.bars = 4;
    const auto signal = vask::tools::makeDefaultSignal(settings);
    const auto& mix = signal.mix;
    const auto frames = static_cast<std::int64_t>(mix.frames());

    lattis_test::TimeInstance t;
    t.input = [&mix](std::int64_t s, int ch) {
        return s < static_cast<std::int64_t>(mix.frames()) ? mix.channels[static_cast<std::size_t>(ch)][static_cast<std::size_t>(s)]
                                                           : 0.0f;
    };
    const auto state = t.readTime();
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(state, sixteenthsReversed()));
    ASSERT_EQ(t.editor().observePrivateFixedTime().status, fc::kInstalled);
    t.start();

    // The trigger goes out 4.17 beats in (a sixth into beat 5): the replay
    // of beat 4 starts on beat 5, sample 120000 (2.5 s).
    const std::int64_t triggerAt = 100000;
    t.run(triggerAt);
    ASSERT_EQ(t.submitTrigger().status, ft::kAccepted);
    t.run(frames - triggerAt);
    const auto played = t.readTrigger();
    ASSERT_EQ(played.status, ft::kReplaying);
    const std::int64_t landing = played.landedSample;
    EXPECT_EQ(landing, 120000);
    EXPECT_EQ(landing % 24000, 0);  // on a beat of the host's 120 BPM grid

    // Up to the landing the output is the input; from it on, the beat
    // captured before it, re-arranged; after one beat the input again.
    const auto in = [&](std::int64_t s) { return mix.channels[0][static_cast<std::size_t>(s)]; };
    for (std::int64_t s = 0; s < landing; ++s) ASSERT_EQ(t.outAt(s), in(s)) << "sample " << s;
    const std::int64_t captured = landing - 24000;
    for (std::int64_t p = 0; p < 24000; ++p) {
        if (inRamp(p)) continue;
        ASSERT_EQ(t.outAt(landing + p), in(captured + sourceOf(p))) << "replay position " << p;
    }
    for (std::int64_t s = landing + 24000; s < landing + 48000; ++s) ASSERT_EQ(t.outAt(s), in(s));
    EXPECT_EQ(t.allocations, 0u);

    // WAV and PNG.
    const fs::path dir = plotDir();
    std::string error;
    ASSERT_TRUE(vask::tools::writeAudio((dir / "input.wav").string(), mix, vask::tools::SampleFormat::Float32, error))
        << error;
    ASSERT_TRUE(vask::tools::writeAudio((dir / "replay.wav").string(), audioOf(t.out, t.outRight),
                                        vask::tools::SampleFormat::Float32, error))
        << error;
    // Output minus input: silent exactly up to the landing.
    std::vector<float> diffLeft(t.out.size()), diffRight(t.out.size());
    for (std::size_t s = 0; s < t.out.size() && s < mix.frames(); ++s) {
        diffLeft[s] = t.out[s] - mix.channels[0][s];
        diffRight[s] = t.outRight[s] - mix.channels[1][s];
    }
    ASSERT_TRUE(vask::tools::writeAudio((dir / "difference.wav").string(), audioOf(diffLeft, diffRight),
                                        vask::tools::SampleFormat::Float32, error))
        << error;
    using Kind = vask::tools::plot::PanelSpec::Kind;
    vask::tools::plot::PlotOptions o;
    o.output = (dir / "replay.png").string();
    o.title = "LATTIS Time at 120 BPM: the beat 2.0-2.5 s, captured, replays from the beat at 2.5 s as its four sixteenths "
              "last to first (the last one backwards)";
    o.start = 1.0;
    o.end = 4.0;
    o.gridBpm = 120.0;
    o.panels.push_back({Kind::Wave, {(dir / "input.wav").string()}, "input"});
    o.panels.push_back({Kind::Wave, {(dir / "replay.wav").string()}, "output"});
    o.panels.push_back({Kind::Wave, {(dir / "difference.wav").string()}, "output - input"});
    ASSERT_TRUE(vask::tools::plot::drawPlot(o, error)) << error;
    o.output = (dir / "replay-landing.png").string();
    o.title = "LATTIS Time: 100 ms around the landing; output - input is zero up to the beat line at 2.5 s";
    o.start = 2.45;
    o.end = 2.55;
    ASSERT_TRUE(vask::tools::plot::drawPlot(o, error)) << error;
    EXPECT_TRUE(fs::exists(dir / "replay.png"));
}

// The same through the lattis-pilot bundle and tools/render, the way a
// user gets there: the editor stages the slice map as an arrangement, the
// host saves the project (the component state carries the arrangement),
// and on playback the host's "Time Trigger" automation starts the replay.
TEST(TimeRender, TheBundleReplaysAStagedArrangementOnTheHostTrigger) {
    const fs::path bundle = buildDir() / "vst3" / "lattis-pilot.vst3";
    if (!fs::exists(bundle)) GTEST_SKIP() << "no bundle at " << bundle;
    const fs::path dir = plotDir();

    // The project state an editor and a host would have saved.
    std::vector<std::uint8_t> state;
    {
        lattis_test::TimeInstance t;
        ASSERT_TRUE(t.editor().stagePrivateArrangement(t.readTime(), sixteenthsReversed(), true));
        ASSERT_EQ(t.editor().observePrivateFixedTime().status, fc::kAccepted);
        auto saved = t.instance().componentState();
        ASSERT_TRUE(saved);
        state = *saved;
    }
    const fs::path stateFile = dir / "arrangement.state";
    std::ofstream(stateFile, std::ios::binary).write(reinterpret_cast<const char*>(state.data()),
                                                      static_cast<std::streamsize>(state.size()));

    vask::tools::DefaultSignalSettings settings;
    settings.bars = 4;
    const auto signal = vask::tools::makeDefaultSignal(settings);
    std::string error;
    ASSERT_TRUE(vask::tools::writeAudio((dir / "input.wav").string(), signal.mix, vask::tools::SampleFormat::Float32,
                                        error))
        << error;

    // render --plugin lattis-pilot.vst3 --input input.wav --output ... --state arrangement.state
    //        --tempo 120 --param Depth=0 --automate-norm "Time Trigger=0smp:0,100000smp:1,100200smp:0"
    const fs::path output = dir / "bundle-replay.wav";
    const std::string args[] = {"render",
                                "--plugin", bundle.string(),
                                "--input", (dir / "input.wav").string(),
                                "--output", output.string(),
                                "--state", stateFile.string(),
                                "--tempo", "120",
                                "--param", "Depth=0",
                                "--automate-norm", "Time Trigger=0smp:0,100000smp:1,100200smp:0",
                                "--quiet"};
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    vask::tools::RenderOptions options;
    bool help = false;
    ASSERT_TRUE(vask::tools::parseRenderOptions(static_cast<int>(argv.size()), argv.data(), options, error, help))
        << error;
    std::ostringstream out, err;
    ASSERT_EQ(vask::tools::runRender(options, out, err), 0) << err.str();

    vask::tools::Audio rendered;
    ASSERT_TRUE(vask::tools::readAudio(output.string(), rendered, error)) << error;
    const auto& in = signal.mix.channels[0];
    const auto& o = rendered.channels[0];
    ASSERT_GE(o.size(), 168000u);
    // The rising edge at sample 100000 lands the replay on the next beat.
    const std::int64_t landing = 120000;
    for (std::int64_t s = 0; s < landing; ++s) ASSERT_EQ(o[static_cast<std::size_t>(s)], in[static_cast<std::size_t>(s)]) << s;
    for (std::int64_t p = 0; p < 24000; ++p) {
        if (inRamp(p)) continue;
        ASSERT_EQ(o[static_cast<std::size_t>(landing + p)], in[static_cast<std::size_t>(landing - 24000 + sourceOf(p))])
            << "replay position " << p;
    }
    for (std::int64_t s = landing + 24000; s < landing + 48000; ++s)
        ASSERT_EQ(o[static_cast<std::size_t>(s)], in[static_cast<std::size_t>(s)]) << s;

    using Kind = vask::tools::plot::PanelSpec::Kind;
    vask::tools::plot::PlotOptions plot;
    plot.output = (dir / "bundle-replay.png").string();
    plot.title = "lattis-pilot through tools/render: a staged arrangement replays from the beat at 2.5 s after "
                 "\"Time Trigger\" rose at 2.083 s";
    plot.start = 1.0;
    plot.end = 4.0;
    plot.gridBpm = 120.0;
    plot.panels.push_back({Kind::Wave, {(dir / "input.wav").string()}, "input"});
    plot.panels.push_back({Kind::Wave, {output.string()}, "output"});
    ASSERT_TRUE(vask::tools::plot::drawPlot(plot, error)) << error;
}

}  // namespace
