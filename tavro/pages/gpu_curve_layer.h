#pragma once
// The EQ graph's hardware curve layer: curves are drawn antialiased into an
// offscreen target of the drawn rectangle's device-pixel size (the
// platform's `CurveDevice`), read back and drawn 1:1 into the frame. A frame
// that cannot be opened or finished costs the caller one canvas redraw of
// the same curves in the same paint; the layer then backs off: 4 s after a
// device, resource, geometry or end-of-frame failure (the device is
// dropped), 125 ms when the read-back copy was still busy after 2 ms (the
// device is kept). `CurveRenderer` strokes and fills a path through an open
// frame or, without one, straight on the canvas. UI thread only.
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/curve_device.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

inline constexpr std::uint64_t kCurveLayerDropBackoffMs = 4000;
inline constexpr std::uint64_t kCurveLayerBusyBackoffMs = 125;
inline constexpr std::int64_t kCurveLayerMapWaitNs = 2'000'000;
inline constexpr int kCurveLayerMaxSide = 4096;

class GpuCurveLayer {
public:
    // `clock` gives the steady time of the read-back wait (the system clock by default).
    explicit GpuCurveLayer(std::unique_ptr<vask::platform::CurveDevice> device = vask::platform::createCurveDevice(),
                           const vask::platform::Clock* clock = nullptr);
    GpuCurveLayer(const GpuCurveLayer&) = delete;
    GpuCurveLayer& operator=(const GpuCurveLayer&) = delete;

    // Opens a frame over `r` (world units of `g`); false while backing off,
    // for a transform with rotation, shear or a scale not above 0, for a
    // device rectangle that is empty or above 4096 pixels a side (no
    // back-off for these), or when the targets cannot be made (device dropped).
    bool beginFrame(vask::platform::Canvas& g, const RectF& r, std::uint64_t nowMs);
    // Ends the open frame and draws its pixels into `g`; false when nothing was drawn.
    bool endFrame(vask::platform::Canvas& g, std::uint64_t nowMs);
    bool frameOpen() const noexcept { return open_; }

    // Drawing inside an open frame; a failure marks the frame failed.
    void strokePath(const vask::platform::Path& path, const vask::platform::Pen& pen);
    void fillPathGradient(const vask::platform::Path& path, const RectF& rect, Argb top, Argb bottom);
    // Analyzer traces (x-monotonic curves): the area from `curve` down to
    // `floorY` in a vertical gradient over `rect`, and the curve's line.
    void fillBelowCurveGradient(const vask::platform::Path& curve, float floorY, const RectF& rect, Argb top,
                                Argb bottom);
    void strokeTrace(const vask::platform::Path& curve, const vask::platform::Pen& pen);

    // Releases targets and device; refuses frames for 4 s.
    void dropDevice(std::uint64_t nowMs);
    std::uint64_t retryAfter() const noexcept { return retryAfter_; }
    bool failed() const noexcept { return failed_; }
    vask::platform::IRect deviceRect() const noexcept { return deviceRect_; }
    vask::platform::CurveDevice& device() noexcept { return *device_; }

private:
    bool ensureTargets(int width, int height);

    std::unique_ptr<vask::platform::CurveDevice> device_;
    const vask::platform::Clock* clock_;
    vask::platform::IRect deviceRect_{};
    std::uint64_t retryAfter_ = 0;
    bool failed_ = false;
    bool open_ = false;
};

// Clips `g` (inside the caller's save/restore) as the layer clips the
// curves of a frame over `r` when it shows them: to the frame's device
// pixels and to `r`, both aliased. Curves drawn with the canvas under it
// (the layer refused or failed) land on the pixels the layer gives them.
// Nothing for a transform or size the layer cannot mirror.
void clipAsCurveLayerFrame(vask::platform::Canvas& g, const RectF& r);

// Strokes and fills curves through the layer while a frame is open (layer
// set), else with the canvas.
struct CurveRenderer {
    const Canvas* canvas = nullptr;
    GpuCurveLayer* layer = nullptr;

    // Halo first (skipped when its colour has no alpha), then the line; round joins.
    void strokePath(const vask::platform::Path& path, Argb colour, float width, Argb halo, float haloWidth) const;
    // A vertical gradient over `rect` from `top` to `bottom`.
    void fillPathGradient(const vask::platform::Path& path, const RectF& rect, Argb top, Argb bottom) const;
    // An analyzer trace: the area under `curve` down to `floorY` in a
    // vertical gradient over `rect`; the trace's line (no halo).
    void fillBelowTrace(const vask::platform::Path& curve, float floorY, const RectF& rect, Argb top,
                        Argb bottom) const;
    // A curve whose figures' x only grows (traces, the response): halo
    // first when its colour has alpha, then the line; drawn column by column.
    void strokeTrace(const vask::platform::Path& curve, Argb colour, float width, Argb halo = 0,
                     float haloWidth = 0) const;
};

}  // namespace tavro::ui
