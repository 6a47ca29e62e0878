// The small line glyphs and the rack stage icons: each is one path stroked
// in one call with round caps and joins, never filled.
#include <array>
#include <initializer_list>

#include "tavro/pages/canvas.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

vp::Pen roundPen(Argb colour, float width) {
    vp::Pen pen(colour, width, vp::LineCap::Round);
    pen.join = vp::LineJoin::Round;
    return pen;
}

// Builds figures in a local frame: point (x, y) lands at origin + scale * (x - cx, y - cy).
struct FigureBuilder {
    vp::Path& path;
    float ox, oy, scale, cx, cy;

    PointF at(float x, float y) const { return {ox + (x - cx) * scale, oy + (y - cy) * scale}; }
    void polyline(std::initializer_list<PointF> points) const {
        path.startFigure();
        bool first = true;
        for (PointF p : points) {
            const PointF q = at(p.x, p.y);
            if (first) path.moveTo(q.x, q.y);
            else path.lineTo(q.x, q.y);
            first = false;
        }
    }
    void line(float x1, float y1, float x2, float y2) const { polyline({{x1, y1}, {x2, y2}}); }
    // Starts a figure at p0 when `fresh`, then a Bézier to p1.
    void bezier(PointF p0, PointF c1, PointF c2, PointF p1, bool fresh) const {
        if (fresh) {
            path.startFigure();
            const PointF s = at(p0.x, p0.y);
            path.moveTo(s.x, s.y);
        }
        const PointF a = at(c1.x, c1.y), b = at(c2.x, c2.y), e = at(p1.x, p1.y);
        path.bezierTo(a.x, a.y, b.x, b.y, e.x, e.y);
    }
    void rectOutline(float x, float y, float w, float h) const {
        polyline({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        path.closeFigure();
    }
};

}  // namespace

void Canvas::drawGlyph(int id, PointF centre, float size, Argb colour) const {
    if (!graphics || id < 0 || id > 3 || !(size > 0) || !isVisibleColour(colour)) return;
    vp::Path path;
    const FigureBuilder f{path, centre.x, centre.y, size / 24.0f, 12.0f, 12.0f};
    switch (id) {
        case 0:
            f.rectOutline(3, 8, 4, 8);
            f.rectOutline(10, 5, 4, 14);
            f.rectOutline(17, 8, 4, 8);
            break;
        case 1:
            f.line(5, 12, 19, 12);
            f.line(12, 5, 12, 19);
            break;
        case 2:
            f.line(2, 12, 9, 12);
            f.bezier({6, 12}, {8, 12}, {8, 6}, {12, 6}, true);
            f.bezier({12, 6}, {16, 6}, {16, 12}, {18, 12}, false);
            f.line(15, 12, 22, 12);
            break;
        case 3:
            for (float c : {5.0f, 12.0f, 19.0f}) f.line(c, 12, c + 0.1f, 12);
            break;
    }
    const float width = (id == 3 ? 2.5f : 1.55f) * size / 24.0f;
    graphics->drawPath(path, roundPen(colour, width));
}

void Canvas::drawStageIcon(int id, PointF centre, Argb colour) const {
    if (!graphics || id < 0 || id > 10 || !isVisibleColour(colour)) return;
    vp::Path path;
    const FigureBuilder f{path, centre.x, centre.y, 1.0f, 0.0f, 0.0f};
    switch (id) {
        case 0:  // EQ: bell
            f.bezier({-11, 4}, {-5, 4}, {-5, -7}, {0, -7}, true);
            f.bezier({0, -7}, {5, -7}, {5, 4}, {11, 4}, false);
            break;
        case 1:  // Gate: two posts and a bar
            f.line(-9, -6, -9, 6);
            f.line(9, -6, 9, 6);
            f.line(-9, 3, 4, -5);
            break;
        case 2:  // Track Comp: compressor curve
            f.line(-10, 7, -3, 0);
            f.bezier({-3, 0}, {-1, -2}, {1, -3}, {4, -3.5f}, true);
            f.line(4, -3.5f, 11, -4.5f);
            break;
        case 3:  // De-esser: decaying zigzag
            f.polyline({{-11, 3}, {-8, -5}, {-5, 5}, {-2, -4}, {1, 3}, {4, -2}, {7, 1}, {11, 0}});
            break;
        case 4:  // Multiband: three level bars
            f.line(-7, 6, -7, -1);
            f.line(0, 6, 0, -6);
            f.line(7, 6, 7, 1);
            break;
        case 5:  // Glue: brackets joined by a bar
            f.polyline({{-2, -5}, {-7, -5}, {-10, -2}, {-10, 2}, {-7, 5}, {-2, 5}});
            f.polyline({{2, -5}, {7, -5}, {10, -2}, {10, 2}, {7, 5}, {2, 5}});
            f.line(-5, 0, 5, 0);
            break;
        case 6:  // Smooth: two parallel soft steps
            f.bezier({-11, -1}, {-4, -1}, {-2, -6}, {4, -5}, true);
            f.bezier({4, -5}, {7, -5}, {9, -3}, {11, -3}, false);
            f.bezier({-11, 5}, {-4, 5}, {-2, 0}, {4, 1}, true);
            f.bezier({4, 1}, {7, 1}, {9, 3}, {11, 3}, false);
            break;
        case 7:  // Transient: spike on a baseline
            f.polyline({{-11, 5}, {-6, 5}, {-3, -8}, {0, 6}, {3, 1}, {7, 4}, {11, 5}});
            break;
        case 8:  // Clip: flat-topped wave
            f.polyline({{-11, 5}, {-8, 5}, {-4, -5}, {4, -5}, {8, 5}, {11, 5}});
            break;
        case 9:  // De-Hum: baseline with three notches
            f.polyline({{-11, -4}, {-8, -4}, {-6, 5}, {-4, -4}, {-2, -4}, {0, 5}, {2, -4}, {4, -4}, {6, 5}, {8, -4},
                        {11, -4}});
            break;
        case 10:  // Noise Reduction: noise settling to a flat line
            f.polyline({{-11, 3}, {-8, -4}, {-5, 5}, {-2, -5}, {1, 2}, {4, 0}, {11, 0}});
            break;
    }
    graphics->drawPath(path, roundPen(colour, 1.6f));
}

}  // namespace tavro::ui
