// The EQ graph: its drawing order, the band curves and their composite, the
// response curve through the hardware layer, the handles and the legends.
#include "tavro/pages/eq_graph_painting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/digest_canvas.h"
#include "platform/raster_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_graph_frame.h"
#include "tavro/pages/match_panel_painting.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace eqgraph {

// A band is greyed when the whole EQ is bypassed, when linear phase is in effect and the band's
// shape is all-pass, or when the signal is mono and the band's route slot holds any non-zero
// value.
bool Frame::greyed(std::int32_t band) const {
    return bypassed || (linear && eq.bandShape(band) == kEqShapeAllPass) ||
           (mono && eq.plainValue(band, slot::kRoute) != 0.0);
}

// Greyed bands all share the grid text colour, so handles, markers and labels of an inactive band
// match one another. Every other band gets its own band colour.
Argb Frame::colour(std::int32_t band) const { return greyed(band) ? palette::gridText : bandColour(band); }

}  // namespace eqgraph

namespace {

namespace vp = vask::platform;
using eqgraph::Frame;
using eqgraph::kGraph;
using eqgraph::withAlpha;

// Each byte is widened to one char16_t, which is only right for 7-bit ASCII such as the snprintf
// output built in this file. Copying stops at the terminating null.
std::u16string graphAscii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

// Round joins keep the thick curve strokes from forming spikes where consecutive segments turn
// sharply.
vp::Pen roundPen(Argb colour, float width) {
    vp::Pen pen(colour, width);
    pen.join = vp::LineJoin::Round;
    return pen;
}

// Draws a group of curves through the hardware layer on window paints and
// again with the canvas when the layer refuses or fails (or on prints),
// clipped as the layer clips them: the same pixels either way.
template <class Draw>
void drawCurveGroup(const Frame& frame, EqGraphCaches& caches, Draw&& draw) {
    vp::Canvas& g = *frame.canvas.graphics;
    // Only window paints try the hardware layer. Prints and other paints go straight to the canvas
    // path below.
    if (frame.context.fromPaint) {
        // The layer is created on first use and kept in the caches across frames.
        if (!caches.gpu) caches.gpu = std::make_unique<GpuCurveLayer>();
        if (caches.gpu->beginFrame(g, kGraph, frame.context.nowMs)) {
            draw(CurveRenderer{&frame.canvas, caches.gpu.get()});
            // The function returns only when the layer both accepted and finished the frame. A
            // refused beginFrame or a failed endFrame falls through, so the group is drawn a
            // second time with the canvas rather than going missing.
            if (caches.gpu->endFrame(g, frame.context.nowMs)) return;
        }
    }
    // Save and restore bracket the clip, so it does not reach whatever is painted after this
    // group.
    g.save();
    clipAsCurveLayerFrame(g, kGraph);
    draw(CurveRenderer{&frame.canvas, nullptr});
    g.restore();
}

// A band's fill: a vertical gradient strongest at the graph's top and bottom
// and almost clear at the 0 dB middle (seven stops, drawn as six bands).
void fillBandGradient(const Canvas& c, const vp::Path& path, Argb colour, std::uint32_t edge, std::uint32_t middle) {
    if (path.empty()) return;
    // Stops are fractions of the graph height, with 0.5 at the 0 dB middle. Strip i fades from
    // alphas[i] to alphas[i + 1]. For example, with edge 0x70 and middle 0x35, the strip from 0.44
    // to 0.5 fades from 0x35 down to 0x03.
    constexpr float kStops[7] = {0.0f, 0.24f, 0.44f, 0.5f, 0.56f, 0.76f, 1.0f};
    const std::uint32_t alphas[7] = {edge, edge, middle, 0x03, middle, edge, edge};
    const RectF bounds = path.bounds();
    vp::Canvas& g = *c.graphics;
    for (int i = 0; i < 6; ++i) {
        const float y0 = kGraph.y + kGraph.height * kStops[i];
        const float y1 = kGraph.y + kGraph.height * kStops[i + 1];
        // Strips the path's bounds do not reach are skipped, because their fill would be clipped
        // away entirely.
        if (bounds.bottom() < y0 || bounds.y > y1) continue;
        const RectF band{kGraph.x, y0, kGraph.width, y1 - y0};
        g.save();
        // Clipping to the strip confines each two-colour gradient to its own rows, so the whole
        // path is filled once per strip that it touches.
        g.clipRect(band);
        g.fillPath(path, vp::Brush::vertical(band, withAlpha(colour, alphas[i]), withAlpha(colour, alphas[i + 1]),
                                             vp::GradientWrap::Clamp));
        g.restore();
    }
}

void paintUnselectedBandCurves(const Canvas& c, const BandCurveCache& cache, std::int32_t auditioned) {
    // Only bands flagged in compositeBands are drawn. paintEqBandCurves sets that flag for every
    // drawable band that has a curve, except the selected one.
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b) {
        if (!cache.compositeBands[static_cast<std::size_t>(b)]) continue;
        const BandCurveRecord& record = cache.records[static_cast<std::size_t>(b)];
        // An auditioned value of -1 means no band is auditioned. Otherwise every band but the
        // auditioned one is muted: edge 0x2c, middle 0x12 and stroke 0x4c, instead of 0x70, 0x35
        // and 0xb5.
        const bool muted = auditioned != -1 && auditioned != b;
        const Argb colour = bandColour(b);
        fillBandGradient(c, record.fill, colour, muted ? 0x2c : 0x70, muted ? 0x12 : 0x35);
        c.graphics->strokeColumnCurve(record.stroke, roundPen(withAlpha(colour, muted ? 0x4c : 0xb5), 1.45f));
    }
}

