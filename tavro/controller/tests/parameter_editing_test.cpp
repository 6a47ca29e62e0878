// The editor's parameter gestures through our host: what reaches the
// component handler, what the controller keeps when the host refuses, and
// the host's re-entries (endEdit inside beginEdit, a new handler mid-gesture).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavro/controller/tests/connected_instance.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::testing::ConnectedInstance;
using tavro::vst3::testing::HandlerCall;

namespace {

constexpr ParamID kTrimId = 21;    // continuous, owned by no stage
constexpr ParamID kCharacterId = 26;  // Clean / Subtle / Warm
constexpr ParamID kLimiterEnable = 929;     // changes the latency

void gesture(tavro::ui::Host& host, ParamID id, double value) {
    host.beginEdit(id);
    host.performEdit(id, value);
    host.endEdit(id);
}

TEST(ParameterEditing, AGestureReachesTheHostAndTheValueStore) {
    ConnectedInstance t;
    ASSERT_TRUE(t.instance);
    EXPECT_TRUE(t.host().hasComponentHandler());
    gesture(t.host(), kTrimId, 0.25);
    gesture(t.host(), kCharacterId, 0.4);  // snapped to "Subtle"
    EXPECT_EQ(t.host().parameterValue(kTrimId), 0.25);
    EXPECT_EQ(t.host().parameterValue(kCharacterId), 0.5);
    EXPECT_EQ(t.handler->lastPerformed(kCharacterId), 0.5);
    for (ParamID id : {kTrimId, kCharacterId}) {
        EXPECT_EQ(t.calls(HandlerCall::BeginEdit, id), 1u);
        EXPECT_EQ(t.calls(HandlerCall::PerformEdit, id), 1u);
        EXPECT_EQ(t.calls(HandlerCall::EndEdit, id), 1u);
    }
    EXPECT_TRUE(t.handler->protocolErrors().empty());
}

TEST(ParameterEditing, ParametersAreTheSixHundredFiftySevenIds) {
    ConnectedInstance t;
    const struct {
        ParamID id;
        bool known;
    } cases[] = {{kTrimId, true}, {256, true}, {976, true}, {1, false}, {100000, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.host().hasParameter(c.id), c.known) << c.id;
        if (!c.known) {
            EXPECT_EQ(t.host().parameterValue(c.id), 0.0);
        }
    }
}

// Edits that must change nothing and send nothing.
TEST(ParameterEditing, IgnoredEditsSendNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        bool begin;
        ParamID id;
        double value;
    } cases[] = {
        {"perform without begin", false, kTrimId, 0.25},
        {"above 1", true, kTrimId, 1.5},
        {"below 0", true, kTrimId, -0.1},
        {"NaN", true, kTrimId, nan},
        {"no parameter", true, 1, 0.5},
    };
    for (const auto& c : cases) {
        ConnectedInstance t;
        const double before = t.host().parameterValue(kTrimId);
        if (c.begin) t.host().beginEdit(c.id);
        t.host().performEdit(c.id, c.value);
        if (c.begin) t.host().endEdit(c.id);
        EXPECT_EQ(t.calls(HandlerCall::PerformEdit), 0u) << c.what;
        EXPECT_EQ(t.host().parameterValue(kTrimId), before) << c.what;
        EXPECT_TRUE(t.handler->protocolErrors().empty()) << c.what;
    }
}

TEST(ParameterEditing, ASecondBeginSendsNoSecondBeginEdit) {
    ConnectedInstance t;
    t.host().beginEdit(kTrimId);
    t.host().beginEdit(kTrimId);
    t.host().endEdit(kTrimId);
    t.host().endEdit(kTrimId);
    EXPECT_EQ(t.calls(HandlerCall::BeginEdit, kTrimId), 1u);
    EXPECT_EQ(t.calls(HandlerCall::EndEdit, kTrimId), 1u);
    EXPECT_TRUE(t.handler->protocolErrors().empty());
}

// What the controller keeps when the host refuses a part of the gesture.
TEST(ParameterEditing, RefusalsRollBack) {
    const struct {
        const char* what;
        HandlerCall refused;
        bool hostSetsMeanwhile;  // the host writes 0.75 itself before refusing
        double expected;
        std::size_t performs;
        std::size_t ends;
    } cases[] = {
        {"beginEdit refused", HandlerCall::BeginEdit, false, 0.0, 0, 0},
        {"performEdit refused", HandlerCall::PerformEdit, false, 0.0, 1, 1},
        {"performEdit refused, host value stands", HandlerCall::PerformEdit, true, 0.75, 1, 1},
    };
    for (const auto& c : cases) {
        ConnectedInstance t;
        ASSERT_EQ(t.instance->controller()->setParamNormalized(kTrimId, 0.0), kResultOk);
        t.handler->script = [&](const vask::hosting::ComponentHandler::Call& call) -> tresult {
            if (call.kind != c.refused) return kResultOk;
            if (c.hostSetsMeanwhile) t.instance->controller()->setParamNormalized(kTrimId, 0.75);
            return kResultFalse;
        };
        gesture(t.host(), kTrimId, 0.25);
        EXPECT_EQ(t.host().parameterValue(kTrimId), c.expected) << c.what;
        EXPECT_EQ(t.calls(HandlerCall::PerformEdit), c.performs) << c.what;
        EXPECT_EQ(t.calls(HandlerCall::EndEdit), c.ends) << c.what;
    }
}

