// The editor view on the platform's headless window system, against the
// real edit controller and a recording host: life cycle and sizes, drags,
// wheel and key steps, direct actions, the LIFT face sequences (and host
// automation that stops them), typed values, meters following the audio,
// and the painted frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bronek/editor/editor_view.h"
#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/memory_stream.h"
#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "platform/digest_canvas.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/vst3_keys.h"
#include "testsupport/test_paths.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::bronek060;
using namespace vask::bronek060::editor;
using vask::hosting::ComponentHandler;
using vask::hosting::Connection;
using vask::hosting::HostApplication;
using vask::hosting::PlugFrame;
using vask::platform::HeadlessViewProvider;
using vask::platform::HeadlessWindowSystem;
using vask::platform::Key;
using vask::platform::Modifiers;
using Kind = ComponentHandler::Kind;
namespace keys = vask::platform::vst3keys;

VASK_COM_CLASS_BEGIN
class ClockedControllerInView : public lab::Controller {
public:
    std::uint64_t now = 1000;
    std::uint64_t meterTimeMs() override { return now; }
};
VASK_COM_CLASS_END

void* hostWindow() { return reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow); }
constexpr const char* kX11 = "X11EmbedWindowID";

std::string rowName(ParamID id) {
    const int row = HostParameters::rowOf(id);
    return row < 0 ? "?" : Parameters::list[static_cast<std::size_t>(row)].id;
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

std::string begin(int row) { return "B " + std::string(Parameters::list[static_cast<std::size_t>(row)].id); }
std::string end(int row) { return "E " + std::string(Parameters::list[static_cast<std::size_t>(row)].id); }
std::string perform(int row, double v) {
    return "P " + std::string(Parameters::list[static_cast<std::size_t>(row)].id) + " " + num(v);
}
std::vector<std::string> gesture(int row, double v) { return {begin(row), perform(row, v), end(row)}; }
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EditorTest : ::testing::Test {
    IPtr<HostApplication> host = HostApplication::create();
    IPtr<ClockedControllerInView> controller = owned(new ClockedControllerInView());
    IPtr<ComponentHandler> handler = ComponentHandler::create();
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    WindowsView* view = nullptr;

    FUnknown* context() { return static_cast<IHostApplication*>(host.get()); }
    void SetUp() override {
        ASSERT_EQ(controller->initialize(context()), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
        view = new WindowsView(*controller, provider);
        ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
        ASSERT_NE(view->windowHandle(), nullptr);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->release();
        }
        EXPECT_TRUE(handler->protocolErrors().empty()) << handler->protocolErrors().front();
        for (ParamID id : HostParameters::ids) EXPECT_FALSE(handler->gestureOpen(id)) << rowName(id);
    }

    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    float value(int row) { return controller->values[static_cast<std::size_t>(row)]; }

    // A click, then enough time that the next click is not a double click.
    void click(float x, float y, Modifiers mods = {}) {
        sys().click(win(), x, y, vask::platform::MouseButton::Left, mods);
        sys().advance(600);
    }
    void doubleClick(float x, float y) {
        sys().click(win(), x, y);
        sys().click(win(), x, y);
        sys().advance(600);
    }
    void drag(float x0, float y0, std::initializer_list<std::pair<float, float>> path) {
        sys().pointerDown(win(), x0, y0);
        for (const auto& [x, y] : path) sys().pointerMove(win(), x, y);
        sys().pointerUp(win(), path.size() ? (path.end() - 1)->first : x0, path.size() ? (path.end() - 1)->second : y0);
        sys().advance(600);
    }
    tresult key(std::int16_t code, char16 character = 0, std::int16_t modifiers = 0) {
        return view->onKeyDown(character, code, modifiers);
    }
    void type(std::u16string_view text) {
        for (char16_t c : text) key(0, c);
    }
    // The edit calls the host saw since the last clear, as short texts.
    std::size_t consumed = 0;
    std::vector<std::string> edits() {
        std::vector<std::string> out;
        const auto& calls = handler->calls();
        for (std::size_t i = consumed; i < calls.size(); ++i) {
            const ComponentHandler::Call& c = calls[i];
            if (c.kind == Kind::BeginEdit) out.push_back("B " + rowName(c.id));
            if (c.kind == Kind::PerformEdit) out.push_back("P " + rowName(c.id) + " " + num(c.value));
            if (c.kind == Kind::EndEdit) out.push_back("E " + rowName(c.id));
        }
        consumed = calls.size();
        return out;
    }
    Rect field(Control c) { return view->clientFrame().field(c); }
    Rect rect(Control c) { return view->clientFrame().device(designRect(c)); }
    void clickCentre(Control c) {
        const Rect r = rect(c);
        click(r.x + r.width / 2, r.y + r.height / 3);
    }
    void clickField(Control c) {
        const Rect r = field(c);
        click(r.x + r.width / 2, r.y + r.height / 2);
    }
};

// ------------------------------------------------------------------ IPlugView

TEST_F(EditorTest, PlugViewBasics) {
    EXPECT_EQ(view->isPlatformTypeSupported(kX11), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(view->attached(hostWindow(), kX11), kInvalidArgument);  // already attached
    EXPECT_EQ(view->canResize(), kResultTrue);
    EXPECT_EQ(view->onKeyUp(0, keys::kReturn, 0), kResultFalse);
    void* obj = nullptr;
    EXPECT_EQ(view->queryInterface(IPlugView::iid, &obj), kResultOk);
    static_cast<IPlugView*>(obj)->release();
    EXPECT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(view->queryInterface(IPlugView::iid, nullptr), kInvalidArgument);
    obj = view;  // a null interface ID answers "no interface", like the processor and controller
    EXPECT_EQ(view->queryInterface(nullptr, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // The controller hands out a new, independent view for every "editor".
    IPlugView* a = controller->createView("editor");
    IPlugView* b = controller->createView("editor");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(controller->createView("Editor"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    a->release();
    b->release();

    ViewRect r;
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 720);
    EXPECT_EQ(r.getHeight(), 460);
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_TRUE(sys().nextTimerDue().has_value());  // the 33 ms refresh

    struct Constraint {
        int width;
        int expectW, expectH;
    };
    for (const Constraint& c : {Constraint{500, 576, 368}, Constraint{2000, 1152, 736}, Constraint{900, 900, 575},
                                Constraint{720, 720, 460}, Constraint{-50, 576, 368}}) {
        ViewRect q(10, 20, 10 + c.width, 999);
        ASSERT_EQ(view->checkSizeConstraint(&q), kResultOk);
        EXPECT_EQ(q.left, 10);
        EXPECT_EQ(q.top, 20);
        EXPECT_EQ(q.getWidth(), c.expectW) << c.width;
        EXPECT_EQ(q.getHeight(), c.expectH) << c.width;
    }
    ViewRect edge(0x7FFFFF00, 0, 0x7FFFFFFF, 460);
    EXPECT_EQ(view->checkSizeConstraint(&edge), kInvalidArgument);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);

    ViewRect wrong(0, 0, 900, 576), right(0, 0, 900, 575), small(0, 0, 575, 367);
    EXPECT_EQ(view->onSize(&wrong), kInvalidArgument);
    EXPECT_EQ(view->onSize(&small), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    // Sides 2^32 short of 720 x 460: a 32-bit difference would wrap to a valid size.
    constexpr std::int64_t kWrap = std::int64_t{1} << 32;
    ViewRect wrapping(0x7FFFFFFF, 0x7FFFFFFF, static_cast<int32>(std::int64_t{0x7FFFFFFF} + 720 - kWrap),
                      static_cast<int32>(std::int64_t{0x7FFFFFFF} + 460 - kWrap));
    EXPECT_EQ(view->onSize(&wrapping), kInvalidArgument);
    EXPECT_EQ(view->onSize(&right), kResultOk);
    EXPECT_EQ(win().size(), (vask::platform::ISize{900, 575}));
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 900);
}

TEST_F(EditorTest, AttachRemoveAttachAndOutsideDestruction) {
    const std::uint64_t generation = view->attachGeneration();
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_GT(view->attachGeneration(), generation);
    EXPECT_EQ(view->attached(nullptr, kX11), kInvalidArgument);
    EXPECT_EQ(view->attached(hostWindow(), "HWND"), kInvalidArgument);
    ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
    // The host destroys its window under a running drag: the gesture ends.
    sys().pointerDown(win(), 180, 250);
    EXPECT_EQ(view->dragParameter(), kMass);
    sys().destroyFromOutside(win());
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_EQ(view->dragParameter(), -1);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), end(kMass)}));
    EXPECT_EQ(view->onWheel(1), kResultFalse);
    EXPECT_EQ(view->onKeyDown(0, keys::kUp, 0), kResultFalse);
    // Attaching again without removed() works.
    ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
    EXPECT_NE(view->windowHandle(), nullptr);
}

