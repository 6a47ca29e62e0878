/*
 * Draws into a caller's premultiplied ARGB32 pixel buffer through a Cairo image surface wrapped
 * around it, and in suitable cases writes the buffer's pixels directly. Alongside Cairo's own save
 * and restore it keeps a stack of Settings (antialias, compositing and a ClipShape). The ClipShape
 * tracks the clip as a device-space box plus up to a fixed number of whole-pixel mask rectangles,
 * for as long as that is exact, so the direct routes know which pixels Cairo would change. Each
 * direct route (column curves, aliased boxes, 1:1 images, kept stroke levels) flushes the Cairo
 * surface before writing and marks it dirty after. When piece areas are set, throughPiece confines
 * each Cairo drawing to them with device clips chosen per drawing.
 */
#include "platform/raster_canvas.h"

#include "platform/column_curves.h"
#include "platform/font_map.h"
#include "platform/stroke_coverage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Defined for x86-64 GCC or Clang. The AVX2 kernel is compiled with a target attribute and chosen
// at run time in blendRowOver.
#define VASK_RASTER_AVX2 1
#endif
#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>

namespace vask::platform {

namespace {

// Every drawing with a NaN or infinite coordinate in its rectangle returns before touching Cairo.
bool finite(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Converts 0..255 straight-alpha channels to Cairo's 0..1 doubles.
void setColour(cairo_t* cr, Argb c) {
    cairo_set_source_rgba(cr, redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0, alphaOf(c) / 255.0);
}

void addStop(cairo_pattern_t* p, double offset, Argb c) {
    cairo_pattern_add_color_stop_rgba(p, offset, redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0, alphaOf(c) / 255.0);
}

// The pen on `cr` (its colour, width, ends, joins and dashes); false for a
// width that is not a positive number.
bool applyPen(cairo_t* cr, const Pen& pen) {
    // The negated test also rejects NaN widths.
    if (!(pen.width > 0) || !std::isfinite(pen.width)) return false;
    setColour(cr, pen.colour);
    cairo_set_line_width(cr, pen.width);
    switch (pen.cap) {
        case LineCap::Flat: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
        case LineCap::Round: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
        case LineCap::Square: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
    }
    switch (pen.join) {
        case LineJoin::Miter: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
        case LineJoin::Round: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
        case LineJoin::Bevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    }
    // Limits below 1, and NaN (NaN > 1 is false), become 1.
    cairo_set_miter_limit(cr, pen.miterLimit > 1 ? pen.miterLimit : 1.0);
    std::vector<double> dashes;
    switch (pen.dash) {
        case DashStyle::Solid: break;
        // Dash lengths are in pen widths; after the scaling below, a width-2 Dash gives 6 on and 2
        // off.
        case DashStyle::Dash: dashes = {3, 1}; break;
        case DashStyle::Dot: dashes = {1, 1}; break;
        case DashStyle::DashDot: dashes = {3, 1, 1, 1}; break;
        case DashStyle::Custom:
            // Negative or non-finite custom entries are dropped, not clamped.
            for (float d : pen.dashPattern)
                if (std::isfinite(d) && d >= 0) dashes.push_back(d);
            break;
    }
    for (double& d : dashes) d *= pen.width;
    // An empty list turns dashing off. The offset is scaled by the width like the lengths, and a
    // non-finite offset becomes 0.
    cairo_set_dash(cr, dashes.empty() ? nullptr : dashes.data(), static_cast<int>(dashes.size()),
                   std::isfinite(pen.dashOffset) ? pen.dashOffset * pen.width : 0.0);
    return true;
}

// A rectangle's stroke whose levels (stroke_coverage.h) were read from
// Cairo: its geometry on the device and the sources found to blend through
// them as Cairo blends them (or not).
struct KeptStroke {
    // The twelve numbers that fix the stroke's device pixels: the axis scales and offsets, the
    // rectangle, and the pen's width, cap, join and miter limit, compared exactly.
    std::array<double, 12> key{};
    // Per-pixel coverage of the stroke, read from Cairo drawing it white over black.
    coverage::Levels levels;
    // False when reading the levels failed; such an entry always sends the stroke back to Cairo.
    bool readable = false;
    // Once agreeing and refused together reach this many colours, both lists are emptied.
    static constexpr std::size_t kColours = 32;
    // Source pixels whose blend through the levels matched Cairo exactly, and those that did not;
    // a refused colour always goes through Cairo.
    std::vector<std::uint32_t> agreeing, refused;
    // The `uses` stamp of this entry's last use; when the cache is full, the entry with the
    // smallest stamp is replaced.
    std::uint64_t used = 0;
};
struct KeptStrokes {
    // At most 8 strokes are kept per thread, least recently used replaced.
    static constexpr std::size_t kCapacity = 8;
    std::vector<KeptStroke> strokes;
    // `uses` counts lookups and serves as the recency clock; `blended` counts strokes drawn
    // through levels and is what strokesThroughLevels returns.
    std::uint64_t uses = 0, blended = 0;
};
KeptStrokes& keptStrokes() {
    // thread_local gives each thread its own cache, so no locking is needed.
    thread_local KeptStrokes kept;
    return kept;
}
// Set by keepStrokeLevelsForTesting; false sends every rectangle stroke through Cairo.
bool keepStrokeLevels = true;

// A plain pixel everywhere but where `levels` reach (device pixel (x, y) at
// pixels.row(y - at.y)[x - at.x]), and there every kind of premultiplied
// pixel, the same ones each time: transparent, opaque and in between, each
// channel up to its alpha.
void fillWithEveryKind(const ImageView& pixels, IPoint at, const coverage::Levels& levels) {
    // Every pixel starts as one opaque colour, which the stroke must leave wherever it does not
    // reach.
    for (int y = 0; y < pixels.height; ++y) std::fill_n(pixels.row(y), pixels.width, 0xFF6E5A3Cu);
    // Fixed seed: both calls for the same levels produce identical images, so Cairo's result and
    // the levels' result can be compared pixel for pixel.
    std::uint32_t state = 0x9E3779B9u;
    for (const coverage::Run& run : levels.runs) {
        for (int y = run.y; y < run.y + run.rows; ++y) {
            std::uint32_t* px = pixels.row(y - at.y) + (run.x - at.x);
            for (int x = 0; x < run.length; ++x) {
                state = state * 1664525u + 1013904223u;
                const std::uint32_t pick = state >> 24;
                // The top byte of the state picks the alpha: below 16 transparent, 16 to 127
                // opaque, otherwise bits 16 to 23 of the state.
                const std::uint32_t a = pick < 16 ? 0 : pick < 128 ? 255 : (state >> 16) & 0xFFu;
                // Each channel is reduced modulo alpha + 1, so it never exceeds alpha, keeping the
                // pixel valid premultiplied; alpha 0 gives all zeros.
                const auto channel = [&](int shift) { return a == 0 ? 0u : ((state >> shift) & 0xFFu) % (a + 1); };
                px[x] = a << 24 | channel(0) << 16 | channel(5) << 8 | channel(10);
            }
        }
    }
}

// Strokes `r` with `pen` in `colour` through Cairo into `pixels`, whose
// first pixel is device pixel `at`, under the device transform `m`.
void strokeInto(const ImageView& pixels, IPoint at, const cairo_matrix_t& m, const RectF& r, Pen pen, Argb colour) {
    // A temporary surface over `pixels`. The device offset of -at makes device coordinates match
    // the canvas's target, so the same matrix lands the stroke on the same pixels.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.pixels),
                                                                   CAIRO_FORMAT_ARGB32, pixels.width, pixels.height,
                                                                   pixels.strideBytes);
    cairo_surface_set_device_offset(surface, -at.x, -at.y);
    cairo_t* cr = cairo_create(surface);
    cairo_set_matrix(cr, &m);
    // The pen is a copy, so overriding its colour leaves the caller's pen alone.
    pen.colour = colour;
    // If the context failed or the pen is refused, nothing is stroked, and the pixels keep what
    // they held.
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS && applyPen(cr, pen)) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    // Flushed before destruction so Cairo's writes are in `pixels` when this returns.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    pixels.wrote();
}

}  // namespace

// A target whose first pixel is device pixel (0, 0).
RasterCanvas::RasterCanvas(const ImageView& target) : RasterCanvas(target, IPoint{0, 0}) {}

// An invalid target leaves surface_ and cr_ null; every drawing call then checks cr_ and does
// nothing.
RasterCanvas::RasterCanvas(const ImageView& target, IPoint origin) {
    if (!target.valid()) return;
    surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(target.pixels), CAIRO_FORMAT_ARGB32,
                                                   target.width, target.height, target.strideBytes);
    // A surface in error is destroyed here and nulled, so the destructor does not destroy it
    // again.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    // `origin` is the device pixel of the buffer's first pixel; the negative device offset maps
    // device coordinates onto the buffer.
    if (origin.x != 0 || origin.y != 0) cairo_surface_set_device_offset(surface_, -origin.x, -origin.y);
    cr_ = cairo_create(surface_);
    // If the context fails, surface_ stays set but cr_ is null, which stops every drawing call.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cr_ = nullptr;
        return;
    }
    // size_, target_ and origin_ are set only once both surface and context work.
    size_ = {target.width, target.height};
    target_ = target;
    origin_ = origin;
    // Brings the fresh context in line with the default settings_.
    applySettings();
}

