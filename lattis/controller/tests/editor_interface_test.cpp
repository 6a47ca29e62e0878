// The controller as the editor and the host see it beyond the generic
// model: the "Time Trigger" parameter, createView, the Delegate's edit
// gestures, typed offset commit and recall, the host's parameter menu, the
// editor session access, and the private exchanges' slots without a
// connection to a processor.
#include "lattis/controller/controller.h"
#include "lattis/controller/factory_presets.h"
#include "lattis/controller/editor_view_factory.h"

#include "foundation/byte_io.h"
#include "foundation/tests/menu_host.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattismodule::Controller;
using vask::hosting::ComponentHandler;
using vask::hosting::IPtr;
using vask::hosting::MemoryStream;
using vask::hosting::owned;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using Kind = ComponentHandler::Kind;
namespace editor = vask::lattiseditor;
namespace hostmenu = vask::foundation::hostmenu;

namespace {

constexpr ParamID kTrigger = 0x56545247u;
constexpr int kEditorDepth = 3;
constexpr int kEditorRecovery = 4;
constexpr int kSyncOffset = 9;
constexpr int kBypass = 57;
// Maps a model index to its host ParamID through the HostParameters::ids table. The cast has no
// range check, so callers pass only indices 0..58.
ParamID editorIdOf(int modelIndex) { return HostParameters::ids[static_cast<std::size_t>(modelIndex)]; }

// Copies a zero-terminated UTF-16 string into a std::string by cutting each code unit down to a
// char. That is enough to compare ASCII labels such as "On" and "Off". It reads up to the first
// zero unit, so the text must be terminated.
std::string editorNarrow(const TChar* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Builds a well-formed component state in memory: the "VLL1" tag, a count of 59, then 59 floats.
// That makes 4 + 4 + 59 × 4 = 244 bytes. setComponentState and setState both accept it, so tests
// use it to apply a state at a chosen moment.
IPtr<MemoryStream> vll1Stream(const HostParameters::Values& values) {
    std::vector<std::uint8_t> bytes(244);
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, 59);
    // Value i goes at byte 8 + 4 × i; for example, index 58 lands at byte 240 and fills the last
    // four bytes of the buffer.
    for (std::size_t i = 0; i < 59; ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    return MemoryStream::create(bytes);
}

// Each test gets a freshly initialized Controller with a host application as its context and a
// recording ComponentHandler attached. initialize runs before setComponentHandler.
struct EditorFixture : ::testing::Test {
    void SetUp() override {
        controller = owned(new Controller());
        host = vask::hosting::HostApplication::create();
        // The explicit cast hands over the IHostApplication base of the host object. A failed
        // ASSERT here stops the test before its body runs.
        ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        handler = ComponentHandler::create();
        ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
    }
    // Terminates and drops the controller, then checks the handler for two things. First, it must
    // have recorded no protocol errors. Second, no gesture may be left open on any host parameter.
    // So every test must balance each begin with an end, including on failure paths. Tests that
    // already nulled the controller skip the terminate.
    void TearDown() override {
        if (controller) controller->terminate();
        controller = nullptr;
        if (handler) {
            // gtest streams the message only when the expectation fails, so front() is reached
            // only when the error list is non-empty.
            EXPECT_TRUE(handler->protocolErrors().empty()) << handler->protocolErrors().front();
            for (ParamID id : HostParameters::ids) EXPECT_FALSE(handler->gestureOpen(id));
        }
    }
    // Binds the controller to its editor::Delegate reference. Gestures, offset edits and menus go
    // through this interface, using model indices rather than ParamIDs.
    editor::Delegate& delegate() { return *controller; }
    // Reads the normalized model value at model index i, which is what gesture and recall results
    // are compared against.
    float value(int i) const { return controller->modelValues()[static_cast<std::size_t>(i)]; }

    IPtr<Controller> controller;
    IPtr<vask::hosting::HostApplication> host;
    IPtr<ComponentHandler> handler;
};

// Liveness callbacks handed to the Delegate together with a caller token. alwaysAlive keeps the
// caller valid throughout; neverAlive reports it already gone.
bool alwaysAlive(void*) { return true; }
bool neverAlive(void*) { return false; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// An editor view that holds its delegate as the real one does.
class FakeView : public IPlugView {
public:
    // Retains the delegate for as long as the view exists and counts live views in alive. The test
    // can then see when the last view has been destroyed.
    explicit FakeView(editor::Delegate& d) : delegate_(d) {
        delegate_.retain();
        ++alive;
    }
    // Releases the delegate taken in the constructor. If the view held the last reference, the
    // controller is destroyed here.
    virtual ~FakeView() {
        delegate_.relinquish();
        --alive;
    }
    // Platform methods mostly refuse, since the test never attaches the view to a window.
    tresult PLUGIN_API isPlatformTypeSupported(FIDString) override { return kResultFalse; }
    tresult PLUGIN_API attached(void*, FIDString) override { return kResultFalse; }
    tresult PLUGIN_API removed() override { return kResultOk; }
    tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API getSize(ViewRect*) override { return kResultFalse; }
    tresult PLUGIN_API onSize(ViewRect*) override { return kResultFalse; }
    tresult PLUGIN_API onFocus(TBool) override { return kResultFalse; }
    tresult PLUGIN_API setFrame(IPlugFrame*) override { return kResultOk; }
    tresult PLUGIN_API canResize() override { return kResultFalse; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect*) override { return kResultFalse; }
    // Reports no interfaces and clears the out pointer when one is given.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return kNoInterface;
    }
    VASK_HOSTING_REFCOUNT

    static inline int alive = 0;

private:
    // Held by reference; the retain in the constructor is what keeps the object behind it alive
    // until the destructor.
    editor::Delegate& delegate_;
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

// Installs an editor view factory for a scope. The destructor installs nullptr, so no factory
// carries over into later tests. Nested scopes do not restore the factory they replaced: the last
// one installed is in force, and each destructor clears it.
struct FactoryScope {
    explicit FactoryScope(lattismodule::EditorViewFactory f) { lattismodule::installEditorViewFactory(f); }
    ~FactoryScope() { lattismodule::installEditorViewFactory(nullptr); }
};

}  // namespace

// --- Time Trigger ---------------------------------------------------------------

TEST_F(EditorFixture, TimeTriggerIsAHostOnlyFlag) {
    // Captured so the test can show that trigger writes never bump the model revision.
    const auto revision = controller->modelRevision();
    EXPECT_EQ(controller->getParamNormalized(kTrigger), 0.0);
    // The flag rounds at 0.5: writing 0.5 reads back as 1.0, while 0.49 reads back as 0.0.
    EXPECT_EQ(controller->setParamNormalized(kTrigger, 0.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(kTrigger), 1.0);
    EXPECT_EQ(controller->setParamNormalized(kTrigger, 0.49), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(kTrigger), 0.0);
    // NaN is refused with kInvalidArgument rather than rounded.
    EXPECT_EQ(controller->setParamNormalized(kTrigger, std::nan("")), kInvalidArgument);
    EXPECT_EQ(controller->modelRevision(), revision);
    EXPECT_EQ(handler->calls().size(), 0u);  // no echo to the host

    // The conversions use the same 0.5 threshold. A NaN plain value maps to 0 instead of an error,
    // whereas getParamStringByValue refuses INFINITY.
    EXPECT_EQ(controller->normalizedParamToPlain(kTrigger, 0.5), 1.0);
    EXPECT_EQ(controller->normalizedParamToPlain(kTrigger, 0.2), 0.0);
    EXPECT_EQ(controller->plainParamToNormalized(kTrigger, std::nan("")), 0.0);
    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(kTrigger, 0.5, text), kResultOk);
    EXPECT_EQ(editorNarrow(text), "On");
    ASSERT_EQ(controller->getParamStringByValue(kTrigger, 0.0, text), kResultOk);
    EXPECT_EQ(editorNarrow(text), "Off");
    EXPECT_EQ(controller->getParamStringByValue(kTrigger, INFINITY, text), kInvalidArgument);

    // Each row gives the input text, the expected result and the value expected in v afterwards.
    struct Parse {
        const char16_t* text;
        tresult result;
        double value;
    };
    // Parsing is an exact, case-sensitive match. "On" and "1" give 1, while "Off" and "0" give 0.
    // Lower case, padding, an empty string or "0.5" give kResultFalse and leave v at its preset
    // -1.
    const Parse parses[] = {
        {u"On", kResultOk, 1.0},       {u"1", kResultOk, 1.0},       {u"Off", kResultOk, 0.0},
        {u"0", kResultOk, 0.0},        {u"on", kResultFalse, -1},    {u"OFF", kResultFalse, -1},
        {u"On ", kResultFalse, -1},    {u" 1", kResultFalse, -1},    {u"", kResultFalse, -1},
        {u"0.5", kResultFalse, -1},
    };
    for (const auto& p : parses) {
        ParamValue v = -1;
        // The char16_t literal is reinterpreted as TChar. const_cast is needed because the call
        // takes a non-const pointer.
        EXPECT_EQ(controller->getParamValueByString(kTrigger, const_cast<TChar*>(reinterpret_cast<const TChar*>(p.text)), v),
                  p.result);
        EXPECT_EQ(v, p.value);
    }
    ParamValue v = 0;
    // A null string is an argument error, unlike an unknown string, which is merely false.
    EXPECT_EQ(controller->getParamValueByString(kTrigger, nullptr, v), kInvalidArgument);

    // An applied state clears the flag; a refused one keeps it.
    controller->setParamNormalized(kTrigger, 1.0);
    // Ten zero bytes are too short to be a state, so it is refused and the flag survives.
    auto bad = MemoryStream::create(std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(controller->setComponentState(bad), kResultFalse);
    EXPECT_TRUE(controller->timeTrigger());
    // An accepted state clears the flag, whether it arrives through setComponentState or setState.
    EXPECT_EQ(controller->setComponentState(vll1Stream(Parameters::defaults())), kResultOk);
    EXPECT_FALSE(controller->timeTrigger());
    controller->setParamNormalized(kTrigger, 1.0);
    EXPECT_EQ(controller->setState(vll1Stream(Parameters::defaults())), kResultOk);
    EXPECT_FALSE(controller->timeTrigger());
}

// --- createView ---------------------------------------------------------------------

TEST_F(EditorFixture, CreateViewNeverLetsAnExceptionOut) {
    // With no factory installed, createView returns nullptr even for the "editor" type.
    EXPECT_EQ(controller->createView("editor"), nullptr);  // no editor built in
    {
        // The view type is matched exactly and case-sensitively: null and "Editor" are refused,
        // and only "editor" reaches the factory.
        FactoryScope scope([](editor::Delegate& d) -> IPlugView* { return new FakeView(d); });
        EXPECT_EQ(controller->createView(nullptr), nullptr);
        EXPECT_EQ(controller->createView("Editor"), nullptr);
        IPlugView* view = controller->createView("editor");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(FakeView::alive, 1);
        // The view keeps the controller alive after the host let go of it.
        controller->terminate();
        controller = nullptr;
        EXPECT_EQ(view->release(), 0u);
        EXPECT_EQ(FakeView::alive, 0);
    }
    // A fresh, uninitialized controller, so TearDown still has one to terminate.
    controller = owned(new Controller());
    // A factory that throws std::runtime_error or std::bad_alloc yields nullptr from createView,
    // with nothing escaping. The second scope replaces the first factory.
    FactoryScope throwing([](editor::Delegate&) -> IPlugView* { throw std::runtime_error("no display"); });
    EXPECT_EQ(controller->createView("editor"), nullptr);
    FactoryScope failing([](editor::Delegate&) -> IPlugView* { throw std::bad_alloc(); });
    EXPECT_EQ(controller->createView("editor"), nullptr);
}

TEST_F(EditorFixture, InterfacesReachableThroughQueryInterface) {
    void* obj = nullptr;
    // Access is reached with the pointer adjusted to that base. The query adds a reference, which
    // the release on the next line balances.
    ASSERT_EQ(controller->queryInterface(vask::lattissession::Access::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<void*>(static_cast<vask::lattissession::Access*>(controller.get())));
    controller->release();
    // The controller does not expose IComponentHandler, and the out pointer is cleared on refusal.
    EXPECT_EQ(controller->queryInterface(IComponentHandler::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

// --- Gestures -------------------------------------------------------------------------

TEST_F(EditorFixture, GestureBeginChangeEnd) {
    // A parameter can have one open gesture. A second begin is refused, and the first gesture
    // stays open.
    ASSERT_TRUE(delegate().begin(kEditorDepth));
    EXPECT_FALSE(delegate().begin(kEditorDepth));  // already begun: the first stays
    // The model stores Parameters::clean of the raw value, so the value read back can differ from
    // 0.5.
    EXPECT_TRUE(delegate().change(kEditorDepth, 0.5f));
    EXPECT_EQ(value(kEditorDepth), Parameters::clean(kEditorDepth, 0.5f));
    // An end on a gesture that never began, or on one already ended, is ignored. That is why
    // exactly one BeginEdit and one EndEdit reach the host.
    delegate().end(kEditorRecovery);  // not begun: nothing
    delegate().end(kEditorDepth);
    delegate().end(kEditorDepth);
    EXPECT_EQ(handler->count(Kind::BeginEdit, editorIdOf(kEditorDepth)), 1u);
    EXPECT_EQ(handler->count(Kind::EndEdit, editorIdOf(kEditorDepth)), 1u);
    // 59 is one past the last model index and -1 is one before the first; both are refused.
    EXPECT_FALSE(delegate().begin(59));
    EXPECT_FALSE(delegate().change(-1, 0.5f));

    // A state applied while the host's beginEdit runs ends the edit at once.
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::BeginEdit) controller->setComponentState(vll1Stream(Parameters::defaults()));
        return kResultOk;
    };
    EXPECT_FALSE(delegate().begin(kEditorRecovery));
    handler->script = nullptr;
    EXPECT_EQ(handler->count(Kind::EndEdit, editorIdOf(kEditorRecovery)), 1u);

    // parameters() mirrors the model values. connected() is false because no processor is linked.
    EXPECT_EQ(delegate().parameters(), controller->modelValues());
    EXPECT_FALSE(delegate().connected());
}

TEST_F(EditorFixture, TypedOffsetCommitsOnlyAgainstTheCapturedState) {
    // The handler is tied to the controller through setEcho for the commits below.
    handler->setEcho(controller);
    int token = 0;
    editor::OffsetEditContext context;
    // Capturing copies the current model values into the context along with what is needed to
    // detect later changes.
    ASSERT_TRUE(delegate().captureOffsetContext(context));
    EXPECT_EQ(context.values, controller->modelValues());

    // The requested value is 12.34 in plain units. The commit stores the snapped 12.3, not the raw
    // request.
    const float wanted = Parameters::normalized(kSyncOffset, 12.34f);
    auto r = delegate().commitOffset(context, wanted, &token, alwaysAlive);
    EXPECT_TRUE(r.committed);
    EXPECT_TRUE(r.sent);
    EXPECT_FALSE(r.faulted);
    EXPECT_EQ(value(kSyncOffset), Parameters::normalized(kSyncOffset, 12.3f));  // on the 0.1 % grid

    // The same context is stale now; a state load makes any context stale.
    r = delegate().commitOffset(context, wanted, &token, alwaysAlive);
    EXPECT_FALSE(r.committed);
    ASSERT_TRUE(delegate().captureOffsetContext(context));
    // A state load between capture and commit makes the context stale. No PerformEdit reaches the
    // host, as the unchanged count shows.
    controller->setComponentState(vll1Stream(Parameters::defaults()));
    const auto performed = handler->count(Kind::PerformEdit);
    r = delegate().commitOffset(context, wanted, &token, alwaysAlive);
    EXPECT_FALSE(r.committed);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(handler->count(Kind::PerformEdit), performed);

    // No caller, a caller that went away, or no value: nothing is sent.
    ASSERT_TRUE(delegate().captureOffsetContext(context));
    // A null caller token, a null liveness callback, a caller reported gone, or a NaN value each
    // stop the send. Only the first commit ever began an edit on the offset.
    EXPECT_FALSE(delegate().commitOffset(context, wanted, nullptr, alwaysAlive).sent);
    EXPECT_FALSE(delegate().commitOffset(context, wanted, &token, nullptr).sent);
    EXPECT_FALSE(delegate().commitOffset(context, wanted, &token, neverAlive).sent);
    EXPECT_FALSE(delegate().commitOffset(context, NAN, &token, alwaysAlive).sent);
    EXPECT_EQ(handler->count(Kind::BeginEdit, editorIdOf(kSyncOffset)), 1u);
}

TEST_F(EditorFixture, RecallSendsTheChangedValuesAsOneGroup) {
    auto target = controller->modelValues();
    // Recalling the current values with the current epoch succeeds. The host still sees the group
    // bracket, which is the two calls counted below.
    EXPECT_TRUE(controller->recall(target, controller->stateEpoch()));  // nothing changed
    EXPECT_EQ(handler->calls().size(), 2u);  // the group edit only
    handler->clear();

    // From here the handler is tied to the controller through setEcho.
    handler->setEcho(controller);
    target[kEditorDepth] = 0.25f;
    target[kEditorRecovery] = 0.5f;
    // The bypass is excluded from recall, so it stays at 0 even though the target asks for 1.
    target[kBypass] = 1.0f;  // never recalled
    ASSERT_TRUE(controller->recall(target, controller->stateEpoch()));
    EXPECT_EQ(value(kEditorDepth), Parameters::clean(kEditorDepth, 0.25f));
    EXPECT_EQ(value(kEditorRecovery), Parameters::clean(kEditorRecovery, 0.5f));
    EXPECT_EQ(value(kBypass), 0.0f);
    // Each changed parameter gets one BeginEdit and one EndEdit inside the group. Depth is begun
    // first, so its EndEdit being second-to-last shows that edits end in reverse order.
    EXPECT_EQ(handler->count(Kind::BeginEdit), 2u);
    EXPECT_EQ(handler->count(Kind::EndEdit), 2u);
    EXPECT_EQ(handler->calls().front().kind, Kind::StartGroupEdit);
    EXPECT_EQ(handler->calls().back().kind, Kind::FinishGroupEdit);
    // Ended in reverse order of beginning.
    EXPECT_EQ(handler->calls()[handler->calls().size() - 2].id, editorIdOf(kEditorDepth));

    // A stale epoch begins nothing.
    handler->clear();
    target[kEditorDepth] = 0.75f;
    // An epoch that is not current makes recall refuse before any edit begins.
    EXPECT_FALSE(controller->recall(target, controller->stateEpoch() + 1));
    EXPECT_EQ(handler->count(Kind::BeginEdit), 0u);

    // A state applied during the perform phase stands: no roll-back.
    handler->script = [&](const ComponentHandler::Call& call) {
        if (call.kind == Kind::PerformEdit) {
            handler->script = nullptr;
            auto v = Parameters::defaults();
            v[kEditorDepth] = 0.5f;
            controller->setComponentState(vll1Stream(v));
        }
        return kResultOk;
    };
    target[kEditorRecovery] = 0.125f;
    EXPECT_FALSE(controller->recall(target, controller->stateEpoch()));
    EXPECT_EQ(value(kEditorDepth), 0.5f);

    // A host that refuses an edit gets the old values back.
    const auto before = controller->modelValues();
    handler->clear();
    // The host refuses any PerformEdit that would move recovery off its old value. recall fails,
    // the model returns to before, and the last value performed for depth is its old one, so the
    // roll-back also reached the host.
    handler->script = [&](const ComponentHandler::Call& call) {
        return call.kind == Kind::PerformEdit && call.id == editorIdOf(kEditorRecovery) && call.value != before[kEditorRecovery]
                   ? kResultFalse
                   : kResultOk;
    };
    target = before;
    target[kEditorDepth] = 0.9f;
    target[kEditorRecovery] = 0.9f;
    EXPECT_FALSE(controller->recall(target, controller->stateEpoch()));
    handler->script = nullptr;
    EXPECT_EQ(controller->modelValues(), before);
    EXPECT_EQ(handler->lastPerformed(editorIdOf(kEditorDepth)), static_cast<double>(before[kEditorDepth]));

    // Presets outside the table are refused; a preset is recalled as host
    // edits and keeps the bypass.
    for (int n : {-1, 26}) EXPECT_FALSE(controller->applyFactoryPreset(n)) << n;
    auto preset = controller->modelValues();
    ASSERT_TRUE(vask::lattiscompat::factoryPresetValues(22, preset));
    ASSERT_TRUE(controller->applyFactoryPreset(22));
    for (int i = 0; i < 59; ++i) EXPECT_NEAR(controller->modelValues()[i], preset[i], 1e-6) << i;
}

// --- Host parameter menu -------------------------------------------------------------

namespace {

// Three editor entries, the third of them disabled. kView is built from an int's address; the
// tests only rely on it being non-null, and a null view is refused.
const hostmenu::Entry kEntries[3] = {{"Edit Value", true}, {"Reset", true}, {"Learn", false}};
int viewToken = 0;
IPlugView* const kView = reinterpret_cast<IPlugView*>(&viewToken);

}  // namespace

TEST_F(EditorFixture, HostParameterMenu) {
    // The host contributes one item of its own. In the 4-entry menu, the editor's entries sit at
    // positions 1 to 3, and the disabled "Learn" keeps kIsDisabled.
    handler->hostMenuItems = {{"Automate", 1000, 0}};
    handler->menuChoice = 1;
    int caller = 0;
    auto r = delegate().showHostParameterMenu(kEditorDepth, kView, 5, 6, kEntries, 3, &caller, alwaysAlive);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.chosen, 1);
    ASSERT_EQ(handler->menus().size(), 1u);
    const auto& menu = *handler->menus().back();
    EXPECT_EQ(menu.parameter(), editorIdOf(kEditorDepth));
    ASSERT_EQ(menu.entries().size(), 4u);
    EXPECT_EQ(menu.entries()[1].name(), "Edit Value");
    EXPECT_EQ(menu.entries()[3].item.flags, IContextMenuItem::kIsDisabled);

    // Choosing a disabled entry reports -1 rather than its index.
    handler->menuChoice = 2;  // a disabled entry
    EXPECT_EQ(delegate().showHostParameterMenu(kEditorDepth, kView, 5, 6, kEntries, 3, &caller, alwaysAlive).chosen, -1);

    // The editor window went away while the menu was open.
    handler->menuChoice = 0;
    // These are static so the lambda can capture nothing and convert to the plain bool(void*)
    // liveness callback. It reports the caller alive until the new menu exists and has popped up,
    // then reports it gone. The choice is dropped, though handled stays true.
    static IPtr<ComponentHandler> watched;
    static std::size_t menusBefore = 0;
    watched = handler;
    menusBefore = handler->menus().size();
    const auto openedAndGone = [](void*) {
        return watched->menus().size() == menusBefore || watched->menus().back()->popupCount() == 0;
    };
    const std::size_t menus = menusBefore;
    r = delegate().showHostParameterMenu(kEditorDepth, kView, 5, 6, kEntries, 3, &caller, openedAndGone);
    EXPECT_EQ(handler->menus().size(), menus + 1);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.chosen, -1);
    // Dropping the static reference before TearDown keeps the handler's lifetime tied to the
    // fixture.
    watched = nullptr;

    // Refusals: no menu is made.
    const std::size_t made = handler->count(Kind::CreateContextMenu);
    EXPECT_FALSE(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, neverAlive).handled);
    EXPECT_FALSE(delegate().showHostParameterMenu(59, kView, 0, 0, kEntries, 3, &caller, alwaysAlive).handled);
    EXPECT_FALSE(delegate().showHostParameterMenu(kEditorDepth, nullptr, 0, 0, kEntries, 3, &caller, alwaysAlive).handled);
    EXPECT_FALSE(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, nullptr).handled);
    EXPECT_FALSE(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 0, &caller, alwaysAlive).handled);
    EXPECT_EQ(handler->count(Kind::CreateContextMenu), made);
    handler->setOfferVersion3(false);
    EXPECT_FALSE(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, alwaysAlive).handled);
}

