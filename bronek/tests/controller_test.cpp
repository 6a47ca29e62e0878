// The edit controller: host parameter table, value text both ways,
// lifecycle, component state, and the edit-gesture protocol against a host
// that re-enters, refuses or swaps its handler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "bronek/state/state_document.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "testsupport/test_paths.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::bronek060;
using vask::hosting::ComponentHandler;
using vask::hosting::HostApplication;
using vask::hosting::MemoryStream;
using Kind = ComponentHandler::Kind;
using Bytes = std::vector<std::uint8_t>;

// Reads a fixture from bronek/tests/data in the source tree as raw bytes. A file that cannot be
// opened gives an empty vector, not an error.
Bytes readFixtureInController(const char* name) {
    std::ifstream in(vask::testing::sourcePath("bronek/tests/data") / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a fresh host, controller and recording handler. SetUp initializes the controller
// with the host as context and installs the handler, so every test starts initialized and attached
// to a handler.
struct Fixture : ::testing::Test {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<lab::Controller> controller = owned(new lab::Controller());
    IPtr<ComponentHandler> handler = ComponentHandler::create();
    // The host is handed over as its IHostApplication interface.
    FUnknown* context() { return static_cast<IHostApplication*>(host.get()); }
    void SetUp() override {
        ASSERT_EQ(controller->initialize(context()), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    }
    // Loads bytes through setComponentState via an in-memory stream, the same path a host uses to
    // sync the controller with the processor's state.
    tresult loadState(const Bytes& bytes) {
        auto stream = MemoryStream::create(bytes);
        return controller->setComponentState(stream.get());
    }
    // The owner token of a row's gesture slot; endOwned closes a gesture only when given this
    // token.
    std::uint64_t token(int row) { return controller->gestures.slots[static_cast<std::size_t>(row)].ownerToken; }
};

TEST_F(Fixture, HostParameterTable) {
    struct Row { ParamID id; const char16_t* title; const char16_t* shortTitle; int32 steps; double def; int32 flags; };
    // Rows are in parameter index order. Flags 1 is kCanAutomate, and only Bypass adds kIsBypass.
    // A step count of 0 is continuous, 1 is a switch, and Lift Profile's 3 gives four choices.
    const Row rows[] = {
        {0x003306F4, u"Mass", u"Mass", 0, 0.0, 1},          {0x0032AF0B, u"Lift", u"Lift", 0, 0.0, 1},
        {0x10D64A86, u"Mass Tone", u"Mass Ton", 0, 0.5, 1}, {0x0912DAF6, u"Mass Drive", u"Mass Dri", 0, 0.5, 1},
        {0x78AE801E, u"Lift Profile", u"Lift Pro", 3, 0.0, 1}, {0x308613B5, u"Lift Ascend", u"Lift Asc", 1, 0.0, 1},
        {0x42D10FDB, u"Mass Voicing", u"Mass Voi", 1, 0.0, 1}, {0x05BCD5B8, u"Lift Bloom", u"Lift Blo", 1, 1.0, 1},
        {0x62797073, u"Bypass", u"Bypass", 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
        {0x48C095AB, u"Power Mode", u"Power Mo", 1, 0.0, 1}, {0x3713EB2D, u"Lift Contrast", u"Lift Con", 1, 0.0, 1},
    };
    ASSERT_EQ(controller->getParameterCount(), 11);
    for (int i = 0; i < 11; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, rows[i].id) << i;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), rows[i].title);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.shortTitle)), rows[i].shortTitle);
        EXPECT_EQ(info.units[0], 0);
        EXPECT_EQ(info.stepCount, rows[i].steps);
        EXPECT_EQ(info.defaultNormalizedValue, rows[i].def);
        EXPECT_EQ(info.flags, rows[i].flags);
        // Before any state is loaded, every parameter reads its default.
        EXPECT_EQ(controller->getParamNormalized(info.id), rows[i].def);
    }
    ParameterInfo info{};
    // Index 11 is one past the last row.
    EXPECT_EQ(controller->getParameterInfo(11, info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, info), kInvalidArgument);
    // Plain and normalized values coincide here, so 0.73 maps to itself both ways. A NaN value and
    // an unknown ID both give 0.
    EXPECT_EQ(controller->normalizedParamToPlain(0x003306F4, 0.73), 0.73);
    EXPECT_EQ(controller->plainParamToNormalized(0x62797073, 0.73), 0.73);
    EXPECT_EQ(controller->normalizedParamToPlain(0x003306F4, NAN), 0.0);
    EXPECT_EQ(controller->normalizedParamToPlain(7, 0.73), 0.0);
    EXPECT_EQ(controller->getParamNormalized(7), 0.0);
    // Controller-only state is not supported; all state arrives through setComponentState.
    EXPECT_EQ(controller->getState(nullptr), kNotImplemented);
    EXPECT_EQ(controller->setState(nullptr), kNotImplemented);
}

