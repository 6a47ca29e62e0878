#pragma once
// Draws one complete BRONEK editor frame onto a canvas from a PaintState:
// gradient panels, separator bars, section titles, the two large dials
// with their meter rings, the two small dials, the rockers, the voicing
// choices, the six profile faces with glyphs, the Ambience readout, the
// product mark, the wordmark image and a resize grip. Everything except
// the wordmark is drawn from constants; the wordmark is a PNG compiled
// into the module and decoded by load().
#include <array>
#include <cstdint>
#include <string_view>

#include "bronek/editor/radial.h"
#include "bronek/editor/scene.h"
#include "platform/canvas.h"
#include "platform/image.h"

namespace vask::bronek060::editor {

using platform::Argb;
using platform::Canvas;

namespace palette {
inline constexpr Argb canvas = 0xFF131216;
inline constexpr Argb brightText = 0xFFF6F2F0;
inline constexpr Argb dimText = 0xFFD1CACB;
inline constexpr Argb frameLine = 0xFF17151A;
inline constexpr Argb massAccent = 0xFFFFA18B;
inline constexpr Argb liftAccent = 0xFFC9B8F7;
inline constexpr Argb coral = 0xFFF89B82;
inline constexpr Argb violet = 0xFFC4B1FA;
inline constexpr Argb track = 0xFF1A181D;
inline constexpr Argb ringBackground = 0xFF252329;
inline constexpr Argb hot = 0xFFFF826F;
}  // namespace palette

namespace material {

struct Surface {
    Rect rect;
    Argb top;
    Argb bottom;
};
inline constexpr std::array<Surface, 5> surfaces = {{
    {{0, 0, 720, 56}, 0xFF302E33, 0xFF2E2C31},     // header
    {{0, 82, 360, 314}, 0xFF3C393F, 0xFF333136},   // MASS area
    {{360, 82, 360, 314}, 0xFF3C393F, 0xFF333136}, // LIFT area
    {{0, 56, 720, 26}, 0xFF222125, 0xFF252428},    // status band
    {{0, 396, 720, 64}, 0xFF363339, 0xFF2F2D32},   // bottom strip
}};

struct Bar {
    Rect rect;
    Argb colour;
};
inline constexpr std::array<Bar, 8> structural = {{
    {{0, 55, 720, 2}, 0xFF131216},  {{0, 57, 720, 1}, 0xFF454147},   {{0, 81, 720, 2}, 0xFF131216},
    {{0, 83, 720, 1}, 0xFF454147},  {{359, 83, 2, 313}, 0xFF131216}, {{361, 83, 1, 313}, 0xFF454147},
    {{0, 395, 720, 1}, 0xFF131216}, {{0, 396, 720, 1}, 0xFF454147},
}};

}  // namespace material

// Horizontal text alignment of label(): near, centre, far.
enum class Align : int { near = 0, centre = 1, far = 2 };

// Each channel, alpha included, round(a + (b - a) t), clamped to 0..255.
Argb blend(Argb a, Argb b, float t) noexcept;

class Renderer {
public:
    // The wordmark box in design units.
    static constexpr Rect kWordmarkBox{572, 12, 121, 32};

    // Decodes the compiled-in wordmark; false (and not ready) when it fails.
    bool load();
    // Uses the given PNG bytes instead (tests: a broken image refuses).
    bool load(std::span<const std::uint8_t> png);
    bool ready() const noexcept { return wordmark_.valid(); }
    const platform::Image& wordmark() const noexcept { return wordmark_; }
    void release() noexcept { wordmark_ = {}; }

    // The whole frame; nothing when not ready or a size is not positive.
    void paint(Canvas& g, int clientWidth, int clientHeight, const PaintState& state);

    // ---- primitives ----
    static void fill(Canvas& g, const Rect& r, Argb colour, float radius = 0);
    static void outline(Canvas& g, const Rect& r, Argb colour, float radius, float width);
    static void line(Canvas& g, float x1, float y1, float x2, float y2, Argb colour, float width);
    static void arc(Canvas& g, float cx, float cy, float radius, float start, float sweep, float width, Argb colour);
    static void materialFill(Canvas& g, const Rect& r, Argb top, Argb bottom, bool ellipse = false);
    // Text in a rectangle, vertically centred, one line, not clipped. `size`
    // is the line height for proportional fonts and the em size for the
    // monospace one.
    void label(Canvas& g, std::u16string_view text, const Rect& r, float size, Argb colour, bool bold, Align align,
               bool monospace = false, const char* family = nullptr);

    // ---- control painters ----
    void dial(Canvas& g, const scene::Widget& w, const PaintState& state, const scene::Snapshot& snapshot, int clientWidth);
    void optionDial(Canvas& g, const scene::Widget& w, std::u16string_view name, bool hovered);
    void rockerFace(Canvas& g, const scene::Widget& w, Argb accent, bool power);
    void modeFace(Canvas& g, const scene::Widget& w);
    static void modeIcon(Canvas& g, Control control, float cx, float cy, float scale, Argb colour);
    void ambienceMeter(Canvas& g, const scene::Snapshot& snapshot, const family::Frame& frame);
    static void identity(Canvas& g);

private:
    void meterRings(Canvas& g, const scene::Widget& w, float cx, float cy, const scene::Snapshot& snapshot, int clientWidth);
    // em size / line spacing of a family, measured once.
    float emPerLine(Canvas& g, const char* family, bool bold);

    platform::Image wordmark_;
    struct Ratio {
        const char* family = nullptr;
        bool bold = false;
        float value = 0;
    };
    std::array<Ratio, 4> ratios_{};
};

}  // namespace vask::bronek060::editor
