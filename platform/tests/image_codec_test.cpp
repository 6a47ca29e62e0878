#include "platform/image_codec.h"
#include "platform/files.h"
#include "platform/image_metadata.h"
#include "platform/tests/image_fixtures.h"
#include "platform/tests/testkit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace vask::platform {
namespace {

using fixtures::Bytes;

TEST(ImageCodec, DecodesPngToPremultipliedArgb) {
    const Bytes bytes = fixtures::png(8, 4);
    const DecodeResult r = decodeImage(bytes, DecodeRules::untrustedPhoto());
    ASSERT_TRUE(r.ok()) << describe(r.error);
    EXPECT_EQ(r.format, ImageFormat::Png);
    ASSERT_EQ(r.image.width(), 8);
    ASSERT_EQ(r.image.height(), 4);
    EXPECT_EQ(r.image.pixel(0, 0), premultiply(0xFFFF0000));
    EXPECT_EQ(r.image.pixel(7, 3), premultiply(0x800000FF));
    EXPECT_EQ(sniffImageFormat(bytes), ImageFormat::Png);
}

TEST(ImageCodec, DecodesJpegAndAcceptsAnUprightOrientationTag) {
    const Bytes plain = fixtures::jpeg(16, 8);
    const DecodeResult r = decodeImage(plain, DecodeRules::untrustedPhoto());
    ASSERT_TRUE(r.ok()) << describe(r.error);
    EXPECT_EQ(r.format, ImageFormat::Jpeg);
    EXPECT_EQ(r.image.width(), 16);
    EXPECT_TRUE(testing::near(testing::colourAt(r.image, 3, 3), 0xFF808080, 4));
    for (bool little : {true, false}) {
        const Bytes upright = fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(1, little)}});
        EXPECT_TRUE(decodeImage(upright, DecodeRules::untrustedPhoto()).ok());
    }
}

TEST(ImageCodec, RefusesWhatAPhotoMustNotBe) {
    const Bytes png = fixtures::png(8, 4);
    const Bytes jpg = fixtures::jpeg(16, 8);
    Bytes corruptPng = png;
    corruptPng[8 + 12 + 13 + 8 + 2] ^= 0xFF;  // inside the zlib stream of IDAT
    Bytes truncatedJpeg(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * 2 / 3));
    Bytes hugeFile(DecodeRules::untrustedPhoto().maxBytes + 1, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        DecodeError expected;
    };
    const Case cases[] = {
        {"empty", {}, DecodeError::Empty},
        {"one byte", {0xFF}, DecodeError::UnknownFormat},
        {"text", fixtures::text("GIF89a........"), DecodeError::UnknownFormat},
        {"over the byte limit", hugeFile, DecodeError::TooManyBytes},
        {"truncated png", Bytes(png.begin(), png.end() - 20), DecodeError::Truncated},
        {"corrupt png", corruptPng, DecodeError::Corrupt},
        {"truncated jpeg", truncatedJpeg, DecodeError::Truncated},
        {"animated png", fixtures::withPngChunk(png, "acTL", {0, 0, 0, 2, 0, 0, 0, 0}), DecodeError::Animated},
        {"png with profile", fixtures::withPngChunk(png, "iCCP", fixtures::text(std::string("p\0\0x", 4))),
         DecodeError::ColourProfile},
        {"png rotated by exif", fixtures::withPngChunk(png, "eXIf", fixtures::exifTiff(6)), DecodeError::Rotated},
        {"png exif malformed", fixtures::withPngChunk(png, "eXIf", fixtures::text("II*\0zz")), DecodeError::Corrupt},
        {"jpeg rotated by exif", fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(6)}}), DecodeError::Rotated},
        {"jpeg orientation as long", fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(1, true, 4)}}), DecodeError::Rotated},
        {"jpeg with profile", fixtures::jpeg(16, 8, {{0xE2, fixtures::text(std::string("ICC_PROFILE\0\1\1xxxx", 18))}}),
         DecodeError::ColourProfile},
        {"multi-picture jpeg", fixtures::jpeg(16, 8, {{0xE2, fixtures::text(std::string("MPF\0II*\0", 8))}}),
         DecodeError::MultipleFrames},
        {"side over 8192", fixtures::pngHeaderOnly(1, 10000), DecodeError::SideTooLarge},
        {"more than 16e6 pixels", fixtures::pngHeaderOnly(5000, 4000), DecodeError::TooManyPixels},
        {"header only", fixtures::pngHeaderOnly(4, 4), DecodeError::Corrupt},
    };
    for (const Case& c : cases) {
        const DecodeResult r = decodeImage(c.bytes, DecodeRules::untrustedPhoto());
        EXPECT_EQ(r.error, c.expected) << c.name << ": " << describe(r.error);
        EXPECT_FALSE(r.image.valid()) << c.name;
    }
}

