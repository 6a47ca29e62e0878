// Known-answer renders of the reference path: the two converters on the
// test program, and the A/B monitor through a script of switch changes
// with the level match. Fixtures in tests/data/golden (see its README;
// VASK_REGENERATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <vector>

#include "tavro/dsp/tests/golden_inputs.h"
#include "tavro/processor/reference/reference_conversion.h"
#include "tavro/processor/reference/reference_player.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace tavro::vst3 {
namespace {

const char* const kFolder = "tavro/processor/reference/tests/data/golden/";

vask::testing::GoldenRender convertedProgram(double target, Conversion expected) {
    const auto program = dsp::testing::programInput(0.2, 44100.0);
    WaveData data;
    data.sampleRate = 44100;
    data.channels = 2;
    data.frames.resize(2 * program.left.size());
    for (std::size_t i = 0; i < program.left.size(); ++i) {
        data.frames[2 * i] = program.left[i];
        data.frames[2 * i + 1] = program.right[i];
    }
    const ConversionResult r = convertReference(data, target);
    EXPECT_EQ(r.error, kLoadOk);
    EXPECT_EQ(r.track->conversion, expected);
    vask::testing::GoldenRender render;
    render.sampleRate = target;
    render.channels.resize(2);
    for (std::uint64_t i = 0; i < r.track->frameCount(); ++i) {
        render.channels[0].push_back(static_cast<float>(r.track->frames[2 * i]));
        render.channels[1].push_back(static_cast<float>(r.track->frames[2 * i + 1]));
    }
    return render;
}

TEST(ReferenceGolden, PolyphaseConversion) {
    EXPECT_TRUE(vask::testing::matchesGolden(std::string(kFolder) + "polyphase-44k1-to-48k.golden",
                                             convertedProgram(48000.0, Conversion::Polyphase), {2e-6, 0.0, 3}));
}

TEST(ReferenceGolden, InterpolatedConversion) {
    EXPECT_TRUE(vask::testing::matchesGolden(std::string(kFolder) + "interpolated-44k1-to-47999.golden",
                                             convertedProgram(47999.0, Conversion::Interpolation), {2e-6, 0.0, 3}));
}

// A: the program at half level; the input: its right channel; the reference:
// a sweep at 0.7. Every 60 ms the switches change: listen to B (the input),
// B becomes the reference, level match off, the track rewound, comparison off.
TEST(ReferenceGolden, MonitorScript) {
    constexpr double rate = 48000.0;
    const auto program = dsp::testing::programInput(0.42, rate);
    const auto sweep = vask::testing::sineSweep(rate, 1.0, 100.0, 8000.0, 0.7f);
    ReferenceSlot slot;
    slot.generation = 1;
    slot.track = std::make_unique<ReferenceTrack>();
    slot.track->sampleRate = rate;
    slot.track->sourceChannels = 1;
    slot.track->frames.resize(2 * sweep.size());
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        slot.track->frames[2 * i] = sweep[i];
        slot.track->frames[2 * i + 1] = 0.0;
    }

    ReferencePlayer player;
    ASSERT_TRUE(player.activate(rate, 2));
    player.setMonitorSettings(kMonitorCompare | kMonitorLevelMatch);
    player.queueCommand(kTransportPlay, 0.0, 1);
    const std::uint32_t script[] = {kMonitorCompare | kMonitorLevelMatch,
                                    kMonitorCompare | kMonitorListenB | kMonitorLevelMatch,
                                    kMonitorCompare | kMonitorListenB | kMonitorReferenceB | kMonitorLevelMatch,
                                    kMonitorCompare | kMonitorListenB | kMonitorReferenceB,
                                    kMonitorCompare | kMonitorListenB | kMonitorReferenceB,
                                    kMonitorReferenceB,
                                    kMonitorReferenceB};
    vask::testing::GoldenRender render;
    render.channels.resize(2);
    constexpr int kBlock = 120;
    const std::size_t frames = program.left.size();
    for (std::size_t start = 0; start < frames; start += kBlock) {
        const std::size_t step = start / 2880;  // 60 ms
        player.setMonitorSettings(script[step]);
        if (start == 4 * 2880) player.queueCommand(kTransportRewind, 0.0, 1);
        player.beginBlock({true, &slot});
        for (std::size_t n = start; n < start + kBlock && n < frames; ++n) {
            const dsp::StereoFrame a{0.5 * program.left[n], 0.5 * program.right[n]};
            const dsp::StereoFrame input{program.right[n], program.left[n]};
            const dsp::StereoFrame out =
                player.mix(a, input, player.nextReferenceFrame(MonitorMode::Normal), MonitorMode::Normal);
            render.channels[0].push_back(static_cast<float>(out.left));
            render.channels[1].push_back(static_cast<float>(out.right));
        }
        player.endBlock();
    }
    EXPECT_TRUE(vask::testing::matchesGolden(std::string(kFolder) + "monitor-script.golden", render, {2e-6, 0.0, 4}));
}

}  // namespace
}  // namespace tavro::vst3
