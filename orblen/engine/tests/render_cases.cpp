#include "orblen/engine/tests/render_cases.h"

#include <gtest/gtest.h>

#include "testsupport/test_signals.h"

namespace vask::orblen::testing {

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 10000;  // about 0.21 s
constexpr int kLatency = 1280;  // at 48 kHz

// ---------------------------------------------------------------- inputs

std::vector<Stereo> stereo(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<Stereo> v(std::min(left.size(), right.size()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {left[i], right[i]};
    return v;
}

double seconds(int frames, double rate = kRate) { return frames / rate; }

// Two sweeps a little apart, so the sides differ.
std::vector<Stereo> sweep(int frames, double rate = kRate) {
    return stereo(vask::testing::sineSweep(rate, seconds(frames, rate), 40.0, 16000.0, 0.5f),
                  vask::testing::sineSweep(rate, seconds(frames, rate), 55.0, 11000.0, 0.4f));
}

// 30 ms noise bursts every 55 ms at stepped levels, independent sides.
std::vector<Stereo> bursts(int frames, double rate = kRate) {
    const std::vector<float> levels{0.7f, 0.2f, 0.45f, 0.05f};
    return stereo(vask::testing::noiseBursts(rate, seconds(frames, rate), 0.03, 0.025, levels, 0x1234567u),
                  vask::testing::noiseBursts(rate, seconds(frames, rate), 0.03, 0.025, levels, 0x7654321u));
}

// Kicks at irregular times (a trigger clock sees every spacing).
std::vector<Stereo> kicks(int frames, double rate = kRate) {
    std::vector<float> k(static_cast<std::size_t>(frames), 0.0f);
    for (const int at : {300, 2900, 4100, 7300, 8200})
        vask::testing::addKickHit(k, at * static_cast<std::int64_t>(rate) / 48000, 0.8f, rate);
    return stereo(k, k);
}

// Sweep with the kicks under it.
std::vector<Stereo> music(int frames, double rate = kRate) {
    auto s = sweep(frames, rate);
    const auto k = kicks(frames, rate);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = s[i] * 0.6f + k[i] * 0.5f;
    return s;
}

std::vector<Stereo> make(Input input, int frames, double rate) {
    switch (input) {
        case Input::kSweep: return sweep(frames, rate);
        case Input::kBursts: return bursts(frames, rate);
        case Input::kKicks: return kicks(frames, rate);
        case Input::kMusic: return music(frames, rate);
    }
    return {};
}

// ----------------------------------------------------------------- cases

ScriptEvent change(int at, std::string id, float value) {
    return {at, [id = std::move(id), value](Harness& h) { h.set(id, value); }};
}

// A module on, modulated, one curve cycle per 250 ms.
Settings module(const std::string& id, float depth, Settings extra) {
    Settings s{{id + "_on", 1}, {id + "_depth", depth}, {"cycle", 1}};
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
}

Settings envelope(const std::string& lane, float source, float amount, float attack, float release) {
    return {{lane + "_env_source", source}, {lane + "_env_amount", amount}, {lane + "_env_attack", attack},
            {lane + "_env_release", release}};
}

Settings join(Settings a, const Settings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> moduleCases() {
    return {
        {"reverb", module("reverb", 60, {{"reverb_a", 45}, {"reverb_b", 70}, {"reverb_c", 35}, {"reverb_d", 9.5f}}),
         Input::kBursts},
        {"delay-free-stereo",
         module("delay", 50, {{"delay_mode", 0}, {"delay_a", 60}, {"delay_b", 31.7f}, {"delay_c", 65}, {"delay_d", 40}}),
         Input::kBursts},
        {"delay-free-ping-pong",
         module("delay", 50, {{"delay_mode", 1}, {"delay_a", 70}, {"delay_b", 23.3f}, {"delay_c", 75}, {"delay_d", 80}}),
         Input::kBursts},
        {"delay-sync-stereo", join(module("delay", 40, {{"delay_mode", 2}, {"delay_c", 50}}), {{"cycle", 0}}),
         Input::kBursts},
        // Tempo change half way: the synced time crossfades to the new one.
        {"delay-sync-ping-pong", join(module("delay", 40, {{"delay_mode", 3}, {"delay_c", 60}}), {{"cycle", 0}}),
         Input::kBursts, false, false, {}, {128}, testing::playHead({}, kRate, {{4992, 150.0}})},
        {"width", module("width", 70, {{"width_a", 140}, {"width_b", 150}}), Input::kSweep},
        {"pan-balance", module("pan", 80, {{"pan_mode", 0}, {"pan_a", -35}}), Input::kSweep},
        {"pan-stereo", module("pan", 80, {{"pan_mode", 1}, {"pan_a", 45}}), Input::kSweep},
        {"volume", join(module("volume", 100, {{"volume_a", -4}}), envelope("volume", 1, -40, 3, 60)), Input::kMusic},
        {"filter-low-pass",
         join(module("filter", 70, {{"filter_mode", 0}, {"filter_a", 1200}, {"filter_b", 3.2f}, {"filter_c", 85}}),
              envelope("filter", 1, 35, 5, 80)),
         Input::kBursts},
        {"filter-high-pass",
         module("filter", 70, {{"filter_mode", 1}, {"filter_a", 2500}, {"filter_b", 0.8f}, {"filter_c", 100}}),
         Input::kBursts},
        {"filter-band-pass",
         module("filter", 70, {{"filter_mode", 2}, {"filter_a", 900}, {"filter_b", 6}, {"filter_c", 90}}),
         Input::kBursts},
        {"mod-chorus", module("mod", 60, {{"mod_mode", 0}, {"mod_a", 4.5f}, {"mod_b", 70}, {"mod_c", 40}, {"mod_d", 90}}),
         Input::kSweep},
        {"mod-flanger",
         module("mod", 60, {{"mod_mode", 1}, {"mod_a", 2.2f}, {"mod_b", 80}, {"mod_c", 70}, {"mod_d", 100}}),
         Input::kSweep},
        {"mod-phaser", module("mod", 60, {{"mod_mode", 2}, {"mod_a", 3.3f}, {"mod_b", 75}, {"mod_c", 60}, {"mod_d", 100}}),
         Input::kSweep},
        // A fast LFO (four cycles in the render) and a phaser at 8 kHz, whose
        // sweep runs into its stop at 0.4 x rate.
        {"mod-chorus-fast",
         module("mod", 30, {{"mod_mode", 0}, {"mod_a", 19}, {"mod_b", 80}, {"mod_c", 20}, {"mod_d", 100}}), Input::kSweep},
        {"mod-phaser-8k",
         module("mod", 0, {{"mod_mode", 2}, {"mod_a", 7}, {"mod_b", 100}, {"mod_c", 50}, {"mod_d", 100}}), Input::kSweep,
         false, false, {}, {128}, testing::playHead({}, 8000.0), {}, 8000.0, 3000},
        {"drive-soft", module("drive", 60, {{"drive_mode", 0}, {"drive_a", 20}, {"drive_b", 25}, {"drive_c", 85}}),
         Input::kSweep},
        {"drive-hard", module("drive", 60, {{"drive_mode", 1}, {"drive_a", 16}, {"drive_b", 80}, {"drive_c", 85}}),
         Input::kSweep},
        {"drive-fold", module("drive", 60, {{"drive_mode", 2}, {"drive_a", 24}, {"drive_b", 55}, {"drive_c", 85}}),
         Input::kSweep},
        {"crush", module("crush", 60, {{"crush_a", 6}, {"crush_b", 5.5f}, {"crush_c", 90}}), Input::kSweep},
        {"noise-white", module("noise", 60, {{"noise_mode", 0}, {"noise_a", -18}, {"noise_b", 35}, {"noise_c", 100}}),
         Input::kBursts},
        {"noise-pink", module("noise", 60, {{"noise_mode", 1}, {"noise_a", -14}, {"noise_b", 70}, {"noise_c", 100}}),
         Input::kBursts},
        // Immediate mode: the formant shifter runs inline in "Pitch" mode.
        {"time-pitch",
         module("time", 50, {{"time_mode", 0}, {"time_a", 80}, {"time_b", 70}, {"time_c", 4}, {"time_d", 3}}),
         Input::kSweep, false, false, {}, {128}, testing::playHead({}, kRate), {}, kRate, 6000},
        {"time-stutter", module("time", 40, {{"time_mode", 1}, {"time_a", 90}, {"time_b", 30}}), Input::kSweep},
        {"time-reverse", module("time", 40, {{"time_mode", 2}, {"time_a", 85}, {"time_b", 45}}), Input::kSweep},
        {"time-tape", module("time", 40, {{"time_mode", 3}, {"time_a", 85}, {"time_b", 55}, {"time_c", -4}}),
         Input::kSweep},
        {"compressor",
         join(module("compressor", 60,
                     {{"compressor_a", -30}, {"compressor_b", 5}, {"compressor_c", 3}, {"compressor_d", 60}}),
              envelope("compressor", 2, 50, 2, 120)),
         Input::kBursts, true},
        // The formant moved while the shifter runs: it glides to the new
        // setting instead of jumping.
        {"time-pitch-formant-move",
         module("time", 50, {{"time_mode", 0}, {"time_a", 80}, {"time_b", 70}, {"time_c", 4}, {"time_d", 3}}),
         Input::kSweep, false, false, {change(3000, "time_d", -5)}, {128}, testing::playHead({}, kRate), {}, kRate,
         6000},
        // An envelope source switched on while a burst starts (its amount
        // ramps in from nothing), then off again.
        {"envelope-switch",
         module("filter", 40, {{"filter_a", 1200}, {"filter_b", 2}, {"filter_c", 100}, {"filter_env_attack", 3},
                               {"filter_env_release", 80}, {"filter_env_amount", 60}}),
         Input::kBursts, false, false, {change(2600, "filter_env_source", 1), change(6500, "filter_env_source", 0)},
         {128}, testing::playHead({}, kRate), {}, kRate, 8000},
    };
}

// Three volume bands at their own gains and depths (the sweep shows where
// the crossovers are), crossovers moved and the mid band switched off and on
// while it plays.
Case bandSplit() {
    Settings s = join(module("volume", 0, {{"volume_multiband", 1}, {"volume_cross_low", 250}, {"volume_cross_high", 2500},
                                           {"volume_low_a", -6}, {"volume_mid_a", 3}, {"volume_high_a", -12},
                                           {"volume_low_depth", 30}, {"volume_mid_depth", 60},
                                           {"volume_high_depth", 90}}),
                      envelope("volume_high", 1, -50, 2, 40));
    return {"band-split", s, Input::kSweep, false, false,
            {change(2600, "volume_cross_low", 700), change(4100, "volume_mid_enabled", 0), change(6000, "volume_mid_enabled", 1),
             change(7000, "volume_cross_high", 6000)}};
}

// A filter moving between full-band and three-band processing.
Case multibandSwitch() {
    Settings s = module("filter", 50, {{"filter_a", 700}, {"filter_b", 2}, {"filter_low_mode", 2}, {"filter_low_a", 120},
                                       {"filter_mid_mode", 1}, {"filter_mid_a", 1500}, {"filter_high_a", 6000},
                                       {"filter_mid_depth", 70}});
    return {"multiband-switch", s, Input::kBursts, false, false,
            {change(3000, "filter_multiband", 1), change(7000, "filter_multiband", 0)}};
}

// Host positions: a 7/8 bar with a two-bar cycle, a loop back, a stale
// position repeated by the host, then the transport stops.
Case hostSync() {
    Case c{"clock-host-sync", join(module("volume", 100, {}), module("pan", 100, {{"pan_mode", 1}})), Input::kSweep};
    c.settings.push_back({"cycle", 5});
    c.transport = [](int start, int) {
        const double qps = 2.0 / kRate;  // 120 BPM
        double ppq = start < 3000 ? 5.0 + start * qps : 1.0 + (start - 3000) * qps;
        if (start >= 5000 && start < 5400) ppq = 1.0 + 2000 * qps;  // the host repeats a stale position
        HostTransport t;
        t.hasPosition = true;
        t.bpm = 120.0;
        t.timeSignatureNumerator = 7;
        t.timeSignatureDenominator = 8;
        t.ppqPosition = ppq;
        t.ppqLastBarStart = std::floor(ppq / 3.5) * 3.5;
        t.timeInSamples = start;
        t.playing = start < 8000;
        return t;
    };
    return c;
}

std::vector<Case> clockCases() {
    Case freeRun{"clock-free-run",
                 join(module("volume", 100, {}),
                      module("pan", 90, {{"pan_mode", 1}, {"pan_curve", 1}, {"pan_interp", 1}})),
                 Input::kSweep};
    const float steps[16] = {0, 1, 0.2f, 0.8f, 0.4f, 0.6f, 1, 0, 0.5f, 0.9f, 0.1f, 0.7f, 0.3f, 1, 0, 0.5f};
    for (int n = 0; n < 16; ++n) freeRun.settings.push_back({"pan_step_" + std::to_string(n + 1), steps[n]});
    freeRun.settings.push_back({"clock", 2});
    freeRun.settings.push_back({"rate", 9.5f});
    freeRun.transport = {};

    Case audio{"clock-audio-trigger",
               join(module("volume", 100, {}), {{"clock", 1}, {"trigger_threshold", -18}, {"trigger_hold", 40}}),
               Input::kBursts};
    audio.transport = {};

    Case side{"clock-sidechain-trigger",
              join(module("filter", 80, {{"filter_a", 800}}), {{"clock", 3}, {"trigger_threshold", -30}}), Input::kSweep,
              true};
    side.keyInput = Input::kBursts;

    Case midi{"clock-midi-reset", join(module("volume", 100, {}), {{"clock", 4}}), Input::kSweep};
    midi.midi = {{1500, {0x90, 60, 100}}, {4100, {0x91, 62, 90}}, {4107, {0x90, 64, 80}},
                 {7000, {0x90, 65, 0}},   {8000, {0x80, 60, 64}}, {9000, {0x9F, 40, 1}}};
    midi.blocks = {100, 256, 33};

    // Lane curves: a custom lane curve blended in while playing, hold on the
    // shared curve, a side-chain follower.
    Case lanes{"lanes",
               join(join(module("filter", 80, {{"filter_a", 1500}, {"filter_b", 2.5f}, {"filter_interp", 1}}),
                         envelope("filter", 2, -60, 2, 200)),
                    {{"curve_interp", 1}}),
               Input::kBursts, true};
    for (int n = 0; n < 16; ++n) lanes.settings.push_back({"filter_step_" + std::to_string(n + 1), n % 3 ? 0.9f : 0.1f});
    lanes.events = {change(4000, "filter_curve", 1), change(8000, "step_5", 0.2f)};

    return {hostSync(), freeRun, audio, side, midi, lanes};
}

// Latency mode: modules on both sides of the time module (settings, curve,
// key and the synced delay time reach those after it delayed by the
// latency), automation and a mode crossfade while it plays.
Case latencyChain() {
    Settings s = join(module("delay", 40, {{"delay_mode", 2}, {"delay_c", 40}}),
                      module("filter", 60, {{"filter_a", 2000}, {"filter_b", 1.5f}}));
    s = join(s, join(module("compressor", 50, {{"compressor_a", -24}}), envelope("compressor", 2, 60, 2, 100)));
    s = join(s, module("time", 40, {{"time_mode", 0}, {"time_a", 60}, {"time_c", 3}, {"time_d", 2}}));
    s = join(s, module("volume", 50, {}));
    s = join(s, module("reverb", 30, {{"reverb_a", 25}}));
    s.push_back({"cycle", 0});
    Case c{"latency-chain", s, Input::kMusic, true, true};
    c.frames = kFrames + kLatency;
    c.events = {{0,
                 [](Harness& h) {
                     // filter, delay, time, volume, reverb, compressor, then the rest
                     std::uint32_t rank = 0;
                     ASSERT_TRUE(encodeOrder({5, 1, 10, 4, 0, 11, 2, 3, 6, 7, 8, 9}, rank));
                     h.engine->order().word().store(OrderWord::make(rank, rank, false, true).bits);
                     h.engine->reset();
                 }},
                change(3000, "filter_a", 500), change(5000, "volume_a", -9), change(6000, "time_mode", 3),
                change(7000, "compressor_a", -40), change(9000, "mix", 70), change(9500, "reverb_on", 0)};
    c.blocks = {200, 77, 512};
    c.transport = testing::playHead({}, kRate, {{6000, 90.0}});
    return c;
}

// Every module on, three bands each, in latency mode.
Case latencyEverything() {
    Settings s;
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
        s = join(s, {{id + "_on", 1}, {id + "_multiband", 1}, {id + "_low_depth", 40}, {id + "_mid_depth", 55},
                     {id + "_high_depth", 70}, {id + "_mid_env_source", 1}, {id + "_mid_env_amount", 30}});
    }
    s = join(s, {{"time_low_c", 3}, {"time_low_d", 4}, {"time_mid_mode", 2}, {"time_high_mode", 1}, {"mod_low_mode", 1},
                 {"mod_high_mode", 2}, {"delay_mid_mode", 3}, {"cycle", 0}});
    Case c{"latency-everything", s, Input::kMusic, true, true};
    c.frames = 6000 + kLatency;
    return c;
}

// The same chain at 44.1 kHz (every rate-dependent coefficient).
Case rate44k() {
    Settings s;
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
        s = join(s, {{id + "_on", 1}, {id + "_depth", 45}});
    }
    s = join(s, {{"time_d", -3}, {"mod_mode", 1}, {"cycle", 0}});
    Case c{"rate-44k", s, Input::kMusic, false, true};
    c.rate = 44100.0;
    c.frames = 6000 + kLatency;
    c.transport = testing::playHead({}, 44100.0);
    return c;
}

// Between blocks of odd sizes: parameter moves, a module switched on and off
// (15 ms fades, kernel reset), a delay time change (20 ms crossfade), a
// time/pitch mode change (15 ms crossfade), trim, bypass on and off.
Case automation() {
    Settings s = module("filter", 40, {{"filter_a", 1000}});
    s = join(s, module("delay", 0, {{"delay_b", 20}, {"delay_c", 50}, {"delay_a", 50}}));
    s = join(s, module("time", 0, {{"time_mode", 2}, {"time_b", 25}, {"time_a", 70}}));
    Case c{"automation", s, Input::kMusic};
    c.events = {change(2345, "filter_a", 3000), change(3000, "reverb_on", 1), change(4000, "trim", -6),
                change(5000, "delay_b", 45),    change(6000, "time_mode", 3), change(7000, "reverb_on", 0),
                change(7700, "filter_c", 40),   change(8500, "bypass", 1),    change(9400, "bypass", 0)};
    c.blocks = {64, 37, 200, 1, 511};
    return c;
}

// A module order move in immediate mode sounds at the next block.
Case orderMove() {
    Settings s = join(module("drive", 0, {{"drive_a", 24}, {"drive_mode", 1}, {"drive_c", 100}}),
                      module("volume", 0, {{"volume_a", -18}}));
    Case c{"order-move", s, Input::kSweep};
    c.events = {{5000, [](Harness& h) { h.engine->order().moveModule(module_index::kVolume, 3); }}};
    return c;
}

// A state write: while it is open the audio keeps its settings, then the
// whole new state arrives in one block and the DSP starts over (the delay's
// echoes are cleared).
Case stateWrite() {
    Settings s = module("delay", 0, {{"delay_b", 40}, {"delay_c", 80}, {"delay_a", 80}});
    Case c{"state-write", s, Input::kBursts};
    c.events = {{4000,
                 [](Harness& h) {
                     h.engine->snapshotSequence().fetch_add(1);
                     h.set("delay_b", 12);
                     h.set("reverb_on", 1);
                     h.set("mix", 60);
                 }},
                {6000, [](Harness& h) {
                     h.engine->resetGeneration().fetch_add(1);
                     h.engine->snapshotSequence().fetch_add(1);
                 }}};
    c.blocks = {300};
    return c;
}

// One engine serves every case: allocating the kernels' lines costs far
// more than a render, and a prepare must leave nothing of the case before
// (a leftover would make a case's render depend on the cases run before it).
Harness& sharedHarness() {
    static Harness h;
    return h;
}

}  // namespace

std::vector<Case> goldenCases() {
    std::vector<Case> cases = moduleCases();
    cases.push_back(bandSplit());
    cases.push_back(multibandSwitch());
    for (Case& c : clockCases()) cases.push_back(std::move(c));
    cases.push_back(latencyChain());
    cases.push_back(latencyEverything());
    cases.push_back(rate44k());
    cases.push_back(automation());
    cases.push_back(orderMove());
    cases.push_back(stateWrite());
    return cases;
}

std::vector<Case> settingsCases() {
    std::vector<Case> cases;
    for (const bool latency : {true, false}) {
        const std::string mode = latency ? "-latency" : "-immediate";
        auto add = [&](std::string name, Settings s, Input input = Input::kMusic) {
            Case c{std::move(name) + mode, std::move(s), input, true, latency};
            c.frames = 4000 + (latency ? kLatency : 0);
            c.blocks = {512, 64, 1, 300, 37};
            cases.push_back(std::move(c));
        };
        add("defaults", {});
        for (int m = 0; m < kModuleCount; ++m) {
            const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
            add(id + "-alone", {{id + "_on", 1}});
        }
        Settings all, bands;
        for (int m = 0; m < kModuleCount; ++m) {
            const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
            all.push_back({id + "_on", 1});
            all.push_back({id + "_depth", 40});
            bands.push_back({id + "_on", 1});
            bands.push_back({id + "_multiband", 1});
            bands.push_back({id + "_mid_depth", 50});
            bands.push_back({id + "_high_env_source", 2});
            bands.push_back({id + "_high_env_amount", -30});
        }
        add("all", all);
        add("all-three-bands", bands);
        // A modulated Stutter at a high mix: the lane's amount (mix plus half
        // the modulation) runs into its ceiling of 1.
        add("time-stutter-high-mix", module("time", 60, {{"time_mode", 1}, {"time_a", 95}, {"time_b", 30}}));
        // A lane after the time module following the side-chain key while
        // none is connected: it hears silence.
        Case noKey{"key-follower-without-key" + mode, join(module("compressor", 30, {}), envelope("compressor", 2, 80, 2, 60)),
                   Input::kMusic, false, latency};
        noKey.frames = 4000 + (latency ? kLatency : 0);
        noKey.blocks = {512, 64, 1, 300, 37};
        cases.push_back(std::move(noKey));
        // "Pitch" shifted down so far that the modulation runs into -12
        // semitones (the lane's own stop, before the kernel's).
        add("time-pitch-shift-stop", module("time", 50, {{"time_mode", 0}, {"time_a", 80}, {"time_c", -11}}));
        // A modulated Stutter at a low mix: the lane's amount runs into its
        // floor of 0.
        add("time-stutter-low-mix", module("time", 60, {{"time_mode", 1}, {"time_a", 5}, {"time_b", 30}}));
        // A time lane following an input louder than full scale (12 dB up
        // before it) with no modulation: its follower stops at 1.
        add("time-follower-over-full-scale", {{"volume_on", 1}, {"volume_a", 12}, {"time_on", 1}, {"time_depth", 0},
                                              {"time_env_source", 1}, {"time_env_amount", 0}});
        // Modules switched on and off, fades and ramps crossing chunks and
        // blocks, an envelope follower on an idle module.
        Case c{"automation" + mode, {{"filter_env_source", 2}, {"reverb_env_source", 1}, {"time_d", 3}},
               Input::kMusic, true, latency};
        c.frames = 9000 + (latency ? kLatency : 0);
        c.blocks = {512, 64, 1, 300, 37, 129};
        c.events = {change(700, "filter_on", 1),       change(1500, "filter_multiband", 1), change(2000, "time_on", 1),
                    change(2600, "filter_on", 0),      change(3300, "reverb_on", 1),        change(3310, "reverb_on", 0),
                    change(4000, "volume_on", 1),      change(4100, "volume_a", -10),       change(5000, "time_on", 0),
                    change(5200, "step_3", 0.1f),      change(6000, "filter_on", 1),        change(6500, "filter_multiband", 0),
                    change(7000, "mix", 40),           change(7500, "bypass", 1),           change(8000, "bypass", 0)};
        cases.push_back(std::move(c));
        // A crossfade into "Pitch" at no shift: once it ends the time lanes
        // only delay and move whole blocks, never while any of the old mode
        // is still in the mix (blocks of 32 end inside its last tenth).
        Case fade{"time-fade-into-pitch" + mode, module("time", 0, {{"time_mode", 1}, {"time_a", 70}, {"time_b", 30}}),
                  Input::kMusic, false, latency};
        fade.frames = 4000 + (latency ? kLatency : 0);
        fade.blocks = {32};
        fade.events = {change(1000, "time_mode", 0)};
        cases.push_back(std::move(fade));
    }
    return cases;
}

std::vector<Stereo> renderCase(const Case& c, bool referenceLoop, Readout* readout) {
    Harness& h = sharedHarness();
    h.store.resetToDefaults();
    h.engine->order().word().store(0);
    h.engine->setReferenceLoop(referenceLoop);
    for (const auto& [id, v] : c.settings) h.set(id, v);
    EXPECT_TRUE(h.prepare(c.rate, c.latency));
    RenderScript script;
    script.input = make(c.input, c.frames, c.rate);
    const std::vector<Stereo> key = make(c.keyInput, c.frames, c.rate);
    if (c.key) script.key = &key;
    script.blockSizes = c.blocks;
    script.events = c.events;
    script.midi = c.midi;
    script.transport = c.transport;
    std::vector<Stereo> out = testing::render(h, script);
    if (readout) {
        readout->lanes.clear();
        for (int m = 0; m < kModuleCount; ++m)
            for (int band = -1; band <= 2; ++band) readout->lanes.push_back(h.engine->getLaneStatus(m, band));
        readout->frameTaken = h.engine->scope().takeFrame(readout->frame);
    }
    h.engine->setReferenceLoop(false);
    return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
}

}  // namespace vask::orblen::testing
