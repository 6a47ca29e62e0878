// ORBLEN's editor in a real X window: the built bundle's view attached to a
// host window of a private Xvfb with a window manager (openbox, which
// focuses the host's window on every click, as desktops do), clicked and
// typed at with xdotool (keys as the X server delivers them), and keys a
// host offers through IPlugView::onKeyDown. What lands is read from the
// plug-in's controller; what the window shows, from the X server. Skipped
// without Xvfb, openbox or xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plug_frame.h"
#include "hosting/plugin_instance.h"
#include "orblen/plugin/bundle/bundle_session.h"
#include "platform/vst3_keys.h"
#include "pluginterfaces/gui/iplugview.h"
#include "testsupport/pixel_oracle.h"

// Last: Xlib's macros (None, Window, ...) clash with other names.
#include <X11/Xlib.h>

namespace {

using namespace Steinberg;
namespace keys = vask::platform::vst3keys;

// Parameter IDs (tools/plugin-check/expectations/Vaskaudio ORBLEN.txt).
constexpr Vst::ParamID kReverbSize = 1882966325u;
constexpr Vst::ParamID kCurveStep1 = 1255116670u;
constexpr Vst::ParamID kCurveStep16 = 253911160u;

// Places in the editor at its default size (1160 x 760).
struct Place {
    int x, y;
};
constexpr Place kEffectView{52, 349}, kCurveView{118, 349}, kScopeView{183, 349};
constexpr Place kReverbSizeBox{604, 309};  // the Size knob's value box
constexpr Place kCurvePoint16{1060, 520};  // on the grid, nearest point 16
constexpr Place kPresetBox{948, 32}, kCycleBox{350, 95};
// Menu items below their box: the second row of the preset menu ("Room
// Bloom"), the third of the cycle menu.
constexpr Place kRoomBloom{948, 93}, kCycleThird{350, 190};

// Pixels of two pictures of one size whose colours differ by more than
// `tolerance` in a channel (-1: the sizes differ). A repaint of part of the
// window draws the edges of rounded outlines a few levels apart from a
// whole paint; a picture left on the screen differs by far more.
long clearlyDifferingPixels(const vask::platform::Image& a, const vask::platform::Image& b, int tolerance) {
    if (a.width() != b.width() || a.height() != b.height()) return -1;
    long count = 0;
    const std::size_t n = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.height());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = a.pixels()[i], q = b.pixels()[i];
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
            if (d > tolerance || d < -tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

class OrblenEditorInHostWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!display_.start(1160, 760, why)) GTEST_SKIP() << "no X server with a window manager: " << why;
        if (!vask::testing::OracleDisplay::xdotool({"version"})) GTEST_SKIP() << "xdotool is not available";
        std::string error;
        module_ = vask::hosting::Module::load(vask::orblen::builtBundlePath(), &error);
        ASSERT_TRUE(module_) << error;
        host_ = vask::hosting::HostApplication::create();
        plugin_ = vask::hosting::PluginInstance::create(*module_, *host_, {}, &error);
        ASSERT_TRUE(plugin_) << error;
        view_ = owned(plugin_->controller()->createView(Vst::ViewType::kEditor));
        ASSERT_TRUE(view_);
        frame_ = vask::hosting::PlugFrame::create();
        ASSERT_EQ(view_->setFrame(frame_.get()), kResultOk);
        ASSERT_EQ(view_->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(display_.hostWindow())),
                                  kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        run(1500);
        origin_ = display_.screenPosition(display_.hostWindow());
    }
    void TearDown() override {
        if (view_) {
            view_->removed();
            view_->setFrame(nullptr);
            view_ = nullptr;
            run(100);
        }
        plugin_.reset();
    }

    void run(int ms) { frame_->runLoop().runFor(static_cast<std::uint64_t>(ms)); }
    // A click as a user makes it, then the host's loop for `ms`.
    void click(Place p, int ms = 600) {
        ASSERT_TRUE(vask::testing::OracleDisplay::xdotool({"mousemove", std::to_string(origin_.x + p.x),
                                                            std::to_string(origin_.y + p.y), "click", "1"}));
        run(ms);
    }
    // Keys pressed on the keyboard (xdotool key names), one after another.
    void press(const std::vector<std::string>& names, int ms = 400) {
        for (const std::string& name : names) {
            ASSERT_TRUE(vask::testing::OracleDisplay::xdotool({"key", name}));
            run(120);
        }
        run(ms);
    }
    void type(const std::string& text) {
        ASSERT_TRUE(vask::testing::OracleDisplay::xdotool({"type", "--delay", "60", text}));
        run(300);
    }
    double value(Vst::ParamID id) { return plugin_->controller()->getParamNormalized(id); }
    // The value once it has come within `tolerance` of `expected` (keys
    // reach the plug-in as fast as a loaded machine lets them; 30 s at
    // most) and the host's loop has run on for 300 ms more (a key applied
    // twice would move it on meanwhile).
    double settledValue(Vst::ParamID id, double expected, double tolerance) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::fabs(value(id) - expected) > tolerance && std::chrono::steady_clock::now() < end) run(20);
        run(300);
        return value(id);
    }
    // The host window as the X server holds it (the editor's pixels in it).
    vask::platform::Image shown() { return display_.read(display_.hostWindow()); }
    // Every pixel of the editor exposed at once: a window over the whole
    // host window shown and taken away again, as a menu is, then the host's
    // loop until the editor has painted.
    void exposeWhole() {
        Display* x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xFF00FF;
        const ::Window cover = XCreateWindow(x, DefaultRootWindow(x), origin_.x, origin_.y, 1160, 760, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(x, cover);
        XSync(x, False);
        run(300);
        XDestroyWindow(x, cover);
        XCloseDisplay(x);
        run(1500);
    }
    tresult hostKeyDown(char16 character, int16 code, int16 modifiers = 0) {
        const tresult down = view_->onKeyDown(character, code, modifiers);
        view_->onKeyUp(character, code, modifiers);
        run(100);
        return down;
    }

    vask::testing::OracleDisplay display_;
    std::unique_ptr<vask::hosting::Module> module_;
    IPtr<vask::hosting::HostApplication> host_;
    std::unique_ptr<vask::hosting::PluginInstance> plugin_;
    IPtr<IPlugView> view_;
    IPtr<vask::hosting::PlugFrame> frame_;
    vask::platform::IPoint origin_{};
};