// Band curves are runs of growing x: their lines are drawn column by column.
void paintBandCurve(const Canvas& c, const BandCurveRecord& record, std::int32_t band, std::int32_t auditioned) {
    const bool muted = auditioned != -1 && auditioned != band;
    const Argb colour = bandColour(band);
    fillBandGradient(c, record.fill, colour, muted ? 0x2c : 0x9b, muted ? 0x12 : 0x47);
    c.graphics->strokeColumnCurve(record.stroke, roundPen(withAlpha(colour, 0x39), 5.0f));
    c.graphics->strokeColumnCurve(record.stroke, roundPen(withAlpha(colour, muted ? 0x4c : 0xf7), 2.0f));
}

void paintEqBandCurves(const Frame& frame, EqGraphCaches& caches, double sampleRate, double fTop) {
    // The negated comparison also rejects NaN, so a missing or non-positive sample rate leaves no
    // band curves at all.
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0)) return;
    // fTop must lie right of the graph's left edge in frequency, otherwise there is no span to
    // draw. A NaN fTop is rejected here too.
    if (!(fTop > frame.eq.frequencyAtX(kGraph.x))) return;
    if (!caches.bandCurves) caches.bandCurves = std::make_unique<BandCurveCache>();
    BandCurveCache& cache = *caches.bandCurves;
    const EqGraphPaintContext& context = frame.context;
    const auto range = static_cast<std::int32_t>(frame.range);
    bool rebuild = false;
    // Each record's points depend on the sample rate, range, phase mode and view window, so a
    // change in any of them invalidates every record. The range is compared after truncation to an
    // integer.
    if (cache.sampleRate != sampleRate || cache.displayRange != range || cache.linear != frame.linear ||
        cache.viewStart != frame.state.viewStart || cache.viewSpan != frame.state.viewSpan) {
        cache.sampleRate = sampleRate;
        cache.displayRange = range;
        cache.linear = frame.linear;
        cache.viewStart = frame.state.viewStart;
        cache.viewSpan = frame.state.viewSpan;
        for (BandCurveRecord& record : cache.records) record.valid = false;
        rebuild = true;
    }
    // The composite is drawn at the window's device size, with the other
    // bands dimmed while one is auditioned.
    if (cache.yScale != frame.canvas.yScale || cache.viewScale != context.viewScale ||
        cache.auditionedBand != context.auditionedBand)
        rebuild = true;

    const std::int32_t primary = frame.state.selectedBand;
    bool primaryHasCurve = false;
    std::array<bool, params::kBandCount> set{};
    bool any = false;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b) {
        // The same bands that greyed() marks inactive are skipped here. All-pass bands are skipped
        // whether or not linear phase is in effect.
        if (!frame.eq.isBandActive(b) || frame.eq.bandShape(b) == kEqShapeAllPass) continue;
        if (frame.mono && frame.eq.plainValue(b, eqgraph::slot::kRoute) != 0.0) continue;
        BandCurveRecord& record = cache.records[static_cast<std::size_t>(b)];
        const bool rebuilt =
            buildBandCurve(record, frame.eq, b, sampleRate, fTop, frame.mapping, frame.linear, caches.scratch);
        const bool hasCurve = !record.stroke.empty();
        if (b == primary) {
            primaryHasCurve = hasCurve;
            continue;
        }
        if (!hasCurve) continue;
        set[static_cast<std::size_t>(b)] = true;
        any = true;
        if (rebuilt) rebuild = true;
    }
    // The composite is dropped when any key changed or the set of bands differs, for example when
    // a band is switched off or becomes the selected one. The keys are stored here, so the next
    // frame compares against this one.
    if (rebuild || set != cache.compositeBands) {
        cache.composite.reset();
        cache.compositeBands = set;
        cache.yScale = frame.canvas.yScale;
        cache.viewScale = context.viewScale;
        cache.auditionedBand = context.auditionedBand;
    }
    // No composite is built or drawn unless at least one non-selected band has a curve.
    if (any) {
        if (!cache.composite) {
            // Size is in device pixels: graph size × page scale × view scale, rounded up. For
            // example, a graph 800 units wide at page scale 1 and view scale 1.5 needs 1200
            // pixels.
            const double width = std::ceil(layout::pageScaleX * kGraph.width * context.viewScale);
            const double height = std::ceil(layout::pageScaleY * kGraph.height * context.viewScale);
            if (width >= 1 && height >= 1 && width <= vp::kMaxImageSide && height <= vp::kMaxImageSide) {
                auto image = std::make_unique<vp::Image>(
                    vp::Image::create(static_cast<int>(width), static_cast<int>(height)));
                if (image->valid()) {
                    vp::RasterCanvas target(*image);
                    // The bitmap is cleared to fully transparent, so only the curves' own pixels
                    // cover the page when it is composited.
                    target.clear(0);
                    target.setAntialias(true);
                    // Together the scale and translate map kGraph's top-left corner to pixel (0,
                    // 0) and its bottom-right corner to (width, height).
                    target.scale(static_cast<float>(width / kGraph.width), static_cast<float>(height / kGraph.height));
                    target.translate(-kGraph.x, -kGraph.y);
                    // No font cache is passed, because only paths are drawn into the composite.
                    paintUnselectedBandCurves(Canvas{&target, frame.canvas.yScale, nullptr}, cache,
                                              context.auditionedBand);
                    // The bounds of the painted pixels are kept, so later frames clip the
                    // composite to where it has ink.
                    cache.compositeInk = vp::inkBounds(std::as_const(*image).view());
                    cache.composite = std::move(image);
                    ++cache.compositeBuilds;
                }
            }
        }
        if (cache.composite) {
            vp::Canvas& g = *frame.canvas.graphics;
            g.save();
            // Composited only around its ink: 3 pixels of margin keep nearest
            // sampling and the clip's antialiased edge on transparent pixels,
            // so the frame is the same as with the whole bitmap.
            const vp::IRect ink = cache.compositeInk;
            // The unit values are graph units per bitmap pixel. For example, an ink box starting
            // at pixel 40 with unitX 0.5 gives a clip left edge of kGraph.x + 18.5, which is pixel
            // 37.
            const float unitX = kGraph.width / static_cast<float>(cache.composite->width());
            const float unitY = kGraph.height / static_cast<float>(cache.composite->height());
            g.clipRect({kGraph.x + static_cast<float>(ink.x - 3) * unitX, kGraph.y + static_cast<float>(ink.y - 3) * unitY,
                        static_cast<float>(ink.width + 6) * unitX, static_cast<float>(ink.height + 6) * unitY});
            // The whole bitmap is stretched over kGraph, and the clip above limits which page
            // pixels it touches.
            drawImageThroughCopy(g, *cache.composite, cache.compositeCopy, kGraph, vp::Compositing::SourceOver);
            g.restore();
        } else {
            paintUnselectedBandCurves(frame.canvas, cache, context.auditionedBand);
        }
    }
    // The selected band is drawn last, so it lies over the composite of the others.
    if (primaryHasCurve)
        paintBandCurve(frame.canvas, cache.records[static_cast<std::size_t>(primary)], primary,
                       context.auditionedBand);
}

