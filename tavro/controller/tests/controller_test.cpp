// The TAVRO edit controller and factory driven directly.
#include "hosting/attribute_list.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/factory.h"
#include "tavro/controller/parameter_info.h"
#include "tavro/processor/class_ids.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/tests/host_probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <tuple>

using namespace Steinberg;
using namespace Steinberg::Vst;
using tavro::vst3::Controller;
using vask::hosting::IPtr;
using vask::hosting::owned;
namespace params = tavro::params;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads at most 128 units, the size of String128, stopping at the first zero, and turns anything
// outside ASCII into '?' so that titles compare as plain strings.
std::string ascii(const char16_t* s) {
    std::string out;
    for (int i = 0; i < 128 && s[i]; ++i) out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// Returns null when the interface is refused. Otherwise it adopts the reference queryInterface
// added, so the object's count is back where it was once the IPtr is gone.
template <typename I, typename T>
IPtr<I> query(T* object) {
    void* obj = nullptr;
    if (object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<I*>(obj));
}

struct ControllerFixture : ::testing::Test {
    // The IPtr adopts the only reference. self() reaches the concrete class for methods the
    // interfaces lack, such as revision, storeValue and the masks.
    ControllerFixture() : controller(owned(static_cast<IEditController*>(new Controller()))) {}
    Controller& self() { return *static_cast<Controller*>(controller.get()); }
    IPtr<IEditController> controller;
};

}  // namespace

TEST_F(ControllerFixture, AnswersItsInterfaces) {
    EXPECT_TRUE((query<IPluginBase>(controller.get())));
    EXPECT_TRUE((query<IConnectionPoint>(controller.get())));
    EXPECT_TRUE((query<IMidiLearn>(controller.get())));
    EXPECT_TRUE((query<IMidiMapping>(controller.get())));
    EXPECT_TRUE((query<ChannelContext::IInfoListener>(controller.get())));
    // Asking the IMidiMapping pointer for FUnknown succeeds too, so the secondary interfaces lead
    // back to the same object.
    EXPECT_TRUE((query<FUnknown>(query<IMidiMapping>(controller.get()).get())));
    // out starts as a non-null marker so the test can see the refusal write null into it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(controller->queryInterface(IComponent::iid, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(controller->queryInterface(IEditController::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(controller->queryInterface(nullptr, &out), kNoInterface);
    // The fixture's IPtr holds the one reference, so addRef reports 2 and release brings the count
    // back to 1.
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
}

