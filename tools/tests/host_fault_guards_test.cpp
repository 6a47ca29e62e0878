// Every bundle against a misbehaving host, as a table of plug-in x call x
// fault: host streams whose read or write throws a C++ exception (at the
// first byte and half-way), streams that hand out a few bytes per read, and
// null pointers in every entry point that takes a stream or a pointer.
// Nothing may throw out of a plug-in, a null argument gives
// kInvalidArgument, a state refused half-way leaves the previous state as it
// was, and a state read in small pieces loads as it does in one. The host's
// handler hears from a plug-in on the host's own threads only.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hosting/memory_stream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "tools/tests/bundle_fixture.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
using namespace vask::bundletests;

// The host-fault rows run on the shared fixture (bundle_fixture.h).
class HostFaultGuards : public BundleFixture {};

// A named fault applied to a stream's Faults before the stream is passed to a plug-in call, so one
// test loop can run every fault against the same call.
struct StreamFault {
    const char* name;
    // Set on the stream given to the call; `size` is the byte count of the
    // data it carries (reads) or of a whole save (writes).
    std::function<void(MemoryStream::Faults&, std::int64_t size)> apply;
};

// For a 200-byte state the half-way row sets throwReadsAt to 100. Integer division makes a 1-byte
// state throw at 0, the same as the first-byte row.
const StreamFault kReadFaults[] = {
    {"read throws at the first byte", [](MemoryStream::Faults& f, std::int64_t) { f.throwReadsAt = 0; }},
    {"read throws half-way", [](MemoryStream::Faults& f, std::int64_t size) { f.throwReadsAt = size / 2; }},
};

// The size given here is the byte count of a whole save, so the half-way row throws in the middle
// of writing it, after part of the save has been written.
const StreamFault kWriteFaults[] = {
    {"write throws at the first byte", [](MemoryStream::Faults& f, std::int64_t) { f.throwWritesAt = 0; }},
    {"write throws half-way", [](MemoryStream::Faults& f, std::int64_t size) { f.throwWritesAt = size / 2; }},
};

