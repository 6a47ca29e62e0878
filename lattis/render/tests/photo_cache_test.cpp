// The photo raster: device rectangle, centred cover crop, opacity, limits.
#include "lattis/render/photo_cache.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace vask::photo_cache {
namespace {

// A 4 x 2 photo: columns 0..1 opaque red, 2..3 opaque blue.
Asset halves() {
    Asset a;
    a.serial = 1;
    a.width = 4;
    a.height = 2;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint32_t argb = x < 2 ? 0xFFFF0000u : 0xFF0000FFu;
            // Each pixel is appended as four bytes copied from one 32-bit value, so the byte order
            // in pixels follows the host's; 4 x 2 pixels give 32 bytes, exactly width x height x
            // 4.
            a.pixels.resize(a.pixels.size() + 4);
            std::memcpy(a.pixels.data() + a.pixels.size() - 4, &argb, 4);
        }
    return a;
}

TEST(PhotoRaster, CoversTheDestinationWithTheCentredCropAtItsDevicePosition) {
    // 100 x 100 from a 4 x 2 photo: k = 50, the crop is the middle 2 x 2.
    const std::optional<GdiRaster> r = rasterize(halves(), {0, 0, 100, 100, 1, 1, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->left, 0);
    EXPECT_EQ(r->top, 0);
    ASSERT_EQ(r->bitmap.width(), 100);
    ASSERT_EQ(r->bitmap.height(), 100);
    // The scaled photo is 200 x 100 and the centred crop drops 50 scaled pixels on each side, so
    // destination columns 0..49 come from source column 1 (red) and 50..99 from source column 2
    // (blue).
    EXPECT_EQ(r->bitmap.pixel(5, 50), 0xFFFF0000u);
    EXPECT_EQ(r->bitmap.pixel(95, 50), 0xFF0000FFu);

    // x' = 21, y' = 40.5, w' = 100, h' = 60: floor and ceil of the edges.
    const std::optional<GdiRaster> placed = rasterize(halves(), {10.5f, 20.25f, 50, 30, 2, 2, 1});
    // left is floor(21) = 21 and top is floor(40.5) = 40; the right edge ceil(21 + 100) = 121
    // gives width 100, and the bottom edge ceil(40.5 + 60) = 101 gives height 61, one more than h'
    // because the top edge is fractional.
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->left, 21);
    EXPECT_EQ(placed->top, 40);
    EXPECT_EQ(placed->bitmap.width(), 100);
    EXPECT_EQ(placed->bitmap.height(), 61);
}

TEST(PhotoRaster, OpacityScalesAlpha) {
    const std::optional<GdiRaster> r = rasterize(halves(), {0, 0, 40, 20, 1, 1, 0.5f});
    ASSERT_TRUE(r);
    // Alpha 255 x 0.5 is 127.5, so either rounding of it passes with the tolerance of 1.
    EXPECT_NEAR(static_cast<int>(r->bitmap.pixel(2, 10) >> 24), 128, 1);
}

TEST(PhotoRaster, RefusesUnusableAssetsAndDeviceRectanglesBeyondTheLimits) {
    Asset shortBytes = halves();
    // Removing one byte leaves 31, short of the 32 that width x height x 4 needs.
    shortBytes.pixels.pop_back();
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        Asset asset;
        Key key;
    };
    // The fifth and sixth key values scale x and width, and y and height. So 1281 x 2 = 2562 and
    // 951 x 2 = 1902 go past the limits, while the check after the loop, at 1280 x 2 and 950 x 2,
    // lands exactly on them and passes. Both limits are therefore inclusive.
    const Case cases[] = {
        {"bytes short of width x height x 4", shortBytes, {0, 0, 10, 10, 1, 1, 1}},
        {"wider than 2560 device pixels", halves(), {0, 0, 1281, 10, 2, 1, 1}},
        {"taller than 1900 device pixels", halves(), {0, 0, 10, 951, 1, 2, 1}},
        {"not finite", halves(), {nan, 0, 10, 10, 1, 1, 1}},
        {"beyond 100,000 pixels", halves(), {100001, 0, 10, 10, 1, 1, 1}},
        {"empty", halves(), {0, 0, 0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_FALSE(rasterize(c.asset, c.key)) << c.name;
    EXPECT_TRUE(rasterize(halves(), {0, 0, 1280, 950, 2, 2, 1}));  // exactly 2560 x 1900
}

TEST(PhotoRaster, KeysCompareAllSevenValuesAndCacheClearDropsBoth) {
    const Key k{1, 2, 3, 4, 1, 1, 0.5f};
    Key other = k;
    EXPECT_TRUE(sameKey(k, other));
    other.opacity = 0.51f;
    EXPECT_FALSE(sameKey(k, other));
    Key withNan = k;
    withNan.x = std::nanf("");
    // Floating-point == is false for NaN, so a key holding NaN does not even match itself.
    EXPECT_FALSE(sameKey(withNan, withNan));

    Cache cache;
    cache.asset = std::make_shared<Asset>(halves());
    cache.key = k;
    cache.raster = rasterize(*cache.asset, k);
    ASSERT_TRUE(cache.raster);
    // clear must drop the asset, the raster and the optional key together.
    cache.clear();
    EXPECT_FALSE(cache.hasAsset());
    EXPECT_FALSE(cache.raster);
    EXPECT_FALSE(cache.key);
}

}  // namespace
}  // namespace vask::photo_cache
