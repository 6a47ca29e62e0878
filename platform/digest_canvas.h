#pragma once
// A Canvas that draws nothing: it keeps, for every drawing call, a 64-bit
// fingerprint of the call (its arguments and the transform, clip and
// settings in force) and the device pixels it would touch. A painter run
// over it twice with the same input leaves the same list; where two lists
// differ, `changedArea` holds every pixel that can differ between the two
// drawings. Editors use it to tell whether a layer drawn over the rest of
// a frame (a panel, a workspace) changed, and where, without drawing it.
//
// Bounds are generous: a stroke reaches half its width times the miter
// limit beyond its points, antialiasing two pixels, text its box (or, when
// not clipped to it, the measured line around it), and everything is cut
// to the clip in force. A curve drawn by columns (fillBelowCurve,
// strokeColumnCurve) under an axis-aligned transform leaves one entry per
// strip of columns (and, under it, per cell of rows) on a grid of the
// device, so only the strips and cells a moved curve passes through
// differ. An image counts by its pixels' generation (platform/image.h: new
// whenever anything may have written them, never shared by two images), so
// a picture drawn anew, into the same buffer or into a new one where a freed
// one lay, is a changed call; pixels kept outside any image count by their
// values.
#include "platform/canvas.h"

#include <cstdint>
#include <vector>

namespace vask::platform {

class DigestCanvas final : public Canvas {
public:
    explicit DigestCanvas(ISize deviceSize);

    struct Call {
        std::uint64_t fingerprint = 0;
        IRect bounds;  // device pixels it may touch
        IRect cover;   // device pixels it paints opaquely whatever lay under them (often empty)
        bool operator==(const Call&) const = default;
    };
    const std::vector<Call>& calls() const noexcept { return calls_; }
    // The device pixels drawn on (empty when nothing was drawn).
    IRect bounds() const noexcept { return bounds_; }
    // Where two drawings can differ: the calls that differ, on both sides
    // (when calls came or went, every call between the equal first and
    // last ones), each less what later calls of its drawing cover (a
    // change under an opaque panel drawn after it shows nowhere); empty
    // when they are the same.
    static IRect changedArea(const std::vector<Call>& before, const std::vector<Call>& after);
    // The same as rectangles: the uncovered parts of each call that differs.
    static std::vector<IRect> changedAreas(const std::vector<Call>& before, const std::vector<Call>& after);
    // Fewer, larger areas covering the same pixels: areas inside another
    // go, areas that stack into one rectangle (cells of one strip) join,
    // areas whose union is hardly larger than both (a quarter at most, and
    // no more than half the smaller one holds) are joined, then the
    // cheapest joins are made until at most `most` remain.
    static std::vector<IRect> mergeAreas(std::vector<IRect> areas, std::size_t most);

    // Texts bounded by their glyphs' ink (the line a raster canvas drawing
    // them lays out, kInkMarginPixels around) rather than by a box of two
    // em around their boxes: a readout that changes every frame then
    // repaints only its own rows, not the controls an em above or below.
    // Off by default: a repaint's areas then lie elsewhere.
    void setTextInkBounds(bool on) noexcept { textInkBounds_ = on; }

    ISize deviceSize() const override { return size_; }
    void save() override;
    void restore() override;
    void translate(float dx, float dy) override;
    void scale(float sx, float sy) override;
    void rotate(float degrees) override;
    void setTransform(const Matrix& m) override;
    Matrix transform() const override { return state_.matrix; }
    void clipRect(const RectF& r) override;
    void clipPath(const Path& path) override;
    bool isVisible(const RectF& r) const override;
    void setAntialias(bool on) override;
    void setCompositing(Compositing mode) override;
    void clear(Argb colour) override;
    void fillRect(const RectF& r, const Brush& brush) override;
    void fillRoundRect(const RectF& r, float radius, const Brush& brush) override;
    void fillEllipse(const RectF& bounds, const Brush& brush) override;
    void fillPolygon(std::span<const PointF> points, const Brush& brush, FillRule rule = FillRule::EvenOdd) override;
    void fillPie(const RectF& bounds, float startDegrees, float sweepDegrees, const Brush& brush) override;
    void fillPath(const Path& path, const Brush& brush) override;
    void drawLine(float x1, float y1, float x2, float y2, const Pen& pen) override;
    void drawPolyline(std::span<const PointF> points, const Pen& pen) override;
    void drawPolygon(std::span<const PointF> points, const Pen& pen) override;
    void drawRect(const RectF& r, const Pen& pen) override;
    void drawRoundRect(const RectF& r, float radius, const Pen& pen) override;
    void drawEllipse(const RectF& bounds, const Pen& pen) override;
    void drawArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) override;
    void drawPath(const Path& path, const Pen& pen) override;
    void fillBelowCurve(const Path& curve, float floorY, const Brush& brush) override;
    void strokeColumnCurve(const Path& curve, const Pen& pen) override;
    void drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options = {}) override;
    using Canvas::drawImage;
    void drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour, const TextFormat& format = {}) override;
    using Canvas::drawText;
    SizeF measureText(std::string_view utf8, const Font& font) override;
    using Canvas::measureText;
    FontMetrics fontMetrics(const Font& font) override;

private:
    struct State {
        Matrix matrix;
        IRect clip;  // device pixels the clip leaves open
        IRect clipInner;  // device pixels the clip leaves wholly open (a box inside it)
        std::uint64_t clipShape = 0;  // the clip rectangles and paths, folded
        bool antialias = true;
        Compositing compositing = Compositing::SourceOver;
    };

    void mix(const void* bytes, std::size_t count) noexcept;
    template <typename T>
    void mixValue(const T& value) noexcept {
        mix(&value, sizeof value);
    }
    void mixOp(std::uint32_t op) noexcept;
    void mixRect(const RectF& r) noexcept;
    void mixPoints(std::span<const PointF> points) noexcept;
    void mixPathShape(const Path& path) noexcept;  // its points and figure types
    void mixBrush(const Brush& b) noexcept;
    void mixPen(const Pen& p) noexcept;
    // One of the entries a curve drawn by columns leaves: `base` with the
    // cell, its content's fingerprint and its kind.
    std::uint64_t entryHash(std::uint64_t base, const IRect& cell, std::uint64_t content, int kind) const noexcept;
    // World bounds grown by `reach` world units, through the transform,
    // grown by the antialiasing margin, cut to the clip, into the bounds.
    void touch(float left, float top, float right, float bottom, float reach);
    void touch(const RectF& r, float reach) { touch(r.x, r.y, r.right(), r.bottom(), reach); }
    void touch(std::span<const PointF> points, float reach);
    IRect deviceBounds(float left, float top, float right, float bottom) const;
    // The device pixels wholly inside `r` shrunk by `inset` world units,
    // under an axis-aligned transform (else empty), cut to the clip's open
    // box.
    IRect innerPixels(const RectF& r, float inset) const;
    // The same for a box in device pixels.
    IRect innerDevicePixels(double left, double top, double right, double bottom) const;
    // What a fill of `r` with `brush` paints opaquely (inset for a
    // rounded rectangle's corners).
    IRect coverOf(const RectF& r, const Brush& brush, float inset) const;
    // What a fill of `path` paints opaquely: a box inside one closed figure
    // that bounds a convex region (a rectangle, a rounded one, an ellipse).
    IRect pathCover(const Path& path, const Brush& brush) const;

    ISize size_;
    bool textInkBounds_ = false;
    State state_;
    std::vector<State> saved_;
    std::uint64_t hash_ = 0;  // of the call being made
    std::vector<Call> calls_;
    IRect bounds_;
};

}  // namespace vask::platform
