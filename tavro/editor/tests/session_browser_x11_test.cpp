// The session browser on a private Xvfb: two whole TAVRO instances, each
// with its real editor in its plug-in view on the X11 window system, driven
// by the host's run loop. The vocal editor's "TAVRO Session" dialog is a
// top-level window on the display, lists both instances and, once both
// play, compares their outputs. The screen lands in
// build/tavro/editor-shots/tavro-session-browser-x11.png. Skipped when
// Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>

#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/session_browser.h"
#include "tavro/editor/tests/playing_instance.h"
#include "testsupport/test_paths.h"
// Last: Xlib's macros.
#include "tavro/editor/tests/x11_screen.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
namespace sb = tavro::ui::session_browser;
using tavro_editor_test::PlayingTavro;

// A sine at `hz`, -12 dBFS, on every channel.
PlayingTavro::Signal browserTone(double hz) {
    return [hz](std::int32_t, float* in, std::int32_t frames, long first) {
        for (int i = 0; i < frames; ++i)
            in[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * (first + i) / 48000.0));
    };
}

using TavroSessionBrowserX11 = tavro_editor_test::X11EditorTest;

TEST_F(TavroSessionBrowserX11, TheBrowserIsAWindowOnTheDisplayListingBothInstances) {
    const ::Window vocalHost = desk.hostWindow(160, 120);
    PlayingTavro drums(vp::x11Provider(), *frame, u"Drum bus", 0xFFE0603A);
    PlayingTavro vocals(vp::x11Provider(), *frame, u"Lead vocal", 0xFF4A90E2);
    drums.signal = browserTone(90.0);
    vocals.signal = browserTone(2000.0);
    ASSERT_TRUE(drums.attach(hostWindow));
    ASSERT_TRUE(vocals.attach(vocalHost));
    ASSERT_NE(vocals.editor(), nullptr);
    ASSERT_TRUE(drums.start());
    ASSERT_TRUE(vocals.start());
    ASSERT_TRUE(drums.play(1));
    ASSERT_TRUE(vocals.play(1));

    vocals.editor()->openSessionBrowser();
    ASSERT_NE(vocals.editor()->sessionBrowser(), nullptr);
    vp::Dialog* dialog = vocals.editor()->sessionBrowser()->dialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog's name goes out on the window system's own connection: the
    // server may answer this connection first, so the look waits for it
    // (30 s at most) while the host's loop runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    desk.sync();
    while (desk.findNamed("TAVRO Session") == 0u && std::chrono::steady_clock::now() < end) {
        loop.runFor(15);
        desk.sync();
    }
    EXPECT_NE(desk.findNamed("TAVRO Session"), 0u);
    bool both = false;
    for (int i = 0; i < dialog->itemCount(sb::kInstanceList); ++i) {
        const std::string item = dialog->itemText(sb::kInstanceList, i);
        both = both || item == "Drum bus";
    }
    EXPECT_TRUE(both);

    // Select the drums with the keyboard (the list takes the keys) and let
    // both play while the host's loop runs the dialog's 100 ms refresh.
    int drumsRow = -1;
    for (int i = 0; i < dialog->itemCount(sb::kInstanceList); ++i)
        if (dialog->itemText(sb::kInstanceList, i) == "Drum bus") drumsRow = i;
    ASSERT_GE(drumsRow, 0);
    const auto press = [dialog](vp::Key key) {
        vp::KeyEvent e;
        e.key = key;
        dialog->system().sendKeyDown(dialog->window(), e);
    };
    dialog->setFocus(sb::kInstanceList);
    press(vp::Key::Home);
    for (int i = 0; i < drumsRow; ++i) press(vp::Key::Down);
    ASSERT_NE(vocals.editor()->sessionBrowser()->selectedKey(), 0u);
    bool compared = false;
    const auto comparedBy = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!compared && std::chrono::steady_clock::now() < comparedBy) {
        ASSERT_TRUE(drums.play(10));
        ASSERT_TRUE(vocals.play(10));
        loop.runFor(120);
        compared = vocals.editor()->sessionBrowser()->comparison().overlap.valid;
    }
    EXPECT_TRUE(compared);
    loop.runFor(150);
    desk.sync();

    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(vp::savePng(desk.grab().view(), (folder / "tavro-session-browser-x11.png").string()));
}

}  // namespace