// The component's setState and the controller's setComponentState: a
// throwing stream is refused (no exception, not kResultOk) and the previous
// state stays; a stream that hands out 3 bytes per read loads exactly as a
// whole stream does.
TEST_P(HostFaultGuards, ComponentStateLoadsSurviveThrowingAndShortStreams) {
    // The assertions below need the moved state to differ from the current one. Otherwise a load
    // that went through would look like a refused load that kept the previous state.
    const auto moved = movedState();
    // This is the baseline that every refused load is compared with. It is taken before any
    // faulted stream reaches the plug-in.
    const auto fresh = instance_->componentState();
    ASSERT_TRUE(fresh);
    ASSERT_FALSE(moved.empty());
    ASSERT_NE(moved, *fresh) << name() << ": moving parameters changed nothing";
    // The controller's baseline values. A refused setComponentState must leave each of them as it
    // is.
    const auto freshValues = controllerValues();

    for (const StreamFault& fault : kReadFaults) {
        SCOPED_TRACE(name() + ", " + fault.name);
        // Each fault gets a new stream, so its read position and fault settings start from
        // nothing.
        auto stream = MemoryStream::create(moved);
        fault.apply(stream->faults(), static_cast<std::int64_t>(moved.size()));
        // The call runs inside callGuarded, whose Outcome records whether an exception escaped
        // (threw) and the code the call returned (result).
        const Outcome set = callGuarded([&] { return instance_->component()->setState(stream.get()); });
        EXPECT_FALSE(set.threw) << "component setState passed the host's exception on";
        EXPECT_NE(set.result, kResultOk) << "component setState accepted a stream that failed";
        // A fresh save is compared with the baseline. A half-way throw must not leave the first
        // half of the moved state applied.
        EXPECT_EQ(instance_->componentState(), fresh) << "the previous component state did not stay";

        // The first stream has already been read up to its fault, so the controller gets its own
        // stream with the same fault.
        auto again = MemoryStream::create(moved);
        fault.apply(again->faults(), static_cast<std::int64_t>(moved.size()));
        const Outcome mirror = callGuarded([&] { return instance_->controller()->setComponentState(again.get()); });
        EXPECT_FALSE(mirror.threw) << "controller setComponentState passed the host's exception on";
        EXPECT_NE(mirror.result, kResultOk);
        EXPECT_EQ(controllerValues(), freshValues) << "the controller's values changed";
    }

    // Whole stream, then the same bytes 3 at a time on a fresh instance.
    ASSERT_EQ(instance_->loadComponentState(moved), kResultOk);
    // This is the reference for the short-read load: the state saved after the whole stream was
    // loaded on the fixture's instance.
    const auto loaded = instance_->componentState();
    const auto loadedValues = controllerValues();
    // A new instance makes the 3-byte load start from defaults, with none of the earlier refused
    // loads behind it.
    auto second = makeInstance();
    ASSERT_TRUE(second);
    auto pieces = MemoryStream::create(moved);
    // Each read returns at most 3 bytes. A 4-byte value arrives in two reads, so a plug-in that
    // expects one read to fill its buffer loads something else.
    pieces->faults().maxBytesPerRead = 3;
    const Outcome set = callGuarded([&] { return second->component()->setState(pieces.get()); });
    ASSERT_FALSE(set.threw);
    EXPECT_EQ(set.result, kResultOk) << name() << ": a state read 3 bytes at a time was refused";
    EXPECT_EQ(second->componentState(), loaded) << name() << ": short reads loaded another state";
    // The controller may refuse setComponentState. Its result is therefore not checked against
    // kResultOk but against what a whole stream gives on a third instance.
    auto mirrorPieces = MemoryStream::create(moved);
    mirrorPieces->faults().maxBytesPerRead = 3;
    const Outcome mirror = callGuarded([&] { return second->controller()->setComponentState(mirrorPieces.get()); });
    ASSERT_FALSE(mirror.threw);
    auto mirrorWhole = MemoryStream::create(moved);
    auto third = makeInstance();
    ASSERT_TRUE(third);
    // The third instance's component must load the moved state first, so that its controller
    // mirrors a component in the same state as the second instance's.
    ASSERT_EQ(third->component()->setState(mirrorWhole.get()), kResultOk);
    // The component's setState has already read this stream. Without a rewind, the controller
    // would read from where the component stopped rather than from the start.
    mirrorWhole->rewind();
    EXPECT_EQ(mirror.result, third->controller()->setComponentState(mirrorWhole.get()));
    // The short-read controller must end with the same values the whole-stream load gave on the
    // fixture's instance.
    EXPECT_EQ(controllerValuesOf(second->controller()), loadedValues) << name() << ": the controller read short reads differently";
}

// State loads back and forth (a plug-in may re-announce its latency or
// parameters after each): nothing reaches the host's component handler
// from a thread of the plug-in's own, before or after the host's next call.
TEST_P(HostFaultGuards, HandlerCallsComeOnlyOnTheHostsThreads) {
    const auto moved = movedState();
    const auto fresh = instance_->componentState();
    ASSERT_TRUE(fresh);
    // Rounds 0 and 2 load the moved state and rounds 1 and 3 load the fresh one, so every round
    // changes the state.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(instance_->loadComponentState(round % 2 == 0 ? moved : *fresh), kResultOk);
        // Time for a plug-in's own threads to act on the load.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // A cheap host call whose result is ignored. It gives the plug-in a host-thread call after
        // the wait, so anything the plug-in queued could be delivered on the host's thread.
        instance_->controller()->getParameterCount();
    }
    // The handler counts each call that arrives on a thread other than the host's. Every call made
    // during the four rounds and waits is counted.
    EXPECT_EQ(instance_->handler().callsFromOtherThreads(), 0) << name();
    EXPECT_TRUE(instance_->handler().protocolErrors().empty()) << name();
}

