// An image drawn into a DigestCanvas digests as changed whenever its pixels
// may have changed, whatever wrote them, also when the new pixels sit at the
// address of the old ones (a layer rebuilt into a new image that the
// allocator placed where the freed one lay); reading it changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/digest_canvas.h"
#include "platform/image.h"
#include "platform/raster_canvas.h"

namespace vask::platform {
namespace {

constexpr int kPictureWidth = 24, kPictureHeight = 16;

// The calls of a frame that shows `image` 1:1.
std::vector<DigestCanvas::Call> pictureDigest(const ImageView& image) {
    DigestCanvas digest({64, 48});
    digest.drawImage(image, {4, 4, static_cast<float>(image.width), static_cast<float>(image.height)});
    return digest.calls();
}
std::vector<DigestCanvas::Call> pictureDigest(const Image& image) { return pictureDigest(image.view()); }

Image pictureOf(Argb colour) {
    Image image = Image::create(kPictureWidth, kPictureHeight);
    image.fill(colour);
    return image;
}

TEST(ImageGeneration, EveryWriterMakesTheDigestSeeAChange) {
    struct Case {
        const char* name;
        std::function<void(Image&)> write;
    };
    const Case cases[] = {
        {"a canvas over the image", [](Image& i) { RasterCanvas(i).fillRect({2, 2, 6, 6}, 0xFF20A040); }},
        {"a canvas over a view of it", [](Image& i) { RasterCanvas(i.view()).drawLine(0, 8.5f, 20, 8.5f, Pen(0xFFFFFFFF, 1)); }},
        {"a canvas over a part of it",
         [](Image& i) {
             const ImageView all = i.view();
             RasterCanvas(ImageView{all.row(4) + 4, 8, 8, all.strideBytes}).clear(0xFF102030);
         }},
        {"the pixels written directly", [](Image& i) { i.pixels()[5] = 0xFF00FF00u; }},
        {"one pixel set", [](Image& i) { i.setPixel(3, 3, 0xFF0000FFu); }},
        {"a fill", [](Image& i) { i.fill(0xFF336699); }},
        {"a view written row by row", [](Image& i) { i.view().row(2)[7] = 0xFFFFFFFFu; }},
        {"pixels read into it from a canvas",
         [](Image& i) {
             Image frame = pictureOf(0xFF808080);
             RasterCanvas(frame).readPixels(i.view(), {0, 0});
         }},
        {"a copy assigned", [](Image& i) { i = pictureOf(0xFFAA0000); }},
        {"a copy of another assigned", [](Image& i) {
             const Image other = pictureOf(0xFF00AA00);
             i = other;
         }},
        {"resized", [](Image& i) { i = resizeImage(std::as_const(i).view(), kPictureWidth, kPictureHeight); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = pictureOf(0xFF404040);
        const auto before = pictureDigest(image);
        c.write(image);
        EXPECT_FALSE(DigestCanvas::changedArea(before, pictureDigest(image)).empty());
    }
}

// A drawing kept open over the image: each drawing after a digest was taken
// shows in the next one.
TEST(ImageGeneration, ACanvasKeptOverTheImageChangesItWithEveryDrawing) {
    Image image = pictureOf(0xFF404040);
    RasterCanvas canvas(image);
    const auto first = pictureDigest(image);
    EXPECT_TRUE(DigestCanvas::changedArea(first, pictureDigest(image)).empty());
    canvas.fillEllipse({2, 2, 10, 10}, 0xFFE0C020);
    const auto second = pictureDigest(image);
    EXPECT_FALSE(DigestCanvas::changedArea(first, second).empty());
    canvas.drawText("A", {0, 0, 20, 14}, Font{"Segoe UI", 11}, 0xFFFFFFFF);
    EXPECT_FALSE(DigestCanvas::changedArea(second, pictureDigest(image)).empty());
}

// A canvas over a part of the image (a piece of a kept layer) writes the image.
TEST(ImageGeneration, ACanvasOverAPartOfTheImageChangesTheImage) {
    Image image = pictureOf(0xFF404040);
    RasterCanvas piece(image.view().part({4, 4, 8, 8}), {4, 4});
    const auto before = pictureDigest(image);
    piece.fillRect({4, 4, 3, 3}, 0xFF20A040);
    EXPECT_FALSE(DigestCanvas::changedArea(before, pictureDigest(image)).empty());
}

// New pixels where the old ones were: a layer drawn anew into memory at the
// same address, as the allocator hands a freed block back.
TEST(ImageGeneration, APictureRebuiltAtTheSameAddressIsAnotherPicture) {
    std::vector<std::uint32_t> memory(static_cast<std::size_t>(kPictureWidth) * kPictureHeight, 0xFF202020u);
    std::vector<DigestCanvas::Call> before;
    {
        const Image old = Image::over(memory.data(), kPictureWidth, kPictureHeight);
        before = pictureDigest(old);
    }
    Image rebuilt = Image::over(memory.data(), kPictureWidth, kPictureHeight);
    RasterCanvas(rebuilt).clear(0xFF70A0D0);
    ASSERT_EQ(rebuilt.view().pixels, memory.data());
    EXPECT_FALSE(DigestCanvas::changedArea(before, pictureDigest(std::as_const(rebuilt))).empty());

    // And one made at a freed image's address by the allocator, when it does.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Image first = pictureOf(0xFF101010);
        const std::uint32_t* address = std::as_const(first).pixels();
        const auto shown = pictureDigest(first);
        first = Image();
        Image second = pictureOf(0xFF101010);
        if (std::as_const(second).pixels() != address) continue;
        EXPECT_FALSE(DigestCanvas::changedArea(shown, pictureDigest(second)).empty());
        break;
    }
}

TEST(ImageGeneration, ReadingTheImageLeavesItsDigestAsItWas) {
    Image image = pictureOf(0xFF404040);
    const Image& read = image;
    const auto before = pictureDigest(read);
    // The reads an editor makes every frame.
    (void)read.pixel(3, 3);
    (void)inkBounds(read.view());
    (void)copyImage(read.view());
    Image frame = Image::create(64, 48);
    RasterCanvas(frame).drawImage(read.view(), {0, 0, kPictureWidth, kPictureHeight});
    DigestCanvas looked({64, 48});
    looked.drawImage(read.view(), {0, 0, 8, 8}, {2, 2, 8, 8});
    EXPECT_TRUE(DigestCanvas::changedArea(before, pictureDigest(read)).empty());
    // A move keeps the pixels and their generation.
    const Image moved = std::move(image);
    EXPECT_TRUE(DigestCanvas::changedArea(before, pictureDigest(moved)).empty());
}

// Pixels kept outside any image count by their values.
TEST(ImageGeneration, PixelsOutsideAnyImageDigestByTheirValues) {
    std::vector<std::uint32_t> memory(static_cast<std::size_t>(kPictureWidth) * kPictureHeight, 0xFF202020u);
    const ImageView view{memory.data(), kPictureWidth, kPictureHeight, kPictureWidth * 4};
    const auto before = pictureDigest(view);
    EXPECT_TRUE(DigestCanvas::changedArea(before, pictureDigest(view)).empty());
    memory[40] = 0xFFFFFFFFu;
    EXPECT_FALSE(DigestCanvas::changedArea(before, pictureDigest(view)).empty());
}

}  // namespace
}  // namespace vask::platform
