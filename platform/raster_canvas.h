#pragma once
// The Canvas on Cairo (shapes, images) and Pango (text), drawing into
// premultiplied ARGB pixels: an Image the canvas owns or a view of pixels
// owned elsewhere (a window's back buffer, an editor's own buffer).
#include "platform/aliased_boxes.h"
#include "platform/aliased_stack.h"
#include "platform/canvas.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vask::platform {

class RasterCanvas final : public Canvas {
public:
    // The most rectangles a clip of whole device pixels keeps as rectangles
    // (a repaint of many areas apart, cut again by a page's own clips);
    // beyond it the clip is Cairo's alone and drawings take Cairo's routes.
    static constexpr std::size_t kClipRects = 64;
    using ClipRects = std::array<IRect, kClipRects>;

    // Draws into the pixels of `target`, which must outlive the canvas.
    // Every drawing gives the target's image a new generation.
    explicit RasterCanvas(const ImageView& target);
    explicit RasterCanvas(Image& target) : RasterCanvas(target.view()) {}
    // `target` holds the pixels of a larger device from `origin` on: the
    // transform, clips and coordinates stay those of the whole device (an
    // identity transform maps (origin.x, origin.y) to the first pixel), so
    // a piece of a frame drawn here has the pixels the whole frame has there.
    RasterCanvas(const ImageView& target, IPoint origin);
    ~RasterCanvas() override;
    RasterCanvas(const RasterCanvas&) = delete;
    RasterCanvas& operator=(const RasterCanvas&) = delete;

    // False when the target was not a valid view (every call then does nothing).
    bool valid() const noexcept { return cr_ != nullptr; }
    // Makes every pixel written so far visible in the target's memory.
    void flush();

    ISize deviceSize() const override { return size_; }
    void save() override;
    void restore() override;
    void translate(float dx, float dy) override;
    void scale(float sx, float sy) override;
    void rotate(float degrees) override;
    void setTransform(const Matrix& m) override;
    Matrix transform() const override;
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
    // Column by column (platform/column_curves.h) under an axis-aligned
    // transform and a clip of boxes, antialiased, composited over; else as
    // a path.
    void fillBelowCurve(const Path& curve, float floorY, const Brush& brush) override;
    void strokeColumnCurve(const Path& curve, const Pen& pen) override;
    void strokeColumnCurves(const Path& curve, std::span<const Pen> pens) override;
    void fillBetweenPolylines(std::span<const PointF> upper, std::span<const PointF> lower, Argb colour) override;
    // Written straight into the target (platform/aliased_boxes.h) under an
    // axis-aligned transform and a clip of whole pixels, source-over.
    bool fillBoxesAliased(std::span<const RectF> boxes, Argb colour) override;
    bool strokeRectilinearAliased(std::span<const PointF> points, Argb colour, float width) override;
    // From now on those two go into `stack` (begun over the base the target
    // holds where they will reach; it must outlive the canvas) and are
    // composited into the target at once, with the pixels drawing them one
    // by one gives, before anything else draws, reads or flushes the
    // target; from then on the canvas draws them itself again.
    void drawAliasedThrough(aliased::Stack& stack) noexcept { stack_ = &stack; }
    // Copies `pixels` onto the device pixels from `at` on, one for one
    // (replacing what lies there, whatever the transform), inside the clip.
    // False, with nothing drawn, when the clip is not whole device pixels
    // over them (the caller then draws what the pixels show).
    bool copyPixels(const ImageView& pixels, IPoint at);
    // Reads the device pixels inside the clip into `pixels` (placed from
    // `at`); pixels outside the clip keep what they held. False, with
    // nothing read, when the clip is not whole device pixels over them.
    bool readPixels(const ImageView& pixels, IPoint at);
    // Whether the device pixels inside the clip equal `pixels` (placed from
    // `at`); false too when the clip is not whole device pixels over them.
    bool showsPixels(const ImageView& pixels, IPoint at);
    // Hands `edit` the device pixels of `area` to change in place, when the
    // clip shows every one of them (one rectangle of whole pixels over the
    // area); else false, with nothing handed. The result is `edit`'s.
    bool editPixels(const IRect& area, const std::function<bool(const ImageView&)>& edit);
    // The device pixel of the target's first pixel.
    IPoint origin() const noexcept { return origin_; }
    // Whether the clip, where it meets `area` (device pixels), is whole pixels.
    bool clipOnWholePixelsIn(const IRect& area) const noexcept;
    // The bounding box of the clip's rectangles inside `area` and the
    // target; false when the clip is not whole device pixels there.
    bool clipBoundsIn(const IRect& area, IRect& bounds) const;
    // Whether the clip is a box (and rectangles) on whole device pixels.
    bool clipOnWholePixels() const noexcept;
    // The clip's rectangles inside `area` (device pixels; disjoint, at most
    // kClipRects) in `rects`, their number in `count`; false when the clip is not
    // whole device pixels there.
    bool clipRectanglesIn(const IRect& area, ClipRects& rects, std::size_t& count) const;
    // The canvas draws a piece of a frame (drawThroughPiece): only the
    // pixels inside `areas` (device pixels, whole, each holding a margin of
    // a few pixels around what will be shown) must come out as a drawing of
    // the whole frame leaves them, byte for byte. They are not one clip:
    // each drawing through Cairo is clipped to what leaves its pixels there
    // as the whole frame's (see throughPiece); the canvas's own routes
    // (columns, aliased boxes, pictures 1:1) take them as clip rectangles.
    // Set once, before anything is drawn or clipped. The target should
    // hold the whole device: Cairo cuts figures at its edges too.
    void setPieceAreas(std::span<const IRect> areas);
    bool drawsPiece() const noexcept { return pieceCount_ > 0; }
    // Only these device areas of the canvas will be shown (a piece of a
    // frame: the margins around them are drawn so that edges crossing into
    // them shade as in the whole frame, then dropped). isVisible then
    // answers for them: a drawing that reaches none of them changes no
    // pixel that is shown. More than 16 areas, or none: the clip alone.
    void setShownAreas(std::span<const IRect> areas);
    void drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options = {}) override;
    using Canvas::drawImage;
    void drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour, const TextFormat& format = {}) override;
    using Canvas::drawText;
    SizeF measureText(std::string_view utf8, const Font& font) override;
    using Canvas::measureText;
    FontMetrics fontMetrics(const Font& font) override;

    // Tests only: false strokes every rectangle through Cairo (true: an
    // opaque stroke may be blended through the levels read from Cairo's
    // first stroke of it, the same pixels). Not while another thread draws.
    static void keepStrokeLevelsForTesting(bool keep) noexcept;
    // Rectangles the calling thread stroked through their kept levels so far.
    static std::uint64_t strokesThroughLevels() noexcept;

