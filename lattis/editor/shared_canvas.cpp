/*
 * Serves as the per-frame drawing surface over a platform canvas: each primitive first tests its
 * bounds against the clip with `reaches` and returns early when they miss, otherwise it forwards
 * to the platform call. `save` and `restore` keep a count so the destructor can pop whatever a
 * renderer left pushed. `keptDrawing` keeps, in `CanvasResources`, the device pixels under a
 * drawing's box before and after it ran, keyed by a hash of the caller's key, the box, the clip
 * bounds and the transform; a later call with matching pixels copies them, or applies learnt layer
 * numbers in their place. Backdrops are rasterised once into a slot or photo cache in
 * `CanvasResources`, then `copyRaster` draws them at their device position under an identity
 * transform.
 */
#include "lattis/editor/shared_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

namespace {

// The client size divided by these gives the backdrop scale: a 2240 x 1552 window gives sx = sy =
// 2.
constexpr float kDesignWidth = 1120.0f;
constexpr float kDesignHeight = 776.0f;

platform::RectF rectF(Rect r) noexcept { return {r.x, r.y, r.width, r.height}; }

// How far a stroke of `width` may reach beyond its path: half the width,
// or up to half the miter limit (10) times it at a sharp join, plus a
// pixel of antialiasing.
float strokeReach(float width) noexcept { return 5.0f * std::fabs(width) + 1.0f; }

// Align 1 maps to centre and 2 to far; every other value, negative ones included, maps to near.
platform::HAlign horizontal(int align) noexcept {
    switch (align) {
        case 1: return platform::HAlign::Centre;
        case 2: return platform::HAlign::Far;
        default: return platform::HAlign::Near;
    }
}

}  // namespace

// Only references are kept, so the canvas, the resources and the font counter must outlive this
// object.
SharedGdiCanvas::SharedGdiCanvas(platform::Canvas& graphics, CanvasResources& resources, platform::ISize client,
                                 std::uint64_t& fontsCreated) noexcept
    : graphics_(graphics), resources_(resources), client_(client), fontsCreated_(fontsCreated) {}

// Pops each save still counted, which returns the platform canvas to the state it had at
// construction.
SharedGdiCanvas::~SharedGdiCanvas() {
    while (saved_ > 0) restore();
}

void SharedGdiCanvas::save() {
    graphics_.save();
    ++saved_;
}

void SharedGdiCanvas::restore() {
    // A restore with no matching save is ignored, so the count never goes negative and no state
    // pushed before construction is popped.
    if (saved_ == 0) return;
    graphics_.restore();
    --saved_;
}

bool SharedGdiCanvas::reaches(Rect r, float margin) const {
    // Growing by the margin lets zero-size shapes be judged: r = {10, 10, 0, 5} with margin 1
    // becomes {9, 9, 2, 7}.
    const platform::RectF grown{r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin};
    if (!std::isfinite(grown.x) || !std::isfinite(grown.y) || !std::isfinite(grown.width) || !std::isfinite(grown.height) ||
        !(grown.width > 0) || !(grown.height > 0))
        return true;  // not judged here: drawn as it comes
    return graphics_.isVisible(grown);
}

