// The LATTIS controller as the generic model controller: host parameter
// list and texts, the VLL1 state block, and owned editor edit gestures
// against a host that echoes, re-enters, swaps its handler or throws.
#include "lattis/controller/controller.h"

#include "foundation/byte_io.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "testsupport/decimal_comma_locale.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::ComponentHandler;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::hosting::owned;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using Kind = ComponentHandler::Kind;

namespace {

// Model indices into the controller's value array, not host IDs; idOf turns them into the IDs the
// host-facing calls take.
constexpr int kDepth = 3;
constexpr int kRecovery = 4;
constexpr int kThreshold = 5;
constexpr int kDivision = 1;
// Looks the model index up in HostParameters::ids, so every test that names a host parameter goes
// through the same table the controller publishes.
ParamID idOf(int modelIndex) { return HostParameters::ids[static_cast<std::size_t>(modelIndex)]; }

// Reads a zero-terminated 16-bit string and keeps only the low byte of each unit, which is enough
// for the ASCII titles, units and value texts these tests compare.
std::string narrow(const TChar* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Builds a state block of 8 + 4 × 59 = 244 bytes: the "VLL1" tag, a count, then 59 floats. The
// count field is written as given while 59 floats are always written, so a test can declare 58
// values over a full-length body.
std::vector<std::uint8_t> controllerVll1(const HostParameters::Values& values, std::uint32_t count = 59) {
    std::vector<std::uint8_t> bytes(8 + 4 * 59);
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, count);
    for (std::size_t i = 0; i < 59; ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    return bytes;
}

// Each test gets a fresh controller that is already initialized against a host application and
// wired to a recording component handler, in that order.
struct ControllerFixture : ::testing::Test {
    void SetUp() override {
        controller = owned(new lattismodule::Controller());
        host = vask::hosting::HostApplication::create();
        ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        handler = ComponentHandler::create();
        ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
    }
    // Terminates before checking the handler so that ending any open gesture is part of what gets
    // checked. gtest builds the streamed message only when the check fails, so front() is reached
    // only on a non-empty error list.
    void TearDown() override {
        if (controller) {
            controller->terminate();
            controller = nullptr;
        }
        if (handler) {
            EXPECT_TRUE(handler->protocolErrors().empty()) << handler->protocolErrors().front();
        }
    }
    // Reads the model value directly, bypassing the host's normalized getter, so tests see exactly
    // what the controller stored after cleaning.
    float value(int modelIndex) const { return controller->modelValues()[static_cast<std::size_t>(modelIndex)]; }

    IPtr<lattismodule::Controller> controller;
    IPtr<vask::hosting::HostApplication> host;
    IPtr<ComponentHandler> handler;
};

}  // namespace

// The host list has 60 entries while the VLL1 block holds 59 values, so list index 59 ("Time
// Trigger") has no slot in that block; indices 60 and -1 are refused.
TEST_F(ControllerFixture, HostParameterList) {
    EXPECT_EQ(controller->getParameterCount(), 60);
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(53, info), kResultOk);
    EXPECT_EQ(info.id, 0x62797073u);
    EXPECT_EQ(narrow(info.title), "Bypass");
    EXPECT_EQ(narrow(info.shortTitle), "Bypass");
    EXPECT_EQ(info.flags, 0x10001);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);

    ASSERT_EQ(controller->getParameterInfo(54, info), kResultOk);
    EXPECT_EQ(narrow(info.title), "Key Detector (Peak / ISP / RMS)");
    EXPECT_EQ(info.id, 0x564C5301u);
    EXPECT_EQ(info.stepCount, 2);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);

    ASSERT_EQ(controller->getParameterInfo(16, info), kResultOk);
    EXPECT_EQ(narrow(info.title), "Multi-point Count");
    EXPECT_EQ(info.stepCount, 0);
    ASSERT_EQ(controller->getParameterInfo(4, info), kResultOk);
    EXPECT_EQ(narrow(info.units), "ms");
    // The default of 80 ms is reported through a square-root curve: a normalized default of about
    // 0.408 stands for 80 ms.
    EXPECT_NEAR(info.defaultNormalizedValue, std::sqrt(80.0 / 480.0), 1e-6);

    ASSERT_EQ(controller->getParameterInfo(59, info), kResultOk);
    EXPECT_EQ(info.id, 0x56545247u);
    EXPECT_EQ(narrow(info.title), "Time Trigger");
    EXPECT_EQ(narrow(info.shortTitle), "Time Trig");
    EXPECT_EQ(narrow(info.units), "");
    EXPECT_EQ(info.stepCount, 1);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(controller->getParameterInfo(60, info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, info), kInvalidArgument);
}