TEST_F(EditorFixture, HostParameterMenuDropsAChoiceFollowedByAParameterChange) {
    // A MenuHost replaces the fixture's handler, so popups run the scripted behaviour below.
    auto host3 = vask::testing::MenuHost::create();
    ASSERT_EQ(controller->setComponentHandler(host3), kResultOk);
    // The entry is executed, and then automation changes another parameter before the popup
    // returns. Any parameter change after the choice makes the result -1.
    host3->popupScript = [&](vask::hosting::ContextMenu& m) {
        m.execute(0);
        controller->setParamNormalized(editorIdOf(kEditorRecovery), 0.3);  // automation arrives meanwhile
        return kResultOk;
    };
    int caller = 0;
    auto r = delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, alwaysAlive);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.chosen, -1);
    // Without an intervening change, the same choice comes back as 0.
    host3->popupScript = [&](vask::hosting::ContextMenu& m) { return m.execute(0); };
    EXPECT_EQ(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, alwaysAlive).chosen, 0);
    // A handler swapped while the menu is open.
    host3->popupScript = [&](vask::hosting::ContextMenu& m) {
        m.execute(0);
        controller->setComponentHandler(handler);
        return kResultOk;
    };
    EXPECT_EQ(delegate().showHostParameterMenu(kEditorDepth, kView, 0, 0, kEntries, 3, &caller, alwaysAlive).chosen, -1);
}

