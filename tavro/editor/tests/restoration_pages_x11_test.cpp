// The De-Hum and Noise Reduction pages on a private Xvfb while audio runs:
// one whole TAVRO instance (processor and controller connected through our
// host) with its real editor in the plug-in view on the X11 window system,
// driven by the host's run loop. A 50 Hz hum with its harmonics over a
// noise floor plays; the De-Hum page shows the hum lines of the chain input
// under the configured notches. Then noise alone plays, the editor's
// "Learn" and "Finish" buttons are clicked with the X pointer (xdotool), and
// the Noise Reduction page shows the learned profile and the reduction the
// processor applies. Screens land in build/tavro/editor-shots
// (tavro-de-hum-x11.png, tavro-noise-capturing-x11.png, tavro-noise-x11.png).
// Skipped when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/pages/palette.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"
// Last: Xlib's macros.
#include "tavro/editor/tests/x11_screen.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
using tavro::ui::PageKind;
using tavro_editor_test::pixelsNear;
using tavro_editor_test::PlayingTavro;
using tavro_editor_test::runXdotool;
using tavro_editor_test::windowRectOfPage;

// The hum (`hum`, 0 none: 50 Hz and 6 harmonics falling by k^2) over white noise (`noise`).
struct HumOverNoise {
    void operator()(std::int32_t, float* in, std::int32_t frames, long first) {
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(first + i) / 48000.0;
            double s = 0;
            for (int k = 1; k <= 7; ++k) s += std::sin(2 * std::numbers::pi * 50.0 * k * t) / (k * k);
            in[i] = *hum * static_cast<float>(s) + *noise * white(*random);
        }
    }
    const float* hum;
    const float* noise;
    std::minstd_rand* random;
};

using TavroRestorationPagesX11 = tavro_editor_test::X11EditorTest;