// One channel of the response as smooth runs of usable points (x only
// grows: drawn column by column, as the band curves and the traces).
void paintResponseCurve(const Frame& frame, const std::array<float, kEqResponsePoints>& values,
                        const EqResponseBuffer& response, Argb colour, float width, const CurveRenderer& renderer,
                        std::vector<PointF>& scratch) {
    vp::Path path;
    std::array<PointF, kEqResponsePoints> run{};
    std::size_t size = 0;
    // Runs of fewer than two points are dropped, so an isolated usable point draws nothing.
    auto flush = [&] {
        if (size >= 2) addMonotoneCurve(path, std::span<const PointF>(run.data(), size), scratch);
        size = 0;
    };
    for (std::size_t j = 0; j < kEqResponsePoints; ++j) {
        const double f = response.frequencies[j];
        const float v = values[j];
        // A non-finite value or non-positive frequency ends the run. The curve shows a gap there
        // instead of bridging across it.
        if (!std::isfinite(v) || !(f > 0.0)) {
            flush();
            continue;
        }
        // A value of 0 dB maps to the graph's middle, and ±range maps to its top and bottom. With
        // range 12, v = 6 gives y = kGraph.y + 0.25 × height. Values beyond ±range land outside
        // the graph and are left for the clip.
        const PointF p{static_cast<float>(frame.x(f)),
                       static_cast<float>(kGraph.y + kGraph.height * (0.5 - v / (2.0 * frame.range)))};
        // A point whose x does not exceed the previous one is skipped without ending the run,
        // which keeps x strictly growing for addMonotoneCurve.
        if (size > 0 && !(p.x > run[size - 1].x)) continue;
        run[size++] = p;
    }
    flush();
    // The trace is stroked at the given width over a halo 4 units wider at alpha 0x23.
    renderer.strokeTrace(path, colour, width, withAlpha(colour, 0x23), width + 4.0f);
}