bool SharedGdiCanvas::reaches(std::span<const platform::PointF> points, float margin) const {
    // Callers check the point count before this, so an empty span only reaches here as "draw
    // anyway".
    if (points.empty()) return true;
    float left = points[0].x, right = points[0].x, top = points[0].y, bottom = points[0].y;
    for (const platform::PointF& p : points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // The points' bounding box, grown by the margin like any rectangle.
    return reaches(Rect{left, top, right - left, bottom - top}, margin);
}

namespace {

// Learns the numbers of a kept drawing's layers (platform/layer_blend.h)
// by drawing them where the drawing lies (the same clip and transform),
// then puts back the pixels that were there (entry.before).
void learnBlend(platform::RasterCanvas& raster, KeptDrawing& entry, platform::IPoint at,
                core::FunctionRef<void()> first, core::FunctionRef<void()> second) {
    // The learnt area is the box that `before` was allocated for.
    const int width = entry.before.width(), height = entry.before.height();
    platform::Image fill = platform::Image::create(width, height);
    if (!fill.valid()) return;
    // Fills the box with one solid colour, draws a single layer over it and reads the result back;
    // any failed copy or read returns false to `learn`.
    const auto drawLayer = [&](int layer, std::uint32_t over, const platform::ImageView& out) {
        fill.fill(over);
        if (!raster.copyPixels(std::as_const(fill).view(), at)) return false;
        (layer == 0 ? first : second)();
        return raster.readPixels(out, at);
    };
    // Puts given pixels under the box, draws both layers and reads the result, so `learn` can
    // compare against the full drawing.
    const auto drawAll = [&](const platform::ImageView& under, const platform::ImageView& out) {
        if (!raster.copyPixels(under, at)) return false;
        first();
        if (second) second();
        return raster.readPixels(out, at);
    };
    // One layer is learnt when `second` is unset, two otherwise.
    entry.blend.learn(width, height, second ? 2 : 1, drawLayer, drawAll);
    // The canvas gets back the pixels read before learning; a failed copy here is not reported.
    raster.copyPixels(std::as_const(entry.before).view(), at);
}

}  // namespace

void SharedGdiCanvas::keptDrawing(std::uint64_t key, Rect bounds, core::FunctionRef<void()> first,
                                  core::FunctionRef<void()> second) {
    const auto draw = [&] {
        first();
        if (second) second();
    };
    // Caching needs a raster target and `keepDrawings_` on; in every other case `raster` is null
    // and the drawing runs straight.
    auto* raster = keepDrawings_ ? dynamic_cast<platform::RasterCanvas*>(&graphics_) : nullptr;
    const platform::Matrix m = graphics_.transform();
    // A piece of a frame clips each drawing its own way: its pixels are not
    // those a drawing under the canvas's clip left.
    if (!raster || raster->drawsPiece() || m.m12 != 0 || m.m21 != 0 || !(m.m11 > 0) || !(m.m22 > 0) || !reaches(bounds, 1)) {
        // Taken when there is no raster, when a piece is being drawn, for rotation or skew, for a
        // scale that is not positive, or when the bounds miss the clip.
        draw();
        return;
    }
    // The device pixels the drawing can touch (a pixel more each side),
    // where the clip shows them.
    const double x0 = std::floor(m.m11 * bounds.x + m.dx) - 1, y0 = std::floor(m.m22 * bounds.y + m.dy) - 1;
    // With m11 = 2, dx = 0, x = 10 and width = 5.5: x0 = floor(20) - 1 = 19 and x1 = ceil(31) + 1
    // = 32, a reach 13 pixels wide.
    const double x1 = std::ceil(m.m11 * (bounds.x + bounds.width) + m.dx) + 1;
    const double y1 = std::ceil(m.m22 * (bounds.y + bounds.height) + m.dy) + 1;
    // Far-off or non-finite coordinates are drawn straight, which keeps the int casts below in
    // range.
    if (!(x0 > -1e6 && y0 > -1e6 && x1 < 1e6 && y1 < 1e6)) {
        draw();
        return;
    }
    const platform::IRect reach{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                static_cast<int>(y1 - y0)};
    platform::IRect box;
    // The clip's bounds within the reach; when they are empty there are no pixels to keep.
    if (!raster->clipBoundsIn(reach, box) || box.empty()) {
        draw();
        return;
    }
    // The key with the box, the clip's bounds there and the transform.
    std::uint64_t h = key ^ 0x9E3779B97F4A7C15ull;
    // Folds each value into h with shifts and xor, so both the values and their order change the
    // result.
    const auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    // Cast to uint32 so negative coordinates enter the hash as their bit pattern, without sign
    // extension.
    for (const int v : {reach.x, reach.y, reach.width, reach.height, box.x, box.y, box.width, box.height})
        mix(static_cast<std::uint32_t>(v));
    // Doubles enter the hash by their exact bits, so any change in scale or offset gives a new
    // key.
    for (const double v : {m.m11, m.m22, m.dx, m.dy}) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    }
    std::vector<KeptDrawing>& kept = resources_.keptDrawings;
    // A stamp that rises with each call; the entry with the smallest stamp is the one evicted.
    const std::uint64_t use = ++resources_.keptDrawingUses;
    const platform::IPoint at{box.x, box.y};
    // A match needs the hash and the clip box both equal.
    auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptDrawing& k) { return k.key == h && k.box == box; });
    // Its layers' numbers learnt: made over whatever pixels lie under it.
    if (found != kept.end() && found->blend.learnt() &&
        raster->editPixels(box, [&](const platform::ImageView& pixels) { return found->blend.apply(pixels); })) {
        // The learnt numbers wrote the result straight into the canvas's pixels; nothing was
        // drawn.
        found->used = use;
        ++resources_.keptDrawingBlends;
        return;
    }
    // Over pixels that keep changing (a label over moving waves): drawn
    // straight, its box looked at again only every few uses.
    constexpr int kMissesBeforeSkipping = 3, kLookEvery = 8;
    // Misses 3 to 7 each draw straight and count up; at 8, 8 % 8 == 0, so misses becomes 9 and the
    // box is checked again below.
    if (found != kept.end() && found->misses >= kMissesBeforeSkipping && found->misses++ % kLookEvery != 0) {
        found->used = use;
        draw();
        return;
    }
    // When the canvas still shows the pixels seen before the last drawing, the stored result is
    // copied in and the miss count resets.
    if (found != kept.end() && raster->showsPixels(found->before.view(), at) && raster->copyPixels(found->after.view(), at)) {
        found->used = use;
        found->misses = 0;
        ++resources_.keptDrawingCopies;
        return;
    }
    const bool seen = found != kept.end();
    if (!seen) {
        // Below capacity a new entry is appended; otherwise the least recently used one is reused.
        if (kept.size() < CanvasResources::keptDrawingCapacity) {
            found = kept.emplace(kept.end());
        } else {
            found = std::min_element(kept.begin(), kept.end(),
                                     [](const KeptDrawing& a, const KeptDrawing& b) { return a.used < b.used; });
        }
        // An entry being reused must not keep numbers learnt for another drawing.
        found->blend.clear();
        found->blendTried = false;
    }
    KeptDrawing& entry = *found;
    entry.key = 0;  // unusable until both pictures are read
    // A fresh entry starts at zero misses; an entry seen before counts this redraw as one more
    // miss.
    entry.misses = seen ? entry.misses + 1 : 0;
    // Images are reallocated only when the box size changes.
    if (entry.before.width() != box.width || entry.before.height() != box.height) {
        entry.before = platform::Image::create(box.width, box.height);
        entry.after = platform::Image::create(box.width, box.height);
    }
    // True only when both images exist and the pixels under the box could be read.
    const bool before = entry.before.valid() && entry.after.valid() && raster->readPixels(entry.before.view(), at);
    // Found over other pixels again and again: its layers' numbers are
    // learnt (once; one drawing a paint), the whole box in the clip.
    platform::RasterCanvas::ClipRects rects{};
    std::size_t rectCount = 0;
    // Learning needs at least two misses, no earlier attempt, no learning yet in this paint, and a
    // clip that is the whole box as one rectangle.
    if (before && entry.misses >= 2 && !entry.blendTried && resources_.learntInPaint != resources_.paintSerial &&
        raster->clipRectanglesIn(box, rects, rectCount) && rectCount == 1 && rects[0] == box) {
        resources_.learntInPaint = resources_.paintSerial;
        entry.blendTried = true;
        learnBlend(*raster, entry, at, first, second);
    }
    // Runs the real drawing even after learning, so the frame always gets the true result.
    draw();
    // When the after-pixels cannot be read, the key stays 0 and the entry matches nothing.
    if (before && raster->readPixels(entry.after.view(), at)) {
        // The numbers give this drawing too, or are dropped; kept, they
        // stand in for the pictures.
        if (entry.blend.learnt() &&
            !entry.blend.matches(std::as_const(entry.before).view(), std::as_const(entry.after).view()))
            entry.blend.clear();
        if (entry.blend.learnt()) entry.before = entry.after = platform::Image();
        entry.key = h;
        entry.box = box;
        entry.used = use;
    }
}