// A value box opened after a click on a view button (which had the keyboard)
// takes what is typed into it, after every view button.
TEST_F(OrblenEditorInHostWindow, AValueTypedAfterAViewButtonLands) {
    const struct {
        const char* name;
        std::vector<Place> views;
        const char* typed;
        double expected;
    } cases[] = {
        {"Scope", {kScopeView}, "70", 0.70},
        {"Orblen", {kCurveView}, "35", 0.35},
        {"Scope then Effect", {kScopeView, kEffectView}, "20", 0.20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Place view : c.views) click(view, 1000);
        click(kReverbSizeBox, 800);
        press({"ctrl+a"}, 100);
        type(c.typed);
        press({"Return"});
        EXPECT_NEAR(settledValue(kReverbSize, c.expected, 0.002), c.expected, 0.002)
            << "typed " << c.typed << " after the " << c.name << " button";
    }
}

// A click on a curve point gives the curve the keyboard: the arrow keys, as
// the X server delivers them, select points and change them by 0.01 (0.1
// with Shift).
TEST_F(OrblenEditorInHostWindow, ArrowKeysAfterAClickOnTheCurveChangeItsPoints) {
    click(kCurveView, 1000);
    click(kCurvePoint16);
    const double point16 = value(kCurveStep16), point1 = value(kCurveStep1);
    press({"Up", "Up", "Up"});
    EXPECT_NEAR(settledValue(kCurveStep16, point16 + 0.03, 0.002), point16 + 0.03, 0.002) << "Up x3 on point 16";
    press({"Right", "shift+Up", "Left", "Down"});
    EXPECT_NEAR(settledValue(kCurveStep1, point1 + 0.1, 0.002), point1 + 0.1, 0.002) << "Right then Shift+Up: point 1";
    EXPECT_NEAR(settledValue(kCurveStep16, point16 + 0.02, 0.002), point16 + 0.02, 0.002) << "Left then Down: point 16";
}