RasterCanvas::~RasterCanvas() {
    // Pending stacked drawing reaches the pixels before the context goes away.
    flush();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

void RasterCanvas::flush() {
    // Stacked drawing is composited before Cairo's flush, so the buffer ends complete.
    settleStack();
    if (surface_) cairo_surface_flush(surface_);
}

void RasterCanvas::settleStack() {
    // stack_ is detached first, so one stack is composited at most once, even when nothing is
    // pending.
    aliased::Stack* stack = std::exchange(stack_, nullptr);
    if (!stack || !stack->pending() || !surface_) return;
    // The same bracket every direct write uses: flush Cairo's pending work, write, then mark the
    // surface dirty so Cairo rereads the pixels.
    cairo_surface_flush(surface_);
    stack->composite(target_);
    cairo_surface_mark_dirty(surface_);
}

// Offers a drawing to the attached aliased stack. True when the stack took or refused it, with
// `drawn` telling which. False means the caller must draw it another way, and the stack has by
// then been settled, so its earlier drawings lie below.
template <class Offer>
bool RasterCanvas::offerToStack(Offer&& offer, bool& drawn) {
    if (!stack_) return false;
    aliased::Placement at;
    std::vector<IRect> clips;
    // When the clip or transform does not allow an aliased target, the stack is settled before
    // falling back.
    if (!aliasedTarget(at, clips)) {
        settleStack();
        return false;
    }
    switch (offer(*stack_, at, clips, ISize{target_.width, target_.height})) {
        case aliased::Stack::Take::kept:
            target_.wrote();
            drawn = true;
            return true;
        case aliased::Stack::Take::refused:
            drawn = false;
            return true;
        case aliased::Stack::Take::notKept:
            break;
    }
    settleStack();
    return false;
}

void RasterCanvas::applySettings() {
    if (!cr_) return;
    cairo_set_antialias(cr_, settings_.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // SourceCopy maps to Cairo's SOURCE operator: drawing replaces pixels instead of blending over
    // them.
    cairo_set_operator(cr_, settings_.compositing == Compositing::SourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
}

// Each save pushes settings_ together with cairo_save; restore pops both, so the two stacks stay
// in step.
void RasterCanvas::save() {
    if (!cr_) return;
    cairo_save(cr_);
    saved_.push_back(settings_);
}

void RasterCanvas::restore() {
    // A restore without a matching save is ignored, so Cairo's state and saved_ stay in step.
    if (!cr_ || saved_.empty()) return;
    cairo_restore(cr_);
    settings_ = saved_.back();
    saved_.pop_back();
    // Reapplies the restored antialias and compositing to Cairo.
    applySettings();
}

void RasterCanvas::translate(float dx, float dy) {
    if (cr_ && std::isfinite(dx) && std::isfinite(dy)) cairo_translate(cr_, dx, dy);
}

void RasterCanvas::scale(float sx, float sy) {
    // A zero scale would make the matrix singular, so it is ignored, like non-finite factors.
    if (cr_ && std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}

void RasterCanvas::rotate(float degrees) {
    // Cairo takes radians.
    if (cr_ && std::isfinite(degrees)) cairo_rotate(cr_, degrees * 3.14159265358979323846 / 180.0);
}

void RasterCanvas::setTransform(const Matrix& m) {
    if (!cr_) return;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    // A singular matrix would put the context into an error state for good.
    const double det = m.m11 * m.m22 - m.m12 * m.m21;
    // Non-finite translations are ignored too; for example m11 = 2, m22 = 0 with no shear gives
    // det 0 and leaves the matrix as it was.
    if (!std::isfinite(det) || det == 0 || !std::isfinite(m.dx) || !std::isfinite(m.dy)) return;
    cairo_set_matrix(cr_, &cm);
}

Matrix RasterCanvas::transform() const {
    if (!cr_) return {};
    cairo_matrix_t cm;
    cairo_get_matrix(cr_, &cm);
    // Cairo orders the entries xx, yx, xy, yy, so m12 is Cairo's yx; this mirrors the order used
    // in setTransform.
    return {cm.xx, cm.yx, cm.xy, cm.yy, cm.x0, cm.y0};
}

// Narrows Cairo's clip and, while the shape is still simple, the tracked device box.
void RasterCanvas::clipRect(const RectF& r) {
    if (!cr_) return;
    ClipShape& shape = settings_.clip;
    // An empty or non-finite rectangle clips everything away, and the tracked box collapses to 0
    // so fast routes see nothing to draw.
    if (!finite(r) || r.empty()) {
        cairo_reset_clip(cr_);
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);  // an empty clip: nothing draws until restore
        shape.left = shape.right = shape.top = shape.bottom = 0;
        return;
    }
    cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    cairo_clip(cr_);
    // Once the shape is no longer simple, the box is not tracked; only a restore to an earlier
    // simple shape brings tracking back.
    if (!shape.simple) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // With rotation or shear the clip is no longer an axis-aligned box.
    if (m.xy != 0 || m.yx != 0) {
        shape.simple = false;
        return;
    }
    // Device edges under scale and translation; for example x 10, width 20 at scale 2 gives 20 and
    // 60.
    double x0 = r.x * m.xx + m.x0, x1 = r.right() * m.xx + m.x0;
    double y0 = r.y * m.yy + m.y0, y1 = r.bottom() * m.yy + m.y0;
    // A negative scale reverses the edges.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    if (!settings_.antialias) {
        // An aliased clip takes whole pixels (halves round down).
        const auto round = [](double v) { return std::ceil(v - 0.5); };
        // For example 2.5 becomes ceil(2.0) = 2, and 2.6 becomes ceil(2.1) = 3.
        x0 = round(x0), x1 = round(x1), y0 = round(y0), y1 = round(y1);
    }
    // Intersects with the previous box; a box whose right ends at or left of its left covers
    // nothing.
    shape.left = std::max(shape.left, x0);
    shape.top = std::max(shape.top, y0);
    shape.right = std::min(shape.right, x1);
    shape.bottom = std::min(shape.bottom, y1);
}

// Cairo clips to any path. The tracked shape stays simple only when the path is a set of
// axis-aligned rectangles on whole device pixels, which then become the mask.
void RasterCanvas::clipPath(const Path& path) {
    if (!cr_) return;
    appendPath(path);
    cairo_set_fill_rule(cr_, path.fillRule() == FillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr_);
    ClipShape& shape = settings_.clip;
    if (!shape.simple) return;
    // Whole-pixel rectangles (a union under the winding rule) are kept as such.
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const auto points = path.points();
    const auto types = path.types();
    std::vector<IRect> rects;
    // Every rectangle must be four points: one start point, then three line points.
    bool ok = m.xy == 0 && m.yx == 0 && points.size() % 4 == 0;
    for (std::size_t i = 0; ok && i < points.size(); i += 4) {
        ok = (types[i] & 0x07) == 0 && (types[i + 1] & 0x07) == 1 && (types[i + 2] & 0x07) == 1 &&
             (types[i + 3] & 0x07) == 1;
        const PointF* p = &points[i];
        // The two corner orders a rectangle can be drawn in: first edge horizontal, or first edge
        // vertical.
        const bool across = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
        const bool down = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
        ok = ok && (across || down);
        if (!ok) break;
        double x0 = p[0].x * m.xx + m.x0, x1 = p[2].x * m.xx + m.x0;
        double y0 = p[0].y * m.yy + m.y0, y1 = p[2].y * m.yy + m.y0;
        if (x1 < x0) std::swap(x0, x1);
        if (y1 < y0) std::swap(y0, y1);
        // An edge within 1e-6 of an integer counts as lying on a pixel edge.
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
        ok = whole(x0) && whole(x1) && whole(y0) && whole(y1);
        const IRect rect{static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                         static_cast<int>(std::lround(x1 - x0)), static_cast<int>(std::lround(y1 - y0))};
        if (!rect.empty()) rects.push_back(rect);
    }
    // Several rectangles are accepted only under the winding rule, where overlaps unite; under
    // even-odd, overlaps would cut holes.
    if (ok && rects.size() > 1 && path.fillRule() != FillRule::Winding) ok = false;
    // With an existing mask, the new clip is the pairwise intersection of old and new rectangles.
    if (ok && shape.masked) {
        std::vector<IRect> both;
        for (std::size_t k = 0; k < shape.maskCount; ++k)
            for (const IRect& r : rects) {
                const IRect i = intersect(shape.mask[k], r);
                if (!i.empty()) both.push_back(i);
            }
        rects = std::move(both);
    }
    // Made disjoint so each pixel belongs to one rectangle. Too many rectangles for the mask makes
    // the shape non-simple.
    if (ok) rects = columns::disjointUnion(rects);
    if (!ok || rects.size() > shape.mask.size()) {
        shape.simple = false;
        return;
    }
    shape.masked = true;
    shape.maskCount = rects.size();
    std::copy(rects.begin(), rects.end(), shape.mask.begin());
}

// A quick test against Cairo's clip extents, then a narrower one against the mask rectangles and
// the shown areas when either is set.
bool RasterCanvas::isVisible(const RectF& r) const {
    if (!cr_ || !finite(r) || r.empty()) return false;
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    if (!(r.x < x2 && r.right() > x1 && r.y < y2 && r.bottom() > y1)) return false;
    // A clip of several rectangles (a repaint of areas apart): inside their
    // joint extent, a rectangle between them is not visible; nor one that
    // reaches only the margins of the areas that will be shown.
    const ClipShape& shape = settings_.clip;
    const bool masked = shape.simple && shape.masked;
    // With neither a mask nor shown areas, the extents answer alone.
    if (!masked && shownCount_ == 0) return true;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // Under rotation the rectangle cannot be mapped to a device box, so it counts as visible.
    if (m.xy != 0 || m.yx != 0) return true;
    double left = r.x * m.xx + m.x0, right = (static_cast<double>(r.x) + r.width) * m.xx + m.x0;
    double top = r.y * m.yy + m.y0, bottom = (static_cast<double>(r.y) + r.height) * m.yy + m.y0;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // Coordinates too large for int are answered visible rather than converted.
    if (!(left > -1e8) || !(right < 1e8) || !(top > -1e8) || !(bottom < 1e8)) return true;
    // Rounded outward: left 2.3 and right 5.1 give x 2, width 4.
    const IRect device{static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                       static_cast<int>(std::ceil(right) - std::floor(left)),
                       static_cast<int>(std::ceil(bottom) - std::floor(top))};
    if (shownCount_ > 0) {
        bool shown = false;
        // The rectangle must touch at least one shown area.
        for (std::size_t k = 0; k < shownCount_ && !shown; ++k) shown = !intersect(shown_[k], device).empty();
        if (!shown) return false;
    }
    if (!masked) return true;
    // It must also touch at least one mask rectangle.
    for (std::size_t k = 0; k < shape.maskCount; ++k)
        if (!intersect(shape.mask[k], device).empty()) return true;
    return false;
}

// More areas than fit leaves none kept, so isVisible then ignores shown areas. Empty areas are
// dropped.
void RasterCanvas::setShownAreas(std::span<const IRect> areas) {
    shownCount_ = 0;
    if (areas.size() > shown_.size()) return;
    for (const IRect& a : areas)
        if (!a.empty()) shown_[shownCount_++] = a;
}

// Keeps the areas, or their enclosing rectangle when there are too many, plus a disjoint cover of
// them as boxes. It also makes the boxes the clip mask, so the direct routes write only inside
// them.
void RasterCanvas::setPieceAreas(std::span<const IRect> areas) {
    pieceCount_ = pieceBoxCount_ = 0;
    if (!cr_) return;
    std::vector<IRect> kept;
    IRect all;
    for (const IRect& a : areas)
        if (!a.empty()) {
            kept.push_back(a);
            all = unite(all, a);
        }
    // With only empty areas, piece drawing stays off: both counts are zero.
    if (kept.empty()) return;
    // More areas than kept apart: the rectangle around them (its edges are
    // theirs, in their margins).
    if (kept.size() > pieceAreas_.size()) kept = {all};
    // Disjoint boxes let the Local route in throughPiece draw each pixel once.
    std::vector<IRect> boxes = columns::disjointUnion(kept);
    if (boxes.size() > pieceBoxes_.size()) {
        kept = {all};
        boxes = {all};
    }
    std::copy(kept.begin(), kept.end(), pieceAreas_.begin());
    pieceCount_ = kept.size();
    std::copy(boxes.begin(), boxes.end(), pieceBoxes_.begin());
    pieceBoxCount_ = boxes.size();
    // The canvas's own routes write pixels straight: the areas are their clip.
    ClipShape& shape = settings_.clip;
    // The mask is replaced, not intersected with any earlier mask.
    shape.masked = true;
    shape.maskCount = pieceBoxCount_;
    std::copy(boxes.begin(), boxes.end(), shape.mask.begin());
}

namespace {
// A square 2e8 pixels wide, returned when a reach is too large to compute; it reaches every piece
// area.
constexpr IRect kEverywhere{-100000000, -100000000, 200000000, 200000000};
}  // namespace

// Maps the four corners through the current matrix, takes their bounding box, grows it by `grow`
// and rounds outward. For example 0..10 at scale 2 with grow 1 gives x -1, width 22.
IRect RasterCanvas::deviceReach(double left, double top, double right, double bottom, double grow) const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const double x : {left, right})
        for (const double y : {top, bottom}) {
            const double dx = m.xx * x + m.xy * y + m.x0, dy = m.yx * x + m.yy * y + m.y0;
            x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
        }
    x0 = std::floor(x0 - grow), y0 = std::floor(y0 - grow), x1 = std::ceil(x1 + grow), y1 = std::ceil(y1 + grow);
    // NaN fails these tests too and gives kEverywhere.
    if (!(x0 > -1e8) || !(y0 > -1e8) || !(x1 < 1e8) || !(y1 < 1e8)) return kEverywhere;
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

IRect RasterCanvas::pointsReach(std::span<const PointF> points, double grow) const {
    // No points give an empty rectangle, which reaches no piece area.
    if (points.empty()) return {};
    double left = points[0].x, top = points[0].y, right = left, bottom = top;
    for (const PointF& p : points) {
        left = std::min<double>(left, p.x), right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y), bottom = std::max<double>(bottom, p.y);
    }
    return deviceReach(left, top, right, bottom, grow);
}