void SharedGdiCanvas::fill(Rect r, Colour colour, float radius) {
    // Fills have no stroke, so one pixel of antialiasing is the whole margin.
    if (!reaches(r, 1)) return;
    if (radius > 0) graphics_.fillRoundRect(rectF(r), radius, colour);
    else graphics_.fillRect(rectF(r), colour);
}

void SharedGdiCanvas::stroke(Rect r, Colour colour, float width, float radius) {
    // A stroke of width 2 is culled with margin 5 * 2 + 1 = 11.
    if (!reaches(r, strokeReach(width))) return;
    const platform::Pen pen(colour, width);
    if (radius > 0) graphics_.drawRoundRect(rectF(r), radius, pen);
    else graphics_.drawRect(rectF(r), pen);
}

void SharedGdiCanvas::line(float x1, float y1, float x2, float y2, Colour colour, float width) {
    if (!reaches(Rect{std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)}, strokeReach(width)))
        return;
    // `!(==)` also remakes the pen for a NaN width; each pen made is counted for `linePensMade`.
    if (!linePen_ || linePen_->colour != colour || !(linePen_->width == width)) {
        linePen_.emplace(colour, width);
        ++pensMade_;
    }
    graphics_.drawLine(x1, y1, x2, y2, *linePen_);
}

