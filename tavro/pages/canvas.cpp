// The primitives of the drawing toolkit, the font cache and the layer bitmaps.
#include "tavro/pages/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/vst_strings.h"
#include "platform/clip_cut_shapes.h"
#include "platform/font_map.h"
#include "platform/raster_canvas.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

// Written as width > 0 and height > 0, so a negative or NaN width or height also counts as no
// area.
bool hasArea(const RectF& r) noexcept { return r.width > 0 && r.height > 0; }

// A colour with zero alpha, or a width that is zero, negative or NaN, strokes nothing.
bool strokes(Argb colour, float width) noexcept { return isVisibleColour(colour) && width > 0; }

// Case-insensitive comparison of two family names (fontconfig's own rule).
bool sameFamily(std::string_view a, std::string_view b) noexcept {
    // Names of different lengths never match; only the ASCII letters A to Z are folded, so every
    // other byte, including those of multi-byte UTF-8, must match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The four families the editor names are mapped by the shipped aliases, so
// they always resolve to a design made for them.
bool isEditorFamily(std::string_view family) noexcept {
    // These four names skip the resolution check in makeFont and are passed on as given.
    return family == "Segoe UI" || family == "Segoe UI Semibold" || family == "Bahnschrift" ||
           family == "Consolas";
}

}  // namespace

// ---- fonts ----------------------------------------------------------------------------

vp::Font makeFont(std::u16string_view family, float emSize, int style) {
    std::string name = vask::core::toUtf8(family);
    // Any other family is compared with what the platform resolves it to; an empty name, or a
    // resolved family that differs beyond ASCII case, falls back to "sans-serif".
    if (!isEditorFamily(name)) {
        const std::string resolved = vp::text::resolvedFamily(name);
        if (name.empty() || !sameFamily(resolved, name)) name = "sans-serif";
    }
    // Only the bold and italic bits of style are read; any other bits are ignored.
    vp::Font font(name, emSize, (style & kFontBold) ? vp::FontWeight::Bold : vp::FontWeight::Regular,
                  (style & kFontItalic) != 0);
    return font;
}

const vp::Font& FontCache::font(std::u16string_view family, float emSize, int style) {
    // The em size is compared exactly, so 11.0 and 11.0001 make two entries; the family compared
    // is the one requested, not the one resolved.
    for (const FontCacheEntry& e : entries_)
        if (e.emSize == emSize && e.style == style && e.family == family) return e.font;
    // The returned reference points into entries_, so a later miss that grows the vector, or
    // clear(), can move or end it; drawText uses it within the same call.
    entries_.push_back(FontCacheEntry{std::u16string(family), emSize, style, makeFont(family, emSize, style)});
    return entries_.back().font;
}

// ---- paths ----------------------------------------------------------------------------

static float clampedRadius(const RectF& r, float radius) {
    // A negative radius becomes 0, and the upper bound is half the shorter side: a 40 by 10
    // rectangle asked for radius 8 gets 5. The outer max keeps that bound at 0 or more, so clamp's
    // low bound never exceeds its high bound.
    return std::clamp(radius, 0.0f, std::max(0.0f, std::min(r.width, r.height) * 0.5f));
}

void roundedRectPath(vp::Path& path, const RectF& r, float radius) {
    const float clamped = clampedRadius(r, radius);
    // A radius of 0 (asked for, or clamped to it) gives a plain rectangle.
    if (clamped <= 0) {
        path.addRect(r);
        return;
    }
    path.addRoundRect(r, clamped);
}