// Covers value-to-text, text-to-value and the plain/normalized conversions, including refusals for
// unknown IDs, NaN and null buffers.
TEST_F(ControllerFixture, ValueTexts) {
    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(idOf(kDepth), 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "18.000");
    ASSERT_EQ(controller->getParamStringByValue(idOf(kRecovery), 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "140.000");
    ASSERT_EQ(controller->getParamStringByValue(idOf(kThreshold), 30.0 / 54.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "-30.000");
    // An ID not in the list is refused before any formatting takes place.
    EXPECT_EQ(controller->getParamStringByValue(0x12345678u, 0.5, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(idOf(kDepth), std::nan(""), text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(idOf(kDepth), 0.5, nullptr), kInvalidArgument);

    // One parse attempt: the input text, the expected result, and, only when it is accepted, the
    // expected normalized value.
    struct Case {
        std::u16string text;
        tresult result;
        double normalized;
    };
    // Only a bare number is accepted, with exponent notation allowed. Units, leading spaces, an
    // explicit plus sign, empty text, non-ASCII characters, "nan" and "inf" all return
    // kResultFalse. An out-of-range -300 is accepted and pinned to 0.
    const Case cases[] = {
        {u"-30", kResultOk, 30.0 / 54.0},  {u"-3e1", kResultOk, 30.0 / 54.0}, {u"-30 dBFS", kResultFalse, 0},
        {u" -30", kResultFalse, 0},        {u"+5", kResultFalse, 0},          {u"", kResultFalse, 0},
        {u"-30\u00e9", kResultFalse, 0},   {u"nan", kResultFalse, 0},         {u"inf", kResultFalse, 0},
        {u"-300", kResultOk, 0.0},  // clamped by the conversion
    };
    // The parse call takes a mutable TChar pointer, so each case is copied into a buffer. TChar is
    // a 16-bit unit, so the u16string's storage is handed over as is.
    for (const auto& c : cases) {
        std::u16string buffer = c.text;
        // Seeded with -1 so that an accepted parse visibly overwrites it.
        ParamValue v = -1;
        EXPECT_EQ(controller->getParamValueByString(idOf(kThreshold), reinterpret_cast<TChar*>(buffer.data()), v),
                  c.result)
            << std::string(c.text.begin(), c.text.end());
        if (c.result == kResultOk) {
            EXPECT_NEAR(v, c.normalized, 1e-6);
        }
    }
    // Tests the String128 limit: 126 zeros plus '5' is 127 units, which fits alongside a
    // terminator and parses as 5. Adding a 128th unit is refused rather than cut short.
    std::u16string longText(126, u'0');
    longText.push_back(u'5');
    ParamValue v = 0;
    EXPECT_EQ(controller->getParamValueByString(idOf(kDepth), reinterpret_cast<TChar*>(longText.data()), v), kResultOk);
    longText.push_back(u'0');  // a 128th unit
    EXPECT_EQ(controller->getParamValueByString(idOf(kDepth), reinterpret_cast<TChar*>(longText.data()), v), kResultFalse);
    EXPECT_EQ(controller->getParamValueByString(idOf(kDepth), nullptr, v), kInvalidArgument);

    // 0.5 gives 140, the same figure the text path printed above. An unknown ID gives 0.0, and so
    // does a non-finite plain value converted back to normalized.
    EXPECT_EQ(controller->normalizedParamToPlain(idOf(kRecovery), 0.5), 140.0);
    EXPECT_EQ(controller->normalizedParamToPlain(0x12345678u, 0.5), 0.0);
    EXPECT_EQ(controller->plainParamToNormalized(idOf(kThreshold), std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_NEAR(controller->plainParamToNormalized(idOf(kThreshold), -30.0), 30.0 / 54.0, 1e-6);
}

// A host running under a decimal-comma locale still gets "18.000", and the
// text it shows reads back to the same value.
TEST_F(ControllerFixture, ValueTextsIgnoreTheHostsLocale) {
    // The formatting and parsing calls run under the comma locale. It is restored before the
    // checks, so a failing check does not leave the locale switched.
    vask::testing::ScopedDecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    String128 text{};
    const tresult formatted = controller->getParamStringByValue(idOf(kDepth), 0.5, text);
    ParamValue back = -1;
    const tresult parsed = controller->getParamValueByString(idOf(kDepth), text, back);
    locale.restore();
    ASSERT_EQ(formatted, kResultOk);
    EXPECT_EQ(narrow(text), "18.000");
    ASSERT_EQ(parsed, kResultOk);
    // An exact round trip: "18.000" reads back to 0.5 with no drift under the comma locale.
    EXPECT_DOUBLE_EQ(back, 0.5);
}

// A host-side set is cleaned before it is stored: 0.35 on the stepped Division parameter lands on
// the step at 1/3. NaN and unknown IDs are refused, and an unknown ID reads back as 0.0.
TEST_F(ControllerFixture, HostValueChangesAreCleanedAndChecked) {
    EXPECT_EQ(controller->setParamNormalized(idOf(kDivision), 0.35), kResultOk);
    EXPECT_NEAR(controller->getParamNormalized(idOf(kDivision)), 1.0 / 3.0, 1e-7);
    EXPECT_EQ(controller->setParamNormalized(idOf(kDivision), std::nan("")), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(0x12345678u, 0.5), kInvalidArgument);
    EXPECT_EQ(controller->getParamNormalized(0x12345678u), 0.0);
    EXPECT_EQ(handler->calls().size(), 0u);  // the host's own change is not reported back
}

TEST_F(ControllerFixture, StateBlockRoundTripAndRefusals) {
    auto values = Parameters::defaults();
    values[kDivision] = 0.35f;
    values[kDepth] = 0.25f;
    auto stream = MemoryStream::create(controllerVll1(values));
    ASSERT_EQ(controller->setComponentState(stream), kResultOk);
    EXPECT_NEAR(value(kDivision), 1.0f / 3.0f, 1e-7f);
    EXPECT_EQ(value(kDepth), 0.25f);

    const auto before = controller->modelValues();
    auto shortBlock = controllerVll1(values);
    shortBlock.pop_back();
    auto wrongMagic = controllerVll1(values);
    wrongMagic[0] = 'X';
    auto badValue = values;
    badValue[7] = 1.5f;
    // Each block here is refused: 243 bytes, a bad tag, a count of 58 over 59 floats (4 bytes left
    // over), an out-of-range 1.5 at index 7, and an empty stream. Both load entries refuse, and
    // the model stays as it was.
    std::vector<std::vector<std::uint8_t>> refused = {shortBlock, wrongMagic, controllerVll1(values, 58), controllerVll1(badValue), {}};
    for (const auto& bytes : refused) {
        auto s = MemoryStream::create(bytes);
        EXPECT_EQ(controller->setComponentState(s), kResultFalse);
        EXPECT_EQ(controller->setState(s), kResultFalse);
        EXPECT_EQ(controller->modelValues(), before);
    }
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
    // A stream may deliver the state in pieces; an older 58-value block
    // reads with "LIVE Depth" at its default.
    auto older = controllerVll1(values, 58);
    // A 58-value block is 8 + 4 × 58 = 240 bytes; the resize drops the 59th float that
    // controllerVll1 always writes.
    older.resize(240);
    auto pieces = MemoryStream::create(older);
    // The 240 bytes arrive as 100, 100 and 40, so the reader has to loop over short reads instead
    // of expecting one full read.
    pieces->faults().maxBytesPerRead = 100;
    EXPECT_EQ(controller->setComponentState(pieces), kResultOk);
    // Index 58 is the value missing from the older block, and it reads as its default of 1.0.
    EXPECT_EQ(value(58), 1.0f);

    // The controller's own state is the editor session record.
    auto out = MemoryStream::create();
    // The session record the controller writes is 280 bytes long and tagged "VLU1", which is
    // separate from the VLL1 block it reads.
    ASSERT_EQ(controller->getState(out), kResultOk);
    ASSERT_EQ(out->bytes().size(), 280u);
    EXPECT_EQ(vask::core::loadU32(out->bytes().data()), vask::core::fourCC("VLU1"));
    EXPECT_EQ(controller->getState(nullptr), kResultFalse);
    auto full = MemoryStream::create();
    // A 100-byte sink cannot hold the 280-byte record, so the failed write has to come back as
    // kResultFalse.
    full->faults().capacity = 100;
    EXPECT_EQ(controller->getState(full), kResultFalse);
}

// Each loaded state starts exactly one new state epoch, whichever entry
// loaded it; a refused state starts none.
TEST_F(ControllerFixture, EveryLoadedStateAdvancesTheEpochOnce) {
    // setState and setComponentState each add exactly one to the epoch, and refused empty streams
    // add nothing, so the count goes e0, e0 + 1, e0 + 2 and stays there.
    const auto bytes = controllerVll1(Parameters::defaults());
    const std::uint64_t e0 = controller->stateEpoch();
    ASSERT_EQ(controller->setState(MemoryStream::create(bytes)), kResultOk);
    EXPECT_EQ(controller->stateEpoch(), e0 + 1);
    ASSERT_EQ(controller->setComponentState(MemoryStream::create(bytes)), kResultOk);
    EXPECT_EQ(controller->stateEpoch(), e0 + 2);
    EXPECT_EQ(controller->setState(MemoryStream::create({})), kResultFalse);
    EXPECT_EQ(controller->setComponentState(MemoryStream::create({})), kResultFalse);
    EXPECT_EQ(controller->stateEpoch(), e0 + 2);
}

TEST_F(ControllerFixture, GestureCommitsACleanedValue) {
    // The predicate is asked before each host call; here it always allows the call.
    auto token = controller->beginOwnedEditorEdit(kDivision, [] { return true; });
    ASSERT_TRUE(token.valid());
    EXPECT_TRUE(controller->ownsEditorEdit(token));
    // While an owned edit on Division is open, a second begin on the same parameter returns an
    // invalid token.
    EXPECT_FALSE(controller->beginEditorEdit(kDivision).valid());  // one edit per parameter
    auto r = controller->performOwnedEditorEdit(token, 0.4f, [] { return true; });
    // The host is sent the cleaned value: 0.4 on Division becomes 1/3 both in the model and in the
    // handler's record of the last perform.
    EXPECT_TRUE(r.committed && r.sent && !r.faulted);
    EXPECT_NEAR(value(kDivision), 1.0f / 3.0f, 1e-7f);
    ASSERT_TRUE(handler->lastPerformed(idOf(kDivision)).has_value());
    EXPECT_NEAR(*handler->lastPerformed(idOf(kDivision)), 1.0 / 3.0, 1e-7);
    // A NaN request is stopped before the host is called.
    EXPECT_FALSE(controller->performOwnedEditorEdit(token, std::nanf(""), [] { return true; }).sent);
    controller->endOwnedEditorEdit(token);
    // Ending a token twice produces only one endEdit, which keeps begin and end balanced at one
    // each.
    controller->endOwnedEditorEdit(token);  // a second end does nothing
    EXPECT_EQ(handler->count(Kind::BeginEdit), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    // Once the edit has ended, the parameter is no longer in a gesture, so a plain perform on it
    // is refused.
    EXPECT_FALSE(controller->performEditorEdit(kDivision, 0.9f));  // not begun any more
}

TEST_F(ControllerFixture, HostEchoOfTheSameValueStillCommits) {
    // The handler passes each perform back into the controller as a host value change. An echo of
    // the very value being committed must not be taken for a competing change.
    handler->setEcho(controller);
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    EXPECT_TRUE(controller->performEditorEdit(kDepth, 0.5f));
    EXPECT_EQ(value(kDepth), Parameters::clean(kDepth, 0.5f));
    controller->endOwnedEditorEdit(token);
}

// The host sets a different value from inside performEdit. The edit counts as sent but not
// committed, and the model keeps the host's 0.125, after cleaning.
TEST_F(ControllerFixture, AnotherChangeDuringPerformKeepsTheHostValue) {
    const auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::PerformEdit) controller->setParamNormalized(call.id, 0.125);
        return kResultOk;
    };
    auto r = controller->performOwnedEditorEdit(token, 0.5f, [] { return true; });
    EXPECT_FALSE(r.committed);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(value(kDepth), Parameters::clean(kDepth, 0.125f));

    // Any other model change counts too: another parameter, a state load.
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::PerformEdit) controller->setParamNormalized(idOf(kRecovery), 0.9);
        return kResultOk;
    };
    EXPECT_FALSE(controller->performEditorEdit(kDepth, 0.75f));
    handler->script = nullptr;
    controller->endOwnedEditorEdit(token);
}

// The handler is swapped while its own beginEdit is running. The begin then fails and is balanced
// with an endEdit on the first handler, and the new handler sees no calls.
TEST_F(ControllerFixture, HandlerSwapInsideBeginEditUndoesTheGestureOnTheFirstHandler) {
    auto second = ComponentHandler::create();
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::BeginEdit) {
            EXPECT_EQ(controller->setComponentHandler(second), kResultOk);
        }
        return kResultOk;
    };
    EXPECT_FALSE(controller->beginEditorEdit(kDepth).valid());
    EXPECT_EQ(handler->count(Kind::BeginEdit), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);  // balanced on the handler that began it
    EXPECT_EQ(second->calls().size(), 0u);
    handler->script = nullptr;
    // The new handler now takes gestures.
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    controller->endOwnedEditorEdit(token);
    EXPECT_EQ(second->count(Kind::EndEdit), 1u);
    EXPECT_TRUE(second->protocolErrors().empty());
}

// A swap during performEdit closes the gesture on the handler it began on, leaves the model value
// unchanged, and makes the token stale, so a later end sends nothing.
TEST_F(ControllerFixture, HandlerSwapInsidePerformEditEndsTheGestureOnItsHandler) {
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    auto second = ComponentHandler::create();
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::PerformEdit) {
            EXPECT_EQ(controller->setComponentHandler(second), kResultOk);
        }
        return kResultOk;
    };
    const float before = value(kDepth);
    auto r = controller->performOwnedEditorEdit(token, 0.5f, [] { return true; });
    EXPECT_FALSE(r.committed);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(value(kDepth), before);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    EXPECT_FALSE(controller->ownsEditorEdit(token));
    controller->endOwnedEditorEdit(token);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    EXPECT_EQ(second->calls().size(), 0u);
    handler->script = nullptr;
}

