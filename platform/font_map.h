#pragma once
// Text shaping for the canvas: one private Pango font map over a private
// fontconfig configuration (the system's fonts plus the editors' family
// aliases from fonts/vask-fonts.conf, compiled in). The host's fontconfig
// configuration and Pango's default font map are never changed.
//
// UI thread only, like the canvases that use it.
#include "platform/canvas.h"
#include "platform/text_layouts.h"

#include <cstddef>
#include <string>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

namespace vask::platform::text {

// A new Pango context on the private font map (caller unrefs it), or null.
PangoContext* createContext();
// The family a font name resolves to ("Segoe UI" -> "Open Sans").
std::string resolvedFamily(const std::string& family);
// A description of the font (caller frees it).
PangoFontDescription* describe(const Font& font);
// Valid UTF-8 for Pango: malformed bytes become U+FFFD.
std::string sanitize(std::string_view utf8);

// Measurement through a shared context (hinting off, so sizes do not
// depend on the device transform). The last kMeasuresKept sizes are kept
// (editors measure the same labels on every paint), per thread, let go
// with the kept lines (text_layouts.h).
SizeF measure(std::string_view utf8, const Font& font);
inline constexpr std::size_t kMeasuresKept = 64;
std::size_t keptMeasures();
void releaseMeasures() noexcept;
FontMetrics metrics(const Font& font);

// Where draw() places a line laid out for `box`: the layout's origin.
void lineOrigin(const LaidOutLine& line, const RectF& box, const TextFormat& format, double& x, double& y);
// Device pixels around a line's ink extents that its drawn glyphs may
// still reach (antialiasing, the glyphs' placement on the pixel grid).
inline constexpr double kInkMarginPixels = 2.0;
// The user-space box a line drawn by draw() in `box` may ink: its glyphs'
// ink extents grown by `margin` user units.
RectF inkBox(const LaidOutLine& line, const RectF& box, const TextFormat& format, double margin);
// The width draw() ellipsises a line to in `box` (negative: never).
double ellipsisWidthOf(const RectF& box, const TextFormat& format);

// Whether a box in the Cairo context's user space reaches pixels that will
// be shown (a raster canvas's clip rectangles and the areas a piece shows).
using InkVisible = bool (*)(const void* owner, const RectF& userBox);

// Lays out (or takes the kept layout of, text_layouts.h) and draws one line
// of text on a Cairo context in its current user space. With `visible`, a
// line whose glyphs' ink (grown by kInkMarginPixels) reaches nothing shown
// is not drawn:
// it would change no pixel that is shown.
void draw(cairo_t* cr, std::string_view utf8, const RectF& box, const Font& font, Argb colour,
          const TextFormat& format, InkVisible visible = nullptr, const void* owner = nullptr);

}  // namespace vask::platform::text
