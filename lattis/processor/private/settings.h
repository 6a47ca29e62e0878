#pragma once
// The private, non-automatable configuration of LATTIS: whether the ducking
// runs on the full band or on three bands (low, mid, high), and per band
// the depth and, for the SYNC and KICK engines, an optional band curve that
// replaces the multi-point pattern. Plain value types, no VST3 include.
#include <array>
#include <cstdint>

namespace lattis_private {

// A band curve: the plain values of the 38 pattern parameters (model
// indices 15..52): patternEnabled, patternCount, then time, cut and segment
// kind of points 1..12.
inline constexpr int kCurveValues = 38;
inline constexpr int kFirstCurveIndex = 15;  // model index of patternEnabled
using BandCurve = std::array<float, kCurveValues>;

struct OptionalCurve {
    bool engaged = false;
    BandCurve values{};  // 38 zeros when not engaged

    bool operator==(const OptionalCurve&) const = default;
};

struct BandSet {
    std::array<float, 3> depth{6.0f, 12.0f, 18.0f};  // dB, 0..36
    std::array<OptionalCurve, 3> curve{};

    bool operator==(const BandSet&) const = default;
};

enum Mode : std::int32_t {
    kFullBand = 0,
    kSyncBands = 1,
    kKickBands = 2,
    kLiveBands = 3,
};

struct Settings {
    std::int32_t mode = kFullBand;
    BandSet sync{};
    BandSet kick{};
    std::array<float, 3> liveDepth{0.0f, 50.0f, 100.0f};  // %, 0..100

    bool operator==(const Settings&) const = default;
};

// Index helpers within a band curve (point i counted from 0).
inline constexpr int kCurveEnabled = 0;
inline constexpr int kCurveCount = 1;
constexpr int curveTime(int point) { return 2 + 3 * point; }
constexpr int curveCut(int point) { return 3 + 3 * point; }
constexpr int curveSegment(int point) { return 4 + 3 * point; }

// The pattern parameter defaults with patternEnabled 1: ten points.
BandCurve defaultBandCurve() noexcept;

// The band-curve rule: every value finite and within its parameter's
// range, patternEnabled exactly 1, a whole count, time[0] 0 and
// time[count - 1] 100, whole segment kinds and strictly rising times for
// the points below count.
bool validBandCurve(const BandCurve& curve) noexcept;

// The whole-record rule: mode 0..3; in both band sets every depth finite
// and 0..36 and every present curve valid; every LIVE depth finite and
// 0..100.
bool validSettings(const Settings& settings) noexcept;

}  // namespace lattis_private
