/*
 * Gives the curve device a CPU backend plus a wrapper that fails on request. CairoCurveDevice only
 * records drawing calls into a CurveOps between beginDraw and endDraw. present replays that
 * recording straight into the caller's canvas, while map replays it into a kept picture and hands
 * out a view of it. A zero target size, set on release, makes every frame and read-back call fail.
 * FaultyCurveDevice forwards to an inner device, counting some calls and failing the next ones of
 * a kind while its counters last.
 */
#include "platform/curve_device.h"

#include "platform/curve_ops.h"
#include "platform/raster_canvas.h"

#include <utility>

namespace vask::platform {

namespace {

// Frames are recorded (CurveOps) and drawn straight into the canvas they
// are presented on, every time, also when a frame repeats the last one: a
// picture of the curves drawn offscreen and composited over the canvas
// rounds its premultiplied pixels twice where curves overlap (a halo under
// its line, a fill under its trace), a level or two apart from the same
// curves drawn in place, so a window showing some frames one way and some
// the other would not hold one frame's pixels. `map` renders the frame into
// a picture of the target's size, as a read-back does.
class CairoCurveDevice final : public CurveDevice {
public:
    // Accepts 1..4096 per side and marks the device made even when the size is unchanged. An equal
    // size returns Ok without touching the recorded frame or the picture; a new size first drops
    // the picture and closes any open frame.
    Status createTargets(int width, int height) override {
        if (width < 1 || height < 1 || width > 4096 || height > 4096) return Status::Failed;
        device_ = true;
        if (size_ == ISize{width, height}) return Status::Ok;
        releaseTargets();
        size_ = {width, height};
        return Status::Ok;
    }
    ISize targetSize() const override { return size_; }
    bool hasDevice() const override { return device_; }
    // With size_ zero, beginDraw, map and present fail until createTargets runs again; the
    // recorded ops stay in frame_.
    void releaseTargets() override {
        size_ = {};
        open_ = false;
        picture_ = Image{};
    }
    void dropDevice() override {
        releaseTargets();
        device_ = false;
    }
    Status beginDraw(const Matrix& transform, const RectF& clip) override {
        if (size_.width <= 0 || open_) return Status::Failed;
        frame_.begin(transform, clip);
        open_ = true;
        return Status::Ok;
    }
    // Outside a frame nothing is recorded; inside one, the call only appends an op and cannot
    // fail.
    Status strokePath(const Path& path, const Pen& pen) override {
        if (!open_) return Status::Failed;
        frame_.stroke(path, pen);
        return Status::Ok;
    }
    Status fillPath(const Path& path, const Brush& brush) override {
        if (!open_) return Status::Failed;
        frame_.fill(path, brush);
        return Status::Ok;
    }
    Status fillBelowCurve(const Path& curve, float floorY, const Brush& brush) override {
        if (!open_) return Status::Failed;
        frame_.fillBelow(curve, floorY, brush);
        return Status::Ok;
    }
    Status strokeColumnCurve(const Path& curve, const Pen& pen) override {
        if (!open_) return Status::Failed;
        frame_.strokeColumns(curve, pen);
        return Status::Ok;
    }
    Status endDraw() override {
        if (!open_) return Status::Failed;
        open_ = false;
        return Status::Ok;
    }
    // The picture is reallocated only on a size change; otherwise it is cleared to transparent,
    // since replay composites over what is there and the last mapped frame would show through. The
    // view points into picture_, so it lasts until the next map or release.
    Status map(ImageView& pixels) override {
        if (size_.width <= 0 || open_) return Status::Failed;
        if (picture_.width() != size_.width || picture_.height() != size_.height) {
            picture_ = Image::create(size_.width, size_.height);
            if (!picture_.valid()) return Status::Failed;
        } else {
            picture_.fill(0);
        }
        {
            RasterCanvas canvas(picture_);
            frame_.replay(canvas, {0, 0}, size_);
        }
        pixels = std::as_const(picture_).view();
        return Status::Ok;
    }
    void unmap() override {}
    // Replays at `at` with no picture in between, so this backend never returns StillDrawing or
    // NotDrawn.
    Status present(Canvas& target, IPoint at) override {
        if (size_.width <= 0 || open_) return Status::Failed;
        frame_.replay(target, at, size_);
        return Status::Ok;
    }

private:
    bool device_ = false;
    bool open_ = false;
    ISize size_{};
    CurveOps frame_;
    Image picture_;  // the last frame mapped
};

// Consumes one fault: a count of 3 fails the next three calls, then passes; zero or negative never
// fails.
bool take(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

}  // namespace

std::unique_ptr<CurveDevice> createCurveDevice() { return std::make_unique<CairoCurveDevice>(); }

FaultyCurveDevice::FaultyCurveDevice(std::unique_ptr<CurveDevice> inner) : inner_(std::move(inner)) {}

CurveDevice::Status FaultyCurveDevice::createTargets(int width, int height) {
    ++calls_.createTargets;
    if (take(faults.createTargets)) return Status::Failed;
    return inner_->createTargets(width, height);
}

void FaultyCurveDevice::dropDevice() {
    ++calls_.dropDevice;
    inner_->dropDevice();
}

CurveDevice::Status FaultyCurveDevice::beginDraw(const Matrix& transform, const RectF& clip) {
    ++calls_.beginDraw;
    return inner_->beginDraw(transform, clip);
}

// The four geometry calls share one counter and are not counted; a failed call is not forwarded,
// so its op is missing from the recorded frame.
CurveDevice::Status FaultyCurveDevice::strokePath(const Path& path, const Pen& pen) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->strokePath(path, pen);
}

CurveDevice::Status FaultyCurveDevice::fillPath(const Path& path, const Brush& brush) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->fillPath(path, brush);
}

