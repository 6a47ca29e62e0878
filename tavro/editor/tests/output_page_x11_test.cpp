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
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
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
#include "tavro/pages/output_page_painting.h"
#include "testsupport/private_display.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
namespace ui = tavro::ui;

constexpr int kOutputShotBlock = 512;
constexpr double kOutputShotRate = 48000;

vp::Image grabOutputScreen(Display* x, int width, int height) {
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
bool outputScreenShows(const vp::Image& screen, ui::PointF p, std::uint32_t colour) {
    const int cx = static_cast<int>(std::lround(1 + (p.x - 1) * ui::layout::pageScaleX));
    const int cy = static_cast<int>(std::lround(62 + (p.y - 96) * ui::layout::pageScaleY));
    for (int yy = cy - 2; yy <= cy + 2; ++yy)
        for (int xx = cx - 2; xx <= cx + 2; ++xx) {
            if (xx < 0 || yy < 0 || xx >= screen.width() || yy >= screen.height()) continue;
            const std::uint32_t px = screen.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(screen.width()) +
                                                     static_cast<std::size_t>(xx)];
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                                 static_cast<int>((colour >> shift) & 0xFF)));
            if (worst <= 28) return true;
        }
    return false;
}

// A 16-bit stereo WAV of a 440 Hz sine at half scale.
void writeOutputShotWav(const std::filesystem::path& path, double seconds) {
    const std::uint32_t rate = 48000, frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::uint8_t> b;
    const auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&b](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    u32(36 + frames * 4);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double envelope = 0.35 + 0.65 * std::fabs(std::sin(std::numbers::pi * i / (rate * 0.75)));
        const auto s = static_cast<std::int16_t>(std::lround(16383.0 * envelope * std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct OutputPageInstance {
    explicit OutputPageInstance(vask::hosting::PlugFrame& frame) {
        view = new tavro::vst3::View(connected.controller(), vp::x11Provider());
        view->setFrame(&frame);
    }
    ~OutputPageInstance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    bool start() {
        auto& instance = *connected.instance;
        if (instance.setupProcessing(kOutputShotRate, kOutputShotBlock) != kResultOk ||
            instance.setActive(true) != kResultOk || instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kOutputShotBlock);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return buffers->inputChannels(0) == 2;
    }
    // What a host does when the plug-in asks for a restart (the limiter changes the latency).
    bool restart() {
        auto& instance = *connected.instance;
        return instance.setProcessing(false) == kResultOk && instance.setActive(false) == kResultOk &&
               instance.setActive(true) == kResultOk && instance.setProcessing(true) == kResultOk;
    }
    // A setting as a host gives it: to the controller and in the next block to the processor.
    void set(ParamID id, double normalized) {
        connected.controller().setParamNormalized(id, normalized);
        block->inputChanges().addPoint(id, 0, normalized);
    }
    // A 220 Hz tone swelling every 1.5 s; the left channel peaks at +1.6 dBFS, the right 6 dB lower.
    bool play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::int32_t ch = 0; ch < 2; ++ch) {
                float* in = buffers->input(0, ch);
                for (int i = 0; i < kOutputShotBlock; ++i) {
                    const double t = static_cast<double>(sample + i) / kOutputShotRate;
                    const double swell = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * t / 1.5);
                    in[i] = static_cast<float>((ch == 0 ? 1.2 : 0.6) * swell * std::sin(2 * std::numbers::pi * 220 * t));
                }
            }
            sample += kOutputShotBlock;
            if (connected.instance->processor()->process(block->build(kOutputShotBlock)) != kResultOk) return false;
            block->nextBlock();
        }
        return true;
    }
    ui::EditorWindow* editor() const { return view->editorWindow() ? ui::EditorWindow::of(*view->editorWindow()) : nullptr; }
    std::optional<ui::Control> control(std::u16string_view label) const {
        for (const ui::Control& c : editor()->currentControls())
            if (c.label == label) return c;
        return std::nullopt;
    }
    bool activate(std::u16string_view label) {
        const auto c = control(label);
        if (!c) return false;
        editor()->activateControl(*c, false);
        return true;
    }

    long sample = 0;
    tavro::vst3::testing::ConnectedInstance connected;
    tavro::vst3::View* view = nullptr;
    vask::hosting::Transport transport{kOutputShotRate, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;
};

TEST(TavroOutputPageX11, EveryMeterViewPaintsItsLiveReadings) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x800x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 680, 0, 0, 0x202020);
    XMapWindow(x, hostWindow);
    XSync(x, False);

    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    const std::filesystem::path wav = vask::testing::buildPath("tavro/output-x11-test") / "mix-reference.wav";
    std::filesystem::create_directories(wav.parent_path());
    writeOutputShotWav(wav, 3.0);

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    {
        OutputPageInstance tavroInstance(*frame);
        ASSERT_EQ(tavroInstance.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostWindow)),
                                               "X11EmbedWindowID"),
                  kResultOk);
        ui::EditorWindow* editor = tavroInstance.editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(tavroInstance.start());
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
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                if (!tavroInstance.play(blocks)) return false;
                loop.runFor(70);
                if (done()) return true;
            }
            return false;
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
            ASSERT_TRUE(tavroInstance.activate(s.tab));
            const bool live = runUntil([&] { return s.live(*editor); }, 15, s.blocks);
            EXPECT_TRUE(live);
            const ui::TelemetrySnapshot now = editor->telemetry();
            vp::Image screen = grabOutputScreen(x, 1120, 680);
            const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!s.onScreen(screen, now, *editor) && std::chrono::steady_clock::now() < seen) {
                loop.runFor(30);
                XSync(x, False);
                screen = grabOutputScreen(x, 1120, 680);
            }
            EXPECT_TRUE(!live || s.onScreen(screen, now, *editor));
            EXPECT_TRUE(vp::savePng(screen.view(), (folder / ("tavro-editor-output-" + std::string(s.name) + "-x11.png")).string()));
        }

        // Compare: B is the WAV reference, loaded and played, listened to.
        ASSERT_TRUE(tavroInstance.activate(u"Compare"));
        editor->requestMonitorSource({1, 1, 1, 1});
        ASSERT_TRUE(editor->host().loadReference(wav.u16string()));
        ASSERT_TRUE(runUntil([&] {
            const auto& p = editor->telemetry().playback;
            return p.flags[3] && !p.flags[0] && p.duration > 2.9 && p.monitor[1];
        }, 12));
        loop.runFor(150);  // the editor's waits after the requests run out
        ASSERT_TRUE(tavroInstance.activate(u"Play"));
        EXPECT_TRUE(runUntil([&] {
            const auto& p = editor->telemetry().playback;
            return p.flags[1] && p.flags[5] && p.effectiveAlternate == 1 && p.seconds > 0.9;
        }, 12));
        const ui::TelemetrySnapshot now = editor->telemetry();
        const auto columnShown = [&](const vp::Image& screen) {
            // The first column is played and heard: full opacity in the listening colour.
            return outputScreenShows(screen, {52, 355}, ui::palette::accentSmooth);
        };
        vp::Image screen = grabOutputScreen(x, 1120, 680);
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!columnShown(screen) && std::chrono::steady_clock::now() < seen) {
            loop.runFor(30);
            XSync(x, False);
            screen = grabOutputScreen(x, 1120, 680);
        }
        EXPECT_TRUE(columnShown(screen)) << "position " << now.playback.seconds;
        EXPECT_TRUE(vp::savePng(screen.view(), (folder / "tavro-editor-output-compare-x11.png").string()));
    }
    XDestroyWindow(x, hostWindow);
    XCloseDisplay(x);
}

}  // namespace
