// Latency mode delays the whole chain by the time module's latency, and
// everything a module after the time module uses travels with the audio:
// its settings (through the snapshot ring), the curve point, the
// tempo-synced delay time and the key. With the time module passing its
// input (it is a pure delay of the latency in this mode), a module must
// therefore sound the same before the time module as after it.
#include <gtest/gtest.h>

#include <vector>

#include "orblen/engine/tests/render_script.h"
#include "testsupport/test_signals.h"

namespace vask::orblen {
namespace {

using testing::Harness;
using testing::RenderScript;

constexpr double kRateLatencyAlignment = 48000.0;
constexpr int kLatency = 1280;

std::vector<Stereo> signalInLatencyAlignment(int frames) {
    const auto a = vask::testing::sineSweep(kRateLatencyAlignment, frames / kRateLatencyAlignment, 60.0, 9000.0, 0.4f);
    std::vector<float> k(static_cast<std::size_t>(frames), 0.0f);
    for (int at = 200; at < frames; at += 7000) vask::testing::addKickHit(k, at, 0.7f, kRateLatencyAlignment);
    std::vector<Stereo> v(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {a[i] + 0.5f * k[i], 0.8f * a[i] - 0.3f * k[i]};
    return v;
}

std::vector<Stereo> keySignal(int frames) {
    std::vector<float> k(static_cast<std::size_t>(frames), 0.0f);
    for (int at = 3100; at < frames; at += 9000) vask::testing::addKickHit(k, at, 0.9f, kRateLatencyAlignment);
    std::vector<Stereo> v(k.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {k[i], -0.5f * k[i]};
    return v;
}

// Volume on the curve with a key follower, a filter on the curve with its
// cutoff automated, a compressor with a key follower, a delay in a sync mode
// whose time follows a tempo change; all of them before the time module, or
// all of them after it.
std::vector<Stereo> renderChain(bool afterTime, int frames) {
    Harness h;
    const std::pair<const char*, float> settings[] = {
        {"volume_on", 1},          {"volume_depth", 100},      {"volume_env_source", 2},  {"volume_env_amount", -30},
        {"filter_on", 1},          {"filter_depth", 60},       {"filter_a", 1500},        {"filter_b", 2},
        {"compressor_on", 1},      {"compressor_a", -30},      {"compressor_depth", 50},  {"compressor_env_source", 2},
        {"compressor_env_amount", 40}, {"delay_on", 1},        {"delay_mode", 2},         {"delay_a", 50},
        {"delay_c", 30},           {"cycle", 4},
    };
    for (const auto& [id, v] : settings) h.set(id, v);
    // Time third or first; the order sounds from the reset on.
    const ModuleOrderArray order = afterTime ? ModuleOrderArray{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}
                                             : ModuleOrderArray{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10};
    std::uint32_t rank = 0;
    EXPECT_TRUE(encodeOrder(order, rank));
    h.engine->order().word().store(OrderWord::make(0, rank, true, true).bits);
    EXPECT_TRUE(h.prepare(kRateLatencyAlignment, true));
    EXPECT_EQ(h.engine->liveSnapshot().order[0], afterTime ? 10 : 0);

    RenderScript s;
    s.input = signalInLatencyAlignment(frames);
    const auto key = keySignal(frames);
    s.key = &key;
    s.blockSizes = {256, 100, 37};
    // One bar at 480 BPM: a 500 ms delay; at 600 BPM, once the echoes
    // sound, 400 ms (a crossfade between two taps that both hold audio).
    testing::PlayHead head;
    head.bpm = 480.0;
    s.transport = testing::playHead(head, kRateLatencyAlignment, {{30000, 600.0}});
    s.events = {{9000, [](Harness& x) { x.set("filter_a", 400); }},
                {15000, [](Harness& x) { x.set("volume_a", -6); }}};
    return testing::render(h, s);
}

TEST(LatencyAlignment, AModuleSoundsTheSameBeforeAndAfterTheTimeModule) {
    const int frames = 36000 + kLatency;
    const auto before = renderChain(false, frames);
    const auto after = renderChain(true, frames);
    double energy = 0.0;
    for (std::size_t n = 0; n < before.size(); ++n) {
        ASSERT_EQ(after[n].left, before[n].left) << n;
        ASSERT_EQ(after[n].right, before[n].right) << n;
        energy += before[n].left * before[n].left;
    }
    EXPECT_GT(energy, 1.0);  // the chain is heard
}

// A setting changed in the block that starts at 4096 reaches the output at
// 4096 + the latency, for a module before and after the time module alike.
TEST(LatencyAlignment, SettingsReachTheAudioTheyBelongTo) {
    for (const bool afterTime : {false, true}) {
        Harness h;
        h.set("volume_on", 1);
        h.set("volume_a", -6.0206f);
        if (afterTime) {
            ASSERT_TRUE(h.engine->order().moveModule(module_index::kTime, -10));
        }
        ASSERT_TRUE(h.prepare(kRateLatencyAlignment, true));
        RenderScript s;
        s.input.assign(4096 + 3000, Stereo{1.0f, 1.0f});
        s.blockSizes = {256};
        s.events = {{4096, [](Harness& x) { x.set("volume_a", 0.0f); }}};
        const auto out = testing::render(h, s);
        EXPECT_NEAR(out[4096 + kLatency - 1].left, 0.5f, 1e-6f) << afterTime;
        EXPECT_GT(out[4096 + kLatency].left, 0.5f) << afterTime;
        EXPECT_NEAR(out[4096 + kLatency + 359].left, 0.707f, 2e-3f) << afterTime;  // half way through the ramp in dB
        EXPECT_EQ(out[4096 + kLatency + 719].left, 1.0f) << afterTime;
    }
}

}  // namespace
}  // namespace vask::orblen
