// The meter wells animating under a private Xvfb with audio running: water
// wells (a saved theme with the water style), then steam and lava in both
// wells. Each is seen moving between screenshots while the 16 ms timer
// draws half-steps between the full frames. The screenshots land in
// <build>/lattis-editor-shots/x11-meters-<material>.png (the whole window)
// and -strip.png (the two wells in four moments about 200 ms apart, enlarged 3x).
// Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lattis/editor/tests/x11_session.h"
#include "lattis/render/appearance_files.h"
#include "platform/image_codec.h"
#include "testsupport/test_paths.h"

namespace {

namespace fs = std::filesystem;
using lattis_editor_test::X11Session;

// The two wells, in client pixels at 1120 x 776.
constexpr int kLeft = 872, kTop = 646, kWidth = 130, kHeight = 112;

long wellPixelsDiffering(const vask::platform::Image& a, const vask::platform::Image& b) {
    long n = 0;
    for (int y = kTop; y < kTop + kHeight; ++y)
        for (int x = kLeft; x < kLeft + kWidth; ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A private data folder holding a theme whose meters are water.
struct WaterTheme {
    fs::path path;
    WaterTheme() {
        std::string pattern = (fs::temp_directory_path() / "lattis-meters-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~WaterTheme() {
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    static bool store() {
        namespace recipe = vask::appearance::recipe;
        recipe::Data water = vask::appearance::presetRecipe(1);
        water.input_meter = {recipe::water, 0xFF2AA9C9};
        water.output_meter = {recipe::water, 0xFF5BC0A0};
        return vask::appearance::files::store(water);
    }
};

TEST(LattisEditorX11, TheMeterWellsAnimate) {
    WaterTheme theme;
    ASSERT_TRUE(WaterTheme::store());
    X11Session session;
    std::string why;
    if (!session.start(why)) GTEST_SKIP() << "no private X display: " << why;
    const fs::path shots = vask::testing::buildPath("lattis-editor-shots");
    fs::create_directories(shots);

    // The host's loop runs on for `ms` (the audio thread may catch up in
    // bursts, so its blocks are no clock).
    const auto wait = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        session.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
    };
    for (const char* name : {"water", "steam", "lava"}) {
        auto& view = session.view();
        if (std::string(name) != "water") {
            const auto choice = std::string(name) == "steam" ? vask::materialtrial::steam : vask::materialtrial::lava;
            for (int m = 0; m < 2; ++m)
                if (view.meterMaterial(m) != choice) {
                    ASSERT_TRUE(view.chooseMeterMaterial(m, choice)) << name;
                }
            view.endMaterialPreview(true);
        }
        const std::uint64_t halfsteps = view.halfstepCount();
        // A loaded machine can starve the audio thread long enough for the
        // display data to go stale (which rightly stops the animation): the
        // deadline is generous, a passing run returns as soon as it moves.
        ASSERT_TRUE(session.runUntil([&] { return view.animationTimerRunning() && view.halfstepCount() > halfsteps + 20; },
                                     30000))
            << name << ": no half-steps between the frames";
        // Two and a half seconds: the steam reaches the top.
        wait(2500);
        // Four moments of the wells, each different from the one before.
        vask::platform::Image strip = vask::platform::Image::create(4 * kWidth * 3, kHeight * 3);
        // Only the wells are read: a whole window takes long enough under
        // load to stall the animation (a gap above 0.1 s restarts it).
        vask::platform::Image previous = session.grab(kLeft, kTop, kWidth, kHeight);
        for (int k = 0; k < 4; ++k) {
            vask::platform::Image now;
            ASSERT_TRUE(session.runUntil(
                [&] {
                    now = session.grab(kLeft, kTop, kWidth, kHeight);
                    return wellPixelsDiffering(previous, now) > 40;
                },
                X11Session::kPatienceMs))
                << name << ": the wells do not move";
            for (int y = 0; y < kHeight * 3; ++y)
                for (int x = 0; x < kWidth * 3; ++x) strip.setPixel(k * kWidth * 3 + x, y, now.pixel(kLeft + x / 3, kTop + y / 3));
            previous = now;
            wait(200);
        }
        vask::platform::savePng(session.grab().view(), (shots / (std::string("x11-meters-") + name + ".png")).string());
        vask::platform::savePng(strip.view(), (shots / (std::string("x11-meters-") + name + "-strip.png")).string());
    }
}

}  // namespace