CurveDevice::Status FaultyCurveDevice::fillBelowCurve(const Path& curve, float floorY, const Brush& brush) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->fillBelowCurve(curve, floorY, brush);
}

CurveDevice::Status FaultyCurveDevice::strokeColumnCurve(const Path& curve, const Pen& pen) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->strokeColumnCurve(curve, pen);
}

CurveDevice::Status FaultyCurveDevice::endDraw() {
    ++calls_.endDraw;
    // The inner endDraw runs before the fault is checked, so a reported DeviceLost still leaves
    // the inner frame closed.
    const Status inner = inner_->endDraw();
    if (take(faults.endDrawLost)) return Status::DeviceLost;
    return inner;
}

CurveDevice::Status CurveDevice::present(Canvas& target, IPoint at) {
    ImageView pixels;
    // StillDrawing or Failed from map return at once with nothing to unmap; after a successful
    // map, unmap always runs, drawn or not.
    const Status mapped = map(pixels);
    if (mapped != Status::Ok) return mapped;
    const bool drawable = pixels.valid();
    if (drawable) compositeCurvePixels(target, pixels, at);
    unmap();
    return drawable ? Status::Ok : Status::NotDrawn;
}

CurveDevice::Status FaultyCurveDevice::present(Canvas& target, IPoint at) {
    ++calls_.map;
    // Counted as a map and checked against the same counters in the same order, StillDrawing
    // before Failed; then the inner device presents its own way.
    if (take(faults.mapStillDrawing)) return Status::StillDrawing;
    if (take(faults.mapFailed)) return Status::Failed;
    return inner_->present(target, at);
}

CurveDevice::Status FaultyCurveDevice::map(ImageView& pixels) {
    ++calls_.map;
    if (take(faults.mapStillDrawing)) return Status::StillDrawing;
    if (take(faults.mapFailed)) return Status::Failed;
    return inner_->map(pixels);
}

void compositeCurvePixels(Canvas& target, const ImageView& pixels, IPoint at) {
    if (!pixels.valid()) return;
    // The transform is reset so `at` and the pixel size are device pixels, and nearest sampling
    // keeps the copy 1:1; restore gives back the caller's state.
    target.save();
    target.resetTransform();
    ImageDrawOptions options;
    options.interpolation = Interpolation::Nearest;
    options.edge = EdgeMode::Transparent;
    target.drawImage(pixels, {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(pixels.width),
                              static_cast<float>(pixels.height)},
                     options);
    target.restore();
}

}  // namespace vask::platform