double RasterCanvas::strokeReach(const Pen& pen) const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // The longer of the matrix's column lengths, so the reach holds in every direction.
    const double scale = std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    // A miter join reaches up to the miter limit times half the width past
    // its point, a square cap half the diagonal of its square.
    double factor = pen.join == LineJoin::Miter ? std::max(1.0, static_cast<double>(pen.miterLimit)) : 1.0;
    if (pen.cap == LineCap::Square) factor = std::max(factor, 1.5);
    // Half the width times the join or cap factor, in device pixels, plus 2 pixels. For example
    // width 2, round join, scale 1 gives 3; with a miter limit of 4 it gives 6.
    const double reach = 0.5 * static_cast<double>(pen.width) * factor * scale + 2.0;
    // A non-finite reach becomes 1e9, which deviceReach turns into kEverywhere.
    return std::isfinite(reach) ? reach : 1e9;
}

// Local when cutting the fill into separate boxes gives the same pixels as one fill; rotation, and
// gradients that vary along x, need whole rows.
RasterCanvas::CairoRoute RasterCanvas::rectangleFillRoute(const Brush& brush) const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    if (m.xy != 0 || m.yx != 0) return CairoRoute::Rows;
    if (!brush.isGradient) return CairoRoute::Local;
    // A gradient along y has one colour a row: nothing steps along a run.
    return brush.gradient.from.x == brush.gradient.to.x ? CairoRoute::Local : CairoRoute::Rows;
}

