#pragma once
// A span centred on a value with a relative half width: the rounded clip
// curve's knee around its ceiling, as the Clip page draws it.
#include <cmath>

namespace tavro::ui {

struct CentredSpan {
    double centre = 1.0;
    double low = 0.625;
    double high = 1.375;
    double halfWidth = 0.375;
    double halfOverWidth = 4.0 / 3.0;  // 0.5 / halfWidth, 0 for a degenerate span

    // Centre c, half width c x r. False (span unchanged) when c is not a
    // finite value above 0 or r lies outside 0..1.
    bool set(double c, double r) noexcept {
        if (!std::isfinite(c) || !(c > 0.0) || !(r >= 0.0 && r <= 1.0)) return false;
        const double w = r * c;
        const double lo = c - w;
        const double hi = c + w;
        if (lo < c && c < hi) *this = {c, lo, hi, w, 0.5 / w};
        else *this = {c, c, c, 0.0, 0.0};
        return true;
    }
};

}  // namespace tavro::ui
