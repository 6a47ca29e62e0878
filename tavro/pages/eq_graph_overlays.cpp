// What the EQ graph draws over or beside its curves: analyzer traces and
// status, audition span, dynamic range marker, spectral window gain, the
// tool overlay and the live marks of the piano ruler.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/dsp/eq_response.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_tools.h"
#include "tavro/pages/eq_graph_frame.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace eqgraph {

namespace {

namespace vp = vask::platform;

constexpr Argb kSpectralGainColour = 0xffd9eb7f;

// The selected EQ's pair and the chain's pair have separate validity flags in the snapshot.
bool overlayPairValid(const Frame& frame, const TelemetrySnapshot& s) {
    return frame.context.spectrum.onSelectedEq ? s.eqSpectraValid : s.valid;
}

const TelemetrySnapshot& overlaySpectrumSnapshot(const Frame& frame) {
    return frame.context.spectrum.frozen ? *frame.context.spectrum.frozen : frame.telemetry;
}

}  // namespace

// A frozen copy counts as showing something whatever its flags say. Otherwise only the live flags
// decide. The key trace needs sidechainValid.
bool spectrumShowsSomething(const Frame& frame) {
    const SpectrumSource& source = frame.context.spectrum;
    if (source.frozen) return true;
    if ((source.showInput || source.showOutput) && overlayPairValid(frame, frame.telemetry)) return true;
    return source.showKey && frame.telemetry.sidechainValid;
}

// The cached paths are rebuilt when the dirty flag is set or any key field differs. The key
// compares the frozen pointer, so a different frozen copy forces a rebuild.
void paintSpectrumTraces(const Frame& frame, EqGraphCaches& caches, const CurveRenderer& renderer) {
    const SpectrumSource& source = frame.context.spectrum;
    const EqGraphCaches::SpectrumKey key{frame.state.viewStart, frame.state.viewSpan, frame.state.displayTilt,
                                         source.showInput,      source.showOutput,    source.showKey,
                                         source.onSelectedEq,   source.frozen};
    if (caches.spectrumPathsDirty || !(key == caches.spectrumKey)) {
        rebuildSpectrumPaths(caches.spectrum, frame.telemetry, source, frame.mapping, frame.state.displayTilt,
                             caches.scratch);
        caches.spectrumKey = key;
        caches.spectrumPathsDirty = false;
    }
    const CurvePaths& paths = caches.spectrum;
    // Each trace is a function of x: drawn column by column (the fill down
    // to the graph's bottom edge, as the closed fill path would be).
    if (source.showOutput)
        renderer.fillBelowTrace(paths.outputStroke, kGraph.y + kGraph.height, kGraph,
                                withAlpha(palette::signalOut, 0x28), withAlpha(palette::signalOut, 0x06));
    // Strokes go in the order input, output, key, over the output fill drawn first, so the key
    // trace ends on top.
    if (source.showInput) renderer.strokeTrace(paths.inputStroke, withAlpha(palette::signalIn, 0xbe), 1.25f);
    if (source.showOutput) renderer.strokeTrace(paths.outputStroke, withAlpha(palette::signalOut, 0xdc), 1.6f);
    if (source.showKey) renderer.strokeTrace(paths.keyStroke, withAlpha(palette::signalKey, 0xc1), 1.35f);
}

