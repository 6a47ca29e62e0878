// The pixel oracle over the TAVRO editor (testsupport/pixel_oracle.h): one
// whole instance with its real editor in its plug-in view, in an X11 child
// window of a private Xvfb with a window manager, attached as a host
// attaches it (hosting's PlugFrame and its run loop). The test drives a
// table of user actions (xdotool presses, wheel steps, keys and menus on the
// editor's window, a host resize) and plays deterministic audio through the
// processor on the test's own thread; after each action and each new block
// of display data the window as the X server holds it must equal a whole
// frame of the same state drawn afresh. The table runs as it is and again
// with the host, its server and window manager pinned to one core that a
// busy loop shares. Differing pictures land in <build>/pixel-oracle/.
// Skipped when Xvfb or openbox is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster_canvas.h"
#include "platform/x11_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/pixel_oracle.h"

namespace {

namespace vp = vask::platform;
namespace ui = tavro::ui;
using tavro_editor_test::PlayingTavro;
using vask::testing::OracleDisplay;

class TavroPixelOracle : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override {
        std::string why;
        if (!display.start(1120, 680, why)) GTEST_SKIP() << "no private display with a window manager: " << why;
        // The host resizes its window first, then the view.
        frame->policy = [this](const Steinberg::ViewRect& r) -> std::optional<Steinberg::ViewRect> {
            if (!display.resizeHost(r.getWidth(), r.getHeight())) return std::nullopt;
            return r;
        };
        tavro = std::make_unique<PlayingTavro>(vp::x11Provider(), *frame);
        tavro->signal = [](std::int32_t ch, float* in, std::int32_t frames, long first) {
            // Two tones and a slow swell, the right channel a little lower.
            for (std::int32_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(first + i) / 48000.0;
                const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * t / 1.3);
                const double tone = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.15 * std::sin(2 * std::numbers::pi * 3300 * t);
                in[i] = static_cast<float>((ch == 0 ? 1.0 : 0.7) * swell * tone);
            }
        };
        ASSERT_TRUE(tavro->attach(display.hostWindow()));
        ASSERT_NE(tavro->editor(), nullptr);
        ASSERT_TRUE(tavro->start());
        ASSERT_TRUE(tavro->play(2));
        if (GetParam()) {
            ASSERT_TRUE(busy.start({display.serverPid(), display.windowManagerPid()}, why)) << why;
        }
        subject = vask::testing::editorSubject(
            std::string("tavro") + (GetParam() ? "-busy-core" : ""), vp::X11WindowSystem::windowId(*editor().window()),
            [this] { return editor().window(); },
            [this](int ms) { frame->runLoop().runFor(static_cast<std::uint64_t>(ms)); },
            [this](vp::Canvas& canvas, vp::Window& window) { editor().paint(window, canvas, {0, 0, window.size().width, window.size().height}); });
    }
    void TearDown() override {
        busy.stop();
        tavro.reset();
    }

    ui::EditorWindow& editor() { return *tavro->editor(); }

    // The client pixel of a window-space design point.
    std::pair<std::string, std::string> client(vp::PointF design) {
        const vp::PointF c = editor().viewTransform().toClient(design);
        return {std::to_string(static_cast<int>(std::lround(c.x))), std::to_string(static_cast<int>(std::lround(c.y)))};
    }
    // The window-space centre of the first control labelled `label`.
    vp::PointF controlCentre(std::u16string_view label) {
        const auto c = tavro->control(label);
        EXPECT_TRUE(c.has_value()) << "no control labelled as asked";
        if (!c) return {0, 0};
        const ui::RectF r = ui::controlDisplayRect(*c, editor().overlay() != ui::OverlayMode::None);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    static vp::PointF pagePoint(float x, float y) {
        namespace L = ui::layout;
        return {1 + (x - 1) * L::pageScaleX, 62 + (y - 96) * L::pageScaleY};
    }
    void xdo(std::vector<std::string> args, int runMs = 80) {
        ASSERT_TRUE(OracleDisplay::xdotool(args));
        subject.run(runMs);
    }
    void pointer(vp::PointF design, std::vector<std::string> then) {
        const auto [x, y] = client(design);
        std::vector<std::string> args{"mousemove", "--window", std::to_string(subject.window), x, y};
        args.insert(args.end(), then.begin(), then.end());
        xdo(args);
    }
    void click(vp::PointF design) { pointer(design, {"click", "1"}); }
    void doubleClick(vp::PointF design) { pointer(design, {"click", "--repeat", "2", "--delay", "80", "1"}); }
    // Keys to whatever has the keyboard (a menu grabs it).
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), "key");
        xdo(names, 150);
    }
    // A menu control pressed, then its item reached with the arrow keys
    // once the menu shows (it takes the keyboard then); done when it went.
    void menu(std::u16string_view label, int ups) {
        click(controlCentre(label));
        ASSERT_TRUE(runUntil([&] { return display.popupShown(); })) << "the menu did not show";
        subject.run(50);
        std::vector<std::string> k(static_cast<std::size_t>(ups), "Up");
        k.push_back("Return");
        keys(k);
        ASSERT_TRUE(runUntil([&] { return !display.popupShown(); })) << "the menu did not close";
    }
    // Runs the host's loop until `done` or 30 s passed (generous for a
    // machine whose cores are all busy; a passing wait ends at once).
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            subject.run(10);
        }
        return true;
    }
    void hostResize(int width) {
        Steinberg::ViewRect r{0, 0, width, width * 680 / 1120};
        ASSERT_TRUE(display.resizeHost(r.getWidth(), r.getHeight()));
        ASSERT_EQ(tavro->view->onSize(&r), Steinberg::kResultOk);
        subject.run(80);
        EXPECT_EQ(editor().window()->size().width, width);
    }
    void feed(int blocks = 6) { ASSERT_TRUE(tavro->play(blocks)); }

    OracleDisplay display;
    vask::testing::BusyCore busy;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    std::unique_ptr<PlayingTavro> tavro;
    vask::testing::OracleSubject subject;
};