void paintSelectedBandMarker(const Frame& frame) {
    const std::int32_t band = frame.state.selectedBand;
    // The marker needs a selected band in range that is set in the bandSelection bitmask and is
    // active. Its handle must also lie within the graph's visible x range.
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return;
    if (!(frame.state.bandSelection & (1u << band)) || !frame.eq.isBandActive(band)) return;
    const PointF h = frame.eq.bandHandlePosition(band);
    if (!frame.eq.inGraphXRange(h.x)) return;
    const Argb c = frame.colour(band);
    vp::Pen dashed(withAlpha(c, 0x60), 1.0f);
    dashed.dash = vp::DashStyle::Dash;
    // The dashed line runs from just under the graph's top edge down to the handle.
    frame.canvas.graphics->drawLine(h.x, kGraph.y + 1, h.x, h.y, dashed);

    const std::uint32_t id = EqPageModel::bandId(band, eqgraph::slot::kFrequency);
    const std::u16string label =
        eqBandLabel(params::formatValue(id, frame.eq.normalizedValue(id)),
                    frame.linear && frame.eq.bandShape(band) == kEqShapeAllPass,
                    frame.mono && frame.eq.plainValue(band, eqgraph::slot::kRoute) != 0.0,
                    frame.context.auditionedBand == band,
                    static_cast<std::int32_t>(frame.eq.plainValue(band, eqgraph::slot::kRoute)));
    // The width is estimated at 7 units per character plus 26 of padding. For example, a
    // 10-character label gives a box 96 wide.
    const float width = 7.0f * static_cast<float>(label.size()) + 26.0f;
    // The box is centred on the handle, then pulled back to stay 4 units inside the graph's right
    // or left edge.
    float left = h.x - width / 2;
    if (left > kGraph.x + kGraph.width - width - 4) left = kGraph.x + kGraph.width - width - 4;
    else if (left < kGraph.x + 4) left = kGraph.x + 4;
    // While a band inspector is placed, the dashed line is still drawn but the label box is not.
    if (!frame.inspector.empty()) return;
    const RectF box{left, kGraph.y + 6, width, 24};
    frame.canvas.drawRoundRect(box, 3, palette::graphBottom, palette::boxBorder, 1);
    frame.canvas.drawText(box, label, 14, c, kAlignCentre, kFontRegular, eqgraph::kBahnschrift);
}

void paintBandHandle(const Frame& frame, std::int32_t band) {
    const PointF h = frame.eq.bandHandlePosition(band);
    const bool greyed = frame.greyed(band);
    const Argb c = frame.colour(band);
    const bool inSelection = (frame.state.bandSelection & (1u << band)) != 0;
    const Canvas& canvas = frame.canvas;
    // A selected handle gets a soft 16-unit halo and a filled 12.5-unit disc. A greyed selected
    // band keeps the background fill inside its coloured ring. An unselected band gets a plain
    // 9-unit ring.
    if (inSelection) {
        canvas.drawCircle(h, 16, withAlpha(c, 0x25), palette::none, 0);
        canvas.drawCircle(h, 12.5f, greyed ? palette::graphBottom : c, c, 1.5f);
    } else {
        canvas.drawCircle(h, 9, palette::graphBottom, c, 1.15f);
    }
    char text[16];
    // Band numbers shown are one-based: band 0 is labelled "1".
    std::snprintf(text, sizeof text, "%d", band + 1);
    // Dark text is used only on a filled disc, meaning a selected band that is not greyed. Every
    // other handle uses the normal text colour.
    canvas.drawText({h.x - 13, h.y - 10, 26, 20}, graphAscii(text), 13,
                    inSelection && !greyed ? palette::graphBottom : palette::text, kAlignCentre, kFontRegular,
                    eqgraph::kSegoeSemibold);
}

void paintWidthHandles(const Frame& frame) {
    const EqWidthHandles handles = frame.eq.bandWidthHandles();
    if (!handles.valid) return;
    const std::int32_t band = frame.state.selectedBand;
    // This grey test omits the linear all-pass case that greyed() includes.
    const bool grey = frame.bypassed || (frame.mono && frame.eq.plainValue(band, eqgraph::slot::kRoute) != 0.0);
    const Argb c = grey ? palette::gridText : bandColour(band);
    const bool dragging = frame.context.widthDragRunning;
    const Canvas& canvas = frame.canvas;
    // The connecting line and brackets are brighter while a width drag runs (0xb9 and 0xff,
    // against 0x64 and 0xc2).
    canvas.drawLine(handles.left, handles.right, withAlpha(c, dragging ? 0xb9 : 0x64), 1.1f);
    const Argb bracket = withAlpha(c, dragging ? 0xff : 0xc2);
    for (int side = 0; side < 2; ++side) {
        const PointF p = side == 0 ? handles.left : handles.right;
        // The bracket arms point inward, 5 units toward the other handle, so the left bracket
        // opens to the right and the right one to the left. Each bracket is 14 units tall.
        const float out = side == 0 ? 5.0f : -5.0f;
        canvas.drawLine({p.x + out, p.y - 7}, {p.x, p.y - 7}, bracket, 1.4f);
        canvas.drawLine({p.x, p.y - 7}, {p.x, p.y + 7}, bracket, 1.4f);
        canvas.drawLine({p.x, p.y + 7}, {p.x + out, p.y + 7}, bracket, 1.4f);
        canvas.drawCircle(p, 2, bracket, palette::none, 0);
    }
}

