#pragma once
// The curve layer's device, the stand-in for the Direct3D 11 device, the
// Direct2D render target on a DXGI surface and the staging texture that an
// editor reads back: curves are drawn antialiased into an offscreen target
// of a given pixel size and handed back as premultiplied ARGB pixels, which
// the editor then draws 1:1 into its frame (`present`, or `map` and
// compositeCurvePixels).
//
// The Cairo backend renders on the CPU with the same rasterizer as the
// editor's canvas, so it keeps no offscreen picture: it records the frame
// and `present` draws it straight into the editor's canvas, every frame
// alike (a kept picture composited over the canvas would round the pixels
// where curves overlap a level apart from the same curves drawn in place).
//
// Every step reports a Status as the Direct2D/Direct3D calls did, so the
// editor's fall-back and back-off logic (drop the device, refuse frames for
// a while, repaint with the Canvas) has something to react to. The Cairo
// backend never fails on its own; FaultyCurveDevice injects failures.
#include "platform/canvas.h"

#include <memory>

namespace vask::platform {

class CurveDevice {
public:
    enum class Status {
        Ok,
        Failed,        // a resource or geometry could not be made
        DeviceLost,    // EndDraw reported a lost device
        StillDrawing,  // the read-back copy is not ready yet (map without waiting)
        NotDrawn,      // present: the pixels were read but could not be drawn into the frame
    };

    virtual ~CurveDevice() = default;

    // Makes the device when there is none and render + staging targets of
    // width x height pixels (1..4096), replacing targets of another size.
    virtual Status createTargets(int width, int height) = 0;
    virtual ISize targetSize() const = 0;
    virtual bool hasDevice() const = 0;
    virtual void releaseTargets() = 0;
    // Releases the targets and the device.
    virtual void dropDevice() = 0;

    // Starts a frame: clears the target to transparent; `transform` maps
    // world units to target pixels; drawing is clipped (aliased) to `clip`
    // in world units.
    virtual Status beginDraw(const Matrix& transform, const RectF& clip) = 0;
    virtual Status strokePath(const Path& path, const Pen& pen) = 0;
    virtual Status fillPath(const Path& path, const Brush& brush) = 0;
    // An analyzer trace, as Canvas::fillBelowCurve and Canvas::strokeColumnCurve draw it.
    virtual Status fillBelowCurve(const Path& curve, float floorY, const Brush& brush) = 0;
    virtual Status strokeColumnCurve(const Path& curve, const Pen& pen) = 0;
    // Ends the frame.
    virtual Status endDraw() = 0;

    // Copies the target to the staging target and maps it for reading
    // without waiting. The view stays valid until unmap().
    virtual Status map(ImageView& pixels) = 0;
    virtual void unmap() = 0;

    // Shows the ended frame in `target`: read back (as map), drawn 1:1 with
    // its top-left corner at device pixel `at` (the target's transform set
    // aside, nearest-neighbour, composited over), unmapped. StillDrawing
    // (nothing drawn; call again) while the copy is not ready, Failed when it
    // cannot be read, NotDrawn when it was read but could not be drawn.
    virtual Status present(Canvas& target, IPoint at);
};

// The Cairo backend.
std::unique_ptr<CurveDevice> createCurveDevice();

// Wraps a device and fails the next calls of a kind, as many times as asked.
class FaultyCurveDevice final : public CurveDevice {
public:
    struct Faults {
        int createTargets = 0;   // Failed
        int geometry = 0;        // strokePath / fillPath / the trace calls: Failed
        int endDrawLost = 0;     // endDraw: DeviceLost
        int mapStillDrawing = 0; // map: StillDrawing
        int mapFailed = 0;       // map: Failed
    };
    struct Calls {
        int createTargets = 0, beginDraw = 0, endDraw = 0, map = 0, dropDevice = 0;
    };

    explicit FaultyCurveDevice(std::unique_ptr<CurveDevice> inner = createCurveDevice());

    Faults faults;
    const Calls& calls() const noexcept { return calls_; }

    Status createTargets(int width, int height) override;
    ISize targetSize() const override { return inner_->targetSize(); }
    bool hasDevice() const override { return inner_->hasDevice(); }
    void releaseTargets() override { inner_->releaseTargets(); }
    void dropDevice() override;
    Status beginDraw(const Matrix& transform, const RectF& clip) override;
    Status strokePath(const Path& path, const Pen& pen) override;
    Status fillPath(const Path& path, const Brush& brush) override;
    Status fillBelowCurve(const Path& curve, float floorY, const Brush& brush) override;
    Status strokeColumnCurve(const Path& curve, const Pen& pen) override;
    Status endDraw() override;
    Status map(ImageView& pixels) override;
    void unmap() override { inner_->unmap(); }
    // Counted and failed as map.
    Status present(Canvas& target, IPoint at) override;

private:
    std::unique_ptr<CurveDevice> inner_;
    Calls calls_;
};

// Draws read-back pixels 1:1 at a device-pixel position of the target
// canvas (its transform set aside, nearest-neighbour).
void compositeCurvePixels(Canvas& target, const ImageView& pixels, IPoint devicePosition);

}  // namespace vask::platform
