/*
 * Builds and checks the private settings records. defaultBandCurve fills a curve from the pattern
 * parameters' defaults, and validBandCurve tests one curve against each parameter's range and the
 * point rules. validSettings tests a whole record: its mode, the depths and every engaged curve of
 * both band sets, and the LIVE depths. The anonymous-namespace helpers supply the whole-number and
 * finite-range tests.
 */
#include "lattis/processor/private/settings.h"

#include <cmath>

#include "lattis/processor/parameters.h"

namespace lattis_private {

namespace {

using vask::lattislab::Parameters;

// NaN fails because it never equals itself, but infinities pass, so callers test the range first.
bool whole(float v) noexcept { return std::trunc(v) == v; }

// Both bounds are inclusive, and NaN or an infinity fails before any comparison.
bool finiteWithin(float v, float lo, float hi) noexcept { return std::isfinite(v) && v >= lo && v <= hi; }

bool validDepths(const std::array<float, 3>& depths, float hi) noexcept {
    for (float d : depths)
        if (!finiteWithin(d, 0.0f, hi)) return false;
    return true;
}

}  // namespace

BandCurve defaultBandCurve() noexcept {
    BandCurve curve{};
    for (int i = 0; i < kCurveValues; ++i)
        curve[static_cast<std::size_t>(i)] = Parameters::list[static_cast<std::size_t>(kFirstCurveIndex + i)].defaultValue;
    // The stored default for patternEnabled is overwritten with 1, because validBandCurve accepts
    // only exactly 1.
    curve[kCurveEnabled] = 1.0f;
    return curve;
}

bool validBandCurve(const BandCurve& curve) noexcept {
    for (int i = 0; i < kCurveValues; ++i) {
        const auto& row = Parameters::list[static_cast<std::size_t>(kFirstCurveIndex + i)];
        if (!finiteWithin(curve[static_cast<std::size_t>(i)], row.min, row.max)) return false;
    }
    if (curve[kCurveEnabled] != 1.0f) return false;
    const float countValue = curve[kCurveCount];
    // The loop above has already bounded the count to its parameter's range, so the only thing
    // left to check is that it is whole before the cast.
    if (!whole(countValue)) return false;
    const int count = static_cast<int>(countValue);  // 2..12 by its range
    if (curve[curveTime(0)] != 0.0f) return false;
    // With a count of 10, for example, this reads curveTime(9) = 29, which must hold exactly 100.
    // The first point's time, at index 2, must be exactly 0.
    if (curve[static_cast<std::size_t>(curveTime(count - 1))] != 100.0f) return false;
    // Only points below count are checked for whole segment kinds and rising times; later points
    // only need to be within their ranges.
    for (int i = 0; i < count; ++i) {
        if (!whole(curve[static_cast<std::size_t>(curveSegment(i))])) return false;
        if (i >= 1 && !(curve[static_cast<std::size_t>(curveTime(i - 1))] < curve[static_cast<std::size_t>(curveTime(i))]))
            return false;
    }
    return true;
}

bool validSettings(const Settings& settings) noexcept {
    if (settings.mode < 0 || settings.mode > 3) return false;
    // Both band sets are checked whatever the mode, so a record whose unused set is bad still
    // fails here.
    for (const BandSet* set : {&settings.sync, &settings.kick}) {
        // Depths may be exactly 0 or exactly 36.
        if (!validDepths(set->depth, 36.0f)) return false;
        for (const OptionalCurve& c : set->curve)
            if (c.engaged && !validBandCurve(c.values)) return false;
    }
    return validDepths(settings.liveDepth, 100.0f);
}

}  // namespace lattis_private
