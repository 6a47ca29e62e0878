#pragma once
// The one drawing surface of every LATTIS renderer, made for one frame over
// the frame's platform canvas (already scaled from the 1120 x 776 design to
// the window) and the view's CanvasResources. Coordinates, pen widths,
// radii and text sizes are logical units. Nothing here reports a failure: a
// step that cannot be done draws nothing and the frame goes on.
//
// A renderer that changes the clip or the transform calls save() first and
// restore() afterwards; the canvas unwinds what a renderer left saved when
// it goes. An operation whose bounds (with its stroke's reach and a pixel
// of antialiasing) lie wholly outside the clip is skipped, so a frame
// redrawn inside a small clip costs little more than that area.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/function_ref.h"
#include "lattis/editor/canvas_resources.h"
#include "lattis/render/rect.h"
#include "platform/canvas.h"

namespace vask::lattiseditor {

using lattisrender::Rect;
using Colour = std::uint32_t;

class SharedGdiCanvas;

// What draws the animated material of a meter well (the view's meter
// material slots): true when it drew the well.
class MaterialWells {
public:
    virtual bool steamAudition(SharedGdiCanvas& canvas, int slot, float level) = 0;

protected:
    ~MaterialWells() = default;
};

class SharedGdiCanvas {
public:
    // `client` is the window's size in pixels (the backdrop's scale);
    // `fontsCreated` counts the fonts the text operation makes.
    SharedGdiCanvas(platform::Canvas& graphics, CanvasResources& resources, platform::ISize client,
                    std::uint64_t& fontsCreated) noexcept;
    ~SharedGdiCanvas();
    SharedGdiCanvas(const SharedGdiCanvas&) = delete;
    SharedGdiCanvas& operator=(const SharedGdiCanvas&) = delete;

    // The frame's canvas, for clipping and transforms between save and restore.
    platform::Canvas& graphics() noexcept { return graphics_; }
    void save();
    void restore();
    int savedStates() const noexcept { return saved_; }