// The last release ends a running drag on the host and gives the frame back
// with the view's count at 0. A host that holds the view in a smart pointer
// from either, or calls it, must neither destroy it a second time nor get it
// to take a frame or a window it would never give back.
TEST_F(EditorTest, HostTouchingTheViewDuringItsDestructionIsSafe) {
    auto frame = PlugFrame::create();
    auto spare = PlugFrame::create();
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    sys().pointerDown(win(), 180, 250);
    ASSERT_EQ(view->dragParameter(), kMass);
    WindowsView* raw = std::exchange(view, nullptr);  // released here, not by TearDown
    int touched = 0;
    auto touch = [&] {
        ++touched;
        IPtr<IPlugView> held(raw);  // addRef, then release at the end of the scope
        EXPECT_NE(raw->setFrame(spare.get()), kResultOk);
        EXPECT_NE(raw->attached(hostWindow(), kX11), kResultOk);
        EXPECT_EQ(raw->removed(), kResultOk);
        EXPECT_EQ(raw->onWheel(1), kResultFalse);
    };
    handler->script = [&](const ComponentHandler::Call& call) -> tresult {
        if (call.kind == Kind::EndEdit) touch();
        return kResultOk;
    };
    frame->onRelease = touch;
    raw->release();  // the only reference
    EXPECT_EQ(touched, 2);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), end(kMass)}));
    EXPECT_EQ(frame->referenceCount(), 1u);
    EXPECT_EQ(spare->referenceCount(), 1u);
    handler->script = nullptr;
}

TEST_F(EditorTest, WordmarkDecodesAndBrokenImagesAreRefused) {
    IPtr<ClockedControllerInView> other = owned(new ClockedControllerInView());
    auto* fresh = new WindowsView(*other, provider);
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    EXPECT_FALSE(fresh->renderer().load(garbage));
    EXPECT_FALSE(fresh->renderer().ready());
    // With a ready renderer the same view attaches.
    ASSERT_TRUE(fresh->renderer().load());
    EXPECT_GT(fresh->renderer().wordmark().width(), fresh->renderer().wordmark().height());
    EXPECT_EQ(fresh->attached(hostWindow(), kX11), kResultOk);
    fresh->release();  // the last reference detaches

    // Artwork of any aspect ratio fits the 121 x 32 box, centred, undistorted.
    struct Art {
        int width, height;
        float x, y, w, h;
    };
    for (const Art& a : {Art{242, 32, 572, 12 + 8, 121, 16}, Art{10, 100, 572 + 60.5f - 1.6f, 12, 3.2f, 32},
                         Art{121, 32, 572, 12, 121, 32}}) {
        Renderer renderer;
        const vask::platform::Image art = vask::platform::Image::create(a.width, a.height);
        ASSERT_TRUE(renderer.load(vask::platform::encodePng(art.view())));
        vask::platform::RecordingCanvas canvas({720, 460});
        renderer.paint(canvas, 720, 460, PaintState::initial());
        float x, y, w, h;
        const std::string line = canvas.find("drawImage");
        const std::string prefix = "drawImage " + std::to_string(a.width) + "x" + std::to_string(a.height) + " dst %f %f %f %f";
        ASSERT_EQ(std::sscanf(line.c_str(), prefix.c_str(), &x, &y, &w, &h), 4) << line;
        EXPECT_NEAR(x, a.x, 1e-3) << line;
        EXPECT_NEAR(y, a.y, 1e-3) << line;
        EXPECT_NEAR(w, a.w, 1e-3) << line;
        EXPECT_NEAR(h, a.h, 1e-3) << line;
    }
}

// ------------------------------------------------------------- pointer input

TEST_F(EditorTest, DragMovesTwoHundredPixelsPerRangeAtEverySize) {
    // 100 right then 100 down leaves the value; 100 right and 100 up is +1.
    drag(180, 250, {{280, 250}, {280, 350}, {280, 150}, {380, 50}});
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), perform(kMass, 0.5), perform(kMass, 0), perform(kMass, 1),
                                                 perform(kMass, 1), end(kMass)}));
    EXPECT_EQ(value(kMass), 1.0f);
    EXPECT_FALSE(win().hasCapture());
    for (int width : {576, 1152}) {
        ViewRect r(0, 0, width, family::heightFor(width));
        ASSERT_EQ(view->onSize(&r), kResultOk);
        const Rect lift = rect(Control::liftDial);
        const float x = lift.x + lift.width / 2, y = lift.y + lift.height / 3;
        ASSERT_EQ(hitControl(view->clientFrame().hit(x, y)), Control::liftDial);
        controller->setParamNormalized(HostParameters::ids[kLift], 0.25);
        edits();
        drag(x, y, {{x + 30, y - 10}});
        EXPECT_EQ(edits(), (std::vector<std::string>{begin(kLift), perform(kLift, HostParameters::clean(kLift, 0.45f)), end(kLift)}))
            << width;
    }
}