void paintPitchReadout(const Frame& frame) {
    // The readout appears only when the view is not zoomed, meaning viewSpan is exactly 1.0.
    if (frame.state.viewSpan != 1.0) return;
    std::u16string text;
    const std::int32_t note = frame.state.hoveredNote;
    if (note < 0) {
        text = frame.state.pianoRulerShown ? u"Pitch · A4 = 440 Hz" : u"Frequency (Hz)";
    } else {
        const double f = noteFrequency(note);
        char value[32];
        // At 1000 Hz and above, three significant digits in kHz are shown, so 1760 Hz reads "1.76
        // kHz". Below that, whole hertz are shown, so 440 Hz reads "440 Hz".
        if (f >= 1000.0) std::snprintf(value, sizeof value, "%.3g kHz", f / 1000.0);
        else std::snprintf(value, sizeof value, "%.0f Hz", f);
        text = noteName(note) + u"  ·  " + graphAscii(value);
    }
    frame.canvas.drawText({13, 491, 170, 17}, text, 12, palette::gridText, kAlignLeft, kFontBold, eqgraph::kSegoe);
}

void paintCaptionLegend(const Frame& frame, std::u16string_view caption, bool split) {
    const Canvas& c = frame.canvas;
    // When the response is split, the caption entry moves left, from 926 to 751, to make room for
    // the fixed Left and Right keys. Only the caption's own line turns grey when bypassed.
    const float lx = split ? 751.0f : 926.0f;
    c.drawLine({lx, 500}, {lx + 24, 500}, frame.bypassed ? palette::gridText : palette::curve, 2);
    c.drawText({lx + 31, 491, split ? 160.0f : 150.0f, 17}, caption, 12, palette::gridText, kAlignLeft,
               kFontRegular, eqgraph::kSegoe);
    if (!split) return;
    c.drawLine({945, 500}, {965, 500}, palette::curve, 2);
    c.drawText({971, 491, 46, 17}, u"Left", 12, palette::gridText, kAlignLeft, kFontRegular, eqgraph::kSegoe);
    c.drawLine({1018, 500}, {1038, 500}, palette::curveLight, 2);
    c.drawText({1044, 491, 62, 17}, u"Right", 12, palette::gridText, kAlignLeft, kFontRegular, eqgraph::kSegoe);
}

// What the part over the traces needs of the part under them.
struct OverTraces {
    // The caption is chosen by eqGraphCaption before the traces are painted.
    std::u16string_view caption;
    bool bandsPresent = false;
    std::int32_t activeCount = 0;
    // This is a copy of caches.response.valid, taken before any painting.
    bool responseValid = false;
};

