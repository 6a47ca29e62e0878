// The Output page tests' fixture and the Peaks view's kept bar pictures
// compared with bars drawn in place, as a function of the frame scales it
// runs (tavro_output_page_tests runs 1x, the slow
// tavro_output_peaks_rows_tests 1.5x and 2x: each scale's frames cost
// seconds, minutes under the sanitizers).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/page_area_shot.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::differingPixels;
using testing::hasLine;
using testing::linesWith;
using testing::logColour;
using testing::logNumber;
using testing::logTextCall;
using testing::clipToRepaint;
using testing::pixelsOffTheRepaint;
using testing::PaintFixture;

constexpr std::uint32_t kLoudnessOn = 928, kLimiterOn = 929, kCeiling = 930, kDither = 932, kAudition = 953;

struct OutputFixture : PaintFixture {
    OutputFixture() {
        state.page = PageKind::Output;
        telemetry.valid = true;
        telemetry.rate = 48000;
        host.setPlain(kLoudnessOn, 1);
    }
    OutputPageContext page() {
        OutputPageContext c = pageContextOver<OutputPageContext>();
        c.holds = &holds;
        c.loudnessResetFailed = resetFailed;
        c.ceilingDragging = ceilingDragging;
        c.loadWaitRunning = loadWait;
        c.transportWaitRunning = transportWait;
        c.wavMessage = wavMessage;
        c.scrubActive = scrubActive;
        c.scrubSeconds = scrubSeconds;
        return c;
    }
    std::vector<std::string> record(void (*painter)(const Canvas&, const OutputPageContext&)) {
        return testing::recordPagePainter(painter, page(), 1.0f);
    }
    // Telemetry of a playing stereo stream with a loudness measurement under way.
    void live() {
        telemetry.channels = 2;
        telemetry.scalars = {-14.2f, -15.8f, -3.1f, -4.6f, 0, 0};
        telemetry.loudness.active = true;
        telemetry.loudness.seconds = 42.5;
        telemetry.loudness.values = {-13.4f, -14.1f, -14.9f, -1.2f};
    }
    void wavLoaded(double position, double duration) {
        auto& p = telemetry.playback;
        p.monitor = {true, false, true, true};
        p.flags[3] = true;
        p.seconds = position;
        p.duration = duration;
        p.effectiveAlternate = 1;
        const std::u16string name = u"Reference mix.wav";
        std::copy(name.begin(), name.end(), p.name.begin());
        for (std::size_t j = 0; j < p.waveform.size(); ++j)
            p.waveform[j] = static_cast<float>(0.15 + 0.8 * std::fabs(std::sin(static_cast<double>(j) * 0.11)));
    }

    OutputMeterHolds holds;
    bool resetFailed = false, ceilingDragging = false, loadWait = false, transportWait = false, scrubActive = false;
    std::u16string_view wavMessage;
    double scrubSeconds = 0;
};

// The Peaks view on a frame at `scale` under the page transform, over a
// background with some structure, clipped to `clip` (device pixels; none
// when empty), over `under` (a whole frame) when given, with or without kept
// bar pictures; `origin` the first device pixel of the canvas's target (as
// a partial repaint draws into a piece of the window).
vp::Image peaksFrame(OutputFixture& f, float scale, PeakBarPictures* kept, const std::vector<vp::RectF>& clip = {},
                     const vp::Image* under = nullptr, vp::IPoint origin = {}) {
    vp::Image image = vp::Image::create(static_cast<int>(std::ceil(1120 * scale)), static_cast<int>(std::ceil(680 * scale)));
    if (under) std::copy_n(under->view().pixels, static_cast<std::size_t>(image.width()) * image.height(), image.view().pixels);
    const vp::ImageView all = image.view();
    vp::RasterCanvas raster{{all.row(origin.y) + origin.x, all.width - origin.x, all.height - origin.y, all.strideBytes},
                            origin};
    raster.setAntialias(true);
    clipToRepaint(raster, clip);
    raster.scale(scale, scale);
    if (!under) {
        const Canvas window{&raster, 1.0f, nullptr};
        window.fillGradientRoundRect({0, 0, 1120, 680}, 0, 0xFF30343A, 0xFF101214, palette::none, 0);
        for (int x = 0; x < 1120; x += 7) window.fillRect({static_cast<float>(x), 0, 3, 680}, 0x80C0A060);
    }
    raster.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    raster.scale(layout::pageScaleX, layout::pageScaleY);
    raster.clipRect(layout::pageSpace);  // as the window clips the page (its edges may cut pixels)
    OutputPageContext context = f.page();
    context.peakBars = kept;
    paintPeaksView(Canvas{&raster, layout::pageScaleY, nullptr}, context);
    raster.flush();
    return image;
}