// The band's edges come from its shape, frequency and Q at the telemetry rate. A lower edge of 0
// leaves the span open at the graph's left edge, with no edge line there. The fill and the top
// line are clamped to the graph. The auditioned band gets the stronger alphas.
void paintAuditionSpan(const Frame& frame) {
    if (!frame.eq.canAuditionSelectedBand()) return;
    const std::int32_t band = frame.state.selectedBand;
    const dsp::BandEdges edges =
        dsp::bandEdgeFrequencies(static_cast<dsp::BandShape>(frame.eq.bandShape(band)),
                                 frame.eq.plainValue(band, slot::kFrequency), frame.eq.plainValue(band, slot::kQ),
                                 frame.telemetry.rate);
    // Also rejects NaN edges.
    if (!(edges.lowerHz < edges.upperHz)) return;
    const double xL = edges.lowerHz > 0.0 ? frame.x(edges.lowerHz) : kGraph.x;
    const double xR = frame.x(edges.upperHz);
    const float left = static_cast<float>(std::max<double>(kGraph.x, xL));
    const float right = static_cast<float>(std::min<double>(kGraph.x + kGraph.width, xR));
    if (!(right > left)) return;
    const Argb c = bandColour(band);
    const bool soloing = frame.context.auditionedBand == band;
    const Canvas& canvas = frame.canvas;
    canvas.fillGradientRoundRect({left, kGraph.y, right - left, kGraph.height}, 0, withAlpha(c, soloing ? 0x2d : 0x0e),
                                 withAlpha(c, soloing ? 0x08 : 0x00), palette::none, 0);
    const Argb line = withAlpha(c, soloing ? 0xd5 : 0x61);
    canvas.drawLine({left, kGraph.y + 1}, {right, kGraph.y + 1}, line, 1.4f);
    const float edgeWidth = soloing ? 1.8f : 1.0f;
    if (edges.lowerHz > 0.0 && frame.eq.inGraphXRange(xL))
        canvas.drawLine({static_cast<float>(xL), kGraph.y}, {static_cast<float>(xL), kGraph.y + kGraph.height}, line,
                        edgeWidth);
    // Since nyquist is 0 while unknown, the upper edge line is then never drawn.
    if (edges.upperHz < frame.nyquist && frame.eq.inGraphXRange(xR))
        canvas.drawLine({static_cast<float>(xR), kGraph.y}, {static_cast<float>(xR), kGraph.y + kGraph.height}, line,
                        edgeWidth);
}

// Drawn only with linear phase in effect, linearDynamicsEffective equal to 1 and a positive rate.
// Value i sits at i·fs / (2(n−1)). For example, with n = 513 at 48 kHz, i = 1 is 46.875 Hz and i =
// 512 is 24 kHz. Value 0 (0 Hz) is skipped.
void paintSpectralWindowGain(const Frame& frame) {
    const TelemetrySnapshot& t = frame.telemetry;
    const std::size_t n = std::min<std::size_t>(t.spectralGainCount, kSnapshotSpectralGainValues);
    const double fs = t.rate;
    if (n <= 1 || !frame.linear || t.linearDynamicsEffective != 1 || !(fs > 0.0)) return;
    const Canvas& canvas = frame.canvas;
    std::vector<PointF> run;
    run.reserve(256);
    // Ends a run. Two or more points become a polyline and a lone point becomes a dot.
    auto flush = [&] {
        if (run.size() >= 2) canvas.graphics->drawPolyline(run, vp::Pen(kSpectralGainColour, 1.7f));
        else if (run.size() == 1) canvas.drawCircle(run[0], 1.25f, kSpectralGainColour, palette::none, 0);
        run.clear();
    };
    for (std::size_t i = 1; i < n; ++i) {
        const double f = static_cast<double>(i) * fs / (2.0 * static_cast<double>(n - 1));
        const double x = frame.x(f);
        const float v = t.spectralGain[i];
        // An off-graph x or a non-finite value breaks the curve into separate runs.
        if (!frame.eq.inGraphXRange(x) || !std::isfinite(v)) {
            flush();
            continue;
        }
        run.push_back({static_cast<float>(x), static_cast<float>(frame.yClamped(v))});
    }
    flush();
    const RectF box{kGraph.x + 46, kGraph.y + 8, 163, 24};
    canvas.drawRoundRect(box, 4, palette::boxFill, palette::boxBorder, 1);
    canvas.drawText(box, u"Spectral window gain", 12, kSpectralGainColour, kAlignCentre, kFontRegular, kSegoe);
}

