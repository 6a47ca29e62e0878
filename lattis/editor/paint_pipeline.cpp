// The paint: the editor composed through frame composition into the
// window's back buffer (the platform keeps it between paints and makes it
// again only when the client size changes, then shows the repainted area),
// or into any canvas a caller hands over (a print of the client area).
//
// Into the back buffer a frame draws only what changed since the frame it
// shows: the meter cell and the plot panel when their display data moved
// (frame_regions.h; a change of the display status alone only where the
// frame's drawing calls differ), and the layers drawn over the history frame (an open
// panel, the Time workspace, the material banner) where they look
// different, found from a fingerprint of their drawing calls
// (platform/digest_canvas.h). Each part is drawn whole (history frame and
// layers over it) under its own clip, so the buffer then equals a whole
// frame of the new snapshot, and only those parts are shown. Moving waves
// are drawn over the plot's kept base: the history view's through its
// layer moved with the history (history_layer.cpp), the curve view's waves
// (KICK's kick waves, SYNC's waves and playhead) through a layer drawn
// again where their bins changed and the playhead moved
// (curve_wave_layer.cpp). Anything else
// (parameters, texts, theme, hover in the frame), or a repainted area that
// misses a changed part, draws the whole frame.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/frame_regions.h"
#include "lattis/render/history_axis.h"
#include "lattis/render/plot_views.h"
#include "platform/digest_canvas.h"
#include "platform/diff_painter.h"
#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

namespace {

// Device pixels around the wave layer's rectangles drawn again that the
// frame over them is drawn in too (only their insides are kept).
constexpr int kStripMargin = 8;

bool areaCovers(const platform::IRect& outer, const platform::IRect& inner) noexcept {
    return inner.empty() || platform::intersect(outer, inner) == inner;
}

// `r` less a rectangle that covers it across its whole width or height
// from one side (where the rest is still one rectangle); all of it when
// `cover` holds it, nothing when it leaves no single rectangle.
platform::IRect outside(const platform::IRect& r, const platform::IRect& cover) noexcept {
    if (cover.empty() || platform::intersect(r, cover).empty()) return r;
    const bool across = cover.x <= r.x && cover.right() >= r.right();
    const bool down = cover.y <= r.y && cover.bottom() >= r.bottom();
    if (across && down) return {};
    if (across && cover.y <= r.y) return {r.x, cover.bottom(), r.width, r.bottom() - cover.bottom()};
    if (across && cover.bottom() >= r.bottom()) return {r.x, r.y, r.width, cover.y - r.y};
    if (down && cover.x <= r.x) return {cover.right(), r.y, r.right() - cover.right(), r.height};
    if (down && cover.right() >= r.right()) return {r.x, r.y, cover.x - r.x, r.height};
    return r;
}

platform::RectF toRectF(const platform::IRect& r) noexcept {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}

}  // namespace

void RackWindowsView::paint(platform::Window& window, platform::Canvas& canvas, const platform::IRect& dirty) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // A paint of the animated meters alone is answered without a frame.
        if (drawWaterHalfstep(canvas, dirty)) return;
        paintFrame(canvas, dirty);
    });
}

void RackWindowsView::paintFrame(platform::Canvas& target) { composeAndDraw(target, nullptr); }

void RackWindowsView::paintFrame(platform::Canvas& target, const platform::IRect& dirty) { composeAndDraw(target, &dirty); }

bool RackWindowsView::partialFrameAllowed(int width, int height) const {
    return paint_.shown && paint_.shownSize == platform::ISize{width, height} && paint_.shownPhoto == photoForFrame().get();
}

RackWindowsView::OverlayDigest RackWindowsView::overlayDigest(const ParameterValues& values, int width, int height) {
    platform::DigestCanvas digest({width, height});
    digest.scale(static_cast<float>(width) / designWidth, static_cast<float>(height) / designHeight);
    {
        SharedGdiCanvas canvas(digest, resources_, {width, height}, diagnostics_.fontsCreated);
        canvas.usePhoto(photoForFrame());
        renderOverlays(canvas, values);
    }
    return {digest.calls()};
}

std::vector<platform::DigestCanvas::Call> RackWindowsView::historyFrameDigest(const lattisrender::Snapshot& snapshot,
                                                                             int width, int height) {
    platform::DigestCanvas digest({width, height});
    const float scale = static_cast<float>(width) / designWidth;
    digest.scale(scale, static_cast<float>(height) / designHeight);
    {
        SharedGdiCanvas canvas(digest, resources_, {width, height}, diagnostics_.fontsCreated);
        canvas.usePhoto(photoForFrame());
        canvas.setMaterialWells(&materials_);
        lattisrender::renderHistoryFrame(canvas, snapshot, scale, meters_.frameGeometries);
    }
    return digest.calls();
}

