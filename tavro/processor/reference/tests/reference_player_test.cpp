// The A/B monitor and reference playback: the transport (play, pause,
// seek, loop, positions kept over a slot change), mono/stereo mapping,
// the 12 ms smoothstep crossfades, level matching, the modes that never
// let B through, the status, and no allocation on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tavro/processor/reference/reference_player.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFade = 576;  // lround(0.012 x 48000)

// A track whose left sample n is n (right -n), or a constant.
ReferenceSlot rampSlot(std::uint64_t frames, std::uint64_t generation, int channels = 2) {
    ReferenceSlot slot;
    slot.generation = generation;
    slot.track = std::make_unique<ReferenceTrack>();
    slot.track->sampleRate = kRate;
    slot.track->sourceChannels = static_cast<std::uint32_t>(channels);
    slot.track->frames.resize(2 * frames);
    for (std::uint64_t n = 0; n < frames; ++n) {
        slot.track->frames[2 * n] = static_cast<double>(n);
        slot.track->frames[2 * n + 1] = channels == 2 ? -static_cast<double>(n) : 0.0;
    }
    return slot;
}

ReferenceSlot constantSlot(std::uint64_t frames, std::uint64_t generation, double value) {
    ReferenceSlot slot = rampSlot(frames, generation);
    for (std::uint64_t n = 0; n < frames; ++n) slot.track->frames[2 * n] = slot.track->frames[2 * n + 1] = value;
    return slot;
}

class Player : public ::testing::Test {
protected:
    void activate(int channels = 2) { ASSERT_TRUE(player.activate(kRate, channels)); }
    // One block: hand-over, `frames` samples (reference frames taken), end.
    void block(const ReferenceSlot* slot, int frames = 0) {
        player.beginBlock({true, slot});
        for (int i = 0; i < frames; ++i) player.nextReferenceFrame(MonitorMode::Normal);
        player.endBlock();
    }
    void command(TransportAction action, double seconds = 0.0, std::uint64_t generation = 1) {
        ASSERT_TRUE(player.queueCommand(action, seconds, generation));
    }
    ReferencePlayer player;
};

TEST_F(Player, TransportPlaysPausesSeeksAndLoops) {
    activate();
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB);
    const ReferenceSlot slot = rampSlot(1000, 1);
    block(&slot);
    ASSERT_TRUE(player.attached());
    EXPECT_FALSE(player.playing());

    command(kTransportPlay);
    block(&slot, 10);
    EXPECT_EQ(player.position(), 10u);
    command(kTransportPause);
    block(&slot, 10);
    EXPECT_EQ(player.position(), 10u);

    // Seeking past the end puts the position at the end and stops.
    command(kTransportPlay);
    command(kTransportSeek, 1.0);
    block(&slot);
    EXPECT_EQ(player.position(), 1000u);
    EXPECT_FALSE(player.playing());
    // A seek for another track's generation is ignored.
    command(kTransportSeek, 0.001, 7);
    block(&slot);
    EXPECT_EQ(player.position(), 1000u);
    // Play at the end starts over.
    command(kTransportPlay);
    block(&slot, 1);
    EXPECT_EQ(player.position(), 1u);

    // Looping: a seek past the end stops one frame before it, and the end wraps.
    command(kTransportLoopOn);
    command(kTransportSeek, 1.0);
    block(&slot);
    EXPECT_EQ(player.position(), 999u);
    EXPECT_TRUE(player.playing());
    block(&slot, 3);
    EXPECT_EQ(player.position(), 2u);
    EXPECT_TRUE(player.playing());
    command(kTransportRewind);
    command(kTransportLoopOff);
    block(&slot);
    EXPECT_EQ(player.position(), 0u);
    EXPECT_FALSE(player.looping());

    PlayerStatus status;
    ASSERT_TRUE(player.readStatus(status));
    EXPECT_EQ(status.flags & 15u, kMonitorCompare | kMonitorListenB | kMonitorReferenceB);
    EXPECT_TRUE(status.flags & kPlayerHasTrack);
    EXPECT_TRUE(status.flags & kPlayerPlaying);
    EXPECT_DOUBLE_EQ(status.durationSeconds, 1000.0 / kRate);
    EXPECT_EQ(status.generation, 1u);
    EXPECT_EQ(status.commandsConsumed, 10u);
}

