// The shared canvas: what each operation asks of the platform canvas (a
// recording canvas), the font cache's keys and limit, the line pen cache,
// the brand image tint split, the theme cards, and the backdrop painting's
// raster caches (keys, slots, limits) with the pixels they leave, and the
// previewed photo in the painting's place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lattis/editor/shared_canvas.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"

namespace {

using namespace vask::lattiseditor;
using vask::platform::RecordingCanvas;

struct CanvasTest : ::testing::Test {
    CanvasResources resources;
    std::uint64_t fontsCreated = 0;
    RecordingCanvas recording{{1120, 776}};

    SharedGdiCanvas canvas(vask::platform::ISize client = {1120, 776}) {
        return SharedGdiCanvas(recording, resources, client, fontsCreated);
    }
    std::vector<std::string> drawn(const char* prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : recording.log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(CanvasTest, ShapesAskForTheRightPlatformOperations) {
    struct Case {
        const char* what;
        void (*draw)(SharedGdiCanvas&);
        const char* line;
    } cases[] = {
        {"fill radius 0", [](SharedGdiCanvas& c) { c.fill({1, 2, 30, 40}, 0xFF112233, 0); }, "fillRect 1 2 30 40 #FF112233"},
        {"fill radius -3", [](SharedGdiCanvas& c) { c.fill({1, 2, 30, 40}, 0xFF112233, -3); }, "fillRect 1 2 30 40 #FF112233"},
        {"fill radius 6 on 20 x 10 (not clamped)", [](SharedGdiCanvas& c) { c.fill({0, 0, 20, 10}, 0xFF112233, 6); },
         "fillRoundRect 0 0 20 10 r=6 #FF112233"},
        {"stroke sharp", [](SharedGdiCanvas& c) { c.stroke({5, 5, 10, 10}, 0xFF00FF00, 2, 0); }, "drawRect 5 5 10 10"},
        {"stroke rounded", [](SharedGdiCanvas& c) { c.stroke({5, 5, 10, 10}, 0xFF00FF00, 2, 3); }, "drawRoundRect 5 5 10 10 r=3"},
        {"ellipse filled", [](SharedGdiCanvas& c) { c.ellipse({0, 0, 8, 8}, 0xFF0000FF, 9, true); }, "fillEllipse 0 0 8 8"},
        {"ellipse outlined", [](SharedGdiCanvas& c) { c.ellipse({0, 0, 8, 8}, 0xFF0000FF, 2, false); }, "drawEllipse 0 0 8 8"},
        {"gradient ellipse", [](SharedGdiCanvas& c) { c.gradient({0, 10, 8, 8}, 0xFF000000, 0xFFFFFFFF, 3, true); },
         "fillEllipse 0 10 8 8"},
        {"gradient rounded", [](SharedGdiCanvas& c) { c.gradient({0, 10, 8, 8}, 0xFF000000, 0xFFFFFFFF, 3, false); },
         "fillRoundRect 0 10 8 8 r=3"},
        {"gradient sharp", [](SharedGdiCanvas& c) { c.gradient({0, 10, 8, 8}, 0xFF000000, 0xFFFFFFFF, 0, false); },
         "fillRect 0 10 8 8"},
    };
    for (const Case& c : cases) {
        recording.clearLog();
        {
            SharedGdiCanvas canvas = this->canvas();
            c.draw(canvas);
        }
        ASSERT_EQ(recording.log().size(), 1u) << c.what;
        EXPECT_EQ(recording.log()[0].rfind(c.line, 0), 0u) << c.what << ": " << recording.log()[0];
    }
}

TEST_F(CanvasTest, LinesReuseOnePenPerColourAndWidth) {
    SharedGdiCanvas c = canvas();
    c.line(0, 0, 10, 10, 0xFF112233, 1.5f);
    c.line(0, 5, 10, 15, 0xFF112233, 1.5f);
    EXPECT_EQ(c.linePensMade(), 1);
    c.line(0, 5, 10, 15, 0xFF112233, 2.0f);
    EXPECT_EQ(c.linePensMade(), 2);
    c.line(0, 5, 10, 15, 0xFF445566, 2.0f);
    EXPECT_EQ(c.linePensMade(), 3);
    EXPECT_EQ(drawn("drawLine").size(), 4u);
    const std::vector<vask::platform::PointF> points = {{0, 0}, {5, 5}, {9, 1}};
    c.polyline(points, 0xFF000000, 1);
    c.dashedPolyline(points, 0xFF000000, 1);
    c.polygon(points, 0xFF000000);
    EXPECT_EQ(drawn("drawPolyline").size(), 2u);
    EXPECT_NE(drawn("drawPolyline")[1].find("dash"), std::string::npos) << drawn("drawPolyline")[1];
    EXPECT_EQ(drawn("fillPolygon").size(), 1u);
}

TEST_F(CanvasTest, TextFormatsAndFontCacheKeys) {
    SharedGdiCanvas c = canvas();
    c.text({10, 20, 100, 24}, "Depth", 11.0f, 0xFF142E36, false, 5, false);
    c.text({10, 20, 100, 24}, "Depth", 11.004f, 0xFF142E36, true, 1, false);
    c.text({10, 20, 100, 24}, "Depth", 11.006f, 0xFF142E36, false, 2, true);
    const auto lines = drawn("drawText");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("font=\"Segoe UI\" 11 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" near centre ellipsis clip"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("bold"), std::string::npos);
    EXPECT_NE(lines[1].find(" centre centre "), std::string::npos);
    EXPECT_NE(lines[2].find("font=\"Consolas\""), std::string::npos);
    EXPECT_NE(lines[2].find(" far centre "), std::string::npos);

    struct Key {
        float size;
        bool bold, mono;
        int key;
    } keys[] = {
        {11.0f, false, false, 1100}, {11.004f, false, false, 1100}, {11.006f, false, false, 1101},
        {11.0f, true, false, 11100}, {11.0f, false, true, 21100},   {11.0f, true, true, 31100},
        {0.006f, false, false, 1},   {-2.5f, false, false, -250},   {std::nanf(""), false, false, -1},
        {std::numeric_limits<float>::infinity(), false, false, -1}, {1e9f, false, false, -1},
    };
    for (const Key& k : keys) EXPECT_EQ(FontCache::key(k.size, k.bold, k.mono), k.key) << k.size;
    // 11.0 and 11.004 (regular) share one font; bold and mono made two more.
    EXPECT_EQ(fontsCreated, 3u);
    EXPECT_EQ(resources.fonts.used(), 3);
}

TEST_F(CanvasTest, FontCacheHoldsNinetySixFontsThenDrawsNoNewSizes) {
    SharedGdiCanvas c = canvas();
    for (int i = 0; i < 96; ++i) c.text({0, 0, 50, 20}, "x", 8.0f + 0.01f * static_cast<float>(i), 0xFF000000, false, 0, false);
    EXPECT_EQ(fontsCreated, 96u);
    EXPECT_EQ(drawn("drawText").size(), 96u);
    c.text({0, 0, 50, 20}, "new size", 30.0f, 0xFF000000, false, 0, false);
    EXPECT_EQ(drawn("drawText").size(), 96u) << "a 97th key is not drawn";
    c.text({0, 0, 50, 20}, "cached size", 8.0f, 0xFF000000, false, 0, false);
    EXPECT_EQ(drawn("drawText").size(), 97u);
    EXPECT_EQ(fontsCreated, 96u);
    resources.release();
    EXPECT_EQ(resources.fonts.used(), 0);
}

TEST_F(CanvasTest, BrandImagesSplitAtTheEmblemWhenTinted) {
    ASSERT_TRUE(resources.loadBrandImages());
    const int ww = resources.brand[0].width(), lw = resources.brand[1].width();
    EXPECT_EQ(lw, 512);
    {
        SharedGdiCanvas c = canvas();
        c.image({34, 17.5f, 178, 35}, 0, 0);
        c.image({34, 17.5f, 178, 35}, 0, 0xFFFFFFFF);
        c.image({246, 19.5f, 121, 31}, 1, 0xFF142E36);
        c.image({246, 19.5f, 121, 31}, 7, 0);  // anything but 0 is the logo
    }
    const auto lines = drawn("drawImage");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("dst 34 17.5 178 35 src 0 0 " + std::to_string(ww)), std::string::npos) << lines[0];
    const float s = 0.26168224f * static_cast<float>(ww), d = s * 178 / static_cast<float>(ww);
    char expected[160];
    std::snprintf(expected, sizeof expected, "dst 34 17.5 %g 35 src 0 0 %g", d, s);
    EXPECT_NE(lines[1].find(expected), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("tint"), std::string::npos);
    EXPECT_NE(lines[2].find("tint=#FFFFFFFF"), std::string::npos) << lines[2];
    std::snprintf(expected, sizeof expected, "src %g 0", s);
    EXPECT_NE(lines[2].find(expected), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("src 0 0 95 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("tint=#FF142E36"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("512x"), std::string::npos) << lines[5];

    // Pixels: the silhouette takes the tint's colour, the emblem keeps its own.
    vask::platform::Image target = vask::platform::Image::create(178, 35);
    {
        vask::platform::RasterCanvas raster(target);
        SharedGdiCanvas c(raster, resources, {1120, 776}, fontsCreated);
        c.image({0, 0, 178, 35}, 0, 0xFFFF0000);
        raster.flush();
    }
    bool red = false, emblemNotRed = false;
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 178; ++x) {
            const std::uint32_t p = target.pixel(x, y);
            if (p >> 24 < 0xF0) continue;
            if (x > 60 && (p & 0x00FFFFFF) == 0x00FF0000) red = true;
            if (x < 40 && (p & 0x00FFFFFF) != 0x00FF0000) emblemNotRed = true;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(emblemNotRed);
}

TEST_F(CanvasTest, ThemeCardsDrawOnlyForTheirIndexes) {
    SharedGdiCanvas c = canvas();
    c.themeThumbnail({0, 0, 120, 75}, 0);
    c.themeThumbnail({0, 0, 120, 75}, 2);
    c.themeThumbnail({0, 0, 120, 75}, 3);
    c.themeThumbnail({0, 0, 120, 75}, -1);
    c.themeThumbnail({0, 0, 0, 75}, 1);
    c.themeThumbnail({0, 0, 120, -5}, 1);
    const auto lines = drawn("drawImage");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("240x150 dst 0 0 120 75"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("highquality tileflip"), std::string::npos) << lines[0];
    EXPECT_TRUE(resources.themeCardDecoded[0] && resources.themeCardDecoded[2] && !resources.themeCardDecoded[1]);
}

TEST_F(CanvasTest, BackdropIsRasterisedOncePerKeyAndSlot) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    {
        SharedGdiCanvas c = canvas();
        for (float opacity : {0.0f, -1.0f, nan, inf}) c.backdropImage({6, 138, 1108, 478}, opacity);
        c.backdropImage({6, 138, 0, 478}, 0.5f);
        c.backdropImage({6, 138, 1108, -1}, 0.5f);
    }
    EXPECT_EQ(resources.backdropRasterisations, 0u);
    EXPECT_TRUE(recording.log().empty());

    {
        SharedGdiCanvas c = canvas();
        c.backdropImage({6, 138, 1108, 478}, 7.0f);  // taken as fully opaque
        c.backdropImage({6, 138, 1108, 478}, 7.0f);
    }
    EXPECT_EQ(resources.backdropRasterisations, 1u);
    EXPECT_EQ(resources.backdrop[0].key[6], 1.0f);
    EXPECT_TRUE(resources.backdrop[0].valid);
    EXPECT_EQ(resources.backdrop[0].device, (vask::platform::IRect{6, 138, 1108, 478}));
    const auto copies = drawn("drawImage");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0].find("1108x478 dst 6 138 1108 478 src 0 0 1108 478 nearest"), std::string::npos) << copies[0];
    EXPECT_EQ(drawn("clipRect").size(), 2u);

    // A new window size rasterises again; width 600 uses slot 1, 601 slot 0.
    {
        SharedGdiCanvas c = canvas({1400, 970});
        c.backdropImage({6, 138, 1108, 478}, 1.0f);
        c.backdropImage({0, 0, 600, 100}, 1.0f);
        c.backdropImage({0, 0, 601, 100}, 1.0f);
        c.backdropImage({0, 0, 600, 100}, 1.0f);
    }
    EXPECT_EQ(resources.backdropRasterisations, 4u);
    EXPECT_EQ(resources.backdrop[1].key[2], 600.0f);
    EXPECT_EQ(resources.backdrop[0].key[2], 601.0f);
    EXPECT_EQ(resources.backdrop[0].device, (vask::platform::IRect{0, 0, 752, 125}));

    // A device rectangle beyond 2560 x 1900 shows no painting, and the same
    // request is not tried again.
    recording.clearLog();
    {
        SharedGdiCanvas c = canvas({5000, 3464});
        c.backdropImage({0, 0, 600, 100}, 1.0f);
        c.backdropImage({0, 0, 600, 100}, 1.0f);
    }
    EXPECT_EQ(resources.backdropRasterisations, 5u);
    EXPECT_TRUE(resources.backdrop[1].valid);
    EXPECT_FALSE(resources.backdrop[1].bitmap.valid());
    EXPECT_TRUE(drawn("drawImage").empty());
}

TEST_F(CanvasTest, BackdropPixelsCoverTheRectangleOnly) {
    vask::platform::Image target = vask::platform::Image::create(560, 388);
    {
        vask::platform::RasterCanvas raster(target);
        raster.scale(0.5f, 0.5f);
        SharedGdiCanvas c(raster, resources, {560, 388}, fontsCreated);
        c.backdropImage({6, 138, 1108, 478}, 0.5f);
        EXPECT_EQ(c.savedStates(), 0);
        raster.flush();
    }
    EXPECT_EQ(target.pixel(2, 2) >> 24, 0u);
    EXPECT_EQ(target.pixel(280, 60) >> 24, 0u);
    const std::uint32_t inside = target.pixel(280, 200);
    EXPECT_NEAR(static_cast<int>(inside >> 24), 128, 2) << std::hex << inside;
    EXPECT_EQ(target.pixel(559, 387) >> 24, 0u);
}

TEST_F(CanvasTest, APreviewedPhotoTakesThePaintingsPlaceAndIsRasterisedOncePerKeyAndPhoto) {
    // A 2 x 1 photo: left pixel opaque red, right pixel opaque blue.
    auto photo = std::make_shared<vask::photo_cache::Asset>();
    photo->serial = 1;
    photo->width = 2;
    photo->height = 1;
    for (std::uint32_t argb : {0xFFFF0000u, 0xFF0000FFu})
        for (int b = 0; b < 4; ++b) photo->pixels.push_back(static_cast<std::uint8_t>(argb >> (8 * b)));
    vask::platform::Image target = vask::platform::Image::create(1120, 776);
    const auto frame = [&](std::shared_ptr<const vask::photo_cache::Asset> asset, float opacity) {
        vask::platform::RasterCanvas raster(target);
        SharedGdiCanvas c(raster, resources, {1120, 776}, fontsCreated);
        c.usePhoto(std::move(asset));
        c.backdropImage({6, 138, 1108, 478}, opacity);
        c.backdropImage({6, 138, 1108, 478}, opacity);
        raster.flush();
    };
    frame(photo, 1.0f);
    EXPECT_EQ(resources.photoRasterisations, 1u);
    EXPECT_EQ(resources.backdropRasterisations, 0u);  // the painting is not made
    // Covering 1108 x 478 from 2 x 1: the whole width, red at the left, blue at the right.
    const std::uint32_t left = target.pixel(12, 400), right = target.pixel(1108, 400);
    EXPECT_GT((left >> 16) & 0xFF, 0xE0u) << std::hex << left;
    EXPECT_LT(left & 0xFF, 0x20u) << std::hex << left;
    EXPECT_GT(right & 0xFF, 0xE0u) << std::hex << right;
    EXPECT_LT((right >> 16) & 0xFF, 0x20u) << std::hex << right;
    EXPECT_EQ(left >> 24, 0xFFu);
    EXPECT_EQ(target.pixel(3, 400) >> 24, 0u);  // outside the rectangle
    frame(photo, 1.0f);
    EXPECT_EQ(resources.photoRasterisations, 1u);
    frame(photo, 0.5f);  // a new key
    EXPECT_EQ(resources.photoRasterisations, 2u);
    auto other = std::make_shared<vask::photo_cache::Asset>(*photo);
    other->serial = 2;
    frame(other, 0.5f);  // a new photo
    EXPECT_EQ(resources.photoRasterisations, 3u);
    EXPECT_EQ(resources.photo.asset, other);
    other->pixels.pop_back();  // unusable: drawn as nothing, cache emptied
    frame(std::make_shared<vask::photo_cache::Asset>(*other), 0.5f);
    EXPECT_FALSE(resources.photo.hasAsset());
    frame(nullptr, 1.0f);  // no photo: the painting again
    EXPECT_EQ(resources.backdropRasterisations, 1u);
    resources.release();
    EXPECT_FALSE(resources.photo.hasAsset());
}

}  // namespace
