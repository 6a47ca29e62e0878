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
#include "tavro/pages/transient_page_painting.h"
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

constexpr int kStageShotBlock = 512;
constexpr double kStageShotRate = 48000;

// The screen's rectangle at the origin as an opaque image.
vp::Image grabStageScreen(Display* x, int width, int height) {
    XImage* shot = XGetImage(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             AllPlanes, ZPixmap);
    vp::Image image = vp::Image::create(width, height);
    if (!shot) return image;
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            image.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx)] =
                0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(shot, xx, yy)) & 0xFFFFFFu);
    XDestroyImage(shot);
    return image;
}

// Whether a pixel within 2 of the window point of page point `p` is near `colour`.
bool stageScreenShows(const vp::Image& screen, tavro::ui::PointF p, std::uint32_t colour) {
    const int cx = static_cast<int>(std::lround(1 + (p.x - 1) * tavro::ui::layout::pageScaleX));
    const int cy = static_cast<int>(std::lround(62 + (p.y - 96) * tavro::ui::layout::pageScaleY));
    for (int yy = cy - 2; yy <= cy + 2; ++yy)
        for (int xx = cx - 2; xx <= cx + 2; ++xx) {
            if (xx < 0 || yy < 0 || xx >= screen.width() || yy >= screen.height()) continue;
            const std::uint32_t px =
                screen.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(screen.width()) +
                                static_cast<std::size_t>(xx)];
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                                 static_cast<int>((colour >> shift) & 0xFF)));
            if (worst <= 24) return true;
        }
    return false;
}

struct StagePagesInstance {
    explicit StagePagesInstance(vask::hosting::PlugFrame& frame) {
        view = new tavro::vst3::View(connected.controller(), vp::x11Provider());
        view->setFrame(&frame);
    }
    ~StagePagesInstance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    bool start() {
        auto& instance = *connected.instance;
        if (instance.setupProcessing(kStageShotRate, kStageShotBlock) != kResultOk || instance.setActive(true) != kResultOk ||
            instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kStageShotBlock);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return buffers->inputChannels(0) == 2;
    }
    // A setting as a host gives it: to the controller and in the next block to the processor.
    void set(ParamID id, double normalized) {
        connected.controller().setParamNormalized(id, normalized);
        block->inputChanges().addPoint(id, 0, normalized);
    }
    // Bursts every 250 ms: a 150 Hz body and a 2.25 kHz edge under a fast
    // attack and a 60 ms decay; the right channel lags by 60 degrees.
    bool play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::int32_t ch = 0; ch < 2; ++ch) {
                float* in = buffers->input(0, ch);
                const double lag = ch == 0 ? 0.0 : std::numbers::pi / 3;
                for (int i = 0; i < kStageShotBlock; ++i) {
                    const double t = static_cast<double>(sample + i) / kStageShotRate;
                    const double since = std::fmod(t, 0.25);
                    const double envelope = (1 - std::exp(-since / 0.002)) * std::exp(-since / 0.06);
                    const double body = std::sin(2 * std::numbers::pi * 150 * t - lag);
                    const double edge = std::sin(2 * std::numbers::pi * 2250 * t - lag);
                    in[i] = static_cast<float>(0.05 + envelope * (0.45 * body + 0.35 * edge) +
                                               0.02 * std::sin(2 * std::numbers::pi * 440 * t - lag));
                }
            }
            sample += kStageShotBlock;
            if (connected.instance->processor()->process(block->build(kStageShotBlock)) != kResultOk) return false;
            block->nextBlock();
        }
        return true;
    }
    tavro::ui::EditorWindow* editor() const {
        return view->editorWindow() ? tavro::ui::EditorWindow::of(*view->editorWindow()) : nullptr;
    }

    long sample = 0;
    tavro::vst3::testing::ConnectedInstance connected;
    tavro::vst3::View* view = nullptr;
    vask::hosting::Transport transport{kStageShotRate, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;
};

TEST(TavroStagePagesX11, TransientSmoothAndUtilityPagesPaintTheirLiveReadings) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x800x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 680, 0, 0, 0x202020);
    XMapWindow(x, hostWindow);
    XSync(x, False);

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    {
        StagePagesInstance tavroInstance(*frame);
        ASSERT_EQ(tavroInstance.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostWindow)),
                                               "X11EmbedWindowID"),
                  kResultOk);
        tavro::ui::EditorWindow* editor = tavroInstance.editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(tavroInstance.start());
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
            bool live = false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!live && std::chrono::steady_clock::now() < end) {
                ASSERT_TRUE(tavroInstance.play(6));
                loop.runFor(70);
                live = s.live(editor->telemetry());
            }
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
                    shown = stageScreenShows(screen, {(553 + barEnd) / 2, 476},
                                             u < 0 ? tavro::ui::palette::accentGlue : tavro::ui::palette::accentTransient);
                } else if (live && s.page == PageKind::Smooth) {
                    std::array<tavro::ui::PointF, tavro::ui::kSmoothResponsePoints> curve{};
                    tavro::ui::smoothModelledResponse(tavro::ui::layout::smoothGraph, now.rate, now.scalars[5], curve);
                    for (const std::size_t i : {54u, 63u, 81u, 90u})
                        shown = shown && stageScreenShows(screen, curve[i], tavro::ui::palette::accentSmooth);
                } else if (live && s.page == PageKind::Utility && now.outputCorrelation > 0.15f) {
                    shown = stageScreenShows(screen, {790, 336}, tavro::ui::palette::accentTrackComp);
                }
                return shown;
            };
            vp::Image screen = grabStageScreen(x, 1120, 680);
            const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!onScreen(screen) && std::chrono::steady_clock::now() < seen) {
                loop.runFor(30);
                XSync(x, False);
                screen = grabStageScreen(x, 1120, 680);
            }
            EXPECT_TRUE(onScreen(screen)) << "transient gain " << now.transientGainDb << " dB, Smooth cut "
                                          << now.scalars[5] << " dB, correlation " << now.outputCorrelation;
            EXPECT_TRUE(vp::savePng(screen.view(),
                                    (folder / ("tavro-editor-" + std::string(s.name) + "-x11.png")).string()));
        }
        const tavro::ui::TelemetrySnapshot& t = editor->telemetry();
        // The signal's channels are 60 degrees apart: the delivered correlation is clearly positive.
        EXPECT_GT(t.outputCorrelation, 0.2f);
    }
    XDestroyWindow(x, hostWindow);
    XCloseDisplay(x);
}

}  // namespace
