// The De-Hum page: the chain input's spectrum from 0 to 720 Hz with the
// mains harmonics marked, the harmonic strip (its markers are page
// controls), and the notch graph: one notch per configured harmonic down to
// the shared depth, with the handle that drags that depth.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/path.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/restoration_page_painting.h"
#include "tavro/pages/still_base.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

// Parameter ids of the De-Hum stage, read through the control model.
constexpr std::uint32_t kDeHumEnableId = 960;
constexpr std::uint32_t kDeHumLineId = 961;
constexpr std::uint32_t kDeHumHarmonicsId = 962;
constexpr std::uint32_t kDeHumDepthId = 963;
// Span of both frequency axes: twelve harmonics of 60 Hz reach exactly 720 Hz, while 50 Hz mains
// reach 600 Hz.
constexpr double kDeHumAxisHz = 720;
// Notch depth maps as y = 290 + depth · 133 for normalized depth 0..1.
constexpr float kNotchTop = 290;
constexpr float kNotchHeight = 133;
// Notch colour when the notches are not live.
constexpr Argb kNotchIdleColour = 0xFF978FA6;

std::u16string deHumAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Replaces the alpha byte. Alpha is expected to be 0..0xFF, since larger values would spill past
// bit 31.
constexpr Argb deHumAlpha(Argb colour, std::uint32_t alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

}  // namespace

// Linear and unclamped: 0 Hz at the notch graph's left edge, 720 Hz at its right edge. Example:
// the 12th harmonic of 50 Hz (600 Hz) lies 5/6 of the way across.
float deHumFrequencyX(double hz) noexcept {
    return static_cast<float>(hz / kDeHumAxisHz * layout::deHumNotchGraph.width + layout::deHumNotchGraph.x);
}

DeHumView deHumView(const RestorationPageContext& context) {
    DeHumView v;
    v.available = context.exists(kDeHumLineId) && context.exists(kDeHumHarmonicsId);
    // Without both the line and the harmonics parameters, the default view is returned with
    // available false.
    if (!v.available) return v;
    const ControlModel m = context.model();
    v.lineHz = m.normalizedValue(kDeHumLineId) >= 0.5 ? 60 : 50;
    // The plain harmonic count is truncated toward zero, so 3.9 counts as 3 notches.
    v.count = static_cast<std::int32_t>(std::trunc(params::toPlain(kDeHumHarmonicsId, m.normalizedValue(kDeHumHarmonicsId))));
    v.applicable = m.isParameterApplicable(kDeHumDepthId);
    v.depth = m.normalizedValue(kDeHumDepthId);
    v.depthY = static_cast<float>(kNotchTop + v.depth * kNotchHeight);
    // The notches are live only when Depth applies, Enable is on, the chain is not bypassed and
    // the depth is above zero. Otherwise the idle colour is used.
    const bool live = v.applicable && m.normalizedValue(kDeHumEnableId) >= 0.5 &&
                      m.normalizedValue(params::ids::kChainBypass) < 0.5 && v.depth > 0;
    v.notchColour = live ? palette::accentDeHum : kNotchIdleColour;
    return v;
}