    // Radius > 0: a rounded rectangle of four quarter arcs (radius not
    // clamped); otherwise a sharp rectangle.
    void fill(Rect r, Colour colour, float radius);
    void stroke(Rect r, Colour colour, float width, float radius);
    // One line with the cached pen (made again only when the colour or the
    // width differs from the last line's).
    void line(float x1, float y1, float x2, float y2, Colour colour, float width);
    void polyline(std::span<const platform::PointF> points, Colour colour, float width);
    // A polyline whose x only grows (a trace over time), through the
    // canvas's column-curve stroker: its own antialiased route where the
    // canvas has one (smooth joins in place of the pen's miters), else the
    // path as `polyline` draws it. Points at an x already passed add no
    // piece of their own.
    void tracePolyline(std::span<const platform::PointF> points, Colour colour, float width);
    // tracePolyline with each pen in turn (a halo, then its line), the
    // polyline sampled once for all of them where the canvas draws columns.
    struct TracePen {
        Colour colour;
        float width;
    };
    void tracePolylines(std::span<const platform::PointF> points, std::initializer_list<TracePen> pens);
    void dashedPolyline(std::span<const platform::PointF> points, Colour colour, float width);
    // Even-odd fill.
    void polygon(std::span<const platform::PointF> points, Colour colour);
    // The band between two polylines whose x only grows: the polygon of
    // `upper` and `lower` reversed, column by column where the canvas can.
    void band(std::span<const platform::PointF> upper, std::span<const platform::PointF> lower, Colour colour);
    void ellipse(Rect r, Colour colour, float width, bool filled);
    // A vertical gradient (top colour at y, bottom colour at y + height,
    // tiled): the inscribed ellipse, else the rounded or sharp rectangle.
    void gradient(Rect r, Colour top, Colour bottom, float radius, bool ellipse);
    // One line of UTF-8 text, vertically centred; align 0 near, 1 centre,
    // 2 far (anything else near); no wrapping; ends in an ellipsis when it
    // does not fit; clipped to the box. "Consolas" when mono, else "Segoe UI".
    void text(Rect box, std::string_view utf8, float size, Colour colour, bool bold, int align, bool mono);
    // The width one line of that text takes (0 when the font cannot be made).
    float textWidth(std::string_view utf8, float size, bool bold, bool mono);
    // Brand image 0 (the wordmark) or 1 (the product-line logo) stretched
    // into the rectangle; with a tint, the part right of the emblem becomes
    // a silhouette in the tint's colour.
    void image(Rect r, int which, Colour tint);
    // Theme card 0..2 stretched over the rectangle; false when it could not be drawn.
    bool themeThumbnail(Rect r, int index);
    // The graph backdrop covering the rectangle at `opacity` (0..1; above 1
    // counts as 1): the previewed photo when one is set, else the built-in
    // painting; rasterised once per request and copied pixel for pixel
    // afterwards.
    void backdropImage(Rect r, float opacity);
    // Drawings that may be kept as pixels (keptDrawing); off unless set.
    void keepDrawings(bool on) noexcept { keepDrawings_ = on; }
    // Runs `first` then `second` (when set): a drawing of one or two layers
    // that touches no pixel outside `bounds` (design units) and draws the
    // same whenever `key` is the same; or, where the device pixels under
    // its box now are those it was drawn over before (same key, transform
    // and clip there), copies the pixels that drawing left. One drawn over
    // other pixels again and again has what its layers do to each pixel
    // learnt (platform/layer_blend.h) and is then made through those
    // numbers, wherever they give what drawing it gives.
    // Drawings are kept only on a raster target, under an axis-aligned
    // transform and a clip of whole pixels, while keepDrawings is on.
    void keptDrawing(std::uint64_t key, Rect bounds, core::FunctionRef<void()> first,
                     core::FunctionRef<void()> second = nullptr);
    // The photo this frame's backdrop shows in place of the painting (null: the painting).
    void usePhoto(std::shared_ptr<const photo_cache::Asset> photo) noexcept { photo_ = std::move(photo); }

    // The live steam or lava material of meter well `slot` (0 In, 1 Out) at
    // a linear level; false when the well shows no material (the meter
    // then draws its bars).
    bool steamAudition(int slot, float level) { return wells_ && wells_->steamAudition(*this, slot, level); }
    void setMaterialWells(MaterialWells* wells) noexcept { wells_ = wells; }

    // Pens made by `line` during this frame (tests).
    int linePensMade() const noexcept { return pensMade_; }

    // The emblem share of each brand image, kept in colour by a tint.
    static constexpr float wordmarkEmblemShare = 0.26168224f;
    static constexpr float logoEmblemShare = 0.18554688f;  // 95 / 512
    // The largest backdrop rasterisation, in device pixels.
    static constexpr int maxBackdropWidth = 2560;
    static constexpr int maxBackdropHeight = 1900;

private:
    // Whether the rectangle or the points' bounds, grown by `margin`, touch
    // the clip; true for bounds that cannot be judged (not finite, empty).
    bool reaches(Rect r, float margin) const;
    bool reaches(std::span<const platform::PointF> points, float margin) const;
    void drawPoints(std::span<const platform::PointF> points, const platform::Pen& pen);
    void photoBackdrop(Rect r, float opacity, float sx, float sy);
    // Draws a cached raster at its device position, clipped to the rectangle.
    void copyRaster(Rect r, float sx, float sy, const platform::Image& bitmap, int left, int top);

    platform::Canvas& graphics_;
    CanvasResources& resources_;
    bool keepDrawings_ = false;
    platform::ISize client_;
    std::uint64_t& fontsCreated_;
    int saved_ = 0;
    std::optional<platform::Pen> linePen_;
    std::shared_ptr<const photo_cache::Asset> photo_;
    int pensMade_ = 0;
    MaterialWells* wells_ = nullptr;
};

}  // namespace vask::lattiseditor