TEST(ParameterEditing, EndEditFromInsideTheHostsBeginEditEndsTheGestureOnce) {
    ConnectedInstance t;
    t.handler->script = [&](const vask::hosting::ComponentHandler::Call& call) -> tresult {
        if (call.kind == HandlerCall::BeginEdit) t.host().endEdit(call.id);
        return kResultOk;
    };
    t.host().beginEdit(kTrimId);
    EXPECT_EQ(t.calls(HandlerCall::BeginEdit), 1u);
    EXPECT_EQ(t.calls(HandlerCall::EndEdit), 1u);
    EXPECT_FALSE(t.handler->gestureOpen(kTrimId));
    // The gesture is closed: nothing more reaches the host.
    t.host().performEdit(kTrimId, 0.5);
    t.host().endEdit(kTrimId);
    EXPECT_EQ(t.calls(HandlerCall::PerformEdit), 0u);
    EXPECT_EQ(t.calls(HandlerCall::EndEdit), 1u);
    EXPECT_TRUE(t.handler->protocolErrors().empty());
}

TEST(ParameterEditing, ANewHandlerEndsTheGesturesOfTheOldOne) {
    ConnectedInstance t;
    t.host().beginEdit(kTrimId);
    auto next = vask::hosting::ComponentHandler::create();
    ASSERT_EQ(t.instance->controller()->setComponentHandler(next), kResultOk);
    EXPECT_EQ(t.calls(HandlerCall::EndEdit, kTrimId), 1u);  // through the handler that opened it
    t.host().performEdit(kTrimId, 0.5);
    t.host().endEdit(kTrimId);
    EXPECT_TRUE(next->calls().empty());
    EXPECT_TRUE(t.handler->protocolErrors().empty());
    // Without a handler nothing can reach the host.
    ASSERT_EQ(t.instance->controller()->setComponentHandler(nullptr), kResultOk);
    EXPECT_FALSE(t.host().hasComponentHandler());
    gesture(t.host(), kTrimId, 0.5);
    EXPECT_TRUE(next->calls().empty());
}

TEST(ParameterEditing, GroupEdits) {
    enum class Host { Plain, Version1Only, RefusesGroup, SwapsHandlerInGroup };
    const struct {
        const char* what;
        Host host;
        bool result;
        std::size_t starts;
        std::size_t finishes;
    } cases[] = {
        // Without a rack the home EQ's own group opens whatever the host
        // offers (the second beginEditGroup of the case asks the host again).
        {"host group", Host::Plain, true, 1, 1},
        {"no IComponentHandler2", Host::Version1Only, true, 0, 0},
        {"startGroupEdit refused", Host::RefusesGroup, true, 2, 0},
        {"handler replaced during startGroupEdit", Host::SwapsHandlerInGroup, false, 1, 1},
    };
    for (const auto& c : cases) {
        ConnectedInstance t;
        auto other = vask::hosting::ComponentHandler::create();
        t.handler->setOfferVersion2(c.host != Host::Version1Only);
        t.handler->script = [&](const vask::hosting::ComponentHandler::Call& call) -> tresult {
            if (call.kind != HandlerCall::StartGroupEdit) return kResultOk;
            if (c.host == Host::RefusesGroup) return kResultFalse;
            if (c.host == Host::SwapsHandlerInGroup) t.instance->controller()->setComponentHandler(other);
            return kResultOk;
        };
        const bool opened = t.host().beginEditGroup();
        EXPECT_EQ(opened, c.result) << c.what;
        if (opened) {
            EXPECT_FALSE(t.host().beginEditGroup()) << c.what;  // one group at a time
            gesture(t.host(), kTrimId, 0.5);
            t.host().endEditGroup();
        }
        EXPECT_EQ(t.calls(HandlerCall::StartGroupEdit), c.starts) << c.what;
        EXPECT_EQ(t.calls(HandlerCall::FinishGroupEdit), c.finishes) << c.what;
        EXPECT_TRUE(t.handler->protocolErrors().empty()) << c.what;
    }
}

// A group begun inside an open gesture still reaches the host.
TEST(ParameterEditing, AGroupInsideAGesture) {
    constexpr ParamID kBandGain = 260;
    ConnectedInstance t;
    t.host().beginEdit(kBandGain);
    EXPECT_TRUE(t.host().beginEditGroup());
    EXPECT_EQ(t.calls(HandlerCall::StartGroupEdit), 1u);
    t.host().performEdit(kBandGain, 0.75);
    t.host().endEdit(kBandGain);
    t.host().endEditGroup();
    EXPECT_EQ(t.calls(HandlerCall::FinishGroupEdit), 1u);
    EXPECT_EQ(t.handler->lastPerformed(kBandGain), 0.75);
    EXPECT_TRUE(t.handler->protocolErrors().empty());
}

// A latency-relevant edit asks the processor for the new options; a running
// processor holds them and the host is asked for a latency restart.
TEST(ParameterEditing, ALatencyEditAsksForARestart) {
    ConnectedInstance t;
    t.activate();
    t.handler->setEcho(t.instance->controller());  // a host that writes the value back
    gesture(t.host(), kLimiterEnable, 1.0);
    EXPECT_EQ(t.calls(HandlerCall::RestartComponent), 1u);
    EXPECT_TRUE(t.handler->restartFlags() & kLatencyChanged);
    EXPECT_EQ(t.host().parameterValue(kLimiterEnable), 1.0);
    // The same value again changes nothing and asks for nothing.
    gesture(t.host(), kLimiterEnable, 1.0);
    EXPECT_EQ(t.calls(HandlerCall::RestartComponent), 1u);
}

}  // namespace