// Each block re-enters the controller from inside the host's beginEdit and checks that begin and
// end counts stay balanced.
TEST_F(ControllerFixture, ReentryFromInsideBeginEdit) {
    // A state load while the host's beginEdit runs: the begin gives up.
    auto state = controllerVll1(Parameters::defaults());
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::BeginEdit) {
            auto s = MemoryStream::create(state);
            controller->setComponentState(s);
        }
        return kResultOk;
    };
    EXPECT_FALSE(controller->beginEditorEdit(kDepth).valid());
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);

    // The editor ends the edit (by the parameter's current generation) from
    // inside the host's beginEdit: one begin, one end, no token.
    handler->clear();
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::BeginEdit)
            controller->endOwnedEditorEdit({controller.get(), controller->editGeneration(kDepth), kDepth});
        return kResultOk;
    };
    EXPECT_FALSE(controller->beginEditorEdit(kDepth).valid());
    EXPECT_EQ(handler->count(Kind::BeginEdit), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);

    // A second begin of the same parameter from inside beginEdit is refused.
    handler->clear();
    bool nestedValid = true;
    handler->script = [&](const ComponentHandler::Call& call) {
        // The depth check makes only the outer beginEdit run the nested begin, which keeps the
        // script from recursing if the nested begin ever reached the host.
        if (call.kind == Kind::BeginEdit && handler->depth() == 1) nestedValid = controller->beginEditorEdit(kDepth).valid();
        return kResultOk;
    };
    auto token = controller->beginEditorEdit(kDepth);
    EXPECT_TRUE(token.valid());
    EXPECT_FALSE(nestedValid);
    handler->script = nullptr;
    controller->endOwnedEditorEdit(token);

    // A host that refuses beginEdit: nothing begun, no endEdit follows.
    handler->clear();
    // When the host returns kResultFalse from beginEdit, no gesture is open, so no endEdit is
    // sent.
    handler->script = [](const ComponentHandler::Call&) { return kResultFalse; };
    EXPECT_FALSE(controller->beginEditorEdit(kDepth).valid());
    EXPECT_EQ(handler->count(Kind::EndEdit), 0u);
    handler->script = nullptr;
}