using TavroStep = vask::testing::OracleStep<TavroPixelOracle>;

TEST_P(TavroPixelOracle, EveryActionAndDataBlockShowsTheWholeFrame) {
    using T = TavroPixelOracle;
    const std::vector<TavroStep> steps = {
        {"open", [](T&) {}, 2},
        {"zoom", [](T& t) { t.pointer(T::pagePoint(600, 300), {"click", "4"}); }, 1},
        {"zoom-reset", [](T& t) { t.doubleClick(T::pagePoint(600, 478 + 9)); }, 1},
        {"range-6-db", [](T& t) { t.menu(u"Analyzer ▾", 4); }, 1},
        {"piano-ruler", [](T& t) { t.menu(u"Full range ▾", 2); }, 1},
        {"piano-ruler-off", [](T& t) { t.menu(u"Full range ▾", 2); }, 1},
        {"add-band", [](T& t) { t.doubleClick(T::pagePoint(400, 250)); }, 2},
        {"value-entry-open",
         [](T& t) {
             t.doubleClick(t.controlCentre(u"Gain"));
             // Typed keys go where the server has the keyboard: the box, once it has it.
             EXPECT_TRUE(t.runUntil([&] {
                 return t.editor().valueEntryOpen() && t.editor().valueEntryBox()->window().hasFocus();
             }));
         },
         0},
        {"value-entry-typed", [](T& t) { t.keys({"minus", "6"}); }, 0},
        // A press elsewhere applies the entry.
        {"output-page-applies-entry",
         [](T& t) {
             t.click(t.controlCentre(u"Output"));
             EXPECT_FALSE(t.editor().valueEntryOpen());
             // Band 1's gain (slot 4: parameter 260) took the typed -6 dB.
             EXPECT_NEAR(tavro::params::toPlain(260, t.editor().normalizedValue(260)), -6.0, 1e-6);
         },
         0},
        {"rack-open", [](T& t) { t.click(t.controlCentre(u"Rack")); }, 0},
        {"eq-from-rack", [](T& t) { t.click(t.controlCentre(u"EQ")); }, 1},
        {"rack-shut", [](T& t) { t.keys({"Escape"}); }, 2},
        {"resize-larger", [](T& t) { t.hostResize(1400); }, 2},
        {"resize-back", [](T& t) { t.hostResize(1120); }, 2},
    };
    vask::testing::lookAfterEachStep(*this, display, subject, steps, [this] { feed(); });
}

// While audio plays: the EQ page with three bands, the last one's inspector
// open over the graph, its Hold Solo held (the other bands' curves dim) and
// let go, the rack strip open over the page, then the Output page with the
// rack strip over it. The repaints there are several areas around an
// opaque panel, drawn in one pass.
TEST_P(TavroPixelOracle, PanelsOverThePagesShowTheWholeFrameWhileAudioPlays) {
    using T = TavroPixelOracle;
    const std::vector<TavroStep> steps = {
        {"playing", [](T&) {}, 1},
        {"band-low-right", [](T& t) { t.doubleClick(T::pagePoint(700, 380)); }, 0},
        {"band-low-left", [](T& t) { t.doubleClick(T::pagePoint(200, 380)); }, 0},
        {"band-middle", [](T& t) { t.doubleClick(T::pagePoint(400, 250)); }, 0},
        // The new band is selected: its inspector shows over the graph.
        {"inspector", [](T& t) { EXPECT_TRUE(t.editor().eqPageState().inspectorShown); }, 2},
        {"hold-solo-held",
         [](T& t) {
             t.pointer(t.controlCentre(u"Hold Solo"), {"mousedown", "1"});
             EXPECT_TRUE(t.runUntil([&] { return t.editor().auditionedBand() >= 0; }));
         },
         2},
        {"hold-solo-released",
         [](T& t) {
             t.xdo({"mouseup", "1"});
             EXPECT_TRUE(t.runUntil([&] { return t.editor().auditionedBand() < 0; }));
         },
         2},
        {"rack-over-eq", [](T& t) { t.click(t.controlCentre(u"Rack")); }, 2},
        {"rack-over-eq-shut", [](T& t) { t.keys({"Escape"}); }, 1},
        {"output-page", [](T& t) { t.click(t.controlCentre(u"Output")); }, 2},
        {"rack-over-output", [](T& t) { t.click(t.controlCentre(u"Rack")); }, 2},
        {"rack-over-output-shut", [](T& t) { t.keys({"Escape"}); }, 1},
    };
    vask::testing::lookAfterEachStep(*this, display, subject, steps, [this] { feed(); });
}

INSTANTIATE_TEST_SUITE_P(Host, TavroPixelOracle, ::testing::Values(false, true), vask::testing::hostRunName);

}  // namespace
