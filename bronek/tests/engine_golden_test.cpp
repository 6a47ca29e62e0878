// Known-answer renders of BRONEK's processor engine: one table with every
// MASS voicing, every LIFT mode (main and contrast), mono, and the event
// paths (automation inside a block, mode crossfades, the Lift Contrast
// crossfade, bypass, a restored state and a processing restart mid-stream,
// the Bloom release, the riser's retrigger, hold and release). Each row
// renders a short generated input and compares it sample by sample with its
// fixture in tests/data/golden (see the README there to regenerate).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bronek/engine/processor_engine.h"
#include "bronek/parameters/parameter_table.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace {

using namespace vask::bronek060;
using vask::testing::GoldenOptions;
using vask::testing::GoldenRender;

constexpr double kRateEngineGolden = 48000.0;
constexpr int kHostBlock = 256;

enum class Input { Sweep, Bursts, Kick, Hot, Mix };

struct Setting {
    int row;
    float plain;
};

struct Event {
    int frame;
    std::vector<Setting> set;
    bool restart = false;  // processing stopped and started again (the engine reset)
};

struct Case {
    const char* name;
    std::vector<Setting> settings;
    Input input;
    std::vector<Event> events = {};
    int channels = 2;
    double seconds = 0.3;
    std::size_t stride = 20;
};

// Two channels that differ, so cross-feeds and stereo width are heard.
std::vector<std::vector<float>> makeInput(Input kind, double seconds) {
    using namespace vask::testing;
    std::vector<float> l, r;
    switch (kind) {
        case Input::Sweep:
            l = sineSweep(kRateEngineGolden, seconds, 40.0, 12000.0, 0.5f);
            r = sineSweep(kRateEngineGolden, seconds, 70.0, 7000.0, 0.4f);
            break;
        case Input::Bursts:
            l = noiseBursts(kRateEngineGolden, seconds, 0.05, 0.04, {0.9f, 0.3f, 0.6f}, 1);
            r = noiseBursts(kRateEngineGolden, seconds, 0.05, 0.04, {0.5f, 0.8f}, 2);
            break;
        case Input::Kick: {
            l = kickPattern(kRateEngineGolden, seconds, 240.0, 0.8f);
            r = l;
            const auto hiss = noiseBursts(kRateEngineGolden, seconds, 0.03, 0.02, {0.1f}, 3);
            for (std::size_t i = 0; i < r.size(); ++i) r[i] += hiss[i];
            break;
        }
        case Input::Hot:
            l = sineSweep(kRateEngineGolden, seconds, 60.0, 5000.0, 1.6f);
            r = noiseBursts(kRateEngineGolden, seconds, 0.06, 0.02, {2.5f, 1.0f}, 4);
            break;
        case Input::Mix: {  // never quiet, wide band: for the event rows
            l = sineSweep(kRateEngineGolden, seconds, 100.0, 9000.0, 0.3f);
            r = sineSweep(kRateEngineGolden, seconds, 3000.0, 200.0, 0.3f);
            const auto kick = kickPattern(kRateEngineGolden, seconds, 200.0, 0.5f);
            const auto noise = noiseBursts(kRateEngineGolden, seconds, 0.045, 0.01, {0.3f, 0.15f}, 5);
            for (std::size_t i = 0; i < l.size(); ++i) {
                l[i] += kick[i] + noise[i];
                r[i] += kick[i] - noise[i];
            }
            break;
        }
    }
    return {l, r};
}

Values valuesOf(const std::vector<Setting>& settings, Values v) {
    for (const auto& s : settings) v[static_cast<std::size_t>(s.row)] = Parameters::normalize(s.row, s.plain);
    return v;
}

Values startValues(const std::vector<Setting>& settings) {
    Values v = Parameters::defaults();
    v[kLiftBloom] = 0.0f;
    return valuesOf(settings, v);
}

GoldenRender render(const Case& c) {
    auto audio = makeInput(c.input, c.seconds);
    audio.resize(static_cast<std::size_t>(c.channels));
    const int frames = static_cast<int>(audio[0].size());
    Values values = startValues(c.settings);
    ProcessorEngine engine;
    EXPECT_TRUE(engine.prepare(kRateEngineGolden, c.channels, values));

    std::size_t nextEvent = 0;
    for (int blockStart = 0; blockStart < frames; blockStart += kHostBlock) {
        const int blockEnd = std::min(frames, blockStart + kHostBlock);
        int at = blockStart;
        while (at < blockEnd) {
            // Events at this frame apply first; a segment ends at the next one.
            while (nextEvent < c.events.size() && c.events[nextEvent].frame <= at) {
                const Event& e = c.events[nextEvent++];
                values = valuesOf(e.set, values);
                if (e.restart) engine.reset(values);
            }
            int end = blockEnd;
            if (nextEvent < c.events.size()) end = std::min(end, std::max(at + 1, c.events[nextEvent].frame));
            vask::core::AudioView view;
            view.channels = c.channels;
            view.frames = end - at;
            for (int ch = 0; ch < c.channels; ++ch) view.data[ch] = audio[static_cast<std::size_t>(ch)].data() + at;
            engine.process(view, values);
            at = end;
        }
    }
    GoldenRender out;
    out.sampleRate = kRateEngineGolden;
    out.channels = std::move(audio);
    return out;
}