TEST_F(ControllerFixture, PublishesEveryParameter) {
    // There is one entry per dense index 0..656. idAt turns the index into its id, every title
    // must be unique, and units, steps and defaults must match the params tables.
    ASSERT_EQ(controller->getParameterCount(), 657);
    std::set<std::string> titles;
    for (int32 i = 0; i < 657; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        const params::ParameterId id = params::idAt(static_cast<std::uint64_t>(i));
        EXPECT_EQ(info.id, id);
        EXPECT_TRUE(titles.insert(ascii(info.title)).second) << ascii(info.title);
        const params::ParameterSpec spec = params::spec(id);
        EXPECT_EQ(ascii(info.units), ascii(params::unitText(spec.format))) << id;
        EXPECT_EQ(info.stepCount, params::stepCount(id)) << id;
        EXPECT_EQ(info.defaultNormalizedValue, params::defaultNormalized(id)) << id;
        EXPECT_EQ(info.unitId, 0);
        // Band parameters get a generated title, "Band N" plus the slot name, with N one-based, so
        // band 0 becomes "Band 1".
        if (params::bandSlotOf(id) != params::kNoBandSlot) {
            const std::string expected = "Band " + std::to_string(params::bandOf(id) + 1) + " " +
                                         params::bandSlotName(params::bandSlotOf(id));
            EXPECT_EQ(ascii(info.title), expected);
            EXPECT_EQ(ascii(info.shortTitle), expected);
        }
    }

    struct Row { int32 dense; const char* title; const char* shortTitle; const char* units; int32 steps; int32 flags; };
    // Hand-checked rows by dense index. Latency options such as EQ Phase carry no flags, lists
    // carry kIsList, and Chain Bypass also carries kIsBypass.
    const Row rows[] = {
        {277, "EQ Phase", "Phase", "", 1, 0},
        {583, "EQ Natural Phase", "Natural", "", 1, ParameterInfo::kCanAutomate},
        {485, "EQ Linear Resolution", "FIR", "", 2, ParameterInfo::kIsList},
        {584, "EQ Linear Dynamics", "Linear Dyn", "", 1, 0},
        {483, "EQ Gain Scale", "EQ Gain Scale", "%", 0, ParameterInfo::kCanAutomate},
        {486, "EQ Character", "EQ Character", "", 2, ParameterInfo::kCanAutomate | ParameterInfo::kIsList},
        {0, "Chain Bypass", "Chain Bypass", "", 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
        {3, "Final Trim", "Final Trim", "dB", 0, ParameterInfo::kCanAutomate},
        {343, "Export Dither", "Export Dither", "", 2, ParameterInfo::kCanAutomate | ParameterInfo::kIsList},
        {309, "Multiband Enable", "Multiband Enable", "", 1, 0},
        {338, "Clip Quality", "Clip Quality", "", 1, 0},
        {340, "Output Limiter Enable", "Output Limiter Enable", "", 1, 0},
        {358, "Noise Reduction Enable", "Noise Reduction Enable", "", 1, 0},
        {341, "Output Ceiling", "Output Ceiling", "dBTP", 0, ParameterInfo::kCanAutomate},
        {13, "Band 1 Enable", "Band 1 Enable", "", 1, ParameterInfo::kCanAutomate},
        {16, "Band 1 Frequency", "Band 1 Frequency", "Hz", 0, ParameterInfo::kCanAutomate},
        {656, "Band 24 All Pass Sections", "Band 24 All Pass Sections", "", 7, ParameterInfo::kCanAutomate},
        {609, "Band 1 Skirt Steepness", "Band 1 Skirt Steepness", "dB/oct", 0, ParameterInfo::kCanAutomate}};
    for (const Row& r : rows) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(r.dense, info), kResultOk);
        EXPECT_EQ(ascii(info.title), r.title);
        EXPECT_EQ(ascii(info.shortTitle), r.shortTitle);
        EXPECT_EQ(ascii(info.units), r.units) << r.title;
        EXPECT_EQ(info.stepCount, r.steps) << r.title;
        EXPECT_EQ(info.flags, r.flags) << r.title;
    }
    ParameterInfo info{};
    // Indices outside 0..656 are refused.
    EXPECT_EQ(controller->getParameterInfo(-1, info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(657, info), kInvalidArgument);
    // parameterFlags takes a parameter id, not a dense index; id 22, EQ Phase in the MIDI tests,
    // has no flags.
    EXPECT_EQ(tavro::vst3::parameterFlags(22), 0);
}

