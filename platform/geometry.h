#pragma once
// Points, sizes, rectangles and the 2-D affine matrix of the drawing layer.
// Floating-point values are in the canvas's world units; integer rectangles
// are device pixels (window areas, dirty regions).
#include <algorithm>
#include <cmath>

namespace vask::platform {

struct PointF {
    float x = 0, y = 0;
};

struct SizeF {
    float width = 0, height = 0;
};

struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
    float right() const noexcept { return x + width; }
    float bottom() const noexcept { return y + height; }
    bool empty() const noexcept { return !(width > 0) || !(height > 0); }
    // Half-open containment: x <= px < x + width.
    bool contains(float px, float py) const noexcept { return px >= x && px < x + width && py >= y && py < y + height; }
};

struct IPoint {
    int x = 0, y = 0;
    bool operator==(const IPoint&) const = default;
};

struct ISize {
    int width = 0, height = 0;
    bool operator==(const ISize&) const = default;
};

struct IRect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const noexcept { return x + width; }
    int bottom() const noexcept { return y + height; }
    bool empty() const noexcept { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const noexcept { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const IRect&) const = default;
};

inline IRect intersect(const IRect& a, const IRect& b) noexcept {
    const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int r = std::min(a.right(), b.right()), btm = std::min(a.bottom(), b.bottom());
    if (r <= l || btm <= t) return {};
    return {l, t, r - l, btm - t};
}

inline IRect unite(const IRect& a, const IRect& b) noexcept {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const int r = std::max(a.right(), b.right()), btm = std::max(a.bottom(), b.bottom());
    return {l, t, r - l, btm - t};
}

// Hands `add` the (at most four, disjoint) rectangles of `r` outside `hole`.
template <class Add>
void subtractRect(const IRect& r, const IRect& hole, Add&& add) {
    const IRect cut = intersect(r, hole);
    if (cut.empty()) {
        if (!r.empty()) add(r);
        return;
    }
    if (cut.y > r.y) add(IRect{r.x, r.y, r.width, cut.y - r.y});
    if (cut.bottom() < r.bottom()) add(IRect{r.x, cut.bottom(), r.width, r.bottom() - cut.bottom()});
    if (cut.x > r.x) add(IRect{r.x, cut.y, cut.x - r.x, cut.height});
    if (cut.right() < r.right()) add(IRect{cut.right(), cut.y, r.right() - cut.right(), cut.height});
}

// The smallest pixel rectangle covering a float rectangle.
inline IRect coveringPixels(const RectF& r) noexcept {
    const double l = std::floor(r.x), t = std::floor(r.y);
    const double rt = std::ceil(static_cast<double>(r.x) + r.width), b = std::ceil(static_cast<double>(r.y) + r.height);
    return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(rt - l), static_cast<int>(b - t)};
}

// Affine transform in the GDI+ element order:
//   x' = m11 x + m21 y + dx,  y' = m12 x + m22 y + dy.
struct Matrix {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    static Matrix translation(double tx, double ty) noexcept { return {1, 0, 0, 1, tx, ty}; }
    static Matrix scaling(double sx, double sy) noexcept { return {sx, 0, 0, sy, 0, 0}; }
    static Matrix rotation(double degrees) noexcept {
        const double r = degrees * 3.14159265358979323846 / 180.0;
        const double c = std::cos(r), s = std::sin(r);
        return {c, s, -s, c, 0, 0};
    }
    // this applied after `first`: result(p) = this(first(p)).
    Matrix after(const Matrix& first) const noexcept {
        return {first.m11 * m11 + first.m12 * m21,
                first.m11 * m12 + first.m12 * m22,
                first.m21 * m11 + first.m22 * m21,
                first.m21 * m12 + first.m22 * m22,
                first.dx * m11 + first.dy * m21 + dx,
                first.dx * m12 + first.dy * m22 + dy};
    }
    PointF map(float x, float y) const noexcept {
        return {static_cast<float>(m11 * x + m21 * y + dx), static_cast<float>(m12 * x + m22 * y + dy)};
    }
    bool isIdentity() const noexcept { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
    bool operator==(const Matrix&) const = default;
};

}  // namespace vask::platform