void SharedGdiCanvas::drawPoints(std::span<const platform::PointF> points, const platform::Pen& pen) {
    // Fewer than two points draw nothing.
    if (points.size() >= 2 && reaches(points, strokeReach(pen.width))) graphics_.drawPolyline(points, pen);
}

void SharedGdiCanvas::polyline(std::span<const platform::PointF> points, Colour colour, float width) {
    drawPoints(points, platform::Pen(colour, width));
}

void SharedGdiCanvas::tracePolyline(std::span<const platform::PointF> points, Colour colour, float width) {
    // Needs two points and a reach touching the clip; the points become one path for the
    // column-curve stroker.
    if (points.size() < 2 || !reaches(points, strokeReach(width))) return;
    platform::Path path;
    path.addLines(points);
    graphics_.strokeColumnCurve(path, platform::Pen(colour, width));
}

void SharedGdiCanvas::tracePolylines(std::span<const platform::PointF> points, std::initializer_list<TracePen> pens) {
    std::array<platform::Pen, 4> drawn;
    // More pens than the four slots fall back to one `tracePolyline` per pen.
    if (pens.size() > drawn.size()) {
        for (const TracePen& pen : pens) tracePolyline(points, pen.colour, pen.width);
        return;
    }
    if (points.size() < 2) return;
    std::size_t count = 0;
    for (const TracePen& pen : pens)
        if (reaches(points, strokeReach(pen.width))) drawn[count++] = platform::Pen(pen.colour, pen.width);
    if (count == 0) return;
    platform::Path path;
    path.addLines(points);
    graphics_.strokeColumnCurves(path, std::span<const platform::Pen>(drawn.data(), count));
}

void SharedGdiCanvas::dashedPolyline(std::span<const platform::PointF> points, Colour colour, float width) {
    platform::Pen pen(colour, width);
    pen.dash = platform::DashStyle::Dash;
    drawPoints(points, pen);
}

void SharedGdiCanvas::polygon(std::span<const platform::PointF> points, Colour colour) {
    // A polygon needs three points; it is culled with one pixel of margin.
    if (points.size() >= 3 && reaches(points, 1)) graphics_.fillPolygon(points, colour, platform::FillRule::EvenOdd);
}

void SharedGdiCanvas::band(std::span<const platform::PointF> upper, std::span<const platform::PointF> lower,
                           Colour colour) {
    // Not culled here: the columns outside the clip are passed over anyway.
    if (upper.size() + lower.size() < 3) return;
    // At least three points in total are needed to enclose any area.
    graphics_.fillBetweenPolylines(upper, lower, colour);
}

void SharedGdiCanvas::ellipse(Rect r, Colour colour, float width, bool filled) {
    // Filled ellipses use a one-pixel margin; outlines use the stroke's reach.
    if (!reaches(r, filled ? 1.0f : strokeReach(width))) return;
    if (filled) graphics_.fillEllipse(rectF(r), colour);
    else graphics_.drawEllipse(rectF(r), platform::Pen(colour, width));
}

void SharedGdiCanvas::gradient(Rect r, Colour top, Colour bottom, float radius, bool ellipse) {
    if (!reaches(r, 1)) return;
    // The brush spans r, so the top colour sits at r.y and the bottom colour at r.y + r.height.
    const platform::Brush brush = platform::Brush::vertical(rectF(r), top, bottom);
    if (ellipse) graphics_.fillEllipse(rectF(r), brush);
    else if (radius > 0) graphics_.fillRoundRect(rectF(r), radius, brush);
    else graphics_.fillRect(rectF(r), brush);
}