TEST_F(Fixture, ValueText) {
    struct Out { ParamID id; double value; const char16_t* text; };
    // Each row's units are shown: Mass as a percentage, Mass Drive in signed decibels, Mass Tone's
    // middle as Center, Lift Profile's second of four choices (1/3) as Air, and Bypass at 0.5 as
    // On.
    for (const Out& o : {Out{0x003306F4, 0.5, u"50%"}, Out{0x0912DAF6, 0.75, u"+9.0 dB"}, Out{0x10D64A86, 0.5, u"Center"},
                         Out{0x78AE801E, 1.0 / 3.0, u"Air"}, Out{0x62797073, 0.5, u"On"}}) {
        String128 text{};
        ASSERT_EQ(controller->getParamStringByValue(o.id, o.value, text), kResultOk);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), o.text);
    }
    String128 text{};
    // An unknown ID, a non-finite value and a null buffer are each refused with kInvalidArgument.
    EXPECT_EQ(controller->getParamStringByValue(12, 0.5, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(0x003306F4, INFINITY, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(0x003306F4, 0.5, nullptr), kInvalidArgument);

    struct In { ParamID id; std::u16string text; tresult result; double value; };
    // The number is read in display units, so "50" and "50%" both give 0.5 for Mass. Spaces, units
    // and letter case are tolerated, and the result goes through HostParameters::clean. A doubled
    // sign, "inf", a non-ASCII character, empty text and 1e41 are refused, while 99 dB and 1e39
    // clamp to 1. With 126 leading spaces a digit is still read, but 127 are refused.
    const In cases[] = {
        {0x003306F4, u"50", kResultOk, 0.5},          {0x003306F4, u"50%", kResultOk, 0.5},
        {0x003306F4, u" 12.34 % ", kResultOk, HostParameters::clean(0, 0.1234f)},
        {0x0912DAF6, u"+9.0 dB", kResultOk, 0.75},   {0x0912DAF6, u"+-3", kResultFalse, 0},
        {0x0912DAF6, u"inf", kResultFalse, 0},       {0x0912DAF6, u"99", kResultOk, 1.0},
        {0x10D64A86, u"center", kResultOk, 0.5},     {0x78AE801E, u"Air", kResultOk, 1.0 / 3.0},
        {0x62797073, u"on", kResultOk, 1.0},         {0x3713EB2D, u"On", kResultOk, 1.0},
        {0x003306F4, u"5\u00e90", kResultFalse, 0},  {0x003306F4, std::u16string(126, u' ') + u"5", kResultOk, 0.05},
        {0x003306F4, std::u16string(127, u' ') + u"5", kResultFalse, 0}, {0x003306F4, u"", kResultFalse, 0},
        {0x003306F4, u"1e41", kResultFalse, 0},       {0x003306F4, u"1e39", kResultOk, 1.0},
    };
    for (const auto& c : cases) {
        std::u16string buffer = c.text;
        ParamValue v = -1;
        EXPECT_EQ(controller->getParamValueByString(c.id, reinterpret_cast<TChar*>(buffer.data()), v), c.result)
            << std::string(c.text.begin(), c.text.end());
        // The output value is checked only on success; after a refusal v is not looked at.
        if (c.result == kResultOk) { EXPECT_FLOAT_EQ(static_cast<float>(v), static_cast<float>(c.value)); }
    }
    ParamValue v;
    EXPECT_EQ(controller->getParamValueByString(0x003306F4, nullptr, v), kInvalidArgument);
    std::u16string one = u"1";
    EXPECT_EQ(controller->getParamValueByString(99, reinterpret_cast<TChar*>(one.data()), v), kInvalidArgument);
}

TEST_F(Fixture, LifecycleAndSetParam) {
    // A second initialize on an initialized controller is refused.
    EXPECT_EQ(controller->initialize(context()), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(0x78AE801E, 0.5), kResultOk);
    // 0.5 over Lift Profile's three steps is 1.5, which lands on step 2, i.e. 2/3. The call also
    // counts as one host revision.
    EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(0x78AE801E)), 2.0f / 3.0f);
    EXPECT_EQ(controller->revisions[kLiftProfile], 1u);
    EXPECT_EQ(controller->setParamNormalized(0x78AE801E, NAN), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(5, 0.5), kInvalidArgument);
    EXPECT_EQ(controller->terminate(), kResultOk);
    // After terminate no gesture can begin, while setParamNormalized still applies.
    EXPECT_FALSE(controller->begin(kMass));
    EXPECT_EQ(controller->setParamNormalized(0x003306F4, 0.25), kResultOk);  // works uninitialized
    EXPECT_EQ(controller->initialize(context()), kResultOk);
    // Only the name "editor" creates a view; the test releases the one reference it receives.
    IPlugView* view = controller->createView("editor");
    ASSERT_NE(view, nullptr);
    view->release();
    EXPECT_EQ(controller->createView("other"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
}

TEST_F(Fixture, ComponentStateLoadsAndRefusalsChangeNothing) {
    // The bypassed fixture sets Mass to 0.35 and Bypass on, and bumps stateRevision once.
    ASSERT_EQ(loadState(readFixtureInController("juce_focus_bypassed.vstate")), kResultOk);
    EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(0x003306F4)), 0.35f);
    EXPECT_EQ(controller->getParamNormalized(0x62797073), 1.0);
    EXPECT_EQ(controller->stateRevision, 1u);
    const auto before = controller->values;
    Bytes broken = readFixtureInController("juce_defaults.vstate");
    // A document one byte short of a valid fixture; it and a null stream must leave the values and
    // revision exactly as they were.
    broken.pop_back();
    EXPECT_EQ(loadState(broken), kResultFalse);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
    EXPECT_EQ(controller->values, before);
    EXPECT_EQ(controller->stateRevision, 1u);
}