std::vector<RackWindowsView::FramePart> RackWindowsView::framePartsToDraw(const lattisrender::Snapshot& snapshot,
                                                                          const OverlayDigest& overlay, int width,
                                                                          int height) {
    const platform::IRect client{0, 0, width, height};
    if (!partialFrameAllowed(width, height)) return {{client, false}};
    const lattisrender::FrameChange change = lattisrender::frameChange(*paint_.shown, snapshot);
    if (change.whole) return {{client, false}};
    std::vector<FramePart> parts;
    if (change.plotData) {
        parts.push_back({lattisrender::deviceRect(lattisrender::plotPart, width, height), false, true});
    } else if (change.plot) {
        // Only the display status differs (a notice that comes and goes
        // with the data's freshness, twice a second while the host is
        // stopped): where the frame's calls differ, not the whole plot.
        const platform::IRect status = platform::DigestCanvas::changedArea(historyFrameDigest(*paint_.shown, width, height),
                                                                           historyFrameDigest(snapshot, width, height));
        if (!status.empty()) parts.push_back({status, true});
    }
    // The meter cell also when its wells moved since the shown frame (a
    // half-step drawn, a live material's ticks), as a whole frame redraws them.
    const bool materialLive = materials_.slots[0].live || materials_.slots[1].live;
    if (change.meters || materialLive || meters_.halfsteps != paint_.shownHalfsteps)
        parts.push_back({lattisrender::deviceRect(lattisrender::meterPart, width, height), false, false, true});
    // Where a layer over the frame draws differently: the calls that
    // changed, where they were and where they are.
    const platform::IRect layer = platform::DigestCanvas::changedArea(paint_.shownOverlay.calls, overlay.calls);
    if (!layer.empty()) parts.push_back({layer, true});
    for (FramePart& part : parts) part.area = platform::intersect(part.area, client);
    std::erase_if(parts, [](const FramePart& p) { return p.area.empty(); });
    return parts;
}

