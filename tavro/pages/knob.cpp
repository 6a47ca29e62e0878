// The rotary knob and where its value arc starts.
#include <cmath>

#include "tavro/pages/canvas.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

constexpr std::uint32_t kStereoWidthId = 950;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// Maps normalized 0..1 to 135..405 degrees, a 270-degree sweep that starts at lower left and runs
// clockwise in y-down coordinates; 0.5 gives 270, straight up.
double knobAngle(double v) noexcept { return 135.0 + 270.0 * v; }

}  // namespace

// This follows the same origin rule as the value tiles' sliders: Stereo Width from plain 100, a
// range that crosses 0 from plain 0, and anything else from 0.
double knobOrigin(std::uint32_t parameterId) {
    if (parameterId == kStereoWidthId) return tavro::params::toNormalized(parameterId, 100.0);
    const double low = tavro::params::toPlain(parameterId, 0.0);
    const double high = tavro::params::toPlain(parameterId, 1.0);
    if (low < 0.0 && high > 0.0) return tavro::params::toNormalized(parameterId, 0.0);
    return 0.0;
}

void Canvas::drawKnob(PointF c, float r, double v, double o, bool showValue, bool active, Argb valueColour,
                      float knobYScale) const {
    // Nothing is drawn without a graphics object or for a radius that is not above 0, NaN
    // included.
    if (!graphics || !(r > 0)) return;
    // A y-scale that is not above 0 falls back to 1, which keeps the divisions below finite.
    const float ys = knobYScale > 0 ? knobYScale : 1.0f;
    // Knobs of radius 25 or more get a thicker track, value arc and pointer, and also get ticks.
    const float w = r >= 25 ? 2.2f : 1.7f;
    // An ellipse of radius rr around the centre, vertical radius divided by the y-scale.
    auto bounds = [&](float rr) { return RectF{c.x - rr, c.y - rr / ys, 2 * rr, 2 * rr / ys}; };
    // Draws a line along a value's angle from radius `from` to radius `to`, squashed vertically by
    // the y-scale like the ellipses.
    auto radial = [&](double value, float from, float to, Argb colour, float width) {
        const double a = knobAngle(value) * kDegreesToRadians;
        const float cx = static_cast<float>(std::cos(a)), sy = static_cast<float>(std::sin(a)) / ys;
        vp::Pen pen(colour, width, vp::LineCap::Round);
        graphics->drawLine(c.x + cx * from, c.y + sy * from, c.x + cx * to, c.y + sy * to, pen);
    };

    // Drawing order: an outer disc in the rule colour, the gradient face over it, then the
    // 270-degree track arc at full radius.
    graphics->fillEllipse(bounds(0.88f * r), vp::Brush(palette::rule));
    const RectF face = bounds(0.77f * r);
    graphics->fillEllipse(face, active ? vp::Brush::vertical(face, 0xFF424240, 0xFF313130)
                                       : vp::Brush::vertical(face, 0xFF373838, 0xFF2B2C2D));
    graphics->drawArc(bounds(r), 135.0f, 270.0f, vp::Pen(0xFF4B4B49, w, vp::LineCap::Round));

    if (r >= 25) {
        for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            // The tick at the origin (within 0.02) is skipped because the longer origin mark drawn
            // next takes its place.
            if (std::abs(t - o) <= 0.02) continue;
            vp::Pen pen(palette::tick, 1.0f);
            const double a = knobAngle(t) * kDegreesToRadians;
            const float cx = static_cast<float>(std::cos(a)), sy = static_cast<float>(std::sin(a)) / ys;
            graphics->drawLine(c.x + cx * (r + 3), c.y + sy * (r + 3), c.x + cx * (r + 5), c.y + sy * (r + 5), pen);
        }
        const double a = knobAngle(o) * kDegreesToRadians;
        const float cx = static_cast<float>(std::cos(a)), sy = static_cast<float>(std::sin(a)) / ys;
        graphics->drawLine(c.x + cx * (r + 3), c.y + sy * (r + 3), c.x + cx * (r + 6), c.y + sy * (r + 6),
                           vp::Pen(palette::textMuted, 1.0f));
    }

    if (showValue) {
        // The value arc sweeps from the origin by (v - o) x 270 degrees, negative below the
        // origin; with o 0.5 and v 0.25 it sweeps -67.5 degrees from 270.
        if (v != o && isVisibleColour(valueColour))
            graphics->drawArc(bounds(r), static_cast<float>(knobAngle(o)), static_cast<float>((v - o) * 270.0),
                              vp::Pen(valueColour, w, vp::LineCap::Round));
        // The pointer is drawn in plain text colour when active and in the value colour otherwise.
        radial(v, 0.39f * r, 0.69f * r, active ? palette::text : valueColour, w);
    }
}

}  // namespace tavro::ui
