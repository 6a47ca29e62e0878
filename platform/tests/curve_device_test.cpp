#include "platform/curve_device.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

using Status = CurveDevice::Status;

Path diagonal() {
    Path p;
    p.moveTo(10, 10);
    p.bezierTo(30, 10, 40, 50, 90, 50);
    return p;
}

TEST(CurveDevice, DrawsWithTheWorldTransformAndHandsBackPixels) {
    auto device = createCurveDevice();
    ASSERT_EQ(device->createTargets(60, 40), Status::Ok);
    EXPECT_EQ(device->targetSize(), (ISize{60, 40}));
    // World units at half scale, shifted: world (10..90, 10..50) -> pixels (0..40, 0..20).
    ASSERT_EQ(device->beginDraw(Matrix{0.5, 0, 0, 0.5, -5, -5}, {0, 0, 200, 200}), Status::Ok);
    EXPECT_EQ(device->strokePath(diagonal(), Pen(0xFFFF0000, 2)), Status::Ok);
    ASSERT_EQ(device->endDraw(), Status::Ok);
    ImageView pixels;
    ASSERT_EQ(device->map(pixels), Status::Ok);
    Image copy = copyImage(pixels);
    device->unmap();
    testing::KeepImageOnFailure keep(copy, "curve-device");
    const IRect ink = testing::inkBounds(copy, 64);
    EXPECT_NEAR(ink.x, 0, 1);
    EXPECT_NEAR(ink.right(), 41, 1);
    EXPECT_NEAR(ink.bottom(), 21, 1);
    // A second frame starts from a transparent target and obeys the clip.
    ASSERT_EQ(device->beginDraw(Matrix{}, {0, 0, 30, 40}), Status::Ok);
    Path all;
    all.addRect({0, 0, 60, 40});
    device->fillPath(all, Brush::vertical({0, 0, 60, 40}, 0xFF00FF00, 0xFF0000FF));
    device->endDraw();
    ASSERT_EQ(device->map(pixels), Status::Ok);
    EXPECT_EQ(testing::inkBounds(copyImage(pixels)), (IRect{0, 0, 30, 40}));
    device->unmap();
    // The pixels land 1:1 at a device position of the frame.
    Image frame = Image::create(100, 100);
    RasterCanvas canvas(frame);
    canvas.scale(3, 3);
    compositeCurvePixels(canvas, pixels, {20, 30});
    canvas.flush();
    EXPECT_EQ(testing::inkBounds(frame), (IRect{20, 30, 30, 40}));
}

TEST(CurveDevice, RefusesTargetsOutsideItsLimitsAndFramesWithoutTargets) {
    auto device = createCurveDevice();
    EXPECT_EQ(device->beginDraw(Matrix{}, {0, 0, 10, 10}), Status::Failed);
    EXPECT_EQ(device->createTargets(5000, 10), Status::Failed);
    EXPECT_EQ(device->createTargets(0, 10), Status::Failed);
    ASSERT_EQ(device->createTargets(10, 10), Status::Ok);
    device->dropDevice();
    EXPECT_FALSE(device->hasDevice());
    EXPECT_EQ(device->targetSize(), (ISize{}));
}

TEST(FaultyCurveDevice, InjectsEachFailureWhereTheLayerMeetsIt) {
    FaultyCurveDevice device;
    device.faults.createTargets = 1;
    EXPECT_EQ(device.createTargets(20, 20), Status::Failed);
    EXPECT_EQ(device.createTargets(20, 20), Status::Ok);
    device.faults.geometry = 1;
    device.faults.endDrawLost = 1;
    device.faults.mapStillDrawing = 2;
    device.faults.mapFailed = 1;
    ASSERT_EQ(device.beginDraw(Matrix{}, {0, 0, 20, 20}), Status::Ok);
    EXPECT_EQ(device.strokePath(diagonal(), Pen(0xFF000000, 1)), Status::Failed);
    EXPECT_EQ(device.strokePath(diagonal(), Pen(0xFF000000, 1)), Status::Ok);
    EXPECT_EQ(device.endDraw(), Status::DeviceLost);
    ImageView pixels;
    EXPECT_EQ(device.map(pixels), Status::StillDrawing);
    EXPECT_EQ(device.map(pixels), Status::StillDrawing);
    EXPECT_EQ(device.map(pixels), Status::Failed);
    EXPECT_EQ(device.map(pixels), Status::Ok);
    device.unmap();
    device.dropDevice();
    EXPECT_EQ(device.calls().dropDevice, 1);
    EXPECT_EQ(device.calls().map, 4);
    EXPECT_EQ(device.calls().createTargets, 2);
}

}  // namespace
}  // namespace vask::platform
