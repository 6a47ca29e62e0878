// The pixel oracle over the BRONEK editor (testsupport/pixel_oracle.h): the
// processor and controller connected through our host, the real editor in
// an X11 child window of a private Xvfb with a window manager, attached as
// a host attaches it (hosting's PlugFrame and its run loop). The test drives
// a table of user actions (xdotool drags, presses, keys and typed values on
// the editor's window, a host resize) and processes deterministic audio on
// the test's own thread; after each action and each new block of meter data
// the window as the X server holds it must equal a whole frame of the same
// state drawn afresh. The table runs as it is and again with the host, its
// server and window manager pinned to one core that a busy loop shares.
// Differing pictures land in <build>/pixel-oracle/. Skipped when Xvfb or
// openbox is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bronek/editor/editor_view.h"
#include "bronek/editor/layout.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "platform/raster_canvas.h"
#include "platform/x11_window_system.h"
#include "testsupport/pixel_oracle.h"

namespace {

namespace vp = vask::platform;
namespace be = vask::bronek060::editor;
using vask::testing::OracleDisplay;
using namespace Steinberg;
using namespace Steinberg::Vst;

class BronekPixelOracle : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override {
        std::string why;
        if (!display.start(be::kDesignWidth, be::kDesignHeight, why))
            GTEST_SKIP() << "no private display with a window manager: " << why;
        FUnknown* context = static_cast<IHostApplication*>(host.get());
        ASSERT_EQ(processor->initialize(context), kResultOk);
        ASSERT_EQ(controller->initialize(context), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
        tresult r = kResultFalse;
        connection = vask::hosting::Connection::connect(static_cast<IComponent*>(processor.get()),
                                                        static_cast<IEditController*>(controller.get()),
                                                        vask::hosting::Connection::Mode::Direct, &r);
        ASSERT_EQ(r, kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
        // The host resizes its window first, then the view.
        frame->policy = [this](const ViewRect& rect) -> std::optional<ViewRect> {
            if (!display.resizeHost(rect.getWidth(), rect.getHeight())) return std::nullopt;
            return rect;
        };
        view = controller->createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(display.hostWindow())), "X11EmbedWindowID"),
                  kResultOk);
        if (GetParam()) {
            ASSERT_TRUE(busy.start({display.serverPid(), display.windowManagerPid()}, why)) << why;
        }
        subject = vask::testing::editorSubject(
            std::string("bronek") + (GetParam() ? "-busy-core" : ""), vp::X11WindowSystem::windowId(*editor().window()),
            [this] { return editor().window(); },
            [this](int ms) { frame->runLoop().runFor(static_cast<std::uint64_t>(ms)); },
            [this](vp::Canvas& canvas, vp::Window& window) { editor().paint(window, canvas, {0, 0, window.size().width, window.size().height}); });
    }
    void TearDown() override {
        busy.stop();
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        connection.reset();
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
        controller->terminate();
    }

    be::WindowsView& editor() { return *static_cast<be::WindowsView*>(view); }

    // Client pixels of a design point at the window's size now.
    std::vector<std::string> at(float x, float y) {
        const vp::ISize size = editor().window()->size();
        return {"mousemove", "--window", std::to_string(subject.window),
                std::to_string(static_cast<int>(std::lround(x * size.width / be::kDesignWidth))),
                std::to_string(static_cast<int>(std::lround(y * size.height / be::kDesignHeight)))};
    }
    void xdo(std::vector<std::string> args) {
        ASSERT_TRUE(OracleDisplay::xdotool(args));
        subject.run(80);
    }
    void click(float x, float y) {
        std::vector<std::string> args = at(x, y);
        args.insert(args.end(), {"click", "1"});
        xdo(args);
    }
    void drag(float x, float y, float dx, float dy) {
        std::vector<std::string> args = at(x, y);
        args.push_back("mousedown");
        args.push_back("1");
        for (int k = 1; k <= 8; ++k) {
            const std::vector<std::string> step = at(x + dx * static_cast<float>(k) / 8, y + dy * static_cast<float>(k) / 8);
            args.insert(args.end(), step.begin(), step.end());
            args.insert(args.end(), {"sleep", "0.02"});
        }
        args.insert(args.end(), {"mouseup", "1"});
        xdo(args);
    }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--window", std::to_string(subject.window)});
        xdo(names);
    }
    void hostResize(int width) {
        ViewRect r{0, 0, width, be::family::heightFor(width)};
        ASSERT_TRUE(display.resizeHost(r.getWidth(), r.getHeight()));
        ASSERT_EQ(view->onSize(&r), kResultOk);
        subject.run(80);
        EXPECT_EQ(editor().window()->size().width, width);
    }
    // `blocks` blocks of a swelling tone through the processor.
    void feed(int blocks = 8) {
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < 256; ++i, ++sample) {
                const double t = static_cast<double>(sample) / 48000.0;
                const double swell = 0.5 + 0.45 * std::sin(2 * 3.141592653589793 * t / 0.9);
                buffers.input(0, 0)[i] = static_cast<float>(swell * std::sin(2 * 3.141592653589793 * 180 * t));
                buffers.input(0, 1)[i] = static_cast<float>(0.8 * swell * std::sin(2 * 3.141592653589793 * 240 * t));
            }
            ASSERT_EQ(processor->process(block.build(256)), kResultOk);
            block.nextBlock();
        }
    }

    OracleDisplay display;
    vask::testing::BusyCore busy;
    IPtr<vask::hosting::HostApplication> host = vask::hosting::HostApplication::create();
    IPtr<lab::Processor> processor = owned(new lab::Processor());
    IPtr<lab::Controller> controller = owned(new lab::Controller());
    IPtr<vask::hosting::ComponentHandler> handler = vask::hosting::ComponentHandler::create();
    std::unique_ptr<vask::hosting::Connection> connection;
    vask::hosting::ProcessBuffers buffers{{2}, {2}, 256};
    vask::hosting::ProcessDataBuilder block{buffers, nullptr};
    std::int64_t sample = 0;
    IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    IPlugView* view = nullptr;
    vask::testing::OracleSubject subject;
};

