#pragma once
// The drawing surface of every editor, the stand-in for a GDI+ Graphics:
// state save/restore, world transforms, clip rectangles, solid and linear
// gradient fills, pens with width, dash and caps, lines, polylines,
// polygons, ellipses, arcs, rounded rectangles, paths, images (source
// rectangle, interpolation, edge mode, alpha scale, tint silhouette) and
// single-line text with alignment, vertical centring and ellipsis.
//
// Coordinates are world units; the world transform maps them to device
// pixels. Pen widths, radii and font sizes are world units too, so they
// scale with the transform (GDI+ UnitWorld / UnitPixel under a transform).
// Nothing here reports drawing failures: a failed step draws nothing and the
// frame goes on.
//
// Implementations: RasterCanvas (Cairo and Pango into an Image) and
// RecordingCanvas (logs the calls, for tests).
#include "platform/colour.h"
#include "platform/geometry.h"
#include "platform/image.h"
#include "platform/path.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::platform {

enum class LineCap { Flat, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class DashStyle {
    Solid,
    Dash,        // 3 on, 1 off (in pen widths), as GDI+ DashStyleDash
    Dot,         // 1 on, 1 off
    DashDot,     // 3, 1, 1, 1
    Custom,      // Pen::dashPattern, in pen widths
};

struct Pen {
    Argb colour = 0xFF000000;
    float width = 1.0f;
    LineCap cap = LineCap::Flat;  // GDI+ default: flat start and end caps
    LineJoin join = LineJoin::Miter;
    float miterLimit = 10.0f;
    DashStyle dash = DashStyle::Solid;
    std::vector<float> dashPattern;  // for DashStyle::Custom
    float dashOffset = 0.0f;         // in pen widths

    Pen() = default;
    Pen(Argb c, float w) : colour(c), width(w) {}
    Pen(Argb c, float w, LineCap capStyle) : colour(c), width(w), cap(capStyle) {}
};

// What happens beyond the two end points of a gradient.
enum class GradientWrap {
    Tile,   // repeats (GDI+ WrapModeTile, the LinearGradientBrush default)
    Clamp,  // the end colours continue
};

struct LinearGradient {
    PointF from, to;
    Argb fromColour = 0, toColour = 0;
    GradientWrap wrap = GradientWrap::Tile;
};

// A solid colour or a linear gradient.
struct Brush {
    bool isGradient = false;
    Argb colour = 0;
    LinearGradient gradient;

    Brush() = default;
    Brush(Argb c) : colour(c) {}  // NOLINT: a colour is a solid brush
    Brush(const LinearGradient& g) : isGradient(true), gradient(g) {}  // NOLINT
    // A vertical gradient from the top edge (top colour) to the bottom edge.
    static Brush vertical(const RectF& r, Argb top, Argb bottom, GradientWrap wrap = GradientWrap::Tile) {
        return Brush(LinearGradient{{r.x, r.y}, {r.x, r.y + r.height}, top, bottom, wrap});
    }
};

enum class FontWeight { Regular, Semibold, Bold };

// A font by family name, the stand-in for GDI+ FontFamily + Font in
// UnitPixel. Family names are the editors' own ("Segoe UI",
// "Segoe UI Semibold", "Consolas", "Bahnschrift"); the shipped fontconfig
// aliases map them to installed families (see font_map.h).
struct Font {
    std::string family = "Segoe UI";
    float sizePx = 12.0f;  // em size in world units
    FontWeight weight = FontWeight::Regular;
    bool italic = false;

    Font() = default;
    Font(std::string fam, float size, FontWeight w = FontWeight::Regular, bool it = false)
        : family(std::move(fam)), sizePx(size), weight(w), italic(it) {}
};

// Metrics of a font in world units.
struct FontMetrics {
    float ascent = 0;
    float descent = 0;
    float lineSpacing = 0;  // distance between baselines
    float emSize = 0;       // the requested size
};

enum class HAlign { Near, Centre, Far };
enum class VAlign { Top, Centre, Bottom };

// Text is always one line: no wrapping (GDI+ StringFormatFlagsNoWrap).
struct TextFormat {
    HAlign horizontal = HAlign::Near;
    VAlign vertical = VAlign::Centre;
    bool ellipsis = true;  // end in "…" when wider than the box (StringTrimmingEllipsisCharacter)
    bool clip = false;     // clip to the box (GDI+ clips unless NoClip is set)

    static TextFormat aligned(HAlign h, VAlign v = VAlign::Centre) {
        TextFormat f;
        f.horizontal = h;
        f.vertical = v;
        return f;
    }
};

enum class Interpolation {
    Nearest,      // InterpolationModeNearestNeighbor
    Bilinear,     // InterpolationModeBilinear / HighQualityBilinear
    HighQuality,  // InterpolationModeHighQualityBicubic
};

// What is sampled outside the image (GDI+ ImageAttributes wrap mode).
enum class EdgeMode {
    Clamp,        // edge pixels continue (the look of GDI+'s default)
    TileFlip,     // mirrored (WrapModeTileFlipXY)
    Transparent,  // nothing beyond the edge
};

struct ImageDrawOptions {
    Interpolation interpolation = Interpolation::Bilinear;
    EdgeMode edge = EdgeMode::Clamp;
    float alpha = 1.0f;  // multiplies the image's alpha (a colour matrix with alpha factor)
    // When non-zero, every pixel takes this colour and keeps image alpha x
    // tint alpha: the silhouette of a colour matrix that replaces RGB.
    Argb tint = 0;
    bool useTint = false;
};

enum class Compositing {
    SourceOver,  // CompositingModeSourceOver
    SourceCopy,  // CompositingModeSourceCopy: replaces the target pixels
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Device size in pixels.
    virtual ISize deviceSize() const = 0;