TEST_F(EditorTest, DoubleClicksAndDirectActions) {
    controller->setParamNormalized(HostParameters::ids[kMass], 0.6);
    controller->setParamNormalized(HostParameters::ids[kMassTone], 0.8);
    doubleClick(180, 250);  // Mass: the first press starts a drag, the second resets
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), end(kMass)}) + gesture(kMass, 0));
    EXPECT_EQ(value(kMass), 0.0f);
    const Rect tone = rect(Control::toneDial);
    doubleClick(tone.x + 20, tone.y + 15);  // Tone is not reset: two drags
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMassTone), end(kMassTone), begin(kMassTone), end(kMassTone)}));
    EXPECT_FLOAT_EQ(value(kMassTone), 0.8f);

    clickCentre(Control::powerRocker);
    clickCentre(Control::contrastRocker);
    clickCentre(Control::powerRocker);
    EXPECT_EQ(edits(), gesture(kPowerMode, 1) + gesture(kLiftContrast, 1) + gesture(kPowerMode, 0));
    clickCentre(Control::tiltVoicing);  // already Tilt: nothing
    clickCentre(Control::focusVoicing);
    EXPECT_EQ(edits(), gesture(kMassVoicing, 1));
    EXPECT_EQ(view->focusedControl(), Control::focusVoicing);
    EXPECT_TRUE(view->keyboardFocus());
    // A double click on a face does nothing more than the first click.
    const Rect tilt = rect(Control::tiltVoicing);
    doubleClick(tilt.x + 30, tilt.y + 30);
    EXPECT_EQ(edits(), gesture(kMassVoicing, 0));
}

TEST_F(EditorTest, HostRefusingOrEchoingGestures) {
    // An echoing host: the drag's values are kept.
    handler->setEcho(controller.get());
    drag(180, 250, {{200, 250}});
    EXPECT_EQ(edits(), gesture(kMass, 0.1));
    EXPECT_FLOAT_EQ(value(kMass), 0.1f);
    handler->setEcho(nullptr);
    // A host that answers performEdit with another value: the drag ends.
    handler->script = [&](const ComponentHandler::Call& c) {
        if (c.kind == Kind::PerformEdit) controller->setParamNormalized(c.id, 0.9);
        return kResultOk;
    };
    sys().pointerDown(win(), 180, 250);
    sys().pointerMove(win(), 200, 240);
    EXPECT_EQ(view->dragParameter(), -1);
    sys().pointerUp(win(), 200, 240);
    EXPECT_FLOAT_EQ(value(kMass), 0.9f);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), perform(kMass, 0.25), end(kMass)}));
    // A host that refuses to begin: no drag, nothing more sent.
    handler->script = [](const ComponentHandler::Call& c) { return c.kind == Kind::BeginEdit ? kResultFalse : kResultOk; };
    drag(180, 250, {{250, 250}});
    EXPECT_EQ(view->dragParameter(), -1);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass)}));
    handler->script = nullptr;
    handler->clear();  // the recording host counts a refused begin as open
    consumed = 0;
}

TEST_F(EditorTest, NewComponentStateEndsADrag) {
    sys().pointerDown(win(), 180, 250);
    sys().pointerMove(win(), 200, 250);
    auto state = vask::hosting::MemoryStream::create({});
    // The processor's state document of the defaults, as the host hands it over.
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    ASSERT_EQ(processor->initialize(context()), kResultOk);
    ASSERT_EQ(processor->getState(state.get()), kResultOk);
    state->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller->setComponentState(state.get()), kResultOk);
    EXPECT_EQ(view->dragParameter(), kMass);  // until the next refresh
    sys().advance(40);
    EXPECT_EQ(view->dragParameter(), -1);
    sys().pointerMove(win(), 300, 250);
    sys().pointerUp(win(), 300, 250);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), perform(kMass, 0.1), end(kMass)}));
    processor->terminate();
}

TEST_F(EditorTest, HostReleasingTheViewInsideAGesture) {
    view->addRef();
    handler->script = [&](const ComponentHandler::Call& c) {
        if (c.kind == Kind::BeginEdit) view->removed();
        return kResultOk;
    };
    sys().pointerDown(win(), 180, 250);
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_EQ(view->dragParameter(), -1);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), end(kMass)}));
    handler->script = nullptr;
    view->release();
}

TEST_F(EditorTest, HostThrowingInsideAnEdit) {
    struct HostFault {};
    handler->script = [](const ComponentHandler::Call& c) -> tresult {
        if (c.kind == Kind::PerformEdit) throw HostFault{};
        return kResultOk;
    };
    // A drag: the failure recovery ends the gesture and the capture.
    sys().pointerDown(win(), 180, 250);
    EXPECT_TRUE(win().hasCapture());
    sys().pointerMove(win(), 200, 250);
    EXPECT_EQ(view->dragParameter(), -1);
    EXPECT_FALSE(win().hasCapture());
    sys().pointerUp(win(), 200, 250);
    sys().advance(600);
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMass), perform(kMass, 0.1), end(kMass)}));
    // An arrow step: not handled, the one-shot gesture still closed.
    clickCentre(Control::liftDial);
    edits();
    EXPECT_EQ(key(keys::kUp), kResultFalse);
    EXPECT_EQ(edits(), gesture(kLift, 0.01f));
    // A typed value: the entry stays open with "Could not confirm this edit."
    clickField(Control::driveDial);
    type(u"5");
    EXPECT_EQ(key(keys::kReturn, 13), kResultTrue);
    EXPECT_TRUE(view->entry().open);
    EXPECT_TRUE(view->entry().notConfirmed);
    EXPECT_EQ(edits(), gesture(kMassDrive, HostParameters::clean(kMassDrive, 23.0f / 36)));
    vask::platform::RecordingCanvas canvas({720, 460});
    view->paint(win(), canvas, {0, 0, 720, 460});
    EXPECT_NE(canvas.find("\"Could not confirm this edit.\""), "");
    EXPECT_NE(canvas.find("\"Enter retries. Esc cancels.\""), "");
    handler->script = nullptr;
    key(keys::kEscape, 27);
}