void SharedGdiCanvas::text(Rect box, std::string_view utf8, float size, Colour colour, bool bold, int align, bool mono) {
    // Clipped to its box: outside the clip nothing is laid out.
    if (!reaches(box, 1)) return;
    // Looks the font up by size, weight and family; a font made here is counted in
    // `fontsCreated_`; no font means nothing is drawn.
    const platform::Font* font = resources_.fonts.find(size, bold, mono, fontsCreated_);
    if (!font) return;
    platform::TextFormat format = platform::TextFormat::aligned(horizontal(align), platform::VAlign::Centre);
    format.ellipsis = true;
    format.clip = true;
    graphics_.drawText(utf8, rectF(box), *font, colour, format);
}

float SharedGdiCanvas::textWidth(std::string_view utf8, float size, bool bold, bool mono) {
    const platform::Font* font = resources_.fonts.find(size, bold, mono, fontsCreated_);
    // Measures with the same font lookup as `text`, so the width matches what `text` draws.
    return font ? graphics_.measureText(utf8, *font).width : 0.0f;
}

void SharedGdiCanvas::image(Rect r, int which, Colour tint) {
    if (!reaches(r, 1)) return;
    // 0 picks the wordmark; any other value picks the logo.
    const platform::Image& picture = resources_.brand[which == 0 ? CanvasResources::wordmark : CanvasResources::logo];
    if (!picture.valid()) return;
    platform::ImageDrawOptions options;
    options.interpolation = platform::Interpolation::HighQuality;
    // A tint of 0 means none: the whole image is drawn once, stretched.
    if (tint == 0) {
        graphics_.drawImage(picture.view(), rectF(r), options);
        return;
    }
    // For a 512-wide logo, s = 0.18554688 * 512 = 95 source pixels; into r.width = 64 that gives d
    // = 95 * 64 / 512 = 11.875 untinted, and the rest is tinted.
    const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
    const float s = (which == 0 ? wordmarkEmblemShare : logoEmblemShare) * w;
    const float d = s * r.width / w;
    graphics_.drawImage(picture.view(), {r.x, r.y, d, r.height}, {0, 0, s, h}, options);
    options.useTint = true;
    options.tint = tint;
    graphics_.drawImage(picture.view(), {r.x + d, r.y, r.width - d, r.height}, {s, 0, w - s, h}, options);
}

bool SharedGdiCanvas::themeThumbnail(Rect r, int index) {
    // Only cards 0 to 2 exist, and a rectangle with no area draws nothing.
    if (index < 0 || index > 2 || !(r.width > 0) || !(r.height > 0)) return false;
    const platform::Image* card = resources_.themeCard(index);
    if (!card) return false;
    platform::ImageDrawOptions options;
    options.interpolation = platform::Interpolation::HighQuality;
    options.edge = platform::EdgeMode::TileFlip;
    graphics_.drawImage(card->view(), rectF(r), options);
    return true;
}

