// The Output page's Peaks view: chain input and delivered sample peaks on a
// -60..+6 dBFS scale, each with its hold, its live and held readouts and
// OVER, and the caption of what the delivered row carries.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/raster_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

constexpr std::uint32_t kPeaksStereoAudition = 953;
constexpr float kPeaksZeroX = 272.0f + 656.0f * 60.0f / 66.0f;  // 0 dBFS: x 868.36

constexpr Argb peaksAlpha(Argb colour, std::uint32_t alpha) noexcept { return (colour & 0x00FFFFFFu) | (alpha << 24); }

std::u16string peaksSignedText(float v) {
    std::u16string text = formatLevelText(v, u"");
    if (std::isfinite(v) && v > 0) text.insert(text.begin(), u'+');
    return text;
}

std::u16string peaksScaleLabel(int db) {
    const std::string s = (db > 0 ? "+" : "") + std::to_string(db);
    return std::u16string(s.begin(), s.end());
}

// The layout as the telemetry gives it: 1 mono, 2 stereo, 0 unknown.
int peaksLayout(const TelemetrySnapshot& t) noexcept { return t.channels == 1 || t.channels == 2 ? static_cast<int>(t.channels) : 0; }

namespace vp = vask::platform;

constexpr float kPeakBarRadius = 2.0f;
constexpr float kPeakBarHeight = 15.0f;

vp::ImageView columns(const vp::ImageView& v, int width) noexcept { return v.part({0, 0, width, v.height}); }

// `bar` (from x 272, its end left of 0 dBFS) drawn as fillGradientRoundRect
// draws it, its columns left of the rounded end copied from `kept` where they
// can be; false, nothing drawn, where that cannot give the same pixels.
//
// Cairo works a gradient's colours out with a rounding that depends on the
// canvas's device offset and on the rows the drawing covers, so a picture
// serves only the canvas origin it was drawn at, with the clip over all of
// the bar's rows; it is drawn on the frame itself, never on a layer of its own.
bool fillPeakBarFromPicture(const Canvas& page, const RectF& bar, Argb colour, PeakBarPicture& kept, int& builds) {
    auto* raster = dynamic_cast<vp::RasterCanvas*>(page.graphics);
    if (!raster) return false;
    const vp::Matrix t = raster->transform();
    if (t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(t.m22 > 0)) return false;
    const RectF whole{272, bar.y, kPeaksZeroX - 272, kPeakBarHeight};
    const double left = whole.x * t.m11 + t.dx, right = (static_cast<double>(whole.x) + whole.width) * t.m11 + t.dx;
    const double top = whole.y * t.m22 + t.dy, bottom = (static_cast<double>(whole.y) + whole.height) * t.m22 + t.dy;
    const auto inRange = [](double v) { return std::fabs(v) < 1e6; };
    if (!inRange(left) || !inRange(right) || !inRange(top) || !inRange(bottom)) return false;
    const vp::IRect device{static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                           static_cast<int>(std::ceil(right) - std::floor(left)),
                           static_cast<int>(std::ceil(bottom) - std::floor(top))};
    vp::IRect clip;
    if (!raster->clipBoundsIn(device, clip) || clip.y > device.y || clip.bottom() < device.bottom()) return false;

    // The copied columns end a pixel left of where the bar's rounded end begins.
    const double endStart = (static_cast<double>(bar.x) + bar.width - kPeakBarRadius) * t.m11 + t.dx;
    const int cut = static_cast<int>(std::floor(endStart)) - 1;
    if (cut - device.x < 4) return false;

    const vp::IPoint at{device.x, device.y};
    const bool current = kept.under && kept.drawn && kept.device == device && kept.transform == t &&
                         kept.y == bar.y && kept.colour == colour && kept.origin == raster->origin();
    const int copied = cut - device.x;
    if (!current || !raster->showsPixels(columns(std::as_const(*kept.under).view(), copied), at)) {
        // Drawn afresh only where the clip holds the whole bar: what lies
        // under it read, the whole bar drawn over the frame and read, and
        // what lay right of the cut put back.
        if (clip.x > device.x || clip.right() < device.right()) return false;
        if (!current) {
            kept.under.reset();
            kept.drawn.reset();
            auto under = std::make_unique<vp::Image>(vp::Image::create(device.width, device.height));
            auto drawn = std::make_unique<vp::Image>(vp::Image::create(device.width, device.height));
            if (!under->valid() || !drawn->valid()) return false;
            kept.under = std::move(under);
            kept.drawn = std::move(drawn);
            kept.device = device;
            kept.transform = t;
            kept.y = bar.y;
            kept.colour = colour;
            kept.origin = raster->origin();
        }
        raster->readPixels(kept.under->view(), at);
        page.fillGradientRoundRect(whole, kPeakBarRadius, colour, peaksAlpha(colour, 0x85), palette::none, 0);
        raster->readPixels(kept.drawn->view(), at);
        const vp::ImageView under = std::as_const(*kept.under).view();
        raster->copyPixels(under.part({copied, 0, under.width - copied, under.height}), {cut, device.y});
        ++builds;
    } else if (!raster->copyPixels(columns(std::as_const(*kept.drawn).view(), copied), at)) {
        return false;
    }

    // The rest of the bar drawn in place, through a clip of the device
    // columns from the cut on.
    raster->save();
    raster->setTransform({});
    raster->clipRect({static_cast<float>(cut), static_cast<float>(device.y), static_cast<float>(device.right() - cut),
                      static_cast<float>(device.height)});
    raster->setTransform(t);
    page.fillGradientRoundRect(bar, kPeakBarRadius, colour, peaksAlpha(colour, 0x85), palette::none, 0);
    raster->restore();
    return true;
}

