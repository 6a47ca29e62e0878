#include "platform/font_map.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"

#include <gtest/gtest.h>

namespace vask::platform {
namespace {

using testing::inkBounds;
using testing::KeepImageOnFailure;

using testing::testName;

TEST(Fonts, EditorFamiliesResolveThroughTheShippedAliases) {
    EXPECT_EQ(text::resolvedFamily("Segoe UI"), "Open Sans");
    EXPECT_EQ(text::resolvedFamily("Consolas"), "Inconsolata");
    EXPECT_EQ(text::resolvedFamily("Bahnschrift"), "OSP-DIN");
    const std::string semibold = text::resolvedFamily("Segoe UI Semibold");
    EXPECT_EQ(semibold.rfind("Open Sans", 0), 0u) << semibold;
    // An unknown family still gives some font.
    EXPECT_FALSE(text::resolvedFamily("No Such Family 123").empty());
}

TEST(Fonts, MetricsAndMeasurementScaleWithTheSize) {
    const FontMetrics small = text::metrics(Font("Segoe UI", 10));
    const FontMetrics large = text::metrics(Font("Segoe UI", 20));
    EXPECT_GT(small.lineSpacing, 10);
    EXPECT_NEAR(large.lineSpacing, 2 * small.lineSpacing, 1);
    const SizeF a = text::measure("00000000", Font("Consolas", 17, FontWeight::Bold));
    EXPECT_GT(a.width, 8 * 6);
    EXPECT_LT(a.width, 8 * 12);
    // Trailing spaces count, as with MeasureTrailingSpaces.
    EXPECT_GT(text::measure("ab  ", Font("Segoe UI", 12)).width, text::measure("ab", Font("Segoe UI", 12)).width);
}

TEST(Text, AlignsNearCentreAndFarAndCentresVertically) {
    const RectF box{0, 0, 200, 40};
    const Font font("Segoe UI", 16);
    for (HAlign align : {HAlign::Near, HAlign::Centre, HAlign::Far}) {
        Image image = Image::create(200, 40);
        KeepImageOnFailure keep(image, testName() + "_" + std::to_string(static_cast<int>(align)));
        RasterCanvas canvas(image);
        canvas.drawText("Hello", box, font, 0xFF000000, TextFormat::aligned(align));
        canvas.flush();
        const IRect ink = inkBounds(image, 64);
        ASSERT_FALSE(ink.empty());
        const float inkCentre = ink.x + ink.width / 2.0f;
        switch (align) {
            case HAlign::Near: EXPECT_LE(ink.x, 4); break;
            case HAlign::Centre: EXPECT_NEAR(inkCentre, 100, 4); break;
            case HAlign::Far: EXPECT_GE(ink.right(), 196); break;
        }
        EXPECT_NEAR(ink.y + ink.height / 2.0f, 20, 5);
    }
}

TEST(Text, TooWideTextEndsInAnEllipsisInsideTheBoxAndClipCutsIt) {
    const std::string longText = "A rather long label that cannot fit";
    const Font font("Segoe UI", 14);
    Image image = Image::create(200, 30);
    KeepImageOnFailure keep(image, testName());
    RasterCanvas canvas(image);
    const RectF box{10, 0, 100, 30};
    canvas.drawText(longText, box, font, 0xFF000000);
    canvas.flush();
    IRect ink = inkBounds(image, 64);
    EXPECT_GE(ink.x, 10);
    EXPECT_LE(ink.right(), 111);
    EXPECT_GE(ink.right(), 90);  // the ellipsis reaches the end of the box
    canvas.clear(0);
    TextFormat noEllipsis;
    noEllipsis.ellipsis = false;
    canvas.drawText(longText, box, font, 0xFF000000, noEllipsis);
    canvas.flush();
    EXPECT_GT(inkBounds(image, 64).right(), 150);  // runs past the box: no wrap
    canvas.clear(0);
    noEllipsis.clip = true;
    canvas.drawText(longText, box, font, 0xFF000000, noEllipsis);
    canvas.flush();
    EXPECT_LE(inkBounds(image, 1).right(), 110);
    EXPECT_GT(text::measure(longText, font).width, 150);
}

TEST(Text, MalformedUtf8AndUtf16AreDrawnWithoutFailing) {
    Image image = Image::create(100, 20);
    RasterCanvas canvas(image);
    canvas.drawText(std::string_view("ab\xff\xfe" "cd", 6), {0, 0, 100, 20}, Font("Segoe UI", 12), 0xFF000000);
    canvas.drawText(std::u16string_view(u"Amplitude: 0\u20131"), {0, 0, 100, 20}, Font("Segoe UI", 12), 0xFF000000);
    canvas.flush();
    EXPECT_FALSE(inkBounds(image, 64).empty());
}

}  // namespace
}  // namespace vask::platform