TEST_F(Player, APositionSurvivesASlotChangeOfTheSameTrack) {
    activate();
    player.setMonitorSettings(kMonitorCompare | kMonitorReferenceB);
    const ReferenceSlot slot = rampSlot(1000, 1);
    block(&slot);
    command(kTransportPlay);
    block(&slot, 300);
    // The slot changed while it was taken: the track goes, its position is kept.
    player.beginBlock({false, nullptr});
    player.endBlock();
    EXPECT_FALSE(player.attached());
    PlayerStatus status;
    player.readStatus(status);
    EXPECT_TRUE(status.flags & kPlayerPlaying);
    EXPECT_DOUBLE_EQ(status.positionSeconds, 300.0 / kRate);
    block(&slot);
    EXPECT_EQ(player.position(), 300u);
    EXPECT_TRUE(player.playing());
    // Another track starts from its beginning.
    const ReferenceSlot other = rampSlot(1000, 2);
    block(&other);
    EXPECT_EQ(player.position(), 0u);
    EXPECT_EQ(player.attachedGeneration(), 2u);
}

TEST_F(Player, TracksAtAnotherRateAndReleasedTracksAreNotPlayed) {
    activate();
    ReferenceSlot slot = rampSlot(100, 1);
    slot.track->sampleRate = 44100.0;
    block(&slot);
    EXPECT_FALSE(player.attached());
    const ReferenceSlot good = rampSlot(100, 2);
    block(&good);
    EXPECT_TRUE(player.attached());
    player.requestRelease();
    block(nullptr);
    EXPECT_FALSE(player.attached());
}

TEST_F(Player, ChannelsMapBetweenTrackAndProcessor) {
    activate(1);
    player.setMonitorSettings(kMonitorCompare | kMonitorReferenceB);
    const ReferenceSlot stereo = constantSlot(100, 1, 0.0);
    for (int n = 0; n < 100; ++n) {
        stereo.track->frames[2 * n] = 0.6;
        stereo.track->frames[2 * n + 1] = 0.2;
    }
    block(&stereo);
    command(kTransportPlay);
    player.beginBlock({true, &stereo});
    const ReferenceFrame mono = player.nextReferenceFrame(MonitorMode::Normal);
    EXPECT_TRUE(mono.present);
    EXPECT_DOUBLE_EQ(mono.left, 0.4);  // a mono processor hears the average
    player.endBlock();

    ReferencePlayer wide;
    ASSERT_TRUE(wide.activate(kRate, 2));
    wide.setMonitorSettings(kMonitorCompare | kMonitorReferenceB);
    const ReferenceSlot monoTrack = rampSlot(100, 3, 1);
    wide.beginBlock({true, &monoTrack});
    wide.queueCommand(kTransportPlay, 0.0, 3);
    wide.endBlock();
    wide.beginBlock({true, &monoTrack});
    wide.nextReferenceFrame(MonitorMode::Normal);
    const ReferenceFrame both = wide.nextReferenceFrame(MonitorMode::Normal);
    EXPECT_EQ(both.left, 1.0);
    EXPECT_EQ(both.right, 1.0);  // a mono track on both channels
    // Outside the normal mode, or with B on the input, nothing is taken.
    EXPECT_FALSE(wide.nextReferenceFrame(MonitorMode::TelemetryDisabled).present);
    EXPECT_EQ(wide.position(), 2u);
}

TEST_F(Player, SwitchingToBFadesWithASmoothstepOver12Ms) {
    activate();
    const dsp::StereoFrame a{0.5, 0.5};
    const dsp::StereoFrame input{-0.5, -0.25};
    player.setMonitorSettings(kMonitorCompare);  // comparison on, A heard, no level match
    block(nullptr);
    player.beginBlock({true, nullptr});
    EXPECT_EQ(player.mix(a, input, {}, MonitorMode::Normal).left, 0.5);
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB);
    player.endBlock();
    player.beginBlock({true, nullptr});
    for (std::uint32_t n = 1; n <= kFade + 10; ++n) {
        const dsp::StereoFrame out = player.mix(a, input, {}, MonitorMode::Normal);
        const double t = std::min(1.0, static_cast<double>(n) / kFade);
        const double v = t * t * (3.0 - 2.0 * t);
        ASSERT_NEAR(out.left, 0.5 + (-0.5 - 0.5) * v, 1e-6) << n;
        ASSERT_NEAR(out.right, 0.5 + (-0.25 - 0.5) * v, 1e-6) << n;
    }
    EXPECT_EQ(player.dryWeight(), 1.0);
    EXPECT_EQ(player.referenceWeight(), 0.0);
    player.endBlock();
}

