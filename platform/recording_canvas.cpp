/*
 * Records each drawing call as one text line while optionally passing the same call to another
 * canvas. Each state or drawing method first formats its arguments with the helpers in the
 * anonymous namespace, then appends the line through add, then forwards the call when forward_ is
 * set. The class keeps its own copy of the transform and a stack of saved matrices, so transform()
 * answers even with no target. Clips are only logged, not tracked. Text measurement is neither
 * logged nor forwarded. Tests read the result through log, count and find.
 */
#include "platform/recording_canvas.h"

#include "platform/font_map.h"

#include <cstdio>

namespace vask::platform {

namespace {

// Formats with %g, so a value keeps at most six significant digits: 720 prints as "720", 0.5 as
// "0.5", 1234567 as "1.23457e+06".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Prints all eight hex digits, zero padded and upper case, alpha first: 0xFF131216 becomes
// "#FF131216".
std::string colour(Argb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(c));
    return buf;
}

std::string rect(const RectF& r) { return num(r.x) + " " + num(r.y) + " " + num(r.width) + " " + num(r.height); }

// A solid brush is just its colour; a gradient reads like "gradient(0,0 #FF000000 -> 10,0
// #FFFFFFFF clamp)", with tile or clamp from its wrap mode.
std::string brush(const Brush& b) {
    if (!b.isGradient) return colour(b.colour);
    const LinearGradient& g = b.gradient;
    return "gradient(" + num(g.from.x) + "," + num(g.from.y) + " " + colour(g.fromColour) + " -> " + num(g.to.x) + "," +
           num(g.to.y) + " " + colour(g.toColour) + (g.wrap == GradientWrap::Tile ? " tile)" : " clamp)");
}

// Caps other than round and square add nothing, and every non-solid dash style logs as the same
// word "dashed", so two different dash patterns give equal lines.
std::string pen(const Pen& p) {
    std::string s = colour(p.colour) + " width=" + num(p.width);
    if (p.cap == LineCap::Round) s += " round";
    if (p.cap == LineCap::Square) s += " square";
    if (p.dash != DashStyle::Solid) s += " dashed";
    return s;
}

// The count comes first so that lines for different point lists differ even when empty: two points
// give "2 points 0,0 10,5".
std::string points(std::span<const PointF> pts) {
    std::string s = std::to_string(pts.size()) + " points";
    for (const PointF& p : pts) s += " " + num(p.x) + "," + num(p.y);
    return s;
}

// Weights other than bold and semibold add no word, so a normal weight shows only family and size.
std::string font(const Font& f) {
    std::string s = "font=\"" + f.family + "\" " + num(f.sizePx);
    if (f.weight == FontWeight::Bold) s += " bold";
    if (f.weight == FontWeight::Semibold) s += " semibold";
    if (f.italic) s += " italic";
    return s;
}

}  // namespace

// Starting from the forwarded canvas's transform keeps transform() equal to the target's from the
// first call on.
RecordingCanvas::RecordingCanvas(ISize deviceSize, Canvas* forwardTo) : size_(deviceSize), forward_(forwardTo) {
    if (forward_) matrix_ = forward_->transform();
}

void RecordingCanvas::add(std::string line) { log_.push_back(std::move(line)); }

// compare on a line shorter than the prefix never reports equal, so such lines are skipped; an
// empty prefix counts every line.
std::size_t RecordingCanvas::count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_)
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// Returns a copy of the first matching line; an empty text matches the first line of a non-empty
// log.
std::string RecordingCanvas::find(std::string_view text) const {
    for (const auto& line : log_)
        if (line.find(text) != std::string::npos) return line;
    return {};
}

void RecordingCanvas::save() {
    saved_.push_back(matrix_);
    add("save");
    if (forward_) forward_->save();
}

// A restore with nothing saved leaves the matrix as it is but is still logged and forwarded, so
// the log shows the unbalanced call.
void RecordingCanvas::restore() {
    if (!saved_.empty()) {
        matrix_ = saved_.back();
        saved_.pop_back();
    }
    add("restore");
    if (forward_) forward_->restore();
}

