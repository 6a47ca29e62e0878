/*
 * Tests a curve-drawing device that renders paths into fixed-size targets and hands the result to
 * a raster canvas. A frame is drawn between beginDraw and endDraw under a world transform and a
 * clip. The pixels are then either read back through map and unmap and composited, or shown with
 * present. Targets must exist before beginDraw, and dropping the device clears them. Shared
 * helpers build a typical frame, render it by either route, and count pixels that differ between
 * pictures. A faulty device variant injects counted failures at each step.
 */
#include "platform/curve_device.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

using Status = CurveDevice::Status;

// Cubic from (10,10) to (90,50) with control points inside that box, so its ink spans world x
// 10..90 and y 10..50, which the first test's pixel bounds rely on.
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
    // The image is copied while still mapped so that the checks below work on an owned image, not
    // the mapped view.
    Image copy = copyImage(pixels);
    device->unmap();
    testing::KeepImageOnFailure keep(copy, "curve-device");
    // Traced through the matrix, world x 10 gives 0.5*10-5 = 0 and x 90 gives 40, while y 50 gives
    // 20. The 2-unit pen adds about half a pixel each side, hence right 41 and bottom 21, each
    // within 1.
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
    // The fill covers all 60x40, but the clip is 30 wide, so ink stops at x 30. The first frame's
    // red stroke is gone, so the target was cleared.
    EXPECT_EQ(testing::inkBounds(copyImage(pixels)), (IRect{0, 0, 30, 40}));
    device->unmap();
    // The pixels land 1:1 at a device position of the frame.
    Image frame = Image::create(100, 100);
    RasterCanvas canvas(frame);
    canvas.scale(3, 3);
    // The canvas is scaled 3x, yet the expected bounds are the target's own 30x40 at (20,30), so
    // the composite places pixels unscaled at the given device position.
    compositeCurvePixels(canvas, pixels, {20, 30});
    canvas.flush();
    EXPECT_EQ(testing::inkBounds(frame), (IRect{20, 30, 30, 40}));
}

TEST(CurveDevice, RefusesTargetsOutsideItsLimitsAndFramesWithoutTargets) {
    auto device = createCurveDevice();
    // No targets exist yet, so a frame cannot begin.
    EXPECT_EQ(device->beginDraw(Matrix{}, {0, 0, 10, 10}), Status::Failed);
    // 5000 wide is over the device's size limit, and zero width is refused as well.
    EXPECT_EQ(device->createTargets(5000, 10), Status::Failed);
    EXPECT_EQ(device->createTargets(0, 10), Status::Failed);
    ASSERT_EQ(device->createTargets(10, 10), Status::Ok);
    device->dropDevice();
    EXPECT_FALSE(device->hasDevice());
    // Dropping the device also resets the reported target size to empty.
    EXPECT_EQ(device->targetSize(), (ISize{}));
}

// A frame of two curves (halo under line) and a gradient fill, as the EQ graph draws them.
struct CurveFrame {
    // Maps world (10,10) to (8.5,11) and (90,50) to (128.5,71), and the fill's bottom y 80 to 116,
    // all inside 180x120 targets.
    Matrix transform{1.5, 0, 0, 1.5, -6.5, -4.0};
    RectF clip{5, 3, 110, 70};
    Path curve = diagonal();
    Argb colour = 0xFFEDAA70;
    // Draw order is fill, then wide halo, then line, so the opaque line sits on top of the
    // translucent layers.
    void draw(CurveDevice& device) const {
        ASSERT_EQ(device.beginDraw(transform, clip), CurveDevice::Status::Ok);
        Path area = curve;
        area.lineTo(90, 80);
        area.lineTo(10, 80);
        area.closeFigure();
        // Gradient alpha runs from 0x50 at the top to 0x06 at the bottom, clamped outside the
        // 0..80 band.
        device.fillPath(area, Brush::vertical({0, 0, 120, 80}, 0x5092DCBA, 0x0692DCBA, GradientWrap::Clamp));
        Pen halo(0x39EDAA70, 5);
        halo.join = LineJoin::Round;
        device.strokePath(curve, halo);
        Pen line(colour, 2);
        line.join = LineJoin::Round;
        device.strokePath(curve, line);
        ASSERT_EQ(device.endDraw(), CurveDevice::Status::Ok);
    }
};