TEST_F(Fixture, GestureBasics) {
    // begin opens the slot and issues a nonzero token. change sends performEdit and stores the
    // cleaned value, and endOwned closes the gesture only with the matching token. Each step
    // reaches the handler exactly once, with no protocol errors.
    ASSERT_TRUE(controller->begin(kMass));
    EXPECT_FALSE(controller->begin(kMass));  // already open
    const std::uint64_t t = token(kMass);
    EXPECT_NE(t, 0u);
    EXPECT_TRUE(controller->change(kMass, 0.12345f));
    EXPECT_EQ(controller->values[kMass], HostParameters::clean(kMass, 0.12345f));
    EXPECT_EQ(controller->revisions[kMass], 0u);  // a change is not a host revision
    EXPECT_FALSE(controller->endOwned(kMass, t + 1));
    EXPECT_TRUE(controller->endOwned(kMass, t));
    EXPECT_FALSE(controller->change(kMass, 0.5f));  // no gesture open
    EXPECT_EQ(handler->count(Kind::BeginEdit, 0x003306F4), 1u);
    EXPECT_EQ(handler->count(Kind::PerformEdit, 0x003306F4), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit, 0x003306F4), 1u);
    EXPECT_TRUE(handler->protocolErrors().empty());
    // Index 11 is past the last row, and a NaN change is refused.
    EXPECT_FALSE(controller->begin(11));
    EXPECT_FALSE(controller->change(kMass, NAN));
}

TEST_F(Fixture, TokensGoStaleWithANewHandlerOrAState) {
    // Replacing the handler ends the open gesture on the old handler and voids its token. Loading
    // a state cancels the gesture on the current handler the same way, and the stale token then
    // sends no second endEdit.
    ASSERT_TRUE(controller->begin(kLift));
    const std::uint64_t t = token(kLift);
    auto other = ComponentHandler::create();
    ASSERT_EQ(controller->setComponentHandler(other.get()), kResultOk);
    EXPECT_EQ(handler->count(Kind::EndEdit, 0x0032AF0B), 1u);  // ended on the old handler
    EXPECT_FALSE(controller->endOwned(kLift, t));
    EXPECT_EQ(other->count(Kind::EndEdit), 0u);

    ASSERT_TRUE(controller->begin(kLift));
    const std::uint64_t t2 = token(kLift);
    ASSERT_EQ(loadState(readFixtureInController("juce_defaults.vstate")), kResultOk);
    EXPECT_EQ(other->count(Kind::EndEdit, 0x0032AF0B), 1u);  // cancelled by the state
    EXPECT_FALSE(controller->endOwned(kLift, t2));
    EXPECT_EQ(other->count(Kind::EndEdit, 0x0032AF0B), 1u);
    EXPECT_TRUE(other->protocolErrors().empty());
}