// A host whose callbacks throw never sees the exception come back out of an
// IPlugView call, and the view stays usable: a wheel step, focus loss and
// removal each end their gesture and go on.
TEST_F(EditorTest, HostThrowingNeverEscapesTheView) {
    struct HostFault {};
    handler->script = [](const ComponentHandler::Call& c) -> tresult {
        if (c.kind == Kind::PerformEdit) throw HostFault{};
        return kResultOk;
    };
    tresult wheel = kResultOk;
    EXPECT_NO_THROW(wheel = view->onWheel(1));
    EXPECT_EQ(wheel, kResultFalse);
    EXPECT_EQ(edits(), gesture(kMass, 0.01f));
    // The same step through the window's own wheel event.
    clickCentre(Control::liftDial);
    edits();
    bool handled = true;
    EXPECT_NO_THROW(handled = sys().wheel(win(), 10, 10, 120));
    EXPECT_FALSE(handled);
    EXPECT_EQ(edits(), gesture(kLift, 0.01f));

    handler->script = [](const ComponentHandler::Call& c) -> tresult {
        if (c.kind == Kind::EndEdit) throw HostFault{};
        return kResultOk;
    };
    // Focus loss ends a drag whose endEdit throws.
    const Rect tone = rect(Control::toneDial);
    sys().pointerDown(win(), tone.x + 20, tone.y + 15);
    ASSERT_EQ(view->dragParameter(), kMassTone);
    tresult focus = kResultFalse;
    EXPECT_NO_THROW(focus = view->onFocus(false));
    EXPECT_EQ(focus, kResultOk);
    EXPECT_EQ(view->dragParameter(), -1);
    EXPECT_FALSE(win().hasCapture());
    sys().pointerUp(win(), tone.x + 20, tone.y + 15);
    // removed() under a drag whose endEdit throws still takes the window
    // and its timer away, and the view attaches again.
    const Rect drive = rect(Control::driveDial);
    sys().pointerDown(win(), drive.x + 20, drive.y + 15);
    ASSERT_EQ(view->dragParameter(), kMassDrive);
    tresult removed = kResultFalse;
    EXPECT_NO_THROW(removed = view->removed());
    EXPECT_EQ(removed, kResultOk);
    EXPECT_EQ(view->windowHandle(), nullptr);
    EXPECT_EQ(view->dragParameter(), -1);
    handler->script = nullptr;
    EXPECT_EQ(edits(), (std::vector<std::string>{begin(kMassTone), end(kMassTone), begin(kMassDrive), end(kMassDrive)}));
    ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
    EXPECT_EQ(view->onWheel(1), kResultOk);
}

// ---------------------------------------------------------- wheel and keys

TEST_F(EditorTest, WheelStepsTheFocusedDial) {
    // The Mass dial has the focus from the start.
    EXPECT_EQ(view->onWheel(0.01f), kResultOk);
    EXPECT_EQ(view->onWheel(5.0f), kResultOk);
    EXPECT_EQ(view->onWheel(-3.0f), kResultOk);
    EXPECT_EQ(edits(), gesture(kMass, 0.01f) + gesture(kMass, 0.02f) + gesture(kMass, 0.01f));
    EXPECT_EQ(view->onWheel(0), kResultFalse);
    EXPECT_EQ(view->onWheel(NAN), kResultFalse);
    clickCentre(Control::toneDial);
    edits();
    EXPECT_EQ(view->onWheel(1), kResultOk);
    EXPECT_EQ(edits(), gesture(kMassTone, 0.505f));
    clickCentre(Control::driveDial);
    edits();
    EXPECT_EQ(view->onWheel(-1), kResultOk);
    EXPECT_EQ(edits(), gesture(kMassDrive, HostParameters::clean(kMassDrive, 0.5f - 0.1f / 36)));
    clickCentre(Control::airFace);
    edits();
    EXPECT_EQ(view->onWheel(1), kResultFalse);  // faces take no steps
    EXPECT_TRUE(edits().empty());
    // Wheel events of the window itself take the same way.
    clickCentre(Control::massDial);
    edits();
    EXPECT_TRUE(sys().wheel(win(), 10, 10, 120));
    EXPECT_EQ(edits(), gesture(kMass, 0.02f));
}

TEST_F(EditorTest, KeysStepMoveFocusAndActivate) {
    EXPECT_EQ(key(keys::kUp), kResultTrue);
    EXPECT_EQ(key(keys::kUp, 0, keys::kShiftKey), kResultTrue);
    EXPECT_EQ(key(keys::kLeft), kResultTrue);
    EXPECT_EQ(edits(), gesture(kMass, 0.01f) + gesture(kMass, 0.011f) + gesture(kMass, 0.001f));
    EXPECT_EQ(key(keys::kSpace, u' '), kResultFalse);  // Space on a dial
    EXPECT_EQ(key(keys::kUp, 0, keys::kControlKey), kResultFalse);
    EXPECT_EQ(key(keys::kUp, 0, keys::kCommandKey), kResultFalse);
    EXPECT_EQ(key(keys::kF5), kResultFalse);
    EXPECT_TRUE(edits().empty());

    // Tab walks the fourteen controls in order and wraps.
    std::vector<Control> seen;
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(key(keys::kTab, 9), kResultTrue);
        seen.push_back(view->focusedControl());
    }
    EXPECT_EQ(seen.front(), Control::liftDial);
    EXPECT_EQ(seen[10], Control::bloomFace);
    EXPECT_EQ(seen[11], Control::powerRocker);
    EXPECT_EQ(seen.back(), Control::massDial);
    EXPECT_EQ(key(keys::kTab, 9, keys::kShiftKey), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::contrastRocker);
    EXPECT_EQ(view->paintState().focused, Control::contrastRocker);  // shown while the view has the keyboard

    EXPECT_EQ(key(keys::kReturn, 13), kResultTrue);  // toggles Lift Contrast
    EXPECT_EQ(key(0, u' '), kResultTrue);
    EXPECT_EQ(edits(), gesture(kLiftContrast, 1) + gesture(kLiftContrast, 0));

    clickCentre(Control::classicFace);  // defaults are in Bloom: Classic writes all three
    edits();
    EXPECT_EQ(key(keys::kLeft), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::bloomFace);
    EXPECT_EQ(key(keys::kRight), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::classicFace);
    EXPECT_TRUE(edits().empty());  // moving between faces writes nothing
    clickCentre(Control::tiltVoicing);
    EXPECT_EQ(key(keys::kRight), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::focusVoicing);
    EXPECT_EQ(key(keys::kDown), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::tiltVoicing);

    clickCentre(Control::driveDial);
    edits();
    EXPECT_EQ(key(keys::kUp, 0, keys::kShiftKey), kResultTrue);  // Drive's step either way
    EXPECT_EQ(edits(), gesture(kMassDrive, HostParameters::clean(kMassDrive, 0.5f + 0.1f / 36)));
    // Keys of the window itself (a host that lets the window have the keyboard).
    EXPECT_TRUE(sys().keyDown(win(), Key::Down));
    EXPECT_EQ(edits(), gesture(kMassDrive, 0.5f));
}

// ------------------------------------------------------------- LIFT faces

