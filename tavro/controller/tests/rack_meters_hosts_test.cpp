// The live meters of a stage in the rack through a whole host loop, once per
// host habit: the editor edits a home node's setting, the host hands the
// edit to the processor with the next block (a float host as a float, while
// the controller's rack message carried the double), the processor meters
// the audio and tags the meters with its settings hash, and the editor's
// telemetry read must show them again for the new setting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/clock.h"
#include "tavro/controller/tests/connected_instance.h"
#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

namespace params = tavro::params;

// Processor and controller under one host's habits, playing a 1 kHz tone
// at -10 dBFS; the controller's clock is the test's.
struct RackMeterRig {
    explicit RackMeterRig(const vask::hosting::HostHabits& habits)
        : connected(vask::hosting::Connection::Mode::Direct, habits) {
        connected.controller().useClock(clock);
    }
    tavro::ui::Host& ui() const { return connected.host(); }

    bool start() {
        auto& instance = *connected.instance;
        if (instance.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk ||
            instance.activateAllBuses(true) != kResultOk || instance.setupProcessing(48000.0, kBlock) != kResultOk ||
            instance.setActive(true) != kResultOk || instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kBlock);
        builder = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        builder->setHabits(connected.habits());
        return play(2);
    }
    // Blocks of the tone, each with what the host has to hand on.
    bool play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            connected.instance->handOnEdits(builder->inputChanges());
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) {
                float* in = buffers->input(0, ch);
                for (std::int32_t i = 0; i < kBlock; ++i)
                    in[i] = 0.316f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 *
                                                                 static_cast<double>(sample + i) / 48000.0));
            }
            sample += kBlock;
            if (connected.instance->processor()->process(builder->build(kBlock)) != kResultOk) return false;
            builder->nextBlock();
        }
        return true;
    }
    // One editor gesture.
    void edit(ParamID id, double value) const {
        ui().beginEdit(id);
        ui().performEdit(id, value);
        ui().endEdit(id);
    }
    // Reads the telemetry as the editor does (every 50 ms, with audio
    // between and the host's loop run before each tick) until `shown`
    // holds; false after about two seconds.
    bool meters(const std::function<bool(const tavro::ui::TelemetrySnapshot&)>& shown) {
        auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
        for (int round = 0; round < 40; ++round) {
            connected.instance->idle();
            ui().readTelemetry(*snapshot);
            if (shown(*snapshot)) return true;
            if (!play(5)) return false;
            clock.advanceMs(50);
        }
        return false;
    }

    static constexpr std::int32_t kBlock = 480;
    vask::platform::ManualClock clock;
    tavro::vst3::testing::ConnectedInstance connected;
    vask::hosting::Transport transport{48000, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> builder;
    long sample = 0;
};

class RackMetersHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(RackMetersHosts);

ParamID bandParameter(std::uint32_t band, params::BandSlot slot) {
    return static_cast<ParamID>(params::bandParameterId(band, slot));
}

// A home node's meters stay live after edits of continuous settings: the
// Gate's threshold (0.5875 is not exact in float, 0.5 is), and a dynamic EQ
// band's threshold in the rack's EQ node.
TEST_P(RackMetersHosts, AHomeNodeKeepsItsLiveMetersAfterAnEdit) {
    constexpr ParamID kGateEnable = 816, kGateThreshold = 818;
    RackMeterRig rig(GetParam());
    ASSERT_TRUE(rig.connected.instance);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.ui().addRackStage(kGateEnable), 4);  // the Gate's home node
    ASSERT_TRUE(rig.ui().selectRackStage(4));
    const auto gateLive = [](const tavro::ui::TelemetrySnapshot& t) {
        return std::isfinite(t.gateDetectorDb) && t.gateState >= 0;
    };
    ASSERT_TRUE(rig.meters(gateLive)) << "the Gate's meters before any edit";
    for (double threshold : {0.5, 0.5875, 0.6123}) {
        rig.edit(kGateThreshold, threshold);
        EXPECT_TRUE(rig.meters(gateLive)) << "Gate Threshold " << threshold;
    }

    // A dynamic band of the rack's EQ node (the home EQ, node 3).
    ASSERT_TRUE(rig.ui().selectRackStage(3));
    rig.edit(bandParameter(0, 0), 1.0);  // Enable
    rig.edit(bandParameter(0, 6), 1.0);  // Dynamic Enable
    const auto bandLive = [](const tavro::ui::TelemetrySnapshot& t) {
        return std::isfinite(t.bandGainDb[0]) && std::isfinite(t.bandDetectorDb[0]);
    };
    ASSERT_TRUE(rig.meters(bandLive)) << "band 1's dynamics before the threshold edit";
    for (double threshold : {0.5875, 0.3141}) {
        rig.edit(bandParameter(0, 7), threshold);  // Dynamic Threshold
        EXPECT_TRUE(rig.meters(bandLive)) << "Dynamic Threshold " << threshold;
    }
}

}  // namespace