void paintOverTraces(const Frame& frame, EqGraphCaches& caches, const OverTraces& over) {
    const EqGraphPaintContext& context = frame.context;
    const Canvas& page = frame.canvas;
    const EqPageModel& eq = frame.eq;
    const EqPageState& state = frame.state;
    const TelemetrySnapshot& telemetry = frame.telemetry;
    const float X = kGraph.x, Y = kGraph.y, W = kGraph.width, H = kGraph.height;
    const bool bandsPresent = over.bandsPresent;
    const std::int32_t activeCount = over.activeCount;
    const bool responseValid = over.responseValid;
    vp::Canvas& g = *page.graphics;
    g.save();
    g.clipRect(kGraph);

    // 6. Audition span.
    eqgraph::paintAuditionSpan(frame);

    // 7. Curves.
    bool split = false;
    if (bandsPresent) {
        // Real curves need an unbypassed EQ, a valid response and at least one active band. Any
        // other case falls to the flat line below.
        if (!frame.bypassed && responseValid && activeCount >= 1) {
            double fTop = eq.frequencyAtX(X + W);
            // Curves stop at Nyquist when it lies inside the view.
            if (frame.nyquistKnown()) fTop = std::min(fTop, frame.nyquist);
            paintEqBandCurves(frame, caches, telemetry.rate, fTop);
            // The split is decided before drawing, so the lighter, thinner right channel is
            // stroked first, under the left one.
            split = eqResponseSplit(caches.response, frame.nyquist, eq);
            drawCurveGroup(frame, caches, [&](const CurveRenderer& renderer) {
                if (split)
                    paintResponseCurve(frame, caches.response.db[1], caches.response, palette::curveLight, 1.8f,
                                       renderer, caches.scratch);
                paintResponseCurve(frame, caches.response.db[0], caches.response, palette::curve, 2.55f, renderer,
                                   caches.scratch);
            });
            eqgraph::paintSpectralWindowGain(frame);
        } else {
            const double level = eqFlatLineLevel(frame.bypassed, activeCount, responseValid,
                                                 params::toPlain(params::ids::kEqTrim,
                                                                 eq.normalizedValue(params::ids::kEqTrim)));
            // eqFlatLineLevel returns NaN when bands are active but there is no valid response,
            // and that case draws no line.
            if (std::isfinite(level)) {
                const float y = static_cast<float>(frame.yClamped(level));
                // The flat line ends at Nyquist when Nyquist is known, never past the graph's
                // right edge.
                const float right =
                    frame.nyquistKnown() ? std::min(static_cast<float>(frame.x(frame.nyquist)), X + W) : X + W;
                page.drawLine({X, y}, {right, y}, frame.bypassed ? palette::gridText : palette::curve, 2.4f);
            }
            if (!frame.bypassed) eqgraph::paintSpectralWindowGain(frame);
        }
    }

    // 8. Tool overlay; 9. status toast; 10. dynamic range marker.
    eqgraph::paintToolOverlay(frame);
    // The toast stays up until its expiry time has passed.
    if (!context.statusText.empty() && context.statusExpiresMs > context.nowMs) {
        const RectF toast{X + 46, Y + H - 32, 264, 25};
        page.drawRoundRect(toast, 4, palette::boxFill, palette::boxBorder, 1);
        page.drawText(toast, context.statusText, 12, palette::text, kAlignCentre, kFontRegular, eqgraph::kSegoe);
    }
    eqgraph::paintDynamicRangeMarker(frame);

    // 11. The clip ends.
    g.restore();

    // 12. Marquee.
    if (context.marqueeActive) {
        const float left = std::min(context.marqueeStart.x, context.marqueeCorner.x);
        const float top = std::min(context.marqueeStart.y, context.marqueeCorner.y);
        const float width = std::fabs(context.marqueeCorner.x - context.marqueeStart.x);
        const float height = std::fabs(context.marqueeCorner.y - context.marqueeStart.y);
        // A zero-width or zero-height marquee draws nothing. The rectangle is normalised, so a
        // drag in any direction works.
        if (width > 0 && height > 0) page.drawRoundRect({left, top, width, height}, 0, 0x1aedaa70, 0x96edaa70, 1);
    }

    // 13. Selected band marker and label; 14. handles, primary on top; 15. bandwidth handles.
    paintSelectedBandMarker(frame);
    const std::int32_t primary = state.selectedBand;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b) {
        // Handles outside the visible x range are skipped. The selected band is skipped here and
        // drawn after the loop, so it ends up on top.
        if (b == primary || !eq.isBandActive(b) || !eq.inGraphXRange(eq.bandHandlePosition(b).x)) continue;
        paintBandHandle(frame, b);
    }
    if (eq.isBandActive(primary) && eq.inGraphXRange(eq.bandHandlePosition(primary).x))
        paintBandHandle(frame, primary);
    paintWidthHandles(frame);

    // 16. Band curve legend.
    if (responseValid && !frame.bypassed && activeCount >= 1) {
        // Three dots in the colours of bands 0, 1 and 2 serve as a generic key for the band
        // curves.
        for (int b = 0; b < 3; ++b)
            page.drawCircle({62.0f + 9.0f * static_cast<float>(b), 107.5f}, 2.65f, bandColour(b), palette::none, 0);
        page.drawText({87, 97, 181, 22}, frame.linear ? u"Band targets" : u"Band shapes", 12, palette::gridText,
                      kAlignLeft, kFontRegular, eqgraph::kSegoe);
    }

    // 17. Match panel.
    if (context.analyzer) paintMatchPanel(page, eq, *context.analyzer);

    // 18. Ruler marks; 19. pitch readout.
    if (state.pianoRulerShown) eqgraph::paintPianoRulerMarks(frame);
    paintPitchReadout(frame);

    // 20. Hint box.
    if (state.hintsShown && !state.hintText.empty() && context.state->overlay == OverlayMode::None &&
        !context.parameterDragRunning) {
        page.drawRoundRect({50, Y + H - 30, 480, 23}, 4, palette::boxFill, palette::boxBorder, 1);
        page.drawText({59, Y + H - 30, 462, 23}, state.hintText, 12, palette::text, kAlignLeft, kFontRegular,
                      eqgraph::kSegoe);
    }

    // 21. Caption legend; 22. analyzer status.
    paintCaptionLegend(frame, over.caption, split);
    eqgraph::paintSpectrumStatus(frame);
}

