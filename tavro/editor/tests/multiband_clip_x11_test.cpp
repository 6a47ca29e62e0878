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

#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/processor/params/parameter_model.h"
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

// 110 Hz, 1.2 kHz and 6 kHz, each swelling between about -40 and -8 dBFS
// at its own slow rate, so every band spends time below and above its thresholds.
void multibandSwells(std::int32_t, float* in, std::int32_t frames, long first) {
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / 48000.0;
        double v = 0;
        const double tones[][2] = {{110, 0.7}, {1200, 1.1}, {6000, 1.7}};
        for (const auto& [hz, rate] : tones) {
            const double swellDb = -24 + 16 * std::sin(2 * std::numbers::pi * rate * t);
            v += std::pow(10.0, swellDb / 20) * std::sin(2 * std::numbers::pi * hz * t);
        }
        in[i] = static_cast<float>(v);
    }
}

using TavroMultibandClipX11 = tavro_editor_test::X11EditorTest;

TEST_F(TavroMultibandClipX11, BandGainsAndClipPeaksReachTheScreen) {
    PlayingTavro tavroInstance(vp::x11Provider(), *frame);
    tavroInstance.signal = multibandSwells;
    ASSERT_TRUE(tavroInstance.attach(hostWindow));
    tavro::ui::EditorWindow* editor = tavroInstance.editor();
    ASSERT_NE(editor, nullptr);
    // Multiband changes the latency: switched on before the activation, so it runs from the start.
    const std::pair<ParamID, double> settings[] = {
        {864, 1},   {865, 65},  {866, 5},   {867, 60},  {868, 12},  {869, 18},  {880, 1},   {881, -40},
        {882, 4},   {883, 1},   {884, -18}, {885, 4},   {888, 1},   {889, -42}, {890, 5},   {891, 1},
        {892, -20}, {893, 6},   {896, 1},   {897, -44}, {898, 6},   {899, 1},   {900, -24}, {901, 8},
        {912, 1},   {913, 12},  {914, -9},  {915, 1}};
    // Before the activation only the controller takes them; after it the processor too, with the first block.
    for (const auto& [id, plain] : settings)
        tavroInstance.connected.controller().setParamNormalized(id, tavro::params::toNormalized(id, plain));
    ASSERT_TRUE(tavroInstance.start());
    ASSERT_GE(tavroInstance.inputChannels(), 1);
    for (const auto& [id, plain] : settings) tavroInstance.set(id, tavro::params::toNormalized(id, plain));
    ASSERT_TRUE(tavroInstance.play(1));

    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    const auto waitFor = [&](auto&& live) {
        const bool ok =
            tavro_editor_test::playUntil(tavroInstance, loop, [&] { return live(editor->telemetry()); }, 45);
        desk.sync();
        loop.runFor(40);
        desk.sync();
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
    const auto settled = [&](auto&& shows) { return desk.screenShowing(shows, [&] { loop.runFor(30); }); };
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
            if (!screenShows(screen, {(zero + p) / 2, 242},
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
        return screenShows(shot, {tavro::ui::clipPeakStripX(clip.clipInputPeakDb), 441},
                             colour(clip.clipInputPeakDb, tavro::ui::palette::signalIn)) &&
               screenShows(shot, {tavro::ui::clipPeakStripX(clip.clipOutputPeakDb), 461},
                             colour(clip.clipOutputPeakDb, tavro::ui::palette::signalOut)) &&
               screenShows(shot, {dot.x + 6.5f, dot.y}, tavro::ui::palette::accentClip);  // the ring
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

}  // namespace