TEST_F(ControllerFixture, PredicatesAreAskedAroundEveryHostCall) {
    int asked = 0;
    // The comma expression counts the question and answers false, so the begin stops before any
    // host call.
    EXPECT_FALSE(controller->beginOwnedEditorEdit(kDepth, [&] { return ++asked, false; }).valid());
    EXPECT_EQ(handler->calls().size(), 0u);
    // A predicate that throws is treated as a refusal, and the host is still not called.
    EXPECT_FALSE(controller->beginOwnedEditorEdit(kDepth, []() -> bool { throw std::runtime_error("gone"); }).valid());
    EXPECT_EQ(handler->calls().size(), 0u);

    // Wanted before the host's call, not after: the gesture is undone.
    bool wanted = true;
    handler->script = [&](const ComponentHandler::Call&) {
        wanted = false;
        return kResultOk;
    };
    // The predicate is asked again after beginEdit returns. A false answer then undoes the gesture
    // with an endEdit, giving one begin and one end.
    EXPECT_FALSE(controller->beginOwnedEditorEdit(kDepth, [&] { return wanted; }).valid());
    EXPECT_EQ(handler->count(Kind::BeginEdit), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    handler->script = nullptr;

    wanted = true;
    auto token = controller->beginOwnedEditorEdit(kDepth, [&] { return wanted; });
    ASSERT_TRUE(token.valid());
    handler->script = [&](const ComponentHandler::Call&) {
        wanted = false;
        return kResultOk;
    };
    const float before = value(kDepth);
    // Likewise for perform: the edit is sent but, once the predicate turns false after the call,
    // it is not committed, and Depth keeps its earlier value.
    auto r = controller->performOwnedEditorEdit(token, 0.1f, [&] { return wanted; });
    EXPECT_FALSE(r.committed);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(value(kDepth), before);
    handler->script = nullptr;
    controller->endOwnedEditorEdit(token);
}

// An exception from the host's performEdit sets a lasting fault flag. After that, new begins and
// performs are refused, but ending the open gesture still reaches the host, keeping it balanced.
TEST_F(ControllerFixture, ThrowingHostFaultsForGoodButEndsStillRun) {
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    handler->script = [](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::PerformEdit) throw std::runtime_error("host bug");
        return kResultOk;
    };
    auto r = controller->performOwnedEditorEdit(token, 0.5f, [] { return true; });
    EXPECT_FALSE(r.committed);
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.faulted);
    EXPECT_TRUE(controller->hostFaulted());
    EXPECT_FALSE(controller->beginEditorEdit(kRecovery).valid());
    EXPECT_FALSE(controller->performEditorEdit(kDepth, 0.5f));
    controller->endOwnedEditorEdit(token);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    EXPECT_EQ(handler->count(Kind::BeginEdit), 1u);
    handler->script = nullptr;
}