// The frame shown by a fresh device through the read-back path (map + composite).
Image readBackPicture(const CurveFrame& frame, IPoint at) {
    // The picture is larger than the 180x120 targets so that an offset such as (7,11) still fits:
    // 7+180 = 187 < 200 and 11+120 = 131 < 150.
    Image picture = Image::create(200, 150);
    picture.fill(0xFF1C1C1D);
    auto device = createCurveDevice();
    EXPECT_EQ(device->createTargets(180, 120), Status::Ok);
    frame.draw(*device);
    ImageView pixels;
    EXPECT_EQ(device->map(pixels), Status::Ok);
    RasterCanvas canvas(picture);
    compositeCurvePixels(canvas, pixels, at);
    // Unmap comes only after compositing, because the composite reads from the mapped view.
    device->unmap();
    return picture;
}

// Counts pixels whose colours differ by more than the tolerance. It walks a's size, so b must be
// at least as large; both pictures are 200x150 here.
long pixelsApart(const Image& a, const Image& b, int tolerance) {
    long apart = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!testing::near(testing::colourAt(a, x, y), testing::colourAt(b, x, y), tolerance)) ++apart;
    return apart;
}

// The frame shown by a fresh device on a fresh picture.
Image firstShowing(const CurveFrame& frame, IPoint at) {
    Image picture = Image::create(200, 150);
    picture.fill(0xFF1C1C1D);
    auto device = createCurveDevice();
    EXPECT_EQ(device->createTargets(180, 120), Status::Ok);
    frame.draw(*device);
    RasterCanvas canvas(picture);
    EXPECT_EQ(device->present(canvas, at), Status::Ok);
    canvas.flush();
    return picture;
}

// Exact comparison, unlike pixelsApart: any differing pixel value counts.
long pixelsDiffering(const Image& a, const Image& b) {
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
    return differing;
}

// A frame shown again (the curves did not change) has the pixels of its
// first showing, byte for byte; a changed frame shows the change. The
// read-back route (map, then the picture composited) shows the same curves
// within a few levels where they overlap.
TEST(CurveDevice, PresentDrawsAFrameShownAgainAsItsFirstShowing) {
    const IPoint at{7, 11};
    const CurveFrame base;
    struct Change {
        const char* name;
        void (*apply)(CurveFrame&);
    };
    const Change changes[] = {
        {"nothing", [](CurveFrame&) {}},
        {"colour", [](CurveFrame& f) { f.colour = 0xFF63B8ED; }},
        {"one point", [](CurveFrame& f) { f.curve.lineTo(100, 20); }},
        {"transform", [](CurveFrame& f) { f.transform.dy += 9; }},
        {"clip", [](CurveFrame& f) { f.clip.width = 40; }},
    };
    const Image first = firstShowing(base, at);
    // The read-back route matches present within 3 levels on all but fewer than 40 pixels.
    EXPECT_LT(pixelsApart(first, readBackPicture(base, at), 3), 40);
    // Some pixels still differ exactly, which shows that present does not simply reuse the
    // read-back route.
    EXPECT_GT(pixelsDiffering(first, readBackPicture(base, at)), 0) << "the read-back rounds apart where curves overlap";
    for (const Change& change : changes) {
        CurveFrame next = base;
        change.apply(next);
        auto device = createCurveDevice();
        ASSERT_EQ(device->createTargets(180, 120), Status::Ok);
        Image picture = Image::create(200, 150);
        testing::KeepImageOnFailure keep(picture, "curve-device-present");
        // The unchanged frame is shown three times on one device, and each showing must equal a
        // fresh device's first showing, so whatever present keeps between frames never alters a
        // repeat.
        for (int shown = 0; shown < 3; ++shown) {
            picture.fill(0xFF1C1C1D);
            base.draw(*device);
            RasterCanvas canvas(picture);
            ASSERT_EQ(device->present(canvas, at), Status::Ok);
            canvas.flush();
            EXPECT_EQ(pixelsDiffering(picture, first), 0) << change.name << " shown " << shown;
        }
        picture.fill(0xFF1C1C1D);
        // The changed frame must then match what a fresh device shows for it, so nothing stale
        // from the repeated base frame may leak through.
        next.draw(*device);
        {
            RasterCanvas canvas(picture);
            ASSERT_EQ(device->present(canvas, at), Status::Ok);
        }
        EXPECT_EQ(pixelsDiffering(picture, firstShowing(next, at)), 0) << change.name;
        // More than 200 non-background pixels ensures that both compared pictures actually contain
        // curves, not just matching empty backgrounds.
        EXPECT_GT(testing::countWhere(picture, [](std::uint32_t p) { return p != 0xFF1C1C1D; }), 200) << change.name;
    }
}