TEST_F(ControllerFixture, ValueTextsAndConversions) {
    String128 text{};
    EXPECT_EQ(controller->getParamStringByValue(257, 0.3, text), kResultOk);  // snapped to 0.25
    EXPECT_EQ(ascii(text), "High Shelf");
    // Text goes through params::toNormalized, so 1000 Hz on parameter 259 shows as "1.00 kHz".
    EXPECT_EQ(controller->getParamStringByValue(259, params::toNormalized(259, 1000.0), text), kResultOk);
    EXPECT_EQ(ascii(text), "1.00 kHz");
    // A value above 1, NaN, id 18 (which also refuses setParamNormalized below) and a null buffer
    // are all refused with kInvalidArgument.
    EXPECT_EQ(controller->getParamStringByValue(259, 1.2, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(259, kNaN, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(18, 0.5, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(259, 0.5, nullptr), kInvalidArgument);

    // value starts at -1 so the failed parse can be seen leaving it untouched.
    ParamValue value = -1.0;
    char16_t typed[] = u"2.5 kHz";
    EXPECT_EQ(controller->getParamValueByString(259, typed, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, params::toNormalized(259, 2500.0));
    char16_t junk[] = u"loud";
    value = -1.0;
    EXPECT_EQ(controller->getParamValueByString(259, junk, value), kInvalidArgument);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(controller->getParamValueByString(18, typed, value), kInvalidArgument);
    EXPECT_EQ(controller->getParamValueByString(259, nullptr, value), kInvalidArgument);

    // Normalized 0 on parameter 259 is the bottom of its range, 20 Hz. Plain 0 on id 21 normalizes
    // to two thirds, its default as read below. Id 18 and the unknown id 0xFFFFFFFF give 0 instead
    // of an error.
    EXPECT_EQ(controller->normalizedParamToPlain(259, 0.0), 20.0);
    EXPECT_EQ(controller->plainParamToNormalized(21, 0.0), 2.0 / 3.0);
    EXPECT_EQ(controller->normalizedParamToPlain(18, 0.5), 0.0);
    EXPECT_EQ(controller->plainParamToNormalized(0xFFFFFFFF, 3.0), 0.0);
}

TEST_F(ControllerFixture, ValueStoreRefusesBadValuesAndSnaps) {
    EXPECT_EQ(controller->getParamNormalized(21), 2.0 / 3.0);
    EXPECT_EQ(controller->getParamNormalized(18), 0.0);
    // revision counts accepted writes for each dense index; refused values leave both the value
    // and the count alone.
    const params::DenseIndex shape = params::indexOf(257);
    for (double bad : {1.2, -0.1, kNaN}) {
        EXPECT_EQ(controller->setParamNormalized(257, bad), kInvalidArgument);
        EXPECT_EQ(controller->getParamNormalized(257), 0.0);
    }
    EXPECT_EQ(self().revision(shape), 0u);
    EXPECT_EQ(controller->setParamNormalized(18, 0.5), kInvalidArgument);
    // 0.3 snaps to 0.25 for this list parameter, as its text did above, and the revision becomes
    // 1.
    EXPECT_EQ(controller->setParamNormalized(257, 0.3), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(257), 0.25);
    EXPECT_EQ(self().revision(shape), 1u);
    EXPECT_EQ(controller->setParamNormalized(257, 0.25), kResultOk);  // unchanged, still counted
    EXPECT_EQ(self().revision(shape), 2u);
    // storeValue reports whether the stored value changed: storing 0.25 again does not count. NaN
    // never compares equal, and indices -1 and 657 lie outside the 657 values.
    EXPECT_FALSE(self().storeValue(shape, 0.25));
    EXPECT_TRUE(self().storeValue(shape, kNaN));
    EXPECT_TRUE(self().storeValue(shape, kNaN));  // NaN always counts as a change
    EXPECT_FALSE(self().storeValue(-1, 0.5));
    EXPECT_FALSE(self().storeValue(657, 0.5));
}

TEST_F(ControllerFixture, StageSwitchesMarkTheRackMask) {
    // rackMask collects a bit for each stage whose switch changed state, while enabledStageMask
    // shows which switches are on now.
    EXPECT_EQ(self().rackMask(), 0);
    EXPECT_EQ(self().enabledStageMask(), 1u << 2);  // EQ Stage is on by default
    EXPECT_EQ(controller->setParamNormalized(816, 0.0), kResultOk);  // off to off: no mark
    EXPECT_EQ(self().rackMask(), 0);
    EXPECT_EQ(controller->setParamNormalized(768, 1.0), kResultOk);  // Glue on
    EXPECT_EQ(self().rackMask(), 1u << 7);
    EXPECT_EQ(controller->setParamNormalized(17, 1.0), kResultOk);   // EQ Trim is no switch
    EXPECT_EQ(self().rackMask(), 1u << 7);
    // Turning EQ off marks bit 2 even though that bit left the enabled mask, so the rack mask is
    // (1 << 7) | (1 << 2) = 0x84 while the enabled mask is only 0x80.
    EXPECT_EQ(controller->setParamNormalized(20, 0.0), kResultOk);   // EQ Stage on to off
    EXPECT_EQ(self().rackMask(), (1u << 7) | (1u << 2));
    EXPECT_EQ(self().enabledStageMask(), 1u << 7);
}

TEST_F(ControllerFixture, AViewOnlyForTheEditorName) {
    // Only the exact, case-sensitive name "editor" gives a view; null, another case and a longer
    // name all give null.
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    EXPECT_EQ(controller->createView("Editor"), nullptr);
    EXPECT_EQ(controller->createView("editorx"), nullptr);
    Steinberg::IPlugView* view = controller->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), Steinberg::kResultOk);
    view->release();
}

TEST_F(ControllerFixture, LifecycleHoldsAndReleasesHostObjects) {
    auto host = vask::hosting::HostApplication::create();
    auto handler = vask::hosting::ComponentHandler::create();
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    const uint32 hostRefs = host->referenceCount();
    // Before initialize, hostSupportsMidiLearn reads true. Initializing with a host that lacks
    // IMidiLearn turns it false, and a null context brings it back to true.
    EXPECT_TRUE(self().hostSupportsMidiLearn());
    EXPECT_EQ(controller->initialize(context), kResultOk);
    EXPECT_FALSE(self().hostSupportsMidiLearn());  // this host lacks IMidiLearn
    // initialize keeps one reference on the host until terminate.
    EXPECT_EQ(host->referenceCount(), hostRefs + 1);

    // Reads the handler's count without changing it: addRef and then release returns the count as
    // it was.
    auto handlerCount = [&] { handler->addRef(); return handler->release(); };
    const uint32 handlerRefs = handlerCount();
    EXPECT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    // Setting the same handler twice keeps one reference, not two.
    EXPECT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    EXPECT_EQ(handlerCount(), handlerRefs + 1);

    // terminate gives back both the host and the handler references, and the terminated controller
    // can then be initialized again.
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(host->referenceCount(), hostRefs);
    EXPECT_EQ(handlerCount(), handlerRefs);
    EXPECT_EQ(controller->initialize(nullptr), kResultOk);  // a terminated controller starts again
    EXPECT_TRUE(self().hostSupportsMidiLearn());
    EXPECT_EQ(controller->terminate(), kResultOk);

    EXPECT_EQ(controller->setComponentState(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->getState(nullptr), kInvalidArgument);
}

TEST_F(ControllerFixture, ConnectionRefusals) {
    auto point = query<IConnectionPoint>(controller.get());
    auto other = owned(static_cast<IEditController*>(new Controller()));
    auto otherPoint = query<IConnectionPoint>(other.get());
    auto third = owned(static_cast<IEditController*>(new Controller()));
    auto thirdPoint = query<IConnectionPoint>(third.get());
    // One peer at a time: null and the controller itself are refused, the same peer may connect
    // again, a third is refused while one is held, and disconnect succeeds only once, for the held
    // peer.
    EXPECT_EQ(point->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(point->connect(point.get()), kInvalidArgument);
    EXPECT_EQ(point->connect(otherPoint.get()), kResultOk);
    EXPECT_EQ(point->connect(otherPoint.get()), kResultOk);
    EXPECT_EQ(point->connect(thirdPoint.get()), kResultFalse);
    EXPECT_EQ(point->disconnect(thirdPoint.get()), kResultFalse);
    EXPECT_EQ(point->disconnect(otherPoint.get()), kResultOk);
    EXPECT_EQ(point->disconnect(otherPoint.get()), kResultFalse);
    EXPECT_EQ(point->notify(nullptr), kResultFalse);  // no message: nothing understood
}

// The controller takes its references on the host's handler and peer
// before it locks its state: the host's addRef may call back into it.
TEST_F(ControllerFixture, HostReferencesAreTakenWithoutHoldingItsMutex) {
    tavro_test::CountingHandler handler;
    tavro_test::MutexProbe handlerProbe;
    // The probe calls self().revision(0) from inside the handler's addRef; the checks read that it
    // ran and was not blocked.
    handler.onAddRef = [&] { handlerProbe.probe([&] { self().revision(0); }); };
    EXPECT_EQ(controller->setComponentHandler(&handler), kResultOk);
    EXPECT_TRUE(handlerProbe.pending.valid());
    EXPECT_FALSE(handlerProbe.blocked);
    EXPECT_EQ(controller->setComponentHandler(&handler), kResultOk);  // the same handler: one reference kept
    // 2 is the test's own reference plus the single one the controller keeps.
    EXPECT_EQ(handler.refs.load(), 2);

    auto point = query<IConnectionPoint>(controller.get());
    tavro_test::CountingPeer peer;
    tavro_test::MutexProbe peerProbe;
    peer.onAddRef = [&] { peerProbe.probe([&] { self().revision(0); }); };
    EXPECT_EQ(point->connect(&peer), kResultOk);
    EXPECT_TRUE(peerProbe.pending.valid());
    EXPECT_FALSE(peerProbe.blocked);
    tavro_test::CountingPeer other;  // refused: its reference is given back
    EXPECT_EQ(point->connect(&other), kResultFalse);
    EXPECT_EQ(other.refs.load(), 1);
    // After disconnect and a null handler, both counts are back to the test's own 1.
    EXPECT_EQ(point->disconnect(&peer), kResultOk);
    EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(peer.refs.load(), 1);
    EXPECT_EQ(handler.refs.load(), 1);
}

// The controller releases the host's handler, the host and its peer as it
// goes, with its count already at 0. A host that holds it in a smart pointer
// there, or calls it back, must neither destroy it a second time nor get it
// to take or release anything twice.
TEST(TavroController, HostTouchingTheControllerDuringItsDestructionIsSafe) {
    auto host = vask::hosting::HostApplication::create();
    auto handler = vask::hosting::ComponentHandler::create();
    auto spare = vask::hosting::ComponentHandler::create();
    auto peerOwner = owned(static_cast<IEditController*>(new Controller()));
    auto peer = query<IConnectionPoint>(peerOwner.get());
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    const uint32 hostRefs = host->referenceCount();
    // raw, controller and point are the same object, so the touch lambda can call it through each
    // interface while it is being destroyed.
    auto* raw = new Controller();
    IEditController* controller = raw;
    IConnectionPoint* point = raw;
    ASSERT_EQ(controller->initialize(context), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    ASSERT_EQ(point->connect(peer.get()), kResultOk);
    int touched = 0;
    auto touch = [&] {
        ++touched;
        IPtr<IEditController> held(controller);  // addRef, then release at the end of the scope
        EXPECT_TRUE(raw->destructionBegun());
        EXPECT_EQ(point->disconnect(peer.get()), kResultFalse);  // already let go
        EXPECT_EQ(point->connect(peer.get()), kResultFalse);
        // Once destruction has begun, connect, initialize and setting a real handler are refused,
        // while clearing the handler and terminate succeed and the parameter count still answers.
        EXPECT_EQ(controller->initialize(context), kResultFalse);
        EXPECT_EQ(controller->setComponentHandler(spare.get()), kResultFalse);
        EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
        EXPECT_EQ(controller->terminate(), kResultOk);
        EXPECT_EQ(controller->getParameterCount(), 657);
    };
    // The lambda runs when the controller releases the handler and when it releases the host, so
    // touched ends at 2.
    handler->onRelease = touch;
    host->onRelease = touch;
    controller->release();  // the only reference
    EXPECT_EQ(touched, 2);
    // Each host object ends with the count it had before the controller took it, so nothing was
    // released twice, and spare was never taken at all.
    EXPECT_EQ(host->referenceCount(), hostRefs);
    EXPECT_EQ(handler->referenceCount(), 1u);
    EXPECT_EQ(spare->referenceCount(), 1u);
    peer->addRef();
    EXPECT_EQ(peer->release(), 2u);  // peerOwner and peer: the controller gave its reference back
}

TEST_F(ControllerFixture, MidiAndChannelContext) {
    auto learn = query<IMidiLearn>(controller.get());
    auto mapping = query<IMidiMapping>(controller.get());
    using Input = std::tuple<int32, int16, CtrlNumber>;
    // With nothing learned, every input is refused, the in-range (0, 0, 7) included, and each
    // failed lookup leaves id at its marker 12345.
    for (auto [bus, channel, cc] : {Input{0, 0, 7}, Input{1, 0, 7}, Input{0, -1, 7}, Input{0, 16, 7}, Input{0, 0, -1},
                                    Input{0, 0, 120}, Input{0, 0, 129}}) {
        EXPECT_EQ(learn->onLiveMIDIControllerInput(bus, channel, cc), kResultFalse);
        ParamID id = 12345;
        EXPECT_EQ(mapping->getMidiControllerAssignment(bus, channel, cc, id), kResultFalse);
        EXPECT_EQ(id, 12345u);
    }

    auto listener = query<ChannelContext::IInfoListener>(controller.get());
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kInvalidArgument);
    auto list = vask::hosting::AttributeList::create();
    // An empty list is accepted and leaves the name empty.
    EXPECT_EQ(listener->setChannelContextInfos(list.get()), kResultOk);  // nothing in it
    EXPECT_EQ(self().channelName(), u"");
    const std::u16string longName(100, u'n');
    list->setString(ChannelContext::kChannelNameKey, longName.c_str());
    list->setInt(ChannelContext::kChannelColorKey, 0x1FF00FF00LL);
    EXPECT_EQ(listener->setChannelContextInfos(list.get()), kResultOk);
    // A 100-unit name is cut to 80 units, and only the colour's low 32 bits are kept.
    EXPECT_EQ(self().channelName(), std::u16string(80, u'n'));
    EXPECT_EQ(self().channelColour(), static_cast<std::int32_t>(0xFF00FF00u));
}

// ---- Factory ------------------------------------------------------------------------------

TEST(TavroFactory, DescribesTwoClasses) {
    auto factory = owned(static_cast<IPluginFactory2*>(new tavro::vst3::Factory()));
    PFactoryInfo info{};
    // The factory reports Unicode class info and two classes: the processor at index 0 and the
    // controller at index 1.
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Pellory");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory->countClasses(), 2);

    PClassInfo2 c0{}, c1{};
    ASSERT_EQ(factory->getClassInfo2(0, &c0), kResultOk);
    ASSERT_EQ(factory->getClassInfo2(1, &c1), kResultOk);
    EXPECT_EQ(std::memcmp(c0.cid, tavro::vst3::kProcessorClassId, 16), 0);
    EXPECT_EQ(std::memcmp(c1.cid, tavro::vst3::kControllerClassId, 16), 0);
    EXPECT_STREQ(c0.category, "Audio Module Class");
    EXPECT_STREQ(c1.category, "Component Controller Class");
    EXPECT_STREQ(c0.name, "Vaskaudio TAVRO");
    EXPECT_STREQ(c1.name, "Vaskaudio TAVRO Controller");
    EXPECT_EQ(c0.classFlags, 1u);
    EXPECT_EQ(c1.classFlags, 0u);
    EXPECT_STREQ(c0.subCategories, "Fx|EQ|Dynamics");
    EXPECT_STREQ(c1.subCategories, "");
    EXPECT_STREQ(c1.vendor, "Pellory");
    EXPECT_STREQ(c0.version, "0.5.0");
    EXPECT_STREQ(c0.sdkVersion, "VST 3.8.1");
    EXPECT_EQ(c0.cardinality, PClassInfo::kManyInstances);

    PClassInfo plain{};
    // getClassInfo gives the plain PClassInfo view of the same classes, and index 2, index -1 and
    // a null out are refused.
    ASSERT_EQ(factory->getClassInfo(1, &plain), kResultOk);
    EXPECT_STREQ(plain.name, "Vaskaudio TAVRO Controller");
    EXPECT_EQ(factory->getClassInfo(2, &plain), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &plain), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo2(2, &c0), kInvalidArgument);

    void* out = reinterpret_cast<void*>(1);
    // IPluginFactory3 is refused and null is written into out; the IPluginFactory reference that
    // is handed back is released at once.
    EXPECT_EQ(factory->queryInterface(IPluginFactory3::iid, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->queryInterface(IPluginFactory::iid, &out), kResultOk);
    static_cast<IPluginFactory*>(out)->release();
}

TEST(TavroFactory, CreatesInstancesWithOneReference) {
    auto factory = owned(static_cast<IPluginFactory2*>(new tavro::vst3::Factory()));
    // createInstance hands back exactly one reference: addRef reports 2, release 1, and the last
    // release ends the object.
    void* out = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(tavro::vst3::kControllerClassId),
                                      reinterpret_cast<FIDString>(IEditController::iid.toTUID()), &out),
              kResultOk);
    auto* controller = static_cast<IEditController*>(out);
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
    controller->release();

    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(tavro::vst3::kProcessorClassId),
                                      reinterpret_cast<FIDString>(IAudioProcessor::iid.toTUID()), &out),
              kResultOk);
    auto* processor = static_cast<IAudioProcessor*>(out);
    EXPECT_EQ(processor->addRef(), 2u);
    EXPECT_EQ(processor->release(), 1u);
    processor->release();

    out = reinterpret_cast<void*>(1);
    // A known class asked for an interface it lacks, or a class id neither class has, gives
    // kNoInterface with out cleared, while a null class id, interface id or out gives
    // kInvalidArgument.
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(tavro::vst3::kControllerClassId),
                                      reinterpret_cast<FIDString>(IComponent::iid.toTUID()), &out),
              kNoInterface);
    EXPECT_EQ(out, nullptr);
    TUID unknown{};
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(unknown),
                                      reinterpret_cast<FIDString>(IComponent::iid.toTUID()), &out),
              kNoInterface);
    EXPECT_EQ(factory->createInstance(nullptr, reinterpret_cast<FIDString>(IComponent::iid.toTUID()), &out),
              kInvalidArgument);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(tavro::vst3::kProcessorClassId), nullptr, &out),
              kInvalidArgument);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(tavro::vst3::kProcessorClassId),
                                      reinterpret_cast<FIDString>(IComponent::iid.toTUID()), nullptr),
              kInvalidArgument);
}