// --- Editor session ------------------------------------------------------------------

TEST_F(EditorFixture, EditorSessionAndComparison) {
    vask::lattissession::Snapshot session;
    // A new session holds width 1120, scopeMs 2000 and selected point 1. The comparison slot holds
    // the defaults, and slot A (false) is selected.
    ASSERT_EQ(controller->editorSession(&session), kResultOk);
    EXPECT_EQ(controller->editorSession(nullptr), kInvalidArgument);
    EXPECT_EQ(session.data.settings.width, 1120);
    EXPECT_EQ(session.data.settings.scopeMs, 2000);
    EXPECT_EQ(session.data.settings.selectedPoint, 1);
    EXPECT_EQ(session.data.comparison[kEditorDepth], HostParameters::defaultNormalized(kEditorDepth));
    EXPECT_FALSE(session.data.comparisonSlot);

    handler->setEcho(controller);
    const auto first = controller->modelValues();
    // Copying the comparison marks the host document dirty.
    ASSERT_EQ(controller->copyComparison(), kResultOk);  // slot B = the defaults
    EXPECT_EQ(handler->dirty(), true);
    controller->setParamNormalized(editorIdOf(kEditorDepth), 0.2);
    const auto second = controller->modelValues();

    editor::OffsetEditContext c0;
    ASSERT_TRUE(delegate().captureOffsetContext(c0));
    // Selecting the slot already in use does nothing. Switching to 1 loads first, and switching
    // back restores second. Only the two real switches bump comparisonRevision, giving +2.
    EXPECT_EQ(controller->selectComparison(0), kResultOk);  // already selected: nothing
    ASSERT_EQ(controller->selectComparison(1), kResultOk);
    EXPECT_EQ(controller->modelValues(), first);
    ASSERT_EQ(controller->selectComparison(0), kResultOk);
    EXPECT_EQ(controller->modelValues(), second);
    editor::OffsetEditContext c1;
    ASSERT_TRUE(delegate().captureOffsetContext(c1));
    EXPECT_EQ(c1.comparisonRevision, c0.comparisonRevision + 2);

    vask::lattissession::Settings s = session.data.settings;
    handler->clear();
    // Identical settings leave the dirty mark alone. A width change sets it once. scopeMs 750 is
    // rejected as invalid, while 500 is then accepted.
    EXPECT_EQ(controller->editorSettings(&s, session.stateEpoch), kResultOk);  // identical: no dirty mark
    EXPECT_EQ(handler->count(Kind::SetDirty), 0u);
    s.width = 560;
    EXPECT_EQ(controller->editorSettings(&s, session.stateEpoch), kResultOk);
    EXPECT_EQ(handler->count(Kind::SetDirty), 1u);
    s.scopeMs = 750;
    EXPECT_EQ(controller->editorSettings(&s, session.stateEpoch), kInvalidArgument);
    s.scopeMs = 500;
    // After a new state the session's epoch is stale, so settings based on it are refused with
    // kResultFalse. A null pointer is still an argument error, whatever the epoch.
    controller->setState(vll1Stream(Parameters::defaults()));
    EXPECT_EQ(controller->editorSettings(&s, session.stateEpoch), kResultFalse);  // based on the old state
    EXPECT_EQ(controller->editorSettings(nullptr, session.stateEpoch + 1), kInvalidArgument);
}