void RecordingCanvas::translate(float dx, float dy) {
    // Composes the step with the current matrix through Matrix::after, as scale and rotate do, so
    // transform() follows the calls in order.
    matrix_ = matrix_.after(Matrix::translation(dx, dy));
    add("translate " + num(dx) + " " + num(dy));
    if (forward_) forward_->translate(dx, dy);
}

void RecordingCanvas::scale(float sx, float sy) {
    matrix_ = matrix_.after(Matrix::scaling(sx, sy));
    add("scale " + num(sx) + " " + num(sy));
    if (forward_) forward_->scale(sx, sy);
}

void RecordingCanvas::rotate(float degrees) {
    matrix_ = matrix_.after(Matrix::rotation(degrees));
    add("rotate " + num(degrees));
    if (forward_) forward_->rotate(degrees);
}

// Logs all six matrix fields in the order m11 m12 m21 m22 dx dy.
void RecordingCanvas::setTransform(const Matrix& m) {
    matrix_ = m;
    add("setTransform " + num(m.m11) + " " + num(m.m12) + " " + num(m.m21) + " " + num(m.m22) + " " + num(m.dx) + " " +
        num(m.dy));
    if (forward_) forward_->setTransform(m);
}

// Clips change no recorded state here; only the forwarded canvas applies them.
void RecordingCanvas::clipRect(const RectF& r) {
    add("clipRect " + rect(r));
    if (forward_) forward_->clipRect(r);
}

void RecordingCanvas::clipPath(const Path& path) {
    add("clipPath " + points(path.points()));
    if (forward_) forward_->clipPath(path);
}

// With no target every non-empty rectangle counts as visible, whatever the clip or transform.
bool RecordingCanvas::isVisible(const RectF& r) const { return forward_ ? forward_->isVisible(r) : !r.empty(); }

void RecordingCanvas::setAntialias(bool on) {
    add(on ? "antialias on" : "antialias off");
    if (forward_) forward_->setAntialias(on);
}

void RecordingCanvas::setCompositing(Compositing mode) {
    // Every mode other than SourceCopy is logged as "compositing over".
    add(mode == Compositing::SourceCopy ? "compositing copy" : "compositing over");
    if (forward_) forward_->setCompositing(mode);
}

void RecordingCanvas::clear(Argb c) {
    add("clear " + colour(c));
    if (forward_) forward_->clear(c);
}

void RecordingCanvas::fillRect(const RectF& r, const Brush& b) {
    add("fillRect " + rect(r) + " " + brush(b));
    if (forward_) forward_->fillRect(r, b);
}

void RecordingCanvas::fillRoundRect(const RectF& r, float radius, const Brush& b) {
    add("fillRoundRect " + rect(r) + " r=" + num(radius) + " " + brush(b));
    if (forward_) forward_->fillRoundRect(r, radius, b);
}

void RecordingCanvas::fillEllipse(const RectF& bounds, const Brush& b) {
    add("fillEllipse " + rect(bounds) + " " + brush(b));
    if (forward_) forward_->fillEllipse(bounds, b);
}

void RecordingCanvas::fillPolygon(std::span<const PointF> pts, const Brush& b, FillRule rule) {
    add("fillPolygon " + points(pts) + " " + brush(b) + (rule == FillRule::EvenOdd ? " evenodd" : " winding"));
    if (forward_) forward_->fillPolygon(pts, b, rule);
}

void RecordingCanvas::fillPie(const RectF& bounds, float start, float sweep, const Brush& b) {
    add("fillPie " + rect(bounds) + " " + num(start) + " " + num(sweep) + " " + brush(b));
    if (forward_) forward_->fillPie(bounds, start, sweep, b);
}

void RecordingCanvas::fillPath(const Path& path, const Brush& b) {
    add("fillPath " + points(path.points()) + " " + brush(b));
    if (forward_) forward_->fillPath(path, b);
}

