// A drawing's layers learnt as numbers per pixel make the drawing again over
// any opaque pixels, byte for byte; a drawing they cannot describe is
// refused, and nothing is half made.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "platform/layer_blend.h"
#include "platform/raster_canvas.h"

namespace vask::platform {
namespace layerblendtest {

constexpr int kWidth = 240, kHeight = 40;

void noise(Image& image, std::uint32_t seed) {
    std::uint32_t* pixels = image.pixels();
    for (int k = 0; k < image.width() * image.height(); ++k) {
        seed = seed * 747796405u + 2891336453u;
        pixels[k] = 0xFF000000u | (seed >> 8);
    }
}

void copy(const ImageView& from, const ImageView& to) {
    for (int y = 0; y < from.height; ++y) std::memcpy(to.row(y), from.row(y), static_cast<std::size_t>(from.width) * 4);
}

bool same(const Image& a, const Image& b) {
    return std::memcmp(a.pixels(), b.pixels(), static_cast<std::size_t>(a.width() * a.height()) * 4) == 0;
}

// A label as the editors draw one: a translucent rounded plate, then a line
// of text over it, at `scale`.
struct Label {
    float scale;
    void plate(Canvas& c) const {
        c.save();
        c.scale(scale, scale);
        c.fillRoundRect({3.3f, 2.2f, 150.7f, 24.0f}, 2.0f, 0xE8F2EDE6);
        c.restore();
    }
    void text(Canvas& c) const {
        c.save();
        c.scale(scale, scale);
        c.drawText("Gain cut / dB 0.4", {8.4f, 3.1f, 150.0f, 22.0f}, Font("Sans", 13.0f), 0xFF33404C);
        c.restore();
    }
    void layer(int which, const ImageView& out) const {
        RasterCanvas c(out);
        if (which == 0) plate(c);
        else text(c);
    }
    void whole(const ImageView& out) const {
        RasterCanvas c(out);
        plate(c);
        text(c);
    }
};

LayerBlend learnt(const Label& label, bool& ok) {
    LayerBlend blend;
    ok = blend.learn(
        kWidth, kHeight, 2,
        [&](int layer, std::uint32_t over, const ImageView& out) {
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) out.row(y)[x] = over;
            label.layer(layer, out);
            return true;
        },
        [&](const ImageView& under, const ImageView& out) {
            copy(under, out);
            label.whole(out);
            return true;
        });
    return blend;
}

TEST(LayerBlend, ALabelLearntAtEachScaleIsMadeAgainOverAnyPixelsByteForByte) {
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        const Label label{scale};
        bool ok = false;
        const LayerBlend blend = learnt(label, ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(blend.learnt());
        for (const std::uint32_t seed : {7u, 1234567u}) {
            Image drawn = Image::create(kWidth, kHeight), made = Image::create(kWidth, kHeight);
            noise(drawn, seed);
            noise(made, seed);
            label.whole(drawn.view());
            ASSERT_TRUE(blend.apply(made.view()));
            EXPECT_TRUE(same(drawn, made));
        }
        // Over a plain picture (the plot's base) too.
        Image drawn = Image::create(kWidth, kHeight), made = Image::create(kWidth, kHeight);
        drawn.fill(0xFF1C2630);
        made.fill(0xFF1C2630);
        label.whole(drawn.view());
        ASSERT_TRUE(blend.apply(made.view()));
        EXPECT_TRUE(same(drawn, made));
    }
}

TEST(LayerBlend, OneLayerGivesTheRoundedProductPlusItsBase) {
    // Every pixel's layer leaves a = 10 over black and 110 over white: over
    // 200 it leaves 10 + (200 * 100 + 128 + ((200 * 100 + 128) >> 8)) >> 8 = 88.
    LayerBlend blend;
    ASSERT_TRUE(blend.learn(
        4, 2, 1,
        [](int, std::uint32_t over, const ImageView& out) {
            const std::uint32_t v = over == 0xFF000000u ? 10 : 110;
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) out.row(y)[x] = 0xFF000000u | v * 0x010101u;
            return true;
        },
        [](const ImageView& under, const ImageView& out) {
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    std::uint32_t pixel = 0xFF000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const std::uint32_t t = ((under.row(y)[x] >> shift) & 0xFF) * 100 + 128;
                        pixel |= (10 + ((t + (t >> 8)) >> 8)) << shift;
                    }
                    out.row(y)[x] = pixel;
                }
            return true;
        }));
    Image box = Image::create(4, 2);
    box.fill(0xFFC80000u | 200u << 8 | 255u);  // red 200, green 200, blue 255
    ASSERT_TRUE(blend.apply(box.view()));
    EXPECT_EQ(box.pixel(3, 1), 0xFF585800u | 110u);
}

TEST(LayerBlend, DrawingsItCannotDescribeAreRefusedAndNothingIsHalfMade) {
    const Label label{1.0f};
    const auto layers = [&](int layer, std::uint32_t over, const ImageView& out) {
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.row(y)[x] = over;
        label.layer(layer, out);
        return true;
    };
    struct Case {
        const char* name;
        LayerBlend::DrawLayer drawLayer;
        LayerBlend::DrawAll drawAll;
    };
    const Case cases[] = {
        // The whole drawing holds more than its layers (a third layer).
        {"more than its layers", layers,
         [&](const ImageView& under, const ImageView& out) {
             copy(under, out);
             label.whole(out);
             RasterCanvas(out).fillRect({40, 10, 30, 12}, 0x80FF0000);
             return true;
         }},
        // A pixel that depends on its neighbours (the picture moved by one).
        {"neighbours",
         layers,
         [&](const ImageView& under, const ImageView& out) {
             for (int y = 0; y < out.height; ++y)
                 for (int x = 0; x < out.width; ++x) out.row(y)[x] = under.row(y)[x > 0 ? x - 1 : 0];
             label.whole(out);
             return true;
         }},
        // A layer that leaves pixels that are not opaque.
        {"not opaque",
         [&](int layer, std::uint32_t over, const ImageView& out) {
             layers(layer, over, out);
             out.row(3)[5] = 0x80402010;
             return true;
         },
         [&](const ImageView& under, const ImageView& out) {
             copy(under, out);
             label.whole(out);
             return true;
         }},
        // A drawing that fails.
        {"failed", [](int, std::uint32_t, const ImageView&) { return false; },
         [](const ImageView&, const ImageView&) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerBlend blend;
        EXPECT_FALSE(blend.learn(kWidth, kHeight, 2, c.drawLayer, c.drawAll));
        EXPECT_FALSE(blend.learnt());
    }
    // Learnt, but over a box with a pixel it changes that is not opaque, or
    // of another size: refused, the box as it was.
    bool ok = false;
    const LayerBlend blend = learnt(label, ok);
    ASSERT_TRUE(ok);
    Image box = Image::create(kWidth, kHeight);
    noise(box, 99);
    box.setPixel(20, 14, 0x40102030);
    const Image before = box;
    EXPECT_FALSE(blend.apply(box.view()));
    EXPECT_TRUE(same(box, before));
    Image other = Image::create(kWidth - 1, kHeight);
    EXPECT_FALSE(blend.apply(other.view()));
}

}  // namespace layerblendtest
}  // namespace vask::platform