private:
    // The clip as the column curves need it: a box in device pixels (its
    // edges may cut pixels), cut to whole-pixel rectangles when a path of
    // rectangles was clipped to; `simple` false when the clip is anything else.
    struct ClipShape {
        bool simple = true;
        double left = -1e9, top = -1e9, right = 1e9, bottom = 1e9;
        bool masked = false;
        std::size_t maskCount = 0;
        ClipRects mask{};
    };
    struct Settings {
        bool antialias = true;
        Compositing compositing = Compositing::SourceOver;
        ClipShape clip;
    };
    // An image drawn 1:1 on whole pixels with a clip of whole pixels, copied
    // or blended here (SSE2) rather than through Cairo; false when it is not such a drawing.
    bool drawImageOneToOne(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options);
    void drawImageThroughCairo(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options);
    // The target placement and clip rectangles (target pixels) of the
    // whole-pixel routes; false when they cannot draw here.
    bool aliasedTarget(aliased::Placement& at, std::vector<IRect>& clips) const;
    // The premultiplied pixel Cairo composites for a colour.
    std::uint32_t cairoPixel(Argb colour);
    // Runs `draw` over each clip box when the column curves can draw here.
    template <class Draw>
    bool drawColumns(Draw&& draw);
    // The whole-pixel clip's rectangles inside `area` (device pixels of the
    // target); the clip must be on whole pixels.
    std::size_t clipRectsWithin(const IRect& area, ClipRects& rects) const;
    // Runs `row(target row, image row, bytes)` over every row piece of an
    // image placed at `at` that the whole-pixel clip shows, after Cairo's
    // pending drawing reached the target; stops when `row` returns false.
    // False when the image is invalid, the clip is not on whole pixels there
    // or a row stopped the walk.
    template <class Row>
    bool forClippedRows(const ImageView& pixels, IPoint at, Row&& row);
    // How a drawing through Cairo comes out under a clip, for a piece:
    // - Local: each pixel from the drawing's own coverage of it (rectangles
    //   on an axis-aligned transform in a solid colour or a gradient along
    //   y, pictures at their own scale): any clip rectangle that holds
    //   the pixel leaves it as the whole frame does, so each pixel goes
    //   through one rectangle once;
    // - Rows: through Cairo's scan converter (other figures, strokes,
    //   gradients across x): it sums a pixel row's coverage at once or in
    //   sub-rows as every edge of the figure in that row allows, and colours
    //   a gradient along each run from the run's first pixel, so a clip edge
    //   that cuts the figure within a row changes the row's pixels; such a
    //   drawing is clipped only above and below the areas it reaches (in
    //   their margins), across the whole device, one band of rows at a time;
    //   so are texts (a clip cut at a line's sides changes which of its
    //   glyphs Cairo draws, and with them how it composites the rest);
    // - Whole: a picture at another scale (Cairo adjusts its sampling around
    //   the centre of what the clip lets it draw): drawn as in the whole frame.
    enum class CairoRoute { Local, Rows, Whole };
    // Where a drawing may touch (device pixels) and its route.
    struct PieceDrawing {
        IRect reach;
        CairoRoute route;
    };
    // Runs `draw` (which builds and draws its figure on cr_) once, unclipped,
    // when the canvas draws no piece; otherwise once per clip the route of
    // `plan()` needs for the piece's areas its reach meets, not at all when
    // it meets none (`plan` is called only then).
    template <class Plan, class Draw>
    void throughPiece(Plan&& plan, Draw&& draw);
    // Runs `draw` with cr_ clipped to `boxes` (device pixels) as well.
    template <class Draw>
    void withDeviceClip(std::span<const IRect> boxes, Draw&& draw);
    // The device pixels a user-space box may touch under the transform,
    // grown by `grow` device pixels.
    IRect deviceReach(double left, double top, double right, double bottom, double grow) const;
    IRect pointsReach(std::span<const PointF> points, double grow) const;
    // How far a stroke with `pen` reaches past its points, in device pixels.
    double strokeReach(const Pen& pen) const;
    // A rectangle's stroke in an opaque solid pen blended through its
    // levels (stroke_coverage.h), read from Cairo's stroke of it on first
    // use and checked against Cairo's pixels for each colour; false when
    // the canvas is to stroke it through Cairo.
    bool strokeRectThroughLevels(const RectF& r, const Pen& pen);
    // The route of a rectangle's fill with `brush`.
    CairoRoute rectangleFillRoute(const Brush& brush) const;
    // A drawing is about to write the target: what a stack keeps is
    // composited first, and the image takes a new generation.
    void wrote() {
        settleStack();
        target_.wrote();
    }
    // The stack's drawings composited into the target; the stack let go.
    void settleStack();
    // A whole-pixel drawing offered to the stack: true when it took it or
    // refused it (`drawn` then holds the route's answer), false when the
    // canvas is to draw it.
    template <class Offer>
    bool offerToStack(Offer&& offer, bool& drawn);
    void applySettings();
    bool setSource(const Brush& brush);
    bool setPen(const Pen& pen);
    void appendPath(const Path& path);
    void fillCurrent(const Brush& brush, FillRule rule);
    void strokeCurrent(const Pen& pen);

    ClipRects shown_{};
    std::size_t shownCount_ = 0;
    // The piece's areas (setPieceAreas) and their disjoint union.
    static constexpr std::size_t kPieceAreas = 16;
    std::array<IRect, kPieceAreas> pieceAreas_{};
    std::size_t pieceCount_ = 0;
    ClipRects pieceBoxes_{};
    std::size_t pieceBoxCount_ = 0;
    ImageView target_;
    IPoint origin_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    ISize size_;
    Settings settings_;
    std::vector<Settings> saved_;
    std::array<std::pair<Argb, std::uint32_t>, 8> pixels_{};  // cairoPixel's last colours
    aliased::Stack* stack_ = nullptr;
    std::size_t nextPixel_ = 0;
};

}  // namespace vask::platform
