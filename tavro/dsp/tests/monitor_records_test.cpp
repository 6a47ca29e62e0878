// The noise profile curve and the monitor section records.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tavro/dsp/monitor_section.h"
#include "tavro/dsp/noise_profile_curve.h"
#include "tavro/dsp/noise_reduction.h"

namespace tavro::dsp {
namespace {

// ---- noise profile curve ----------------------------------------------------

TEST(NoiseProfileCurve, StartsAsNaNWithoutARevision) {
    NoiseProfileCurve c;
    EXPECT_FALSE(c.hasRevision());
    for (float v : c.levelsDb()) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
    float out[48] = {};
    EXPECT_FALSE(c.publish(48000.0, out));
    EXPECT_EQ(out[0], 0.0f);  // untouched
    EXPECT_DOUBLE_EQ(NoiseProfileCurve::bandCentres()[0], 20.0);
    EXPECT_NEAR(NoiseProfileCurve::bandCentres()[47], 20000.0, 1e-9);
}

TEST(NoiseProfileCurve, ProfilesWithoutLevelsGiveACurrentAllNaNCurve) {
    NoiseProfileCurve c;
    const double one[1] = {1.0};
    c.refresh(5, 48000.0, 2048, 1, one);
    EXPECT_TRUE(c.isCurrent(5));
    float out[48];
    EXPECT_FALSE(c.publish(48000.0, out));
    std::vector<double> zeros(1025, 0.0);
    c.refresh(6, 48000.0, 2048, 1025, zeros.data());
    EXPECT_TRUE(c.isCurrent(6));
    EXPECT_FALSE(c.publish(48000.0, out));
}

TEST(NoiseProfileCurve, LevelsAreRelativeToTheLoudestBinFlooredAtMinus60) {
    // 48 kHz, FFT 2048 (bins of 23.4 Hz): flat at 1e-9 with one loud bin near 1 kHz
    std::vector<double> levels(1025, 1e-9);
    levels[43] = 1.0;  // 1007.8 Hz
    NoiseProfileCurve c;
    c.refresh(1, 48000.0, 2048, 1025, levels.data());
    const auto& f = NoiseProfileCurve::bandCentres();
    int loudBand = -1;
    for (int i = 0; i < 48; ++i) {
        if (f[i] < 48000.0 / 2048.0) {
            EXPECT_TRUE(std::isnan(c.levelsDb()[i])) << i;  // narrower than a bin
            continue;
        }
        if (c.levelsDb()[i] == 0.0f) {
            loudBand = i;
        } else {
            EXPECT_FLOAT_EQ(c.levelsDb()[i], -60.0f) << i;
        }
    }
    ASSERT_GE(loudBand, 0);
    EXPECT_LT(std::fabs(f[loudBand] - 1000.0), 100.0);
}

TEST(NoiseProfileCurve, BandsOutsideTheProfileAndThePlaybackRateAreBlank) {
    // 8000 Hz with FFT 256 (31.25 Hz bins): below 31.25 Hz and above 4 kHz NaN
    std::vector<double> levels(129, 0.5);
    NoiseProfileCurve c;
    c.refresh(2, 8000.0, 256, 129, levels.data());
    const auto& f = NoiseProfileCurve::bandCentres();
    for (int i = 0; i < 48; ++i) {
        const bool blank = f[i] < 31.25 || f[i] > 4000.0;
        EXPECT_EQ(std::isnan(c.levelsDb()[i]), blank) << i << " " << f[i];
        if (!blank) {
            EXPECT_EQ(c.levelsDb()[i], 0.0f);
        }
    }
    // learned at 48 kHz, shown while running at 22050 Hz: bands above 11025 Hz blank
    std::vector<double> wide(1025, 0.25);
    c.refresh(3, 48000.0, 2048, 1025, wide.data());
    float out[48];
    ASSERT_TRUE(c.publish(22050.0, out));
    for (int i = 0; i < 48; ++i) EXPECT_EQ(std::isnan(out[i]), f[i] > 11025.0 || f[i] < 48000.0 / 2048.0) << i;
    ASSERT_TRUE(c.publish(48000.0, out));
    EXPECT_FALSE(std::isnan(out[47]));
    // from a learned profile record: the same curve
    NoiseProfile profile;
    profile.sampleRate = 48000.0;
    profile.fftSize = 2048;
    profile.hop = 512;
    profile.binCount = 1025;
    profile.channels = 2;
    std::copy(wide.begin(), wide.end(), profile.levels.begin());
    NoiseProfileCurve fromProfile;
    fromProfile.refresh(3, profile);
    EXPECT_EQ(std::memcmp(fromProfile.levelsDb().data(), c.levelsDb().data(), sizeof(float) * 48), 0);
    EXPECT_TRUE(fromProfile.isCurrent(3));
}

// ---- monitor records ------------------------------------------------------

TEST(MonitorLevelMatch, PrepareRefusesRatesAndChannelsOutsideItsRange) {
    MonitorLevelMatch u;
    EXPECT_FALSE(u.prepare(7999.0, 2));
    EXPECT_FALSE(u.prepare(384001.0, 2));
    EXPECT_FALSE(u.prepare(48000.0, 3));
    EXPECT_FALSE(u.prepared);
    EXPECT_EQ(u.mix.current, 1.0f);  // constructed on B
    EXPECT_FALSE(u.configure({true, false, 0, true}));
    ASSERT_TRUE(u.prepare(48000.0, 2));
    EXPECT_EQ(u.blockLength, 480u);
    EXPECT_EQ(u.fadeLength, 576u);
    EXPECT_EQ(u.matchRampLength, 1920u);
    EXPECT_EQ(u.mix.current, 0.0f);
    EXPECT_EQ(u.matchOffset.current, 0.0f);
    EXPECT_TRUE(u.idle);
    EXPECT_TRUE(u.stereo);
}

TEST(MonitorLevelMatch, ConfigureRampsTheMixAndTheMatchOffset) {
    MonitorLevelMatch u;
    ASSERT_TRUE(u.prepare(48000.0, 1));
    EXPECT_FALSE(u.configure({true, false, 2, true}));
    u.matchGain = 0.25f;
    u.energyA = 3.0;
    ASSERT_TRUE(u.configure({true, false, 0, true}));  // engaging resets the measurement
    EXPECT_EQ(u.energyA, 0.0);
    EXPECT_FALSE(u.idle);
    EXPECT_EQ(u.mix.target, 1.0f);
    EXPECT_EQ(u.mix.length, 576u);
    EXPECT_EQ(u.matchOffset.target, 0.0f);  // the reset cleared the match gain
    u.matchGain = -0.5f;
    ASSERT_TRUE(u.configure({true, false, 0, false}));
    EXPECT_EQ(u.matchOffset.target, 0.0f);
    ASSERT_TRUE(u.configure({true, false, 0, true}));
    EXPECT_EQ(u.matchOffset.target, -0.5f);
    EXPECT_EQ(u.matchOffset.length, 1920u);
    ASSERT_TRUE(u.configure({true, false, 1, true}));  // the reference route rests on A
    EXPECT_EQ(u.mix.target, 0.0f);
}

TEST(MonitorSection, ActivationTakesTheRequestedSettingsAndRestsOnA) {
    MonitorSection m;
    EXPECT_EQ(m.request, (MonitorRequest{false, false, 0, true}));
    EXPECT_EQ(m.appliedSettings, 8u);
    m.requestedSettings = MonitorSection::settingsFromRequest({true, false, 1, false});
    EXPECT_FALSE(m.activate(7999.0, 2));
    EXPECT_FALSE(m.activated);
    ASSERT_TRUE(m.activate(44100.0, 1));
    EXPECT_TRUE(m.activated);
    EXPECT_TRUE(m.monoBus);
    EXPECT_EQ(m.appliedSettings, 5u);
    EXPECT_EQ(m.fadeLength, 529u);
    EXPECT_EQ(m.request, (MonitorRequest{true, false, 1, false}));
    EXPECT_EQ(m.listenRamp.current, 0.0f);
    EXPECT_EQ(m.sourceRamp.current, 1.0f);
    EXPECT_EQ(m.sourceRampValue, 1.0f);
    EXPECT_EQ(m.seamRamp.current, 1.0f);
    EXPECT_FALSE(m.inputMatch.request.engaged);
    EXPECT_FALSE(m.referenceMatch.request.match);
    EXPECT_TRUE(m.referenceMatch.idle);
    EXPECT_EQ(MonitorSection::requestFromSettings(15), (MonitorRequest{true, true, 1, true}));
}

TEST(MonitorSection, ThirtyTwoCommandsQueueAndTheThirtyThirdIsRefused) {
    MonitorSection m;
    for (std::uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(m.pushCommand(i % 7, i, 0.5 * i, i + 1)) << i;
    EXPECT_FALSE(m.pushCommand(0, 0, 0.0, 1));
    std::uint32_t action = 0, argument = 0;
    double seconds = 0.0;
    std::uint64_t revision = 0;
    ASSERT_TRUE(m.takeCommand(action, argument, seconds, revision));
    EXPECT_EQ(argument, 0u);
    EXPECT_TRUE(m.pushCommand(6, 99, 1.0, 7));  // one slot free again
    for (std::uint32_t i = 1; i < 32; ++i) {
        ASSERT_TRUE(m.takeCommand(action, argument, seconds, revision));
        EXPECT_EQ(argument, i);
        EXPECT_EQ(revision, i + 1);
    }
    ASSERT_TRUE(m.takeCommand(action, argument, seconds, revision));
    EXPECT_EQ(argument, 99u);
    EXPECT_FALSE(m.takeCommand(action, argument, seconds, revision));
}

TEST(MonitorSection, DiscardedCommandsAreSkipped) {
    MonitorSection m;
    ASSERT_TRUE(m.pushCommand(1, 1, 0.0, 1));
    ASSERT_TRUE(m.pushCommand(1, 2, 0.0, 1));
    m.discardCommands();
    ASSERT_TRUE(m.pushCommand(1, 3, 0.0, 1));
    std::uint32_t action = 0, argument = 0;
    double seconds = 0.0;
    std::uint64_t revision = 0;
    ASSERT_TRUE(m.takeCommand(action, argument, seconds, revision));
    EXPECT_EQ(argument, 3u);
    EXPECT_FALSE(m.takeCommand(action, argument, seconds, revision));
}

TEST(MonitorSection, CommandsFromSeveralWritersArriveWholeAndInOrderOfTheirClaims) {
    MonitorSection m;
    std::atomic<bool> stop{false};
    std::vector<std::uint32_t> seen;
    std::thread reader([&] {
        std::uint32_t action, argument;
        double seconds;
        std::uint64_t revision;
        // Drains until the writers are done and nothing is left (a command
        // is only ever taken inside the loop body, so none is dropped).
        for (;;) {
            const bool finished = stop.load();
            if (m.takeCommand(action, argument, seconds, revision)) {
                EXPECT_EQ(static_cast<std::uint64_t>(argument) + 1000, revision);
                EXPECT_EQ(seconds, argument * 0.25);
                seen.push_back(argument);
            } else if (finished) {
                break;
            }
        }
    });
    std::thread writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = std::thread([&m, w] {
            for (std::uint32_t i = 0; i < 2000; ++i) {
                const std::uint32_t arg = static_cast<std::uint32_t>(w) * 100000 + i;
                while (!m.pushCommand(0, arg, arg * 0.25, arg + 1000ull)) std::this_thread::yield();
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    ASSERT_EQ(seen.size(), 4000u);
    std::uint32_t last[2] = {0, 0};
    bool first[2] = {true, true};
    for (std::uint32_t a : seen) {
        const int w = a >= 100000 ? 1 : 0;
        if (!first[w]) {
            EXPECT_GT(a, last[w]);
        }
        first[w] = false;
        last[w] = a;
    }
}

TEST(MonitorSection, StatusIsDoubleBuffered) {
    MonitorSection m;
    EXPECT_EQ(m.readStatus().flags, 0u);
    m.publishStatus({9, {1, 2, 3, 4}});
    EXPECT_EQ(m.readStatus().flags, 9u);
    EXPECT_EQ(m.readStatus().words[3], 4u);
    m.publishStatus({10, {5, 6, 7, 8}});
    EXPECT_EQ(m.readStatus().flags, 10u);
    EXPECT_EQ(m.readStatus().words[0], 5u);
    MonitorStatus stable;
    ASSERT_TRUE(m.readStableStatus(stable));
    EXPECT_EQ(stable.flags, 10u);
    EXPECT_EQ(stable.words[3], 8u);
}

TEST(MonitorSection, RingPositionsForTheUiSide) {
    MonitorSection m;
    ASSERT_TRUE(m.pushCommand(0, 0, 0.0, 1));
    ASSERT_TRUE(m.pushCommand(1, 0, 0.0, 1));
    EXPECT_EQ(m.commandsQueued(), 2u);
    EXPECT_EQ(m.commandsTaken(), 0u);
    m.discardCommands();
    EXPECT_EQ(m.discardMark(), 2u);
    std::uint32_t action, argument;
    double seconds;
    std::uint64_t revision;
    EXPECT_FALSE(m.takeCommand(action, argument, seconds, revision));  // both discarded
    EXPECT_EQ(m.commandsTaken(), 2u);
}

}  // namespace
}  // namespace tavro::dsp
