#pragma once
// The tick's bookkeeping that does not need the window: validation of a
// fresh telemetry snapshot, value comparisons with NaN equal to NaN, the
// output peak holds and loudness history, the Glue gain-reduction history,
// the parameter caches and the repaint decision on telemetry. Pure data and
// functions of their arguments; the window's tick (editor_tick.cpp) runs
// them in order.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"

namespace tavro::ui {

// Equal, or both NaN.
inline bool sameValue(float a, float b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }
inline bool sameValue(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }
// Every pair of the two ranges equal or both NaN.
bool sameFloats(std::span<const float> a, std::span<const float> b) noexcept;

// Brings a snapshot read from the controller within the ranges the painters
// accept: a bad sample rate becomes 0 (and the spectra invalid), states
// outside their values -1, a correlation without two channels or outside
// -1..1 NaN, noise profile values outside -60..0 dB NaN, the reference
// duration and position into range, a spectral-gain count outside 2..2049 0.
void validateTelemetry(TelemetrySnapshot& s) noexcept;

// The four output peak holds (chain input L/R, delivered output L/R) and
// the loudness history of the Output page.
inline constexpr std::uint64_t kPeakHoldMs = 1500;
inline constexpr std::uint64_t kPeakOverMs = 2000;
inline constexpr std::size_t kLoudnessHistoryCapacity = 64;
inline constexpr double kLoudnessHistoryMinStep = 0.24;  // seconds between points

struct PeakHold {
    float held = kUnavailable;   // dBFS, NaN none
    std::uint64_t holdUntil = 0; // ms, 0 none
    std::uint64_t overUntil = 0; // ms, 0 none
};

struct LoudnessPoint {
    double seconds = 0.0;
    float value = kUnavailable;
};

struct OutputMeterHolds {
    std::array<PeakHold, 4> peaks{};
    std::array<LoudnessPoint, kLoudnessHistoryCapacity> history{};
    std::size_t historyCount = 0;

    void clearPeaks() noexcept { peaks = {}; }
    bool clearHistory() noexcept;  // true when it held points
    // One tick: `previous` is the copy of the last tick, `loudnessEnabled`
    // "Output Loudness Enable" on. True when a held value, an over state or
    // the history changed.
    bool update(const TelemetrySnapshot& s, const TelemetrySnapshot& previous, std::uint64_t now,
                bool loudnessEnabled) noexcept;
};

// The Glue page's gain-reduction history: at most one sample per 30 ms,
// a ring of 104.
inline constexpr std::size_t kGlueHistorySize = 104;
inline constexpr std::uint64_t kGlueSampleMs = 30;

struct GlueHistory {
    struct Sample {
        std::uint64_t timeMs = 0;
        float reductionDb = kUnavailable;
    };
    std::array<Sample, kGlueHistorySize> samples{};
    std::size_t writeIndex = 0;
    std::uint64_t lastSampleMs = 0;

    void reset() noexcept { *this = GlueHistory{}; }
    // Takes a sample when 30 ms passed since the last one; NaN while the
    // chain is bypassed, Glue is off, or the value is not finite or is
    // negative. True when a sample was taken.
    bool sample(std::uint64_t now, float reductionDb, bool chainBypassed, bool glueOn) noexcept;
};

template <std::size_t N>
constexpr std::array<double, N> nanDoubles() noexcept {
    std::array<double, N> out{};
    out.fill(std::numeric_limits<double>::quiet_NaN());
    return out;
}

// The normalized values the tick compares from one tick to the next.
// `revision` is the Host's parameter revision read before the values: a
// group refreshed at the same non-zero revision (and for the same page or
// band) holds the values the Host would give, so it is not read again.
class ParameterCaches {
public:
    // Every group of the table plus, on the Multiband page, the three
    // bands' six parameters. True when any value changed.
    bool refresh(const ControlModel& model, PageKind page, std::uint64_t revision = 0);
    // The EQ curve's inputs: stage switches and the response slots of every
    // band. True when any changed.
    bool refreshEqResponse(const ControlModel& model, std::uint64_t revision = 0);
    // The selected band's dynamics slots (while the inspector shows them).
    bool refreshBandDynamics(const ControlModel& model, std::int32_t band, std::uint64_t revision = 0);

    // Every cache forgotten: the next refresh reports a change.
    void forget() noexcept;

private:
    // NaN until the first refresh, so that one reports a change.
    std::array<double, 86> general_ = nanDoubles<86>();
    std::array<double, 18> multiband_ = nanDoubles<18>();
    std::array<double, 5 + 24 * 11> eq_ = nanDoubles<5 + 24 * 11>();
    std::array<double, 11> dynamics_ = nanDoubles<11>();
    std::int32_t dynamicsBand_ = -1;
    // The revisions the groups were last read at (0: read every time).
    std::uint64_t generalRevision_ = 0;
    PageKind generalPage_ = PageKind::Eq;
    std::uint64_t eqRevision_ = 0;
    std::uint64_t dynamicsRevision_ = 0;
};

// Step 15 of the tick: whether a change between `old` and `now` shows on
// `page` (with the Output page's meter view). Spectra are compared apart.
bool telemetryChangeShows(const TelemetrySnapshot& old, const TelemetrySnapshot& now, PageKind page,
                          std::int32_t meterView) noexcept;
// The playback group (settings, reference status, position, duration,
// flags, effective alternate, revision, name, waveform) differs.
bool playbackChanged(const PlaybackStatusRecord& a, const PlaybackStatusRecord& b) noexcept;
// The noise status fields except the profile values and the applied
// reduction differ.
bool noiseStatusChanged(const NoiseStatusRecord& a, const NoiseStatusRecord& b) noexcept;

}  // namespace tavro::ui