// The part over the traces from its kept pixels; drawn anew into them when
// its calls changed (a band composite made anew is another picture there).
void paintOverTracesThroughLayer(const Frame& frame, EqGraphCaches& caches, const OverTraces& over) {
    // A first pass paints into a DigestCanvas, which records the calls and their bounds. Pixels
    // are drawn again only when those calls or that area differ from the kept ones; otherwise the
    // kept pixels are copied as they are.
    vp::Canvas& g = *frame.canvas.graphics;
    // (A piece of a frame reports its own size: the whole device is larger.)
    const vp::ISize device{vp::kMaxImageSide, vp::kMaxImageSide};
    vp::DigestCanvas digest(device);
    // With the page's transform applied, the digest bounds come out in device pixels.
    digest.setTransform(g.transform());
    const Canvas looked{&digest, frame.canvas.yScale, frame.canvas.fontCache};
    paintOverTraces(frame.on(looked), caches, over);

    EqGraphCaches::OverTraces& layer = caches.overTraces;
    const vp::IRect area = vp::intersect(digest.bounds(), {0, 0, device.width, device.height});
    if (!layer.valid || !(layer.area == area) || layer.calls != digest.calls()) {
        layer.valid = false;
        // An empty area draws nothing and leaves the layer invalid, so the next frame rebuilds it.
        if (area.empty()) return;
        // The buffer only grows and is reused across frames. Only its top-left area part is used.
        if (layer.pixels.width() < area.width || layer.pixels.height() < area.height)
            layer.pixels = vp::Image::create(std::max(area.width, layer.pixels.width()),
                                             std::max(area.height, layer.pixels.height()));
        // If the buffer cannot be allocated, this frame paints directly onto the page instead.
        if (!layer.pixels.valid()) {
            paintOverTraces(frame, caches, over);
            return;
        }
        const vp::ImageView view = layer.pixels.view().part({0, 0, area.width, area.height});
        // The area is cleared to transparent, because the buffer may still hold a larger earlier
        // picture.
        for (int y = 0; y < area.height; ++y) std::fill_n(view.row(y), area.width, 0u);
        {
            // The canvas origin is offset by the area's corner, so device coordinates land inside
            // the part.
            vp::RasterCanvas target(view, {area.x, area.y});
            target.setTransform(g.transform());
            const Canvas drawn{&target, frame.canvas.yScale, frame.canvas.fontCache};
            paintOverTraces(frame.on(drawn), caches, over);
        }
        // The key is stored only after a successful draw, so a failed draw never matches on a
        // later frame.
        layer.calls = digest.calls();
        layer.area = area;
        layer.valid = true;
        ++layer.builds;
    }
    if (!layer.valid) return;
    g.save();
    // The area is in device pixels, so the copy is made without the page transform. Nearest
    // sampling copies pixels one to one, with no resampling.
    g.resetTransform();
    g.setCompositing(vp::Compositing::SourceOver);
    vp::ImageDrawOptions copy;
    copy.interpolation = vp::Interpolation::Nearest;
    const vp::ImageView view = std::as_const(layer.pixels).view().part({0, 0, area.width, area.height});
    g.drawImage(view,
                RectF{static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.width),
                      static_cast<float>(area.height)},
                copy);
    g.restore();
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------------

std::u16string_view eqGraphCaption(bool bypassed, bool bandsPresent, bool responseValid, std::int32_t activeCount,
                                   bool linearInEffect, bool naturalPhase) {
    // Checks run in priority order. With no active bands, an invalid response does not trigger
    // "Model unavailable" and falls through to the phase caption.
    if (bypassed) return u"EQ bypassed";
    if (!bandsPresent) return u"Waiting for EQ";
    if (!responseValid && activeCount >= 1) return u"Model unavailable";
    if (!linearInEffect) return naturalPhase ? u"Natural-phase response" : u"Modeled EQ response";
    return u"Linear-phase response";
}

double eqFlatLineLevel(bool bypassed, std::int32_t activeCount, bool responseValid, double trimDb) {
    // Bypassed shows 0 dB, no active bands shows the trim level, and the NaN returned otherwise
    // means the caller draws no line.
    if (bypassed) return 0.0;
    if (activeCount == 0) return trimDb;
    (void)responseValid;  // bands active without a valid response: no line
    return std::numeric_limits<double>::quiet_NaN();
}

// The result is true at the first visible point, at or below Nyquist, where both channels are
// finite and differ by more than 0.05 dB. A Nyquist of zero or less sets no upper limit.
bool eqResponseSplit(const EqResponseBuffer& response, double nyquist, const EqPageModel& eq) {
    if (!response.valid) return false;
    for (std::size_t j = 0; j < kEqResponsePoints; ++j) {
        const double f = response.frequencies[j];
        if (!(f > 0.0) || (nyquist > 0.0 && f > nyquist)) continue;
        if (!eq.inGraphXRange(eq.xForFrequency(f))) continue;
        const float l = response.db[0][j], r = response.db[1][j];
        if (std::isfinite(l) && std::isfinite(r) && std::fabs(l - r) > 0.05f) return true;
    }
    return false;
}

std::u16string eqBandLabel(std::u16string_view frequencyText, bool linearAllPass, bool inactiveInMono,
                           bool auditioned, std::int32_t route) {
    // Only the first matching state suffix is added. Otherwise routes 1 to 4 map in order to Left,
    // Right, Mid and Side, so route 3 gives "… · Mid". Route 0 and other values add nothing.
    std::u16string label(frequencyText);
    if (linearAllPass) return label + u"  ·  All Pass inactive";
    if (inactiveInMono) return label + u"  ·  Inactive in mono";
    if (auditioned) return label + u"  ·  Solo";
    constexpr const char16_t* kRoutes[] = {u"Left", u"Right", u"Mid", u"Side"};
    if (route >= 1 && route <= 4) label += std::u16string(u"  ·  ") + kRoutes[route - 1];
    return label;
}

