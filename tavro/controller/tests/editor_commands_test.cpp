// The editor's commands through our host with processor and controller
// connected: what each command sends to the processor and what it refuses
// without sending anything.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/clock.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/controller/tests/connected_instance.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::Connection;
using vask::hosting::IPtr;
using vask::hosting::owned;
namespace ids = tavro::vst3::message_ids;

namespace {

struct EditorSession {
    EditorSession() { controller->useClock(clock); }
    vask::platform::ManualClock clock;
    tavro::vst3::testing::ConnectedInstance connected{Connection::Mode::Proxy};
    std::unique_ptr<vask::hosting::PluginInstance>& instance = connected.instance;
    tavro::vst3::Controller* controller = &connected.controller();

    tavro::ui::Host& ui() { return *controller; }
    // The processor set up, active and processing, as a playing host has it.
    // One block processed, so that the processor runs the values it holds.
    bool run() {
        if (instance->setupProcessing(48000.0, 512) != kResultOk || instance->setActive(true) != kResultOk ||
            instance->setProcessing(true) != kResultOk)
            return false;
        vask::hosting::ProcessBuffers buffers(instance->audioChannels(kInput), instance->audioChannels(kOutput), 512);
        vask::hosting::Transport transport(48000, 120);
        vask::hosting::ProcessDataBuilder block(buffers, &transport);
        return instance->processor()->process(block.build(512)) == kResultOk;
    }
    std::size_t sent(const char* id) const {
        return instance->connection()->count(Connection::Direction::ControllerToProcessor, id);
    }
    std::size_t sentInAll() const {
        std::size_t n = 0;
        for (const auto& m : instance->connection()->log())
            n += m.direction == Connection::Direction::ControllerToProcessor ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(EditorCommands, EachCommandSendsItsMessageOrIsRefusedWithoutOne) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    // Noise reduction on (from the next activation), so that it can learn.
    ASSERT_EQ(s.controller->setParamNormalized(tavro::params::ids::kNoiseReductionEnable, 1.0), kResultOk);
    ASSERT_TRUE(s.run());
    auto& ui = s.ui();
    const std::u16string tooLong(32768, u'a');
    const std::u16string missingTrack = u"/no/such/folder/track.wav";
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        const char* message;  // sent once by the call; null: nothing at all is sent
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"monitor switches", [&] { return ui.setMonitoring({1, 1, 0, 1}); }, true, ids::kPlaybackMonitor},
        {"monitor with B source 2", [&] { return ui.setMonitoring({1, 0, 2, 0}); }, false, nullptr},
        {"reference path of 32,768 units", [&] { return ui.loadReference(tooLong); }, false, nullptr},
        {"empty reference path", [&] { return ui.loadReference(u""); }, false, nullptr},
        {"reference path with a NUL", [&] { return ui.loadReference(std::u16string(u"/a\0b.wav", 8)); }, false, nullptr},
        {"a reference load", [&] { return ui.loadReference(missingTrack); }, true, ids::kPlaybackLoad},
        {"seek to -1 s", [&] { return ui.controlReference(3, -1.0); }, false, nullptr},
        {"seek to NaN", [&] { return ui.controlReference(3, nan); }, false, nullptr},
        {"seek before a track was loaded", [&] { return ui.controlReference(3, 1.0); }, false, nullptr},
        {"transport action 7", [&] { return ui.controlReference(7, 0.0); }, false, nullptr},
        {"loop on without a track", [&] { return ui.controlReference(4, 0.0); }, false, ids::kPlaybackTransport},
        {"unload", [&] { return ui.controlReference(6, 0.0); }, true, ids::kPlaybackTransport},
        {"solo band 25", [&] { return ui.auditionEqBand(24); }, false, nullptr},
        {"solo band -2", [&] { return ui.auditionEqBand(-2); }, false, nullptr},
        {"solo band 1", [&] { return ui.auditionEqBand(0); }, true, ids::kBandAudition},
        {"solo off", [&] { return ui.auditionEqBand(-1); }, true, ids::kBandAudition},
        {"noise action 4", [&] { return ui.learnNoise(4); }, false, nullptr},
        {"noise capture", [&] { return ui.learnNoise(0); }, true, ids::kNoiseLearn},
        {"the same before the processor reported", [&] { return ui.learnNoise(0); }, false, nullptr},
        {"loudness reset while loudness is off", [&] { return ui.resetLoudness(); }, false, nullptr},
        {"loudness reset",
         [&] {
             s.controller->setParamNormalized(tavro::params::ids::kOutputLoudnessEnable, 1.0);
             return ui.resetLoudness();
         },
         true, ids::kLoudnessReset},
    };
    for (const Case& c : cases) {
        const std::size_t all = s.sentInAll();
        const std::size_t before = c.message ? s.sent(c.message) : 0;
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.message)
            EXPECT_EQ(s.sent(c.message), before + 1) << c.what;
        else
            EXPECT_EQ(s.sentInAll(), all) << c.what;
    }
}

TEST(EditorCommands, WithoutAProcessorEveryCommandIsRefused) {
    EditorSession s;
    ASSERT_TRUE(s.instance);
    s.instance->connection()->disconnect();
    auto& ui = s.ui();
    EXPECT_FALSE(ui.setMonitoring({1, 0, 0, 0}));
    EXPECT_FALSE(ui.loadReference(u"/a/track.wav"));
    EXPECT_FALSE(ui.controlReference(0, 0.0));
    EXPECT_FALSE(ui.auditionEqBand(3));
    EXPECT_FALSE(ui.learnNoise(0));
}