TEST_F(TavroRestorationPagesX11, HumLinesAndALearnedProfileWhileAudioRuns) {
    if (!runXdotool({"getmouselocation"})) GTEST_SKIP() << "xdotool is not available";

    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    PlayingTavro tavro(vp::x11Provider(), *frame);
    float humLevel = 0, noiseLevel = 0;
    std::minstd_rand random{7};
    tavro.signal = HumOverNoise{&humLevel, &noiseLevel, &random};
    // `blocks` blocks of the hum (level `hum`, 0 none) over white noise (`noise`).
    const auto play = [&](int blocks, float hum, float noise) {
        humLevel = hum;
        noiseLevel = noise;
        return tavro.play(blocks);
    };
    // De-Hum on a 50 Hz line with 7 harmonics 36 dB deep; Noise Reduction
    // on before the activation, which carries its latency.
    tavro.set(960, 1.0);
    tavro.set(961, 0.0);
    tavro.set(962, tavro::params::toNormalized(962, 7));
    tavro.set(963, 36.0 / 60.0);
    tavro.set(976, 1.0);
    ASSERT_TRUE(tavro.attach(hostWindow));
    tavro::ui::EditorWindow* editor = tavro.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(tavro.start());

    // Plays while the host's loop runs the editor's 33 ms tick, until `done`.
    const auto playUntil = [&](float hum, float noise, const std::function<bool()>& done) {
        humLevel = hum;
        noiseLevel = noise;
        return done() || tavro_editor_test::playUntil(tavro, loop, done, 45, 8, 40);
    };
    const auto settle = [&](float hum, float noise) {
        for (int i = 0; i < 6; ++i) {
            play(4, hum, noise);
            loop.runFor(40);
        }
        desk.sync();
    };
    // The whole screen once `shows` holds for it (or after 30 s), audio going on meanwhile.
    const auto screenShowing = [&](float hum, float noise, const std::function<bool(const vp::Image&)>& shows) {
        return desk.screenShowing(
            shows,
            [&] {
                play(4, hum, noise);
                loop.runFor(30);
            },
            [&] { return desk.grab(); });
    };
    // The window point of the page control `kind` with `argument`, at scale 1.
    const auto clickControl = [&](tavro::ui::ControlKind kind, std::int32_t argument) {
        for (const tavro::ui::Control& c : editor->currentControls())
            if (c.kind == kind && c.argument == argument) {
                const vp::RectF r = tavro::ui::controlDisplayRect(c, false);
                return runXdotool({"mousemove", std::to_string(static_cast<int>(r.x + r.width / 2)),
                                   std::to_string(static_cast<int>(r.y + r.height / 2)), "click", "1"});
            }
        return false;
    };

    // ---- De-Hum: the hum's lines under the notches -----------------------------------------
    editor->showStage(PageKind::DeHum, true);
    ASSERT_EQ(editor->page(), PageKind::DeHum);
    const auto binOf = [](double hz) { return static_cast<std::size_t>(std::lround(hz / (48000.0 / 2048))); };
    ASSERT_TRUE(playUntil(0.4f, 0.002f, [&] {
        const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
        return t.valid && std::isfinite(t.pre[binOf(50)]) && t.pre[binOf(50)] > -40;
    }));
    settle(0.4f, 0.002f);
    {
        // The live spectrum: the 50 Hz line stands well above the floor between the harmonics.
        const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
        EXPECT_GT(t.pre[binOf(50)] - t.pre[binOf(275)], 20) << t.pre[binOf(50)] << " " << t.pre[binOf(275)];
        // The spectrum's line (signal-in blue) in the input display, the notches in the De-Hum accent.
        const auto spectrumPixels = [](const vp::Image& screen) {
            return pixelsNear(screen, windowRectOfPage(tavro::ui::layout::deHumInputSpectrum),
                              tavro::ui::palette::signalIn, 24);
        };
        const auto notchPixels = [](const vp::Image& screen) {
            return pixelsNear(screen, windowRectOfPage(tavro::ui::layout::deHumNotchGraph),
                              tavro::ui::palette::accentDeHum, 24);
        };
        const vp::Image screen = screenShowing(0.4f, 0.002f, [&](const vp::Image& image) {
            return spectrumPixels(image) > 200 && notchPixels(image) > 100;
        });
        EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-de-hum-x11.png").string()));
        EXPECT_GT(spectrumPixels(screen), 200);
        EXPECT_GT(notchPixels(screen), 100);
    }

    // ---- Noise Reduction: learn on noise alone, then the reduction ------------------------
    const long humStoppedAt = tavro.sample;
    editor->showStage(PageKind::NoiseReduction, true);
    ASSERT_EQ(editor->page(), PageKind::NoiseReduction);
    // A noise-only passage first: the De-Hum notches ring on for a while after the hum stops.
    const auto noiseOnlyFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(playUntil(0, 0.05f, [&] {
        const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
        return t.noiseOption.effective == 1 && t.noise.canLearn && t.noise.profileState == 0 &&
               tavro.sample - humStoppedAt >= 96000 && std::chrono::steady_clock::now() - noiseOnlyFrom > std::chrono::milliseconds(300);
    })) << "the processor does not offer learning";
    ASSERT_TRUE(clickControl(tavro::ui::ControlKind::noiseLearn, 0));
    ASSERT_TRUE(playUntil(0, 0.05f, [&] { return editor->telemetry().noise.profileState == 1; }))
        << "the Learn click did not start a capture";
    ASSERT_TRUE(playUntil(0, 0.05f, [&] { return editor->telemetry().noise.captureReady; }));
    settle(0, 0.05f);
    // Capturing: "Ready to finish" in the Noise accent where the status title goes.
    const auto titlePixels = [](const vp::Image& screen) {
        return pixelsNear(screen, windowRectOfPage({80, 375, 312, 32}), tavro::ui::palette::accentNoise, 24);
    };
    const vp::Image capturing = screenShowing(0, 0.05f, [&](const vp::Image& image) { return titlePixels(image) > 20; });
    EXPECT_TRUE(vp::savePng(capturing.view(), (folder / "tavro-noise-capturing-x11.png").string()));
    EXPECT_GT(titlePixels(capturing), 20);
    ASSERT_TRUE(clickControl(tavro::ui::ControlKind::noiseLearn, 1));  // "Finish"
    ASSERT_TRUE(playUntil(0, 0.05f, [&] {
        const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
        return t.noise.profileState == 2 && std::isfinite(t.noise.appliedReductionDb) && t.noise.appliedReductionDb > 1;
    })) << "no profile or no reduction";
    settle(0, 0.05f);
    const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
    int finite = 0;
    for (float v : t.noise.profileDb) finite += std::isfinite(v) ? 1 : 0;
    EXPECT_GT(finite, 40);
    // White noise: the learned profile is flat within a few dB (no hum left in it).
    for (std::size_t i = 0; i < t.noise.profileDb.size(); ++i) {
        if (std::isfinite(t.noise.profileDb[i])) {
            EXPECT_GT(t.noise.profileDb[i], -6) << tavro::ui::noiseProfileHz(i) << " Hz";
        }
    }
    // The profile curve and the reduction bar in the Noise accent.
    const auto profilePixels = [](const vp::Image& screen) {
        return pixelsNear(screen, windowRectOfPage(tavro::ui::layout::noiseProfileGraph),
                          tavro::ui::palette::accentNoise, 24);
    };
    const auto barPixels = [](const vp::Image& screen) {
        return pixelsNear(screen, windowRectOfPage({757, 452, 296, 12}), tavro::ui::palette::accentNoise, 24);
    };
    const vp::Image screen = screenShowing(0, 0.05f, [&](const vp::Image& image) {
        return profilePixels(image) > 300 && barPixels(image) > 10;
    });
    EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-noise-x11.png").string()));
    EXPECT_GT(profilePixels(screen), 300);
    EXPECT_GT(barPixels(screen), 10);
}

}  // namespace