// A beginEdit that throws opens no gesture on the controller side, so no endEdit is sent, and the
// controller is marked as faulted.
TEST_F(ControllerFixture, ThrowingBeginEditLeavesNothingBegun) {
    handler->script = [](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::BeginEdit) throw std::runtime_error("host bug");
        return kResultOk;
    };
    EXPECT_FALSE(controller->beginEditorEdit(kDepth).valid());
    EXPECT_EQ(handler->count(Kind::EndEdit), 0u);  // a failed begin is not ended
    EXPECT_TRUE(controller->hostFaulted());
    handler->script = nullptr;
    // The handler logged a begin that has no end; clearing its log keeps TearDown's protocol check
    // from reporting it.
    handler->clear();  // the host recorded an open gesture it never finished
}

// Switching handlers ends both open edits on the old handler. The old tokens are then stale, so
// ending one again sends nothing, and the new handler receives no calls.
TEST_F(ControllerFixture, HandlerChangeAndTerminationEndEveryBegunEdit) {
    auto a = controller->beginEditorEdit(kDepth);
    auto b = controller->beginEditorEdit(kRecovery);
    ASSERT_TRUE(a.valid() && b.valid());
    auto second = ComponentHandler::create();
    ASSERT_EQ(controller->setComponentHandler(second), kResultOk);
    EXPECT_EQ(handler->count(Kind::EndEdit), 2u);
    controller->endOwnedEditorEdit(a);  // the token no longer matches
    EXPECT_EQ(handler->count(Kind::EndEdit), 2u);
    EXPECT_EQ(second->calls().size(), 0u);

    auto c = controller->beginEditorEdit(kThreshold);
    ASSERT_TRUE(c.valid());
    // terminate ends the gesture opened on the second handler and drops the handler, so later
    // begins fail. A terminated controller refuses any further initialize, even with a null host.
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(second->count(Kind::EndEdit), 1u);
    EXPECT_FALSE(controller->beginEditorEdit(kThreshold).valid());  // no handler any more
    // Terminated for good.
    EXPECT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultFalse);
    EXPECT_EQ(controller->initialize(nullptr), kResultFalse);
}

