// The settings panel and the panels it leads to, driven with the pointer and
// the keyboard (xdotool) under a private Xvfb while audio runs: the main
// page, the division panel over it and Escape back, the theme page trying
// Beach, the SYNC waveform source panel, the factory preset browser, and
// the KICK MIDI source section of the routing guide. Each is photographed to
// <build>/lattis-editor-shots/x11-panel-*.png. Skipped without Xvfb or xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lattis/editor/tests/x11_session.h"
#include "lattis/processor/engine/processor_engine.h"
#include "platform/image_codec.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
using lattis_editor_test::X11Session;
using vask::lattiseditor::PanelKind;
namespace sp = vask::settingspanel;
namespace model = vask::lattislab::model;

// Every wait below returns as soon as its condition holds; the bound is for
// a machine so loaded that a click takes seconds to reach the editor.
constexpr int kPanelDeadlineMs = 20000;

bool clickAt(float x, float y) {
    return X11Session::xdotool({"mousemove", std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y)), "click",
                                "--delay", "0", "1"});  // no 100 ms sleep after the click
}
bool clickRow(int code) {
    const auto r = sp::row(code);
    return clickAt(r.x + r.width / 2, r.y + r.height / 2);
}

TEST(LattisEditorX11, SettingsAndItsPanelsSeenOnScreen) {
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    if (!X11Session::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    auto& view = session.view();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, kPanelDeadlineMs));
    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    // Waits for the panel and a painted frame, then photographs it.
    auto shoot = [&](PanelKind kind, const char* name) {
        ASSERT_TRUE(session.runUntil([&] { return view.openPanel() == kind && view.frameValid(); }, kPanelDeadlineMs)) << name;
        session.runUntil([] { return false; }, 300);
        const vask::platform::Image picture = session.grab();
        ASSERT_TRUE(vask::platform::savePng(picture.view(), (shots / (std::string("x11-panel-") + name + ".png")).string()));
    };

    ASSERT_TRUE(clickAt(1067, 35));
    shoot(PanelKind::settings, "settings");
    ASSERT_TRUE(clickRow(sp::division));
    shoot(PanelKind::division, "division");
    ASSERT_TRUE(X11Session::xdotool({"key", "Escape"}));
    ASSERT_TRUE(session.runUntil([&] { return view.openPanel() == PanelKind::settings; }, kPanelDeadlineMs)) << "back to settings";

    ASSERT_TRUE(clickRow(sp::theme));
    ASSERT_TRUE(session.runUntil([&] { return view.settingsPanelState().themePage; }, kPanelDeadlineMs));
    ASSERT_TRUE(clickRow(sp::cardBeach));
    ASSERT_TRUE(session.runUntil([&] { return view.themeTrialRunning(); }, kPanelDeadlineMs));
    shoot(PanelKind::settings, "theme-beach");
    ASSERT_TRUE(clickRow(sp::cancel));
    ASSERT_TRUE(session.runUntil([&] { return !view.settingsPanelState().themePage; }, kPanelDeadlineMs));

    ASSERT_TRUE(clickRow(sp::waveform));
    shoot(PanelKind::waveSource, "wave-source");
    ASSERT_TRUE(X11Session::xdotool({"key", "Escape"}));

    ASSERT_TRUE(session.runUntil([&] { return view.openPanel() == PanelKind::none; }, kPanelDeadlineMs));
    ASSERT_TRUE(clickAt(608, 35));
    shoot(PanelKind::presets, "presets");
    ASSERT_TRUE(X11Session::xdotool({"key", "Escape"}));
    ASSERT_TRUE(session.runUntil([&] { return view.openPanel() == PanelKind::none; }, kPanelDeadlineMs));

    session.setParameter(model::kMode, 1);
    session.setParameter(model::kKickBehavior, 1);
    ASSERT_TRUE(clickAt(1067, 35));
    ASSERT_TRUE(session.runUntil([&] { return view.openPanel() == PanelKind::settings; }, kPanelDeadlineMs));
    ASSERT_TRUE(clickRow(sp::inputKey));
    ASSERT_TRUE(session.runUntil([&] { return view.midiPanel(); }, kPanelDeadlineMs));
    shoot(PanelKind::routing, "midi-source");
}

}  // namespace