TEST_F(EditorTest, FaceSequencesWriteInOrder) {
    const float third = 1.0f / 3.0f;
    clickCentre(Control::bloomFace);  // already Bloom: nothing
    EXPECT_TRUE(edits().empty());
    clickCentre(Control::classicFace);  // Bloom with profile Classic: all three
    EXPECT_EQ(edits(), gesture(kLiftProfile, 0) + gesture(kLiftBloom, 0) + gesture(kLiftAscend, 0));
    clickCentre(Control::ascendFace);
    EXPECT_EQ(edits(), gesture(kLiftAscend, 1) + gesture(kLiftBloom, 0));
    clickCentre(Control::airFace);  // Air while Ascend is on
    EXPECT_EQ(edits(), gesture(kLiftProfile, third) + gesture(kLiftBloom, 0) + gesture(kLiftAscend, 0));
    EXPECT_FLOAT_EQ(value(kLiftProfile), third);
    clickCentre(Control::bloomFace);
    EXPECT_EQ(edits(), gesture(kLiftBloom, 1) + gesture(kLiftProfile, 0) + gesture(kLiftAscend, 0));
    clickCentre(Control::surgeFace);
    EXPECT_EQ(edits(), gesture(kLiftProfile, 1) + gesture(kLiftBloom, 0) + gesture(kLiftAscend, 0));
    // A host that echoes every edit back through setParamNormalized does not stop it.
    handler->setEcho(controller.get());
    clickCentre(Control::spiralFace);
    EXPECT_EQ(edits(), gesture(kLiftProfile, 2 * third) + gesture(kLiftBloom, 0) + gesture(kLiftAscend, 0));
    EXPECT_FLOAT_EQ(value(kLiftProfile), 2 * third);
}

TEST_F(EditorTest, HostAutomationStopsAFaceSequence) {
    controller->setParamNormalized(HostParameters::ids[kLiftAscend], 1);
    // Automation of Lift Bloom arrives right after the first write.
    handler->script = [&](const ComponentHandler::Call& c) {
        if (c.kind == Kind::EndEdit && c.id == HostParameters::ids[kLiftProfile])
            controller->setParamNormalized(HostParameters::ids[kLiftBloom], 1);
        return kResultOk;
    };
    clickCentre(Control::airFace);
    EXPECT_EQ(edits(), gesture(kLiftProfile, 1.0f / 3));
    EXPECT_EQ(value(kLiftBloom), 1.0f);
    EXPECT_EQ(value(kLiftAscend), 1.0f);
    // Automation of the written parameter itself, inside its performEdit.
    handler->script = [&](const ComponentHandler::Call& c) {
        if (c.kind == Kind::PerformEdit && c.id == HostParameters::ids[kLiftBloom])
            controller->setParamNormalized(HostParameters::ids[kLiftBloom], 1);
        return kResultOk;
    };
    clickCentre(Control::classicFace);
    EXPECT_EQ(edits(), gesture(kLiftProfile, 0) + gesture(kLiftBloom, 0));
    EXPECT_EQ(value(kLiftBloom), 1.0f);
    EXPECT_EQ(value(kLiftAscend), 1.0f);
    handler->script = nullptr;
    // The expectation holds step by step, so writeProfileGesture refuses
    // other parameters and a stale expectation.
    const WindowsView::Ticket t = view->ticket();
    ProfileExpectation e = ProfileExpectation::of(*controller);
    EXPECT_FALSE(writeProfileGesture({kMass, 1}, e, t, *view));
    ProfileExpectation stale = e;
    stale.bloomRevision += 1;
    EXPECT_FALSE(writeProfileGesture({kLiftBloom, 0}, stale, t, *view));
    EXPECT_TRUE(writeProfileGesture({kLiftBloom, 0}, e, t, *view));
    EXPECT_EQ(e.liftBloom, 0.0f);
    EXPECT_EQ(edits(), gesture(kLiftBloom, 0));
}

// ------------------------------------------------------------- typed values

TEST_F(EditorTest, TypedValuesWriteOneGesture) {
    clickField(Control::driveDial);
    ASSERT_TRUE(view->entry().open);
    EXPECT_EQ(view->entry().control, Control::driveDial);
    EXPECT_EQ(view->entry().text, u"0.0 dB");
    EXPECT_TRUE(view->entry().selectAll);
    EXPECT_EQ(view->onWheel(1), kResultFalse);  // no wheel while typing
    type(u"12");
    EXPECT_EQ(view->entry().text, u"12");
    EXPECT_EQ(key(keys::kReturn, 13), kResultTrue);
    EXPECT_FALSE(view->entry().open);
    EXPECT_EQ(edits(), gesture(kMassDrive, HostParameters::clean(kMassDrive, 30.0f / 36)));

    key(keys::kReturn, 13);  // Drive keeps the focus: Enter opens the entry again
    ASSERT_TRUE(view->entry().open);
    EXPECT_EQ(view->entry().text, u"+12.0 dB");
    type(u"12.34");
    key(keys::kEnter);
    type(u"");
    key(keys::kReturn, 13);
    type(u"40");
    key(keys::kReturn, 13);
    EXPECT_EQ(edits(), gesture(kMassDrive, HostParameters::clean(kMassDrive, 30.3f / 36)) + gesture(kMassDrive, 1));
    EXPECT_EQ(value(kMassDrive), 1.0f);

    // Typed text on the large dials: "50" is 50 %.
    clickField(Control::massDial);
    type(u"50");
    key(keys::kReturn, 13);
    EXPECT_EQ(edits(), gesture(kMass, 0.5));
}

TEST_F(EditorTest, TypedValueRefusalsAndEditing) {
    clickField(Control::massDial);
    edits();
    // Backspace on the selected text empties it; Enter on nothing is refused.
    key(keys::kBack, 8);
    EXPECT_TRUE(view->entry().text.empty());
    EXPECT_EQ(key(keys::kReturn, 13), kResultTrue);
    EXPECT_TRUE(view->entry().open);
    EXPECT_TRUE(view->entry().notANumber);
    type(u"abc");
    EXPECT_FALSE(view->entry().notANumber);  // typing clears the error
    // Tab with text that does not parse keeps the entry and the focus.
    EXPECT_EQ(key(keys::kTab, 9), kResultTrue);
    EXPECT_TRUE(view->entry().open);
    EXPECT_TRUE(view->entry().notANumber);
    EXPECT_EQ(view->focusedControl(), Control::massDial);
    // Caret keys, Delete, Home and End.
    key(keys::kHome);
    key(keys::kDelete);
    key(keys::kEnd);
    key(keys::kLeft);
    type(u"X");
    EXPECT_EQ(view->entry().text, u"bXc");
    EXPECT_EQ(view->entry().caret, 2u);
    key(0, u'a', keys::kCommandKey);
    EXPECT_TRUE(view->entry().selectAll);
    EXPECT_EQ(key(0, u'z', keys::kCommandKey), kResultFalse);
    EXPECT_EQ(key(0, u'z', keys::kAlternateKey), kResultFalse);
    // Sixty-three characters fill the entry; more only replace a selection.
    type(std::u16string(70, u'7'));
    EXPECT_EQ(view->entry().text.size(), 63u);
    key(0, u'a', keys::kCommandKey);
    type(u"9");
    EXPECT_EQ(view->entry().text, u"9");
    // Escape, even with Control held, discards without writing.
    EXPECT_EQ(key(keys::kEscape, 27, keys::kControlKey), kResultTrue);
    EXPECT_FALSE(view->entry().open);
    EXPECT_TRUE(edits().empty());

    // Tab after a kept value moves the focus on.
    clickField(Control::massDial);
    type(u"25");
    EXPECT_EQ(key(keys::kTab, 9), kResultTrue);
    EXPECT_EQ(view->focusedControl(), Control::liftDial);
    EXPECT_EQ(edits(), gesture(kMass, 0.25));
    // Clicking into the open entry's own field restarts it from the value.
    clickField(Control::massDial);
    type(u"7");
    clickField(Control::massDial);
    EXPECT_EQ(view->entry().text, u"25%");
    // A click on the same dial outside the field discards it.
    clickCentre(Control::massDial);
    EXPECT_FALSE(view->entry().open);
    edits();
    // A click elsewhere commits first; a refused commit drops the click.
    clickField(Control::massDial);
    type(u"nope");
    clickCentre(Control::powerRocker);
    EXPECT_TRUE(view->entry().open);
    EXPECT_EQ(value(kPowerMode), 0.0f);
    key(keys::kBack, 8);
    key(keys::kBack, 8);
    key(keys::kBack, 8);
    key(keys::kBack, 8);
    type(u"30");
    clickCentre(Control::powerRocker);
    EXPECT_FALSE(view->entry().open);
    EXPECT_EQ(edits(), gesture(kMass, 0.3) + gesture(kPowerMode, 1));
}