TEST_F(Fixture, HostEchoWithAnotherValueWins) {
    // The script runs inside performEdit. When the host echoes a different value through
    // setParamNormalized, that value stays and change returns false. When it echoes the same
    // value, change returns true.
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::PerformEdit) controller->setParamNormalized(call.id, 0.9);
        return kResultOk;
    };
    ASSERT_TRUE(controller->begin(kMass));
    EXPECT_FALSE(controller->change(kMass, 0.3f));
    EXPECT_FLOAT_EQ(controller->values[kMass], 0.9f);
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::PerformEdit) controller->setParamNormalized(call.id, call.value);
        return kResultOk;
    };
    EXPECT_TRUE(controller->change(kMass, 0.3f));  // the echo agrees
}

TEST_F(Fixture, HostRefusingOrReenteringBegin) {
    handler->script = [](const ComponentHandler::Call& call) -> tresult {
        return call.kind == Kind::BeginEdit ? kResultFalse : kResultOk;
    };
    // A refused beginEdit leaves the slot Idle, so the row can begin again later.
    EXPECT_FALSE(controller->begin(kMassDrive));
    EXPECT_EQ(controller->gestures.slots[kMassDrive].state, vask::proposals::GestureState::Idle);
    handler->clear();
    // A host that swaps the handler from inside beginEdit: the begin fails
    // and the host gesture it accepted is ended on the same handler.
    auto next = ComponentHandler::create();
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::BeginEdit) controller->setComponentHandler(next.get());
        return kResultOk;
    };
    EXPECT_FALSE(controller->begin(kMassDrive));
    EXPECT_EQ(handler->count(Kind::EndEdit, 0x0912DAF6), 1u);
    EXPECT_FALSE(handler->gestureOpen(0x0912DAF6));
    EXPECT_EQ(controller->gestures.slots[kMassDrive].state, vask::proposals::GestureState::Idle);
    // A host that releases the controller from inside a call does not destroy it mid-call.
    lab::Controller* raw = controller.get();
    // This extra reference is the one the script drops inside performEdit, while the fixture's
    // IPtr still holds another, so change must run to completion.
    raw->addRef();
    next->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::PerformEdit) raw->release();
        return kResultOk;
    };
    ASSERT_TRUE(raw->begin(kMass));
    EXPECT_TRUE(raw->change(kMass, 0.5f));
}

TEST_F(Fixture, AThrowingHostDoesNotLockTheParameter) {
    handler->script = [](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::BeginEdit) throw std::runtime_error("host failure");
        return kResultOk;
    };
    // Exceptions from the host reach the caller of begin and change, yet the slot is left usable.
    // A throwing beginEdit leaves it Idle, and after a throwing performEdit the gesture can still
    // perform, end and begin again.
    EXPECT_ANY_THROW(controller->begin(kMass));
    EXPECT_EQ(controller->gestures.slots[kMass].state, vask::proposals::GestureState::Idle);
    handler->script = [](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::PerformEdit) throw std::runtime_error("host failure");
        return kResultOk;
    };
    ASSERT_TRUE(controller->begin(kMass));
    EXPECT_ANY_THROW(controller->change(kMass, 0.25f));
    handler->script = nullptr;
    EXPECT_TRUE(controller->change(kMass, 0.25f));  // the row still performs
    controller->endOwned(kMass, token(kMass));
    ASSERT_TRUE(controller->begin(kMass));          // and begins again
}