// Releasing the last reference runs the destructor, which still sends endEdit for the open gesture
// to the handler that began it.
TEST_F(ControllerFixture, DestructionEndsBegunEditsOnTheirHandler) {
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    controller = nullptr;  // last reference
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A connection point that only counts its references.
class IdlePeer : public IConnectionPoint {
public:
    // Returns the peer already owned by an IPtr, so the test can compare refs_ against 1 as its
    // only outside holder.
    static IPtr<IdlePeer> create() { return owned(new IdlePeer()); }
    virtual ~IdlePeer() = default;
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

// The destructor ends the begun edit on the host, with the reference count
// already at 0. A host that holds the controller in a smart pointer there,
// or calls back into it, must neither destroy it a second time nor get it
// to take anything it would not release.
TEST_F(ControllerFixture, HostTouchingTheControllerDuringItsDestructionIsSafe) {
    // Connecting makes the controller take a reference on the peer, and it has to give that
    // reference back while it is being destroyed.
    auto peer = IdlePeer::create();
    ASSERT_EQ(controller->connect(peer), kResultOk);
    ASSERT_TRUE(controller->beginEditorEdit(kDepth).valid());
    lattismodule::Controller* raw = controller.get();
    int reentered = 0;
    // Only the first endEdit re-enters the controller; any later call passes straight through.
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind != Kind::EndEdit || reentered++ > 0) return kResultOk;
        // Adding and then releasing a reference while the count is already 0 must not start a
        // second destruction.
        IPtr<IEditController> held(raw);  // addRef, then release at the end of the scope
        auto other = IdlePeer::create();
        void* found = nullptr;
        EXPECT_EQ(raw->queryInterface(IConnectionPoint::iid, &found), kResultOk);
        if (auto* point = static_cast<IConnectionPoint*>(found)) {
            EXPECT_EQ(point->disconnect(peer), kResultOk);
            EXPECT_EQ(point->connect(other), kResultFalse);
            point->release();  // the reference queryInterface added
        }
        // Each entry point returns a refusal once destruction has begun: initialize, terminate,
        // handler swap, both state loads and begin.
        EXPECT_EQ(raw->initialize(static_cast<IHostApplication*>(host.get())), kResultFalse);
        EXPECT_NE(raw->terminate(), kResultOk);
        EXPECT_NE(raw->setComponentHandler(handler), kResultOk);
        auto state = MemoryStream::create(controllerVll1(Parameters::defaults()));
        EXPECT_EQ(raw->setComponentState(state), kResultFalse);
        EXPECT_EQ(raw->setState(state), kResultFalse);
        EXPECT_FALSE(raw->begin(kRecovery));
        EXPECT_EQ(other->refs_.value(), 1u);  // not kept by the refused connect
        return kResultOk;
    };
    controller = nullptr;  // last reference
    EXPECT_EQ(reentered, 1);
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    // A count of 1 means only the test's own pointer is left, so the disconnect during destruction
    // gave back the controller's reference.
    EXPECT_EQ(peer->refs_.value(), 1u);  // the link gave its reference back
    handler->script = nullptr;
}