// Keys a host offers through IPlugView::onKeyDown (it kept the keyboard)
// reach the editor's focused control; only those it used are answered
// kResultTrue, so the host keeps its shortcuts.
TEST_F(OrblenEditorInHostWindow, KeysTheHostOffersReachTheFocusedControl) {
    // Nothing of the editor has the keyboard yet: the host keeps every key.
    EXPECT_EQ(hostKeyDown(0, keys::kUp), kResultFalse);
    EXPECT_EQ(hostKeyDown(u's', 0, keys::kCommandKey), kResultFalse);

    click(kCurveView, 1000);
    click(kCurvePoint16);
    const double point16 = value(kCurveStep16), point1 = value(kCurveStep1);
    EXPECT_EQ(hostKeyDown(0, keys::kUp), kResultTrue);
    EXPECT_EQ(hostKeyDown(0, keys::kUp), kResultTrue);
    EXPECT_NEAR(value(kCurveStep16), point16 + 0.02, 0.002) << "Up x2 offered by the host";
    EXPECT_EQ(hostKeyDown(0, keys::kRight), kResultTrue);
    EXPECT_EQ(hostKeyDown(0, keys::kUp, keys::kShiftKey), kResultTrue);
    EXPECT_NEAR(value(kCurveStep1), point1 + 0.1, 0.002) << "Right, Shift+Up offered by the host";
    // Keys the curve does not use stay the host's.
    EXPECT_EQ(hostKeyDown(u's', 0, keys::kCommandKey), kResultFalse);
    EXPECT_EQ(hostKeyDown(0, keys::kF5), kResultFalse);

    // A value box takes typed characters and Return.
    click(kReverbSizeBox, 800);
    EXPECT_EQ(hostKeyDown(u'a', 0, keys::kCommandKey), kResultTrue);
    EXPECT_EQ(hostKeyDown(u'4', 0), kResultTrue);
    EXPECT_EQ(hostKeyDown(u'5', 0), kResultTrue);
    EXPECT_EQ(hostKeyDown(0, keys::kReturn), kResultTrue);
    EXPECT_NEAR(value(kReverbSize), 0.45, 0.002) << "45 typed through the host";
}

// A chosen menu item (a factory preset, a cycle length) closes the menu
// and what it covered is painted again: the window the X server holds
// equals the editor painted whole (every pixel exposed at once).
TEST_F(OrblenEditorInHostWindow, AChosenMenuItemLeavesNoPictureOfTheMenu) {
    const struct {
        const char* name;
        Place box, item;
    } cases[] = {
        {"preset", kPresetBox, kRoomBloom},
        {"cycle", kCycleBox, kCycleThird},
        {"preset again", kPresetBox, kRoomBloom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.box, 800);
        ASSERT_TRUE(display_.popupShown()) << "no menu opened";
        click(c.item, 3000);
        EXPECT_FALSE(display_.popupShown()) << "the menu stays open";
        const vask::platform::Image after = shown();
        exposeWhole();
        const vask::platform::Image whole = shown();
        const auto difference = vask::testing::differingPixels(after, whole);
        EXPECT_EQ(clearlyDifferingPixels(after, whole, 16), 0) << "after choosing from the " << c.name << " menu, "
                                        << difference.pixels << " pixels differ (by up to " << difference.largest << ") from the editor painted whole, within "
                                        << difference.bounds.x << "," << difference.bounds.y << " "
                                        << difference.bounds.width << "x" << difference.bounds.height << " ("
                                        << vask::testing::saveDifference(std::string("orblen-menu-") + c.name, after, whole)
                                        << ")";
    }
}

}  // namespace