TEST_F(EditorTest, TypedValueNotRetainedAndDiscardedOnFocusLoss) {
    // The host moves the parameter during the gesture: not retained, retry.
    handler->script = [&](const ComponentHandler::Call& c) {
        if (c.kind == Kind::PerformEdit) controller->setParamNormalized(c.id, 0.9);
        return kResultOk;
    };
    clickField(Control::liftDial);
    type(u"20");
    key(keys::kReturn, 13);
    EXPECT_TRUE(view->entry().open);
    EXPECT_TRUE(view->entry().notRetained);
    EXPECT_FLOAT_EQ(value(kLift), 0.9f);
    handler->script = nullptr;
    key(keys::kReturn, 13);
    EXPECT_FALSE(view->entry().open);
    EXPECT_EQ(edits(), gesture(kLift, 0.2) + gesture(kLift, 0.2));
    EXPECT_FLOAT_EQ(value(kLift), 0.2f);

    // Losing the keyboard discards the typed text.
    clickField(Control::liftDial);
    type(u"70");
    EXPECT_EQ(view->onFocus(false), kResultOk);
    EXPECT_FALSE(view->entry().open);
    EXPECT_FALSE(view->keyboardFocus());
    // A new component state cancels an open entry at the next refresh.
    clickField(Control::liftDial);
    type(u"70");
    controller->stateRevision += 1;  // what an accepted setComponentState does
    sys().advance(40);
    EXPECT_FALSE(view->entry().open);
    EXPECT_TRUE(edits().empty());
    // A controller re-initialized under an open entry moves no value, yet the
    // box must leave the screen at the next tick.
    clickField(Control::liftDial);
    sys().advance(40);
    const int painted = sys().paintCount(win());
    controller->lifecycleGeneration += 1;  // what terminate and initialize do
    sys().advance(40);
    EXPECT_FALSE(view->entry().open);
    EXPECT_GT(sys().paintCount(win()), painted);
}

// ------------------------------------------------------------------ meters

std::string shotFolder() {
    const std::string folder = vask::testing::buildPath("bronek-editor-shots").string();
    std::filesystem::create_directories(folder);
    return folder;
}