// getState on both sides with a throwing write: refused without an
// exception, and the next save is whole again.
TEST_P(HostFaultGuards, StateSavesSurviveThrowingStreams) {
    // The reference save. After each failed save, a fresh save must equal it again, byte for byte.
    const auto whole = instance_->componentState();
    ASSERT_TRUE(whole);
    // This may be null or empty. In that case the controller half is skipped, because an empty
    // save writes no byte at which a write fault could throw.
    const auto controllerWhole = instance_->controllerState();
    for (const StreamFault& fault : kWriteFaults) {
        SCOPED_TRACE(name() + ", " + fault.name);
        // A stream created empty, so the save starts writing at byte 0.
        auto stream = MemoryStream::create();
        fault.apply(stream->faults(), static_cast<std::int64_t>(whole->size()));
        const Outcome get = callGuarded([&] { return instance_->component()->getState(stream.get()); });
        EXPECT_FALSE(get.threw) << "component getState passed the host's exception on";
        EXPECT_NE(get.result, kResultOk) << "component getState reported a failed save as saved";
        // This takes a new save on a normal stream. It shows that the failed save left nothing
        // behind that changes the next one.
        EXPECT_EQ(instance_->componentState(), whole);

        if (controllerWhole && !controllerWhole->empty()) {
            auto c = MemoryStream::create();
            fault.apply(c->faults(), static_cast<std::int64_t>(controllerWhole->size()));
            const Outcome cget = callGuarded([&] { return instance_->controller()->getState(c.get()); });
            EXPECT_FALSE(cget.threw) << "controller getState passed the host's exception on";
            EXPECT_NE(cget.result, kResultOk);
            EXPECT_EQ(instance_->controllerState(), controllerWhole);
        }
    }
}

// The controller's own state: throwing reads are refused and keep it, a
// state read in 3-byte pieces loads as a whole one does.
TEST_P(HostFaultGuards, ControllerStateLoadsSurviveThrowingAndShortStreams) {
    const auto before = instance_->controllerState();
    // A missing controller state becomes an empty byte vector. Both read faults then throw at 0,
    // since 0/2 is 0.
    const std::vector<std::uint8_t> bytes = before ? *before : std::vector<std::uint8_t>{};
    for (const StreamFault& fault : kReadFaults) {
        SCOPED_TRACE(name() + ", " + fault.name);
        auto stream = MemoryStream::create(bytes);
        fault.apply(stream->faults(), static_cast<std::int64_t>(bytes.size()));
        const Outcome set = callGuarded([&] { return instance_->controller()->setState(stream.get()); });
        EXPECT_FALSE(set.threw) << "controller setState passed the host's exception on";
        // With no bytes, the plug-in may read nothing and accept the stream. Only the absence of
        // an escaped exception and the unchanged state are required then.
        if (!bytes.empty()) {
            EXPECT_NE(set.result, kResultOk);
        }
        // Whatever the result, the controller's saved state must still equal the state taken
        // before the faulted loads.
        EXPECT_EQ(instance_->controllerState(), before);
    }
    auto whole = MemoryStream::create(bytes);
    // This is an unguarded reference call with the whole stream. The 3-byte load must give the
    // same code.
    const tresult wholeResult = instance_->controller()->setState(whole.get());
    auto pieces = MemoryStream::create(bytes);
    pieces->faults().maxBytesPerRead = 3;
    const Outcome set = callGuarded([&] { return instance_->controller()->setState(pieces.get()); });
    EXPECT_FALSE(set.threw);
    EXPECT_EQ(set.result, wholeResult) << name() << ": the controller state read in pieces";
    // The bytes came from the controller's own save, so loading them, whole or in pieces, must
    // save back the same state.
    EXPECT_EQ(instance_->controllerState(), before);
}

// A named call with a null pointer.
struct NullCall {
    // Matched against the calls column of the refusal table by suffix, so the side named first
    // (component, controller, view, factory) decides which row applies.
    std::string name;
    std::function<tresult()> call;
};