    // --- state (GdipSaveGraphics / GdipRestoreGraphics) ---
    // Saves transform, clip, antialiasing and compositing.
    virtual void save() = 0;
    // Restores the last save; an unmatched restore does nothing.
    virtual void restore() = 0;

    // --- transform: each call applies to user coordinates first (prepend) ---
    virtual void translate(float dx, float dy) = 0;
    virtual void scale(float sx, float sy) = 0;
    virtual void rotate(float degrees) = 0;
    virtual void setTransform(const Matrix& m) = 0;
    virtual Matrix transform() const = 0;
    void resetTransform() { setTransform(Matrix{}); }

    // --- clip: intersects with the current clip, in world units ---
    virtual void clipRect(const RectF& r) = 0;
    virtual void clipPath(const Path& path) = 0;
    // Whether a world rectangle touches the current clip.
    virtual bool isVisible(const RectF& r) const = 0;

    // --- settings ---
    virtual void setAntialias(bool on) = 0;  // SmoothingModeAntiAlias vs None
    virtual void setCompositing(Compositing mode) = 0;

    // --- filling ---
    virtual void clear(Argb colour) = 0;  // the whole clip area, replacing pixels
    virtual void fillRect(const RectF& r, const Brush& brush) = 0;
    virtual void fillRoundRect(const RectF& r, float radius, const Brush& brush) = 0;
    virtual void fillEllipse(const RectF& bounds, const Brush& brush) = 0;
    virtual void fillPolygon(std::span<const PointF> points, const Brush& brush, FillRule rule = FillRule::EvenOdd) = 0;
    virtual void fillPie(const RectF& bounds, float startDegrees, float sweepDegrees, const Brush& brush) = 0;
    virtual void fillPath(const Path& path, const Brush& brush) = 0;

    // --- stroking ---
    virtual void drawLine(float x1, float y1, float x2, float y2, const Pen& pen) = 0;
    virtual void drawPolyline(std::span<const PointF> points, const Pen& pen) = 0;
    virtual void drawPolygon(std::span<const PointF> points, const Pen& pen) = 0;
    virtual void drawRect(const RectF& r, const Pen& pen) = 0;
    virtual void drawRoundRect(const RectF& r, float radius, const Pen& pen) = 0;
    virtual void drawEllipse(const RectF& bounds, const Pen& pen) = 0;
    virtual void drawArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) = 0;
    virtual void drawPath(const Path& path, const Pen& pen) = 0;

    // --- curves that are functions of x (each figure's x only grows: an analyzer trace) ---
    // The area between every figure of `curve` and the line y = floorY, over
    // the figure's x extent (the figure closed down to the floor and filled).
    virtual void fillBelowCurve(const Path& curve, float floorY, const Brush& brush);
    // The curve's line: drawPath with the pen; a canvas may draw it column
    // by column (smooth curves, flat ends).
    virtual void strokeColumnCurve(const Path& curve, const Pen& pen) { drawPath(curve, pen); }
    // strokeColumnCurve with each pen in turn (a halo, then its line); a
    // canvas may sample the curve once for all of them.
    virtual void strokeColumnCurves(const Path& curve, std::span<const Pen> pens) {
        for (const Pen& pen : pens) strokeColumnCurve(curve, pen);
    }
    // The band between two polylines whose x only grows (a wave's maxima and
    // minima): the polygon of `upper` and `lower` reversed, filled with the
    // even-odd rule; a canvas may draw it column by column.
    virtual void fillBetweenPolylines(std::span<const PointF> upper, std::span<const PointF> lower, Argb colour);

    // --- whole-pixel drawing with antialiasing off (an own route where the canvas has one) ---
    // Each call draws what the general operations draw with antialiasing off
    // and source-over compositing, or nothing: false means this canvas has no
    // own route for it here (its transform or clip), and the caller draws it
    // through fillPath / drawPolyline itself.
    // Boxes side by side (no two sharing a pixel), filled as one path.
    virtual bool fillBoxesAliased(std::span<const RectF> boxes, Argb colour) {
        (void)boxes, (void)colour;
        return false;
    }
    // A polyline of horizontal and vertical segments, flat caps, mitred joins.
    virtual bool strokeRectilinearAliased(std::span<const PointF> points, Argb colour, float width) {
        (void)points, (void)colour, (void)width;
        return false;
    }

    // --- images ---
    // The source rectangle (in image pixels) of the image drawn into dst.
    virtual void drawImage(const ImageView& image, const RectF& dst, const RectF& src,
                           const ImageDrawOptions& options = {}) = 0;
    // The whole image drawn into dst.
    void drawImage(const ImageView& image, const RectF& dst, const ImageDrawOptions& options = {}) {
        drawImage(image, dst, RectF{0, 0, static_cast<float>(image.width), static_cast<float>(image.height)}, options);
    }

    // --- text (UTF-8; invalid sequences are shown as U+FFFD) ---
    virtual void drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour,
                          const TextFormat& format = {}) = 0;
    void drawText(std::u16string_view utf16, const RectF& box, const Font& font, Argb colour,
                  const TextFormat& format = {});
    // Logical width of the text (trailing spaces counted) and the line height.
    virtual SizeF measureText(std::string_view utf8, const Font& font) = 0;
    SizeF measureText(std::u16string_view utf16, const Font& font);
    virtual FontMetrics fontMetrics(const Font& font) = 0;
};

}  // namespace vask::platform
