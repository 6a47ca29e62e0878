// Draws the LATTIS editor's compiled-in pictures into a folder (the PNGs
// beside this file are committed; run this program only to change them):
//   wordmark.png        856 x 168: the lattice emblem (left 224 pixels, kept
//                       in colour) and the letters LATTIS (drawn as a
//                       silhouette in the text colour of the theme)
//   logo.png            512 x 131: the product-line ring (left 95 pixels)
//                       and the letters VASKAUDIO
//   beach-painting.png  1024 x 448: the graph backdrop of the Beach theme
//   theme-cream.png, theme-graphite.png, theme-beach.png
//                       240 x 150: theme cards, a small editor in each palette
// All shapes are our own: letters are polygons on a 100-unit grid.
//   lattis_make_artwork lattis/editor/artwork
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lattis/render/recipe.h"
#include "platform/image_codec.h"
#include "platform/raster_canvas.h"

namespace {

using vask::platform::Brush;
using vask::platform::Image;
using vask::platform::LinearGradient;
using vask::platform::Path;
using vask::platform::Pen;
using vask::platform::PointF;
using vask::platform::RasterCanvas;
using vask::platform::RectF;

struct Letter {
    float width;
    std::vector<std::vector<PointF>> contours;  // the outline, then holes
};

Letter letter(char c) {
    switch (c) {
        case 'L': return {60, {{{0, 0}, {16, 0}, {16, 84}, {60, 84}, {60, 100}, {0, 100}}}};
        case 'T': return {68, {{{0, 0}, {68, 0}, {68, 16}, {42, 16}, {42, 100}, {26, 100}, {26, 16}, {0, 16}}}};
        case 'I': return {16, {{{0, 0}, {16, 0}, {16, 100}, {0, 100}}}};
        case 'A':
            return {76, {{{30, 0}, {46, 0}, {76, 100}, {59, 100}, {52, 76}, {24, 76}, {17, 100}, {0, 100}},
                         {{28, 62}, {48, 62}, {38, 27}}}};
        case 'S':
            return {66, {{{10, 0}, {66, 0}, {66, 16}, {16, 16}, {16, 42}, {56, 42}, {66, 52}, {66, 90}, {56, 100},
                          {0, 100}, {0, 84}, {50, 84}, {50, 58}, {10, 58}, {0, 48}, {0, 10}}}};
        case 'V': return {76, {{{0, 0}, {17, 0}, {38, 76}, {59, 0}, {76, 0}, {46, 100}, {30, 100}}}};
        case 'K':
            return {74, {{{0, 0}, {16, 0}, {16, 40}, {52, 0}, {73, 0}, {29, 48}, {74, 100}, {53, 100}, {16, 56},
                          {16, 100}, {0, 100}}}};
        case 'U':
            return {70, {{{0, 0}, {16, 0}, {16, 84}, {54, 84}, {54, 0}, {70, 0}, {70, 90}, {60, 100}, {10, 100}, {0, 90}}}};
        case 'D':
            return {72, {{{0, 0}, {52, 0}, {72, 20}, {72, 80}, {52, 100}, {0, 100}},
                         {{16, 16}, {46, 16}, {56, 26}, {56, 74}, {46, 84}, {16, 84}}}};
        case 'O':
            return {72, {{{14, 0}, {58, 0}, {72, 14}, {72, 86}, {58, 100}, {14, 100}, {0, 86}, {0, 14}},
                         {{22, 16}, {50, 16}, {56, 22}, {56, 78}, {50, 84}, {22, 84}, {16, 78}, {16, 22}}}};
        default: return {40, {}};
    }
}

// The word's letters, `height` pixels tall, from (left, top), in `brush`.
void drawWord(RasterCanvas& canvas, const char* word, float left, float top, float height, float gap, const Brush& brush) {
    const float k = height / 100.0f;
    float x = left;
    for (const char* c = word; *c; ++c) {
        const Letter l = letter(*c);
        Path path;
        path.setFillRule(vask::platform::FillRule::EvenOdd);
        for (const auto& contour : l.contours) {
            std::vector<PointF> moved;
            for (const PointF& p : contour) moved.push_back({x + p.x * k, top + p.y * k});
            path.addPolygon(moved);
        }
        canvas.fillPath(path, brush);
        x += (l.width + gap) * k;
    }
}

float wordWidth(const char* word, float height, float gap) {
    float w = 0;
    for (const char* c = word; *c; ++c) w += letter(*c).width + (c[1] ? gap : 0);
    return w * height / 100.0f;
}

bool save(const Image& image, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    if (!vask::platform::savePng(image.view(), path.c_str())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A diamond lattice: a rotated square of four tiles, two teal and two amber.
void drawLatticeEmblem(RasterCanvas& canvas, float cx, float cy, float half) {
    const float t = half / 2.0f;
    const std::uint32_t tiles[4] = {0xFF00836D, 0xFFD77A21, 0xFFD77A21, 0xFF00A88B};
    const PointF centres[4] = {{cx, cy - t}, {cx - t, cy}, {cx + t, cy}, {cx, cy + t}};
    for (int i = 0; i < 4; ++i) {
        const float g = t - half * 0.07f;
        const PointF c = centres[i];
        const PointF diamond[4] = {{c.x, c.y - g}, {c.x + g, c.y}, {c.x, c.y + g}, {c.x - g, c.y}};
        canvas.fillPolygon(diamond, tiles[i]);
    }
}

Image wordmark() {
    Image image = Image::create(856, 168);
    RasterCanvas canvas(image);
    canvas.setAntialias(true);
    drawLatticeEmblem(canvas, 112, 84, 72);
    const float height = 100, gap = 16;
    const float left = 224 + (856 - 224 - wordWidth("LATTIS", height, gap)) / 2;
    drawWord(canvas, "LATTIS", left, 34, height, gap, Brush(0xFF142E36));
    canvas.flush();
    return image;
}

Image logo() {
    Image image = Image::create(512, 131);
    RasterCanvas canvas(image);
    canvas.setAntialias(true);
    canvas.drawEllipse({14, 32, 67, 67}, Pen(0xFFD77A21, 12));
    canvas.fillEllipse({37, 55, 21, 21}, Brush(0xFF00836D));
    const float height = 56, gap = 14;
    const float left = 95 + (512 - 95 - wordWidth("VASKAUDIO", height, gap)) / 2;
    drawWord(canvas, "VASKAUDIO", left, 37, height, gap, Brush(0xFF142E36));
    canvas.flush();
    return image;
}

Image beachPainting() {
    constexpr int W = 1024, H = 448;
    Image image = Image::create(W, H);
    RasterCanvas canvas(image);
    canvas.setAntialias(true);
    canvas.fillRect({0, 0, W, 240}, Brush::vertical({0, 0, W, 240}, 0xFF9FD3E0, 0xFFF3E2C4));
    canvas.fillEllipse({730, 70, 110, 110}, Brush(0xFFFFD98A));
    for (int i = 0; i < 5; ++i)
        canvas.fillEllipse({60.0f + 190.0f * i, 40.0f + 22.0f * (i % 2), 170, 38}, Brush(0x40FFFFFF));
    canvas.fillRect({0, 240, W, 110}, Brush::vertical({0, 240, W, 110}, 0xFF3E9DB0, 0xFF7FC5C8));
    for (int row = 0; row < 6; ++row) {
        std::vector<PointF> wave;
        for (int x = 0; x <= W; x += 8)
            wave.push_back({static_cast<float>(x),
                            250.0f + 16.0f * row + 3.0f * std::sin(0.03f * x + 1.7f * row)});
        canvas.drawPolyline(wave, Pen(0x50FFFFFF, 2));
    }
    std::vector<PointF> shore;
    for (int x = 0; x <= W; x += 8)
        shore.push_back({static_cast<float>(x), 330.0f + 18.0f * std::sin(0.006f * x + 0.4f)});
    shore.push_back({W, H});
    shore.push_back({0, H});
    canvas.fillPolygon(shore, Brush::vertical({0, 310, W, 138}, 0xFFF1DDB0, 0xFFDDBE86));
    std::vector<PointF> foam(shore.begin(), shore.end() - 2);
    canvas.drawPolyline(foam, Pen(0xC0FFFFFF, 4));
    canvas.flush();
    return image;
}

Image themeCard(const vask::appearance::recipe::Data& theme) {
    const auto& p = theme.palette;
    Image image = Image::create(240, 150);
    RasterCanvas canvas(image);
    canvas.setAntialias(true);
    canvas.fillRect({0, 0, 240, 150}, Brush(p.surface));
    canvas.fillRect({10, 8, 46, 8}, Brush(p.text));
    canvas.fillRect({150, 6, 80, 12}, Brush(0xFF1C2328));
    canvas.fillRect({0, 24, 56, 16}, Brush(p.target));
    canvas.fillRect({0, 42, 240, 76}, Brush(p.canvas));
    if (theme.backdrop == vask::appearance::recipe::beachPainting) {
        canvas.fillRect({0, 42, 240, 40}, Brush::vertical({0, 42, 240, 40}, 0x709FD3E0, 0x70F3E2C4));
        canvas.fillRect({0, 82, 240, 36}, Brush(0x703E9DB0));
    }
    std::vector<PointF> curve;
    for (int i = 0; i <= 60; ++i) {
        const float t = i / 60.0f;
        const float cut = t < 0.1f ? 1.0f : std::max(0.0f, 1.0f - (t - 0.1f) / 0.6f);
        curve.push_back({4 + 232 * t, 46 + 66 * cut * cut});
    }
    canvas.drawPolyline(curve, Pen(p.target, 2.5f));
    for (int i = 0; i < 3; ++i) canvas.drawEllipse({14.0f + 40 * i, 124, 18, 18}, Pen(p.target, 3));
    canvas.fillRect({176, 124, 8, 20}, Brush(theme.input_meter.colour));
    canvas.fillRect({190, 130, 8, 14}, Brush(theme.output_meter.colour));
    canvas.fillRect({208, 130, 24, 6}, Brush(p.accent));
    canvas.flush();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = save(wordmark(), folder, "wordmark.png") && save(logo(), folder, "logo.png") &&
              save(beachPainting(), folder, "beach-painting.png");
    const char* cards[3] = {"theme-cream.png", "theme-graphite.png", "theme-beach.png"};
    for (int i = 0; i < 3 && ok; ++i) ok = save(themeCard(vask::appearance::presetRecipe(i)), folder, cards[i]);
    return ok ? 0 : 1;
}