// A null argument is refused with kInvalidArgument, except where the
// plug-in's own contract names another refusal: queryInterface with a null
// ID answers "no such interface" (the out-pointer cleared) everywhere, and
// these entry points answer kResultFalse (or kNotImplemented) for null as
// they do for any argument they cannot use.
struct OtherRefusal {
    // Compared exactly with the plug-in name passed to expectRefused; only "*" matches every
    // plug-in.
    const char* plugin;  // "*": every plug-in
    const char* call;
    tresult code;
};
// Rows are scanned in order and the first match wins. The "*" row comes first, so queryInterface
// with a null ID expects kNoInterface on every plug-in.
const OtherRefusal kOtherRefusals[] = {
    {"*", "queryInterface(null iid)", kNoInterface},
    {"LATTIS", "component setState(null)", kResultFalse},
    {"LATTIS", "component getState(null)", kResultFalse},
    {"LATTIS", "controller setComponentState(null)", kResultFalse},
    {"LATTIS", "controller setState(null)", kResultFalse},
    {"LATTIS", "controller getState(null)", kResultFalse},
    {"LATTIS", "component notify(null)", kResultFalse},
    {"LATTIS", "controller notify(null)", kResultFalse},
    {"LATTIS", "processor setBusArrangements(null, 1, null, 1)", kResultFalse},
    {"LATTIS", "view isPlatformTypeSupported(null)", kResultFalse},
    {"BRONEK", "component setState(null)", kResultFalse},
    {"BRONEK", "controller setComponentState(null)", kResultFalse},
    {"BRONEK", "controller setState(null)", kNotImplemented},
    {"BRONEK", "controller getState(null)", kNotImplemented},
    {"BRONEK", "component notify(null)", kResultFalse},
    {"BRONEK", "controller notify(null)", kResultFalse},
    {"BRONEK", "processor setBusArrangements(null, 1, null, 1)", kResultFalse},
    {"BRONEK", "view isPlatformTypeSupported(null)", kResultFalse},
    {"TAVRO", "component notify(null)", kResultFalse},
    {"TAVRO", "controller notify(null)", kResultFalse},
    {"TAVRO", "component disconnect(null)", kResultFalse},
    {"TAVRO", "controller disconnect(null)", kResultFalse},
    {"TAVRO", "processor setBusArrangements(null, 1, null, 1)", kResultFalse},
    {"TAVRO", "view isPlatformTypeSupported(null)", kResultFalse},
};

// Example: for BRONEK and "controller setState(null)", the "*" row's suffix does not match and the
// LATTIS rows name another plug-in. "component setState(null)" is not a suffix of that name, so
// the first matching row is BRONEK's "controller setState(null)", and the result is
// kNotImplemented. A call with no matching row gets kInvalidArgument.
tresult refusalFor(const std::string& plugin, const std::string& call) {
    for (const OtherRefusal& r : kOtherRefusals) {
        const std::string suffix = r.call;
        // The length check comes first. Without it, a call name shorter than the suffix would give
        // compare a position below zero, which wraps around as size_t.
        const bool callMatches =
            call.size() >= suffix.size() && call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0;
        if ((std::string(r.plugin) == "*" || plugin == r.plugin) && callMatches) return r.code;
    }
    return kInvalidArgument;
}

// Each call runs guarded and passes only if nothing escaped and it returned exactly the code the
// refusal table gives for that plug-in and call name.
void expectRefused(const std::string& plugin, const std::vector<NullCall>& calls) {
    for (const NullCall& c : calls) {
        const Outcome o = callGuarded(c.call);
        const tresult wanted = refusalFor(plugin, c.name);
        EXPECT_TRUE(!o.threw && o.result == wanted)
            << plugin << ": " << c.name << " gave " << describe(o) << ", not " << wanted;
    }
}

// queryInterface with a null ID or a null out-pointer, on any object.
template <class I>
std::vector<NullCall> queryCalls(const std::string& what, I* object) {
    // Two calls per object: one with a null interface ID and one with a null out-pointer.
    return {
        {what + " queryInterface(null iid)",
         [object] {
             // The out-pointer starts non-null, so a plug-in that leaves it untouched is caught
             // rather than passing by chance.
             void* obj = reinterpret_cast<void*>(1);
             const tresult r = object->queryInterface(nullptr, &obj);
             // If the pointer was not cleared, the answer becomes kResultFalse instead of the
             // plug-in's code, so the row cannot match kNoInterface.
             return obj == nullptr ? r : kResultFalse;
         }},
        {what + " queryInterface(iid, null)", [object] { return object->queryInterface(FUnknown::iid, nullptr); }},
    };
}

