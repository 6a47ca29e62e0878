#include "platform/font_map.h"
#include "platform/raster_canvas.h"
#include "platform/tests/testkit.h"
#include "platform/text_layouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <thread>
#include <vector>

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

// A partial repaint draws every text against a small clip: a text whose ink
// reaches into the clip must ink there exactly as when drawn whole, however
// little of it the clip holds (overhangs of italic and descending glyphs
// included), at any scale.
// A text drawn under a clip of one device row or column, or with the whole
// clip but only such a strip to be shown (a piece of a repaint: lines whose
// ink reaches nothing shown are left out), inks the strip as the text drawn
// whole does.
TEST(Text, ATextUnderASmallClipOrShowingASmallAreaInksThereWhatItInksDrawnWhole) {
    const Font font("Segoe UI", 18, FontWeight::Bold, true);
    const std::string words = "fjWgy \xC3\x86Qj/";
    for (const bool shownOnly : {false, true}) {
        for (const float scale : {1.0f, 1.5f, 0.75f}) {
            for (HAlign align : {HAlign::Near, HAlign::Far}) {
                const RectF box{30, 14, 110, 22};
                const auto draw = [&](Image& image, const IRect* strip) {
                    RasterCanvas canvas(image);
                    if (strip && shownOnly) canvas.setShownAreas(std::span<const IRect>(strip, 1));
                    canvas.scale(scale, scale);
                    if (strip && !shownOnly)
                        canvas.clipRect({strip->x / scale, strip->y / scale, strip->width / scale, strip->height / scale});
                    canvas.drawText(words, box, font, 0xFF000000, TextFormat::aligned(align));
                    canvas.flush();
                };
                Image whole = Image::create(260, 80);
                draw(whole, nullptr);
                ASSERT_FALSE(inkBounds(whole, 1).empty());
                // Strips one device pixel wide and one tall, over the whole image.
                std::vector<IRect> strips;
                for (int x = 0; x < 260; ++x) strips.push_back({x, 0, 1, 80});
                for (int y = 0; y < 80; ++y) strips.push_back({0, y, 260, 1});
                for (const IRect& strip : strips) {
                    Image part = Image::create(260, 80);
                    draw(part, &strip);
                    for (int y = strip.y; y < strip.bottom(); ++y)
                        for (int x = strip.x; x < strip.right(); ++x)
                            ASSERT_EQ(whole.pixel(x, y), part.pixel(x, y))
                                << (shownOnly ? "shown " : "clipped ") << "scale " << scale << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Text, MalformedUtf8AndUtf16AreDrawnWithoutFailing) {
    Image image = Image::create(100, 20);
    RasterCanvas canvas(image);
    canvas.drawText(std::string_view("ab\xff\xfe" "cd", 6), {0, 0, 100, 20}, Font("Segoe UI", 12), 0xFF000000);
    canvas.drawText(std::u16string_view(u"Amplitude: 0\u20131"), {0, 0, 100, 20}, Font("Segoe UI", 12), 0xFF000000);
    canvas.flush();
    EXPECT_FALSE(inkBounds(image, 64).empty());
}

// Texts that differ from each other in one thing only: a kept line must
// never be taken for another.
struct TextCase {
    const char* text;
    Font font;
    float boxWidth;
    float sx, sy, tx, ty;
};

const std::vector<TextCase>& textCases() {
    static const std::vector<TextCase> cases = {
        {"Modeled EQ response", Font("Segoe UI", 12), 150, 1, 1, 0, 0},
        {"Modeled EQ response", Font("Segoe UI", 12), 150, 1, 1, 3.25f, 1.5f},   // only moved
        {"Modeled EQ response", Font("Segoe UI", 12), 150, 1.5f, 1.5f, 0, 0},   // scaled
        {"Modeled EQ response", Font("Segoe UI", 12), 150, 1, 1.39f, 0, 0},     // page stretch
        {"Modeled EQ response", Font("Segoe UI", 12), 60, 1, 1, 0, 0},          // ellipsised
        {"Modeled EQ response", Font("Segoe UI", 12), 61, 1, 1, 0, 0},
        {"Modeled EQ response", Font("Segoe UI", 13), 150, 1, 1, 0, 0},
        {"Modeled EQ response", Font("Segoe UI", 12, FontWeight::Bold), 150, 1, 1, 0, 0},
        {"Modeled EQ response", Font("Segoe UI", 12, FontWeight::Regular, true), 150, 1, 1, 0, 0},
        {"Modeled EQ response", Font("Bahnschrift", 12), 150, 1, 1, 0, 0},
        {"Modeled EQ responsf", Font("Segoe UI", 12), 150, 1, 1, 0, 0},
        {"1.23 kHz", Font("Bahnschrift", 14), 150, 1, 1, 0, 0},
    };
    return cases;
}

Image drawTextCase(const TextCase& c) {
    Image image = Image::create(320, 80);
    RasterCanvas canvas(image);
    canvas.translate(c.tx, c.ty);
    canvas.scale(c.sx, c.sy);
    canvas.drawText(c.text, {4, 4, c.boxWidth, 30}, c.font, 0xFF000000);
    canvas.flush();
    return image;
}

bool samePixels(const Image& a, const Image& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.pixels(), b.pixels(), static_cast<std::size_t>(a.width()) * a.height() * 4) == 0;
}

TEST(Text, KeptLinesDrawTheSamePixelsAsFreshOnesAndNeverStandInForAnotherText) {
    // Fresh: a new thread starts with no kept lines.
    std::vector<Image> fresh;
    std::thread([&fresh] {
        for (const TextCase& c : textCases()) fresh.push_back(drawTextCase(c));
    }).join();
    const auto& cases = textCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_GT(testing::countWhere(fresh[i], [](std::uint32_t p) { return p != 0; }), 20) << cases[i].text;
    for (std::size_t i = 1; i < cases.size(); ++i) EXPECT_FALSE(samePixels(fresh[0], fresh[i])) << i;

    // Here: laid out on the first pass (in reverse order), kept for the second and third.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const std::size_t i = pass == 0 ? cases.size() - 1 - k : k;
            EXPECT_TRUE(samePixels(drawTextCase(cases[i]), fresh[i])) << "case " << i << " pass " << pass;
        }
        if (pass == 1) {
            // Far more texts than are kept: the old lines are dropped, then laid out again.
            Image image = Image::create(40, 20);
            RasterCanvas canvas(image);
            for (int n = 0; n < static_cast<int>(text::kKeptLines) + 40; ++n)
                canvas.drawText(std::to_string(n), {0, 0, 40, 20}, Font("Segoe UI", 10), 0xFF000000);
            EXPECT_EQ(text::keptLines(), text::kKeptLines);
        }
    }
}

// Sizes are kept per text and font: measured again they are the same, a
// text in another size, weight, style or family is measured afresh, and
// only the last kMeasuresKept are kept.
TEST(TextMeasure, KeptSizesAreThoseOfTheirOwnTextAndFont) {
    std::thread([] {
        const Font fonts[] = {Font("Segoe UI", 13), Font("Segoe UI", 11), Font("Segoe UI", 13, FontWeight::Bold),
                              Font("Segoe UI", 13, FontWeight::Regular, true), Font("Bahnschrift", 13)};
        const char* texts[] = {"Noise", "Track 2", "Pending", "De-esser", "Multiband"};
        std::vector<SizeF> first;
        for (const Font& f : fonts)
            for (const char* t : texts) first.push_back(text::measure(t, f));
        EXPECT_EQ(text::keptMeasures(), std::size(fonts) * std::size(texts));
        std::size_t i = 0;
        for (const Font& f : fonts)
            for (const char* t : texts) {
                const SizeF again = text::measure(t, f);
                EXPECT_EQ(again.width, first[i].width) << t;
                EXPECT_EQ(again.height, first[i].height) << t;
                ++i;
            }
        // Each font measures "Multiband" to a width of its own.
        for (std::size_t a = 0; a < std::size(fonts); ++a)
            for (std::size_t b = a + 1; b < std::size(fonts); ++b)
                EXPECT_NE(first[a * std::size(texts) + 4].width, first[b * std::size(texts) + 4].width) << a << " " << b;
        // Far more texts than are kept: the oldest are dropped, sizes still right.
        for (int n = 0; n < static_cast<int>(text::kMeasuresKept) + 10; ++n) text::measure(std::to_string(n), fonts[0]);
        EXPECT_EQ(text::keptMeasures(), text::kMeasuresKept);
        EXPECT_EQ(text::measure("Noise", fonts[0]).width, first[0].width);
        text::releaseMeasures();
        EXPECT_EQ(text::keptMeasures(), 0u);
    }).join();
}

}  // namespace
}  // namespace vask::platform