void addMonotoneCurve(vp::Path& path, std::span<const PointF> p, std::vector<PointF>& scratch) {
    const std::size_t n = p.size();
    // With no points, scratch is left as it was and no figure is added; with one point, scratch
    // holds only that point and again no figure is added.
    if (n == 0) return;
    scratch.clear();
    scratch.push_back(p[0]);
    if (n == 1) return;
    // Needs x strictly increasing; two equal x values would divide by zero here.
    auto secant = [&](std::size_t i) { return (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x); };
    float m = secant(0);  // tangent at the start of the current segment
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const float h = p[i + 1].x - p[i].x;
        const float d = secant(i);
        float next = d;
        // On the last segment there is no following secant, so the end tangent stays that
        // segment's own secant, just as the start tangent is the first secant.
        if (i + 2 < n) {
            const float h1 = p[i + 2].x - p[i + 1].x;
            const float d1 = secant(i + 1);
            // Where the slope changes sign or goes flat, the point is a local extremum and a zero
            // tangent keeps the curve from overshooting it.
            if (d * d1 <= 0) {
                next = 0;
            } else {
                const float w1 = 2 * h1 + h;
                const float w2 = h1 + 2 * h;
                // Weighted harmonic mean of the two secants. For example, with h = h1 = 1, d = 1
                // and d1 = 3, w1 = w2 = 3 and next = 6 / (3 + 1/3) = 1.8, which lies between the
                // two secants.
                next = (w1 + w2) / (w1 / d + w2 / d1);
            }
        }
        // Hermite to Bézier: the control points sit a third of the interval along each end's
        // tangent; three points per segment make 1 + 3(n − 1) = 3n − 2 in scratch.
        scratch.push_back({p[i].x + h / 3, p[i].y + m * h / 3});
        scratch.push_back({p[i + 1].x - h / 3, p[i + 1].y - next * h / 3});
        scratch.push_back(p[i + 1]);
        m = next;
    }
    // A new figure, so the curve is not joined to what the path already holds.
    path.startFigure();
    path.moveTo(scratch[0].x, scratch[0].y);
    // Each step of 3 consumes two control points and an end point.
    for (std::size_t i = 1; i + 2 < scratch.size(); i += 3)
        path.bezierTo(scratch[i].x, scratch[i].y, scratch[i + 1].x, scratch[i + 1].y, scratch[i + 2].x,
                      scratch[i + 2].y);
}

// ---- primitives -----------------------------------------------------------------------

void Canvas::drawLine(PointF from, PointF to, Argb colour, float width) const {
    // With no platform canvas, every primitive draws nothing.
    if (!graphics || !strokes(colour, width)) return;
    graphics->drawLine(from.x, from.y, to.x, to.y, vp::Pen(colour, width));
}

void Canvas::drawCircle(PointF c, float r, Argb fill, Argb border, float borderWidth) const {
    if (!graphics || !(r > 0)) return;
    // The vertical radius is divided by yScale so that the caller's y stretch brings it back: r =
    // 10 with yScale 2 gives ry = 5, which lands 20 high against 20 wide. A yScale of 0 or less is
    // treated as 1.
    const float ry = yScale > 0 ? r / yScale : r;
    const RectF bounds{c.x - r, c.y - ry, 2 * r, 2 * ry};
    // The fill goes first, so the border lies on top of it.
    if (isVisibleColour(fill)) graphics->fillEllipse(bounds, vp::Brush(fill));
    if (strokes(border, borderWidth)) graphics->drawEllipse(bounds, vp::Pen(border, borderWidth));
}

void Canvas::fillRect(const RectF& r, Argb colour) const {
    if (!graphics || !hasArea(r) || !isVisibleColour(colour)) return;
    graphics->fillRect(r, vp::Brush(colour));
}

