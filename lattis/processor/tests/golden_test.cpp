// Known-answer renders of LATTIS through its processor, one table: SYNC in
// every shape and division, the custom curve with its node and inverted,
// the multi-point pattern, KICK's envelope with each key detector, KICK's
// curve from the key and from KICK Notes, LIVE with two detectors, the
// three-band runtime in SYNC, KICK and LIVE, and the event paths (the
// bypass ramp, automation inside a block, engine switches, a state
// restored while processing). Each row runs a generated side-chain key and
// main input on a 120 BPM transport and compares the output sample by
// sample with its fixture in tests/data/golden (README there).
//
// Single-band rows feed a steady main input (0.5 left, -0.25 right), so the
// output is the gain and only the left channel is kept; band rows feed a
// chord of low, mid and high tones and keep both channels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/lab_state.h"
#include "hosting/memory_stream.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/tests/processor_rig.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace {

using namespace lattis_test;
namespace m = vask::lattislab::model;
using vask::lattislab::Parameters;
using vask::testing::GoldenOptions;
using vask::testing::GoldenRender;

constexpr double kRate = 48000.0;

enum class Key { Kicks, Tones };  // kick pattern; bursts of a quarter-rate tone with inter-sample peaks
enum class Main { Steady, Chord };

struct Setting {
    int index;
    float plain;
};

struct Case {
    const char* name;
    std::vector<Setting> settings;          // before the first block (a restored state)
    std::vector<Automation> automation = {};
    Key key = Key::Kicks;
    Main main = Main::Steady;
    int bands = 0;                          // private settings mode: 0 full band, 1 SYNC, 2 KICK, 3 LIVE bands
    std::vector<NoteAt> notes = {};         // KICK Notes (the MIDI source is enabled when there are any)
    std::vector<Setting> restoreAtHalf = {};  // a state restored while processing, at 0.5 s
    double seconds = 1.0;
    std::size_t stride = 48;
    std::int32_t block = 512;
};

Parameters::Values valuesWith(const std::vector<Setting>& settings) {
    Parameters::Values v = Parameters::defaults();
    for (const auto& s : settings) v[static_cast<std::size_t>(s.index)] = Parameters::normalized(s.index, s.plain);
    return v;
}

