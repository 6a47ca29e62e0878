#pragma once
// The drawing toolkit every TAVRO painter uses: a small value type over the
// platform canvas with the editor's primitives (lines, circles, plain and
// gradient rounded rectangles, the raised panel, one-line text, the knob,
// the line glyphs and the rack stage icons), the font cache, and the two
// layer bitmaps (header and EQ grid) kept at device resolution.
//
// Everything is in design units of the canvas's world space. `yScale` says
// how much more the caller's transform stretches y than x (1 on the frame,
// the page stretch on page canvases): text, circles and the knob undo it so
// round things stay round and glyphs keep their height. A colour whose alpha
// is 0 draws nothing, a border of width 0 draws nothing, and a rectangle
// with no width or height draws nothing. UI thread only.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/path.h"
#include "tavro/pages/palette.h"

namespace tavro::ui {

using vask::platform::PointF;
using vask::platform::RectF;

// Font style bits as the painters give them.
inline constexpr int kFontRegular = 0;
inline constexpr int kFontBold = 1;
inline constexpr int kFontItalic = 2;

// Text alignment of Canvas::drawText.
inline constexpr int kAlignLeft = 0;
inline constexpr int kAlignCentre = 1;
inline constexpr int kAlignRight = 2;

struct FontCacheEntry {
    std::u16string family;  // as requested, also when a fall-back was made
    float emSize = 0;
    int style = 0;
    vask::platform::Font font;
};

// Fonts by (family, em size, style), searched linearly and never trimmed.
// A family the system does not have becomes the generic sans-serif family;
// the entry keeps the requested name.
class FontCache {
public:
    const vask::platform::Font& font(std::u16string_view family, float emSize, int style);
    std::size_t size() const noexcept { return entries_.size(); }
    const FontCacheEntry& entry(std::size_t i) const { return entries_[i]; }
    void clear() noexcept { entries_.clear(); }

private:
    std::vector<FontCacheEntry> entries_;
};

// The font made for a request, by the cache's rules, without caching it.
vask::platform::Font makeFont(std::u16string_view family, float emSize, int style);

// A layer bitmap: the device-resolution picture of a painter, kept until
// the view scale changes (empty slot: not built).
using LayerBitmap = std::unique_ptr<vask::platform::Image>;

// A layer as it lands in the frame, over the device pixels the layer
// rectangle covers whole: a layer whose rectangle is not a whole number of
// device pixels (the EQ grid at 1.5x: 860 rows for 859.5) would otherwise be
// resampled every frame. Kept while the layer's pixels (their generation)
// and the frame's transform stay; the partly covered edge pixels are still
// drawn from the layer each frame (they blend with what lies under them).
struct LayerDeviceCopy {
    LayerBitmap pixels;
    std::uint64_t layerGeneration = 0;  // the layer pixels it was made from
    vask::platform::Matrix transform{};
    int builds = 0;
};

// Draws `image` stretched over `r` (nearest sampling, compositing `mode`)
// on `g` as one drawImage would: the wholly covered device pixels 1:1 from
// `copy` (made again whenever the image's pixels or the transform changed),
// the partly covered edge pixels from the image itself.
void drawImageThroughCopy(vask::platform::Canvas& g, const vask::platform::Image& image, LayerDeviceCopy& copy,
                          const RectF& r, vask::platform::Compositing mode);

struct Canvas;
using LayerPainter = std::function<void(Canvas&)>;

struct Canvas {
    vask::platform::Canvas* graphics = nullptr;
    float yScale = 1.0f;
    FontCache* fontCache = nullptr;

    void drawLine(PointF from, PointF to, Argb colour, float width) const;
    // An ellipse of horizontal radius r and vertical radius r / yScale.
    void drawCircle(PointF centre, float r, Argb fill, Argb border, float borderWidth) const;
    void fillRect(const RectF& r, Argb colour) const;
    void drawRoundRect(const RectF& r, float radius, Argb fill, Argb border, float borderWidth) const;
    void fillGradientRoundRect(const RectF& r, float radius, Argb top, Argb bottom, Argb border,
                               float borderWidth) const;
    // fillGradientRoundRect(r, 0, top, bottom, none, 0) where it can show:
    // the whole device pixels a pixel or more inside `hole` are left out
    // (the caller paints them opaquely next; a gradient costs far more per
    // pixel than a solid fill). The same pixels once `hole` is painted.
    void fillGradientAround(const RectF& r, Argb top, Argb bottom, const RectF& hole) const;
    // The rack strip's and the advanced row's panel, with a soft shadow above.
    void drawRaisedPanel(const RectF& r) const;
    // One line in `r`, vertically centred, ending in an ellipsis when too wide.
    void drawText(const RectF& r, std::u16string_view text, float emSize, Argb colour, int align, int style,
                  std::u16string_view family) const;
    // A rotary knob: value v and origin o in 0..1 at angle 135 + 270 v.
    void drawKnob(PointF centre, float r, double v, double o, bool showValue, bool active, Argb valueColour,
                  float knobYScale) const;
    // Glyphs 0..3 on a 24-unit grid spanning `size`.
    void drawGlyph(int id, PointF centre, float size, Argb colour) const;
    // Stage icons 0..10, unscaled around `centre`.
    void drawStageIcon(int id, PointF centre, Argb colour) const;

    // The Output page's readout pieces (canvas_readouts.cpp): the dark well
    // every meter view starts with (a gradient and a highlight line under
    // its top edge); a number with its unit in smaller secondary type after
    // it (split at the first space); a filled triangle marking x on a bar
    // whose baseline is at y, pointing down onto it from above or up from
    // below, with a short rule across its base.
    void drawPageWell(const RectF& r) const;
    void drawValueWithUnit(const RectF& r, std::u16string_view text, float numberSize, float unitSize,
                           Argb colour) const;
    void drawTriangleMarker(float x, bool pointingDown, Argb colour, float baselineY) const;

    // The header or the EQ grid through its layer bitmap (built on first use
    // at viewScale; drawn straight when the bitmap cannot be made).
    void paintHeaderCached(LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale, FontCache* cache,
                           const LayerPainter& painter) const;
    void paintEqGridCached(LayerBitmap& slot, const RectF& r, float viewScale, float layerYScale, FontCache* cache,
                           const LayerPainter& painter) const;
    // The same picture, the layer's whole device pixels copied 1:1 from `copy`.
    void paintEqGridCached(LayerBitmap& slot, LayerDeviceCopy& copy, const RectF& r, float viewScale,
                           float layerYScale, FontCache* cache, const LayerPainter& painter) const;
};

// Appends a closed rounded rectangle (radius clamped to 0..half the shorter side).
void roundedRectPath(vask::platform::Path& path, const RectF& r, float radius);
// Appends a monotone cubic curve through `points` (x strictly increasing) as
// a new figure; `scratch` receives the 3n-2 Bézier points.
void addMonotoneCurve(vask::platform::Path& path, std::span<const PointF> points, std::vector<PointF>& scratch);

// Where a knob's value arc starts for a parameter (normalized).
double knobOrigin(std::uint32_t parameterId);

// "-12.5 dB", "−∞ dB", "—" for unknown.
std::u16string formatLevelText(float value, std::u16string_view unit);
// "12.3 kHz" / "12.3k", "440 Hz" / "440".
std::u16string formatFrequencyText(double hz, bool compact);

}  // namespace tavro::ui