template <class Draw>
void RasterCanvas::withDeviceClip(std::span<const IRect> boxes, Draw&& draw) {
    // Clips in device space. The boxes are added under the identity matrix, the user matrix is put
    // back for `draw`, and the final restore removes the clip.
    cairo_save(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    for (const IRect& b : boxes) cairo_rectangle(cr_, b.x, b.y, b.width, b.height);
    // Winding rule, so overlapping boxes unite instead of cancelling.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
    cairo_set_matrix(cr_, &m);
    draw();
    cairo_restore(cr_);
}

template <class Plan, class Draw>
void RasterCanvas::throughPiece(Plan&& plan, Draw&& draw) {
    if (pieceCount_ == 0) {
        draw();
        return;
    }
    const PieceDrawing planned = plan();
    const IRect& reach = planned.reach;
    CairoRoute route = planned.route;
    std::array<IRect, kPieceAreas> reached{};
    std::size_t count = 0;
    for (std::size_t k = 0; k < pieceCount_; ++k)
        if (!intersect(pieceAreas_[k], reach).empty()) reached[count++] = pieceAreas_[k];
    if (count == 0) return;  // it changes no pixel of the piece that counts
    // A painter's clip of another shape is drawn as a mask over what the
    // drawing covers: cut only above and below, as figures are.
    if (route == CairoRoute::Local && !settings_.clip.simple) route = CairoRoute::Rows;
    switch (route) {
        // Whole draws once, with no clip to the areas.
        case CairoRoute::Whole: draw(); return;
        case CairoRoute::Local:
            // A single reached area is simply the clip.
            if (count == 1) {
                withDeviceClip(std::span(&reached[0], 1), draw);
                return;
            }
            // Each pixel through one rectangle, once.
            for (std::size_t k = 0; k < pieceBoxCount_; ++k)
                if (!intersect(pieceBoxes_[k], reach).empty()) withDeviceClip(std::span(&pieceBoxes_[k], 1), draw);
            return;
        case CairoRoute::Rows: {
            // Within one area's width nothing is cut at its sides.
            if (count == 1 && reach.x >= reached[0].x && reach.right() <= reached[0].right()) {
                withDeviceClip(std::span(&reached[0], 1), draw);
                return;
            }
            // Bands of rows across the device, one per run of rows the
            // reached areas cover, apart from each other.
            std::sort(reached.begin(), reached.begin() + static_cast<std::ptrdiff_t>(count),
                      [](const IRect& a, const IRect& b) { return a.y < b.y; });
            // The whole surface in device coordinates; each band spans its full width.
            const IRect device{origin_.x, origin_.y, size_.width, size_.height};
            // Sorted areas merge into bands while they overlap or touch in rows. For example rows
            // 0–10 and 5–20 form one band 0–20, and a third area at 30–40 starts a second band.
            int top = reached[0].y, bottom = reached[0].bottom();
            const auto band = [&] {
                // Each band is clipped to the surface; a band outside it draws nothing.
                const IRect rows = intersect({device.x, top, device.width, bottom - top}, device);
                if (!rows.empty()) withDeviceClip(std::span(&rows, 1), draw);
            };
            for (std::size_t k = 1; k < count; ++k) {
                if (reached[k].y <= bottom) {
                    bottom = std::max(bottom, reached[k].bottom());
                    continue;
                }
                band();
                top = reached[k].y, bottom = reached[k].bottom();
            }
            band();
            return;
        }
    }
}

void RasterCanvas::setAntialias(bool on) {
    settings_.antialias = on;
    applySettings();
}

void RasterCanvas::setCompositing(Compositing mode) {
    settings_.compositing = mode;
    applySettings();
}

void RasterCanvas::clear(Argb colour) {
    wrote();
    if (!cr_) return;
    // Replaces every pixel with `colour`, alpha included, via the SOURCE operator. Under piece
    // areas only the piece boxes are cleared.
    throughPiece([] { return PieceDrawing{kEverywhere, CairoRoute::Local}; }, [&] {
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        setColour(cr_, colour);
        cairo_paint(cr_);
        cairo_restore(cr_);
    });
}

bool RasterCanvas::setSource(const Brush& brush) {
    // A solid brush is always accepted.
    if (!brush.isGradient) {
        setColour(cr_, brush.colour);
        return true;
    }
    const LinearGradient& g = brush.gradient;
    // A gradient with a non-finite end is refused; the caller then drops the path without filling.
    if (!std::isfinite(g.from.x) || !std::isfinite(g.from.y) || !std::isfinite(g.to.x) || !std::isfinite(g.to.y)) return false;
    cairo_pattern_t* p = cairo_pattern_create_linear(g.from.x, g.from.y, g.to.x, g.to.y);
    addStop(p, 0.0, g.fromColour);
    addStop(p, 1.0, g.toColour);
    // Tile repeats the gradient; any other wrap pads with the end colours.
    cairo_pattern_set_extend(p, g.wrap == GradientWrap::Tile ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, p);
    // Cairo's source holds its own reference to the pattern, so it is released here.
    cairo_pattern_destroy(p);
    return true;
}

bool RasterCanvas::setPen(const Pen& pen) { return applyPen(cr_, pen); }

void RasterCanvas::appendPath(const Path& path) {
    // Starts a new path, replacing any current one. The low 7 bits of a type give the point's
    // kind, and kCloseFlag closes the figure after that point.
    cairo_new_path(cr_);
    const auto points = path.points();
    const auto types = path.types();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t type = types[i] & 0x7F;
        const PointF& p = points[i];
        if (type == Path::kStart) {
            cairo_move_to(cr_, p.x, p.y);
        } else if (type == Path::kBezier) {
            // A curve needs three points all marked as Bezier; an incomplete curve ends the path
            // at that point.
            if (i + 2 >= points.size() || (types[i + 1] & 0x7F) != Path::kBezier || (types[i + 2] & 0x7F) != Path::kBezier) break;
            cairo_curve_to(cr_, p.x, p.y, points[i + 1].x, points[i + 1].y, points[i + 2].x, points[i + 2].y);
            // Skips the two points just consumed as part of the curve.
            i += 2;
        } else {
            cairo_line_to(cr_, p.x, p.y);
        }
        if (types[i] & Path::kCloseFlag) cairo_close_path(cr_);
    }
}

void RasterCanvas::fillCurrent(const Brush& brush, FillRule rule) {
    // A transparent solid colour blended over changes nothing, so the path is dropped. Under
    // SourceCopy the same colour still clears, so it is filled.
    if (!brush.isGradient && alphaOf(brush.colour) == 0 && settings_.compositing == Compositing::SourceOver) {
        cairo_new_path(cr_);
        return;
    }
    if (!setSource(brush)) {
        cairo_new_path(cr_);
        return;
    }
    cairo_set_fill_rule(cr_, rule == FillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr_);
}

void RasterCanvas::strokeCurrent(const Pen& pen) {
    // A refused pen drops the path instead of leaving it for the next drawing.
    if (!setPen(pen)) {
        cairo_new_path(cr_);
        return;
    }
    cairo_stroke(cr_);
}

void RasterCanvas::fillRect(const RectF& r, const Brush& brush) {
    wrote();
    if (!cr_ || !finite(r) || r.empty()) return;
    // The reach grows by one pixel for antialiased edges.
    throughPiece([&] { return PieceDrawing{deviceReach(r.x, r.y, r.right(), r.bottom(), 1), rectangleFillRoute(brush)}; },
                 [&] {
                     cairo_new_path(cr_);
                     cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
                     // For a single rectangle, even-odd and winding give the same pixels.
                     fillCurrent(brush, FillRule::EvenOdd);
                 });
}

void RasterCanvas::fillRoundRect(const RectF& r, float radius, const Brush& brush) {
    wrote();
    if (!cr_ || !finite(r) || r.empty()) return;
    Path path;
    path.addRoundRect(r, radius);
    fillPath(path, brush);
}

void RasterCanvas::fillEllipse(const RectF& bounds, const Brush& brush) {
    wrote();
    if (!cr_ || !finite(bounds) || bounds.empty()) return;
    Path path;
    path.addEllipse(bounds);
    fillPath(path, brush);
}

void RasterCanvas::fillPolygon(std::span<const PointF> points, const Brush& brush, FillRule rule) {
    wrote();
    // Fewer than three points enclose nothing.
    if (!cr_ || points.size() < 3) return;
    Path path;
    path.addPolygon(points);
    throughPiece([&] { return PieceDrawing{pointsReach(points, 1), CairoRoute::Rows}; }, [&] {
        appendPath(path);
        fillCurrent(brush, rule);
    });
}

void RasterCanvas::fillPie(const RectF& bounds, float startDegrees, float sweepDegrees, const Brush& brush) {
    wrote();
    if (!cr_ || !finite(bounds) || bounds.empty()) return;
    Path path;
    path.addPie(bounds, startDegrees, sweepDegrees);
    fillPath(path, brush);
}

void RasterCanvas::fillPath(const Path& path, const Brush& brush) {
    wrote();
    if (!cr_ || path.empty()) return;
    throughPiece([&] { return PieceDrawing{pointsReach(path.points(), 1), CairoRoute::Rows}; }, [&] {
        appendPath(path);
        fillCurrent(brush, path.fillRule());
    });
}

void RasterCanvas::drawLine(float x1, float y1, float x2, float y2, const Pen& pen) {
    wrote();
    if (!cr_ || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    // The reach is grown by the pen's reach, covering caps and width.
    throughPiece(
        [&] {
            return PieceDrawing{deviceReach(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), strokeReach(pen)),
                                CairoRoute::Rows};
        },
        [&] {
            cairo_new_path(cr_);
            cairo_move_to(cr_, x1, y1);
            cairo_line_to(cr_, x2, y2);
            strokeCurrent(pen);
        });
}

void RasterCanvas::drawPolyline(std::span<const PointF> points, const Pen& pen) {
    wrote();
    if (!cr_ || points.size() < 2) return;
    throughPiece([&] { return PieceDrawing{pointsReach(points, strokeReach(pen)), CairoRoute::Rows}; }, [&] {
        cairo_new_path(cr_);
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
        strokeCurrent(pen);
    });
}

void RasterCanvas::drawPolygon(std::span<const PointF> points, const Pen& pen) {
    wrote();
    if (!cr_ || points.size() < 2) return;
    Path path;
    path.addPolygon(points);
    drawPath(path, pen);
}

void RasterCanvas::drawRect(const RectF& r, const Pen& pen) {
    wrote();
    // Zero width or height is allowed here, unlike the fills, since the stroke of a degenerate
    // rectangle still draws; it tries the kept levels first.
    if (!cr_ || !finite(r) || r.width < 0 || r.height < 0) return;
    if (strokeRectThroughLevels(r, pen)) return;
    throughPiece([&] { return PieceDrawing{deviceReach(r.x, r.y, r.right(), r.bottom(), strokeReach(pen)), CairoRoute::Rows}; },
                 [&] {
                     cairo_new_path(cr_);
                     cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
                     strokeCurrent(pen);
                 });
}

void RasterCanvas::keepStrokeLevelsForTesting(bool keep) noexcept { keepStrokeLevels = keep; }

std::uint64_t RasterCanvas::strokesThroughLevels() noexcept { return keptStrokes().blended; }