void SharedGdiCanvas::backdropImage(Rect r, float opacity) {
    // A non-finite, zero or negative opacity draws nothing; a value above 1 is clamped.
    if (!std::isfinite(opacity) || !(opacity > 0) || !(r.width > 0) || !(r.height > 0)) return;
    opacity = std::min(opacity, 1.0f);
    const float sx = static_cast<float>(client_.width) / kDesignWidth;
    const float sy = static_cast<float>(client_.height) / kDesignHeight;
    if (photo_) {
        photoBackdrop(r, opacity, sx, sy);
        return;
    }
    const std::array<float, 7> key = {r.x, r.y, r.width, r.height, sx, sy, opacity};
    // Two slots, wide (over 600 units) and narrow, so two backdrops of different sizes stay cached
    // at once.
    BackdropSlot& slot = resources_.backdrop[r.width > 600.0f ? 0 : 1];

    // Any change in rectangle, scale or opacity repaints the slot; an unchanged key only copies.
    if (!slot.valid || !sameBackdropKey(slot.key, key)) {
        slot.clear();
        slot.key = key;
        slot.valid = true;
        ++resources_.backdropRasterisations;
        const platform::Image* painting = resources_.backdropPainting();
        // Device bounds rounded outward: x = 10.3, sx = 2 and width 100 give left = 20 and width =
        // ceil(220.6) - 20 = 201.
        const double left = std::floor(static_cast<double>(r.x) * sx);
        const double top = std::floor(static_cast<double>(r.y) * sy);
        const double width = std::ceil(static_cast<double>(r.x) * sx + static_cast<double>(r.width) * sx) - left;
        const double height = std::ceil(static_cast<double>(r.y) * sy + static_cast<double>(r.height) * sy) - top;
        // An oversized or missing painting leaves the slot valid with no bitmap, so nothing is
        // drawn until the key changes.
        if (painting && width >= 1 && width <= maxBackdropWidth && height >= 1 && height <= maxBackdropHeight) {
            platform::Image bitmap = platform::Image::create(static_cast<int>(width), static_cast<int>(height));
            if (bitmap.valid()) {
                const float W = static_cast<float>(painting->width()), H = static_cast<float>(painting->height());
                // The painting covers the rectangle, cropped about its centre: a 2000 x 1000
                // painting into 800 x 600 gives k = 0.6, and a source 1333.3 x 1000 starting at x
                // = 333.3.
                const float k = std::max(r.height / H, r.width / W);
                const float sw = std::min(r.width / k, W), sh = std::min(r.height / k, H);
                platform::ImageDrawOptions options;
                options.interpolation = platform::Interpolation::HighQuality;
                options.edge = platform::EdgeMode::TileFlip;
                options.alpha = opacity;
                {
                    // Scoped so the raster canvas is flushed and gone before its bitmap is moved
                    // into the slot.
                    platform::RasterCanvas raster(bitmap);
                    raster.drawImage(painting->view(),
                                     {static_cast<float>(r.x * sx - left), static_cast<float>(r.y * sy - top),
                                      r.width * sx, r.height * sy},
                                     {(W - sw) / 2, (H - sh) / 2, sw, sh}, options);
                    raster.flush();
                }
                // The device position the bitmap was rendered for, used by `copyRaster`.
                slot.device = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                               static_cast<int>(height)};
                slot.bitmap = std::move(bitmap);
            }
        }
    }
    if (!slot.bitmap.valid()) return;
    copyRaster(r, sx, sy, slot.bitmap, slot.device.x, slot.device.y);
}

void SharedGdiCanvas::photoBackdrop(Rect r, float opacity, float sx, float sy) {
    photo_cache::Cache& cache = resources_.photo;
    const photo_cache::Key key{r.x, r.y, r.width, r.height, sx, sy, opacity};
    // Reused only for the same asset pointer and an equal key with a raster present; otherwise
    // everything is cleared.
    if (!(cache.asset == photo_ && cache.key && cache.raster && photo_cache::sameKey(*cache.key, key))) {
        cache.clear();
        const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
                            std::isfinite(r.height) && std::isfinite(sx) && std::isfinite(sy);
        // A failure here leaves the cache empty, so the next call tries again and counts another
        // rasterisation.
        if (!photo_cache::usable(*photo_) || !finite || !(sx > 0) || !(sy > 0) || !(opacity <= 1.0f)) return;
        ++resources_.photoRasterisations;
        std::optional<photo_cache::GdiRaster> raster = photo_cache::rasterize(*photo_, key);
        if (!raster) return;
        cache.asset = photo_;
        cache.key = key;
        cache.raster = std::move(raster);
    }
    copyRaster(r, sx, sy, cache.raster->bitmap, cache.raster->left, cache.raster->top);
}

// Works in device pixels: the transform is reset, the clip is the rectangle scaled by sx and sy,
// and nearest sampling copies the bitmap one to one.
void SharedGdiCanvas::copyRaster(Rect r, float sx, float sy, const platform::Image& bitmap, int left, int top) {
    graphics_.save();
    graphics_.resetTransform();
    graphics_.clipRect({r.x * sx, r.y * sy, r.width * sx, r.height * sy});
    platform::ImageDrawOptions copy;
    copy.interpolation = platform::Interpolation::Nearest;
    graphics_.drawImage(bitmap.view(),
                        {static_cast<float>(left), static_cast<float>(top), static_cast<float>(bitmap.width()),
                         static_cast<float>(bitmap.height())},
                        copy);
    graphics_.restore();
}

}  // namespace vask::lattiseditor
