/*
 * Places the editor's fourteen controls on a fixed 720 x 460 design grid and maps that grid onto
 * client sizes whose height is derived from the width. designRect gives each control's design
 * rectangle. Frame::device scales that rectangle to pixels, and Frame::field cuts a dial's text
 * box out of the pixel rectangle. Frame::hit combines the two to turn a point into a control plus
 * a field flag.
 */
#include "bronek/editor/layout.h"

#include <algorithm>
#include <cmath>

#include "bronek/parameters/parameter_table.h"

namespace vask::bronek060::editor {

// This is a linear scan, so the result is the control's position in faceControls; a control
// missing from the table gives -1.
int faceIndex(Control control) noexcept {
    for (std::size_t i = 0; i < faceControls.size(); ++i)
        if (faceControls[i] == control) return static_cast<int>(i);
    return -1;
}

int profileIndexOf(Control control) noexcept {
    const auto v = static_cast<std::int32_t>(control);
    // Relies on the six profile faces having the contiguous enum values 12..17 in profileControls
    // order, so classicFace gives 0 and bloomFace gives 5.
    return v >= 12 && v <= 17 ? v - 12 : -1;
}

bool isProfileFace(Control control) noexcept { return profileIndexOf(control) >= 0; }

bool isDial(Control control) noexcept {
    return control == Control::massDial || control == Control::liftDial || control == Control::toneDial ||
           control == Control::driveDial;
}

int parameterOf(Control control) noexcept {
    switch (control) {
        case Control::massDial: return kMass;
        case Control::liftDial: return kLift;
        case Control::toneDial: return kMassTone;
        case Control::driveDial: return kMassDrive;
        case Control::powerRocker: return kPowerMode;
        case Control::contrastRocker: return kLiftContrast;
        default: return -1;
    }
}

Rect designRect(Control control) noexcept {
    switch (control) {
        case Control::powerRocker: return {200, 0, 180, 56};
        case Control::contrastRocker: return {380, 0, 180, 56};
        case Control::massDial: return {89, 174, 182, 179};
        case Control::liftDial: return {449, 174, 182, 179};
        case Control::toneDial: return {0, 396, 90, 64};
        case Control::driveDial: return {90, 396, 90, 64};
        case Control::tiltVoicing: return {180, 396, 90, 64};
        case Control::focusVoicing: return {270, 396, 90, 64};
        default: break;
    }
    // Profile faces tile a strip of 60-unit columns from x = 360, so bloomFace (k = 5) spans
    // 660..720 and ends on the right edge.
    const int k = profileIndexOf(control);
    if (k >= 0) return {360.0f + 60.0f * static_cast<float>(k), 396, 60, 64};
    return {};
}

namespace family {

// Rounds to the nearest pixel: width 1000 gives 638.9, so 639, while the range ends 576 and 1152
// divide exactly to 368 and 736.
std::int32_t heightFor(std::int32_t width) noexcept {
    return static_cast<std::int32_t>(std::lround(static_cast<double>(width) * kDesignHeight / kDesignWidth));
}

bool Frame::valid() const noexcept { return width >= kMinWidth && width <= kMaxWidth && height == heightFor(width); }

Rect Frame::device(const Rect& r) const noexcept {
    if (!valid() || !(r.width > 0) || !(r.height > 0)) return {};
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Each edge is scaled and rounded on its own, so at 1000 x 639 the mass dial {89, 174, 182,
    // 179} gets x 124..376 and y 242..490, a 252 x 248 rectangle.
    const float x0 = static_cast<float>(std::lroundf(r.x * w / kDesignWidth));
    const float y0 = static_cast<float>(std::lroundf(r.y * h / kDesignHeight));
    const float x1 = static_cast<float>(std::lroundf((r.x + r.width) * w / kDesignWidth));
    const float y1 = static_cast<float>(std::lroundf((r.y + r.height) * h / kDesignHeight));
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Frame::field(Control control) const noexcept {
    const Rect d = device(designRect(control));
    if (!(d.width > 0)) return {};
    if (control == Control::massDial || control == Control::liftDial) {
        const float fw = std::min(d.width, 86.0f), fh = std::min(d.height, 30.0f);
        return {d.x + std::floor((d.width - fw) / 2), d.y + d.height - fh, fw, fh};
    }
    if (control == Control::toneDial || control == Control::driveDial) {
        // At design size a 90 x 64 cell gives a 73-wide field at x + 8.5, placed floor(38.4) + 1 =
        // 39 below the top.
        const float fw = std::min(d.width - 8.0f, 73.0f);
        return {d.x + (d.width - fw) / 2, d.y + std::floor(0.6f * d.height) + 1, fw, 18};
    }
    return {};
}

std::uint64_t Frame::hit(float x, float y) const noexcept {
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) return 0;
    if (x >= static_cast<float>(width) || y >= static_cast<float>(height) || !valid()) return 0;
    // The first control in faceControls whose pixel rectangle contains the point wins. Because
    // rectangles are half-open, a point on a shared edge goes to the right or lower neighbour.
    for (Control c : faceControls) {
        if (!device(designRect(c)).contains(x, y)) continue;
        std::uint64_t result = static_cast<std::uint32_t>(c);
        if (field(c).contains(x, y)) result |= kHitFieldBit;
        return result;
    }
    return 0;
}

}  // namespace family
}  // namespace vask::bronek060::editor