void Canvas::drawRoundRect(const RectF& r, float radius, Argb fill, Argb border, float borderWidth) const {
    if (!graphics || !hasArea(r)) return;
    const bool doFill = isVisibleColour(fill);
    const bool doBorder = strokes(border, borderWidth);
    // Nothing would show, so no path is built.
    if (!doFill && !doBorder) return;
    vp::Path path;
    roundedRectPath(path, r, radius);
    // A large panel (a popup's shadow) of which the repaint shows a sliver:
    // filled cut to the clip.
    if (doFill && !vp::fillRoundRectCutToClip(*graphics, r, clampedRadius(r, radius), vp::Brush(fill)))
        graphics->fillPath(path, vp::Brush(fill));
    // The clip-cut stroke is tried first; the whole path is stroked only when that call returns
    // false, the same rule as the fill above.
    if (doBorder && !vp::strokeRoundRectCutToClip(*graphics, r, clampedRadius(r, radius), vp::Pen(border, borderWidth)))
        graphics->drawPath(path, vp::Pen(border, borderWidth));
}

void Canvas::fillGradientRoundRect(const RectF& r, float radius, Argb top, Argb bottom, Argb border,
                                   float borderWidth) const {
    if (!graphics || !hasArea(r)) return;
    vp::Path path;
    roundedRectPath(path, r, radius);
    const vp::Brush brush = vp::Brush::vertical(r, top, bottom);
    if (!vp::fillRoundRectCutToClip(*graphics, r, clampedRadius(r, radius), brush)) graphics->fillPath(path, brush);
    // The gradient fill is not gated by its colours' alpha; only the border is optional.
    if (strokes(border, borderWidth) &&
        !vp::strokeRoundRectCutToClip(*graphics, r, clampedRadius(r, radius), vp::Pen(border, borderWidth)))
        graphics->drawPath(path, vp::Pen(border, borderWidth));
}

void Canvas::fillGradientAround(const RectF& r, Argb top, Argb bottom, const RectF& hole) const {
    if (!graphics || !hasArea(r)) return;
    const vp::Matrix m = graphics->transform();
    // Only scale plus translation with positive scales is handled; any rotation, skew or flip
    // falls back to the whole fill.
    const bool axisAligned = m.m12 == 0 && m.m21 == 0 && m.m11 > 0 && m.m22 > 0;
    // The hole's whole device pixels less one on every side, back in world units.
    const double il = std::ceil(hole.x * m.m11 + m.dx) + 1, it = std::ceil(hole.y * m.m22 + m.dy) + 1;
    // Example: m11 = 1.5, dx = 0, hole.x = 10, width 100: the left edge is 15, ceil + 1 gives 16;
    // the right edge is 165, floor − 1 gives 164. Back in world units that is 10.67 to 109.33.
    const double ir = std::floor((static_cast<double>(hole.x) + hole.width) * m.m11 + m.dx) - 1;
    const double ib = std::floor((static_cast<double>(hole.y) + hole.height) * m.m22 + m.dy) - 1;
    // The shrunk hole must be at least one device pixel wide and tall; the negated tests also send
    // NaN to the whole fill.
    if (!axisAligned || !(ir - il >= 1) || !(ib - it >= 1)) {
        fillGradientRoundRect(r, 0, top, bottom, palette::none, 0);
        return;
    }
    // The hole is cut to r, so the bands never reach outside it.
    const float hl = std::max(static_cast<float>((il - m.dx) / m.m11), r.x);
    const float ht = std::max(static_cast<float>((it - m.dy) / m.m22), r.y);
    const float hr = std::min(static_cast<float>((ir - m.dx) / m.m11), r.right());
    const float hb = std::min(static_cast<float>((ib - m.dy) / m.m22), r.bottom());
    // A hole lying outside r, or empty once cut to it, leaves nothing to skip.
    if (!(hr > hl) || !(hb > ht)) {
        fillGradientRoundRect(r, 0, top, bottom, palette::none, 0);
        return;
    }
    // Four bands of the one gradient; a vertical gradient's colour depends
    // on the row alone, and the bands meet on whole device pixels.
    const vp::Brush brush = vp::Brush::vertical(r, top, bottom);
    // The top and bottom bands span r's full width, and the side bands only the hole's height, so
    // no pixel is filled twice.
    const RectF bands[4] = {{r.x, r.y, r.width, ht - r.y},
                            {r.x, hb, r.width, r.bottom() - hb},
                            {r.x, ht, hl - r.x, hb - ht},
                            {hr, ht, r.right() - hr, hb - ht}};
    for (const RectF& band : bands) {
        // A hole touching an edge of r leaves that band empty; it is skipped.
        if (!(band.width > 0) || !(band.height > 0)) continue;
        vp::Path path;
        path.addRect(band);
        graphics->fillPath(path, brush);
    }
}

