// The IN/OUT level meter column.
#include "tavro/pages/output_meter_painting.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/raster_canvas.h"
#include "tavro/editor/layout.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

// The meter scale runs from -60 to +6 dBFS.
constexpr float kMeterFloorDb = -60.0f;
constexpr float kMeterCeilingDb = 6.0f;
// The well is 46 wide, split into two 23-wide sides: IN on the left and OUT on the right.
constexpr float kWellWidth = 46.0f;
constexpr float kSideWidth = 23.0f;
constexpr Argb kMeterTop = 0xFF1E1F1F;
constexpr Argb kMeterBottom = 0xFF131414;
constexpr Argb kWellFill = 0xFF0F1010;
constexpr Argb kBarBackground = 0xFF1F2121;

// The side colour at alpha 0x46, the foot of a bar's gradient.
constexpr Argb fadedMeterColour(Argb c) noexcept { return (c & 0x00FFFFFFu) | 0x46000000u; }

// "+6", "0", "-12": the tick labels.
const char16_t* meterTickLabel(int db) noexcept {
    // Any value not listed falls to "-60", so only the tick values that paintMeterStill passes get
    // their own label.
    switch (db) {
        case 6: return u"+6";
        case 0: return u"0";
        case -6: return u"-6";
        case -12: return u"-12";
        case -24: return u"-24";
        case -36: return u"-36";
        case -48: return u"-48";
        default: return u"-60";
    }
}

}  // namespace

// The scale sits 61 below the column's top and 44 above its bottom. That space holds the header
// and the two readout lines.
float outputMeterScaleTop() noexcept { return layout::outputMeter.y + 61; }
float outputMeterScaleBottom() noexcept { return layout::outputMeter.y + layout::outputMeter.height - 44; }

float outputMeterLevelY(float dbfs) noexcept {
    const float top = outputMeterScaleTop();
    const float bottom = outputMeterScaleBottom();
    // NaN is drawn at the floor. Other values are clamped to -60..+6 and mapped linearly, so 0 dB
    // lies 60/66 of the way from bottom to top.
    const float v = std::isnan(dbfs) ? kMeterFloorDb : std::clamp(dbfs, kMeterFloorDb, kMeterCeilingDb);
    return bottom + (top - bottom) * (v - kMeterFloorDb) / (kMeterCeilingDb - kMeterFloorDb);
}

OutputMeterSide outputMeterSide(const TelemetrySnapshot& t, int side) noexcept {
    OutputMeterSide s;
    const bool mono = t.channels == 1;
    const bool stereo = t.channels == 2;
    // Side 0 (IN) reads scalars 0 and 1, and side 1 (OUT) reads scalars 2 and 3.
    const float left = t.scalars[side == 0 ? 0 : 2];
    const float right = t.scalars[side == 0 ? 1 : 3];
    // Mono gives one 20-wide bar. Any other channel count gives two 9-wide bars, and outside
    // stereo both hold NaN and stay empty.
    s.bars = mono ? 1 : 2;
    s.barWidth = mono ? 20.0f : 9.0f;
    s.values[0] = mono || stereo ? left : NAN;
    s.values[1] = stereo ? right : NAN;
    // The stereo readout is the louder channel. A NaN channel is skipped explicitly rather than
    // passed to std::max.
    if (mono) s.readout = left;
    else if (!stereo) s.readout = NAN;
    else if (std::isnan(left)) s.readout = right;
    else if (std::isnan(right)) s.readout = left;
    else s.readout = std::max(left, right);
    return s;
}

MeterReadout outputMeterReadout(float value) {
    MeterReadout r;
    r.text = formatLevelText(value, u"");
    if (std::isfinite(value) && value > 0) r.text.insert(r.text.begin(), u'+');
    // NaN is muted, above 0 is hot, and anything else uses the text colour.
    r.colour = std::isnan(value) ? palette::textMuted : value > 0 ? palette::hot : palette::text;
    return r;
}