TEST_F(Player, ASecondTrackCrossfadesFromTheFirst) {
    activate();
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB);
    const ReferenceSlot first = constantSlot(48000, 1, 0.3);
    const ReferenceSlot second = constantSlot(48000, 2, -0.3);
    block(&first);
    command(kTransportPlay);
    player.beginBlock({true, &first});
    dsp::StereoFrame out;
    for (int n = 0; n < 2000; ++n)
        out = player.mix({0.0, 0.0}, {0.0, 0.0}, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
    player.endBlock();
    EXPECT_EQ(out.left, 0.3);
    // Loading a second track while listening: it continues playing, from the first's last sample.
    player.beginBlock({true, &second});
    ASSERT_TRUE(player.playing());
    double largestStep = 0.0;
    double previous = out.left;
    for (std::uint32_t n = 1; n <= kFade; ++n) {
        out = player.mix({0.0, 0.0}, {0.0, 0.0}, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
        largestStep = std::max(largestStep, std::fabs(out.left - previous));
        previous = out.left;
    }
    player.endBlock();
    EXPECT_EQ(out.left, -0.3);
    EXPECT_LT(largestStep, 0.6 * 1.5 / kFade + 1e-9);  // smoothstep's steepest slope is 1.5 / length
}

TEST_F(Player, OfflineAndBypassNeverLetTheReferenceThrough) {
    activate();
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB);
    const ReferenceFrame reference{true, 0.9, 0.9, 1};
    const dsp::StereoFrame a{0.1, 0.2};
    const dsp::StereoFrame input{0.3, 0.4};
    block(nullptr);
    for (int n = 0; n < 1000; ++n) {
        const dsp::StereoFrame offline = player.mix(a, input, reference, MonitorMode::TelemetryDisabled);
        ASSERT_EQ(offline.left, 0.1);
        ASSERT_EQ(offline.right, 0.2);
        const dsp::StereoFrame bypassed = player.mix(a, input, reference, MonitorMode::ChainBypass);
        ASSERT_EQ(bypassed.left, 0.3);
        ASSERT_EQ(bypassed.right, 0.4);
    }
    EXPECT_FALSE(player.monitorActive());
}

// Steady material (whole cycles in every 10 ms window): three windows, then
// the 40 ms ramp, and the reference is as loud as A.
TEST_F(Player, AReference12DbLouderIsHeardAtTheOutputsLoudness) {
    activate();
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB | kMonitorLevelMatch);
    ReferenceSlot slot = rampSlot(48000, 1);
    for (int n = 0; n < 48000; ++n)
        slot.track->frames[2 * n] = slot.track->frames[2 * n + 1] = 0.5 * std::sin(2 * std::numbers::pi * 500.0 * n / kRate);
    block(&slot);
    command(kTransportPlay);
    double outEnergy = 0.0;
    double aEnergy = 0.0;
    for (int b = 0; b < 20; ++b) {  // 20 blocks of 240: 100 ms
        player.beginBlock({true, &slot});
        for (int i = 0; i < 240; ++i) {
            const int n = b * 240 + i;
            const double x = 0.125 * std::sin(2 * std::numbers::pi * 1000.0 * n / kRate);
            const dsp::StereoFrame out =
                player.mix({x, x}, {x, x}, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
            if (n >= 3360) {  // from 70 ms on: 30 ms of windows and the 40 ms ramp
                outEnergy += out.left * out.left;
                aEnergy += x * x;
            }
        }
        player.endBlock();
    }
    EXPECT_NEAR(10.0 * std::log10(outEnergy / aEnergy), 0.0, 0.05);

    PlayerStatus status;
    player.readStatus(status);
    EXPECT_TRUE(status.flags & kPlayerMatchValid);
    EXPECT_TRUE(status.flags & kPlayerReferenceAudible);
    EXPECT_FALSE(status.flags & kPlayerDryAudible);
    EXPECT_TRUE(status.flags & kPlayerBAvailable);
}

TEST_F(Player, TheAudioThreadNeverAllocates) {
    activate();
    const ReferenceSlot first = rampSlot(4800, 1);
    const ReferenceSlot second = rampSlot(4800, 2);
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB | kMonitorLevelMatch);
    player.queueCommand(kTransportLoopOn, 0.0, 1);
    player.queueCommand(kTransportPlay, 0.0, 1);
    vask::testing::ScopedAllocationCounter counter;
    for (int b = 0; b < 200; ++b) {
        player.beginBlock({b % 50 != 7, b < 100 ? &first : &second});
        for (int i = 0; i < 64; ++i) {
            const double x = 0.01 * i;
            player.mix({x, -x}, {-x, x}, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
        }
        player.endBlock();
        if (b % 20 == 0) player.skipBlock();
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::vst3