// A host whose endEdit throws: the handler change, the state load,
// terminate and the final release still end every open gesture, release
// what they hold and return normally.
TEST_F(Fixture, AHostThrowingFromEndEditNeverLeavesAnInterfaceMethod) {
    // Every handler in this test throws from endEdit.
    auto throwOnEnd = [](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::EndEdit) throw std::runtime_error("host failure");
        return kResultOk;
    };
    handler->script = throwOnEnd;
    ASSERT_TRUE(controller->begin(kMass));
    ASSERT_TRUE(controller->begin(kMassDrive));
    // The count while the controller holds the handler; replacing the handler must drop exactly
    // one reference.
    const auto held = handler->referenceCount();
    IPtr<ComponentHandler> next = ComponentHandler::create();
    next->script = throwOnEnd;
    EXPECT_EQ(controller->setComponentHandler(next.get()), kResultOk);
    EXPECT_EQ(handler->count(Kind::EndEdit), 2u);  // both were ended on the old handler
    EXPECT_EQ(handler->referenceCount(), held - 1);  // and it was released

    // The state load ends the new handler's open gesture and still applies the document.
    ASSERT_TRUE(controller->begin(kMass));
    EXPECT_EQ(loadState(readFixtureInController("juce_focus_bypassed.vstate")), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(0x62797073), 1.0);  // applied
    EXPECT_EQ(next->count(Kind::EndEdit), 1u);

    ASSERT_TRUE(controller->begin(kMass));
    const auto heldNext = next->referenceCount();
    // terminate must release the handler it holds despite the throwing endEdit.
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(next->referenceCount(), heldNext - 1);

    // The last release of a controller that still holds an open gesture.
    IPtr<lab::Controller> other = owned(new lab::Controller());
    ASSERT_EQ(other->initialize(context()), kResultOk);
    IPtr<ComponentHandler> third = ComponentHandler::create();
    third->script = throwOnEnd;
    ASSERT_EQ(other->setComponentHandler(third.get()), kResultOk);
    // A second controller is dropped with a gesture open. Its destruction must send endEdit,
    // absorb the throw and release its handler.
    ASSERT_TRUE(other->begin(kMass));
    const auto heldThird = third->referenceCount();
    EXPECT_NO_THROW(other = nullptr);
    EXPECT_EQ(third->count(Kind::EndEdit), 1u);
    EXPECT_EQ(third->referenceCount(), heldThird - 1);
}

// The controller releases its peer and the host, ends its open gesture on
// the handler and releases the handler as it goes, with its count already at
// 0. A host that holds it in a smart pointer from any of these, or calls it
// back, must neither destroy it a second time nor get it to keep anything.
TEST_F(Fixture, HostTouchingTheControllerDuringItsDestructionIsSafe) {
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    ASSERT_EQ(processor->initialize(context()), kResultOk);
    // The controller is connected to a processor peer and holds an open gesture, so its
    // destruction has a peer, a host and a handler to let go of.
    IConnectionPoint* peer = processor.get();
    IConnectionPoint* point = controller.get();
    ASSERT_EQ(point->connect(peer), kResultOk);
    ASSERT_TRUE(controller->begin(kMass));
    lab::Controller* raw = controller.get();
    auto spare = ComponentHandler::create();
    int touched = 0;
    // Tries to revive and reconfigure the controller during its destruction. initialize and
    // connect must fail, no new handler may be kept, and the parameter count still answers.
    auto touch = [&] {
        ++touched;
        IPtr<IEditController> held(raw);  // addRef, then release at the end of the scope
        EXPECT_NE(raw->initialize(context()), kResultOk);
        EXPECT_NE(point->connect(peer), kResultOk);
        raw->setComponentHandler(spare.get());  // refused, or dropped again before the end
        EXPECT_EQ(raw->getParameterCount(), 11);
    };
    int ends = 0;
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        // Only the first endEdit touches, so the re-entrant calls cannot recurse.
        if (call.kind == Kind::EndEdit && ends++ == 0) touch();
        return kResultOk;
    };
    // The host touches again when the controller releases it, giving two touches in all.
    host->onRelease = touch;
    const uint32 hostRefs = host->referenceCount();
    controller = nullptr;  // the only reference
    EXPECT_EQ(touched, 2);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    EXPECT_EQ(host->referenceCount(), hostRefs - 1);
    // Afterwards only the test's own references remain on handler and spare, and spare was never
    // called.
    EXPECT_EQ(handler->referenceCount(), 1u);
    EXPECT_EQ(spare->referenceCount(), 1u);
    EXPECT_TRUE(spare->calls().empty());
    handler->script = nullptr;
}

TEST_F(Fixture, DestructionEndsOpenGestures) {
    // Each of the two open gestures gets exactly one endEdit when the last reference goes.
    ASSERT_TRUE(controller->begin(kMassTone));
    ASSERT_TRUE(controller->begin(kMass));
    controller = nullptr;
    EXPECT_EQ(handler->count(Kind::EndEdit), 2u);
    EXPECT_TRUE(handler->protocolErrors().empty());
}

}  // namespace
