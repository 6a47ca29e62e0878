// A SYNC band edit made with the pointer under a private Xvfb (xdotool): the
// band view turned on sets up the three band curves, a drag of a Low point
// reaches the processor's band settings, and the edit comes back from the
// processor's saved state in a fresh instance. The processor is paused, so
// the desired settings are edited directly. Skipped when Xvfb or xdotool is
// missing. The screenshot lands in <build>/lattis-editor-shots/x11-bands.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hosting/memory_stream.h"
#include "lattis/editor/tests/x11_session.h"
#include "platform/image_codec.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
using lattis_editor_test::X11Session;

std::string at(float v) { return std::to_string(static_cast<int>(std::lround(v))); }
// A point of a band curve (time and cut in percent) in the 1120 x 776 window.
float graphX(float time) { return 6 + 11.08f * time; }
float graphY(float cut) { return 138 + 4.78f * cut; }

TEST(LattisEditorX11, BandEditWithThePointerReachesTheProcessorAndItsState) {
    X11Session session;
    std::string why;
    if (!session.start(why, false)) GTEST_SKIP() << "no private X display: " << why;
    if (!X11Session::xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    auto& view = session.view();
    auto& processor = session.linked().processor();
    ASSERT_TRUE(session.runUntil([&] { return view.frameValid(); }, X11Session::kPatienceMs));

    // The band view's toggle in the mode strip: the bands are set up.
    ASSERT_TRUE(X11Session::xdotool({"mousemove", "1010", "100", "click", "1"}));
    ASSERT_TRUE(session.runUntil([&] { return view.bandGraphEditable(); }, X11Session::kPatienceMs)) << view.bandEditor().bandNotice;
    EXPECT_EQ(processor.privateSettings().mode, lattis_private::kSyncBands);

    // Drag Low's third point (23 %, 0 %) to 25 %, 40 %.
    ASSERT_TRUE(X11Session::xdotool({"mousemove", at(graphX(23)), at(graphY(0)), "mousedown", "1", "mousemove",
                                     at(graphX(24)), at(graphY(20)), "mousemove", at(graphX(25)), at(graphY(40)), "mouseup",
                                     "1"}));
    const auto& low = processor.privateSettings().sync.curve[0].values;
    ASSERT_TRUE(session.runUntil([&] { return std::fabs(low[lattis_private::curveCut(2)] - 40.0f) < 0.5f; }, X11Session::kPatienceMs))
        << view.bandEditor().bandNotice << " node " << view.bandReadout().selectedNode << " last "
        << view.bandReadout().lastRequestNode << " unknown " << view.bandReadout().resultUnknown << " band "
        << view.bandReadout().selectedBand << " cut " << low[lattis_private::curveCut(2)] << " time "
        << low[lattis_private::curveTime(2)];
    EXPECT_NEAR(low[lattis_private::curveTime(2)], 25.0f, 0.2f);
    // The editor reads it back: the displayed Low curve is the processor's.
    ASSERT_TRUE(session.runUntil(
        [&] { return view.bandEditor().curves[0].values == low && view.bandReadout().status.stage == 5; }, X11Session::kPatienceMs));

    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    const vask::platform::Image picture = session.grab();
    vask::platform::savePng(picture.view(), (shots / "x11-bands.png").string());

    // Saved and loaded into a fresh instance, the bands are the edited ones.
    auto stream = vask::hosting::MemoryStream::create();
    ASSERT_EQ(processor.getState(stream.get()), Steinberg::kResultOk);
    const lattis_private::Settings saved = processor.privateSettings();
    session.stop();
    lattis_test::LinkedInstance fresh;
    stream->seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(fresh.processor().setState(stream.get()), Steinberg::kResultOk);
    EXPECT_EQ(fresh.processor().privateSettings(), saved);
    EXPECT_NEAR(fresh.processor().privateSettings().sync.curve[0].values[lattis_private::curveTime(2)], 25.0f, 0.2f);
}

}  // namespace
