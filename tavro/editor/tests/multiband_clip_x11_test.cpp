// The Multiband and Clip pages on a private Xvfb while audio runs: one whole
// TAVRO instance with its real editor in its plug-in view on the X11 window
// system, driven by the host's run loop, processing three tones (110 Hz,
// 1.2 kHz, 6 kHz) under a slow swell so each Multiband band moves. The
// Multiband stage runs with the "Load OTT" settings and the Clip stage with
// drive into a low threshold. Each page is shown once its live readings
// (the three applied band gains, the clip input and output peaks) have
// reached the editor; they are then looked for on the screen where the page
// draws them, and the editor's part of the screen is kept as
// build/tavro/editor-shots/tavro-editor-<page>-x11.png. Skipped when Xvfb
// is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>

#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/image_codec.h"
#include "platform/plug_view.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/controller/view.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/clip_page_painting.h"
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

constexpr int kMbShotBlock = 512;
constexpr double kMbShotRate = 48000;

vp::Image grabMbScreen(Display* x, int width, int height) {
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

// Whether a pixel within 2 of window point `w` is near `colour`.
bool mbScreenShowsAt(const vp::Image& screen, int cx, int cy, std::uint32_t colour) {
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

// The same for a page-space point (the page is drawn stretched into the frame).
bool mbScreenShows(const vp::Image& screen, tavro::ui::PointF p, std::uint32_t colour) {
    return mbScreenShowsAt(screen, static_cast<int>(std::lround(1 + (p.x - 1) * tavro::ui::layout::pageScaleX)),
                           static_cast<int>(std::lround(62 + (p.y - 96) * tavro::ui::layout::pageScaleY)), colour);
}

struct MultibandClipInstance {
    explicit MultibandClipInstance(vask::hosting::PlugFrame& frame) {
        view = new tavro::vst3::View(connected.controller(), vp::x11Provider());
        view->setFrame(&frame);
    }
    ~MultibandClipInstance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    bool start() {
        auto& instance = *connected.instance;
        if (instance.setupProcessing(kMbShotRate, kMbShotBlock) != kResultOk || instance.setActive(true) != kResultOk ||
            instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kMbShotBlock);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return buffers->inputChannels(0) >= 1;
    }
    // A setting as a host gives it: to the controller and in the next block to the processor.
    void set(ParamID id, double plain) {
        const double normalized = tavro::params::toNormalized(id, plain);
        connected.controller().setParamNormalized(id, normalized);
        if (block) block->inputChanges().addPoint(id, 0, normalized);
    }
    // 110 Hz, 1.2 kHz and 6 kHz, each swelling between about -40 and -8 dBFS
    // at its own slow rate, so every band spends time below and above its thresholds.
    bool play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) {
                float* in = buffers->input(0, ch);
                for (int i = 0; i < kMbShotBlock; ++i) {
                    const double t = static_cast<double>(sample + i) / kMbShotRate;
                    double v = 0;
                    const double tones[][2] = {{110, 0.7}, {1200, 1.1}, {6000, 1.7}};
                    for (const auto& [hz, rate] : tones) {
                        const double swellDb = -24 + 16 * std::sin(2 * std::numbers::pi * rate * t);
                        v += std::pow(10.0, swellDb / 20) * std::sin(2 * std::numbers::pi * hz * t);
                    }
                    in[i] = static_cast<float>(v);
                }
            }
            sample += kMbShotBlock;
            if (connected.instance->processor()->process(block->build(kMbShotBlock)) != kResultOk) return false;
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
    vask::hosting::Transport transport{kMbShotRate, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;
};

TEST(TavroMultibandClipX11, BandGainsAndClipPeaksReachTheScreen) {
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
        MultibandClipInstance tavroInstance(*frame);
        ASSERT_EQ(tavroInstance.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostWindow)),
                                               "X11EmbedWindowID"),
                  kResultOk);
        tavro::ui::EditorWindow* editor = tavroInstance.editor();
        ASSERT_NE(editor, nullptr);
        // Multiband changes the latency: switched on before the activation, so it runs from the start.
        const std::pair<ParamID, double> settings[] = {
            {864, 1},   {865, 65},  {866, 5},   {867, 60},  {868, 12},  {869, 18},  {880, 1},   {881, -40},
            {882, 4},   {883, 1},   {884, -18}, {885, 4},   {888, 1},   {889, -42}, {890, 5},   {891, 1},
            {892, -20}, {893, 6},   {896, 1},   {897, -44}, {898, 6},   {899, 1},   {900, -24}, {901, 8},
            {912, 1},   {913, 12},  {914, -9},  {915, 1}};
        for (const auto& [id, plain] : settings) tavroInstance.set(id, plain);
        ASSERT_TRUE(tavroInstance.start());
        for (const auto& [id, plain] : settings) tavroInstance.set(id, plain);
        ASSERT_TRUE(tavroInstance.play(1));

        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        const auto waitFor = [&](auto&& live) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool ok = false;
            while (!ok && std::chrono::steady_clock::now() < end) {
                if (!tavroInstance.play(6)) return false;
                loop.runFor(70);
                ok = live(editor->telemetry());
            }
            XSync(x, False);
            loop.runFor(40);
            XSync(x, False);
            return ok;
        };

        // Multiband: the stage applied and all three bands reporting a gain, one of them moved.
        editor->showStage(PageKind::Multiband, false);
        ASSERT_EQ(editor->page(), PageKind::Multiband);
        const bool bands = waitFor([](const tavro::ui::TelemetrySnapshot& t) {
            const auto& g = t.multibandGainDb;
            return t.multibandEffective == 1 && std::isfinite(g[0]) && std::isfinite(g[1]) && std::isfinite(g[2]) &&
                   std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2])}) > 1.5f;
        });
        EXPECT_TRUE(bands) << "band gains " << editor->telemetry().multibandGainDb[0] << ", "
                           << editor->telemetry().multibandGainDb[1] << ", " << editor->telemetry().multibandGainDb[2];
        // The frame goes out on the window system's own connection: the probe
        // waits for it (a busy server may answer this connection first), judged
        // by the reading the editor last painted (no audio runs meanwhile).
        const auto settled = [&](auto&& shows) {
            vp::Image screen = grabMbScreen(x, 1120, 680);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!shows(screen) && std::chrono::steady_clock::now() < end) {
                loop.runFor(30);
                XSync(x, False);
                screen = grabMbScreen(x, 1120, 680);
            }
            return screen;
        };
        const tavro::ui::TelemetrySnapshot multiband = editor->telemetry();
        // Each band card's meter lights the cells from 0 dB to its gain (-48..+24 dB) in the
        // lift or cut colour (brightest at the cells' top edge).
        const auto cardsShow = [&](const vp::Image& screen) {
            int marked = 0;
            for (int k = 0; k < 3; ++k) {
                const float gain = multiband.multibandGainDb[static_cast<std::size_t>(k)];
                if (!(std::abs(gain) >= 1.5f)) continue;
                const float mx = 56.0f + 349.0f * static_cast<float>(k);
                const float zero = mx + 305.0f * 48 / 72;
                const float p = mx + 305 * (48 + std::clamp(gain, -48.0f, 24.0f)) / 72;
                if (!mbScreenShows(screen, {(zero + p) / 2, 242},
                                   gain < 0 ? tavro::ui::palette::accentGlue : tavro::ui::palette::accentSmooth))
                    return false;
                ++marked;
            }
            return marked > 0;
        };
        vp::Image screen = settled(cardsShow);
        if (bands) {
            EXPECT_TRUE(cardsShow(screen)) << "band gains " << multiband.multibandGainDb[0] << ", "
                                           << multiband.multibandGainDb[1] << ", " << multiband.multibandGainDb[2];
            EXPECT_FALSE(multiband.multibandPending);  // the stage as applied: nothing waits
        }
        EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-editor-multiband-x11.png").string()));

        // Clip: both peaks known; their markers on the strip.
        editor->showStage(PageKind::Clip, false);
        ASSERT_EQ(editor->page(), PageKind::Clip);
        const bool peaks = waitFor([](const tavro::ui::TelemetrySnapshot& t) {
            return std::isfinite(t.clipInputPeakDb) && std::isfinite(t.clipOutputPeakDb) && t.clipInputPeakDb > -60;
        });
        EXPECT_TRUE(peaks);
        const tavro::ui::TelemetrySnapshot clip = editor->telemetry();
        const tavro::ui::PointF dot = editor->clipOperatingPoint();
        const auto colour = [](float v, std::uint32_t title) { return v > 0 ? tavro::ui::palette::hot : title; };
        const auto stripShows = [&](const vp::Image& shot) {
            return mbScreenShows(shot, {tavro::ui::clipPeakStripX(clip.clipInputPeakDb), 441},
                                 colour(clip.clipInputPeakDb, tavro::ui::palette::signalIn)) &&
                   mbScreenShows(shot, {tavro::ui::clipPeakStripX(clip.clipOutputPeakDb), 461},
                                 colour(clip.clipOutputPeakDb, tavro::ui::palette::signalOut)) &&
                   mbScreenShows(shot, {dot.x + 6.5f, dot.y}, tavro::ui::palette::accentClip);  // the ring
        };
        screen = settled(stripShows);
        if (peaks) {
            // Driven 12 dB into a -9 dB rounded ceiling: the output peak sits at the ceiling or below.
            EXPECT_LE(clip.clipOutputPeakDb, -9 + 0.5f);
            EXPECT_TRUE(stripShows(screen)) << "input peak " << clip.clipInputPeakDb << ", output peak "
                                            << clip.clipOutputPeakDb;
        }
        EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-editor-clip-x11.png").string()));
    }
    XDestroyWindow(x, hostWindow);
    XCloseDisplay(x);
}

}  // namespace