// --- Without a processor ------------------------------------------------------------------

TEST_F(EditorFixture, PrivateExchangeSlotsAnswerEmptyWithoutAConnection) {
    editor::Delegate& d = delegate();
    // Without a processor connection, every poll returns false and leaves its outputs untouched,
    // which is why count stays 7 and rate stays -1.
    vask::foundation::ScopeSnapshot scope{};
    scope.count = 7;
    float rate = -1.0f;
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_EQ(scope.count, 7u);
    EXPECT_EQ(rate, -1.0f);
    EXPECT_FALSE(d.pollHistory(scope, rate, 1000));
    vask::lattiswave::Snapshot wave{};
    EXPECT_FALSE(d.pollSync(wave));
    vask::lattiskick::Snapshot kick{};
    EXPECT_FALSE(d.pollKick(kick));

    // Each observe call returns its packet's default contents, for example appliedStatus 1,
    // requestedChannel -1, tempo 120 and landingSample -1. Each request, refresh, advance or
    // submit returns false.
    EXPECT_EQ(d.observePrivateMidiKick(), lattis_midi_control::Packet{});
    EXPECT_EQ(d.observePrivateMidiKick().appliedStatus, 1u);
    EXPECT_EQ(d.observePrivateMidiKick().requestedChannel, -1);
    EXPECT_FALSE(d.refreshPrivateMidiKick());
    EXPECT_FALSE(d.advancePrivateMidiKick());
    EXPECT_FALSE(d.configurePrivateMidiKick({}, true, 3));
    EXPECT_FALSE(d.observePrivateRestoredTime().valid);
    EXPECT_EQ(d.observePrivateRestoredTime().plan.tempo, 120.0);
    EXPECT_EQ(d.observePrivateFixedTrigger().landingSample, -1);
    EXPECT_FALSE(d.readPrivateFixedTrigger());
    EXPECT_FALSE(d.submitPrivateFixedTrigger({}));
    EXPECT_EQ(d.observePrivateFixedTime(), lattis_fixed_control::Packet{});
    EXPECT_FALSE(d.refreshPrivateFixedTime());
    EXPECT_FALSE(d.advancePrivateFixedTime());
    EXPECT_FALSE(d.preparePrivateFixedTime({}, {}));
    EXPECT_FALSE(d.beginEditedTimePreview(1, 2));
    EXPECT_FALSE(d.abandonEditedTimePreview(1, 2, true));
    EXPECT_FALSE(d.sendEditedTimePreview(1, 2, {}, {}));
    EXPECT_FALSE(d.editedTimePreviewReceipt().has_value());
    EXPECT_FALSE(d.readEditedTimePreviewCompletion(1, 2));
    EXPECT_FALSE(d.editedTimePreviewCompletion().has_value());
    EXPECT_FALSE(d.stagePrivateArrangement({}, {}, true));
    EXPECT_EQ(d.observePrivateBands().status, 0);
    EXPECT_EQ(d.observePrivateBands().restoreCount, 0u);
    EXPECT_FALSE(d.observePrivateTelemetryRoute().valid);
    EXPECT_FALSE(d.observePrivateBlockMeter().valid);
    EXPECT_FALSE(d.observePrivateActiveDepth().replied);
    EXPECT_FALSE(d.readPrivateActiveDepth(1));
    EXPECT_FALSE(d.submitPrivateActiveDepth({}, 3.0f));
    const editor::BandEditStatus band = d.observePrivateBandEdit();
    EXPECT_EQ(band.stage, 0);
    EXPECT_EQ(band.snapshot.state, 0);
    EXPECT_TRUE(band.snapshot.settings == lattis_private::Settings{});
    EXPECT_FALSE(d.advancePrivateBandEdit());
    EXPECT_FALSE(d.refreshPrivateBandEdit());
    const lattis_snapshot::Header h{};
    EXPECT_FALSE(d.requestPrivateSyncCurveEdit(h, 0, lattis_private::kCreateCurve, 0, 0));
    EXPECT_FALSE(d.requestPrivateSyncNodeMove(h, 0, 1, 50, 50));
    EXPECT_FALSE(d.requestPrivateSyncNodeCut(h, 0, 1, 50));
    EXPECT_FALSE(d.requestPrivateStagedSyncCurve(h, 0, lattis_private::kMovePoint, 1, 50, 50));
    EXPECT_FALSE(d.requestPrivateReturnFullBand(h, false));
    EXPECT_FALSE(d.requestPrivateBandSetup(h));
    EXPECT_FALSE(d.requestPrivateNextSyncActivation(h, true));
    EXPECT_FALSE(d.requestPrivateSyncBandDepth(h, 0, 6.0f));
    // No handler call was made and no message was created, so the unconnected paths never reach
    // the host.
    EXPECT_EQ(handler->calls().size(), 0u);
    EXPECT_EQ(host->messagesCreated(), 0u);
}

TEST_F(EditorFixture, AfterTerminateEditsAreRefused) {
    // Terminating with a gesture still open makes the controller send its EndEdit itself.
    ASSERT_TRUE(delegate().begin(kEditorDepth));
    ASSERT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(handler->count(Kind::EndEdit, editorIdOf(kEditorDepth)), 1u);
    // After terminate, begin, capture and selectComparison are refused. A second initialize
    // returns kResultFalse, so a terminated controller cannot be reused.
    EXPECT_FALSE(delegate().begin(kEditorDepth));
    editor::OffsetEditContext context;
    EXPECT_FALSE(delegate().captureOffsetContext(context));
    EXPECT_EQ(controller->selectComparison(1), kNotInitialized);
    EXPECT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultFalse);
}
