/*
 * Paints the whole editor onto a platform canvas from a PaintState. paint builds one scene
 * snapshot, then draws the backdrop, product mark, wordmark, structural bars and section titles
 * under a scale from design units to the client size. It then restores and draws each widget, the
 * ambience meter and the tags directly in client pixels. The per-widget painters share the
 * primitives fill, outline, arc, materialFill and label, and label caches font ratios in ratios_.
 * load decodes the wordmark that paint draws.
 */
#include "bronek/editor/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/image_codec.h"

namespace vask::bronek060::editor {

namespace resources {
extern const unsigned char wordmark_png[];
extern const unsigned long wordmark_png_size;
}  // namespace resources

using platform::Brush;
using platform::Font;
using platform::FontWeight;
using platform::GradientWrap;
using platform::HAlign;
using platform::LineCap;
using platform::Pen;
using platform::PointF;
using platform::RectF;
using platform::TextFormat;
using platform::VAlign;

namespace {

constexpr float kPi = 3.14159265358979323846f;
// These are the cosine and sine of 28 degrees, the half-angle of the meter rings' 56-degree sweeps
// centred on 0 and 180 degrees.
constexpr float kCos28 = 0.88294756f;
constexpr float kSin28 = 0.46947157f;

RectF rf(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Angles turn clockwise on screen because y grows downward, so 90 points straight down and the
// dials' 135..405 travel leaves its gap at the bottom.
PointF polar(float cx, float cy, float radius, float degrees) {
    const float a = degrees * kPi / 180.0f;
    return {cx + radius * std::cos(a), cy + radius * std::sin(a)};
}

void circle(Canvas& g, float cx, float cy, float radius, Argb colour) {
    g.fillEllipse({cx - radius, cy - radius, 2 * radius, 2 * radius}, colour);
}

void ring(Canvas& g, float cx, float cy, float radius, Argb colour, float width) {
    g.drawEllipse({cx - radius, cy - radius, 2 * radius, 2 * radius}, Pen(colour, width));
}

// Moving the edges half a unit inward puts a 1-wide outline stroke inside the rectangle instead of
// straddling its border.
Rect inset(const Rect& r) { return {r.x + 0.5f, r.y + 0.5f, r.width - 1, r.height - 1}; }

}  // namespace

// Interpolates each 8-bit channel, alpha included, and rounds the result. For example,
// blend(0xFF000000, 0xFFFFFFFF, 0.5) gives 127.5 rounded to 128 per colour channel, which is
// 0xFF808080. A t outside 0..1 is clamped per channel.
Argb blend(Argb a, Argb b, float t) noexcept {
    Argb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
        const float v = std::round(ca + (cb - ca) * t);
        out |= static_cast<Argb>(std::clamp(v, 0.0f, 255.0f)) << shift;
    }
    return out;
}

bool Renderer::load() {
    return load({resources::wordmark_png, static_cast<std::size_t>(resources::wordmark_png_size)});
}

bool Renderer::load(std::span<const std::uint8_t> png) {
    platform::DecodeResult decoded = platform::decodeImage(png, platform::DecodeRules::artwork());
    // On failure the previous wordmark_ is kept.
    if (!decoded.ok() || !decoded.image.valid()) return false;
    wordmark_ = std::move(decoded.image);
    return true;
}

// ---------------------------------------------------------------- primitives

void Renderer::fill(Canvas& g, const Rect& r, Argb colour, float radius) {
    // The corner radius is capped at half the shorter side: radius 3.5 on a 29-wide rectangle
    // stays 3.5, but on a 2 x 2 cell it drops to 1.
    if (radius > 0) {
        const float diameter = std::min({r.height, r.width, 2 * radius});
        g.fillRoundRect(rf(r), diameter / 2, colour);
    } else {
        g.fillRect(rf(r), colour);
    }
}

void Renderer::outline(Canvas& g, const Rect& r, Argb colour, float radius, float width) {
    if (radius > 0) {
        const float diameter = std::min({r.height, r.width, 2 * radius});
        g.drawRoundRect(rf(r), diameter / 2, Pen(colour, width));
    } else {
        g.drawRect(rf(r), Pen(colour, width));
    }
}

void Renderer::line(Canvas& g, float x1, float y1, float x2, float y2, Argb colour, float width) {
    g.drawLine(x1, y1, x2, y2, Pen(colour, width));
}

void Renderer::arc(Canvas& g, float cx, float cy, float radius, float start, float sweep, float width, Argb colour) {
    if (!(sweep > 0)) return;
    g.drawArc({cx - radius, cy - radius, 2 * radius, 2 * radius}, start, sweep, Pen(colour, width, LineCap::Round));
}

void Renderer::materialFill(Canvas& g, const Rect& r, Argb top, Argb bottom, bool ellipse) {
    const Brush brush = Brush::vertical(rf(r), top, bottom, GradientWrap::Clamp);
    if (ellipse)
        g.fillEllipse(rf(r), brush);
    else
        g.fillRect(rf(r), brush);
}

float Renderer::emPerLine(Canvas& g, const char* family, bool bold) {
    // Ratios are cached by family name and weight in the first free ratios_ slot. Once every slot
    // holds a family, a new family is measured again on each call.
    for (const Ratio& r : ratios_)
        if (r.family && r.bold == bold && std::strcmp(r.family, family) == 0) return r.value;
    const platform::FontMetrics m = g.fontMetrics(Font(family, 100.0f, bold ? FontWeight::Bold : FontWeight::Regular));
    // The ratio is em size over line spacing, measured once at a fixed 100-unit size. A failed
    // measurement yields 0, which label treats as nothing to draw.
    const float value = m.emSize > 0 && m.lineSpacing > 0 ? m.emSize / m.lineSpacing : 0.0f;
    for (Ratio& r : ratios_) {
        if (!r.family) {
            r = {family, bold, value};
            break;
        }
    }
    return value;
}

void Renderer::label(Canvas& g, std::u16string_view text, const Rect& r, float size, Argb colour, bool bold, Align align,
                     bool monospace, const char* family) {
    if (text.empty()) return;
    const char* name = family ? family : monospace ? "Consolas" : "Segoe UI";
    // For proportional fonts, size is the wanted line height: with a ratio of 0.75, size 24
    // becomes an 18-unit em. Monospace text uses size as the em directly.
    float em = size;
    if (!monospace) {
        const float ratio = emPerLine(g, name, bold);
        if (!(ratio > 0)) return;
        em = size * ratio;
    }
    TextFormat format;
    format.horizontal = align == Align::near ? HAlign::Near : align == Align::centre ? HAlign::Centre : HAlign::Far;
    format.vertical = VAlign::Centre;
    // With no ellipsis and no clipping, text longer than its box spills past it.
    format.ellipsis = false;
    format.clip = false;
    g.drawText(text, rf(r), Font(name, em, bold ? FontWeight::Bold : FontWeight::Regular), colour, format);
}

// --------------------------------------------------------------------- frame

void Renderer::paint(Canvas& g, int clientWidth, int clientHeight, const PaintState& state) {
    if (!ready() || clientWidth <= 0 || clientHeight <= 0) return;
    const float W = static_cast<float>(clientWidth), H = static_cast<float>(clientHeight);

    g.save();
    g.setAntialias(true);
    // Everything up to the first restore is given in 720 x 460 design units, stretched to the
    // client size independently on each axis.
    g.scale(W / kDesignWidth, H / kDesignHeight);
    g.fillRect({0, 0, kDesignWidth, kDesignHeight}, palette::canvas);
    const scene::Snapshot snapshot = scene::model(state, clientWidth, clientHeight);

    for (const material::Surface& s : material::surfaces) materialFill(g, s.rect, s.top, s.bottom);

    identity(g);
    const float iw = static_cast<float>(wordmark_.width()), ih = static_cast<float>(wordmark_.height());
    // Fits the wordmark inside kWordmarkBox, keeping its aspect ratio, and centres it. A 400 x 100
    // image in a 200 x 40 box scales by 0.4 to 160 x 40 and is offset 20 units horizontally.
    const float scale = std::min(kWordmarkBox.height / ih, kWordmarkBox.width / iw);
    const float dw = iw * scale, dh = ih * scale;
    platform::ImageDrawOptions options;
    options.interpolation = platform::Interpolation::HighQuality;
    g.drawImage(std::as_const(wordmark_).view(),
                {kWordmarkBox.x + (kWordmarkBox.width - dw) / 2, kWordmarkBox.y + (kWordmarkBox.height - dh) / 2, dw, dh},
                options);

    for (const material::Bar& b : material::structural) fill(g, b.rect, b.colour);

    for (const scene::Section& s : snapshot.sections) {
        fill(g, {s.title.x + s.title.width / 2 - 55, s.title.y + 5, 3, 18}, s.colour);
        label(g, s.titleText, {s.title.x + 14, s.title.y, s.title.width - 28, s.title.height}, 24, palette::brightText, true,
              Align::centre);
        label(g, s.subtitleText, s.subtitle, 14, palette::dimText, false, Align::centre);
    }
    if (!snapshot.statusLine.empty())
        label(g, snapshot.statusLine, {172, 59, 376, 19}, 13, snapshot.statusColour, true, Align::centre);
    g.restore();

    // This second pass has no design scale, so widget rectangles and everything passed through
    // frame.device are client pixels.
    g.save();
    g.setAntialias(true);
    for (const scene::Widget& w : snapshot.widgets) {
        if (!(w.rect.width > 0)) continue;
        switch (w.control) {
            case Control::powerRocker: rockerFace(g, w, palette::coral, true); break;
            case Control::contrastRocker: rockerFace(g, w, palette::violet, false); break;
            case Control::toneDial: optionDial(g, w, u"Tone", state.hovered == w.control); break;
            case Control::driveDial: optionDial(g, w, u"Drive", state.hovered == w.control); break;
            case Control::massDial:
            case Control::liftDial: dial(g, w, state, snapshot, clientWidth); break;
            // The remaining controls in faceControls, the two voicings and the six profile faces,
            // are painted as mode faces with an icon.
            default: modeFace(g, w); break;
        }
    }

    // The frame keeps the real client height. When that makes the frame invalid, the device
    // rectangles below come back empty, so the separator, the tags and the meter track are
    // skipped.
    const family::Frame frame{clientWidth, clientHeight};
    ambienceMeter(g, snapshot, frame);

    // The separator, between the voicing cells and the profile faces, is filled in the canvas
    // colour with a 1-pixel lighter line on its right.
    const Rect separator = frame.device({359, 396, 2, 64});
    if (separator.width > 0) {
        fill(g, separator, palette::canvas);
        fill(g, {separator.x + separator.width, separator.y, 1, separator.height}, 0xFF454147);
    }
    for (const auto& [design, text] : {std::pair{Rect{155, 397, 50, 10}, u"MASS"}, std::pair{Rect{515, 397, 50, 10}, u"LIFT"}}) {
        const Rect tag = frame.device(design);
        if (!(tag.width > 0)) continue;
        fill(g, tag, 0xFF222125);
        // Tag text follows the tag's pixel height minus one but never drops below 8.5.
        label(g, text, tag, std::max(8.5f, tag.height - 1), palette::brightText, true, Align::centre);
    }

    line(g, W - 7, H - 1, W - 1, H - 7, 0xFFC8B9CE, 1);
    line(g, W - 3, H - 1, W - 1, H - 3, 0xFF82708E, 1);
    g.restore();
}

// ---------------------------------------------------------------- large dial

void Renderer::dial(Canvas& g, const scene::Widget& w, const PaintState& state, const scene::Snapshot& snapshot, int clientWidth) {
    const Rect& R = w.rect;
    const Rect& F = w.field;
    const float v = std::clamp(w.value, 0.0f, 1.0f);
    // The field is taken off the bottom, and the knob is centred in the remaining height hA. At
    // design size 179 - 30 leaves 149, so r = 0.405 x 149 = 60.3 and the knob radius k = 47.0.
    const float hA = R.height - F.height;
    const float cx = R.x + R.width / 2, cy = R.y + hA / 2;
    const float r = std::max(1.0f, 0.405f * std::min(hA, R.width));
    const float k = 0.78f * r;

    circle(g, cx, cy + 2, k + 5, 0xFF17161A);
    // Draws eleven ticks every 27 degrees across the 270-degree travel. The two ends and the
    // middle (i = 5, straight up at 270) are longer and thicker.
    for (int i = 0; i <= 10; ++i) {
        const bool major = i == 0 || i == 5 || i == 10;
        const float a = 135.0f + 27.0f * static_cast<float>(i);
        const PointF p0 = polar(cx, cy, r + 4, a), p1 = polar(cx, cy, major ? r + 10 : r + 7, a);
        line(g, p0.x, p0.y, p1.x, p1.y, 0xFF7A747D, major ? 1.4f : 1.0f);
    }
    arc(g, cx, cy, r, 135, 270, 4, palette::track);
    // A value of 0 gives a zero sweep, which arc skips, so only the track shows.
    arc(g, cx, cy, r, 135, 270 * v, 3, w.colour);

    materialFill(g, {cx - (k + 2), cy - (k + 2), 2 * (k + 2), 2 * (k + 2)}, 0xFF47444A, 0xFF2B292D, true);
    materialFill(g, {cx - (k - 1), cy - (k - 1), 2 * (k - 1), 2 * (k - 1)}, 0xFF555258, 0xFF48464B, true);
    ring(g, cx, cy, k - 1, palette::frameLine, 1);

    const float angle = 135.0f + 270.0f * v;
    const PointF p0 = polar(cx, cy, 0.44f * k, angle), p1 = polar(cx, cy, 0.8f * k, angle);
    line(g, p0.x, p0.y, p1.x, p1.y, w.colour, 3);

    // Focus takes precedence over hover, and it uses a higher alpha of the accent colour.
    if (w.control == state.focused)
        ring(g, cx, cy, k + 3, platform::withAlpha(w.colour, 0xE6), 1);
    else if (w.control == state.hovered)
        ring(g, cx, cy, k + 3, platform::withAlpha(w.colour, 0x6E), 1);

    materialFill(g, F, 0xFF222125, 0xFF252428);
    outline(g, inset(F), palette::frameLine, 0, 1);
    label(g, w.label, F, 17, palette::brightText, true, Align::centre, true);

    meterRings(g, w, cx, cy, snapshot, clientWidth);
}

void Renderer::meterRings(Canvas& g, const scene::Widget& w, float cx, float cy, const scene::Snapshot& snapshot, int clientWidth) {
    // The height is derived from the width, so the frame stays valid whenever the width is in
    // range, even if the client height does not match.
    const family::Frame frame{clientWidth, family::heightFor(clientWidth)};
    // P is chosen so the ring ends at plus and minus 28 degrees sit 7 units outside the widget's
    // side edges. Q is the vertical reach of those ends at radius P + 7, and it places the label
    // above the ring and the value below it.
    const float P = (w.rect.width / 2 + 7) / kCos28;
    const float Q = (P + 7) * kSin28;
    const bool held = snapshot.telemetry.status == radial::kHeld;
    // Text size grows with the client width, 12.5 at 720, held to 10.8..16: 576 gives 10.0 and is
    // raised to 10.8, while 1152 gives 20 and is cut to 16.
    const float fontSize = std::clamp(static_cast<float>(clientWidth) * 12.5f / 720.0f, 10.8f, 16.0f);

    for (const radial::Ring& ringInfo : radial::locations) {
        if (ringInfo.dial != w.control) continue;
        const radial::Value& value = snapshot.telemetry.values[static_cast<std::size_t>(ringInfo.value)];
        // A hot value overrides the slot colour, and a held status pulls the result 45 % toward
        // dim text.
        Argb colour = ringInfo.value == 1 ? palette::coral : ringInfo.value == 2 ? palette::violet : 0xFFE0D8CA;
        if (value.hot) colour = palette::hot;
        if (held) colour = blend(colour, palette::dimText, 0.45f);

        const int n = radial::segmentsOf(ringInfo.kind);
        const float s = ringInfo.sweepDegrees / static_cast<float>(n);
        for (int i = 0; i < n; ++i) {
            // i is the fill order and j the position on the arc. The reversed Output ring starts
            // at its lower end near 28 degrees, so like Input it fills from the bottom upward.
            const int j = ringInfo.reversed ? n - 1 - i : i;
            const float start = ringInfo.startDegrees + static_cast<float>(j) * s + 0.8f;
            // Each segment gives up 0.8 degrees at both ends, leaving a 1.6-degree gap between
            // neighbours.
            const float sweep = s - 1.6f;
            // Segment i gets the part of n x fraction above i. With 12 segments and fraction 0.54,
            // segments 0..5 are full, segment 6 is 0.48 full and the rest are empty.
            const float fillAmount =
                value.available ? std::clamp(static_cast<float>(n) * value.fraction - static_cast<float>(i), 0.0f, 1.0f) : 0.0f;
            const float middle = start + sweep / 2;
            switch (ringInfo.kind) {
                case radial::RingKind::level: {
                    g.drawArc({cx - P, cy - P, 2 * P, 2 * P}, start, sweep, Pen(palette::ringBackground, 3.5f, LineCap::Round));
                    if (fillAmount > 0) {
                        const float part = fillAmount * sweep;
                        // A reversed segment fills from its far end, so a partial fill stays next
                        // to the segments already full.
                        arc(g, cx, cy, P, ringInfo.reversed ? start + sweep - part : start, part, held ? 1.8f : 3.0f, colour);
                    }
                    break;
                }
                case radial::RingKind::gainReduction: {
                    const PointF a = polar(cx, cy, P - 3, middle), b = polar(cx, cy, P + 4, middle);
                    line(g, a.x, a.y, b.x, b.y, palette::ringBackground, 2);
                    if (fillAmount > 0) {
                        // Gain-reduction segments are radial ticks from P - 3 to P + 4, and the
                        // coloured part grows outward by 7 x fillAmount.
                        const PointF c = polar(cx, cy, P - 3 + 7 * fillAmount, middle);
                        line(g, a.x, a.y, c.x, c.y, colour, held ? 1.0f : 1.7f);
                    }
                    break;
                }
                case radial::RingKind::cutoff: {
                    const PointF d = polar(cx, cy, P, middle);
                    if (fillAmount > 0)
                        circle(g, d.x, d.y, held ? 1.25f : 1.75f, colour);
                    else
                        circle(g, d.x, d.y, 1.4f, palette::ringBackground);
                    break;
                }
            }
        }
        // Only an engaged cutoff, one with a nonzero frequency, gets the pointer tick and small
        // circle at its exact fraction. Full range has fraction 0 and leaves every dot unlit.
        if (ringInfo.kind == radial::RingKind::cutoff && value.engaged) {
            const float a = ringInfo.startDegrees + ringInfo.sweepDegrees * value.fraction;
            const PointF m0 = polar(cx, cy, P, a), m1 = polar(cx, cy, P + 5, a);
            line(g, m0.x, m0.y, m1.x, m1.y, colour, held ? 1.3f : 2.0f);
            ring(g, m0.x, m0.y, 3, colour, held ? 1.0f : 1.5f);
        }

        const Rect box = frame.device(ringInfo.readout);
        // Readouts take only their x and width from the design rectangle. The value text is one
        // size smaller and in monospace.
        label(g, ringInfo.label, {box.x, cy - Q - box.height - 2, box.width, box.height}, fontSize, palette::brightText, true,
              Align::centre);
        label(g, value.text, {box.x, cy + Q + 2, box.width, box.height}, fontSize - 1,
              value.available ? colour : palette::dimText, false, Align::centre, true);
    }
}

// ---------------------------------------------------------------- small dial

void Renderer::optionDial(Canvas& g, const scene::Widget& w, std::u16string_view name, bool hovered) {
    const Rect& R = w.rect;
    // The content is at most 93 wide and centred. The knob sits at a quarter of that width and a
    // third of the height, and the name sits in the right half.
    const float d = std::min(R.width - 4, 93.0f);
    const float e = R.x + (R.width - d) / 2;
    const float cx = e + 0.25f * d, cy = R.y + 0.34f * R.height;
    // At 90 x 64, d = 86, so l = min(13.4, 15.5, 14) = 13.4 and the knob radius m = 9.7.
    const float l = std::min({0.21f * R.height, 0.18f * d, 14.0f});
    const float m = 0.72f * l;

    materialFill(g, R, 0xFF3A373D, 0xFF343237);
    outline(g, inset(R), palette::frameLine, 0, 1);
    circle(g, cx, cy + 2, m + 3, 0xFF17161A);
    arc(g, cx, cy, l, 135, 270, 2, palette::track);
    arc(g, cx, cy, l, 135, 270 * std::clamp(w.value, 0.0f, 1.0f), 2, palette::coral);
    materialFill(g, {cx - m, cy - m, 2 * m, 2 * m}, 0xFF47444A, 0xFF2B292D, true);
    materialFill(g, {cx - (m - 2), cy - (m - 2), 2 * (m - 2), 2 * (m - 2)}, 0xFF555258, 0xFF48464B, true);
    const float angle = 135.0f + 270.0f * std::clamp(w.value, 0.0f, 1.0f);
    const PointF p0 = polar(cx, cy, 0.33f * m, angle), p1 = polar(cx, cy, 0.76f * m, angle);
    line(g, p0.x, p0.y, p1.x, p1.y, palette::coral, 1.6f);
    if (w.focused)
        ring(g, cx, cy, l + 3, palette::brightText, 1);
    else if (hovered)
        ring(g, cx, cy, l + 3, 0xFFBDB6C0, 1);

    // The name size is 0.44 of the name box width, at most 14; at d = 86 the box is 42.1 wide,
    // which gives 18.5, capped to 14.
    label(g, name, {e + 0.48f * d, cy - 9, 0.49f * d, 18}, std::min(0.44f * 0.49f * d, 14.0f), palette::brightText, true,
          Align::centre);
    if (w.field.width > 0) {
        materialFill(g, w.field, 0xFF222125, 0xFF252428);
        outline(g, inset(w.field), palette::frameLine, 0, 1);
        label(g, w.label, w.field, 12, palette::dimText, true, Align::centre, true);
    }
}

// -------------------------------------------------------------------- rocker

void Renderer::rockerFace(Canvas& g, const scene::Widget& w, Argb accent, bool power) {
    const Rect& R = w.rect;
    const bool on = w.active;
    // The switch area is at most 118 x 43 with at least 4 units of margin, centred in the cell.
    // The dark 29-wide body holds the paddle, and the texts fill the area beyond x0 + 40.
    const float sw = std::min(R.width - 8, 118.0f), sh = std::min(R.height - 8, 43.0f);
    const float x0 = R.x + (R.width - sw) / 2, y0 = R.y + (R.height - sh) / 2;

    materialFill(g, R, 0xFF302E33, 0xFF2E2C31);
    fill(g, {R.x, R.y, 1, R.height}, 0xFF16151A);
    fill(g, {R.x + R.width - 1, R.y, 1, R.height}, 0xFF36333A);
    fill(g, {R.x, R.y + R.height - 1, R.width, 1}, 0xFF16151A);

    fill(g, {x0, y0, 29, sh}, 0xFF111013, 3.5f);
    outline(g, {x0 + 0.5f, y0 + 0.5f, 28, sh - 1}, 0xFF37343B, 3, 1);
    fill(g, {x0 + 2, y0 + 2, 25, sh - 4}, 0xFF1A181C, 3);

    const float px = x0 + 4, ph = sh - 11;
    // When on, the paddle drops 3 units, reverses its gradient and moves its grip line from the
    // top edge to the bottom.
    const float top = on ? y0 + 7 : y0 + 4, bottom = top + ph;
    const Rect paddle{px, top, 21, ph};
    const Brush brush = Brush::vertical(rf(paddle), on ? 0xFF403D43 : 0xFF37343A, on ? 0xFF363339 : 0xFF403D43,
                                        GradientWrap::Clamp);
    g.fillRoundRect(rf(paddle), std::min(6.0f, ph) / 2, brush);
    outline(g, {px + 0.5f, top + 0.5f, 20, ph - 1}, 0xFF46424A, 2.5f, 1);
    const float gripY = on ? bottom - 1.5f : top + 1.5f;
    line(g, px + 5, gripY, px + 16, gripY, 0xFF56515A, 1);

    label(g, u"O", {px, top, 21, ph / 2}, 11, on ? palette::dimText : palette::brightText, !on, Align::centre);
    label(g, u"I", {px, top + ph / 2, 21, ph / 2}, 11, on ? palette::brightText : palette::dimText, on, Align::centre);
    // Only the power rocker lights a dot and its ON text in the accent colour; the contrast rocker
    // always shows ON or OFF dim.
    if (power && on) fill(g, {px + 16, bottom - 6, 2, 2}, accent, 1);

    label(g, w.label, {x0 + 40, R.y + 0.18f * R.height, sw - 40, 0.36f * R.height}, 14, palette::brightText, true, Align::centre);
    const bool lit = power && on;
    label(g, on ? u"ON" : u"OFF", {x0 + 40, R.y + 0.54f * R.height, sw - 40, 0.29f * R.height}, 11,
          lit ? accent : palette::dimText, true, Align::centre);

    if (w.focused) outline(g, {R.x + 2.5f, R.y + 2.5f, R.width - 5, R.height - 5}, palette::brightText, 1, 1);
}

// ---------------------------------------------------------------------- face

void Renderer::modeFace(Canvas& g, const scene::Widget& w) {
    const Rect& R = w.rect;
    const Argb c = w.colour;
    // An active face tints its gradient 13 % toward the accent at the top and 8.5 % at the bottom.
    // It also gains an accent bar near the top and a small notch at the bottom.
    if (w.active)
        materialFill(g, R, blend(0xFF3A373D, c, 0.13f), blend(0xFF343237, c, 0.085f));
    else
        materialFill(g, R, 0xFF3A373D, 0xFF343237);
    outline(g, inset(R), palette::frameLine, 0, 1);
    if (w.active) {
        fill(g, {R.x + 3, R.y + 12, R.width - 6, 2}, c);
        fill(g, {R.x + (R.width - 6) / 2, R.y + R.height - 7, 6, 3}, c);
    }
    if (w.focused) outline(g, {R.x + 4.5f, R.y + 15.5f, R.width - 9, R.height - 20}, palette::brightText, 1, 1);
    // The icon scale is 0.0185 per unit of face height, capped at 1.22: a 64-high face gives 1.18,
    // and 66 or more gives 1.22.
    modeIcon(g, w.control, R.x + 0.5f * R.width, R.y + 0.47f * R.height, std::min(0.0185f * R.height, 1.22f),
             blend(c, palette::dimText, 0.25f));
    label(g, w.label, {R.x + 3, R.y + 0.63f * R.height, R.width - 6, 0.21f * R.height},
          std::clamp(0.24f * R.width, 10.5f, 13.0f), w.active ? palette::brightText : palette::dimText, true, Align::centre);
}

void Renderer::modeIcon(Canvas& g, Control control, float cx, float cy, float scale, Argb colour) {
    const Pen pen(colour, 1.65f);
    // Icons are drawn in a roughly -10..10 unit box around the centre. The at lambda maps those
    // units through scale, so shapes scale while pen widths stay fixed.
    auto at = [&](float x, float y) { return PointF{cx + x * scale, cy + y * scale}; };
    auto stroke = [&](float x1, float y1, float x2, float y2) {
        const PointF a = at(x1, y1), b = at(x2, y2);
        g.drawLine(a.x, a.y, b.x, b.y, pen);
    };
    auto polyline = [&](std::initializer_list<PointF> points) {
        std::vector<PointF> p;
        p.reserve(points.size());
        for (const PointF& q : points) p.push_back(at(q.x, q.y));
        g.drawPolyline(p, pen);
    };
    switch (control) {
        case Control::tiltVoicing:
            stroke(-9, 4, 9, -4);
            stroke(0, -8, 0, 7);
            stroke(-4, 7, 4, 7);
            break;
        case Control::focusVoicing: {
            const float r = 6 * scale;
            const RectF box{cx - r, cy - r, 2 * r, 2 * r};
            g.drawArc(box, 0, 180, Pen(colour, 1.4f));
            g.drawArc(box, 180, 180, Pen(colour, 1.4f));
            stroke(-10, 0, -4, 0);
            stroke(4, 0, 10, 0);
            stroke(0, -10, 0, -4);
            stroke(0, 4, 0, 10);
            break;
        }
        case Control::classicFace: polyline({{-10, 6}, {-5, 6}, {-1, 5}, {3, 1}, {6, -4}, {10, -6}}); break;
        case Control::airFace:
            for (float c : {-4.0f, 0.0f, 4.0f}) polyline({{-8, c + 1}, {-3, c - 1}, {2, c - 2}, {8, c}});
            break;
        case Control::spiralFace: {
            std::vector<PointF> p;
            // Draws 23 points whose radius shrinks from 9 by 0.33 per step to 1.74, while the
            // angle advances 0.39 radians per step, about 1.4 turns in all.
            for (int k = 0; k <= 22; ++k) {
                const float rk = 9.0f - 0.33f * static_cast<float>(k);
                const float a = 0.39f * static_cast<float>(k);
                p.push_back(at(rk * std::cos(a), rk * std::sin(a)));
            }
            g.drawPolyline(p, pen);
            break;
        }
        case Control::surgeFace: polyline({{-10, 4}, {-3, -5}, {0, 4}, {6, -6}, {10, 1}}); break;
        case Control::ascendFace:
            polyline({{-9, 7}, {-5, 7}, {-5, 3}, {0, 3}, {0, -1}, {5, -1}, {5, -7}});
            polyline({{2, -4}, {5, -7}, {8, -4}});
            break;
        case Control::bloomFace:
            // Draws three concentric arcs centred 5 units below the icon centre, each running from
            // 197 to 343 degrees, so only their upper parts appear.
            for (float r : {4.0f, 7.0f, 10.0f}) {
                const float rr = r * scale;
                g.drawArc({cx - rr, cy + 5 * scale - rr, 2 * rr, 2 * rr}, 197, 146, Pen(colour, 1.35f));
            }
            break;
        default: break;
    }
}

// ----------------------------------------------------------------- ambience

void Renderer::ambienceMeter(Canvas& g, const scene::Snapshot& snapshot, const family::Frame& frame) {
    const radial::Value& value = snapshot.telemetry.ambience;
    label(g, snapshot.ascend ? u"Reverb + rise" : u"Ambience", frame.device(radial::roomLabel), 11, palette::dimText, true,
          Align::far);
    const Rect T = frame.device(radial::roomTrack);
    if (T.width > 0) {
        // Eight equal cells, each one unit narrower than its slot, fill like the ring segments:
        // fraction 0.3 fills two cells and 0.4 of the third.
        const float cell = T.width / 8;
        const bool held = snapshot.telemetry.status == radial::kHeld;
        for (int i = 0; i < 8; ++i) {
            const float x = T.x + static_cast<float>(i) * cell;
            fill(g, {x, T.y, cell - 1, T.height}, 0xFF1A181D);
            if (!value.available) continue;
            const float amount = std::clamp(8 * value.fraction - static_cast<float>(i), 0.0f, 1.0f);
            if (amount > 0) {
                // A held status lowers the fill's top by 2 units so the bar reads thinner.
                const float inset = held ? 2.0f : 0.0f;
                fill(g, {x, T.y + inset, amount * (cell - 1), T.height - inset}, palette::violet);
            }
        }
    }
    label(g, value.text, frame.device(radial::roomValue), 10, value.available ? palette::violet : palette::dimText, false,
          Align::near, true);
}

// -------------------------------------------------------------- product mark

void Renderer::identity(Canvas& g) {
    // A stacked mark in a 60 x 64 unit box: a heavy coral base (MASS), a
    // blended middle bar and a violet chevron rising over them (LIFT).
    g.save();
    // Scales the 60 x 64 unit mark by 0.55 to about 33 x 35 design units, with its corner at (22,
    // 10.4).
    g.translate(22, 10.4f);
    g.scale(0.55f, 0.55f);
    const PointF base[] = {{4, 42}, {56, 42}, {49, 62}, {11, 62}};
    const PointF middle[] = {{9, 31}, {51, 31}, {55, 37}, {5, 37}};
    const PointF chevron[] = {{30, 2}, {57, 26}, {44, 26}, {30, 14}, {16, 26}, {3, 26}};
    const PointF spark[] = {{30, 18}, {35, 23}, {30, 28}, {25, 23}};
    g.fillPolygon(base, palette::massAccent);
    g.fillPolygon(middle, blend(palette::massAccent, palette::liftAccent, 0.5f));
    g.fillPolygon(chevron, palette::liftAccent);
    g.fillPolygon(spark, palette::brightText);
    g.restore();
}

}  // namespace vask::bronek060::editor
