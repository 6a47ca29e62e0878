// The Transient, Smooth and Utility pages on a private Xvfb while audio
// runs: one whole TAVRO instance with its real editor in its plug-in view on
// the X11 window system, driven by the host's run loop, processing a stereo
// signal of decaying bursts (a 150 Hz body and a 2.25 kHz edge, the right
// channel 60 degrees behind the left). Each page is shown once its live
// reading (applied transient gain, Smooth cut, delivered correlation) has
// reached the editor, and the editor's part of the screen is kept as
// build/tavro/editor-shots/tavro-editor-<page>-x11.png. Skipped when Xvfb is
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <utility>

#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/pages/transient_page_painting.h"
#include "testsupport/test_paths.h"
// Last: Xlib's macros.
#include "tavro/editor/tests/x11_screen.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
using tavro::ui::PageKind;
using tavro_editor_test::PlayingTavro;
using tavro_editor_test::screenShows;

// Bursts every 250 ms: a 150 Hz body and a 2.25 kHz edge under a fast
// attack and a 60 ms decay; the right channel lags by 60 degrees.
void stageBursts(std::int32_t ch, float* in, std::int32_t frames, long first) {
    const double lag = ch == 0 ? 0.0 : std::numbers::pi / 3;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / 48000.0;
        const double since = std::fmod(t, 0.25);
        const double envelope = (1 - std::exp(-since / 0.002)) * std::exp(-since / 0.06);
        const double body = std::sin(2 * std::numbers::pi * 150 * t - lag);
        const double edge = std::sin(2 * std::numbers::pi * 2250 * t - lag);
        in[i] = static_cast<float>(0.05 + envelope * (0.45 * body + 0.35 * edge) +
                                   0.02 * std::sin(2 * std::numbers::pi * 440 * t - lag));
    }
}

using TavroStagePagesX11 = tavro_editor_test::X11EditorTest;

TEST_F(TavroStagePagesX11, TransientSmoothAndUtilityPagesPaintTheirLiveReadings) {
    PlayingTavro tavroInstance(vp::x11Provider(), *frame);
    tavroInstance.signal = stageBursts;
    ASSERT_TRUE(tavroInstance.attach(hostWindow));
    tavro::ui::EditorWindow* editor = tavroInstance.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(tavroInstance.start());
    ASSERT_EQ(tavroInstance.inputChannels(), 2);
    // Transient and Smooth on with a sharper attack and less body, a 4.5 dB
    // largest Smooth cut under a low threshold, a wide field off centre.
    const std::pair<ParamID, double> settings[] = {
        {848, 1.0},  {849, 0.8},  {850, 0.3},  {784, 1.0}, {785, 0.2},
        {786, 0.75}, {950, 0.62}, {945, 0.58}, {951, 1.0}};
    for (const auto& [id, value] : settings) tavroInstance.set(id, value);
    ASSERT_TRUE(tavroInstance.play(1));

    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    struct Shot {
        PageKind page;
        const char* name;
        std::function<bool(const tavro::ui::TelemetrySnapshot&)> live;
    };
    const Shot shots[] = {
        {PageKind::Transient, "transient",
         [](const auto& t) { return std::isfinite(t.transientGainDb) && t.transientGainDb != 0; }},
        {PageKind::Smooth, "smooth", [](const auto& t) { return std::isfinite(t.scalars[5]) && t.scalars[5] < 0; }},
        {PageKind::Utility, "utility",
         [](const auto& t) { return t.channels == 2 && std::isfinite(t.outputCorrelation); }},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        editor->showStage(s.page, false);
        ASSERT_EQ(editor->page(), s.page);
        const bool live = tavro_editor_test::playUntil(tavroInstance, loop, [&] { return s.live(editor->telemetry()); }, 45);
        EXPECT_TRUE(live);
        // The live reading is on the screen where the page puts it. The frame
        // goes out on the window system's own connection, so the probe waits
        // for it (a busy server may answer this connection first).
        const tavro::ui::TelemetrySnapshot now = editor->telemetry();  // what the last frame showed
        const auto onScreen = [&](const vp::Image& screen) {
            bool shown = true;
            if (live && s.page == PageKind::Transient) {
                const float u = now.transientGainDb;
                const float barEnd = 553 + 357 * std::clamp(u / 12.0f, -1.0f, 1.0f);
                shown = screenShows(screen, {(553 + barEnd) / 2, 476},
                                         u < 0 ? tavro::ui::palette::accentGlue : tavro::ui::palette::accentTransient);
            } else if (live && s.page == PageKind::Smooth) {
                std::array<tavro::ui::PointF, tavro::ui::kSmoothResponsePoints> curve{};
                tavro::ui::smoothModelledResponse(tavro::ui::layout::smoothGraph, now.rate, now.scalars[5], curve);
                for (const std::size_t i : {54u, 63u, 81u, 90u})
                    shown = shown && screenShows(screen, curve[i], tavro::ui::palette::accentSmooth);
            } else if (live && s.page == PageKind::Utility && now.outputCorrelation > 0.15f) {
                shown = screenShows(screen, {790, 336}, tavro::ui::palette::accentTrackComp);
            }
            return shown;
        };
        const vp::Image screen = desk.screenShowing(onScreen, [&] { loop.runFor(30); });
        EXPECT_TRUE(onScreen(screen)) << "transient gain " << now.transientGainDb << " dB, Smooth cut "
                                      << now.scalars[5] << " dB, correlation " << now.outputCorrelation;
        EXPECT_TRUE(vp::savePng(screen.view(),
                                (folder / ("tavro-editor-" + std::string(s.name) + "-x11.png")).string()));
    }
    const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
    // The signal's channels are 60 degrees apart: the delivered correlation is clearly positive.
    EXPECT_GT(t.outputCorrelation, 0.2f);
}

}  // namespace