TEST_F(ControllerFixture, HostReleasingTheControllerDuringPerformIsSafe) {
    auto token = controller->beginEditorEdit(kDepth);
    ASSERT_TRUE(token.valid());
    lattismodule::Controller* raw = controller.get();
    handler->script = [&](const ComponentHandler::Call& call) {
        // This drops the test's own reference, which is the last one held outside the controller,
        // while perform is still inside the host call.
        if (call.kind == Kind::PerformEdit) controller = nullptr;  // drops the last outside reference
        return kResultOk;
    };
    auto r = raw->performOwnedEditorEdit(token, 0.5f, [] { return true; });
    // The call still finishes and reports the edit as sent, and the destruction that follows sends
    // exactly one endEdit.
    EXPECT_TRUE(r.sent);
    // The lease kept the object alive through the call; it is gone now and
    // its destruction ended the gesture.
    EXPECT_EQ(handler->count(Kind::EndEdit), 1u);
    handler->script = nullptr;
}

TEST_F(ControllerFixture, QueryInterfaceAndView) {
    void* obj = nullptr;
    // A null output pointer is refused as an invalid argument, and an interface the controller
    // lacks leaves obj set to null.
    EXPECT_EQ(controller->queryInterface(IEditController::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(controller->queryInterface(IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // The base interface resolves to the IEditController part of the object; queryInterface added
    // a reference, which the release below gives back.
    ASSERT_EQ(controller->queryInterface(IPluginBase::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IEditController*>(controller.get()));
    controller->release();
    // No editor view is offered, whether the name given is "editor" or null.
    EXPECT_EQ(controller->createView("editor"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
}