TEST(ImageCodec, ArtworkRulesIgnoreProfilesAndOrientation) {
    const Bytes png = fixtures::png(8, 4);
    EXPECT_TRUE(decodeImage(fixtures::withPngChunk(png, "iCCP", fixtures::text(std::string("p\0\0x", 4))), DecodeRules::artwork()).ok());
    EXPECT_TRUE(decodeImage(fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(6)}}), DecodeRules::artwork()).ok());
    EXPECT_EQ(decodeImage(fixtures::withPngChunk(png, "acTL", {0, 0, 0, 2, 0, 0, 0, 0}), DecodeRules::artwork()).error,
              DecodeError::Animated);
}

TEST(ImageCodec, ArtworkDecodesOrGivesAnEmptyImage) {
    const Bytes png = fixtures::png(8, 4);
    EXPECT_EQ(decodeArtwork(png.data(), png.size()).width(), 8);
    EXPECT_FALSE(decodeArtwork(png.data(), 10).valid());
    EXPECT_FALSE(decodeArtwork(nullptr, 0).valid());
}

TEST(ImageCodec, EncodedPngRoundTrips) {
    Image image = Image::create(5, 3);
    image.fill(0x80336699);
    const DecodeResult r = decodeImage(encodePng(image.view()), DecodeRules::artwork());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(testing::near(testing::colourAt(r.image, 2, 1), 0x80336699, 2));
}

// savePng replaces a file whole through its pending file, also by a
// relative path; a folder in the way is refused and left alone.
TEST(ImageCodec, SavePngReplacesTheFileWhole) {
    char pattern[] = "/tmp/vask-save-png-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    Image first = Image::create(5, 3), second = Image::create(7, 2);
    first.fill(0xFF112233);
    second.fill(0xFF445566);
    const std::string path = (folder / "p.png").string();
    ASSERT_TRUE(savePng(first.view(), path));
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    EXPECT_TRUE(savePng(second.view(), "p.png"));
    std::filesystem::current_path(here);
    const auto bytes = readBounded(path, 1 << 20);
    const DecodeResult r = decodeImage(bytes.bytes, DecodeRules::artwork());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.image.width(), 7);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "p.png") << "a pending file was left";
    std::filesystem::create_directory(folder / "taken");
    EXPECT_FALSE(savePng(first.view(), (folder / "taken").string()));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    std::filesystem::remove_all(folder);
}

TEST(ImageCodec, ResizeShrinksWithAreaAveraging) {
    Image image = Image::create(100, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) image.setPixel(x, y, premultiply((x + y) % 2 ? 0xFFFFFFFF : 0xFF000000));
    const Image small = resizeImage(image.view(), 50, 40);
    ASSERT_EQ(small.width(), 50);
    ASSERT_EQ(small.height(), 40);
    // A one-pixel checkerboard averages to mid grey.
    EXPECT_NEAR(redOf(testing::colourAt(small, 25, 20)), 128, 16);
}

}  // namespace
}  // namespace vask::platform

namespace vask::platform {
namespace {
using fixtures::Bytes;

// Regenerates the seed corpus of the decoder fuzz target:
//   platform_codec_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteSeedCorpus*'
// (VASK_SOURCE_DIR names the checkout; ctest sets it).
TEST(ImageCodecCorpus, DISABLED_WriteSeedCorpus) {
    const char* source = std::getenv("VASK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string folder = std::string(source) + "/platform/tests/data/image_corpus/";
    const Bytes png = fixtures::png(8, 4);
    const Bytes jpg = fixtures::jpeg(16, 8);
    const std::pair<const char*, Bytes> seeds[] = {
        {"valid.png", png},
        {"valid.jpg", jpg},
        {"upright-exif.jpg", fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(1, false)}})},
        {"rotated-exif.jpg", fixtures::jpeg(16, 8, {{0xE1, fixtures::exifSegment(6)}})},
        {"profile.jpg", fixtures::jpeg(16, 8, {{0xE2, fixtures::text(std::string("ICC_PROFILE\0\1\1xxxx", 18))}})},
        {"animated.png", fixtures::withPngChunk(png, "acTL", {0, 0, 0, 2, 0, 0, 0, 0})},
        {"rotated-exif.png", fixtures::withPngChunk(png, "eXIf", fixtures::exifTiff(3))},
        {"truncated.png", Bytes(png.begin(), png.end() - 20)},
        {"truncated.jpg", Bytes(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2))},
        {"huge-header.png", fixtures::pngHeaderOnly(60000, 60000)},
    };
    for (const auto& [name, bytes] : seeds) {
        std::FILE* f = std::fopen((folder + name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << folder << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace
}  // namespace vask::platform