TEST(CurveDevice, SmallerTargetsCutTheFrameAndADroppedDeviceShowsNothing) {
    auto device = createCurveDevice();
    ASSERT_EQ(device->createTargets(180, 120), Status::Ok);
    const CurveFrame frame;
    Image picture = Image::create(200, 150);
    frame.draw(*device);
    {
        RasterCanvas canvas(picture);
        ASSERT_EQ(device->present(canvas, {}), Status::Ok);
    }
    // At full size the frame's ink reaches beyond x 100, which sets the baseline for the cut
    // below.
    EXPECT_GT(testing::inkBounds(picture, 1).right(), 100);
    // Smaller targets cut the same frame at their edge; a dropped device shows nothing until remade.
    ASSERT_EQ(device->createTargets(40, 120), Status::Ok);
    picture.fill(0);
    frame.draw(*device);
    {
        RasterCanvas canvas(picture);
        ASSERT_EQ(device->present(canvas, {}), Status::Ok);
    }
    // With 40-wide targets the same frame is cut at x 40.
    EXPECT_LE(testing::inkBounds(picture, 1).right(), 40);
    device->dropDevice();
    EXPECT_EQ(device->beginDraw(frame.transform, frame.clip), Status::Failed);
    RasterCanvas canvas(picture);
    // After the drop, both drawing and presenting fail until targets are made again.
    EXPECT_EQ(device->present(canvas, {}), Status::Failed);
}

TEST(FaultyCurveDevice, InjectsEachFailureWhereTheLayerMeetsIt) {
    FaultyCurveDevice device;
    // Each fault count is the number of upcoming calls of that kind that fail, after which calls
    // succeed.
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
    // Two still-drawing faults are reported before the single map failure, so pending
    // still-drawing faults take precedence.
    EXPECT_EQ(device.map(pixels), Status::StillDrawing);
    EXPECT_EQ(device.map(pixels), Status::StillDrawing);
    EXPECT_EQ(device.map(pixels), Status::Failed);
    EXPECT_EQ(device.map(pixels), Status::Ok);
    device.unmap();
    // present meets the read-back faults too.
    device.faults.mapStillDrawing = 1;
    device.faults.mapFailed = 1;
    Image frame = Image::create(20, 20);
    RasterCanvas canvas(frame);
    EXPECT_EQ(device.present(canvas, {}), Status::StillDrawing);
    EXPECT_EQ(device.present(canvas, {}), Status::Failed);
    EXPECT_EQ(device.present(canvas, {}), Status::Ok);
    device.dropDevice();
    EXPECT_EQ(device.calls().dropDevice, 1);
    // Seven map calls: four direct ones plus one for each of the three presents, failing ones
    // included.
    EXPECT_EQ(device.calls().map, 7);
    EXPECT_EQ(device.calls().createTargets, 2);
}

}  // namespace
}  // namespace vask::platform