// Instead of stroking, blends the stroke's cached coverage levels straight into the target. The
// levels are read once by stroking white over black. Each new colour is then checked by comparing
// Cairo's stroke with the levels' blend over the same mixed pixels, and only an exact match is
// blended directly. False sends the caller to Cairo.
bool RasterCanvas::strokeRectThroughLevels(const RectF& r, const Pen& pen) {
    // An opaque solid pen under an axis-aligned transform, blended over
    // where nothing but a box of whole pixels clips it, outside a piece of
    // a frame.
    if (!keepStrokeLevels || pieceCount_ != 0 || !settings_.antialias ||
        settings_.compositing != Compositing::SourceOver || alphaOf(pen.colour) != 255 ||
        pen.dash != DashStyle::Solid || !(pen.width > 0) || !std::isfinite(pen.width))
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // Only positive axis scales, with no rotation or mirroring.
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return false;
    const IRect box = deviceReach(r.x, r.y, r.right(), r.bottom(), strokeReach(pen));
    // (Under a clip of several rectangles Cairo blends through a mask of
    // the clip, another rounding: its own route then.)
    if (box == kEverywhere || box.empty() || static_cast<double>(box.width) * box.height > 8e6 ||
        settings_.clip.masked || !clipOnWholePixelsIn(box))
        return false;
    // Compared exactly, so even a fractional shift of the rectangle makes a new entry.
    const std::array<double, 12> key{m.xx, m.yy, m.x0, m.y0, r.x, r.y, r.width, r.height, pen.width,
                                     static_cast<double>(pen.cap), static_cast<double>(pen.join), pen.miterLimit};
    KeptStrokes& kept = keptStrokes();
    // Every lookup advances the clock used for least-recently-used replacement.
    const std::uint64_t use = ++kept.uses;
    auto found = std::find_if(kept.strokes.begin(), kept.strokes.end(), [&](const KeptStroke& k) { return k.key == key; });
    if (found == kept.strokes.end()) {
        // Its levels read from Cairo's stroke in white over black.
        if (kept.strokes.size() < KeptStrokes::kCapacity) {
            found = kept.strokes.emplace(kept.strokes.end());
        } else {
            // When the cache is full, the least recently used entry is reset, including its colour
            // lists, and reused.
            found = std::min_element(kept.strokes.begin(), kept.strokes.end(),
                                     [](const KeptStroke& a, const KeptStroke& b) { return a.used < b.used; });
            *found = KeptStroke{};
        }
        found->key = key;
        Image black = Image::create(box.width, box.height);
        // If allocation fails, the entry keeps its key with readable false, so this stroke uses
        // Cairo until the entry is replaced.
        if (!black.valid()) return false;
        for (int y = 0; y < box.height; ++y) std::fill_n(black.view().row(y), box.width, 0xFF000000u);
        strokeInto(black.view(), {box.x, box.y}, m, r, pen, 0xFFFFFFFFu);
        // readable becomes false when the levels cannot be read, with the same effect.
        found->readable = coverage::read(black.view(), {box.x, box.y}, found->levels);
    }
    KeptStroke& stroke = *found;
    stroke.used = use;
    if (!stroke.readable) return false;
    // The pen colour as Cairo premultiplies it, so the comparison and the blend use Cairo's own
    // pixel values.
    const std::uint32_t source = cairoPixel(pen.colour);
    // A colour that once disagreed goes straight to Cairo.
    if (std::find(stroke.refused.begin(), stroke.refused.end(), source) != stroke.refused.end()) return false;
    if (std::find(stroke.agreeing.begin(), stroke.agreeing.end(), source) == stroke.agreeing.end()) {
        // (A stroke tried in many colours, theme after theme, starts its list again.)
        if (stroke.agreeing.size() + stroke.refused.size() >= KeptStroke::kColours) {
            stroke.agreeing.clear();
            stroke.refused.clear();
        }
        // Cairo's stroke in this colour over every kind of pixel (where it
        // reaches; a plain one elsewhere, which it must leave) must be what
        // the levels make of them.
        Image cairo = Image::create(box.width, box.height), made = Image::create(box.width, box.height);
        if (!cairo.valid() || !made.valid()) return false;
        fillWithEveryKind(cairo.view(), {box.x, box.y}, stroke.levels);
        fillWithEveryKind(made.view(), {box.x, box.y}, stroke.levels);
        strokeInto(cairo.view(), {box.x, box.y}, m, r, pen, pen.colour);
        // Blended only where the box lies, onto the identical mixed pixels.
        coverage::blend(made.view(), {box.x, box.y}, stroke.levels, box, source);
        bool same = true;
        // Rows are compared until the first difference.
        for (int y = 0; y < box.height && same; ++y)
            same = std::equal(cairo.view().row(y), cairo.view().row(y) + box.width, made.view().row(y));
        (same ? stroke.agreeing : stroke.refused).push_back(source);
        if (!same) return false;
    }
    ClipRects rects{};
    // Only the clip's rectangles within the box are written.
    const std::size_t count = clipRectsWithin(box, rects);
    cairo_surface_flush(surface_);
    // The same flush and mark-dirty bracket as the other direct writes.
    for (std::size_t k = 0; k < count; ++k) coverage::blend(target_, origin_, stroke.levels, rects[k], source);
    cairo_surface_mark_dirty(surface_);
    // Counts blends for strokesThroughLevels.
    ++kept.blended;
    return true;
}

void RasterCanvas::drawRoundRect(const RectF& r, float radius, const Pen& pen) {
    wrote();
    if (!cr_ || !finite(r) || r.width < 0 || r.height < 0) return;
    Path path;
    path.addRoundRect(r, radius);
    drawPath(path, pen);
}

void RasterCanvas::drawEllipse(const RectF& bounds, const Pen& pen) {
    wrote();
    if (!cr_ || !finite(bounds) || bounds.empty()) return;
    Path path;
    path.addEllipse(bounds);
    drawPath(path, pen);
}

void RasterCanvas::drawArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) {
    wrote();
    if (!cr_ || !finite(bounds) || bounds.empty()) return;
    Path path;
    path.arc(bounds, startDegrees, sweepDegrees);
    drawPath(path, pen);
}

void RasterCanvas::drawPath(const Path& path, const Pen& pen) {
    wrote();
    if (!cr_ || path.empty()) return;
    throughPiece([&] { return PieceDrawing{pointsReach(path.points(), strokeReach(pen)), CairoRoute::Rows}; }, [&] {
        appendPath(path);
        strokeCurrent(pen);
    });
}

// Runs a column drawer once per clip box: the tracked box, or each mask rectangle cut to it. It
// refuses non-simple clips, aliased drawing, SourceCopy, and any rotation or non-positive scale;
// false means the caller falls back.
template <class Draw>
bool RasterCanvas::drawColumns(Draw&& draw) {
    const ClipShape& shape = settings_.clip;
    if (!shape.simple || !settings_.antialias || settings_.compositing != Compositing::SourceOver) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return false;
    const columns::AxisTransform axis{m.xx, m.x0, m.yy, m.y0};
    const columns::Target target{target_, origin_};
    cairo_surface_flush(surface_);
    const columns::ClipBox box{shape.left, shape.top, shape.right, shape.bottom};
    if (!shape.masked) {
        draw(target, box, axis);
    } else {
        for (std::size_t k = 0; k < shape.maskCount; ++k) {
            const IRect& r = shape.mask[k];
            draw(target,
                 columns::ClipBox{std::max(box.left, static_cast<double>(r.x)), std::max(box.top, static_cast<double>(r.y)),
                                  std::min(box.right, static_cast<double>(r.right())),
                                  std::min(box.bottom, static_cast<double>(r.bottom()))},
                 axis);
        }
    }
    cairo_surface_mark_dirty(surface_);
    return true;
}

// Gives the aliased routes their placement (per-axis scale and offset plus origin) and the clip as
// rectangles relative to the target buffer.
bool RasterCanvas::aliasedTarget(aliased::Placement& at, std::vector<IRect>& clips) const {
    const ClipShape& shape = settings_.clip;
    if (!cr_ || !shape.simple || settings_.compositing != Compositing::SourceOver) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    if (m.xy != 0 || m.yx != 0 || m.xx == 0 || m.yy == 0) return false;
    // The clip box must lie on pixel edges (an antialiased clip through
    // pixels shades them: Cairo's route then).
    const auto whole = [](double v) { return v == std::floor(v); };
    if (!whole(shape.left) || !whole(shape.top) || !whole(shape.right) || !whole(shape.bottom)) return false;
    // Clamped so the conversion to int stays in range.
    const auto edge = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
    const IRect box{edge(shape.left), edge(shape.top), edge(shape.right) - edge(shape.left), edge(shape.bottom) - edge(shape.top)};
    clips.clear();
    const auto add = [&](const IRect& r) {
        const IRect inTarget = intersect(r, box);
        // Stored relative to the buffer's first pixel, with the origin subtracted.
        if (!inTarget.empty()) clips.push_back({inTarget.x - origin_.x, inTarget.y - origin_.y, inTarget.width, inTarget.height});
    };
    if (shape.masked) {
        for (std::size_t k = 0; k < shape.maskCount; ++k) add(shape.mask[k]);
    } else {
        add(box);
    }
    at = {m.xx, m.x0, m.yy, m.y0, origin_};
    return true;
}

// True when the tracked clip box lies on whole pixels on every side.
bool RasterCanvas::clipOnWholePixels() const noexcept {
    const ClipShape& shape = settings_.clip;
    const auto whole = [](double v) { return v == std::floor(v); };
    return cr_ && shape.simple && whole(shape.left) && whole(shape.top) && whole(shape.right) && whole(shape.bottom);
}

bool RasterCanvas::clipOnWholePixelsIn(const IRect& area) const noexcept {
    const ClipShape& shape = settings_.clip;
    const auto whole = [](double v) { return v == std::floor(v); };
    // An edge that cuts pixels outside `area` leaves the area's pixels whole.
    return cr_ && shape.simple && (whole(shape.left) || shape.left <= area.x) && (whole(shape.top) || shape.top <= area.y) &&
           (whole(shape.right) || shape.right >= area.right()) && (whole(shape.bottom) || shape.bottom >= area.bottom());
}

