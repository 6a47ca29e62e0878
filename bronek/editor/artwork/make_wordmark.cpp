// Draws the BRONEK wordmark (wordmark.png beside this file): six geometric
// letters with chamfered corners, 100 units tall, filled with a horizontal
// gradient from the MASS accent to the LIFT accent on a transparent
// background. The PNG is committed; run this program only to change it:
//   bronek_make_wordmark bronek/editor/artwork/wordmark.png
#include <cstdio>
#include <vector>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"

namespace {

using vask::platform::PointF;

struct Letter {
    float width;
    std::vector<std::vector<PointF>> contours;  // first the outline, then holes
};

const std::vector<PointF> kUpperBowl = {{16, 16}, {52, 16}, {56, 20}, {56, 38}, {52, 42}, {16, 42}};

std::vector<Letter> letters() {
    return {
        {72, {{{0, 0}, {58, 0}, {72, 14}, {72, 38}, {64, 50}, {72, 62}, {72, 86}, {58, 100}, {0, 100}},
              kUpperBowl,
              {{16, 58}, {52, 58}, {56, 62}, {56, 80}, {52, 84}, {16, 84}}}},
        {72, {{{0, 0}, {58, 0}, {72, 14}, {72, 44}, {60, 56}, {72, 100}, {54, 100}, {40, 58}, {16, 58}, {16, 100}, {0, 100}},
              kUpperBowl}},
        {72, {{{14, 0}, {58, 0}, {72, 14}, {72, 86}, {58, 100}, {14, 100}, {0, 86}, {0, 14}},
              {{22, 16}, {50, 16}, {56, 22}, {56, 78}, {50, 84}, {22, 84}, {16, 78}, {16, 22}}}},
        {72, {{{0, 0}, {16, 0}, {56, 68}, {56, 0}, {72, 0}, {72, 100}, {56, 100}, {16, 32}, {16, 100}, {0, 100}}}},
        {66, {{{0, 0}, {66, 0}, {66, 16}, {16, 16}, {16, 42}, {56, 42}, {56, 58}, {16, 58}, {16, 84}, {66, 84}, {66, 100}, {0, 100}}}},
        {74, {{{0, 0}, {16, 0}, {16, 40}, {52, 0}, {73, 0}, {29, 48}, {74, 100}, {53, 100}, {16, 56}, {16, 100}, {0, 100}}}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    constexpr int kWidth = 540, kHeight = 128;
    constexpr float kGap = 14, kTop = 14;
    const std::vector<Letter> word = letters();
    float total = kGap * static_cast<float>(word.size() - 1);
    for (const Letter& l : word) total += l.width;

    vask::platform::Image image = vask::platform::Image::create(kWidth, kHeight);
    vask::platform::RasterCanvas canvas(image);
    canvas.setAntialias(true);
    const float left = (kWidth - total) / 2;
    const vask::platform::Brush brush(
        vask::platform::LinearGradient{{left, 0}, {left + total, 0}, 0xFFFFA18B, 0xFFC9B8F7, vask::platform::GradientWrap::Clamp});
    float x = left;
    for (const Letter& l : word) {
        vask::platform::Path path;
        path.setFillRule(vask::platform::FillRule::EvenOdd);
        for (const auto& contour : l.contours) {
            std::vector<PointF> moved;
            for (const PointF& p : contour) moved.push_back({x + p.x, kTop + p.y});
            path.addPolygon(moved);
        }
        canvas.fillPath(path, brush);
        x += l.width + kGap;
    }
    canvas.flush();
    if (!vask::platform::savePng(image.view(), argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