void RackWindowsView::composeAndDraw(platform::Canvas& target, const platform::IRect* dirty) {
    if (!hwnd_ || !imagesReady_) return;
    ++diagnostics_.paints;
    ++resources_.paintSerial;
    diagnostics::UiTimingProbe::Span paintSpan(diagnostics_.rings[lattisui::Diagnostics::paintRing], &steadyNow, this);
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    if (width < 1 || height < 1) return;
    meters_.halfstepQueued = false;

    const ParameterValues values = delegate_->parameters();
    const int patternCount = static_cast<int>(EditorModel::plain(values, vask::lattislab::model::kPatternCount));
    sessionState_.selectedPoint = std::clamp(sessionState_.selectedPoint, 0, std::max(patternCount - 1, 0));
    const lattissession::Settings settings = sessionState_.settings;

    auto snapshot = std::make_unique<lattisrender::Snapshot>();
    const platform::IRect client{0, 0, width, height};
    const float scale = static_cast<float>(width) / designWidth;
    std::vector<FramePart> parts{{client, false}};
    OverlayDigest overlay;
    bool complete = true;
    {
        diagnostics::UiTimingProbe::Span composition(diagnostics_.rings[lattisui::Diagnostics::compositionRing],
                                                     &steadyNow, this);
        composeSnapshot(*snapshot, values);
        if (dirty) {
            overlay = overlayDigest(values, width, height);
            parts = framePartsToDraw(*snapshot, overlay, width, height);
            complete = std::all_of(parts.begin(), parts.end(), [&](const FramePart& p) { return areaCovers(*dirty, p.area); });
        }
        const bool byParts = complete && !(parts.size() == 1 && parts[0].area == client);
        const auto drawIn = [&](platform::Canvas& into, std::span<const platform::IRect> clips,
                                lattisrender::PlotBase base) {
            into.save();
            into.resetTransform();
            if (clips.size() == 1) {
                into.clipRect(toRectF(clips[0]));
            } else if (clips.size() > 1) {
                platform::Path path;
                path.setFillRule(platform::FillRule::Winding);
                for (const platform::IRect& c : clips) path.addRect(toRectF(c));
                into.clipPath(path);
            }
            into.setAntialias(true);
            into.setCompositing(platform::Compositing::SourceOver);
            into.scale(scale, static_cast<float>(height) / designHeight);
            renderComposedFrame(into, *snapshot, values, scale, base);
            into.restore();
        };
        const auto draw = [&](platform::Canvas& into, const platform::IRect* clip,
                              lattisrender::PlotBase base = lattisrender::PlotBase::draw) {
            drawIn(into, clip ? std::span<const platform::IRect>(clip, 1) : std::span<const platform::IRect>(), base);
        };
        // Kept pixels of `area` copied into `into`, only within `clip`.
        const auto copyOnto = [&](platform::Canvas& into, const platform::Image& pixels, const platform::IRect& area,
                                  const platform::IRect& clip) {
            into.save();
            into.resetTransform();
            into.clipRect(toRectF(platform::intersect(area, clip)));
            into.setCompositing(platform::Compositing::SourceCopy);
            platform::ImageDrawOptions copy;
            copy.interpolation = platform::Interpolation::Nearest;
            into.drawImage(pixels.view(), toRectF(area), copy);
            into.restore();
        };
        const auto copyInto = [&](const platform::Image& pixels, const platform::IRect& area) {
            copyOnto(target, pixels, area, area);
        };
        // The plot over its base: the base drawn once into a piece of its
        // own (the same clip, so the same pixels) and kept, then copied
        // under every moving wave that follows. The history view's waves go
        // through a layer of their own over the base, moved with the
        // history and drawn again only where they changed.
        // Returns the rectangles drawn (to be shown).
        const auto drawOverBase = [&](const platform::IRect& area) -> std::vector<platform::IRect> {
            const std::optional<PaintState::WaveTexts> shownWaveTexts = std::move(paint_.waveTextsShown);
            paint_.waveTextsShown.reset();
            if (!keepPlotBase(area, [&](platform::Canvas& piece) { draw(piece, &area, lattisrender::PlotBase::only); })) {
                paint_.layerValid = paint_.waveLayerValid = false;
                draw(target, &area);
                return {area};
            }
            if (drawHistoryDirect(*snapshot, area, scale, height, target, [&](platform::Canvas& into) {
                    drawIn(into, std::span<const platform::IRect>(&area, 1), lattisrender::PlotBase::historyWaves);
                })) {
                draw(target, &area, lattisrender::PlotBase::overHistoryWaves);
                return {area};
            }
            if (updateHistoryLayer(*snapshot, area, scale, height,
                                   [&](platform::Canvas& piece, std::span<const platform::IRect> clips) {
                                       drawIn(piece, clips, lattisrender::PlotBase::historyWaves);
                                   })) {
                copyInto(paint_.layer, area);
                draw(target, &area, lattisrender::PlotBase::overHistoryWaves);
                return {area};
            }
            // One of the drawings over the curve view's waves, alone, as the
            // frame draws it under the area's clip.
            const auto drawAlone = [&](platform::Canvas& into, const auto& drawing) {
                into.save();
                into.resetTransform();
                into.clipRect(toRectF(area));
                into.setAntialias(true);
                into.setCompositing(platform::Compositing::SourceOver);
                into.scale(scale, static_cast<float>(height) / designHeight);
                {
                    SharedGdiCanvas canvas(into, resources_, {width, height}, diagnostics_.fontsCreated);
                    drawing(canvas);
                }
                into.restore();
            };
            const auto drawOverlayOp = [&](platform::Canvas& into, int op, lattisrender::Colour& colour) {
                int count = 0;
                drawAlone(into, [&](SharedGdiCanvas& canvas) {
                    count = lattisrender::drawCurveOverlayOp(canvas, *snapshot, scale, op, colour);
                });
                return count;
            };
            const auto drawPlayhead = [&](platform::Canvas& into, lattisrender::Colour& colour) {
                bool drew = false;
                drawAlone(into, [&](SharedGdiCanvas& canvas) {
                    drew = lattisrender::drawSyncPlayhead(canvas, *snapshot, scale, colour);
                });
                return drew;
            };
            if (updateCurveWaveLayer(
                    *snapshot, area, scale, static_cast<float>(height) / designHeight,
                    [&](platform::Canvas& piece, std::span<const platform::IRect> clips) {
                        drawIn(piece, clips, lattisrender::PlotBase::curveWaves);
                    },
                    drawOverlayOp, drawPlayhead)) {
                const PaintState::WaveTexts texts = waveTexts(*snapshot);
                // Only where the plot's edges lie on whole device pixels
                // (1x, 1.5x, 2x): at other sizes the texts over the waves come
                // out a level apart through a clip of a strip.
                const auto onPixels = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
                const lattisrender::Rect& plot = lattisrender::plotRect;
                const double sy = static_cast<double>(static_cast<float>(height) / designHeight);
                const bool wholePlot = onPixels(plot.x * static_cast<double>(scale)) &&
                                       onPixels((plot.x + plot.width) * static_cast<double>(scale)) &&
                                       onPixels(plot.y * sy) && onPixels((plot.y + plot.height) * sy);
                const bool stripsOnly = wholePlot && paint_.waveStripsOnly && shownWaveTexts && *shownWaveTexts == texts;
                paint_.waveTextsShown = texts;
                if (!stripsOnly) {
                    copyInto(paint_.waveLayer, area);
                    draw(target, &area, lattisrender::PlotBase::overCurveWaves);
                    return {area};
                }
                // Only the columns drawn again in the layer, through the
                // window's piece (drawThroughPiece: each strip with a
                // margin, in one pass, its pixels the whole frame's).
                ++paint_.waveStripFrames;
                std::vector<platform::IRect> drawnAgain = paint_.waveStrips;
                std::sort(drawnAgain.begin(), drawnAgain.end(),
                          [](const platform::IRect& a, const platform::IRect& b) { return a.x < b.x; });
                std::vector<platform::IRect> strips;
                for (const platform::IRect& strip : drawnAgain) {
                    if (!strips.empty() && strip.x - strips.back().right() <= 2 * kStripMargin)
                        strips.back() = platform::unite(strips.back(), strip);
                    else
                        strips.push_back(strip);
                }
                // What an opaque drawing of a layer over the frame (an open
                // panel) covers shows the same: left out.
                for (platform::IRect& strip : strips)
                    for (const platform::DigestCanvas::Call& call : overlay.calls) strip = outside(strip, call.cover);
                std::erase_if(strips, [](const platform::IRect& s) { return s.empty(); });
                if (strips.empty()) return {};
                // The layer's pixels (only the plot part holds them) and
                // the frame over them.
                platform::drawThroughPiece(
                    target, strips, {width, height}, paint_.piece,
                    [&](platform::Canvas& into, const platform::IRect& clip) {
                        copyOnto(into, paint_.waveLayer, area, clip);
                        draw(into, &clip, lattisrender::PlotBase::overCurveWaves);
                    },
                    kStripMargin);
                return strips;
            }
            copyInto(paint_.base, area);
            draw(target, &area, lattisrender::PlotBase::kept);
            return {area};
        };
        // The meter cell over its base: the cell without the readings drawn
        // once into a piece of its own and kept, then copied under the
        // readings of every frame that follows.
        const auto drawOverMeterBase = [&](const platform::IRect& area) {
            if (!meterReadingsApart(*snapshot, overlay) ||
                !keepMeterBase(area, [&](platform::Canvas& piece) {
                    draw(piece, &area, lattisrender::PlotBase::withoutMeterReadings);
                })) {
                paint_.meterBaseValid = false;
                draw(target, &area);
                return;
            }
            copyInto(paint_.meterBase, area);
            draw(target, &area, lattisrender::PlotBase::meterReadings);
            ++paint_.meterReadingsDrawn;
        };
        if (byParts) {
            paint_.lastParts.clear();
            // A part drawn whole over the meter cell (a status or a layer
            // that changed there) may change what its base shows.
            for (const FramePart& part : parts)
                if (part.throughPiece && !platform::intersect(part.area, paint_.meterBaseArea).empty())
                    paint_.meterBaseValid = false;
            for (const FramePart& part : parts) {
                if (part.overBase) {
                    for (const platform::IRect& drawn : drawOverBase(part.area)) paint_.lastParts.push_back(drawn);
                    continue;
                }
                paint_.lastParts.push_back(part.area);
                // Another part drawn over the plot: what the buffer shows there is not known.
                if (!platform::intersect(part.area, paint_.baseArea).empty()) paint_.waveTextsShown.reset();
                if (part.overMeterBase)
                    drawOverMeterBase(part.area);
                else if (part.throughPiece)
                    platform::drawThroughPiece(target, std::span(&part.area, 1), {width, height}, paint_.piece,
                                               [&](platform::Canvas& into, const platform::IRect& clip) { draw(into, &clip); });
                else
                    draw(target, &part.area);
            }
            hwnd_->presentOnly(std::span<const platform::IRect>(paint_.lastParts));  // each part by itself
            ++paint_.partialFrames;
        } else {
            // Whatever changed may show in the kept base and layer (a print
            // into another canvas leaves them as the back buffer has them).
            if (dirty) {
                paint_.baseValid = paint_.layerValid = paint_.meterBaseValid = paint_.waveLayerValid = false;
                paint_.waveTextsShown.reset();
            }
            draw(target, nullptr);
        }
    }

    paint_.lastParameters = values;
    paint_.lastSettings = settings;
    if (!dirty) {
        paint_.frameValid = true;
    } else if (complete) {
        paint_.shown = std::move(snapshot);
        paint_.shownSize = {width, height};
        paint_.shownPhoto = photoForFrame().get();
        paint_.shownHalfsteps = meters_.halfsteps;
        paint_.shownOverlay = std::move(overlay);
        paint_.frameValid = true;
    } else {
        // A changed part lies outside the repainted area: the whole frame follows.
        paint_.shown.reset();
        paint_.frameValid = false;
        hwnd_->invalidate();
    }
    syncWaterTimer();
}

}  // namespace vask::lattiseditor