TEST_P(HostFaultGuards, NullPointersAreRefused) {
    IComponent* component = instance_->component();
    IAudioProcessor* processor = instance_->processor();
    IEditController* controller = instance_->controller();
    // The component and controller rows are gathered into one list, so every failing call is
    // reported rather than only the first.
    std::vector<NullCall> calls = queryCalls("component", component);
    for (auto& c : queryCalls("controller", controller)) calls.push_back(std::move(c));
    calls.push_back({"component getControllerClassId(null)", [=] { return component->getControllerClassId(nullptr); }});
    calls.push_back({"component setState(null)", [=] { return component->setState(nullptr); }});
    calls.push_back({"component getState(null)", [=] { return component->getState(nullptr); }});
    calls.push_back({"processor setBusArrangements(null, 1, null, 1)",
                     [=] { return processor->setBusArrangements(nullptr, 1, nullptr, 1); }});
    calls.push_back({"controller setComponentState(null)", [=] { return controller->setComponentState(nullptr); }});
    calls.push_back({"controller setState(null)", [=] { return controller->setState(nullptr); }});
    calls.push_back({"controller getState(null)", [=] { return controller->getState(nullptr); }});
    // A real parameter ID keeps the string pointer as the only bad argument. The assertion
    // requires the controller to have at least one parameter.
    ParameterInfo first{};
    ASSERT_EQ(controller->getParameterInfo(0, first), kResultOk);
    calls.push_back({"controller getParamStringByValue(null)",
                     [=] { return controller->getParamStringByValue(first.id, 0.5, nullptr); }});
    calls.push_back({"controller getParamValueByString(null)", [=] {
                         ParamValue v = 0;
                         return controller->getParamValueByString(first.id, nullptr, v);
                     }});
    // Connection points are optional. A side without one adds no rows, and the label comes from
    // comparing the pointer with the component.
    for (auto* side : {static_cast<FUnknown*>(component), static_cast<FUnknown*>(controller)}) {
        FUnknownPtr<IConnectionPoint> point(side);
        if (!point) continue;
        const std::string what = side == component ? "component" : "controller";
        IConnectionPoint* p = point.getInterface();
        calls.push_back({what + " connect(null)", [p] { return p->connect(nullptr); }});
        calls.push_back({what + " disconnect(null)", [p] { return p->disconnect(nullptr); }});
        calls.push_back({what + " notify(null)", [p] { return p->notify(nullptr); }});
    }
    // Unit info is optional in the same way. Each call passes valid indices and a null out-pointer
    // or null stream.
    for (auto* side : {static_cast<FUnknown*>(component), static_cast<FUnknown*>(controller)}) {
        FUnknownPtr<IUnitInfo> units(side);
        if (!units) continue;
        const std::string what = side == component ? "component" : "controller";
        IUnitInfo* u = units.getInterface();
        calls.push_back({what + " getProgramName(null)", [u] { return u->getProgramName(0, 0, nullptr); }});
        calls.push_back({what + " getProgramInfo(null)", [u] { return u->getProgramInfo(0, 0, "", nullptr); }});
        calls.push_back({what + " setUnitProgramData(null)", [u] { return u->setUnitProgramData(0, 0, nullptr); }});
    }
    // The channel-context listener is asked for only on the controller and is skipped when the
    // controller does not provide it.
    FUnknownPtr<ChannelContext::IInfoListener> listener(controller);
    if (listener) {
        ChannelContext::IInfoListener* l = listener.getInterface();
        calls.push_back({"controller setChannelContextInfos(null)", [l] { return l->setChannelContextInfos(nullptr); }});
    }
    expectRefused(name(), calls);

    // createView(null) has no result code of its own, so a null view is mapped to kResultOk. This
    // lets callGuarded also report an escaped exception.
    const Outcome view = callGuarded([=] { return controller->createView(nullptr) == nullptr ? kResultOk : kResultFalse; });
    EXPECT_TRUE(!view.threw && view.result == kResultOk) << name() << ": createView(null) gave a view or threw";
}

// A host without a context (initialize(nullptr)) and one that takes its
// handler back (setComponentHandler(nullptr)): nothing crashes or throws,
// whatever the plug-in answers, and it terminates cleanly afterwards.
TEST_P(HostFaultGuards, NullHostContextAndHandlerAreSurvived) {
    // A separate component and controller come from the module, so initialize(nullptr) and
    // terminate leave the fixture's instance untouched.
    const ClassInfo* audio = module_->findCategory(kVstAudioEffectClass);
    const ClassInfo* edit = module_->findCategory(kVstComponentControllerClass);
    ASSERT_TRUE(audio && edit);
    auto component = module_->create<IComponent>(audio->cid);
    auto controller = module_->create<IEditController>(edit->cid);
    ASSERT_TRUE(component && controller);
    // A braced list evaluates its elements left to right, so the calls run as initialize,
    // initialize, handler removal, controller terminate, component terminate. Only escaped
    // exceptions are checked.
    for (const Outcome& o : {callGuarded([&] { return component->initialize(nullptr); }),
                             callGuarded([&] { return controller->initialize(nullptr); }),
                             callGuarded([&] { return controller->setComponentHandler(nullptr); }),
                             callGuarded([&] { return controller->terminate(); }),
                             callGuarded([&] { return component->terminate(); })})
        EXPECT_FALSE(o.threw) << name();
    // The fixture's instance has a handler set. Taking it back with null must succeed there.
    EXPECT_EQ(instance_->controller()->setComponentHandler(nullptr), kResultOk) << name();
}

