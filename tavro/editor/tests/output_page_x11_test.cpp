// The Output page on a private Xvfb while audio runs: one whole TAVRO
// instance with its real editor in its plug-in view on the X11 window
// system, driven by the host's run loop, processing a stereo tone whose
// left channel peaks above full scale, with the loudness meter and the
// output limiter on. Each meter view is shown once its live reading has
// reached the editor and is checked on the screen: the delivered peak bar,
// the newest point of the momentary history, the limiter's reduction gauge,
// and, with a reference WAV loaded and played as B, the played columns of
// its waveform in the listening colour. The editor's part of the screen is
// kept as build/tavro/editor-shots/tavro-editor-output-<view>-x11.png.
// Skipped when Xvfb is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>

#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/editor/tests/reference_wav.h"
#include "tavro/pages/output_page_painting.h"
#include "testsupport/test_paths.h"
// Last: Xlib's macros.
#include "tavro/editor/tests/x11_screen.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
namespace ui = tavro::ui;
using tavro_editor_test::PlayingTavro;

// Whether a pixel within 2 of the window point of page point `p` is near `colour`.
bool outputScreenShows(const vp::Image& screen, ui::PointF p, std::uint32_t colour) {
    return tavro_editor_test::screenShows(screen, p, colour, 28);
}

// A 220 Hz tone swelling every 1.5 s; the left channel peaks at +1.6 dBFS, the right 6 dB lower.
void outputSwell(std::int32_t ch, float* in, std::int32_t frames, long first) {
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / 48000.0;
        const double swell = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * t / 1.5);
        in[i] = static_cast<float>((ch == 0 ? 1.2 : 0.6) * swell * std::sin(2 * std::numbers::pi * 220 * t));
    }
}

// Presses the control labelled `label` as a click would; false when the lists have none.
bool activateOutputControl(PlayingTavro& tavro, std::u16string_view label) {
    const auto c = tavro.control(label);
    if (!c) return false;
    tavro.editor()->activateControl(*c, false);
    return true;
}

using TavroOutputPageX11 = tavro_editor_test::X11EditorTest;