std::size_t RasterCanvas::clipRectsWithin(const IRect& area, ClipRects& rects) const {
    const ClipShape& shape = settings_.clip;
    const auto edge = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
    // The clip box rounded outward, cut to `area` and to the surface.
    const IRect box = intersect({edge(std::floor(shape.left)), edge(std::floor(shape.top)),
                                 edge(std::ceil(shape.right)) - edge(std::floor(shape.left)),
                                 edge(std::ceil(shape.bottom)) - edge(std::floor(shape.top))},
                                intersect(area, {origin_.x, origin_.y, size_.width, size_.height}));
    std::size_t count = 0;
    if (shape.masked) {
        for (std::size_t k = 0; k < shape.maskCount; ++k) {
            const IRect r = intersect(shape.mask[k], box);
            // With a mask, each mask rectangle within that box; otherwise the box itself.
            if (!r.empty()) rects[count++] = r;
        }
    } else if (!box.empty()) {
        rects[count++] = box;
    }
    return count;
}

template <class Row>
bool RasterCanvas::forClippedRows(const ImageView& pixels, IPoint at, Row&& row) {
    if (!pixels.valid() || !clipOnWholePixelsIn({at.x, at.y, pixels.width, pixels.height})) return false;
    ClipRects rects{};
    const std::size_t count = clipRectsWithin({at.x, at.y, pixels.width, pixels.height}, rects);
    cairo_surface_flush(surface_);
    for (std::size_t k = 0; k < count; ++k) {
        const IRect& r = rects[k];
        for (int y = r.y; y < r.bottom(); ++y)
            if (!row(target_.row(y - origin_.y) + (r.x - origin_.x), pixels.row(y - at.y) + (r.x - at.x),
                     static_cast<std::size_t>(r.width) * 4))
                return false;
    }
    return true;
}

bool RasterCanvas::copyPixels(const ImageView& pixels, IPoint at) {
    wrote();
    const bool copied = forClippedRows(pixels, at, [](std::uint32_t* target, const std::uint32_t* image, std::size_t bytes) {
        std::memcpy(target, image, bytes);
        return true;
    });
    // Cairo is told the pixels changed only when the copy ran.
    if (copied) cairo_surface_mark_dirty(surface_);
    return copied;
}

bool RasterCanvas::clipRectanglesIn(const IRect& area, ClipRects& rects, std::size_t& count) const {
    count = 0;
    if (!clipOnWholePixelsIn(area)) return false;
    count = clipRectsWithin(area, rects);
    return true;
}

bool RasterCanvas::clipBoundsIn(const IRect& area, IRect& bounds) const {
    bounds = {};
    if (!clipOnWholePixelsIn(area)) return false;
    ClipRects rects{};
    const std::size_t count = clipRectsWithin(area, rects);
    for (std::size_t k = 0; k < count; ++k) bounds = unite(bounds, rects[k]);
    return true;
}

bool RasterCanvas::readPixels(const ImageView& pixels, IPoint at) {
    // Pending stacked drawing is composited first, so the read sees it.
    settleStack();
    pixels.wrote();
    return forClippedRows(pixels, at, [](const std::uint32_t* target, std::uint32_t* image, std::size_t bytes) {
        std::memcpy(image, target, bytes);
        return true;
    });
}

bool RasterCanvas::showsPixels(const ImageView& pixels, IPoint at) {
    settleStack();
    // Compares the clipped target pixels with the image; the first differing row ends with false.
    return forClippedRows(pixels, at, [](const std::uint32_t* target, const std::uint32_t* image, std::size_t bytes) {
        return std::memcmp(target, image, bytes) == 0;
    });
}

bool RasterCanvas::editPixels(const IRect& area, const std::function<bool(const ImageView&)>& edit) {
    ClipRects rects{};
    std::size_t count = 0;
    // Only when the clip inside `area` is exactly `area`, as one rectangle lying within the
    // surface; `edit` then gets a view of those pixels.
    if (!surface_ || area.empty() || !clipRectanglesIn(area, rects, count) || count != 1 || rects[0] != area) return false;
    const IRect local{area.x - origin_.x, area.y - origin_.y, area.width, area.height};
    if (local.x < 0 || local.y < 0 || local.right() > size_.width || local.bottom() > size_.height) return false;
    settleStack();
    cairo_surface_flush(surface_);
    wrote();
    const bool edited = edit(target_.part(local));
    cairo_surface_mark_dirty(surface_);
    return edited;
}

std::uint32_t RasterCanvas::cairoPixel(Argb colour) {
    // A small ring of colours already converted; a repeat colour skips Cairo.
    for (const auto& [c, pixel] : pixels_)
        if (c == colour) return pixel;
    // Composited over a transparent pixel, a colour leaves what Cairo
    // composites for it.
    std::uint32_t pixel = 0;
    cairo_surface_t* one =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(&pixel), CAIRO_FORMAT_ARGB32, 1, 1, 4);
    cairo_t* cr = cairo_create(one);
    setColour(cr, colour);
    // Painting with the default OVER operator onto one transparent pixel leaves exactly the
    // premultiplied pixel Cairo makes for this colour.
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(one);
    cairo_surface_destroy(one);
    pixels_[nextPixel_] = {colour, pixel};
    // The ring overwrites the oldest inserted entry next.
    nextPixel_ = (nextPixel_ + 1) % pixels_.size();
    return pixel;
}

bool RasterCanvas::fillBoxesAliased(std::span<const RectF> boxes, Argb colour) {
    bool drawn = false;
    // The stack takes precedence when one is attached; false from the offer means draw directly.
    if (offerToStack(
            [&](aliased::Stack& stack, const aliased::Placement& at, std::span<const IRect> clips, ISize size) {
                return stack.fill(at, clips, size, boxes, cairoPixel(colour));
            },
            drawn))
        return drawn;
    wrote();
    aliased::Placement at;
    std::vector<IRect> clips;
    // False when the clip or transform rules out aliased drawing; the caller then draws some other
    // way.
    if (!aliasedTarget(at, clips)) return false;
    cairo_surface_flush(surface_);
    drawn = aliased::fillBoxes(target_, at, clips, boxes, cairoPixel(colour));
    if (drawn) cairo_surface_mark_dirty(surface_);
    return drawn;
}

bool RasterCanvas::strokeRectilinearAliased(std::span<const PointF> points, Argb colour, float width) {
    bool drawn = false;
    // Same order as fillBoxesAliased: stack first, then a direct write.
    if (offerToStack(
            [&](aliased::Stack& stack, const aliased::Placement& at, std::span<const IRect> clips, ISize size) {
                return stack.stroke(at, clips, size, points, width, cairoPixel(colour));
            },
            drawn))
        return drawn;
    wrote();
    aliased::Placement at;
    std::vector<IRect> clips;
    if (!aliasedTarget(at, clips)) return false;
    cairo_surface_flush(surface_);
    drawn = aliased::strokeRectilinear(target_, at, clips, points, width, cairoPixel(colour));
    if (drawn) cairo_surface_mark_dirty(surface_);
    return drawn;
}

void RasterCanvas::fillBelowCurve(const Path& curve, float floorY, const Brush& brush) {
    wrote();
    if (!cr_ || curve.empty()) return;
    // Columns handle solid brushes and gradients that vary only along y.
    const bool columnBrush =
        !brush.isGradient || (brush.gradient.from.x == brush.gradient.to.x && brush.gradient.from.y != brush.gradient.to.y);
    // The columns fill from the curve down to the floor; a curve (or a control
    // point of it) below the floor line goes through the path fill, which
    // fills both sides.
    const auto points = curve.points();
    const bool aboveFloor =
        std::all_of(points.begin(), points.end(), [floorY](const PointF& p) { return p.y <= floorY; });
    // The curve's device pieces made once for every clip box.
    std::optional<columns::CurvePieces> pieces;
    if (columnBrush && aboveFloor && std::isfinite(floorY) &&
        drawColumns([&](const columns::Target& t, const columns::ClipBox& box, const columns::AxisTransform& m) {
            // The curve's pieces are computed on the first clip box and reused for the others.
            if (!pieces) pieces = columns::devicePieces(curve, m);
            columns::fillBelow(t, box, m, curve, floorY, brush, &*pieces);
        }))
        return;
    // Any case the columns refuse goes through the base canvas.
    Canvas::fillBelowCurve(curve, floorY, brush);
}

void RasterCanvas::strokeColumnCurve(const Path& curve, const Pen& pen) {
    wrote();
    if (!cr_ || curve.empty()) return;
    std::optional<columns::CurvePieces> pieces;
    // Only solid, flat-capped pens go through columns.
    if (pen.dash == DashStyle::Solid && pen.cap == LineCap::Flat &&
        drawColumns([&](const columns::Target& t, const columns::ClipBox& box, const columns::AxisTransform& m) {
            if (!pieces) pieces = columns::devicePieces(curve, m);
            columns::stroke(t, box, m, curve, pen, &*pieces);
        }))
        return;
    drawPath(curve, pen);
}