// Every level from below the scale to above it (ends landing anywhere in a
// pixel) at each of `scales`, stereo and mono: the bars drawn from kept
// pictures equal the bars drawn in place, each bar's picture is drawn once,
// again when what lies under it changed, and apart for a canvas whose first
// pixel lies elsewhere.
void keptBarPicturesAtScales(std::initializer_list<float> scales) {
    // Levels from below the scale to above it, ends landing anywhere in a pixel.
    const float levels[] = {-INFINITY, -70.0f, -60.0f, -59.93f, -59.5f, -57.0f, -48.0f, -41.37f, -30.02f, -24.5f,
                            -17.75f,   -12.0f, -9.6f,  -6.01f,  -3.33f, -1.0f,  -0.2f,  0.0f,    0.4f,    3.0f,
                            6.0f,      9.0f,   NAN};
    for (const float scale : scales) {
        SCOPED_TRACE(scale);
        for (const int channels : {2, 1}) {
            SCOPED_TRACE(channels);
            OutputFixture f;
            f.live();
            f.telemetry.channels = static_cast<std::uint32_t>(channels);
            f.holds.peaks = {PeakHold{-12.0f, 1, 0}, {-13.5f, 1, 0}, {-2.2f, 1, 0}, {0.4f, 1, 2000}};
            PeakBarPictures kept;
            long lit = 0;
            for (std::size_t i = 0; i < std::size(levels); ++i) {
                for (std::size_t ch = 0; ch < 4; ++ch)
                    f.telemetry.scalars[ch] = levels[(i + 5 * ch) % std::size(levels)];
                const vp::Image inPlace = peaksFrame(f, scale, nullptr);
                const vp::Image fromKept = peaksFrame(f, scale, &kept);
                EXPECT_EQ(differingPixels(inPlace, fromKept), 0) << "levels from " << i;
                lit += differingPixels(inPlace, peaksFrame(f, scale, nullptr, {{0, 0, 1, 1}}));
            }
            EXPECT_GT(lit, 0);
            // Every bar drawn whole once: its picture serves every later level.
            EXPECT_EQ(kept.builds, channels == 1 ? 2 : 4);

            // What lies under a bar changed: its picture is drawn again.
            const int builds = kept.builds;
            f.telemetry.scalars = {-20.0f, -20.0f, -20.0f, -20.0f, 0, 0};
            for (PeakBarPicture& bar : kept.bars)
                if (bar.under) bar.under->view().row(bar.under->height() / 2)[1] ^= 0x00010101u;
            EXPECT_EQ(differingPixels(peaksFrame(f, scale, nullptr), peaksFrame(f, scale, &kept)), 0);
            EXPECT_EQ(kept.builds, builds + (channels == 1 ? 2 : 4));

            // A canvas whose first pixel lies elsewhere (Cairo rounds the
            // gradient otherwise there): pictures of its own.
            const vp::Image elsewhere = peaksFrame(f, scale, &kept, {}, nullptr, {3, 57});
            EXPECT_EQ(differingPixels(peaksFrame(f, scale, nullptr, {}, nullptr, {3, 57}), elsewhere), 0);
            EXPECT_EQ(kept.builds, builds + (channels == 1 ? 4 : 8));
        }
    }
}

}  // namespace
}  // namespace tavro::ui