void fillPeakBar(const Canvas& page, float y, float barEnd, Argb colour, PeakBarPicture* kept, int* builds) {
    const RectF bar{272, y, barEnd - 272, kPeakBarHeight};
    if (kept && builds && fillPeakBarFromPicture(page, bar, colour, *kept, *builds)) return;
    page.fillGradientRoundRect(bar, kPeakBarRadius, colour, peaksAlpha(colour, 0x85), palette::none, 0);
}

void paintPeakBar(const Canvas& page, float y, std::u16string_view label, float v, float h, const PeakHold* hold,
                  Argb rowColour, PeakBarPicture* kept, int* builds) {
    page.drawRoundRect({272, y, 656, 15}, 2, 0xFF242627, palette::none, 0);
    if (std::isfinite(v)) {
        const float x = peakMeterX(v);
        const float barEnd = std::min(x, kPeaksZeroX);
        if (barEnd - 272 > 0) fillPeakBar(page, y, barEnd, rowColour, kept, builds);
        if (x > kPeaksZeroX) page.fillRect({kPeaksZeroX, y, x - kPeaksZeroX, 15}, palette::hot);
        page.drawLine({x, y}, {x, y + 15}, v > 0 ? palette::hot : rowColour, 1.2f);
    }
    if (std::isfinite(h)) {
        const float x = peakMeterX(h);
        page.drawLine({x, y - 3}, {x, y + 18}, h > 0 ? palette::hot : palette::text, 1.3f);
    }
    page.drawText({189, y - 5, 70, 25}, label, 14, palette::textSecondary, kAlignRight, kFontRegular, u"Segoe UI");
    const Argb liveColour = std::isnan(v) ? palette::textMuted : v > 0 ? palette::hot : rowColour;
    page.drawText({947, y - 7, 62, 29}, peaksSignedText(v), 19, liveColour, kAlignCentre, kFontRegular, u"Bahnschrift");
    page.drawText({1014, y - 6, 65, 27}, peaksSignedText(h), 16, h > 0 ? palette::hot : palette::textSecondary,
                  kAlignCentre, kFontRegular, u"Bahnschrift");
    if (hold && hold->overUntil != 0)
        page.drawText({175, y - 5, 49, 25}, u"OVER", 11, palette::hot, kAlignRight, kFontRegular, u"Segoe UI");
}

}  // namespace

float peakMeterX(double levelDb) noexcept {
    return static_cast<float>(272.0 + 656.0 * (std::min(std::max(levelDb, -60.0), 6.0) + 60.0) / 66.0);
}