namespace {

// The spectrum's title, level lines with their labels and harmonic lines.
void paintDeHumSpectrumScale(const Canvas& page, double lineHz) {
    const RectF r = layout::deHumInputSpectrum;
    const float right = r.x + r.width;
    const float bottom = r.y + r.height;
    page.drawText({74, 106, 342, 27}, u"Chain input \u00B7 dBFS", 16, palette::signalIn, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    // Five level lines (0, -24, -48, -72, -96 dB), with 0 dB on the top edge and -96 dB on the
    // bottom.
    for (int t = 0; t >= -96; t -= 24) {
        const float y = r.y - static_cast<float>(t) / 96 * r.height;
        page.drawLine({r.x, y}, {right, y}, t == 0 ? palette::gridLineMajor : palette::gridLine, 1);
        page.drawText({14, y - 8, 43, 16}, deHumAscii(std::to_string(t)), 12, palette::textSecondary, kAlignRight,
                      kFontRegular, u"Bahnschrift");
    }
    for (int k = 1; k <= 12; ++k) {
        const float x = deHumFrequencyX(k * lineHz);
        page.drawLine({x, r.y}, {x, bottom}, palette::gridLine, 1);
    }
}

// The spectrum itself (or the notice that there is none).
void paintDeHumSpectrumTrace(const Canvas& page, const RestorationPageContext& context) {
    const RectF r = layout::deHumInputSpectrum;
    const TelemetrySnapshot& t = *context.telemetry;
    const auto waiting = [&] {
        page.drawText(r, u"Waiting for input", 13, palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
    };
    // Without valid telemetry, only the "Waiting for input" notice is drawn.
    if (!t.valid) return waiting();
    const double binWidth = t.rate / static_cast<double>(t.spectrumFftSize);
    // A non-finite or zero bin width draws nothing at all, not even the notice.
    if (!(std::isfinite(binWidth) && binWidth > 0)) return;

    bool hasData = false;
    if (page.graphics) {
        page.graphics->save();
        page.graphics->clipRect(r);
    }
    DisplayRunBuilder run(page, r, palette::signalIn);
    // Bin 0 (DC) is skipped. A non-finite value ends the current run, so gaps are left open rather
    // than bridged. Example: at 48 kHz with 4096 bins per FFT, a bin spans about 11.7 Hz.
    for (std::size_t l = 1; l < kSnapshotSpectrumBins; ++l) {
        const double f = static_cast<double>(l) * binWidth;
        const float v = t.pre[l];
        if (!std::isfinite(v)) {
            run.flush();
        } else {
            const double level = std::clamp(static_cast<double>(v), -96.0, 0.0);
            run.add({static_cast<float>(f / kDeHumAxisHz * r.width + r.x), static_cast<float>(r.y - level / 96 * r.height)});
            if (f <= kDeHumAxisHz) hasData = true;
        }
        // The first bin past 720 Hz is still added before the loop stops, so the trace reaches the
        // right edge. The clip trims the overshoot.
        if (f > kDeHumAxisHz) break;
    }
    run.flush();
    if (run.filled && page.graphics) {
        // The area under the stroke is filled down to the bottom edge. Then a 6 px translucent pen
        // is drawn under the 1.9 px line for a glow.
        page.graphics->fillBelowCurve(run.stroke, r.y + r.height, vp::Brush::vertical(r, 0x3292C3E7, 0x0592C3E7));
        vp::Pen glow(0x2392C3E7, 6);
        glow.join = vp::LineJoin::Round;
        vp::Pen line(palette::signalIn, 1.9f);
        line.join = vp::LineJoin::Round;
        page.graphics->drawPath(run.stroke, glow);
        page.graphics->drawPath(run.stroke, line);
    }
    if (page.graphics) page.graphics->restore();
    // The notice also appears when finite values exist only above 720 Hz, since those never set
    // hasData.
    if (!hasData) waiting();
}

// What lies under the spectrum's trace and never moves with it: the page's
// and the panel's backgrounds and the spectrum's scale.
void paintDeHumStill(const Canvas& page, double lineHz) {
    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF201E24, 0xFF151519, palette::none, 0);
    page.fillGradientRoundRect({74, 142, 978, 281}, 5, 0xFF14161A, 0xFF19161E, 0xFF3C3643, 1);
    paintDeHumSpectrumScale(page, lineHz);
}

void paintDeHumPageWith(const Canvas& page, const RestorationPageContext& context, StillBase* base) {
    const DeHumView v = deHumView(context);
    if (!v.available) {
        page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF201E24, 0xFF151519, palette::none, 0);
        page.drawText({60, 273, 1000, 45}, u"Harmonic settings unavailable", 20, palette::textSecondary, kAlignCentre,
                      kFontRegular, u"Segoe UI");
        return;
    }
    const Argb notch = v.notchColour;
    const RectF g = layout::deHumNotchGraph;
    const float left = g.x;
    const float right = g.x + g.width;
    const float bottom = g.y + g.height;

    const auto still = [&](const Canvas& c) { paintDeHumStill(c, v.lineHz); };
    // If there is no base, or the base cannot supply the still, the still is painted directly. The
    // live trace is always painted on top afresh.
    if (!base || !paintStillOverBase(page, *base, layout::deHumInputSpectrum, static_cast<std::uint64_t>(v.lineHz), still))
        still(page);
    paintDeHumSpectrumTrace(page, context);

    const RectF strip = layout::deHumHarmonicStrip;
    page.fillGradientRoundRect(strip, 0, 0xFF2C2832, 0xFF221E28, palette::none, 0);
    page.drawLine({left, strip.y}, {right, strip.y}, 0xFF4E4658, 1);
    page.drawLine({left, strip.y + strip.height}, {right, strip.y + strip.height}, 0xFF473D55, 1);

    // Depth scale from 0 to -60 dB in 15 dB steps across the notch graph's height, labelled with
    // the U+2212 minus sign.
    for (int d = 0; d <= 60; d += 15) {
        const float y = g.y + static_cast<float>(d) * g.height / 60;
        const std::u16string label = d == 0 ? u"0 dB" : u"\u2212" + deHumAscii(std::to_string(d));
        page.drawText({13, y - 8, 44, 16}, label, 12, palette::textSecondary, kAlignRight, kFontRegular, u"Bahnschrift");
        page.drawLine({left, y}, {right, y}, d == 0 ? palette::separator : palette::gridLine, 1);
    }

    // All twelve harmonic lines are drawn. Notches appear only for harmonics up to the configured
    // count, and only while Depth applies.
    for (int i = 1; i <= 12; ++i) {
        const float x = deHumFrequencyX(i * v.lineHz);
        page.drawLine({x, g.y}, {x, bottom}, palette::gridLine, 1);
        if (i > v.count || !v.applicable) continue;
        // The fundamental's notch is wider and heavier than the others.
        const bool first = i == 1;
        const float h = first ? 7.0f : 5.0f;
        // The gradient column is drawn only when the depth lies below the graph's top, so a
        // zero-height rectangle is never filled.
        if (v.depthY > g.y)
            page.fillGradientRoundRect({x - h, g.y, 2 * h, v.depthY - g.y}, 1, deHumAlpha(notch, 0x06),
                                       deHumAlpha(notch, 0x2C), palette::none, 0);
        page.drawLine({x, g.y}, {x, v.depthY}, notch, first ? 2.2f : 1.5f);
        page.drawCircle({x, v.depthY}, first ? 6.1f : 4.5f, 0xFF1B1820, notch, 1.6f);
        page.drawCircle({x, v.depthY}, 1.7f, notch, palette::none, 0);
    }

    // The legend takes the notch colour, so it also shows whether the notches are live.
    page.drawText({725, 424, 327, 19}, u"Configured notches \u00B7 dB", 13, notch, kAlignRight, kFontRegular,
                  u"Segoe UI Semibold");
    page.drawLine({74, 443}, {1052, 443}, 0xFF3A3441, 1);
    page.drawText({500, 448, 309, 45}, u"Drag a notch to set shared depth", 13, palette::textSecondary, kAlignCentre,
                  kFontRegular, u"Segoe UI");
}

}  // namespace

// Scale and trace only, with no backgrounds, for a caller that paints those itself.
void paintDeHumInputSpectrum(const Canvas& page, const RestorationPageContext& context, double lineHz) {
    paintDeHumSpectrumScale(page, lineHz);
    paintDeHumSpectrumTrace(page, context);
}

// Paints everything directly, without a cached still.
void paintDeHumPage(const Canvas& page, const RestorationPageContext& context) {
    paintDeHumPageWith(page, context, nullptr);
}

// Lets the base supply the still layer when it can.
void paintDeHumPageOverBase(const Canvas& page, const RestorationPageContext& context, StillBase& base) {
    paintDeHumPageWith(page, context, &base);
}

}  // namespace tavro::ui
