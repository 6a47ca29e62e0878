// Latency options end to end through our host: a latency-relevant value set
// on the controller reaches the processor as its requested options; while
// inactive the next activation runs them, while active the controller asks
// the host for a latency restart and the restarted processor reports the new
// latency (once per host habit, a host that delivers messages later
// included). Also the request record's restart pacing.
#include <gtest/gtest.h>

#include "hosting/attribute_list.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/plugin_instance.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/latency_request.h"
#include "tavro/processor/processor.h"
#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::IPtr;
using vask::hosting::owned;
namespace flag = tavro::params::latency;

namespace {

constexpr ParamID kEqPhase = 22;
constexpr ParamID kLimiter = 929;

struct Instance {
    explicit Instance(const vask::hosting::HostHabits& habits = {}) {
        host = vask::hosting::HostApplication::create();
        handler = vask::hosting::ComponentHandler::create();
        vask::hosting::PluginInstance::Options options;
        options.handler = handler;
        options.habits = habits;
        instance = vask::hosting::PluginInstance::fromObjects(
            owned(tavro::vst3::createProcessor()), owned(static_cast<IEditController*>(new tavro::vst3::Controller())),
            *host, options);
    }
    std::size_t restarts() const { return handler->count(vask::hosting::ComponentHandler::Kind::RestartComponent); }
    uint32 latency() const { return instance->processor()->getLatencySamples(); }
    void restart() {
        ASSERT_EQ(instance->setActive(false), kResultOk);
        ASSERT_EQ(instance->setActive(true), kResultOk);
    }
    // A value set on the controller, then the host's loop until it holds
    // no message (request and answer of a host that delivers later).
    void set(ParamID id, double value) {
        ASSERT_EQ(instance->controller()->setParamNormalized(id, value), kResultOk);
        while (instance->idle() > 0) {
        }
    }

    IPtr<vask::hosting::HostApplication> host;
    IPtr<vask::hosting::ComponentHandler> handler;
    std::unique_ptr<vask::hosting::PluginInstance> instance;
};

TEST(LatencyRestart, OptionsSetWhileInactiveRunFromTheNextActivation) {
    Instance t;
    ASSERT_TRUE(t.instance);
    ASSERT_EQ(t.instance->setupProcessing(48000.0, 512), kResultOk);
    EXPECT_EQ(t.latency(), 0u);
    ASSERT_EQ(t.instance->controller()->setParamNormalized(kLimiter, 1.0), kResultOk);
    EXPECT_EQ(t.latency(), 254u);  // the requested configuration, reported while inactive
    EXPECT_EQ(t.restarts(), 0u);   // nothing runs yet: no restart
    ASSERT_EQ(t.instance->setActive(true), kResultOk);
    EXPECT_EQ(t.latency(), 254u);
}

// As each host delivers (and otherwise drives) it.
class LatencyRestartHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(LatencyRestartHosts);

TEST_P(LatencyRestartHosts, AnActiveProcessorIsRestartedForNewOptions) {
    Instance t(GetParam());
    ASSERT_TRUE(t.instance);
    ASSERT_EQ(t.instance->setupProcessing(48000.0, 512), kResultOk);
    ASSERT_EQ(t.instance->setActive(true), kResultOk);
    EXPECT_EQ(t.latency(), 0u);

    t.set(kLimiter, 1.0);
    EXPECT_EQ(t.restarts(), 1u);
    EXPECT_TRUE(t.handler->restartFlags() & kLatencyChanged);
    EXPECT_EQ(t.latency(), 0u);  // the running configuration has not changed
    t.restart();
    EXPECT_EQ(t.latency(), 254u);

    // Linear phase at the standard resolution: 2176 more, after one more restart.
    t.set(kEqPhase, 1.0);
    EXPECT_EQ(t.restarts(), 2u);
    t.restart();
    EXPECT_EQ(t.latency(), 2176u + 254u);
    // The same value again sends nothing and asks for nothing.
    t.set(kEqPhase, 1.0);
    EXPECT_EQ(t.restarts(), 2u);
}

TEST(LatencyRestart, MalformedRequestsAndStatusAreRefused) {
    auto processor = owned(tavro::vst3::createProcessor());
    IPtr<IConnectionPoint> point;
    {
        void* obj = nullptr;
        ASSERT_EQ(processor->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
        point = owned(static_cast<IConnectionPoint*>(obj));
    }
    auto message = vask::hosting::Message::create();
    message->setMessageID(tavro::vst3::kEqPhaseRequestId);
    EXPECT_EQ(point->notify(message.get()), kInvalidArgument);  // no key
    message->getAttributes()->setInt("finish-limiter", 2);
    EXPECT_EQ(point->notify(message.get()), kInvalidArgument);  // out of range
    message->getAttributes()->setInt("finish-limiter", 1);
    EXPECT_EQ(point->notify(message.get()), kResultOk);  // answered (nobody to send to)
    auto other = vask::hosting::Message::create();
    other->setMessageID("Vaskaudio.Tavro.Nothing.1");
    EXPECT_EQ(point->notify(other.get()), kResultFalse);

    auto controller = owned(static_cast<IEditController*>(new tavro::vst3::Controller()));
    IPtr<IConnectionPoint> controllerPoint;
    {
        void* obj = nullptr;
        ASSERT_EQ(controller->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
        controllerPoint = owned(static_cast<IConnectionPoint*>(obj));
    }
    auto status = vask::hosting::Message::create();
    status->setMessageID(tavro::vst3::kEqPhaseStatusId);
    EXPECT_EQ(controllerPoint->notify(status.get()), kInvalidArgument);
}

TEST(LatencyRequestRecord, AtMostTwoRestartsSpacedApart) {
    tavro::vst3::LatencyRequestRecord record;
    record.want(flag::kFinishLimiter);
    tavro::vst3::PhaseReport held;
    held.requested = flag::kFinishLimiter;
    held.effective = 0;
    held.active = true;
    held.limiterAvailable = true;
    EXPECT_TRUE(record.answer(held, 1000));
    EXPECT_FALSE(record.answer(held, 1500));  // within 600 ms
    record.restarted(record.generation(), 1, 1500);
    EXPECT_FALSE(record.answer(held, 1600));  // 160 ms after the host took it
    EXPECT_TRUE(record.answer(held, 1700));
    EXPECT_FALSE(record.answer(held, 5000));  // two is the most
    EXPECT_EQ(record.restartAttempts(), 2u);

    // Not held yet (the processor has not taken the request): no restart.
    tavro::vst3::PhaseReport unheld = held;
    unheld.requested = 0;
    record.want(flag::kFinishLimiter | flag::kMultiband);
    EXPECT_FALSE(record.answer(unheld, 9000));
    EXPECT_TRUE(record.outstanding());
    // Without a limiter at this rate its option counts for nothing.
    tavro::vst3::PhaseReport unavailable;
    unavailable.requested = flag::kFinishLimiter;
    unavailable.active = true;
    record.want(flag::kFinishLimiter);
    EXPECT_FALSE(record.answer(unavailable, 9000));
    EXPECT_FALSE(record.outstanding());
    // Inactive: nothing to restart.
    held.active = false;
    EXPECT_FALSE(record.answer(held, 20000));
}

}  // namespace
