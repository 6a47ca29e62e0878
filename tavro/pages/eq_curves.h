#pragma once
// The EQ graph's curve data: the selected EQ's response sampled at 256
// frequencies through the Host, each band's own curve as stroke and fill
// paths (cached per band until its shaping values change), and the analyzer
// trace paths (smoothed to 1/48 octave and thinned to one peak per 4-unit
// column). Geometry is in page space over the graph rectangle.
//
// The window owns the buffers and caches (`EqGraphCaches`, eq_graph_painting.h)
// and refreshes the response before it composes an EQ frame; the painters
// only read them, apart from the caches they keep up to date. UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/path.h"
#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

inline constexpr std::size_t kEqResponsePoints = 256;
// Results within this many dB of 0 are no part of a band's curve.
inline constexpr double kBandCurveFlatDb = 0.09;

// The selected EQ's response: left and right channel in dB at ascending frequencies.
struct EqResponseBuffer {
    bool valid = false;  // the arrays hold the response of the current state
    std::array<double, kEqResponsePoints> frequencies{};
    std::array<std::array<float, kEqResponsePoints>, 2> db{};
};

// The sampling grid over the view [start, start + span] of the log axis,
// ending at fMax: point 0 is the view's left edge, point 255 fMax, the
// points between evenly spaced in log frequency and never above fMax. The
// listed band centres lying strictly inside the grid are snapped in (a
// centre replaces its nearest point when it lies between that point's two
// neighbours; the end points are never replaced; later centres win).
// False when the left edge is not below fMax.
bool eqSampleGrid(double viewStart, double fMax, std::span<const double> centres,
                  std::array<double, kEqResponsePoints>& out) noexcept;

// Samples the selected EQ's response when `dirty` is set: nothing while no
// band exists (still dirty); dirty and valid cleared when there is nothing
// to draw (view above half the rate, "EQ Stage" off, "Chain Bypass" on);
// otherwise the Host computes it, and a failure leaves it dirty so the next
// EQ paint tries again.
void refreshEqResponse(EqResponseBuffer& buffer, bool& dirty, Host& host, const EqPageModel& eq,
                       const EqPageState& view, double sampleRate);

// One band's own curve, kept until its ten key values change.
struct BandCurveRecord {
    std::array<double, 10> key{};
    vask::platform::Path stroke;
    vask::platform::Path fill;
    bool valid = false;
};

// Where a band curve's points land: the graph mapping of the view and range.
struct EqCurveMapping {
    double viewStart = 0.0;
    double viewSpan = 1.0;
    double range = 12.0;
    double x(double hz) const noexcept;
    double y(double db) const noexcept;  // not clamped
    double baseline() const noexcept;
};

// The ten key values of band `band` in the record's order: Frequency, Gain,
// Q, Shape, Slope, Flat Tilt, Brickwall, Skirt Steepness, then "EQ Gain
// Scale" and "EQ Natural Phase".
std::array<double, 10> bandCurveKey(const EqPageModel& eq, std::int32_t band);

// Rebuilds the record's paths when its key changed (true, also when the
// band's response could not be computed: the paths then stay empty); false
// when the cached paths still apply. The band is evaluated alone, as band 0
// of an otherwise neutral EQ, from the view's left edge up to fTop.
bool buildBandCurve(BandCurveRecord& record, const EqPageModel& eq, std::int32_t band, double sampleRate,
                    double fTop, const EqCurveMapping& mapping, bool linearPhase, std::vector<PointF>& scratch);

// Turns one band's results into runs (the part departing from 0 dB) and
// appends each run of two or more points to the stroke path as a smooth
// figure and to the fill path closed down to the baseline.
void appendBandCurveRuns(std::span<const double> frequencies, std::span<const float> results,
                         const EqCurveMapping& mapping, vask::platform::Path& stroke, vask::platform::Path& fill,
                         std::vector<PointF>& scratch);

// The analyzer traces' geometry.
// What each analyzer bin's point takes from the view and the FFT alone
// (its x, its octaves from 1 kHz, the bins its smoothing spans): the same
// for every new spectrum, so worked out once per view, rate and size.
struct SpectrumBinGeometry {
    std::size_t bins = 0;
    double ratio = 0, binWidth = 0, viewStart = 0, viewSpan = 0;
    std::vector<float> x;
    std::vector<double> octaves;
    std::vector<std::size_t> lowest, highest;  // before the segment's ends cut them

    bool fits(std::size_t bins, double ratio, double binWidth, const EqCurveMapping& mapping) const noexcept;
    void build(std::size_t bins, double ratio, double binWidth, const EqCurveMapping& mapping);
};

struct CurvePaths {
    vask::platform::Path inputStroke;
    vask::platform::Path outputStroke;
    vask::platform::Path keyStroke;
    vask::platform::Path outputFill;
    SpectrumBinGeometry geometry;
};

// Which spectra the analyzer shows, and from where.
struct SpectrumSource {
    bool showInput = true;
    bool showOutput = true;
    bool showKey = false;
    bool onSelectedEq = false;  // the selected EQ's pair, else the chain's
    // A frozen copy replaces the live telemetry when set.
    const TelemetrySnapshot* frozen = nullptr;
};

// The analyzer's level axis: +12 dB at the graph's top edge, -96 dB at its bottom.
double spectrumLevelY(double level) noexcept;

// One trace: bins first..last of `values` (dB per bin, bin 0 unused)
// smoothed over +-`ratio`, tilted by `tiltDbPerOct` around 1 kHz, thinned to
// one peak per 4-unit column; each finite segment becomes a smooth figure of
// `stroke` (a single point a 2-unit line) and, when `fill` is given, a
// closed area down to the graph's bottom edge.
// `geometry`, when given, must fit bins, ratio, binWidth and mapping (the
// same points, with less work).
void buildSpectrumTracePath(std::size_t first, std::size_t last, std::size_t bins, double ratio, double binWidth,
                            const EqCurveMapping& mapping, double tiltDbPerOct, std::span<const float> values,
                            vask::platform::Path& stroke, vask::platform::Path* fill, std::vector<PointF>& scratch,
                            const SpectrumBinGeometry* geometry = nullptr);

// Rebuilds the four paths from the frozen or live spectra (empty while the
// rate or FFT size is unusable).
void rebuildSpectrumPaths(CurvePaths& paths, const TelemetrySnapshot& live, const SpectrumSource& source,
                          const EqCurveMapping& mapping, double tiltDbPerOct, std::vector<PointF>& scratch);

}  // namespace tavro::ui
