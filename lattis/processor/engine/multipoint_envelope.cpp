/*
 * Repairs and evaluates multipoint ducking patterns, and supplies the default one. normalized
 * clamps the count to 2..12, replaces non-finite times and cuts, resets invalid segment shapes,
 * then forces the used times to rise by at least 0.001 from exactly 0 to exactly 1. amount does
 * not rely on normalization: it reads each point through the same clamping helpers and finds the
 * first used point at or past the phase. It then interpolates from the point before, shaped by
 * that earlier point's segment.
 */
#include "lattis/processor/engine/multipoint_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vask {
namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Nearest float not above / not below a double.
float floatAtMost(double v) {
    float f = static_cast<float>(v);
    // A double rounded to float may land above v; one step toward minus infinity then gives the
    // largest float not above it, so float rounding never eats into the 0.001 spacing.
    if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
float floatAtLeast(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// A count outside 2..12 is pulled in, e.g. 0 reads as 2 and 20 as 12.
int clampedCount(std::int32_t count) { return std::clamp<std::int32_t>(count, 2, MultipointEnvelope::kMaxPoints); }

// A point's time as the curve reads it: clamped, or evenly spaced when it is
// not finite.
double readTime(const MultipointEnvelope::Pattern& p, int i, int n) {
    const float t = p.points[static_cast<std::size_t>(i)].time;
    if (std::isfinite(t)) return clamp01(t);
    // A non-finite time is spaced evenly, e.g. point 3 with n = 4 reads as 0.75.
    return static_cast<double>(static_cast<float>(i) / static_cast<float>(n));
}
double readCut(const MultipointEnvelope::Pattern& p, int i) {
    const float c = p.points[static_cast<std::size_t>(i)].cut;
    return std::isfinite(c) ? clamp01(c) : 0.0;
}

}  // namespace

MultipointEnvelope::Pattern MultipointEnvelope::defaultPattern() noexcept {
    Pattern p;
    p.enabled = false;
    p.count = 10;
    p.points = {{{0.0f, 0.0f, kStep},
                 {0.02f, 1.0f, kSmooth},
                 {0.23f, 0.0f, kStep},
                 {0.27f, 1.0f, kSmooth},
                 {0.48f, 0.0f, kStep},
                 {0.52f, 1.0f, kSmooth},
                 {0.73f, 0.0f, kStep},
                 {0.77f, 1.0f, kSmooth},
                 {0.98f, 0.0f, kLinear},
                 {1.0f, 0.0f, kLinear},
                 {1.0f, 0.0f, kLinear},  // 11th and 12th: beyond the default's ten
                 {1.0f, 0.0f, kLinear}}};
    return p;
}

MultipointEnvelope::Pattern MultipointEnvelope::normalized(Pattern p) noexcept {
    p.count = clampedCount(p.count);
    const int n = p.count - 1;
    for (int i = 0; i < kMaxPoints; ++i) {
        Point& pt = p.points[static_cast<std::size_t>(i)];
        if (std::isfinite(pt.time)) {
            pt.time = clamp01(pt.time);
        } else {
            // Unused points beyond the count go to the end of the cycle.
            pt.time = i < p.count ? static_cast<float>(i) / static_cast<float>(n) : 1.0f;
        }
        pt.cut = std::isfinite(pt.cut) ? clamp01(pt.cut) : 0.0f;
        if (pt.segment < kStep || pt.segment > kSmooth) pt.segment = kLinear;
    }
    // Upper bounds leave room for every later point at 0.001 spacing.
    std::array<float, kMaxPoints> upper{};
    upper[static_cast<std::size_t>(n)] = 1.0f;
    // Walks backwards from 1: with n = 9, upper[8] is just under 0.999 and upper[0] just under
    // 0.991, each rounded down.
    for (int k = n; k >= 1; --k) {
        upper[static_cast<std::size_t>(k - 1)] = floatAtMost(static_cast<double>(upper[static_cast<std::size_t>(k)]) - 0.001);
    }
    p.points[0].time = 0.0f;
    for (int k = 1; k <= n - 1; ++k) {
        auto& t = p.points[static_cast<std::size_t>(k)].time;
        // Each inner time moves at least 0.001 past its predecessor, then is capped so the
        // remaining points still fit before 1.
        const float earliest = floatAtLeast(static_cast<double>(p.points[static_cast<std::size_t>(k - 1)].time) + 0.001);
        t = std::min(upper[static_cast<std::size_t>(k)], std::max(t, earliest));
    }
    p.points[static_cast<std::size_t>(n)].time = 1.0f;
    return p;
}

float MultipointEnvelope::amount(const Pattern& p, double x) noexcept {
    if (!p.enabled || !std::isfinite(x)) return 0.0f;
    const int count = clampedCount(p.count);
    const int n = count - 1;
    if (x <= 0.0) return static_cast<float>(readCut(p, 0));
    if (x >= 1.0) return static_cast<float>(readCut(p, n));
    for (int k = 1; k <= n; ++k) {
        const double t1 = readTime(p, k, n);
        if (x > t1) continue;
        const double endCut = readCut(p, k);
        if (x == t1) return static_cast<float>(endCut);
        const double t0 = readTime(p, k - 1, n);
        // Coincident or out-of-order raw times make the segment a jump to its end cut.
        if (t1 <= t0) return static_cast<float>(endCut);
        double t = std::clamp((x - t0) / (t1 - t0), 0.0, 1.0);
        switch (p.points[static_cast<std::size_t>(k - 1)].segment) {
            case kStep: t = 0.0; break;
            // Smoothstep 3t² − 2t³, e.g. t = 0.25 gives 0.15625; a step segment holds the start
            // cut up to the next point.
            case kSmooth: t = t * t * (3.0 - 2.0 * t); break;
            default: break;
        }
        const double v = std::lerp(readCut(p, k - 1), endCut, t);
        return static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
    // Reached when no used time is at or past x, e.g. when the last raw time is below 1.
    return static_cast<float>(readCut(p, n));
}

}  // namespace vask