TEST_P(HostFaultGuards, EditorViewRefusesNullPointers) {
    // owned() takes over the reference that createView returned, so the view is released when the
    // pointer goes out of scope.
    IPtr<IPlugView> view = owned(instance_->controller()->createView(ViewType::kEditor));
    ASSERT_TRUE(view) << name() << " has an editor";
    IPlugView* v = view.get();
    std::vector<NullCall> calls = queryCalls("view", v);
    calls.push_back({"view isPlatformTypeSupported(null)", [v] { return v->isPlatformTypeSupported(nullptr); }});
    // No refusal row names attached(null, X11), so every plug-in must answer kInvalidArgument
    // here.
    calls.push_back({"view attached(null, X11)", [v] { return v->attached(nullptr, kPlatformTypeX11EmbedWindowID); }});
    calls.push_back({"view getSize(null)", [v] { return v->getSize(nullptr); }});
    calls.push_back({"view onSize(null)", [v] { return v->onSize(nullptr); }});
    calls.push_back({"view checkSizeConstraint(null)", [v] { return v->checkSizeConstraint(nullptr); }});
    expectRefused(name(), calls);
    // The view still works.
    ViewRect size{};
    // After the refusals, the view must still report a size wider than 0, showing that the null
    // calls left it usable.
    EXPECT_EQ(v->getSize(&size), kResultOk);
    EXPECT_GT(size.getWidth(), 0);
}

TEST_P(HostFaultGuards, FactoryRefusesNullPointers) {
    IPluginFactory* factory = module_->factory();
    ASSERT_TRUE(factory);
    std::vector<NullCall> calls = queryCalls("factory", factory);
    calls.push_back({"factory getFactoryInfo(null)", [factory] { return factory->getFactoryInfo(nullptr); }});
    calls.push_back({"factory getClassInfo(0, null)", [factory] { return factory->getClassInfo(0, nullptr); }});
    FUnknownPtr<IPluginFactory2> factory2(factory);
    if (factory2) {
        IPluginFactory2* f2 = factory2.getInterface();
        calls.push_back({"factory getClassInfo2(0, null)", [f2] { return f2->getClassInfo2(0, nullptr); }});
    }
    const ClassInfo* audio = module_->findCategory(kVstAudioEffectClass);
    ASSERT_TRUE(audio);
    // The 16-byte class ID is copied into a vector, so the lambdas captured below hold their own
    // copy of it.
    const std::vector<char> cid(audio->cid, audio->cid + sizeof(TUID));
    // Each createInstance row makes exactly one argument null and keeps the other two valid.
    calls.push_back({"factory createInstance(null cid)", [factory] {
                         void* obj = nullptr;
                         return factory->createInstance(nullptr, IComponent::iid, &obj);
                     }});
    calls.push_back({"factory createInstance(null iid)", [factory, cid] {
                         void* obj = nullptr;
                         return factory->createInstance(cid.data(), nullptr, &obj);
                     }});
    calls.push_back({"factory createInstance(null out)", [factory, cid] {
                         return factory->createInstance(cid.data(), IComponent::iid, nullptr);
                     }});
    expectRefused(name(), calls);
}

// Host lists whose methods throw: a parameter queue, a list of parameter
// changes, an event list. Owned by the test (no counting).
class ThrowingQueue : public IParamValueQueue {
public:
    // Set by the test to a parameter the plug-in accepts, so the plug-in gets as far as reading
    // the queue's points.
    ParamID id = 0;
    ParamID PLUGIN_API getParameterId() override { return id; }
    // Claiming one point makes a plug-in that walks the queue call getPoint, which throws.
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32, int32&, ParamValue&) override { throw StreamException("host queue"); }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { throw StreamException("host queue"); }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    // The reference count is fixed at 1 and release never deletes. These objects live on the
    // test's stack.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class ThrowingChanges : public IParameterChanges {