TEST_F(TavroOutputPageX11, EveryMeterViewPaintsItsLiveReadings) {
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    const std::filesystem::path wav = vask::testing::buildPath("tavro/output-x11-test") / "mix-reference.wav";
    std::filesystem::create_directories(wav.parent_path());
    // A 440 Hz sine at half scale under a slow swell (0.35 to 1 every 0.75 s).
    tavro_editor_test::writeReferenceWav(wav, 3.0, [](std::uint32_t i) {
        const double envelope = 0.35 + 0.65 * std::fabs(std::sin(std::numbers::pi * i / (48000 * 0.75)));
        return envelope * std::sin(2 * std::numbers::pi * 440.0 * i / 48000);
    });

    PlayingTavro tavroInstance(vp::x11Provider(), *frame);
    tavroInstance.signal = outputSwell;
    ASSERT_TRUE(tavroInstance.attach(hostWindow));
    ui::EditorWindow* editor = tavroInstance.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(tavroInstance.start());
    ASSERT_EQ(tavroInstance.inputChannels(), 2);
    // Loudness meter on, limiter on with a -3 dBTP ceiling.
    tavroInstance.set(928, 1.0);
    tavroInstance.set(929, 1.0);
    tavroInstance.set(930, 0.75);
    ASSERT_TRUE(tavroInstance.play(1));
    ASSERT_TRUE(tavroInstance.restart());
    ASSERT_TRUE(tavroInstance.play(1));
    editor->showStage(ui::PageKind::Output, false);
    ASSERT_EQ(editor->page(), ui::PageKind::Output);

    // Audio runs faster than real time where it may (at most one history point a tick, 0.24 s of audio apart).
    const auto runUntil = [&](const std::function<bool()>& done, int seconds, int blocks = 6) {
        return tavro_editor_test::playUntil(tavroInstance, loop, done, seconds, blocks);
    };

    struct Shot {
        const char16_t* tab;
        const char* name;
        std::function<bool(const ui::EditorWindow&)> live;
        std::function<bool(const vp::Image&, const ui::TelemetrySnapshot&, const ui::EditorWindow&)> onScreen;
        int blocks;
    };
    const Shot shots[] = {
        {u"Peaks", "peaks",
         [](const ui::EditorWindow& e) {
             const auto& t = e.telemetry();
             // The input's left channel over full scale, the delivered output held under the ceiling.
             return t.channels == 2 && std::isfinite(t.scalars[2]) && t.scalars[2] > -20 && t.scalars[0] > 0.5f;
         },
         [](const vp::Image& screen, const ui::TelemetrySnapshot& t, const ui::EditorWindow&) {
             // The delivered left bar, half way along, in the delivered colour.
             const float end = std::min(ui::peakMeterX(t.scalars[2]), 868.36f);
             return outputScreenShows(screen, {(272 + end) / 2, 310 + 44 + 4}, ui::palette::signalOut);
         },
         6},
        {u"Loudness", "loudness",
         [](const ui::EditorWindow& e) {
             const auto& t = e.telemetry();
             return t.loudness.active && std::isfinite(t.loudness.values[0]) && e.outputMeterHolds().historyCount >= 40;
         },
         [](const vp::Image& screen, const ui::TelemetrySnapshot& t, const ui::EditorWindow& e) {
             const auto& h = e.outputMeterHolds();
             const ui::LoudnessPoint& p = h.history[h.historyCount - 1];
             const float xx = static_cast<float>(1072 - (t.loudness.seconds - p.seconds) * 706 / 15);
             return outputScreenShows(screen, {xx, ui::loudnessHistoryY(p.value)}, ui::palette::accentSmooth);
         },
         24},
        {u"Finish", "finish",
         [](const ui::EditorWindow& e) {
             const auto& t = e.telemetry();
             return t.finishLimiterEffective == 1 && t.finishLimiterAvailable && std::isfinite(t.finishReductionDb) &&
                    t.finishReductionDb > 0.5f;
         },
         [](const vp::Image& screen, const ui::TelemetrySnapshot& t, const ui::EditorWindow&) {
             // The gauge's dot at the applied reduction.
             const double f = std::min(t.finishReductionDb / 24.0, 1.0);
             const double a = (141 + 258 * f) * std::numbers::pi / 180;
             return outputScreenShows(screen,
                                      {static_cast<float>(940 + 101 * std::cos(a)),
                                       static_cast<float>(228 + 101 * std::sin(a) / ui::layout::pageScaleY)},
                                      ui::palette::accentLimiter);
         },
         6},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(activateOutputControl(tavroInstance, s.tab));
        const bool live = runUntil([&] { return s.live(*editor); }, 45, s.blocks);
        EXPECT_TRUE(live);
        const ui::TelemetrySnapshot now = editor->telemetry();
        const vp::Image screen =
            desk.screenShowing([&](const vp::Image& shot) { return s.onScreen(shot, now, *editor); },
                               [&] { loop.runFor(30); });
        EXPECT_TRUE(!live || s.onScreen(screen, now, *editor));
        EXPECT_TRUE(vp::savePng(screen.view(), (folder / ("tavro-editor-output-" + std::string(s.name) + "-x11.png")).string()));
    }

    // Compare: B is the WAV reference, loaded and played, listened to.
    ASSERT_TRUE(activateOutputControl(tavroInstance, u"Compare"));
    editor->requestMonitorSource({1, 1, 1, 1});
    ASSERT_TRUE(editor->host().loadReference(wav.u16string()));
    ASSERT_TRUE(runUntil([&] {
        const auto& p = editor->telemetry().playback;
        return p.flags[3] && !p.flags[0] && p.duration > 2.9 && p.monitor[1];
    }, 45));
    loop.runFor(150);  // the editor's waits after the requests run out
    ASSERT_TRUE(activateOutputControl(tavroInstance, u"Play"));
    EXPECT_TRUE(runUntil([&] {
        const auto& p = editor->telemetry().playback;
        return p.flags[1] && p.flags[5] && p.effectiveAlternate == 1 && p.seconds > 0.9;
    }, 45));
    const ui::TelemetrySnapshot now = editor->telemetry();
    const auto columnShown = [&](const vp::Image& screen) {
        // The first column is played and heard: full opacity in the listening colour.
        return outputScreenShows(screen, {52, 355}, ui::palette::accentSmooth);
    };
    const vp::Image screen = desk.screenShowing(columnShown, [&] { loop.runFor(30); });
    EXPECT_TRUE(columnShown(screen)) << "position " << now.playback.seconds;
    EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-editor-output-compare-x11.png").string()));
}

}  // namespace