void RecordingCanvas::drawLine(float x1, float y1, float x2, float y2, const Pen& p) {
    add("drawLine " + num(x1) + " " + num(y1) + " " + num(x2) + " " + num(y2) + " " + pen(p));
    if (forward_) forward_->drawLine(x1, y1, x2, y2, p);
}

void RecordingCanvas::drawPolyline(std::span<const PointF> pts, const Pen& p) {
    add("drawPolyline " + points(pts) + " " + pen(p));
    if (forward_) forward_->drawPolyline(pts, p);
}

void RecordingCanvas::drawPolygon(std::span<const PointF> pts, const Pen& p) {
    add("drawPolygon " + points(pts) + " " + pen(p));
    if (forward_) forward_->drawPolygon(pts, p);
}

void RecordingCanvas::drawRect(const RectF& r, const Pen& p) {
    add("drawRect " + rect(r) + " " + pen(p));
    if (forward_) forward_->drawRect(r, p);
}

void RecordingCanvas::drawRoundRect(const RectF& r, float radius, const Pen& p) {
    add("drawRoundRect " + rect(r) + " r=" + num(radius) + " " + pen(p));
    if (forward_) forward_->drawRoundRect(r, radius, p);
}

void RecordingCanvas::drawEllipse(const RectF& bounds, const Pen& p) {
    add("drawEllipse " + rect(bounds) + " " + pen(p));
    if (forward_) forward_->drawEllipse(bounds, p);
}

void RecordingCanvas::drawArc(const RectF& bounds, float start, float sweep, const Pen& p) {
    add("drawArc " + rect(bounds) + " " + num(start) + " " + num(sweep) + " " + pen(p));
    if (forward_) forward_->drawArc(bounds, start, sweep, p);
}

void RecordingCanvas::drawPath(const Path& path, const Pen& p) {
    add("drawPath " + points(path.points()) + " " + pen(p));
    if (forward_) forward_->drawPath(path, p);
}

// Size is logged as width x height; alpha appears only when it is not exactly 1, tint only when
// useTint is set.
void RecordingCanvas::drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& o) {
    std::string line = "drawImage " + std::to_string(image.width) + "x" + std::to_string(image.height) + " dst " + rect(dst) +
                       " src " + rect(src);
    if (o.alpha != 1.0f) line += " alpha=" + num(o.alpha);
    if (o.useTint) line += " tint=" + colour(o.tint);
    // No default branch: a value not listed adds no word to the line.
    switch (o.interpolation) {
        case Interpolation::Nearest: line += " nearest"; break;
        case Interpolation::Bilinear: line += " bilinear"; break;
        case Interpolation::HighQuality: line += " highquality"; break;
    }
    switch (o.edge) {
        case EdgeMode::Clamp: line += " clamp"; break;
        case EdgeMode::TileFlip: line += " tileflip"; break;
        case EdgeMode::Transparent: line += " transparent"; break;
    }
    add(std::move(line));
    if (forward_) forward_->drawImage(image, dst, src, o);
}

// The tables are indexed by the enum's integer value, so near, centre and far must keep positions
// 0, 1 and 2.
void RecordingCanvas::drawText(std::string_view utf8, const RectF& box, const Font& f, Argb c, const TextFormat& format) {
    static const char* const h[] = {"near", "centre", "far"};
    static const char* const v[] = {"top", "centre", "bottom"};
    std::string line = "drawText \"" + std::string(utf8) + "\" " + rect(box) + " " + font(f) + " " + colour(c) + " " +
                       h[static_cast<int>(format.horizontal)] + " " + v[static_cast<int>(format.vertical)];
    if (format.ellipsis) line += " ellipsis";
    if (format.clip) line += " clip";
    add(std::move(line));
    if (forward_) forward_->drawText(utf8, box, f, c, format);
}

// Measurement goes straight to text::measure, unlogged and unforwarded, so layout gives the same
// sizes with or without a target canvas.
SizeF RecordingCanvas::measureText(std::string_view utf8, const Font& f) { return text::measure(utf8, f); }

FontMetrics RecordingCanvas::fontMetrics(const Font& f) { return text::metrics(f); }

}  // namespace vask::platform
