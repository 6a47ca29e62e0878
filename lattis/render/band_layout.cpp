#include "lattis/render/band_layout.h"

#include <algorithm>
#include <cmath>

namespace vask::bandlayout {

namespace {

constexpr float kLeft = 6, kTop = 138, kWidth = 1108, kHeight = 478;

int clampBand(int selected) noexcept { return std::clamp(selected, 0, 2); }

float segmentDistance(Point p, Point a, Point b) noexcept {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = dx * dx + dy * dy;
    float t = 0;
    if (length > 0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0f, 1.0f);
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

std::optional<MultipointEnvelope::Pattern> pattern(const lattis_private::OptionalCurve& band) {
    const auto& v = band.values;
    if (!band.engaged || v[lattis_private::kCurveEnabled] != 1.0f) return std::nullopt;
    const float count = v[lattis_private::kCurveCount];
    if (!std::isfinite(count) || count < 2 || count > 12 || count != std::trunc(count)) return std::nullopt;
    MultipointEnvelope::Pattern p;
    p.enabled = true;
    p.count = static_cast<std::int32_t>(count);
    for (int i = 0; i < p.count; ++i) {
        const float time = v[static_cast<std::size_t>(lattis_private::curveTime(i))];
        const float cut = v[static_cast<std::size_t>(lattis_private::curveCut(i))];
        const float segment = v[static_cast<std::size_t>(lattis_private::curveSegment(i))];
        if (!std::isfinite(time) || !std::isfinite(cut) || !std::isfinite(segment) || time < 0 || time > 100 || cut < 0 ||
            cut > 100 || segment < 0 || segment > 2)
            return std::nullopt;
        auto& point = p.points[static_cast<std::size_t>(i)];
        point.time = time / 100.0f;
        point.cut = cut / 100.0f;
        point.segment = static_cast<std::int32_t>(segment);
    }
    return MultipointEnvelope::normalized(p);
}

std::vector<Point> trace(const MultipointEnvelope::Pattern& p) {
    std::vector<Point> points;
    points.reserve(513);
    for (int i = 0; i <= 512; ++i) {
        const float phase = static_cast<float>(i) / 512.0f;
        points.push_back({kLeft + static_cast<float>(i) * kWidth / 512.0f, kTop + kHeight * MultipointEnvelope::amount(p, phase)});
    }
    return points;
}

void paint(lattiseditor::SharedGdiCanvas& canvas, const Curves& curves, int selected, Colour haloColour) {
    canvas.save();
    canvas.graphics().clipRect({kLeft, kTop, kWidth, kHeight});
    const int chosen = clampBand(selected);
    for (const int step : {1, 2, 0}) {
        const int band = (chosen + step) % 3;
        const auto p = pattern(curves[static_cast<std::size_t>(band)]);
        if (!p) continue;
        const std::vector<Point> line = trace(*p);
        const Colour colour = colors[static_cast<std::size_t>(band)];
        if (band != chosen) {
            canvas.polyline(line, colour, 1.6f);
            continue;
        }
        canvas.polyline(line, haloColour, 6);
        canvas.polyline(line, colour, 3);
        for (int i = 0; i < p->count; ++i) {
            const auto& node = p->points[static_cast<std::size_t>(i)];
            const float x = kLeft + kWidth * node.time, y = kTop + kHeight * node.cut;
            canvas.ellipse({x - 5, y - 5, 10, 10}, haloColour, 0, true);
            canvas.ellipse({x - 4, y - 4, 8, 8}, colour, 1.5f, false);
        }
    }
    canvas.restore();
}

int hitBand(const Curves& curves, float x, float y, int selected, float tolerance) {
    if (x < kLeft || x >= kLeft + kWidth || y < kTop || y >= kTop + kHeight) return -1;
    const int chosen = clampBand(selected);
    int result = -1;
    float best = 0;
    for (const int step : {0, 1, 2}) {
        const int band = (chosen + step) % 3;
        const auto p = pattern(curves[static_cast<std::size_t>(band)]);
        if (!p) continue;
        const std::vector<Point> line = trace(*p);
        float distance = INFINITY;
        for (std::size_t i = 0; i + 1 < line.size(); ++i) distance = std::min(distance, segmentDistance({x, y}, line[i], line[i + 1]));
        if (distance > tolerance) continue;
        if (result < 0 || distance < best - 0.01f) {
            result = band;
            best = distance;
        }
    }
    return result;
}

}  // namespace vask::bandlayout