Steinberg::IPtr<vask::hosting::MemoryStream> stateOf(const std::vector<Setting>& settings) {
    using Block = vask::core::LabState<59, vask::lattislab::HostParameters::stateMagic>;
    Block::Bytes bytes{};
    EXPECT_TRUE(Block::encode(valuesWith(settings), bytes));
    return vask::hosting::MemoryStream::create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Signals signalsOf(const Case& c) {
    const auto kicks = std::make_shared<std::vector<float>>(vask::testing::kickPattern(kRate, c.seconds + 0.1, 120.0, 0.8f));
    const auto hiss = std::make_shared<std::vector<float>>(
        vask::testing::noiseBursts(kRate, c.seconds + 0.1, 0.02, 0.11, {0.02f, 0.08f}, 8));
    Signals s;
    if (c.key == Key::Kicks) {
        s.key = [kicks, hiss](std::int64_t t, int ch) {
            const auto i = static_cast<std::size_t>(t);
            return (*kicks)[i] + (ch == 1 ? (*hiss)[i] : 0.0f);
        };
    } else {
        // 60 ms bursts every 0.25 s of a 12 kHz tone whose samples peak at
        // 0.3 x 0.707 while its waveform peaks at 0.3.
        s.key = [](std::int64_t t, int) {
            if (t % 12000 >= 2880) return 0.0f;
            return static_cast<float>(0.3 * std::sin(std::numbers::pi * (0.5 * static_cast<double>(t) + 0.25)));
        };
    }
    if (c.main == Main::Steady) {
        s.main = [](std::int64_t, int ch) { return ch == 0 ? 0.5f : -0.25f; };
    } else {
        s.main = [](std::int64_t t, int ch) {
            const double x = static_cast<double>(t) / kRate, p = ch == 0 ? 0.0 : 1.0;
            constexpr double w = 2.0 * std::numbers::pi;
            return static_cast<float>(0.3 * std::sin(w * 80.0 * x + p) + 0.2 * std::sin(w * 1000.0 * x + 2 * p) +
                                      0.15 * std::sin(w * 8000.0 * x + 3 * p));
        };
    }
    return s;
}

GoldenRender render(const Case& c) {
    ProcessorRig rig(c.block, kRate);
    auto& processor = rig.processor();
    EXPECT_EQ(processor.setState(stateOf(c.settings)), Steinberg::kResultOk);
    if (c.bands != 0) {
        lattis_private::Settings settings;
        settings.mode = c.bands;
        settings.sync.depth = {6.0f, 18.0f, 30.0f};
        settings.kick.depth = {24.0f, 12.0f, 3.0f};
        settings.liveDepth = {30.0f, 60.0f, 100.0f};
        EXPECT_TRUE(processor.usePrivateSettings(settings));
    }
    if (!c.notes.empty()) {
        EXPECT_TRUE(processor.useRestoredMidiSource(true, true, -1));
        rig.enableNotesBus();
    }
    rig.start();
    const auto total = static_cast<std::int64_t>(c.seconds * kRate);
    const Signals signals = signalsOf(c);
    Rendered r;
    if (c.restoreAtHalf.empty()) {
        r = rig.render(total, c.block, signals, c.automation, c.notes);
    } else {
        // The restored values reach the first block after the load.
        bool restored = false;
        r = rig.render(total, c.block, signals, c.automation, c.notes, [&](std::int64_t done) {
            if (restored || done < total / 2) return;
            EXPECT_EQ(processor.setState(stateOf(c.restoreAtHalf)), Steinberg::kResultOk);
            restored = true;
        });
    }
    for (auto result : r.results) EXPECT_EQ(result, Steinberg::kResultOk) << c.name;
    GoldenRender out;
    out.sampleRate = kRate;
    out.channels.push_back(r.out[0]);
    if (c.main == Main::Chord) out.channels.push_back(r.out[1]);
    return out;
}

std::int64_t at(double seconds) { return static_cast<std::int64_t>(seconds * kRate); }

const Setting kKick{m::kMode, 1}, kCurve{m::kKickBehavior, 1}, kLive{m::kLiveDucking, 1}, kCustom{m::kCustomShape, 1};

const Case kCases[] = {
    // SYNC: the preset shapes and divisions, the offset, the custom curve
    // with a node and inverted, the multi-point pattern.
    {"sync_smooth_quarter", {{m::kDepth, 18}}},
    {"sync_tight_eighth", {{m::kShape, 0}, {m::kDivision, 0}, {m::kDepth, 12}}},
    {"sync_long_bar_offset", {{m::kShape, 2}, {m::kDivision, 3}, {m::kSyncOffset, 25}, {m::kDepth, 30}}, {}, Key::Kicks,
     Main::Steady, 0, {}, {}, 2.0, 96},
    {"sync_half_custom_node",
     {kCustom, {m::kDivision, 2}, {m::kSyncHold, 10}, {m::kSyncReturn, 60}, {m::kSyncNodeEnabled, 1},
      {m::kSyncNodePosition, 40}, {m::kSyncNodeDepth, 30}}},
    {"sync_custom_inverted", {kCustom, {m::kSyncHold, 0.5f}, {m::kSyncReturn, 80}, {m::kSyncInvert, 1}, {m::kDepth, 20}}},
    {"sync_pattern",
     {{m::kPatternEnabled, 1}, {m::kPatternCount, 5}, {17, 0}, {18, 20}, {19, 1}, {20, 10}, {21, 100}, {22, 2},
      {23, 35}, {24, 40}, {25, 0}, {26, 60}, {27, 80}, {28, 1}, {29, 100}, {30, 0}, {31, 1}}},
    // KICK: the threshold/hold/recovery envelope with each detector, the
    // one-shot curve from the key and from notes.
    {"kick_envelope_peak", {kKick, {m::kThreshold, -6}, {m::kRecovery, 150}}},
    {"kick_envelope_rms", {kKick, {m::kKeyDetector, 2}, {m::kThreshold, -10}, {m::kRecovery, 60}}},
    {"kick_envelope_isp", {kKick, {m::kKeyDetector, 1}, {m::kThreshold, -12}, {m::kRecovery, 40}}, {}, Key::Tones},
    {"kick_curve", {kKick, kCurve, {m::kShape, 0}, {m::kThreshold, -12}, {m::kDepth, 30}}},
    {"kick_curve_notes",
     {kKick, kCurve, {m::kDivision, 0}},
     {},
     Key::Kicks,
     Main::Steady,
     0,
     {{at(0.1)}, {at(0.33), 0, 0.5f}, {at(0.4)}, {at(0.75)}}},
    // LIVE with the peak and the RMS detector.
    {"live_peak", {kLive, {m::kLiveDepth, 70}}},
    {"live_rms", {kLive, {m::kKeyDetector, 2}}},
    // Three bands: SYNC (6, 18, 30 dB), KICK curves (24, 12, 3 dB), LIVE
    // (30, 60, 100 %).
    {"bands_sync", {{m::kShape, 0}}, {}, Key::Kicks, Main::Chord, 1},
    {"bands_kick", {kKick, kCurve, {m::kThreshold, -20}}, {}, Key::Kicks, Main::Chord, 2},
    {"bands_live", {kLive}, {}, Key::Kicks, Main::Chord, 3},
    // Events: the 2 ms bypass ramp both ways; automation inside blocks;
    // SYNC to KICK to the KICK curve to LIVE and back, each continuing from
    // the gain heard last; a state restored while processing.
    {"bypass_ramp", {{m::kDepth, 24}}, {{at(0.3) + 17, m::kLabBypass, 1}, {at(0.62) + 3, m::kLabBypass, 0}}},
    {"automation_mid_block",
     {{m::kDepth, 10}},
     {{3001, m::kDepth, 30},
      {9000, m::kShape, 2},
      {14007, m::kSyncOffset, -20},
      {27111, m::kDivision, 0},
      {33333, m::kDepth, 6},
      {40123, m::kRecovery, 300}}},
    {"engine_switches",
     {{m::kThreshold, -8}},
     {{at(0.2), m::kMode, 1}, {at(0.45), m::kKickBehavior, 1}, {at(0.7), m::kLiveDucking, 1}, {at(0.85), m::kLiveDucking, 0}}},
    {"state_restore", {{m::kDepth, 12}}, {}, Key::Kicks, Main::Steady, 0, {}, {kKick, {m::kThreshold, -8}, {m::kDepth, 30}}},
};

class LattisGolden : public ::testing::TestWithParam<Case> {};

TEST_P(LattisGolden, MatchesItsFixture) {
    const Case& c = GetParam();
    GoldenOptions options;
    options.stride = c.stride;
    EXPECT_TRUE(vask::testing::matchesGolden(std::string("lattis/processor/tests/data/golden/") + c.name + ".golden",
                                             render(c), options));
}

INSTANTIATE_TEST_SUITE_P(Table, LattisGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
