// The editor under a private Xvfb with audio running: SYNC (the curve over
// the input and key waves of the host cycle), KICK with the Curve behaviour
// (the key window of the last trigger) and LIVE (the scrolling history),
// each seen live: the plot changes between two screenshots and the meters
// are lit. The screenshots land in <build>/lattis-editor-shots/x11-*.png.
// Skipped when Xvfb is missing.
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
namespace model = vask::lattislab::model;
using lattis_editor_test::X11Session;

// Pixels of a region that differ between two pictures.
long differing(const vask::platform::Image& a, const vask::platform::Image& b, int x0, int y0, int x1, int y1) {
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// Pixels of the meter wells' level area that are neither dark nor the rail's light surface.
long litMeterPixels(const vask::platform::Image& image) {
    long n = 0;
    for (const int x0 : {890, 955})
        for (int y = 682; y < 745; ++y)
            for (int x = x0; x < x0 + 20; ++x) {
                const std::uint32_t p = image.pixel(x, y);
                const int g = static_cast<int>((p >> 8) & 0xFF), r = static_cast<int>((p >> 16) & 0xFF);
                if (g > r + 40) ++n;  // the meter colour is a green teal
            }
    return n;
}

TEST(LattisEditorX11, TheThreeEnginesWithAudioRunning) {
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    auto& view = session.view();
    auto settings = view.settings();
    settings.waveform = 3;  // input and key waves over the SYNC curve
    ASSERT_EQ(view.sessionAccess()->editorSettings(&settings, view.sessionRevision()), Steinberg::kResultOk);

    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);
    struct Engine {
        const char* name;
        std::vector<std::pair<int, float>> plain;
        std::function<bool()> ready;
    } engines[] = {
        {"sync", {{model::kMode, 0}, {model::kLiveDucking, 0}}, [&] { return view.syncCached(); }},
        {"kick", {{model::kMode, 1}, {model::kKickBehavior, 1}}, [&] { return view.kickCached(); }},
        {"live", {{model::kLiveDucking, 1}}, [&] { return view.historyCached(); }},
    };
    for (const Engine& e : engines) {
        for (auto [index, plain] : e.plain) session.setParameter(index, plain);
        ASSERT_TRUE(session.runUntil([&] { return e.ready() && view.visualSourceFresh(); }, X11Session::kPatienceMs)) << e.name;
        // Let the display fill (a second of audio), then see it move.
        const long start = session.blocks();
        ASSERT_TRUE(session.runUntil([&] { return session.blocks() - start > 190; }, X11Session::kPatienceMs)) << e.name;
        const vask::platform::Image first = session.grab();
        vask::platform::Image later;
        ASSERT_TRUE(session.runUntil(
            [&] {
                later = session.grab();
                return differing(first, later, 6, 180, 1114, 600) > 200;
            },
            5000))
            << e.name << ": the plot does not move";
        EXPECT_GT(litMeterPixels(later), 100) << e.name << ": the meters are dark";
        vask::platform::savePng(later.view(), (shots / (std::string("x11-") + e.name + ".png")).string());
    }
    EXPECT_GT(session.blocks(), 500);
}

}  // namespace