void RasterCanvas::strokeColumnCurves(const Path& curve, std::span<const Pen> pens) {
    wrote();
    if (!cr_ || curve.empty()) return;
    // If any pen does not suit columns, each pen is tried on its own, so the suitable ones still
    // use columns.
    if (!std::all_of(pens.begin(), pens.end(),
                     [](const Pen& pen) { return pen.dash == DashStyle::Solid && pen.cap == LineCap::Flat; })) {
        for (const Pen& pen : pens) strokeColumnCurve(curve, pen);
        return;
    }
    std::optional<columns::CurvePieces> pieces;
    if (drawColumns([&](const columns::Target& t, const columns::ClipBox& box, const columns::AxisTransform& m) {
            if (!pieces) pieces = columns::devicePieces(curve, m);
            columns::strokes(t, box, m, curve, pens, &*pieces);
        }))
        return;
    // Fallback: each pen through Cairo, in order.
    for (const Pen& pen : pens) drawPath(curve, pen);
}

void RasterCanvas::fillBetweenPolylines(std::span<const PointF> upper, std::span<const PointF> lower, Argb colour) {
    wrote();
    // Fewer than two points on either line goes to the base canvas.
    if (!cr_ || upper.size() < 2 || lower.size() < 2) {
        if (cr_) Canvas::fillBetweenPolylines(upper, lower, colour);
        return;
    }
    const auto grows = [](std::span<const PointF> points) {
        // The x values must not decrease; the negated test also rejects NaN x.
        for (std::size_t i = 1; i < points.size(); ++i)
            if (!(points[i].x >= points[i - 1].x) || !std::isfinite(points[i].y)) return false;
        return std::isfinite(points[0].x) && std::isfinite(points[0].y);
    };
    std::optional<columns::CurvePieces> top, bottom;
    if (grows(upper) && grows(lower) &&
        drawColumns([&](const columns::Target& t, const columns::ClipBox& box, const columns::AxisTransform& m) {
            if (!top) {
                Path a, b;
                a.addLines(upper);
                b.addLines(lower);
                top = columns::devicePieces(a, m);
                bottom = columns::devicePieces(b, m);
            }
            // The colour's pixel as Cairo premultiplies it: a band wholly
            // over a pixel leaves what the polygon fill leaves there.
            columns::fillBetween(t, box, *top, *bottom, cairoPixel(colour));
        }))
        return;
    Canvas::fillBetweenPolylines(upper, lower, colour);
}

namespace {

bool whole(double v) noexcept { return v == std::floor(v); }

// One premultiplied `source` pixel over `target`: each channel
// d * (255 - source alpha) / 255 rounded, plus the source's.
inline std::uint32_t pixelOver(std::uint32_t d, std::uint32_t sp) noexcept {
    const std::uint32_t inverse = 255u - (sp >> 24);
    // Red and blue share one word as 16-bit lanes. Adding 0x80, then the high byte, then shifting
    // divides by 255 with rounding: channel 200 with inverse 128 gives 25728, then 25828 >> 8 =
    // 100.
    std::uint32_t rb = (d & 0x00ff00ffu) * inverse + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((d >> 8) & 0x00ff00ffu) * inverse + 0x00800080u;
    // Alpha and green stay in the high byte of each lane, so the mask replaces the shift.
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    // No channel overflows: a premultiplied channel is at most its alpha a, and a + d(255 - a)/255
    // ≤ 255.
    return sp + (rb | ag);
}

// Premultiplied `source` pixels over `target` pixels (SSE2: four at a time,
// groups wholly transparent skipped, wholly opaque copied).
void blendRowOverSse2(std::uint32_t* target, const std::uint32_t* source, int count) noexcept {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i ones = _mm_set1_epi16(0xff);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 4 <= count; i += 4) {
        // The sixteen-pixel test runs only at multiples of 16 with sixteen pixels left.
        if ((i & 15) == 0 && i + 16 <= count) {
            // Sixteen wholly transparent pixels (most of a kept layer over
            // a graph) skipped at once.
            const auto* s16 = reinterpret_cast<const __m128i*>(source + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(s16), _mm_loadu_si128(s16 + 1)),
                                             _mm_or_si128(_mm_loadu_si128(s16 + 2), _mm_loadu_si128(s16 + 3)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, alphaMask), zero)) == 0xffff) {
                // Twelve here plus the loop's four skip sixteen.
                i += 12;
                continue;
            }
        }
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i alphas = _mm_and_si128(s, alphaMask);
        // Four transparent source pixels leave the target untouched.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, zero)) == 0xffff) continue;
        __m128i* at = reinterpret_cast<__m128i*>(target + i);
        // Four opaque source pixels are copied.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alphaMask)) == 0xffff) {
            _mm_storeu_si128(at, s);
            continue;
        }
        const __m128i d = _mm_loadu_si128(at);
        // Bytes widened to 16-bit lanes so products fit.
        __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
        // 255 - source alpha in every lane of its pixel.
        __m128i aLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xff), 0xff);
        __m128i aHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xff), 0xff);
        // 255 minus the source alpha, spread over each pixel's four lanes.
        aLo = _mm_sub_epi16(ones, aLo);
        aHi = _mm_sub_epi16(ones, aHi);
        // The same rounding division by 255 as pixelOver, lane by lane.
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), aLo), half);
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), aHi), half);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
        // Packs back to bytes and adds the source, as pixelOver's final sum does.
        _mm_storeu_si128(at, _mm_add_epi8(_mm_packus_epi16(lo, hi), s));
    }
#endif
    // The last pixels, fewer than four, are blended one by one.
    for (; i < count; ++i) {
        const std::uint32_t sp = source[i];
        const std::uint32_t a = sp >> 24;
        if (a == 0) continue;
        target[i] = a == 255 ? sp : pixelOver(target[i], sp);
    }
}

#if defined(VASK_RASTER_AVX2)
// The same eight pixels at a time, with the same integer arithmetic (the
// unpacks, shuffles and the pack work within each 128-bit half, so the
// pixels keep their order): the same pixels as the SSE2 path.
__attribute__((target("avx2"))) void blendRowOverAvx2(std::uint32_t* target, const std::uint32_t* source,
                                                      int count) noexcept {
    int i = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i ones = _mm256_set1_epi16(0xff);
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 8 <= count; i += 8) {
        if ((i & 31) == 0 && i + 32 <= count) {
            // Thirty-two wholly transparent pixels skipped at once.
            const auto* s32 = reinterpret_cast<const __m256i*>(source + i);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(s32), _mm256_loadu_si256(s32 + 1)),
                                                _mm256_or_si256(_mm256_loadu_si256(s32 + 2), _mm256_loadu_si256(s32 + 3)));
            // True when no source pixel among the thirty-two has any alpha bit set.
            if (_mm256_testz_si256(any, alphaMask)) {
                i += 24;
                continue;
            }
        }
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        if (_mm256_testz_si256(s, alphaMask)) continue;
        __m256i* at = reinterpret_cast<__m256i*>(target + i);
        const __m256i alphas = _mm256_and_si256(s, alphaMask);
        // All 32 bytes set means all eight alphas are 255.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, alphaMask)) == -1) {
            _mm256_storeu_si256(at, s);
            continue;
        }
        const __m256i d = _mm256_loadu_si256(at);
        const __m256i sLo = _mm256_unpacklo_epi8(s, zero), sHi = _mm256_unpackhi_epi8(s, zero);
        // 255 - source alpha in every lane of its pixel.
        __m256i aLo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xff), 0xff);
        __m256i aHi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xff), 0xff);
        aLo = _mm256_sub_epi16(ones, aLo);
        aHi = _mm256_sub_epi16(ones, aHi);
        __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), aLo), half);
        __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), aHi), half);
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
        _mm256_storeu_si256(at, _mm256_add_epi8(_mm256_packus_epi16(lo, hi), s));
    }
    // Leave the upper halves clean for the SSE code that runs next.
    _mm256_zeroupper();
    // The remaining pixels, fewer than eight, are done one at a time.
    for (; i < count; ++i) {
        const std::uint32_t sp = source[i];
        const std::uint32_t a = sp >> 24;
        if (a == 0) continue;
        target[i] = a == 255 ? sp : pixelOver(target[i], sp);
    }
}
#endif

void blendRowOver(std::uint32_t* target, const std::uint32_t* source, int count) noexcept {
#if defined(VASK_RASTER_AVX2)
    // The wide kernel is used only where the run-time check allows it.
    if (columns::wideKernelsUsable()) {
        blendRowOverAvx2(target, source, count);
        return;
    }
#endif
    blendRowOverSse2(target, source, count);
}

}  // namespace