// ---- The graph -----------------------------------------------------------------------------------

void paintEqGraph(const EqGraphPaintContext& context, const Canvas& page, EqGraphCaches& caches,
                  LayerBitmap& gridLayer) {
    // If any required pointer or the page graphics is missing, nothing is painted.
    if (!context.host || !context.telemetry || !context.state || !context.eq || !page.graphics) return;
    // The model works on a copy of the page state: the painter writes nothing.
    EqPageState state = *context.eq;
    eqgraph::PaintEffects effects(context);
    const EqPageModel eq(*context.host, *context.telemetry, *context.state, state, effects);
    const TelemetrySnapshot& telemetry = *context.telemetry;

    // The frame starts from defaults, and the lines below overwrite them from the state and
    // telemetry.
    Frame frame{context, page, eq, state, telemetry, 12.0, 0.0, false, false, false, EqCurveMapping{}, RectF{}};
    // A display range of zero or less falls back to 12 dB.
    frame.range = state.displayRange > 0 ? state.displayRange : 12.0;
    // Nyquist is 0 when the sample rate is unknown. nyquistKnown then guards the Nyquist drawing.
    frame.nyquist = telemetry.rate > 0.0 ? telemetry.rate / 2.0 : 0.0;
    // The EQ counts as bypassed when the whole chain is bypassed or its EQ stage is off, each read
    // as normalized values against 0.5.
    frame.bypassed = eq.normalizedValue(params::ids::kChainBypass) >= 0.5 ||
                     eq.normalizedValue(params::ids::kEqStage) < 0.5;
    frame.linear = telemetry.phaseEffective == 1;
    frame.mono = telemetry.channels == 1;
    frame.mapping = {state.viewStart, state.viewSpan, frame.range};
    frame.inspector = eq.placeBandInspector();

    const float X = kGraph.x, Y = kGraph.y, W = kGraph.width, H = kGraph.height;
    const bool bandsPresent = eq.hasEqBands();
    std::int32_t activeCount = 0;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b)
        if (eq.isBandActive(b)) ++activeCount;
    const bool responseValid = caches.response.valid;

    // 1. Caption.
    const std::u16string_view caption =
        eqGraphCaption(frame.bypassed, bandsPresent, responseValid, activeCount, frame.linear,
                       eq.normalizedValue(params::ids::kEqNaturalPhase) >= 0.5);

    // 2. Grid, through its layer (dropped when what it shows changed). The
    // layer is made at the device size of the stretched page.
    const EqGraphCaches::GridKey key{state.viewStart, state.viewSpan, static_cast<std::int32_t>(frame.range),
                                     state.pianoRulerShown, context.viewScale};
    // Any change to the view, the truncated range, the ruler or the view scale drops the grid
    // layer so it is redrawn.
    if (!(key == caches.gridKey)) {
        gridLayer.reset();
        caches.gridKey = key;
    }
    page.paintEqGridCached(gridLayer, caches.gridCopy, layout::pageSpace, context.viewScale * layout::pageScaleX,
                           layout::pageScaleY / layout::pageScaleX, page.fontCache,
                           [&frame](Canvas& layer) { eqgraph::paintGrid(frame, layer); });

    // 3. Clip to the graph.
    vp::Canvas& g = *page.graphics;
    g.save();
    g.clipRect(kGraph);

    // 4. Above Nyquist.
    if (frame.nyquistKnown() && frame.nyquist < eq.frequencyAtX(X + W)) {
        // The shaded region starts at Nyquist, but never left of the graph.
        const float xN = std::max(static_cast<float>(frame.x(frame.nyquist)), X);
        if (X + W - xN > 0) {
            page.fillRect({xN, Y, X + W - xN, H}, 0x64040506);
            page.drawLine({xN, Y}, {xN, Y + H}, palette::gridLineMajor, 1);
            // The label is drawn only when the region is at least 132 units wide.
            if (X + W - xN >= 132)
                page.drawText({xN + 7, Y + 5, X + W - xN - 11, 20}, u"Above Nyquist", 12, palette::gridText,
                              kAlignRight, kFontRegular, eqgraph::kSegoe);
        }
    }

    // 5. Analyzer traces.
    if (eqgraph::spectrumShowsSomething(frame))
        drawCurveGroup(frame, caches,
                       [&](const CurveRenderer& renderer) { eqgraph::paintSpectrumTraces(frame, caches, renderer); });
    if (context.analyzer) paintGrabTargets(page, eq, *context.analyzer, state.displayTilt);
    g.restore();

    // 6 .. 22: what lies over the traces.
    const OverTraces over{caption, bandsPresent, activeCount, responseValid};
    // Prints, and pages that are themselves digest canvases, are painted directly without the
    // kept-pixel layer.
    if (!context.fromPaint || dynamic_cast<const vp::DigestCanvas*>(&g)) {
        paintOverTraces(frame, caches, over);
        return;
    }
    paintOverTracesThroughLayer(frame, caches, over);
}

}  // namespace tavro::ui
