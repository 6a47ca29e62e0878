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

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/image_codec.h"
#include "platform/plug_view.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/controller/view.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/palette.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/private_display.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
using tavro::ui::PageKind;

constexpr std::int32_t kRepairBlock = 512;

// The whole screen as an opaque image.
vp::Image grabRepairScreen(Display* x) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, DefaultRootWindow(x), &a);
    XImage* shot = XGetImage(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(a.width),
                             static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    vp::Image image = vp::Image::create(a.width, a.height);
    if (!shot) return image;
    for (int yy = 0; yy < a.height; ++yy)
        for (int xx = 0; xx < a.width; ++xx)
            image.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(xx)] =
                0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(shot, xx, yy)) & 0xFFFFFFu);
    XDestroyImage(shot);
    return image;
}

// Runs xdotool on the private display; false when it cannot run or fails.
bool runXdotool(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        std::string name = "xdotool";
        argv.push_back(name.data());
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;  // getmouselocation prints
        execvp("xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Pixels of `image` inside `r` (window pixels) within `tolerance` of `colour`.
int pixelsNear(const vp::Image& image, const vp::RectF& r, tavro::ui::Argb colour, int tolerance) {
    int count = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
            const tavro::ui::Argb c = image.pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) +
                                                     static_cast<std::size_t>(x)];
            bool near = true;
            for (int shift = 0; shift < 24; shift += 8)
                near = near && std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <=
                                   tolerance;
            count += near ? 1 : 0;
        }
    return count;
}

// A page-space rectangle as window pixels at scale 1.
vp::RectF windowRectOfPage(const vp::RectF& r) {
    namespace L = tavro::ui::layout;
    return {1 + (r.x - 1) * L::pageScaleX, 62 + (r.y - 96) * L::pageScaleY, r.width * L::pageScaleX,
            r.height * L::pageScaleY};
}

struct PlayingInstance {
    explicit PlayingInstance(vask::hosting::PlugFrame& frame) {
        view = new tavro::vst3::View(connected.controller(), vp::x11Provider());
        view->setFrame(&frame);
    }
    ~PlayingInstance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    // Sets a parameter on both sides, as a host does: the controller's value
    // now, the processor's with the next block.
    void setParameter(ParamID id, double normalized) {
        connected.controller().setParamNormalized(id, normalized);
        pending.push_back({id, normalized});
    }
    bool start() {
        auto& instance = *connected.instance;
        if (instance.setupProcessing(48000.0, kRepairBlock) != kResultOk || instance.setActive(true) != kResultOk ||
            instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kRepairBlock);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return true;
    }
    // `blocks` blocks of the hum (level `hum`, 0 none) over white noise (`noiseLevel`).
    bool play(int blocks, float hum, float noiseLevel) {
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        for (int b = 0; b < blocks; ++b) {
            for (const auto& [id, value] : pending) block->inputChanges().addPoint(id, 0, value);
            pending.clear();
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) {
                float* in = buffers->input(0, ch);
                for (int i = 0; i < kRepairBlock; ++i) {
                    const double t = static_cast<double>(phase + i) / 48000.0;
                    double s = 0;
                    for (int k = 1; k <= 7; ++k) s += std::sin(2 * std::numbers::pi * 50.0 * k * t) / (k * k);
                    in[i] = hum * static_cast<float>(s) + noiseLevel * white(random);
                }
            }
            phase += kRepairBlock;
            if (connected.instance->processor()->process(block->build(kRepairBlock)) != kResultOk) return false;
            block->nextBlock();
        }
        return true;
    }
    tavro::ui::EditorWindow* editor() const {
        return view->editorWindow() ? tavro::ui::EditorWindow::of(*view->editorWindow()) : nullptr;
    }

    tavro::vst3::testing::ConnectedInstance connected;
    tavro::vst3::View* view = nullptr;
    vask::hosting::Transport transport{48000, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;
    std::vector<std::pair<ParamID, double>> pending;
    std::minstd_rand random{7};
    long phase = 0;
};

TEST(TavroRestorationPagesX11, HumLinesAndALearnedProfileWhileAudioRuns) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x800x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    if (!runXdotool({"getmouselocation"})) GTEST_SKIP() << "xdotool is not available";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 680, 0, 0, 0x202020);
    XMapWindow(x, hostWindow);
    XSync(x, False);

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    {
        PlayingInstance tavro(*frame);
        // De-Hum on a 50 Hz line with 7 harmonics 36 dB deep; Noise Reduction
        // on before the activation, which carries its latency.
        tavro.setParameter(960, 1.0);
        tavro.setParameter(961, 0.0);
        tavro.setParameter(962, tavro::params::toNormalized(962, 7));
        tavro.setParameter(963, 36.0 / 60.0);
        tavro.setParameter(976, 1.0);
        ASSERT_EQ(tavro.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostWindow)),
                                       "X11EmbedWindowID"),
                  kResultOk);
        tavro::ui::EditorWindow* editor = tavro.editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(tavro.start());

        // Plays while the host's loop runs the editor's 33 ms tick, until `done`.
        const auto playUntil = [&](float hum, float noise, const std::function<bool()>& done) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!done()) {
                if (std::chrono::steady_clock::now() > end) return false;
                if (!tavro.play(8, hum, noise)) return false;
                loop.runFor(40);
            }
            return true;
        };
        const auto settle = [&](float hum, float noise) {
            for (int i = 0; i < 6; ++i) {
                tavro.play(4, hum, noise);
                loop.runFor(40);
            }
            XSync(x, False);
        };
        // The screen once `shows` holds for it (or after 3 s): the editor's frames go out on the
        // window system's own connection, so a busy server may answer this connection first.
        const auto screenShowing = [&](float hum, float noise, const std::function<bool(const vp::Image&)>& shows) {
            XSync(x, False);
            vp::Image screen = grabRepairScreen(x);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!shows(screen) && std::chrono::steady_clock::now() < end) {
                tavro.play(4, hum, noise);
                loop.runFor(30);
                XSync(x, False);
                screen = grabRepairScreen(x);
            }
            return screen;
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
        const long humStoppedAt = tavro.phase;
        editor->showStage(PageKind::NoiseReduction, true);
        ASSERT_EQ(editor->page(), PageKind::NoiseReduction);
        // A noise-only passage first: the De-Hum notches ring on for a while after the hum stops.
        const auto noiseOnlyFrom = std::chrono::steady_clock::now();
        ASSERT_TRUE(playUntil(0, 0.05f, [&] {
            const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
            return t.noiseOption.effective == 1 && t.noise.canLearn && t.noise.profileState == 0 &&
                   tavro.phase - humStoppedAt >= 96000 && std::chrono::steady_clock::now() - noiseOnlyFrom > std::chrono::milliseconds(300);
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
    XDestroyWindow(x, hostWindow);
    XCloseDisplay(x);
}

}  // namespace
