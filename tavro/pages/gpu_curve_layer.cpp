// The EQ graph's hardware curve layer over the platform's curve device.
#include "tavro/pages/gpu_curve_layer.h"

#include <cmath>
#include <thread>

#include "platform/digest_canvas.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

using CurveStatus = vp::CurveDevice::Status;

vp::Pen curvePen(Argb colour, float width) {
    vp::Pen pen(colour, width);
    pen.join = vp::LineJoin::Round;
    pen.miterLimit = 10.0f;
    return pen;
}

// The device pixels a frame over `r` covers under `m`, whole pixels around
// it; false for a transform with rotation, shear or a scale not above 0,
// and for a rectangle that is empty or above the layer's size there.
bool frameDeviceRect(const vp::Matrix& m, const RectF& r, vp::IRect& out) {
    if (m.m12 != 0.0 || m.m21 != 0.0 || !(m.m11 > 0.0) || !(m.m22 > 0.0)) return false;
    const double left = std::floor(r.x * m.m11 + m.dx);
    const double top = std::floor(r.y * m.m22 + m.dy);
    const double right = std::ceil((static_cast<double>(r.x) + r.width) * m.m11 + m.dx);
    const double bottom = std::ceil((static_cast<double>(r.y) + r.height) * m.m22 + m.dy);
    const double width = right - left, height = bottom - top;
    if (!(width > 0.0 && height > 0.0 && width <= kCurveLayerMaxSide && height <= kCurveLayerMaxSide)) return false;
    out = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
    return true;
}

// World units to the pixels of a target whose corner lies at `d`.
vp::Matrix targetTransform(const vp::Matrix& m, const vp::IRect& d) {
    return {m.m11, 0.0, 0.0, m.m22, m.dx - d.x, m.dy - d.y};
}

}  // namespace

void clipAsCurveLayerFrame(vp::Canvas& g, const RectF& r) {
    const vp::Matrix m = g.transform();
    vp::IRect d;
    if (!frameDeviceRect(m, r, d)) return;
    // As the device shows a frame: its target's pixels, then the frame's
    // clip through the transform it was given, moved back by the target's
    // corner (the same arithmetic, so the same transform to the last bit).
    vp::Matrix placed = targetTransform(m, d);
    placed.dx += d.x;
    placed.dy += d.y;
    g.resetTransform();
    g.setCompositing(vp::Compositing::SourceOver);
    g.setAntialias(false);
    g.clipRect({static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.width),
                static_cast<float>(d.height)});
    g.setTransform(placed);
    g.clipRect(r);
    g.setAntialias(true);
}

GpuCurveLayer::GpuCurveLayer(std::unique_ptr<vp::CurveDevice> device, const vp::Clock* clock)
    : device_(std::move(device)), clock_(clock ? clock : &vp::SystemClock::instance()) {}

bool GpuCurveLayer::ensureTargets(int width, int height) {
    if (!device_) return false;
    return device_->createTargets(width, height) == CurveStatus::Ok;
}

void GpuCurveLayer::dropDevice(std::uint64_t nowMs) {
    if (device_) device_->dropDevice();
    retryAfter_ = nowMs + kCurveLayerDropBackoffMs;
}

bool GpuCurveLayer::beginFrame(vp::Canvas& g, const RectF& r, std::uint64_t nowMs) {
    if (open_ || !device_ || nowMs < retryAfter_) return false;
    // A frame only looked at (what it would draw, not drawn) takes the
    // canvas's curves: the device keeps what it last showed.
    if (dynamic_cast<const vp::DigestCanvas*>(&g)) return false;
    const vp::Matrix m = g.transform();
    vp::IRect d;
    if (!frameDeviceRect(m, r, d)) return false;
    if (!ensureTargets(d.width, d.height)) {
        dropDevice(nowMs);
        return false;
    }
    deviceRect_ = d;
    // World units land exactly where the canvas would put them.
    if (device_->beginDraw(targetTransform(m, d), r) != CurveStatus::Ok) {
        dropDevice(nowMs);
        return false;
    }
    failed_ = false;
    open_ = true;
    return true;
}

void GpuCurveLayer::strokePath(const vp::Path& path, const vp::Pen& pen) {
    if (!open_ || path.empty()) return;
    if (device_->strokePath(path, pen) != CurveStatus::Ok) failed_ = true;
}

