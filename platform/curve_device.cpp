#include "platform/curve_device.h"

#include "platform/curve_ops.h"
#include "platform/raster_canvas.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vask::platform {

namespace {

// Frames are recorded (CurveOps) and drawn straight into the canvas they
// are presented on. Two slots remember the last two frames shown (the EQ
// graph shows two groups of curves per paint); a frame equal to a slot's is
// rendered into that slot's image once and then composited from it, only
// over the rows and columns its curves touch.
class CairoCurveDevice final : public CurveDevice {
public:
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
    void releaseTargets() override {
        size_ = {};
        open_ = false;
        for (Slot& slot : slots_) slot = Slot{};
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
    Status map(ImageView& pixels) override {
        if (size_.width <= 0 || open_) return Status::Failed;
        Slot* slot = find();
        if (!slot) slot = &remember();
        if (!render(*slot)) return Status::Failed;
        pixels = std::as_const(slot->pixels).view();
        return Status::Ok;
    }
    void unmap() override {}
    Status present(Canvas& target, IPoint at) override {
        if (size_.width <= 0 || open_) return Status::Failed;
        if (Slot* slot = find()) {
            // The curves did not change: their pixels are kept.
            slot->lastUse = ++uses_;
            if (render(*slot)) {
                if (!slot->ink.empty()) {
                    const ImageView ink = std::as_const(slot->pixels).view().part(slot->ink);
                    compositeCurvePixels(target, ink, {at.x + slot->ink.x, at.y + slot->ink.y});
                }
                return Status::Ok;
            }
        } else {
            remember();
        }
        frame_.replay(target, at, size_);
        return Status::Ok;
    }

private:
    struct Slot {
        CurveOps ops;
        bool held = false;      // ops hold a frame
        bool rendered = false;  // pixels and ink hold that frame's picture
        Image pixels;
        IRect ink;              // where the picture is not transparent
        std::uint64_t lastUse = 0;
    };

    Slot* find() {
        for (Slot& slot : slots_)
            if (slot.held && slot.ops.sameAs(frame_)) return &slot;
        return nullptr;
    }

    // The least recently used slot now holds the current frame.
    Slot& remember() {
        Slot& slot = slots_[0].lastUse <= slots_[1].lastUse ? slots_[0] : slots_[1];
        slot.ops.assign(frame_);
        slot.held = true;
        slot.rendered = false;
        slot.lastUse = ++uses_;
        return slot;
    }

    // Renders the slot's frame into its image (once); false without memory.
    bool render(Slot& slot) {
        if (slot.rendered) return true;
        if (slot.pixels.width() != size_.width || slot.pixels.height() != size_.height) {
            slot.pixels = Image::create(size_.width, size_.height);
            if (!slot.pixels.valid()) return false;
        } else {
            slot.pixels.fill(0);
        }
        {
            RasterCanvas canvas(slot.pixels);
            slot.ops.replay(canvas, {0, 0}, size_);
        }
        slot.ink = inkBounds(std::as_const(slot.pixels).view());
        slot.rendered = true;
        return true;
    }

    bool device_ = false;
    bool open_ = false;
    ISize size_{};
    CurveOps frame_;
    Slot slots_[2];
    std::uint64_t uses_ = 0;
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
    const Status inner = inner_->endDraw();
    if (take(faults.endDrawLost)) return Status::DeviceLost;
    return inner;
}

CurveDevice::Status CurveDevice::present(Canvas& target, IPoint at) {
    ImageView pixels;
    const Status mapped = map(pixels);
    if (mapped != Status::Ok) return mapped;
    const bool drawable = pixels.valid();
    if (drawable) compositeCurvePixels(target, pixels, at);
    unmap();
    return drawable ? Status::Ok : Status::NotDrawn;
}

CurveDevice::Status FaultyCurveDevice::present(Canvas& target, IPoint at) {
    ++calls_.map;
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