using BronekStep = vask::testing::OracleStep<BronekPixelOracle>;

TEST_P(BronekPixelOracle, EveryActionAndDataBlockShowsTheWholeFrame) {
    using T = BronekPixelOracle;
    const std::vector<BronekStep> steps = {
        {"open", [](T&) {}, 2},
        {"air-face", [](T& t) { t.click(450, 428); }, 1},
        {"tone-drag", [](T& t) { t.drag(45, 420, 0, -30); }, 1},
        // The Mass dial dragged up; then its value field opened, a value typed and entered.
        {"mass-drag", [](T& t) { t.drag(180, 250, 0, -40); }, 1},
        {"mass-entry-open", [](T& t) { t.click(180, 338); }, 1},
        {"mass-entry-typed", [](T& t) { t.keys({"BackSpace", "BackSpace", "BackSpace", "BackSpace", "4", "2"}); }, 0},
        {"mass-entry-applied", [](T& t) { t.keys({"Return"}); }, 1},
        {"tab-focus", [](T& t) { t.keys({"Tab", "Tab"}); }, 1},
        {"contrast-rocker", [](T& t) { t.click(470, 28); }, 1},
        {"resize-larger", [](T& t) { t.hostResize(1000); }, 1},
        {"resize-back", [](T& t) { t.hostResize(be::kDesignWidth); }, 1},
    };
    vask::testing::lookAfterEachStep(*this, display, subject, steps, [this] { feed(); });
}

INSTANTIATE_TEST_SUITE_P(Host, BronekPixelOracle, ::testing::Values(false, true), vask::testing::hostRunName);

}  // namespace
