// Value entry from the mouse in TAVRO's real editor, as a user meets it: a
// whole instance with its editor in its plug-in view, in an X11 child
// window of a private Xvfb with a window manager (openbox, which focuses
// the host's window on every press in it), attached as a host attaches it
// (hosting's PlugFrame and its run loop). Real pointer and key events
// through the server (xdotool): a double-click on a knob, a knob's context
// menu "Enter value…", and a double-click and a right-click on the Output
// page's position box with a reference loaded. Each time the edit box
// shows with the keyboard focus, takes the typed text, and Enter lands the
// value (the parameter edit the host receives, or the position the
// processor plays from). Skipped when Xvfb, openbox or xdotool is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/edit_box.h"
#include "platform/x11_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/editor/tests/reference_wav.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/pixel_oracle.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#undef None

namespace {

namespace vp = vask::platform;
namespace ui = tavro::ui;
using tavro_editor_test::PlayingTavro;
using vask::testing::OracleDisplay;

class TavroValueEntryByMouse : public ::testing::Test {
public:
    void SetUp() override {
        std::string why;
        if (!display.start(1120, 680, why)) GTEST_SKIP() << "no private display with a window manager: " << why;
        if (!OracleDisplay::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
        tavro = std::make_unique<PlayingTavro>(vp::x11Provider(), *frame);
        tavro->signal = [](std::int32_t, float* in, std::int32_t frames, long first) {
            for (std::int32_t i = 0; i < frames; ++i)
                in[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(first + i) / 48000.0));
        };
        ASSERT_TRUE(tavro->attach(display.hostWindow()));
        ASSERT_NE(tavro->editor(), nullptr);
        ASSERT_TRUE(tavro->start());
        ASSERT_TRUE(tavro->play(2));
        window = vp::X11WindowSystem::windowId(*editor().window());
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        run(300);
    }
    void TearDown() override {
        tavro.reset();
        if (x) XCloseDisplay(x);
    }

    ui::EditorWindow& editor() { return *tavro->editor(); }
    // The host's loop with audio going on, for `ms`.
    void run(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(tavro->play(2));
            frame->runLoop().runFor(20);
        }
    }
    // The deadline is generous (a loaded machine may take long); a passing wait ends at once.
    bool runUntil(const std::function<bool()>& done, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!tavro->play(2)) return false;
            frame->runLoop().runFor(20);
        }
        return true;
    }
    // The window-space centre of the first control labelled `label`.
    vp::PointF controlCentre(std::u16string_view label) {
        const auto c = tavro->control(label);
        EXPECT_TRUE(c.has_value()) << "no control labelled as asked";
        if (!c) return {0, 0};
        const ui::RectF r = ui::controlDisplayRect(*c, editor().overlay() != ui::OverlayMode::None);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    // A pointer action at a window-space design point, offset by (dx, dy) client pixels.
    void pointer(vp::PointF design, std::vector<std::string> then, int dx = 0, int dy = 0) {
        const vp::PointF c = editor().viewTransform().toClient(design);
        std::vector<std::string> args{"mousemove", "--window", std::to_string(window),
                                      std::to_string(static_cast<int>(std::lround(c.x)) + dx),
                                      std::to_string(static_cast<int>(std::lround(c.y)) + dy)};
        args.insert(args.end(), then.begin(), then.end());
        ASSERT_TRUE(OracleDisplay::xdotool(args));
        run(150);
    }
    void click(std::u16string_view label) { pointer(controlCentre(label), {"click", "1"}); }
    void doubleClick(std::u16string_view label) { pointer(controlCentre(label), {"click", "--repeat", "2", "--delay", "80", "1"}); }
    // A right-click on the control, then a click on the first item of the
    // menu it opens at the pointer (its first row lies 5 to 29 pixels below).
    void menuFirstItem(std::u16string_view label) {
        const vp::PointF at = controlCentre(label);
        pointer(at, {"click", "3"});
        // A loaded machine may take a while to open it.
        ASSERT_TRUE(runUntil([&] { return static_cast<vp::X11WindowSystem*>(tavro->view->windowSystem())->waitingForAnswer(); }))
            << "no menu opened";
        pointer(at, {"click", "1"}, 40, 17);
    }
    // The edit box shows on the server, with the keyboard focus.
    bool boxHasTheFocus() {
        vp::EditBox* box = editor().valueEntryBox();
        if (!box) return false;
        const ::Window id = vp::X11WindowSystem::windowId(box->window());
        XWindowAttributes a{};
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return XGetWindowAttributes(x, id, &a) && a.map_state == IsViewable && focus == id;
    }
    void typeAndEnter(const std::string& text) {
        ASSERT_TRUE(OracleDisplay::xdotool({"type", "--delay", "40", "--", text}));
        ASSERT_TRUE(OracleDisplay::xdotool({"key", "Return"}));
        run(200);
    }
    std::optional<double> performedPlain(Steinberg::Vst::ParamID id) {
        const auto v = tavro->connected.handler->lastPerformed(id);
        if (!v) return std::nullopt;
        return tavro::params::toPlain(id, *v);
    }

    OracleDisplay display;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    std::unique_ptr<PlayingTavro> tavro;
    unsigned long window = 0;
    Display* x = nullptr;
};

