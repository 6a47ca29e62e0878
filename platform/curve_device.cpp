#include "platform/curve_device.h"

#include "platform/raster_canvas.h"

#include <cstring>

namespace vask::platform {

namespace {

class CairoCurveDevice final : public CurveDevice {
public:
    Status createTargets(int width, int height) override {
        if (width < 1 || height < 1 || width > 4096 || height > 4096) return Status::Failed;
        device_ = true;
        if (target_.valid() && target_.width() == width && target_.height() == height) return Status::Ok;
        releaseTargets();
        target_ = Image::create(width, height);
        staging_ = Image::create(width, height);
        if (!target_.valid() || !staging_.valid()) {
            releaseTargets();
            return Status::Failed;
        }
        return Status::Ok;
    }
    ISize targetSize() const override { return target_.valid() ? ISize{target_.width(), target_.height()} : ISize{}; }
    bool hasDevice() const override { return device_; }
    void releaseTargets() override {
        canvas_.reset();
        target_ = Image();
        staging_ = Image();
    }
    void dropDevice() override {
        releaseTargets();
        device_ = false;
    }
    Status beginDraw(const Matrix& transform, const RectF& clip) override {
        if (!target_.valid() || canvas_) return Status::Failed;
        target_.fill(0);
        canvas_ = std::make_unique<RasterCanvas>(target_);
        canvas_->setTransform(transform);
        canvas_->setAntialias(false);
        canvas_->clipRect(clip);
        canvas_->setAntialias(true);
        return Status::Ok;
    }
    Status strokePath(const Path& path, const Pen& pen) override {
        if (!canvas_) return Status::Failed;
        canvas_->drawPath(path, pen);
        return Status::Ok;
    }
    Status fillPath(const Path& path, const Brush& brush) override {
        if (!canvas_) return Status::Failed;
        canvas_->fillPath(path, brush);
        return Status::Ok;
    }
    Status endDraw() override {
        if (!canvas_) return Status::Failed;
        canvas_.reset();  // flushes into the target
        return Status::Ok;
    }
    Status map(ImageView& pixels) override {
        if (!target_.valid() || canvas_) return Status::Failed;
        std::memcpy(staging_.pixels(), target_.pixels(), static_cast<std::size_t>(target_.width()) * target_.height() * 4);
        pixels = staging_.view();
        return Status::Ok;
    }
    void unmap() override {}

private:
    bool device_ = false;
    Image target_;
    Image staging_;
    std::unique_ptr<RasterCanvas> canvas_;
};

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

CurveDevice::Status FaultyCurveDevice::strokePath(const Path& path, const Pen& pen) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->strokePath(path, pen);
}

CurveDevice::Status FaultyCurveDevice::fillPath(const Path& path, const Brush& brush) {
    if (take(faults.geometry)) return Status::Failed;
    return inner_->fillPath(path, brush);
}

CurveDevice::Status FaultyCurveDevice::endDraw() {
    ++calls_.endDraw;
    const Status inner = inner_->endDraw();
    if (take(faults.endDrawLost)) return Status::DeviceLost;
    return inner;
}

CurveDevice::Status FaultyCurveDevice::map(ImageView& pixels) {
    ++calls_.map;
    if (take(faults.mapStillDrawing)) return Status::StillDrawing;
    if (take(faults.mapFailed)) return Status::Failed;
    return inner_->map(pixels);
}

void compositeCurvePixels(Canvas& target, const ImageView& pixels, IPoint at) {
    if (!pixels.valid()) return;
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
