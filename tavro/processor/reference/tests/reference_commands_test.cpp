// What the message handlers and the telemetry frame use: the transport
// command with its conditions, the reference group's values, and a real
// WAV file from libsndfile loaded, resampled and played level-matched.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "tavro/processor/reference/reference_commands.h"
#include "tavro/processor/reference/tests/wave_fixtures.h"

namespace tavro::vst3 {
namespace {

using namespace testing;

ReferenceStatus settle(const ReferenceLoader& loader) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ReferenceStatus s = loader.copyStatus();
    while (s.state == kReferenceLoading && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s = loader.copyStatus();
    }
    return s;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        writeWithSndfile(folder.file("ref.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                         sineAudio(44100, 2, 44100, 1000.0, 0.5));
        ASSERT_TRUE(player.activate(48000.0, 2));
    }
    void load(double rate = 48000.0) {
        ASSERT_TRUE(loader.queue(widePath(folder.file("ref.wav")), rate));
        ASSERT_EQ(settle(loader).state, kReferenceLoaded);
    }
    // One audio block of `frames` samples of A (a 1 kHz... tone at aAmplitude), the input equal to A.
    double runBlock(int frames, double aAmplitude, std::uint64_t& n, double* energyOut = nullptr,
                    double* energyA = nullptr) {
        player.beginBlock(loader.takeSlot());
        double peak = 0.0;
        for (int i = 0; i < frames; ++i, ++n) {
            const double x = aAmplitude * std::sin(2 * std::numbers::pi * 500.0 * static_cast<double>(n) / 48000.0);
            const dsp::StereoFrame out =
                player.mix({x, x}, {x, x}, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
            if (energyOut) *energyOut += out.left * out.left;
            if (energyA) *energyA += x * x;
            peak = std::max(peak, std::fabs(out.left));
        }
        player.endBlock();
        return peak;
    }
    ScratchFolder folder;
    ReferenceLoader loader;
    ReferencePlayer player;
    const ReferenceRunState running{true, false, 48000.0};
};

TEST_F(Commands, TransportNeedsARunningProcessorAndAMatchingTrack) {
    const TransportRequest play{kTransportPlay, 0.0, false, 0};
    EXPECT_FALSE(carryOutTransport(loader, player, play, running));  // nothing loaded
    load();
    EXPECT_FALSE(carryOutTransport(loader, player, play, {false, false, 48000.0}));
    EXPECT_FALSE(carryOutTransport(loader, player, play, {true, true, 48000.0}));
    EXPECT_FALSE(carryOutTransport(loader, player, play, {true, false, 44100.0}));
    EXPECT_FALSE(carryOutTransport(loader, player, {kTransportSeek, 0.5, true, 2}, running));  // another generation
    EXPECT_FALSE(player.commandQueued());
    EXPECT_TRUE(carryOutTransport(loader, player, {kTransportSeek, 0.5, true, 1}, running));
    EXPECT_TRUE(player.commandQueued());
    // The ring holds 32.
    for (int i = 1; i < 32; ++i) ASSERT_TRUE(carryOutTransport(loader, player, play, running)) << i;
    EXPECT_FALSE(carryOutTransport(loader, player, play, running));
    // Unload always succeeds, drops the queue and the track.
    EXPECT_TRUE(carryOutTransport(loader, player, {kTransportUnload, 0.0, false, 0}, {false, true, 0.0}));
    EXPECT_FALSE(player.commandQueued());
    EXPECT_EQ(loader.copyStatus().state, kReferenceNone);
}

TEST_F(Commands, ReferenceGroupFollowsLoadingAndPlayback) {
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB | kMonitorLevelMatch);
    ReferenceGroup g = composeReferenceGroup(loader, player, 48000.0);
    EXPECT_EQ(g.referenceStatus, kReferenceNone);
    EXPECT_EQ(g.playbackFlags, 0);
    EXPECT_FALSE(g.matching);
    EXPECT_EQ(g.playbackSettings, 15);

    load();
    g = composeReferenceGroup(loader, player, 48000.0);
    EXPECT_EQ(g.referenceStatus, kReferenceLoaded);
    EXPECT_TRUE(g.matching);
    // Loaded but not yet taken over by the audio thread: busy.
    EXPECT_EQ(g.playbackFlags, kPlaybackBusy | kPlaybackMatching);
    EXPECT_EQ(g.revision, 1);
    EXPECT_DOUBLE_EQ(g.duration, 1.0);
    EXPECT_EQ(std::u16string(g.name.data()), u"ref.wav");
    EXPECT_NEAR(g.waveform[10], 0.5f, 0.01f);
    // At another rate nothing of the track is shown.
    EXPECT_FALSE(composeReferenceGroup(loader, player, 44100.0).matching);

    std::uint64_t n = 0;
    runBlock(64, 0.125, n);
    ASSERT_TRUE(carryOutTransport(loader, player, {kTransportPlay, 0.0, false, 0}, running));
    ASSERT_TRUE(carryOutTransport(loader, player, {kTransportLoopOn, 0.0, false, 0}, running));
    EXPECT_TRUE(composeReferenceGroup(loader, player, 48000.0).playbackFlags & kPlaybackBusy);
    for (int b = 0; b < 20; ++b) runBlock(240, 0.125, n);
    g = composeReferenceGroup(loader, player, 48000.0);
    EXPECT_EQ(g.playbackFlags,
              kPlaybackPlaying | kPlaybackLooping | kPlaybackMatching | kPlaybackMatch | kPlaybackAudible);
    EXPECT_EQ(g.alternate, 1);
    EXPECT_NEAR(g.seconds, 4800.0 / 48000.0, 1e-12);
    EXPECT_DOUBLE_EQ(g.duration, 1.0);

    // Switches changed but not yet run by the audio thread: no valid match.
    player.setMonitorSettings(kMonitorCompare | kMonitorReferenceB | kMonitorLevelMatch);
    EXPECT_FALSE(composeReferenceGroup(loader, player, 48000.0).playbackFlags & kPlaybackMatch);
}

// A 24-bit stereo WAV at 44.1 kHz, 12 dB louder than the processed output,
// loaded into a 48 kHz processor, played with level matching: what is heard
// is the reference at A's loudness.
TEST_F(Commands, ARealFileLoadsResamplesAndPlaysLevelMatched) {
    load();
    const SlotTake take = loader.takeSlot();
    ASSERT_TRUE(take.slot);
    EXPECT_EQ(take.slot->track->conversion, Conversion::Polyphase);
    EXPECT_EQ(take.slot->track->frameCount(), 48000u);

    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB | kMonitorLevelMatch);
    std::uint64_t n = 0;
    runBlock(64, 0.125, n);
    ASSERT_TRUE(carryOutTransport(loader, player, {kTransportPlay, 0.0, false, 0}, running));
    // Real material moves the match value a little every 10 ms window, and each
    // move restarts the 40 ms ramp: the gain closes in like a 35 ms smoother.
    for (int b = 0; b < 30; ++b) runBlock(480, 0.125, n);
    double heard = 0.0;
    double a = 0.0;
    for (int b = 0; b < 10; ++b) runBlock(480, 0.125, n, &heard, &a);
    EXPECT_NEAR(10.0 * std::log10(heard / a), 0.0, 0.05);
    // And the reference really is what is heard: without level matching it is 12 dB louder.
    player.setMonitorSettings(kMonitorCompare | kMonitorListenB | kMonitorReferenceB);
    for (int b = 0; b < 30; ++b) runBlock(480, 0.125, n);
    heard = a = 0.0;
    for (int b = 0; b < 10; ++b) runBlock(480, 0.125, n, &heard, &a);
    EXPECT_NEAR(10.0 * std::log10(heard / a), 20.0 * std::log10(4.0), 0.05);
}

}  // namespace
}  // namespace tavro::vst3