TEST_F(EditorTest, MetersFollowTheAudioThenHoldAndGoIdle) {
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    ASSERT_EQ(processor->initialize(context()), kResultOk);
    tresult r = kResultFalse;
    auto connection = Connection::connect(static_cast<IComponent*>(processor.get()),
                                          static_cast<IEditController*>(controller.get()), Connection::Mode::Direct, &r);
    ASSERT_EQ(r, kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    vask::hosting::ProcessBuffers buffers{{2}, {2}, 256};
    vask::hosting::ProcessDataBuilder block{buffers, nullptr};
    double phase = 0;
    auto process = [&](float amplitude) {
        for (int i = 0; i < 256; ++i, phase += 2 * 3.14159265358979 * 220 / 48000)
            buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = amplitude * static_cast<float>(std::sin(phase) > 0 ? 1 : -1);
        ASSERT_EQ(processor->process(block.build(256)), kResultOk);
        block.nextBlock();
    };
    // Each repaint draws only what moved (the meters), and the window then
    // shows exactly a whole frame of the same state.
    auto tick = [&](std::uint64_t ms) {
        controller->now += ms;
        sys().advance(ms);
        vask::platform::Image whole = vask::platform::Image::create(720, 460);
        {
            Renderer fresh;
            ASSERT_TRUE(fresh.load());
            vask::platform::RasterCanvas canvas(whole);
            fresh.paint(canvas, 720, 460, view->paintState());
        }
        const vask::platform::Image& shown = win().backBuffer();
        int apart = 0;
        for (int i = 0; i < 720 * 460; ++i) apart += shown.pixels()[i] != whole.pixels()[i];
        EXPECT_EQ(apart, 0);
    };

    tick(33);
    EXPECT_FALSE(view->paintState().metersValid);
    EXPECT_EQ(view->paintState().meterStatus, radial::kUnavailable);
    process(0.5f);
    tick(33);
    EXPECT_TRUE(view->paintState().metersValid);
    EXPECT_EQ(view->paintState().meterStatus, radial::kLive);
    EXPECT_FLOAT_EQ(view->paintState().meters[0], 0.5f);
    // Pictures of the meters with MASS compressing and LIFT sweeping.
    for (const auto& [row, v] : {std::pair{kMass, 0.7}, std::pair{kLift, 0.6}}) {
        controller->setParamNormalized(HostParameters::ids[static_cast<std::size_t>(row)], v);
        block.inputChanges().addPoint(HostParameters::ids[static_cast<std::size_t>(row)], 0, v);
    }
    for (int i = 0; i < 40; ++i) process(0.9f);
    tick(33);
    vask::platform::savePng(win().backBuffer().view(), shotFolder() + "/editor-meters-live.png");
    const float loud = view->paintState().meters[0];
    EXPECT_FLOAT_EQ(loud, 0.9f);
    const std::uint64_t partial = view->partialPaints();
    const PaintState loudState = view->paintState();
    process(0.25f);
    tick(33);
    EXPECT_EQ(view->partialPaints(), partial + 1) << "the falling meters alone";
    {
        // The rings change around the dials, not the faces under them: no
        // area the repaint draws holds a dial's face.
        Renderer renderer;
        ASSERT_TRUE(renderer.load());
        const auto calls = [&](const PaintState& state) {
            vask::platform::DigestCanvas digest({720, 460});
            renderer.paint(digest, 720, 460, state);
            return digest.calls();
        };
        const auto areas = vask::platform::DigestCanvas::mergeAreas(
            vask::platform::DigestCanvas::changedAreas(calls(loudState), calls(view->paintState())), 6);
        EXPECT_FALSE(areas.empty());
        for (const scene::Widget& w : scene::model(view->paintState(), 720, 460).widgets) {
            if (w.control != Control::massDial && w.control != Control::liftDial) continue;
            const int cx = static_cast<int>(w.rect.x + w.rect.width / 2);
            const int cy = static_cast<int>(w.rect.y + (w.rect.height - w.field.height) / 2);
            for (const vask::platform::IRect& a : areas)
                EXPECT_TRUE(vask::platform::intersect(a, {cx - 20, cy - 20, 40, 40}).empty())
                    << a.x << "," << a.y << " " << a.width << "x" << a.height;
        }
    }
    const vask::platform::IRect moved = sys().lastPresentedArea(win());
    EXPECT_FALSE(moved.empty());
    EXPECT_LT(moved.width * moved.height, 720 * 460);
    const float falling = view->paintState().meters[0];  // the processor's meter falls back smoothly
    EXPECT_LT(falling, loud);
    EXPECT_GE(falling, 0.25f);
    EXPECT_EQ(scene::model(view->paintState(), 720, 460).telemetry.values[0].text, radial::level(falling).text);
    // No new blocks: Held after half a second, readings kept.
    tick(300);
    EXPECT_EQ(view->paintState().meterStatus, radial::kLive);
    tick(300);
    EXPECT_EQ(view->paintState().meterStatus, radial::kHeld);
    EXPECT_EQ(view->paintState().meters[0], falling);
    EXPECT_EQ(scene::model(view->paintState(), 720, 460).statusLine, u"Meters: Held");
    vask::platform::savePng(win().backBuffer().view(), shotFolder() + "/editor-meters-held.png");
    process(0.5f);
    tick(33);
    EXPECT_EQ(view->paintState().meterStatus, radial::kLive);
    // The processor goes away: Unavailable, every readout a dash.
    connection.reset();
    tick(33);
    EXPECT_FALSE(view->paintState().metersValid);
    EXPECT_EQ(view->paintState().meterStatus, radial::kUnavailable);
    const scene::Snapshot s = scene::model(view->paintState(), 720, 460);
    EXPECT_EQ(s.statusLine, u"Meters: Unavailable");
    EXPECT_EQ(s.telemetry.values[0].text, u"\u2014");
    processor->setProcessing(false);
    processor->setActive(false);
    processor->terminate();
}

// Silence with the transport stopped: new meter blocks keep coming (the
// status stays Live) with the same readings, and the window is never asked
// to repaint; the first sound afterwards repaints at the next tick.
TEST_F(EditorTest, MetersOfSilenceAskForNoRepaint) {
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    ASSERT_EQ(processor->initialize(context()), kResultOk);
    tresult r = kResultFalse;
    auto connection = Connection::connect(static_cast<IComponent*>(processor.get()),
                                          static_cast<IEditController*>(controller.get()), Connection::Mode::Direct, &r);
    ASSERT_EQ(r, kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    vask::hosting::ProcessBuffers buffers{{2}, {2}, 256};
    vask::hosting::ProcessDataBuilder block{buffers, nullptr};
    auto process = [&](float amplitude) {
        for (int i = 0; i < 256; ++i) buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = amplitude * (i % 2 ? 1.0f : -1.0f);
        ASSERT_EQ(processor->process(block.build(256)), kResultOk);
        block.nextBlock();
    };
    // 33 ms of audio (six blocks), then the refresh tick.
    auto tick = [&](float amplitude) {
        for (int b = 0; b < 6; ++b) process(amplitude);
        controller->now += 33;
        sys().advance(33);
    };
    for (int i = 0; i < 10; ++i) tick(0.0f);  // the readings settle on silence
    ASSERT_TRUE(view->paintState().metersValid);
    const std::uint64_t paints = view->paints();
    for (int i = 0; i < 20; ++i) tick(0.0f);
    EXPECT_EQ(view->paintState().meterStatus, radial::kLive) << "new blocks kept coming";
    EXPECT_EQ(view->paints(), paints) << "silent ticks repainted";
    tick(0.5f);
    EXPECT_GT(view->paints(), paints) << "sound again";
    EXPECT_GT(sys().paintCount(win()), 0);
    processor->setProcessing(false);
    processor->setActive(false);
    processor->terminate();
}

// ------------------------------------------------------------------ painting

TEST_F(EditorTest, PaintsTheFrameAtEverySize) {
    controller->setParamNormalized(HostParameters::ids[kMass], 0.4);
    controller->setParamNormalized(HostParameters::ids[kPowerMode], 1);
    for (int width : {720, 576, 1152}) {
        ViewRect r(0, 0, width, family::heightFor(width));
        ASSERT_EQ(view->onSize(&r), kResultOk);
        sys().advance(40);
        const vask::platform::Image& image = win().backBuffer();
        ASSERT_EQ(image.width(), width);
        vask::platform::savePng(image.view(), shotFolder() + "/editor-" + std::to_string(width) + ".png");
        const float s = static_cast<float>(width) / 720;
        auto at = [&](float x, float y) {
            return vask::platform::unpremultiply(image.pixel(static_cast<int>(x * s), static_cast<int>(y * s)));
        };
        EXPECT_EQ(at(360, 430), 0xFF131216u) << width;  // the bottom separator
        EXPECT_NE(at(180, 300), at(180, 100)) << width;  // dial over the panel
        // The value field of the Mass dial is dark, its text bright.
        const Rect f = field(Control::massDial);
        long bright = 0;
        for (int y = static_cast<int>(f.y); y < static_cast<int>(f.y + f.height); ++y)
            for (int x = static_cast<int>(f.x); x < static_cast<int>(f.x + f.width); ++x)
                if ((vask::platform::unpremultiply(image.pixel(x, y)) & 0xFF) > 0xC0) ++bright;
        EXPECT_GT(bright, 20) << width;
    }
}

TEST_F(EditorTest, RendererDrawsWhatTheSceneSays) {
    for (const auto& [width, valueSize] : {std::pair{720, 11.5f}, std::pair{1152, 15.0f}, std::pair{576, 9.8f}}) {
        PaintState state = PaintState::initial();
        state.metersValid = true;
        state.meterStatus = radial::kLive;
        state.meters = {0.5f, 0.5f, 6.0f, 1250.0f, 0.1f};
        vask::platform::RecordingCanvas canvas({width, family::heightFor(width)});
        view->renderer().paint(canvas, width, family::heightFor(width), state);
        char size[16];
        std::snprintf(size, sizeof size, "%g", valueSize);
        // Ring values in the monospace face, one point under the labels.
        const std::string line = canvas.find("\"1.25 kHz\"");
        EXPECT_NE(line.find(std::string("font=\"Consolas\" ") + size), std::string::npos) << line;
        EXPECT_NE(canvas.find("\"-6.0 dBFS\""), "");
        EXPECT_NE(canvas.find("\"Meters: Live\""), "");
        EXPECT_NE(canvas.find("\"Gain reduction\""), "");
        EXPECT_NE(canvas.find("\"Ambience\""), "");
        EXPECT_NE(canvas.find("drawImage"), "");
    }
    // Not ready, or no size: nothing at all.
    vask::platform::RecordingCanvas canvas({720, 460});
    Renderer empty;
    empty.paint(canvas, 720, 460, PaintState::initial());
    view->renderer().paint(canvas, 0, 460, PaintState::initial());
    EXPECT_TRUE(canvas.log().empty());
    EXPECT_EQ(blend(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF808080u);
    EXPECT_EQ(blend(0x00000000, 0xFF0000FF, 1.0f), 0xFF0000FFu);
}

// One recorded arc or line of the meter rings.
struct Stroke {
    float x = 0, y = 0, w = 0, h = 0, a = 0, b = 0;  // arcs: bounds, start, sweep; lines: x1 y1 x2 y2
    std::string colour;
    float width = 0;
};
std::vector<Stroke> strokes(const vask::platform::RecordingCanvas& canvas, const std::string& verb) {
    std::vector<Stroke> out;
    for (const std::string& line : canvas.log()) {
        if (line.rfind(verb + " ", 0) != 0) continue;
        Stroke s;
        char colour[16] = {};
        if (verb == "drawArc" &&
            std::sscanf(line.c_str(), "drawArc %f %f %f %f %f %f %15s width=%f", &s.x, &s.y, &s.w, &s.h, &s.a, &s.b, colour,
                        &s.width) == 8)
            out.push_back((s.colour = colour, s));
        if (verb == "drawLine" &&
            std::sscanf(line.c_str(), "drawLine %f %f %f %f %15s width=%f", &s.x, &s.y, &s.w, &s.h, colour, &s.width) == 6)
            out.push_back((s.colour = colour, s));
    }
    return out;
}

// The rings fill segment by segment from the readings: Input from its
// start, Output from the far end of its ring, gain reduction tick by tick;
// Held draws them thinner and paler and insets the Ambience bar.
TEST_F(EditorTest, MeterRingsFillAsTheReadingsSay) {
    const float segment = 56.0f / 12 - 1.6f;
    const float leftCentre = 180, rightCentre = 540;  // Mass and Lift dial centres at 720 x 460
    for (const bool held : {false, true}) {
        PaintState state = PaintState::initial();
        state.metersValid = true;
        state.meterStatus = held ? radial::kHeld : radial::kLive;
        state.meters = {std::pow(10.0f, -6.0f / 20), std::pow(10.0f, -27.0f / 20), 6.0f, 0.0f, std::pow(10.0f, -30.0f / 20)};
        vask::platform::RecordingCanvas canvas({720, 460});
        view->renderer().paint(canvas, 720, 460, state);
        // Ring colours, blended toward dim text by 0.45 while held.
        auto hex = [&](vask::platform::Argb c) {
            char text[16];
            std::snprintf(text, sizeof text, "#%08X", held ? blend(c, palette::dimText, 0.45f) : c);
            return std::string(text);
        };
        const std::string level = hex(0xFFE0D8CA), coral = hex(palette::coral);
        std::vector<Stroke> input, output;
        for (const Stroke& s : strokes(canvas, "drawArc")) {
            if (s.colour != level) continue;
            EXPECT_FLOAT_EQ(s.width, held ? 1.8f : 3.0f);
            (s.x + s.w / 2 < 360 ? input : output).push_back(s);
            EXPECT_NEAR(s.x + s.w / 2, s.x + s.w / 2 < 360 ? leftCentre : rightCentre, 0.5f);
        }
        // Input -6 dBFS: fraction 0.9 of 12 segments, ten full and the eleventh at 80 %.
        ASSERT_EQ(input.size(), 11u) << held;
        for (std::size_t i = 0; i < input.size(); ++i) {
            EXPECT_NEAR(input[i].a, 152 + static_cast<float>(i) * 56.0f / 12 + 0.8f, 1e-3) << i;
            EXPECT_NEAR(input[i].b, i < 10 ? segment : 0.8f * segment, 1e-3) << i;
        }
        // Output -27 dBFS: fraction 0.55, six and a half segments lit from +28 degrees down.
        ASSERT_EQ(output.size(), 7u) << held;
        for (std::size_t i = 0; i < output.size(); ++i) {
            const float segmentEnd = -28 + static_cast<float>(11 - i) * 56.0f / 12 + 0.8f + segment;
            EXPECT_NEAR(output[i].a + output[i].b, segmentEnd, 1e-3) << i;
            EXPECT_NEAR(output[i].b, i < 6 ? segment : 0.6f * segment, 1e-3) << i;
        }
        // Gain reduction 6 dB: half of ten ticks, each the full 7 pixels.
        int ticks = 0;
        for (const Stroke& s : strokes(canvas, "drawLine")) {
            if (s.colour != coral || s.x < leftCentre || s.y > 396) continue;  // right of the Mass dial
            ++ticks;
            EXPECT_FLOAT_EQ(s.width, held ? 1.0f : 1.7f);
            EXPECT_NEAR(std::hypot(s.w - s.x, s.h - s.y), 7.0f, 1e-3);
        }
        EXPECT_EQ(ticks, 5) << held;
        // Ambience -30 dBFS fills half of its eight cells, inset by 2 while held.
        const Rect track = view->clientFrame().device(radial::roomTrack);
        int cells = 0;
        for (const std::string& line : canvas.log()) {
            float x, y, w, h;
            if (line.find("#FFC4B1FA") == std::string::npos ||
                std::sscanf(line.c_str(), "fillRect %f %f %f %f", &x, &y, &w, &h) != 4)
                continue;
            ++cells;
            EXPECT_FLOAT_EQ(y, track.y + (held ? 2 : 0));
            EXPECT_FLOAT_EQ(h, track.height - (held ? 2 : 0));
        }
        EXPECT_EQ(cells, 4) << held;
    }
}

TEST_F(EditorTest, EntryBoxAndMessageArePainted) {
    clickField(Control::massDial);
    type(u"oops");
    key(keys::kReturn, 13);
    vask::platform::RecordingCanvas canvas({720, 460});
    view->paint(win(), canvas, {0, 0, 720, 460});
    EXPECT_NE(canvas.find("\"Enter a number.\""), "");
    EXPECT_NE(canvas.find("\"Enter applies. Esc cancels.\""), "");
    EXPECT_NE(canvas.find("#FFFF826F"), "");  // the error border
    EXPECT_NE(canvas.find("drawText \"o\""), "");
    sys().advance(40);
    vask::platform::savePng(win().backBuffer().view(), shotFolder() + "/editor-entry-error.png");
}

}  // namespace
