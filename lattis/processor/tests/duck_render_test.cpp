// LATTIS ducks the built-in demo signal (kick pattern over a sustained
// chord, 120 BPM): the lattis-pilot bundle rendered by tools/render in
// SYNC, KICK (side-chain kick) and LIVE, and the KICK Notes path of the
// process loop fed the kick pattern as notes. Each render is measured
// (gain in 10 ms windows) and drawn over two bars as a PNG of input, output
// and gain into <build>/lattis-duck-plots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/lab_scope.h"
#include "hosting/event_list.h"
#include "hosting/transport.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/process_loop.h"
#include "tools/plot/chart.h"
#include "tools/render/default_signal.h"
#include "tools/render/renderer.h"
#include "testsupport/test_paths.h"

// The plot draws text through Cairo and fontconfig, whose process-wide caches
// are never freed; the leak checker of sanitizer builds ignores them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libfreetype.so\nleak:libpixman-1.so\n";
}

namespace {

namespace fs = std::filesystem;
namespace m = vask::lattislab::model;
using vask::tools::Audio;

constexpr double kRate = 48000.0;
constexpr int kBars = 2;

fs::path buildDir() { return vask::testing::buildPath(); }
fs::path plotDir() {
    const fs::path dir = buildDir() / "lattis-duck-plots";
    fs::create_directories(dir);
    return dir;
}

vask::tools::DefaultSignal demoSignal() {
    vask::tools::DefaultSignalSettings settings;
    settings.bars = kBars;
    return vask::tools::makeDefaultSignal(settings);
}

// Gain in dB over 10 ms windows where the input is audible: the deepest
// duck and the highest level between ducks.
struct GainRange {
    double lowestDb = 0.0;
    double highestDb = -200.0;
};
GainRange gainRange(const Audio& in, const Audio& out) {
    GainRange r;
    const std::size_t window = 480;
    const std::size_t frames = std::min(in.frames(), out.frames());
    for (std::size_t start = 0; start + window <= frames; start += window) {
        double inSum = 0.0, outSum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            for (int c = 0; c < std::min(in.channelCount(), out.channelCount()); ++c) {
                inSum += static_cast<double>(in.channels[c][i]) * in.channels[c][i];
                outSum += static_cast<double>(out.channels[c][i]) * out.channels[c][i];
            }
        }
        if (inSum / window < 1e-6) continue;  // under -60 dBFS
        const double db = 10.0 * std::log10(std::max(outSum, 1e-30) / inSum);
        r.lowestDb = std::min(r.lowestDb, db);
        r.highestDb = std::max(r.highestDb, db);
    }
    return r;
}

void plot(const std::string& name, const std::string& title, const fs::path& input, const fs::path& output) {
    vask::tools::plot::PlotOptions o;
    o.output = (plotDir() / (name + ".png")).string();
    o.title = title;
    o.start = 0.0;
    o.end = kBars * 2.0;  // two bars at 120 BPM
    o.gridBpm = 120.0;
    o.gainRange = std::make_pair(-30.0, 3.0);
    using Kind = vask::tools::plot::PanelSpec::Kind;
    o.panels.push_back({Kind::Wave, {input.string()}, "input"});
    o.panels.push_back({Kind::Wave, {output.string()}, "output"});
    o.panels.push_back({Kind::Gain, {output.string(), input.string()}, "gain (dB)"});
    std::string error;
    EXPECT_TRUE(vask::tools::plot::drawPlot(o, error)) << error;
}

fs::path writeInput(const Audio& audio) {
    const fs::path path = plotDir() / "input.wav";
    std::string error;
    EXPECT_TRUE(vask::tools::writeAudio(path.string(), audio, vask::tools::SampleFormat::Float32, error)) << error;
    return path;
}

std::string paramId(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", vask::lattislab::HostParameters::ids[static_cast<std::size_t>(index)]);
    return text;
}

struct BundleCase {
    const char* name;
    const char* title;
    std::vector<std::pair<int, float>> plainSettings;
    bool sidechainKick;
    double deepestDb;  // the duck must reach at least this far down
};