// The banner shows in both tool modes. Sketch mode draws the stroke being dragged. Smart placement
// previews the band it would add, but only while a free band exists.
void paintToolOverlay(const Frame& frame) {
    const EqPageState& state = frame.state;
    if (state.eqToolMode == kEqToolNone) return;
    const Canvas& canvas = frame.canvas;
    const float X = kGraph.x, Y = kGraph.y, W = kGraph.width, H = kGraph.height;
    const RectF banner{X + (W - 296) / 2, Y + 8, 296, 26};
    canvas.drawRoundRect(banner, 4, palette::boxFill, palette::boxBorder, 1);
    canvas.drawText(banner,
                    state.eqToolMode == kEqToolSmartPlacement ? u"Smart placement  ·  Drag or double-click"
                                                              : u"Sketch correction  ·  Draw around 0 dB",
                    12, palette::accentDeHum, kAlignCentre, kFontRegular, kSegoe);

    if (state.eqToolMode == kEqToolSketch && state.toolDragActive) {
        const auto& columns = state.sketchStroke.columns;
        for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
            if (std::isnan(columns[i]) || std::isnan(columns[i + 1])) continue;
            const auto at = [&](std::size_t k) {
                // The stroke's columns spread evenly across the graph width. With the 63 divisor,
                // a 64-column stroke puts its last column at the right edge. Segments touching a
                // NaN column are left out.
                return PointF{X + static_cast<float>(k) * W / 63.0f, static_cast<float>(frame.yClamped(columns[k]))};
            };
            canvas.drawLine(at(i), at(i + 1), palette::accentDeHum, 2);
        }
    }

    if (state.eqToolMode == kEqToolSmartPlacement && state.toolPointSet && frame.eq.findFreeBand() >= 0) {
        const EqBandSpec spec = frame.eq.smartBandAt(state.toolPoint);
        // Without a known rate the preview assumes 48 kHz.
        const double fs = frame.telemetry.rate > 0.0 ? frame.telemetry.rate : 48000.0;
        const double xMax = std::min<double>(frame.x(fs / 2.0), X + W);
        // Returning here also skips the handle and the label whenever half the rate maps at or
        // left of the graph's left edge.
        if (!(xMax > X)) return;
        std::array<double, 64> frequencies{};
        std::array<float, 64> response{};
        for (std::size_t i = 0; i < frequencies.size(); ++i)
            frequencies[i] = frame.eq.frequencyAtX(X + (xMax - X) * static_cast<double>(i) / 63.0);
        if (previewBandResponse(spec, fs, frequencies, frame.eq.normalizedValue(params::ids::kEqGainScale),
                                response)) {
            std::array<PointF, 64> points{};
            for (std::size_t i = 0; i < points.size(); ++i)
                points[i] = {static_cast<float>(frame.x(frequencies[i])),
                             static_cast<float>(frame.yClamped(response[i]))};
            vp::Pen dashed(palette::accentDeHum, 1.5f);
            dashed.dash = vp::DashStyle::Dash;
            canvas.graphics->drawPolyline(points, dashed);
        }
        const PointF handle{static_cast<float>(frame.x(spec.frequency)), static_cast<float>(frame.yClamped(spec.gain))};
        canvas.drawCircle(handle, 5, palette::graphTop, palette::accentDeHum, 1.4f);
        constexpr const char16_t* kShapeNames[] = {u"Bell", u"Low Shelf", u"High Shelf", u"Low Cut", u"High Cut"};
        float bx = handle.x + 12;
        // The box is kept inside the graph. Its top stays at or below Y+38, below the banner that
        // ends at Y+34.
        if (bx > X + W - 112) bx = X + W - 112;
        else if (bx < X + 8) bx = X + 8;
        float by = handle.y + 11;
        if (by > Y + H - 27) by = Y + H - 27;
        else if (by < Y + 38) by = Y + 38;
        const RectF box{bx, by, 104, 22};
        canvas.drawRoundRect(box, 4, palette::graphTop, palette::boxBorder, 1);
        // A shape outside 0..4 gets the box but no text.
        if (spec.shape >= 0 && spec.shape <= 4)
            canvas.drawText(box, kShapeNames[spec.shape], 12, palette::accentDeHum, kAlignCentre, kFontRegular, kSegoe);
    }
}

// Draws a bracket from the band's gain to gain plus its dynamic range, 23 units beside the handle.
// The bracket goes on the left only when an inspector is shown and the handle lies left of it. It
// is skipped when under 2 units tall or within 7 units of either side edge.
void paintDynamicRangeMarker(const Frame& frame) {
    const EqPageState& state = frame.state;
    const std::int32_t band = state.selectedBand;
    if (!state.inspectorExpanded || frame.bypassed || !frame.eq.isBandActive(band)) return;
    if (frame.eq.normalizedValue(EqPageModel::bandId(band, slot::kDynamicEnable)) < 0.5) return;
    if (!frame.eq.dynamicsUnavailableReason(band).empty()) return;
    const PointF h = frame.eq.bandHandlePosition(band);
    if (!frame.eq.inGraphXRange(h.x)) return;
    const double gain = frame.eq.plainValue(band, slot::kGain);
    const double range = frame.eq.plainValue(band, slot::kDynamicRange);
    const float yT = static_cast<float>(frame.yClamped(gain + range));
    if (std::fabs(yT - h.y) < 2.0f) return;
    const float ax = !frame.inspector.empty() && h.x < frame.inspector.x ? h.x - 23 : h.x + 23;
    if (ax <= kGraph.x + 7 || ax >= kGraph.x + kGraph.width - 7) return;
    const Argb c = bandColour(band);
    const Argb faint = withAlpha(c, 0x6c);
    const Canvas& canvas = frame.canvas;
    canvas.drawLine({ax - 3, h.y}, {ax + 3, h.y}, faint, 1);
    canvas.drawLine({ax, h.y}, {ax, yT}, faint, 1.2f);
    canvas.drawLine({ax - 4, yT}, {ax + 4, yT}, faint, 1);
    // The live dynamic gain is drawn as a solid bar and dot over the faint bracket. A non-finite
    // value shows only the bracket.
    const float live = frame.telemetry.bandGainDb[static_cast<std::size_t>(band)];
    if (std::isfinite(live)) {
        const float yL = static_cast<float>(frame.yClamped(gain + live));
        canvas.drawLine({ax, h.y}, {ax, yL}, c, 1.65f);
        canvas.drawCircle({ax, yL}, 3, c, palette::graphBottom, 1);
    }
}