public:
    ThrowingQueue queue;
    // When set, the plug-in hits an exception at getParameterCount, before it sees any queue.
    bool throwOnCount = false;
    int32 PLUGIN_API getParameterCount() override {
        if (throwOnCount) throw StreamException("host changes");
        // Returning 1 leads the plug-in to getParameterData(0), and from there to the queue whose
        // getPoint throws.
        return 1;
    }
    IParamValueQueue* PLUGIN_API getParameterData(int32) override { return &queue; }
    // Used as the output list: a plug-in that writes an output parameter change hits this
    // exception.
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override {
        throw StreamException("host changes");
    }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class ThrowingEvents : public IEventList {
public:
    // A count of 1 makes the plug-in call getEvent, which throws. addEvent throws for a plug-in
    // writing output events.
    int32 PLUGIN_API getEventCount() override { return 1; }
    tresult PLUGIN_API getEvent(int32, Event&) override { throw StreamException("host events"); }
    tresult PLUGIN_API addEvent(Event&) override { throw StreamException("host events"); }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// process with host lists that throw: nothing comes out, every output
// sample is written and finite, and the next whole block processes.
TEST_P(HostFaultGuards, ProcessSurvivesThrowingHostLists) {
    instance_->activateAllBuses(true);
    // Blocks are 256 samples at 48000 Hz. Every buffer and loop below uses the same 256.
    ASSERT_EQ(instance_->setupProcessing(48000, 256), kResultOk);
    ASSERT_EQ(instance_->setActive(true), kResultOk);
    ASSERT_EQ(instance_->setProcessing(true), kResultOk);
    ProcessBuffers buffers(instance_->audioChannels(kInput), instance_->audioChannels(kOutput), 256);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    // Three lists are used: changes throws from getPoint, countThrows from getParameterCount, and
    // outputs from addParameterData.
    ThrowingChanges changes, countThrows, outputs;
    countThrows.throwOnCount = true;
    ThrowingEvents events;
    // This default requires a non-empty parameter list. The loop replaces it with the first
    // automatable parameter that is not a bypass.
    ParamID automatable = instance_->parameters().front().info.id;
    for (const ParameterDescription& p : instance_->parameters())
        if ((p.info.flags & ParameterInfo::kCanAutomate) && !(p.info.flags & ParameterInfo::kIsBypass)) {
            automatable = p.info.id;
            break;
        }
    // Both input lists point their queue at the same parameter, so the two faults differ only in
    // where they throw.
    changes.queue.id = countThrows.queue.id = automatable;
    struct Fault {
        const char* name;
        std::function<void(ProcessData&)> apply;
    };
    const Fault faults[] = {
        {"a queue's getPoint throws", [&](ProcessData& d) { d.inputParameterChanges = &changes; }},
        {"getParameterCount throws", [&](ProcessData& d) { d.inputParameterChanges = &countThrows; }},
        {"the event list throws", [&](ProcessData& d) { d.inputEvents = &events; }},
        {"the output changes throw", [&](ProcessData& d) {
             // The output fault sets both output lists, so a plug-in writing either output changes
             // or output events hits a throw.
             d.outputParameterChanges = &outputs;
             d.outputEvents = &events;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(name() + ", " + fault.name);
        // Inputs are refilled with 0.25 each round, because the previous round's processing may
        // have written into the buffers.
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int i = 0; i < 256; ++i) buffers.input(0, c)[i] = 0.25f;
        // Outputs start as NaN, so any sample the plug-in leaves unwritten fails the finiteness
        // check below.
        buffers.poisonOutputs(NAN);
        // A new ProcessData is built for each fault, so one fault's throwing list does not carry
        // over into the next round.
        ProcessData& data = block.build(256);
        fault.apply(data);
        const Outcome o = callGuarded([&] { return instance_->processor()->process(data); });
        EXPECT_FALSE(o.threw) << "process passed the host's exception on";
        // Only the first output bus is checked, over as many channels as the plug-in reports for
        // it. ASSERT stops at the first bad sample.
        for (int32 c = 0; c < static_cast<int32>(instance_->audioChannels(kOutput).front()); ++c)
            for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << "sample " << i;
        block.nextBlock();
        // A block built without faults must process with kResultOk, showing that the failed call
        // left the plug-in able to run.
        EXPECT_EQ(instance_->processor()->process(block.build(256)), kResultOk);
        block.nextBlock();
    }
}

// The suite runs once per bundle in kBundles, and each case is named by bundleCaseName.
INSTANTIATE_TEST_SUITE_P(EveryBundle, HostFaultGuards, ::testing::ValuesIn(kBundles), bundleCaseName);

}  // namespace