struct KnobEntry {
    const char* name;
    std::u16string_view knob;
    Steinberg::Vst::ParamID parameter;
    bool byMenu;  // the context menu's "Enter value…", else a double-click
    const char* typed;
    double landed;  // the plain value the host receives
};

TEST_F(TavroValueEntryByMouse, AKnobsEntryFromTheMouseTakesTypedTextAndEnterLandsIt) {
    // Each page shows before the next click (a loaded machine may take a while).
    click(u"Output");
    ASSERT_TRUE(runUntil([&] { return tavro->control(u"Finish").has_value(); }));
    click(u"Finish");
    ASSERT_TRUE(runUntil([&] { return tavro->control(u"Release").has_value(); }));
    const KnobEntry entries[] = {
        {"double-click", u"Release", 931, false, "250", 250.0},
        {"menu", u"Ceiling", 930, true, "-2.5", -2.5},
        {"double-click again", u"Ceiling", 930, false, "-4", -4.0},
        {"menu again", u"Release", 931, true, "80", 80.0},
    };
    for (const KnobEntry& e : entries) {
        SCOPED_TRACE(e.name);
        if (e.byMenu)
            menuFirstItem(e.knob);
        else
            doubleClick(e.knob);
        EXPECT_TRUE(runUntil([&] { return boxHasTheFocus(); })) << "no edit box with the keyboard focus";
        typeAndEnter(e.typed);
        EXPECT_TRUE(runUntil([&] { return !editor().valueEntryOpen(); }));
        const auto plain = performedPlain(e.parameter);
        ASSERT_TRUE(plain.has_value()) << "no edit reached the host";
        EXPECT_NEAR(*plain, e.landed, 1e-3);
    }
}

TEST_F(TavroValueEntryByMouse, ThePositionBoxTakesATypedPositionFromTheMouse) {
    const std::filesystem::path wav = vask::testing::buildPath("tavro/value-entry-x11-test") / "reference.wav";
    std::filesystem::create_directories(wav.parent_path());
    tavro_editor_test::writeReferenceWav(wav, 4.0, [](std::uint32_t i) { return 0.5 * std::sin(2 * std::numbers::pi * 330.0 * i / 48000); });
    click(u"Output");
    ASSERT_TRUE(runUntil([&] { return tavro->control(u"Compare").has_value(); }));
    click(u"Compare");
    editor().requestMonitorSource({1, 1, 1, 1});
    ASSERT_TRUE(editor().host().loadReference(wav.u16string()));
    ASSERT_TRUE(runUntil([&] {
        const auto& p = editor().telemetry().playback;
        return p.flags[3] && !p.flags[0] && p.duration > 3.9;
    }));
    // The monitoring request shown (B is the WAV) and the position box listed.
    ASSERT_TRUE(runUntil([&] {
        return editor().telemetry().playback.monitor[2] && tavro->control(u"Position (seconds)").has_value();
    }));
    struct PositionEntry {
        const char* name;
        bool rightClick;  // a right-click opens the entry at once, else a double-click
        const char* typed;
        double seconds;
    };
    const PositionEntry entries[] = {{"double-click", false, "1.5", 1.5}, {"right-click", true, "2.25", 2.25}};
    for (const PositionEntry& e : entries) {
        SCOPED_TRACE(e.name);
        if (e.rightClick)
            pointer(controlCentre(u"Position (seconds)"), {"click", "3"});
        else
            doubleClick(u"Position (seconds)");
        EXPECT_TRUE(runUntil([&] { return boxHasTheFocus(); })) << "no edit box with the keyboard focus";
        EXPECT_TRUE(editor().valueEntryIsPosition());
        typeAndEnter(e.typed);
        EXPECT_TRUE(runUntil([&] { return !editor().valueEntryOpen(); }));
        EXPECT_TRUE(runUntil([&] { return std::fabs(editor().telemetry().playback.seconds - e.seconds) < 0.01; }))
            << "the reference is at " << editor().telemetry().playback.seconds << " s";
    }
}

}  // namespace