// Frames in seconds.
int at(double seconds) { return static_cast<int>(seconds * kRateEngineGolden); }

const Setting kClassicProfile{kLiftProfile, 0}, kAirProfile{kLiftProfile, 1}, kSpiralProfile{kLiftProfile, 2},
    kSurgeProfile{kLiftProfile, 3};
const Setting kContrastOn{kLiftContrast, 1}, kAscendOn{kLiftAscend, 1}, kBloomOn{kLiftBloom, 1},
    kFocus{kMassVoicing, 1}, kPowerOn{kPowerMode, 1};

const Case kCases[] = {
    // MASS alone, both voicings, with and without Power Mode.
    {"mass_tilt_bright", {{kMass, 0.6f}, {kMassTone, 0.5f}, {kMassDrive, 4.0f}}, Input::Kick},
    {"mass_tilt_dark", {{kMass, 0.35f}, {kMassTone, -0.7f}, {kMassDrive, -6.0f}}, Input::Sweep},
    {"mass_focus_power", {{kMass, 0.8f}, {kMassTone, -0.3f}, kFocus, kPowerOn, {kMassDrive, 8.0f}}, Input::Bursts},
    {"mass_hot_drive", {{kMass, 1.0f}, {kMassTone, 0.9f}, kFocus, {kMassDrive, 18.0f}}, Input::Hot},
    // Every LIFT mode of the main engine.
    {"lift_classic", {{kLift, 0.75f}, kClassicProfile}, Input::Bursts},
    {"lift_air_hot", {{kLift, 0.9f}, kAirProfile}, Input::Hot},
    {"lift_spiral", {{kLift, 0.7f}, kSpiralProfile}, Input::Sweep},
    {"lift_surge_hot", {{kLift, 0.85f}, kSurgeProfile}, Input::Hot},
    {"lift_ascend_low", {{kLift, 0.6f}, kAscendOn}, Input::Kick},
    // Full lift: the riser's and the contrast burst's amounts at their top.
    {"lift_ascend_full", {{kLift, 1.0f}, kAscendOn}, Input::Kick},
    {"contrast_ascend_full", {{kLift, 1.0f}, kAscendOn, kContrastOn}, Input::Kick},
    // A hot input: the contrast burst's envelope reaches its 0.7 cap.
    {"contrast_ascend_hot", {{kLift, 0.9f}, kAscendOn, kContrastOn}, Input::Hot},
    // Just above 0.72, where the riser starts: a faint swell.
    {"lift_ascend_riser_onset", {{kLift, 0.735f}, kAscendOn}, Input::Kick},
    {"lift_bloom_power", {{kLift, 1.0f}, kBloomOn, kPowerOn}, Input::Bursts},  // q and B at 1
    {"lift_bloom_soft", {{kLift, 0.55f}, kBloomOn}, Input::Sweep},
    // Bloom's stereo spread follows a 1.8 Hz triangle at full lift: 1.8 s
    // hears it wrap three times.
    {"lift_bloom_spread", {{kLift, 1.0f}, kBloomOn}, Input::Mix, {}, 2, 1.8, 80},
    // Spiral's sweep at full lift wraps after 1.33 s, and its three bands
    // pass the top of their table (the main engine) or the phaser sweeps a
    // whole cycle (the contrast engine).
    {"lift_spiral_wrap", {{kLift, 1.0f}, kSpiralProfile}, Input::Mix, {}, 2, 2.0, 80},
    {"contrast_spiral_wrap", {{kLift, 1.0f}, kSpiralProfile, kContrastOn}, Input::Mix, {}, 2, 2.0, 80},
    // The riser: triggered at 0.9, retriggered by a rise to 0.95, held for
    // one second, then released over 0.35 s.
    {"lift_ascend_riser",
     {{kLift, 0.9f}, kAscendOn},
     Input::Bursts,
     {{at(0.3), {{kLift, 0.95f}}}},
     2,
     1.8,
     80},
    // The contrast engine's LIFT (Lift Contrast on from the start).
    {"contrast_classic", {{kLift, 0.8f}, kClassicProfile, kContrastOn, {kMass, 0.3f}}, Input::Bursts},
    {"contrast_air", {{kLift, 0.7f}, kAirProfile, kContrastOn}, Input::Hot},
    {"contrast_spiral", {{kLift, 0.8f}, kSpiralProfile, kContrastOn}, Input::Sweep},
    {"contrast_surge", {{kLift, 0.9f}, kSurgeProfile, kContrastOn}, Input::Hot},
    {"contrast_ascend", {{kLift, 0.9f}, kAscendOn, kContrastOn}, Input::Kick},
    // Under 0.48 the contrast Ascend's noise burst is silent.
    {"contrast_ascend_low", {{kLift, 0.45f}, kAscendOn, kContrastOn}, Input::Kick},
    // One channel prepared.
    {"mono_classic_mass", {{kLift, 0.8f}, kClassicProfile, {kMass, 0.5f}}, Input::Bursts, {}, 1},
    {"mono_bloom", {{kLift, 0.85f}, kBloomOn}, Input::Kick, {}, 1},
    {"mono_ascend", {{kLift, 0.8f}, kAscendOn}, Input::Sweep, {}, 1},
    // Automation inside host blocks: lift rises (35 ms), MASS comes in
    // (17 ms), tone, drive and voicing move (25 ms), lift falls (22 ms).
    {"automation_mid_block",
     {kSpiralProfile},
     Input::Mix,
     {{3000, {{kLift, 0.8f}}},
      {5100, {{kMass, 0.7f}}},
      {7777, {{kMassTone, -0.6f}, {kMassDrive, 9.0f}}},
      {9001, {kFocus}},
      {11003, {{kLift, 0.3f}}},
      {12345, {{kMass, 0.0f}}}}},
    // Mode changes while LIFT runs: 45 ms crossfades through every mode.
    {"mode_crossfades",
     {{kLift, 0.8f}, kClassicProfile},
     Input::Mix,
     {{2500, {kAirProfile}},
      {5000, {kSpiralProfile}},
      {7500, {kSurgeProfile}},
      {10000, {kAscendOn}},
      {12500, {{kLiftAscend, 0}, kClassicProfile, kBloomOn}},
      {14000, {{kLiftBloom, 0}}}},
     2,
     0.35},
    // Lift Contrast switched on and off: 50 ms crossfades.
    {"contrast_crossfade",
     {{kLift, 0.7f}, kSurgeProfile, {kMass, 0.4f}},
     Input::Mix,
     {{3000, {kContrastOn}}, {9100, {{kLiftContrast, 0}}}}},
    // Bypass on (untouched audio, one reset) and off again (the engines
    // start from silence).
    {"bypass", {{kLift, 0.7f}, {kMass, 0.5f}, kAirProfile}, Input::Mix, {{5000, {{kBypass, 1}}}, {9000, {{kBypass, 0}}}}},
    // A state restored mid-stream (every value changes at a block start),
    // then processing restarted (the engine reset).
    {"state_restore_restart",
     {{kMass, 0.8f}, {kMassTone, -0.3f}, kFocus, {kLift, 0.4f}, kClassicProfile},
     Input::Mix,
     {{4096, {{kMass, 0.3f}, {kMassTone, 0.6f}, {kMassVoicing, 0}, {kMassDrive, -4.0f}, {kLift, 0.9f}, kAirProfile, kPowerOn}},
      {9984, {}, true}}},
    // The Bloom release: lift to 0 fades to dry over 5 ms, then clears; lift
    // back up starts from silence.
    {"bloom_release", {{kLift, 0.9f}, kBloomOn}, Input::Bursts, {{6000, {{kLift, 0.0f}}}, {10000, {{kLift, 0.6f}}}}},
    // Voicing and Power Mode switched while MASS runs.
    {"mass_voicing_power_switch",
     {{kMass, 0.7f}, {kMassTone, 0.4f}},
     Input::Mix,
     {{4000, {kFocus}}, {8000, {kPowerOn}}, {11000, {{kMassVoicing, 0}}}}},
};

class BronekGolden : public ::testing::TestWithParam<Case> {};

TEST_P(BronekGolden, MatchesItsFixture) {
    const Case& c = GetParam();
    GoldenOptions options;
    options.stride = c.stride;
    EXPECT_TRUE(vask::testing::matchesGolden(std::string("bronek/tests/data/golden/") + c.name + ".golden", render(c),
                                             options));
}

INSTANTIATE_TEST_SUITE_P(Table, BronekGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