std::u16string_view peaksStateCaption(const OutputPageContext& context) {
    const TelemetrySnapshot& t = *context.telemetry;
    if (context.model().normalizedValue(params::ids::kChainBypass) >= 0.5) return u"Aligned raw \u00B7 Chain bypass";
    const int layout = peaksLayout(t);
    if (layout == 0) return u"Awaiting host layout";
    if (t.playback.flags[5]) {
        if (t.playback.effectiveAlternate == 0) return u"B \u00B7 Raw input";
        if (t.playback.effectiveAlternate == 1) return u"B \u00B7 WAV reference";
        return u"B \u00B7 Switching sources";
    }
    if (!std::isnan(t.scalars[2]) || (layout == 2 && !std::isnan(t.scalars[3]))) return u"A \u00B7 Processed";
    return u"Awaiting audio";
}

void paintPeaksView(const Canvas& page, const OutputPageContext& context) {
    const TelemetrySnapshot& t = *context.telemetry;
    page.drawPageWell(layout::pageSpace);
    page.fillGradientRoundRect({256, 158, 688, 269}, 3, 0xFF0F1012, 0xFF17181A, 0xFF111213, 1);
    page.fillRect({kPeaksZeroX, 158, 944 - kPeaksZeroX, 269}, 0x0CCD6A52);

    page.drawText({272, 120, 300, 28}, u"Sample peaks \u00B7 dBFS", 15, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI");
    page.drawText({947, 120, 62, 28}, u"Live", 14, palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
    page.drawText({1014, 120, 65, 28}, u"Hold", 14, palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
    for (int db : {-60, -48, -36, -24, -12, -6, 0, 6}) {
        const float x = peakMeterX(db);
        page.drawLine({x, 158}, {x, 427}, db == 0 ? palette::accentDim : palette::gridLine, 1);
        page.drawText({x - 21, 434, 42, 25}, peaksScaleLabel(db), 13, db == 0 ? palette::accent : palette::textSecondary,
                      kAlignCentre, kFontRegular, u"Bahnschrift");
    }
    page.drawLine({38, 292}, {1080, 292}, palette::separator, 1);

    const int layout = peaksLayout(t);
    const std::u16string_view caption = peaksStateCaption(context);
    for (int row = 0; row < 2; ++row) {
        const float y0 = row == 0 ? 171.0f : 310.0f;
        const Argb colour = row == 0 ? palette::signalIn : palette::signalOut;
        page.drawText({38, y0, 201, 38}, row == 0 ? u"Chain Input" : u"Delivered", 25, colour, kAlignLeft, kFontRegular,
                      u"Segoe UI");
        if (row == 1) {
            page.drawText({38, y0 + 43, 207, 28}, caption, 15,
                          caption.starts_with(u"B") ? palette::accentSmooth : palette::text, kAlignLeft, kFontRegular,
                          u"Segoe UI");
            if (caption == u"A \u00B7 Processed" && layout != 1 && context.exists(kPeaksStereoAudition)) {
                const std::u16string monitor =
                    u"Monitor \u00B7 " +
                    params::formatValue(kPeaksStereoAudition, context.model().normalizedValue(kPeaksStereoAudition));
                page.drawText({38, y0 + 71, 204, 25}, monitor, 13, palette::textSecondary, kAlignLeft, kFontRegular,
                              u"Segoe UI");
            }
        }
        const int bars = layout == 1 ? 1 : 2;
        for (int bar = 0; bar < bars; ++bar) {
            const std::size_t channel = static_cast<std::size_t>(row * 2 + bar);
            const float y = bars == 1 ? y0 + 59 : bar == 0 ? y0 + 44 : y0 + 78;
            const PeakHold* hold = context.holds ? &context.holds->peaks[channel] : nullptr;
            const float v = layout == 0 ? kUnavailable : t.scalars[channel];
            const float h = layout == 0 || !hold ? kUnavailable : hold->held;
            paintPeakBar(page, y, bars == 1 ? u"Mono" : bar == 0 ? u"L" : u"R", v, h, layout == 0 ? nullptr : hold,
                         colour, context.peakBars ? &context.peakBars->bars[channel] : nullptr,
                         context.peakBars ? &context.peakBars->builds : nullptr);
        }
    }
}

}  // namespace tavro::ui