namespace {

// Everything of the column that does not follow the readings. None of it
// overlaps what the moving part draws later (bars, their top lines, the
// readouts, the 0 dB line), so the two can be drawn apart in this order.
void paintMeterStill(const Canvas& c, const OutputMeterSide (&sides)[2]) {
    const RectF& m = layout::outputMeter;
    const float top = outputMeterScaleTop();
    const float bottom = outputMeterScaleBottom();
    const float x0 = m.x + 5;
    const RectF well{x0, top - 2, kWellWidth, bottom - top + 4};
    // (The well's opaque fill hides the background inside its rounded corners.)
    c.fillGradientAround(m, kMeterTop, kMeterBottom, {well.x + 3, well.y + 3, well.width - 6, well.height - 6});
    c.drawLine({m.x + 0.5f, m.y}, {m.x + 0.5f, m.y + m.height}, palette::separator, 1);
    c.drawLine({m.x + 1, m.y + m.height - 1}, {m.x + m.width, m.y + m.height - 1}, palette::separator, 1);
    c.drawText({m.x + 1, m.y + 10, m.width - 1, 19}, u"dBFS", 11, palette::textSecondary, kAlignCentre, kFontRegular,
               u"Bahnschrift");

    c.drawRoundRect(well, 3, kWellFill, palette::separator, 1);
    c.drawLine({x0 + kSideWidth, top}, {x0 + kSideWidth, bottom}, palette::separator, 1);

    for (int db : {6, 0, -6, -12, -24, -36, -48, -60}) {
        const float y = outputMeterLevelY(static_cast<float>(db));
        const bool zero = db == 0;
        c.drawLine({x0 + kWellWidth, y}, {x0 + kWellWidth + (zero ? 4.0f : 2.0f), y},
                   zero ? palette::accentDim : palette::textSecondary, 1);
        // Tick labels are drawn only when the column is wider than 55.
        if (m.width - 55 > 0)
            c.drawText({m.x + 54, y - 7, m.width - 55, 14}, meterTickLabel(db), 10,
                       zero ? palette::accent : palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
    }

    for (int side = 0; side < 2; ++side) {
        const Argb colour = side == 0 ? palette::signalIn : palette::signalOut;
        const std::u16string_view name = side == 0 ? u"IN" : u"OUT";
        const float j = x0 + 1.5f + kSideWidth * static_cast<float>(side);
        c.drawText({j - 4, top - 25, 28, 18}, name, 10, colour, kAlignCentre, kFontRegular, u"Segoe UI Semibold");
        const OutputMeterSide& s = sides[side];
        // Bars step by their width plus 2, so stereo bars sit at j and j + 11.
        for (int i = 0; i < s.bars; ++i)
            c.fillRect({j + static_cast<float>(i) * (s.barWidth + 2), top, s.barWidth, bottom - top}, kBarBackground);
    }
}

// The bars, their readouts and the 0 dB line over them.
void paintMeterLive(const Canvas& c, const OutputMeterSide (&sides)[2]) {
    const RectF& m = layout::outputMeter;
    const float bottom = outputMeterScaleBottom();
    const float x0 = m.x + 5;
    const float zeroY = outputMeterLevelY(0);
    for (int side = 0; side < 2; ++side) {
        const Argb colour = side == 0 ? palette::signalIn : palette::signalOut;
        const std::u16string_view name = side == 0 ? u"IN" : u"OUT";
        const float j = x0 + 1.5f + kSideWidth * static_cast<float>(side);
        const OutputMeterSide& s = sides[side];
        for (int i = 0; i < s.bars; ++i) {
            const float x = j + static_cast<float>(i) * (s.barWidth + 2);
            const float v = s.values[i];
            if (!std::isfinite(v)) continue;  // unknown or digital silence: an empty bar
            const float p = outputMeterLevelY(v);
            // The gradient runs from the bottom up to the level or to the 0 dB line, whichever is
            // lower. Any part above 0 dB is filled hot. For example +3 dB gives a gradient to 0 dB
            // and a hot block above it.
            const float foot = std::max(zeroY, p);
            c.fillGradientRoundRect({x, foot, s.barWidth, bottom - foot}, 0, colour, fadedMeterColour(colour),
                                    palette::none, 0);
            if (p < zeroY) c.fillRect({x, p, s.barWidth, zeroY - p}, palette::hot);
            // The level's top edge turns hot above 0 dB. It is skipped when the level sits at the
            // bottom of the scale.
            if (p < bottom) c.drawLine({x, p}, {x + s.barWidth, p}, v > 0 ? palette::hot : colour, 1.2f);
        }

        // The readouts stack below the scale: IN at bottom + 7 and OUT at bottom + 22.
        const float y = bottom + 7 + 15 * static_cast<float>(side);
        c.drawText({m.x + 7, y, 28, 15}, name, 10, colour, kAlignLeft, kFontRegular, u"Segoe UI");
        if (m.width - 36 > 0) {
            const MeterReadout r = outputMeterReadout(s.readout);
            c.drawText({m.x + 30, y, m.width - 36, 15}, r.text, 12, r.colour, kAlignRight, kFontRegular,
                       u"Bahnschrift");
        }
    }

    // The 0 dB line is drawn after the bars so it stays visible over them.
    c.drawLine({x0, zeroY}, {x0 + kWellWidth, zeroY}, palette::accentDim, 1);
}

// An exact comparison of all six matrix members. Any change in scale or offset counts as a
// different transform.
bool sameMatrix(const vp::Matrix& a, const vp::Matrix& b) noexcept {
    return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx && a.dy == b.dy;
}

// The still picture copied from `still` (made first when out of date);
// false when the column does not land on whole device pixels of a raster
// canvas with a whole-pixel clip.
bool copyMeterStill(const Canvas& c, const OutputMeterSide (&sides)[2], OutputMeterStill& still) {
    // Caching works only on a raster canvas whose clip falls on whole pixels, with a transform
    // that has no rotation or skew and positive scales. In every other case the caller paints the
    // still part directly.
    auto* raster = dynamic_cast<vp::RasterCanvas*>(c.graphics);
    if (!raster || !raster->clipOnWholePixels()) return false;
    const vp::Matrix t = raster->transform();
    if (t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(t.m22 > 0)) return false;
    const RectF& m = layout::outputMeter;
    // The column's device edges must be whole numbers (and under 1e7, so they fit in int) for a
    // pixel copy to match what painting would give.
    const double left = m.x * t.m11 + t.dx, right = (static_cast<double>(m.x) + m.width) * t.m11 + t.dx;
    const double top = m.y * t.m22 + t.dy, bottom = (static_cast<double>(m.y) + m.height) * t.m22 + t.dy;
    const auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) < 1e7; };
    if (!whole(left) || !whole(right) || !whole(top) || !whole(bottom)) return false;
    const vp::IRect device{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                           static_cast<int>(bottom - top)};
    // The cached picture is reused only if its size, transform, bar counts, yScale and font cache
    // all match. Any change rebuilds it.
    const bool current = still.pixels && still.pixels->width() == device.width &&
                         still.pixels->height() == device.height && sameMatrix(still.transform, t) &&
                         still.bars[0] == sides[0].bars && still.bars[1] == sides[1].bars &&
                         still.yScale == c.yScale && still.fonts == c.fontCache;
    if (!current) {
        // The old image is dropped before building, so a failed build leaves no stale picture and
        // the false return makes the caller paint directly.
        still.pixels.reset();
        auto pixels = std::make_unique<vp::Image>(vp::Image::create(device.width, device.height));
        if (!pixels->valid()) return false;
        {
            // The same device pixels as the frame's (the transform kept, the
            // picture's first pixel at the column's corner).
            vp::RasterCanvas layer(pixels->view(), {device.x, device.y});
            if (!layer.valid()) return false;
            layer.setTransform(t);
            paintMeterStill(Canvas{&layer, c.yScale, c.fontCache}, sides);
            layer.flush();
        }
        still.pixels = std::move(pixels);
        still.transform = t;
        still.bars[0] = sides[0].bars;
        still.bars[1] = sides[1].bars;
        still.yScale = c.yScale;
        still.fonts = c.fontCache;
        // builds counts how many times the picture has been rebuilt.
        ++still.builds;
    }
    // Copies the picture into the frame. A failed copy returns false, and the caller then paints
    // the still part itself.
    return raster->copyPixels(std::as_const(*still.pixels).view(), {device.x, device.y});
}

}  // namespace

void paintOutputMeter(const Canvas& c, const TelemetrySnapshot& telemetry, OutputMeterStill* still) {
    // Nothing is drawn without graphics.
    if (!c.graphics) return;
    const OutputMeterSide sides[2] = {outputMeterSide(telemetry, 0), outputMeterSide(telemetry, 1)};
    // The still part, copied or painted, must come before the live part, which draws over it.
    if (!still || !copyMeterStill(c, sides, *still)) paintMeterStill(c, sides);
    paintMeterLive(c, sides);
}

}  // namespace tavro::ui