TEST(LattisDucksTheDemoSignal, ThroughTheBundleInEachMode) {
    const fs::path bundle = buildDir() / "vst3" / "lattis-pilot.vst3";
    if (!fs::exists(bundle)) GTEST_SKIP() << "no bundle at " << bundle;
    const auto signal = demoSignal();
    const fs::path input = writeInput(signal.mix);

    const BundleCase cases[] = {
        {"sync", "LATTIS SYNC: quarter-note curve, smooth shape, 24 dB", {}, false, -12.0},
        // The demo kick rings for most of a beat above -36 dBFS, so the
        // envelope's threshold sits at -12 dBFS to release between kicks.
        {"kick-key", "LATTIS KICK: side-chain key from the kick, envelope (threshold -12 dBFS, recovery 100 ms)",
         {{m::kMode, 1}, {m::kThreshold, -12}}, true, -12.0},
        {"kick-key-curve", "LATTIS KICK: side-chain key from the kick, one-shot curve per kick",
         {{m::kMode, 1}, {m::kKickBehavior, 1}}, true, -12.0},
        // LIVE maps the key level straight to the gain (1 - level): the demo
        // kick, well under full scale, takes a few dB off.
        {"live", "LATTIS LIVE: gain = 1 - key level (peak detector)", {{m::kLiveDucking, 1}}, true, -4.0},
        {"live-rms", "LATTIS LIVE: gain = 1 - key level (RMS detector, 10 ms)",
         {{m::kLiveDucking, 1}, {m::kKeyDetector, 2}}, true, -4.0},
    };
    for (const auto& c : cases) {
        vask::tools::RenderOptions o;
        o.plugin = bundle.string();
        o.output = (plotDir() / (std::string(c.name) + ".wav")).string();
        o.bars = kBars;
        o.sidechainKick = c.sidechainKick;
        o.quiet = true;
        for (const auto& [index, plain] : c.plainSettings) {
            o.params.push_back({paramId(index), std::to_string(vask::lattislab::Parameters::normalized(index, plain)), true});
        }
        std::ostringstream out, err;
        ASSERT_EQ(vask::tools::runRender(o, out, err), 0) << c.name << ": " << err.str();
        Audio rendered;
        std::string error;
        ASSERT_TRUE(vask::tools::readAudio(o.output, rendered, error)) << error;
        const GainRange g = gainRange(signal.mix, rendered);
        EXPECT_LT(g.lowestDb, c.deepestDb) << c.name;  // ducks audibly
        EXPECT_GT(g.highestDb, -1.5) << c.name;   // and lets the chord back up
        plot(c.name, c.title, input, o.output);
    }
}

// The KICK Notes path: the process loop with the MIDI source in effect (the
// controller's MIDI-source exchange switches it on in a host), fed the kick
// pattern as notes and no key at all.
TEST(LattisDucksTheDemoSignal, FromKickNotes) {
    const auto signal = demoSignal();
    const fs::path input = writeInput(signal.mix);
    const auto hits = vask::tools::kickPattern({}, static_cast<std::int64_t>(signal.mix.frames()));

    auto scope = std::make_unique<vask::foundation::LabScope>();
    auto loop = std::make_unique<lattismodule::ProcessLoop>(*scope);
    loop->activate(kRate);
    loop->resetRunning();
    loop->setAppliedMidiSource(true, -1);
    auto values = vask::lattislab::Parameters::defaults();
    values[m::kMode] = vask::lattislab::Parameters::normalized(m::kMode, 1);
    values[m::kKickBehavior] = vask::lattislab::Parameters::normalized(m::kKickBehavior, 1);

    Audio rendered;
    rendered.sampleRate = kRate;
    rendered.resize(2, signal.mix.frames());
    vask::hosting::Transport transport(kRate, 120.0);
    vask::hosting::EventList events(256);
    const std::vector<float> silence(512, 0.0f);
    std::size_t nextHit = 0;
    for (std::size_t done = 0; done < signal.mix.frames(); done += 512) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, signal.mix.frames() - done));
        events.clear();
        for (; nextHit < hits.size() && hits[nextHit].sample < static_cast<std::int64_t>(done) + n; ++nextHit) {
            events.addNoteOn(static_cast<std::int32_t>(hits[nextHit].sample - static_cast<std::int64_t>(done)), 0, 36,
                             hits[nextHit].velocity);
        }
        Steinberg::Vst::ProcessContext context{};
        transport.fill(context);
        float* outs[2] = {rendered.channels[0].data() + done, rendered.channels[1].data() + done};
        Steinberg::Vst::AudioBusBuffers outBus{};
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outs;
        Steinberg::Vst::ProcessData data{};
        data.numSamples = n;
        data.numOutputs = 1;
        data.outputs = &outBus;
        data.inputEvents = &events;
        data.processContext = &context;
        const float* mains[2] = {signal.mix.channels[0].data() + done, signal.mix.channels[1].data() + done};
        const float* keys[2] = {silence.data(), silence.data()};
        loop->beginBlock(data, {2, true, false, true}, mains, keys);
        loop->renderSegment(0, n, values);
        loop->endBlock();
        transport.advance(n);
    }
    const fs::path output = plotDir() / "kick-notes.wav";
    std::string error;
    ASSERT_TRUE(vask::tools::writeAudio(output.string(), rendered, vask::tools::SampleFormat::Float32, error)) << error;
    const GainRange g = gainRange(signal.mix, rendered);
    EXPECT_LT(g.lowestDb, -12.0);
    EXPECT_GT(g.highestDb, -1.5);
    plot("kick-notes", "LATTIS KICK: KICK Notes (kick pattern as MIDI notes, no key), one-shot curve", input, output);
}

}  // namespace