// Copies or blends image rows straight into the target when the draw maps pixels 1:1 at
// whole-pixel offsets, untinted and fully opaque. Pixels that the clip edges cut go through Cairo
// in strips. False hands the whole draw to Cairo; true includes the case where nothing shows.
bool RasterCanvas::drawImageOneToOne(const ImageView& image, const RectF& dst, const RectF& src,
                                     const ImageDrawOptions& options) {
    // Whole pixels 1:1 under a translation, opaque drawing, a clip of whole pixels.
    const ClipShape& shape = settings_.clip;
    if (!shape.simple || options.useTint || !(options.alpha >= 1.0f)) return false;
    if (dst.width != src.width || dst.height != src.height) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // The scale must be exactly 1 on both axes.
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
    const double left = dst.x + m.x0, top = dst.y + m.y0;
    if (!whole(left) || !whole(top) || !whole(dst.width) || !whole(dst.height) || !whole(src.x) || !whole(src.y))
        return false;
    // The source rectangle must lie inside the image.
    if (src.x < 0 || src.y < 0 || src.right() > image.width || src.bottom() > image.height) return false;
    const IRect area{static_cast<int>(left), static_cast<int>(top), static_cast<int>(dst.width),
                     static_cast<int>(dst.height)};
    const IRect surface{origin_.x, origin_.y, target_.width, target_.height};
    // The clip box inside the area: its whole pixels here; the pixels its
    // edges cut (a row or column on a side at most) through Cairo below.
    const double l = std::max<double>(shape.left, area.x), t = std::max<double>(shape.top, area.y);
    const double r = std::min<double>(shape.right, area.right()), b = std::min<double>(shape.bottom, area.bottom());
    // Nothing shows, yet the draw counts as done.
    if (!(r > l) || !(b > t)) return true;  // nothing of it shows
    // boxArea holds the whole pixels inside the clip (rounded inward); cut holds every pixel the
    // clip touches (rounded outward). For a clip left of 10.5, boxArea starts at 11, cut at 10,
    // and column 10 goes through Cairo.
    const IRect boxArea{static_cast<int>(std::ceil(l)), static_cast<int>(std::ceil(t)),
                        static_cast<int>(std::floor(r) - std::ceil(l)), static_cast<int>(std::floor(b) - std::ceil(t))};
    const IRect cut{static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)),
                    static_cast<int>(std::ceil(r) - std::floor(l)), static_cast<int>(std::ceil(b) - std::floor(t))};
    if (!(cut == boxArea)) {
        // The cut pixels: the strips of `cut` around `boxArea`.
        const IRect inner = boxArea.empty() ? IRect{cut.x, cut.y, 0, 0} : boxArea;
        const IRect strips[4] = {{cut.x, cut.y, cut.width, inner.y - cut.y},
                                 {cut.x, inner.bottom(), cut.width, cut.bottom() - inner.bottom()},
                                 {cut.x, inner.y, inner.x - cut.x, inner.height},
                                 {inner.right(), inner.y, cut.right() - inner.right(), inner.height}};
        for (const IRect& strip : strips) {
            if (strip.empty()) continue;
            // Device to user coordinates by removing the translation, since the scale is 1.
            const RectF piece{static_cast<float>(strip.x - m.x0), static_cast<float>(strip.y - m.y0),
                              static_cast<float>(strip.width), static_cast<float>(strip.height)};
            drawImageThroughCairo(image, piece,
                                  RectF{src.x + static_cast<float>(strip.x - area.x), src.y + static_cast<float>(strip.y - area.y),
                                        piece.width, piece.height},
                                  options);
        }
    }
    if (boxArea.empty()) return true;
    cairo_surface_flush(surface_);
    // SourceCopy replaces the target pixels; otherwise the image is blended over them.
    const bool copy = settings_.compositing == Compositing::SourceCopy;
    auto put = [&](const IRect& rect) {
        // Each part is also cut to the surface, so no row outside the buffer is written.
        const IRect part = intersect(intersect(rect, boxArea), surface);
        if (part.empty()) return;
        for (int y = part.y; y < part.bottom(); ++y) {
            const std::uint32_t* from =
                image.row(static_cast<int>(src.y) + y - area.y) + static_cast<int>(src.x) + (part.x - area.x);
            std::uint32_t* to = target_.row(y - origin_.y) + (part.x - origin_.x);
            if (copy) std::copy_n(from, part.width, to);
            else blendRowOver(to, from, part.width);
        }
    };
    // Without a mask, the area itself; otherwise each mask rectangle.
    if (!shape.masked) put(area);
    else
        for (std::size_t k = 0; k < shape.maskCount; ++k) put(shape.mask[k]);
    cairo_surface_mark_dirty(surface_);
    return true;
}

void RasterCanvas::drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options) {
    wrote();
    if (!cr_ || !image.valid() || !finite(dst) || !finite(src) || dst.empty() || src.empty()) return;
    // Alpha is clamped to 0..1; NaN becomes 0 and draws nothing.
    const float alpha = std::isfinite(options.alpha) ? std::clamp(options.alpha, 0.0f, 1.0f) : 0.0f;
    if (alpha <= 0) return;
    if (drawImageOneToOne(image, dst, src, options)) return;
    drawImageThroughCairo(image, dst, src, options);
}

void RasterCanvas::drawImageThroughCairo(const ImageView& image, const RectF& dst, const RectF& src,
                                         const ImageDrawOptions& options) {
    // Recomputes the same clamped alpha, since drawImageOneToOne can call this directly.
    const float alpha = std::isfinite(options.alpha) ? std::clamp(options.alpha, 0.0f, 1.0f) : 0.0f;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels),
                                                                   CAIRO_FORMAT_ARGB32, image.width, image.height,
                                                                   image.strideBytes);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t m;
    // Maps user coordinates in dst to image coordinates in src. For dst x 100, width 50 and src x
    // 0, width 100: x 100 maps to 0 and x 150 to 100.
    cairo_matrix_init_translate(&m, src.x, src.y);
    cairo_matrix_scale(&m, static_cast<double>(src.width) / dst.width, static_cast<double>(src.height) / dst.height);
    cairo_matrix_translate(&m, -dst.x, -dst.y);
    cairo_pattern_set_matrix(pattern, &m);
    switch (options.interpolation) {
        case Interpolation::Nearest: cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST); break;
        case Interpolation::Bilinear: cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR); break;
        case Interpolation::HighQuality: cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD); break;
    }
    switch (options.edge) {
        case EdgeMode::Clamp: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD); break;
        case EdgeMode::TileFlip: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REFLECT); break;
        case EdgeMode::Transparent: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE); break;
    }
    const auto paint = [&] {
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, dst.x, dst.y, dst.width, dst.height);
        // Clipped to dst, so the extend mode never paints outside it.
        cairo_clip(cr_);
        if (options.useTint) {
            const Argb t = options.tint;
            cairo_set_source_rgba(cr_, redOf(t) / 255.0, greenOf(t) / 255.0, blueOf(t) / 255.0, alphaOf(t) / 255.0 * alpha);
            // With a tint, the image acts as a mask of the tint colour, whose alpha is multiplied
            // by the draw alpha.
            cairo_mask(cr_, pattern);
        } else {
            cairo_set_source(cr_, pattern);
            if (alpha >= 1.0f)
                cairo_paint(cr_);
            else
                cairo_paint_with_alpha(cr_, alpha);
        }
        cairo_restore(cr_);
    };
    throughPiece(
        [&] {
            // A picture at its own scale is sampled the same through any clip.
            cairo_matrix_t ctm;
            cairo_get_matrix(cr_, &ctm);
            // One image pixel per device pixel along each axis: Local then splits the draw without
            // changing samples; otherwise the image is drawn once, Whole.
            const bool ownScale = ctm.xy == 0 && ctm.yx == 0 &&
                                  std::fabs(ctm.xx * static_cast<double>(dst.width)) == static_cast<double>(src.width) &&
                                  std::fabs(ctm.yy * static_cast<double>(dst.height)) == static_cast<double>(src.height);
            return PieceDrawing{deviceReach(dst.x, dst.y, dst.right(), dst.bottom(), 1),
                                ownScale ? CairoRoute::Local : CairoRoute::Whole};
        },
        paint);
    // Released only after the draw, since `paint` uses the pattern.
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
}

void RasterCanvas::drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour, const TextFormat& format) {
    wrote();
    if (!cr_ || !finite(box) || box.width < 0 || box.height < 0) return;
    // A line that inks none of the clip's rectangles or of the areas a
    // piece shows (a repaint of areas apart) is not drawn.
    const auto draw = [&] {
        // text::draw gets a visibility test through this canvas, so it can skip lines that ink no
        // shown pixel.
        text::draw(cr_, utf8, box, font, colour, format, [](const void* canvas, const RectF& ink) {
            return static_cast<const RasterCanvas*>(canvas)->isVisible(ink);
        }, this);
    };
    // Through the piece's areas only as bands of whole rows (or one area
    // the line lies within): Cairo leaves out the glyphs far from the clip,
    // and whether it adds the glyphs it draws into one mask first or draws
    // each over the last depends on which glyphs those are (pixels where
    // two glyphs meet differ by several levels). A clip that cuts no glyph
    // at the line's sides keeps every glyph the areas' rows show. The reach
    // is the box grown by two em sizes: a line may ink past its box.
    throughPiece(
        [&] {
            cairo_matrix_t ctm;
            cairo_get_matrix(cr_, &ctm);
            // The font size in device pixels, taken at no less than scale 1. For example 14 px at
            // scale 2 gives em 28 and a reach of 58 pixels around the box.
            const double em = static_cast<double>(font.sizePx) *
                              std::max({std::fabs(ctm.xx), std::fabs(ctm.xy), std::fabs(ctm.yx), std::fabs(ctm.yy), 1.0});
            return PieceDrawing{deviceReach(box.x, box.y, box.right(), box.bottom(), 2 * em + 2), CairoRoute::Rows};
        },
        draw);
}

// Measures only from the text and font; the canvas's transform plays no part.
SizeF RasterCanvas::measureText(std::string_view utf8, const Font& font) { return text::measure(utf8, font); }

FontMetrics RasterCanvas::fontMetrics(const Font& font) { return text::metrics(font); }

}  // namespace vask::platform