void GpuCurveLayer::fillPathGradient(const vp::Path& path, const RectF& rect, Argb top, Argb bottom) {
    if (!open_ || path.empty()) return;
    if (device_->fillPath(path, vp::Brush::vertical(rect, top, bottom, vp::GradientWrap::Clamp)) != CurveStatus::Ok)
        failed_ = true;
}

void GpuCurveLayer::fillBelowCurveGradient(const vp::Path& curve, float floorY, const RectF& rect, Argb top,
                                           Argb bottom) {
    if (!open_ || curve.empty()) return;
    if (device_->fillBelowCurve(curve, floorY, vp::Brush::vertical(rect, top, bottom, vp::GradientWrap::Clamp)) !=
        CurveStatus::Ok)
        failed_ = true;
}

void GpuCurveLayer::strokeTrace(const vp::Path& curve, const vp::Pen& pen) {
    if (!open_ || curve.empty()) return;
    if (device_->strokeColumnCurve(curve, pen) != CurveStatus::Ok) failed_ = true;
}

bool GpuCurveLayer::endFrame(vp::Canvas& g, std::uint64_t nowMs) {
    if (!open_) return false;
    open_ = false;
    const CurveStatus ended = device_->endDraw();
    if (ended != CurveStatus::Ok || failed_) {
        dropDevice(nowMs);
        return false;
    }
    // Read back and drawn 1:1 at the device rectangle in one step.
    const vp::IPoint at{deviceRect_.x, deviceRect_.y};
    CurveStatus shown = device_->present(g, at);
    std::int64_t waitStart = -1;
    while (shown == CurveStatus::StillDrawing) {
        const std::int64_t now = clock_->steadyNs();
        if (waitStart < 0) waitStart = now;
        else if (now - waitStart >= kCurveLayerMapWaitNs) {
            // A busy GPU costs one canvas repaint and a short pause, not a stall.
            retryAfter_ = nowMs + kCurveLayerBusyBackoffMs;
            return false;
        }
        std::this_thread::yield();
        shown = device_->present(g, at);
    }
    if (shown == CurveStatus::NotDrawn) return false;  // read but not drawn: no back-off
    if (shown != CurveStatus::Ok) {
        dropDevice(nowMs);
        return false;
    }
    return true;
}

void CurveRenderer::strokePath(const vp::Path& path, Argb colour, float width, Argb halo, float haloWidth) const {
    if (path.empty()) return;
    if (layer) {
        if (isVisibleColour(halo)) layer->strokePath(path, curvePen(halo, haloWidth));
        layer->strokePath(path, curvePen(colour, width));
        return;
    }
    if (!canvas || !canvas->graphics) return;
    if (isVisibleColour(halo)) canvas->graphics->drawPath(path, curvePen(halo, haloWidth));
    canvas->graphics->drawPath(path, curvePen(colour, width));
}

void CurveRenderer::fillPathGradient(const vp::Path& path, const RectF& rect, Argb top, Argb bottom) const {
    if (path.empty()) return;
    if (layer) {
        layer->fillPathGradient(path, rect, top, bottom);
        return;
    }
    if (!canvas || !canvas->graphics) return;
    canvas->graphics->fillPath(path, vp::Brush::vertical(rect, top, bottom, vp::GradientWrap::Clamp));
}

void CurveRenderer::fillBelowTrace(const vp::Path& curve, float floorY, const RectF& rect, Argb top,
                                   Argb bottom) const {
    if (curve.empty()) return;
    if (layer) {
        layer->fillBelowCurveGradient(curve, floorY, rect, top, bottom);
        return;
    }
    if (!canvas || !canvas->graphics) return;
    canvas->graphics->fillBelowCurve(curve, floorY, vp::Brush::vertical(rect, top, bottom, vp::GradientWrap::Clamp));
}

void CurveRenderer::strokeTrace(const vp::Path& curve, Argb colour, float width, Argb halo, float haloWidth) const {
    if (curve.empty()) return;
    if (layer) {
        if (isVisibleColour(halo)) layer->strokeTrace(curve, curvePen(halo, haloWidth));
        layer->strokeTrace(curve, curvePen(colour, width));
        return;
    }
    if (!canvas || !canvas->graphics) return;
    if (isVisibleColour(halo)) canvas->graphics->strokeColumnCurve(curve, curvePen(halo, haloWidth));
    canvas->graphics->strokeColumnCurve(curve, curvePen(colour, width));
}

}  // namespace tavro::ui