void Canvas::drawRaisedPanel(const RectF& r) const {
    if (!graphics || !hasArea(r)) return;
    // An 8-unit shadow above r, transparent at its top and darkening down to r's top edge.
    fillGradientRoundRect({r.x, r.y - 8, r.width, 8}, 0, palette::none, 0x6C0E0E0F, palette::none, 0);
    fillGradientRoundRect(r, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
    // The separator is drawn last, on the panel's top edge.
    drawLine({r.x, r.y}, {r.x + r.width, r.y}, palette::separator, 1);
}

void Canvas::drawText(const RectF& r, std::u16string_view text, float emSize, Argb colour, int align, int style,
                      std::u16string_view family) const {
    if (!graphics || !hasArea(r) || text.empty() || !(emSize > 0) || !isVisibleColour(colour)) return;
    // Nothing of it inside the clip (a repaint of areas elsewhere): the line
    // is centred in its box, at most as wide, its glyphs within an em of it.
    const float reachY = emSize / std::min(1.0f, yScale > 0 ? yScale : 1.0f) + 2;
    // Skipping here also skips the font lookup for text that a partial repaint does not touch.
    if (!graphics->isVisible({r.x - emSize - 2, r.y - reachY, r.width + 2 * emSize + 4, r.height + 2 * reachY})) return;
    vp::TextFormat format;
    // Any align value other than centre or right draws left-aligned.
    format.horizontal = align == kAlignCentre ? vp::HAlign::Centre : align == kAlignRight ? vp::HAlign::Far
                                                                                           : vp::HAlign::Near;
    format.vertical = vp::VAlign::Centre;
    format.ellipsis = true;
    // Used only without a cache; it keeps the made font alive until the draw finishes.
    vp::Font temporary;
    const vp::Font* font = nullptr;
    if (fontCache) {
        font = &fontCache->font(family, emSize, style);
    } else {
        temporary = makeFont(family, emSize, style);
        font = &temporary;
    }
    // The 1/yScale scale undoes the page stretch so glyphs keep their height; r's y and height are
    // multiplied by yScale so the box lands where it was. With yScale 2, r.y = 10 becomes 20,
    // which the scale takes back to 10.
    if (yScale != 1.0f && yScale > 0) {
        graphics->save();
        graphics->scale(1.0f, 1.0f / yScale);
        graphics->drawText(text, {r.x, r.y * yScale, r.width, r.height * yScale}, *font, colour, format);
        graphics->restore();
    } else {
        graphics->drawText(text, r, *font, colour, format);
    }
}

// ---- layer bitmaps --------------------------------------------------------------------

namespace {

// Builds the slot's bitmap when it is empty; false when it cannot be made
// (the painter has then drawn straight on the canvas).
bool buildLayer(const Canvas& canvas, LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale,
                FontCache* cache, const LayerPainter& painter) {
    // A built slot is reused as it stands; r, viewScale and the painter are not compared, so the
    // slot must be emptied for a rebuild.
    if (!slot) {
        // The device size is rounded up: viewScale 1.5 over a width of 573 is 859.5, so 860
        // columns.
        const double w = std::ceil(static_cast<double>(viewScale) * r.width);
        const double h = std::ceil(static_cast<double>(viewScale) * layerYScale * r.height);
        // A size that is NaN, under one pixel or past the platform limit builds nothing, and the
        // painter draws straight instead.
        if (w >= 1 && h >= 1 && w <= vp::kMaxImageSide && h <= vp::kMaxImageSide) {
            auto image = std::make_unique<vp::Image>(vp::Image::create(static_cast<int>(w), static_cast<int>(h)));
            if (image->valid()) {
                vp::RasterCanvas target(*image);
                target.setAntialias(true);
                target.clear(0xFF000000);  // the layer has no alpha: opaque black under the painter
                // The scale is the pixel count over r, not viewScale, so the rounded-up bitmap
                // spans r exactly: 860 / 573 ≈ 1.5009.
                target.scale(static_cast<float>(w / r.width), static_cast<float>(h / r.height));
                // Moves r's top-left corner to pixel (0, 0).
                target.translate(-r.x, -r.y);
                Canvas layer{&target, layerYScale, cache};
                painter(layer);
                // The slot is filled only after the painter has run, so a failed image leaves it
                // empty.
                slot = std::move(image);
            }
        }
    }
    // Without a bitmap, the painter runs on the caller's canvas on every call, still with
    // layerYScale.
    if (!slot) {
        Canvas direct{canvas.graphics, layerYScale, cache};
        painter(direct);
        return false;
    }
    return true;
}

void drawLayer(const Canvas& canvas, const vp::Image& layer, const RectF& r) {
    canvas.graphics->save();
    // SourceCopy replaces the pixels under r rather than blending; the layer was cleared to opaque
    // black, so it has no transparency to lose.
    canvas.graphics->setCompositing(vp::Compositing::SourceCopy);
    vp::ImageDrawOptions options;
    options.interpolation = vp::Interpolation::Nearest;
    canvas.graphics->drawImage(layer.view(), r, options);
    canvas.graphics->restore();
}

void paintThroughLayer(const Canvas& canvas, LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale,
                       FontCache* cache, const LayerPainter& painter) {
    if (!canvas.graphics || !hasArea(r) || !painter) return;
    if (buildLayer(canvas, slot, r, viewScale, layerYScale, cache, painter)) drawLayer(canvas, *slot, r);
}

bool sameLayerTransform(const vp::Matrix& a, const vp::Matrix& b) noexcept {
    // All six entries must be exactly equal; any sub-pixel change in scroll or scale counts as a
    // new transform.
    return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx && a.dy == b.dy;
}

// Draws `image` stretched over `r` with nearest sampling and `mode` (as
// drawImageThroughCopy says).
void drawNearest(vp::Canvas& g, const vp::Image& image, const RectF& r, vp::Compositing mode) {
    g.save();
    g.setCompositing(mode);
    vp::ImageDrawOptions options;
    options.interpolation = vp::Interpolation::Nearest;
    g.drawImage(image.view(), r, options);
    g.restore();
}

}  // namespace

void drawImageThroughCopy(vp::Canvas& g, const vp::Image& image, LayerDeviceCopy& copy, const RectF& r,
                          vp::Compositing mode) {
    const vp::Matrix m = g.transform();
    // Rotation, skew or a flip: a single plain drawImage.
    if (m.m12 != 0.0 || m.m21 != 0.0 || !(m.m11 > 0.0) || !(m.m22 > 0.0)) {
        drawNearest(g, image, r, mode);
        return;
    }
    const double left = r.x * m.m11 + m.dx, top = r.y * m.m22 + m.dy;
    const double right = (static_cast<double>(r.x) + r.width) * m.m11 + m.dx;
    const double bottom = (static_cast<double>(r.y) + r.height) * m.m22 + m.dy;
    // il..ir and it..ib bound the device pixels r covers whole. Example: m11 = 1.5, r.x = 0 and
    // width 573 give a right edge at 859.5, so ir = 859 and w = 859.
    const double il = std::ceil(left), it = std::ceil(top), ir = std::floor(right), ib = std::floor(bottom);
    const double w = ir - il, h = ib - it;
    // Less than one whole pixel, too large an image, or NaN: the plain draw.
    if (!(w >= 1.0 && h >= 1.0 && w <= vp::kMaxImageSide && h <= vp::kMaxImageSide)) {
        drawNearest(g, image, r, mode);
        return;
    }
    const bool fits = copy.pixels && copy.pixels->width() == static_cast<int>(w) &&
                      copy.pixels->height() == static_cast<int>(h);
    // The copy is remade when the image's generation, the transform or the pixel size differs.
    if (copy.layerGeneration != image.generation() || !sameLayerTransform(copy.transform, m) || !fits) {
        // builds survives the reset; if the allocation below fails, pixels stay null, so the next
        // call tries again.
        copy = LayerDeviceCopy{nullptr, 0, m, copy.builds};
        auto pixels = std::make_unique<vp::Image>(vp::Image::create(static_cast<int>(w), static_cast<int>(h)));
        if (!pixels->valid()) {
            drawNearest(g, image, r, mode);
            return;
        }
        {
            // The frame's transform moved by whole pixels: the same samples,
            // each whole pixel the sample itself.
            vp::RasterCanvas target(*pixels);
            // Only the translation moves, by −il and −it, so device pixel il becomes copy pixel 0
            // and the nearest samples are the ones the frame would take.
            target.setTransform({m.m11, 0.0, 0.0, m.m22, m.dx - il, m.dy - it});
            drawNearest(target, image, r, vp::Compositing::SourceCopy);
        }
        copy.pixels = std::move(pixels);
        copy.layerGeneration = image.generation();
        ++copy.builds;
    }
    const float fl = static_cast<float>(il), ft = static_cast<float>(it);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    g.save();
    // With an identity transform, each copy pixel lands on exactly one device pixel.
    g.resetTransform();
    drawNearest(g, *copy.pixels, {fl, ft, fw, fh}, mode);
    g.restore();
    // The edge pixels the rectangle covers in part.
    const float ol = static_cast<float>(std::floor(left)), ot = static_cast<float>(std::floor(top));
    const float orr = static_cast<float>(std::ceil(right)), ob = static_cast<float>(std::ceil(bottom));
    // The top and bottom strips span the full width, corners included; the side strips cover only
    // the middle rows.
    const RectF strips[4] = {{ol, ot, orr - ol, ft - ot},
                             {ol, ft + fh, orr - ol, ob - (ft + fh)},
                             {ol, ft, fl - ol, fh},
                             {fl + fw, ft, orr - (fl + fw), fh}};
    for (const RectF& strip : strips) {
        if (!hasArea(strip)) continue;
        g.save();
        g.resetTransform();
        // The clip is set in device space, then the frame's transform is put back, so these edge
        // pixels are drawn just as a single plain draw would draw them.
        g.clipRect(strip);
        g.setTransform(m);
        drawNearest(g, image, r, mode);
        g.restore();
    }
}

void Canvas::paintHeaderCached(LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale,
                               FontCache* cache, const LayerPainter& painter) const {
    // The same path as the first paintEqGridCached: the bitmap is built if needed, then copied
    // over r.
    paintThroughLayer(*this, slot, r, viewScale, layerYScale, cache, painter);
}

void Canvas::paintEqGridCached(LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale,
                               FontCache* cache, const LayerPainter& painter) const {
    paintThroughLayer(*this, slot, r, viewScale, layerYScale, cache, painter);
}

void Canvas::paintEqGridCached(LayerBitmap& slot, LayerDeviceCopy& copy, const RectF& r, float viewScale,
                               float layerYScale, FontCache* cache, const LayerPainter& painter) const {
    // Both the bitmap and the device copy are drawn with SourceCopy, so the grid replaces what
    // lies under it.
    if (!graphics || !hasArea(r) || !painter) return;
    if (buildLayer(*this, slot, r, viewScale, layerYScale, cache, painter))
        drawImageThroughCopy(*graphics, *slot, copy, r, vp::Compositing::SourceCopy);
}

}  // namespace tavro::ui