void paintPianoRulerMarks(const Frame& frame) {
    const RectF ruler = layout::pianoRuler;
    const Canvas& canvas = frame.canvas;
    // Shades the ruler above half the rate, but only when half the rate lies below the ruler's
    // right-end frequency.
    if (frame.nyquistKnown() && frame.nyquist < frame.eq.frequencyAtX(ruler.right())) {
        const float xN = std::clamp(static_cast<float>(frame.x(frame.nyquist)), ruler.x, ruler.right());
        if (ruler.right() - xN > 0) canvas.fillRect({xN, ruler.y, ruler.right() - xN, ruler.height}, 0xa506080b);
    }
    const std::int32_t band = frame.state.selectedBand;
    if (frame.eq.isBandActive(band)) {
        const std::int32_t note = noteForFrequency(frame.eq.plainValue(band, slot::kFrequency));
        const RectF key = frame.eq.noteKeyRect(note);
        // The selected band's note gets a 3-unit bar at the key's bottom, unless that note lies
        // above a known Nyquist.
        if (key.width > 0 && (!frame.nyquistKnown() || frame.nyquist >= noteFrequency(note)))
            canvas.fillRect({key.x, key.y + key.height - 3, key.width, 3}, palette::curve);
    }
    // -1 means no hovered note.
    if (frame.state.hoveredNote != -1) canvas.fillRect(frame.eq.noteKeyRect(frame.state.hoveredNote), 0x50ffc37d);
}

void paintSpectrumStatus(const Frame& frame) {
    const SpectrumSource& source = frame.context.spectrum;
    const TelemetrySnapshot& s = overlaySpectrumSnapshot(frame);
    // While peak candidates are offered, their hint replaces the status line.
    if (frame.context.analyzer && !frame.context.analyzer->grabCandidates.empty()) {
        frame.canvas.drawText({375, 491, 350, 17}, u"Click a peak to add a −3 dB bell   ·   Esc to cancel", 12,
                              palette::gridText, kAlignRight, kFontRegular, kSegoe);
        return;
    }
    const std::u16string text =
        eqSpectrumStatusText(source.frozen != nullptr, source.showInput || source.showOutput,
                             overlayPairValid(frame, s), source.onSelectedEq, source.showKey, s.sidechainValid,
                             frame.state.displayTilt);
    if (text.empty()) return;
    frame.canvas.drawText({375, 491, 350, 17}, text, 12, palette::gridText, kAlignRight, kFontRegular, kSegoe);
}

}  // namespace eqgraph

// Picks one state in order of priority: frozen, then pair unavailable, then key unavailable. Any
// non-zero tilt is then appended, and only its sign picks the text. For example, frozen with tilt
// -1 gives "Frozen   ·   −3 dB/oct display tilt". With nothing to report it returns empty and the
// caller draws nothing.
std::u16string eqSpectrumStatusText(bool frozen, bool pairShown, bool pairValid, bool onSelectedEq, bool keyShown,
                                    bool keyValid, std::int32_t tilt) {
    std::u16string line;
    if (frozen) line = u"Frozen";
    else if (pairShown && !pairValid) line = onSelectedEq ? u"EQ spectrum unavailable" : u"Spectrum unavailable";
    else if (keyShown && !keyValid) line = u"External key unavailable";
    if (tilt != 0) {
        if (!line.empty()) line += u"   ·   ";
        line += tilt > 0 ? u"+3 dB/oct display tilt" : u"−3 dB/oct display tilt";
    }
    return line;
}

}  // namespace tavro::ui
